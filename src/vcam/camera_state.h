// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Everything the camera holds behind its mutex, and the small steps every
// room of it takes on that state: tracing, sending, queueing events,
// finding a property, the card's objects, leaving shooting mode.
//
// Every function here runs with the camera's mutex held.

#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vcam/frame_ring.h"
#include "vcam/in_pipe.h"
#include "vcam/object_store.h"
#include "vcam/properties.h"
#include "vcam/virtual_camera.h"

namespace vcam::detail {

inline constexpr int kThumbWidth = 160, kThumbHeight = 120;

struct Event {
    uint16_t code;
    uint32_t tid;
    std::vector<uint32_t> params;
    uint16_t type = 4;
};

// A captured picture waiting for its transfer (the Canon download path).
struct Picture {
    uint32_t handle;
    Bytes bytes;
    uint32_t captureTid;
    uint32_t polls = 0;
    bool announced = false;
    std::string name;         // the card copy's name, or one of its own
    std::string captureDate;  // "YYYYMMDDThhmmss"
};

}  // namespace vcam::detail

namespace vcam {

struct VirtualCamera::State {
    detail::InPipe bulk;
    detail::InPipe interrupt;
    std::vector<uint8_t> received;  // bulk OUT bytes not yet cut into containers

    // A command that waits for its data phase from the host.
    bool awaitingData = false;
    uint16_t dataOp = 0;
    uint32_t dataTid = 0;
    std::vector<uint32_t> dataParams;
    uint16_t dataFailCode = 0;  // an injected failure to answer once the data is in

    bool session = false;
    uint32_t sessionId = 0;
    bool shooting = false;
    bool viewfinder = false;

    std::vector<detail::Property> props;
    std::deque<detail::Event> checkEvents;
    std::deque<detail::Picture> pictures;  // captured, not yet transferred
    std::optional<ObjectStore> store;      // made on first use
    uint32_t shots = 0;
    std::optional<std::vector<uint8_t>> nextPicture;
    Bytes lastPicture;
    size_t pictureEstimate = 3'000'000;  // for the free space in pictures

    std::vector<Fault> faults;
    std::map<uint16_t, uint32_t> answered;  // per operation
    uint32_t block_requests = 0;
    bool hung = false;
    Micros holdUntil{0};  // the bulk-IN pipe NAKs until then (a late answer)
    enum class AfterDrain { Nothing, Hang, Unplug, Replug } afterDrain = AfterDrain::Nothing;
    Micros replugAway{0};

    uint32_t transferPoll = 3;
    uint16_t transferType = 4;
    bool checkEventEmptyData = false;

    Micros nextPress{0};
    Micros period{0};

    bool framePending = false;
    uint32_t frameTid = 0;
    Micros frameDue{0};
    Micros lastFrame{0};
    bool frameServed = false;
    uint32_t framesServed = 0;
    detail::FrameRing ring;

    std::deque<TraceEntry> trace;  // the most recent traceCapacity entries
    size_t traceCapacity = 0;
    std::function<void(const std::string&)> sink;
};

}  // namespace vcam

namespace vcam::detail {

using State = VirtualCamera::State;

void Trace(State& s, TraceEntry e);
// A note line in the trace (a fault that fired, a reset).
void Note(State& s, std::string text);
void TraceContainer(State& s, TraceEntry::Direction dir, const std::vector<uint8_t>& c, bool interrupt);
// Queues a container on bulk IN, traced.
void SendBulk(State& s, std::vector<uint8_t> container);
void Respond(State& s, uint16_t code, uint32_t tid, const std::vector<uint32_t>& params = {});
void SendData(State& s, uint16_t op, uint32_t tid, const std::vector<uint8_t>& payload);
// Queues an event on the interrupt pipe, the oldest one not yet begun
// dropped when the queue is full.
void QueueInterrupt(State& s, const Event& e);
// Queues an event for CheckEvent, the oldest dropped when the queue is full.
void QueueCheckEvent(State& s, Event e);
// True when the event mode (0xD045) is 7: every event waits for CheckEvent.
bool EventsPolled(State& s);
// An event of the kind that goes on the interrupt pipe in event mode 4 and
// to CheckEvent in mode 7 (polled).
void QueueEvent(State& s, Event e, bool polled);
void QueueEvent(State& s, Event e);
Property* FindProp(State& s, uint16_t code);
void StopViewfinder(State& s);
// The card's objects, with the pre-loaded pictures put on it at first use.
ObjectStore& Store(State& s, const CameraOptions& o);
void LeaveShootingMode(State& s);
// Queues the shutter-button presses that the timer has made by now.
void AdvanceButton(State& s, Micros now);

}  // namespace vcam::detail
