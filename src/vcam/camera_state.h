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
    uint32_t capture_tid;
    uint32_t polls = 0;
    bool announced = false;
};

}  // namespace vcam::detail

namespace vcam {

struct VirtualCamera::State {
    detail::InPipe bulk;
    detail::InPipe interrupt;
    std::vector<uint8_t> received;  // bulk OUT bytes not yet cut into containers

    // A command that waits for its data phase from the host.
    bool awaiting_data = false;
    uint16_t data_op = 0;
    uint32_t data_tid = 0;
    std::vector<uint32_t> data_params;
    uint16_t data_fail_code = 0;  // an injected failure to answer once the data is in

    bool session = false;
    uint32_t session_id = 0;
    bool shooting = false;
    bool viewfinder = false;

    std::vector<detail::Property> props;
    std::deque<detail::Event> check_events;
    std::deque<detail::Picture> pictures;  // captured, not yet transferred
    std::optional<ObjectStore> store;  // made on first use
    uint32_t shots = 0;
    std::optional<std::vector<uint8_t>> next_picture;
    Bytes last_picture;
    size_t picture_estimate = 3'000'000;  // for the free space in pictures

    std::vector<Fault> faults;
    std::map<uint16_t, uint32_t> answered;  // per operation
    uint32_t block_requests = 0;
    bool hung = false;
    Micros hold_until{0};  // the bulk-IN pipe NAKs until then (a late answer)
    enum class AfterDrain { Nothing, Hang, Unplug, Replug } after_drain = AfterDrain::Nothing;
    Micros replug_away{0};

    uint32_t transfer_poll = 3;
    uint16_t transfer_type = 4;
    bool check_event_empty_data = false;

    Micros next_press{0};
    Micros period{0};

    bool frame_pending = false;
    uint32_t frame_tid = 0;
    Micros frame_due{0};
    Micros last_frame{0};
    bool frame_served = false;
    uint32_t frames_served = 0;
    detail::FrameRing ring;

    std::deque<TraceEntry> trace;  // the most recent trace_capacity entries
    size_t trace_capacity = 0;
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
Property* FindProp(State& s, uint16_t code);
void StopViewfinder(State& s);
// The card's objects, with the pre-loaded pictures put on it at first use.
ObjectStore& Store(State& s, const CameraOptions& o);
void LeaveShootingMode(State& s);
// Queues the shutter-button presses that the timer has made by now.
void AdvanceButton(State& s, Micros now);

}  // namespace vcam::detail
