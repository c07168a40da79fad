// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcam/camera_state.h"

#include "vcam/jpeg_chart.h"
#include "vcam/packing.h"
#include "vcam/ptp_codes.h"

namespace vcam::detail {
namespace {

// Works on the one State handed to each function. Replies go to the bulk queue, and events to the
// interrupt queue or to the one for polling, as the remote mode property says; containers are
// traced as they are queued. Store() fills the card on first use, AdvanceButton() turns elapsed
// time into button events, and LeaveShootingMode() drops what belongs to the mode.
constexpr int kPreloadedPictures = 3;
constexpr int kPreloadedWidth = 640, kPreloadedHeight = 480;
constexpr std::time_t kPreloadedTime = 1767225600;  // the clock's factory setting
constexpr size_t kMaxQueuedEvents = 64;
constexpr uint32_t kButtonCatchUp = 16;  // presses queued at most after a long gap

}  // namespace

void Trace(State& s, TraceEntry e) {
    if (s.sink) s.sink(FormatTraceLine(e));
    // A long viewfinder session sends containers for hours: memory keeps
    // only the latest ones, the sink has them all.
    if (s.traceCapacity == 0) return;
    // The return for a capacity of 0 also guards this line: an empty trace would pass the test and
    // be popped.
    if (s.trace.size() >= s.traceCapacity) s.trace.pop_front();
    s.trace.push_back(std::move(e));
}

void Note(State& s, std::string text) {
    TraceEntry e;
    e.note = std::move(text);
    Trace(s, std::move(e));
}

// c must hold at least 12 bytes, as the header is read at fixed offsets.
void TraceContainer(State& s, TraceEntry::Direction dir, const std::vector<uint8_t>& c, bool interrupt) {
    TraceEntry e;
    e.direction = dir;
    e.length = Le32(&c[0]);
    e.type = Le16(&c[4]);
    e.code = Le16(&c[6]);
    e.transaction_id = Le32(&c[8]);
    e.interrupt = interrupt;
    // Type 2 carries data, so its payload is not listed as parameters. A CheckEvent answer is the
    // exception: the event's code lies 6 bytes into the payload, where a container has its own.
    if (e.type != 2)
        for (size_t off = kHeaderSize; off + 4 <= c.size(); off += 4) e.params.push_back(Le32(&c[off]));
    else if (e.code == kOpCanonCheckEvent && c.size() >= 2 * kHeaderSize)
        e.event = Le16(&c[kHeaderSize + 6]);
    Trace(s, std::move(e));
}

void SendBulk(State& s, std::vector<uint8_t> container) {
    TraceContainer(s, TraceEntry::Direction::Sent, container, false);
    s.bulk.phases.push_back(std::move(container));
}

void Respond(State& s, uint16_t code, uint32_t tid, const std::vector<uint32_t>& params) {
    SendBulk(s, Container(3, code, tid, params));
}

void SendData(State& s, uint16_t op, uint32_t tid, const std::vector<uint8_t>& payload) {
    SendBulk(s, Container(2, op, tid, {}, payload.data(), payload.size()));
}

void QueueInterrupt(State& s, const Event& e) {
    std::vector<uint8_t> c = Container(e.type, e.code, e.tid, e.params);
    TraceContainer(s, TraceEntry::Direction::Sent, c, true);
    // Drop the oldest event not yet begun rather than grow without bound.
    auto& q = s.interrupt.phases;
    // A nonzero offset means the front container is partly sent. Removing it would cut it short
    // for the reader, so the second one goes instead.
    if (q.size() >= kMaxQueuedEvents) q.erase(s.interrupt.offset == 0 ? q.begin() : q.begin() + 1);
    s.interrupt.phases.push_back(std::move(c));
}

void QueueCheckEvent(State& s, Event e) {
    if (s.checkEvents.size() >= kMaxQueuedEvents) s.checkEvents.pop_front();
    s.checkEvents.push_back(std::move(e));
}

bool EventsPolled(State& s) {
    const Property* mode = FindProp(s, kPropRemoteMode);
    // Without the property, events go to the interrupt queue.
    return mode && mode->value == kRemoteModePolled;
}

void QueueEvent(State& s, Event e, bool polled) {
    if (polled)
        QueueCheckEvent(s, std::move(e));
    else
        QueueInterrupt(s, e);
}

void QueueEvent(State& s, Event e) { QueueEvent(s, std::move(e), EventsPolled(s)); }

Property* FindProp(State& s, uint16_t code) {
    for (auto& p : s.props)
        if (p.code == code) return &p;
    return nullptr;
}

void StopViewfinder(State& s) {
    s.viewfinder = false;
    s.framePending = false;
    s.ring.stop();
}

ObjectStore& Store(State& s, const CameraOptions& o) {
    // The options count only on the first call; later ones return the store as it stands.
    if (s.store) return *s.store;
    s.store.emplace(o.storage_count, o.card_bytes);
    if (o.storage_count < 1) return *s.store;
    for (int i = 0; i < kPreloadedPictures; ++i) {
        PictureStamp stamp;
        // The pictures are a minute apart: the third is stamped 120 seconds after the first.
        stamp.time = kPreloadedTime + 60 * i;
        StoredObject pic;
        pic.storage = ObjectStore::StorageId(1);
        pic.bytes = std::make_shared<const std::vector<uint8_t>>(
            MakeCapturePicture(static_cast<uint32_t>(1000 + i), kPreloadedWidth, kPreloadedHeight, stamp));
        pic.thumb = std::make_shared<const std::vector<uint8_t>>(
            MakeThumbnail(static_cast<uint32_t>(1000 + i), kThumbWidth, kThumbHeight));
        pic.width = kPreloadedWidth, pic.height = kPreloadedHeight;
        pic.thumbWidth = kThumbWidth, pic.thumbHeight = kThumbHeight;
        pic.captureDate = PtpDate(stamp.time);
        s.store->addPicture(std::move(pic));
    }
    return *s.store;
}

void LeaveShootingMode(State& s) {
    s.shooting = false;
    StopViewfinder(s);
    s.pictures.clear();  // pictures held in memory do not outlive the mode
    if (Property* p = FindProp(s, kPropRemoteMode)) p->value = 0;
}

void AdvanceButton(State& s, Micros now) {
    if (!s.shooting || s.period.count() <= 0) return;
    // With a period of 100, nextPress at 1000 and now at 1250, presses are queued for 1000, 1100
    // and 1200, and nextPress becomes 1300.
    for (uint32_t i = 0; now >= s.nextPress; ++i) {
        // After 16 presses the rest of the gap is dropped and counting restarts one period from
        // now; otherwise the next call would go on with the backlog.
        if (i == kButtonCatchUp) {
            s.nextPress = now + s.period;
            break;
        }
        QueueCheckEvent(s, {kEcCanonShutterButton, 0, {}});
        s.nextPress += s.period;
    }
}

}  // namespace vcam::detail
