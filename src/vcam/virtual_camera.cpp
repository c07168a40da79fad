#include "vcam/virtual_camera.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <thread>
#include <tuple>

#include "vcam/jpeg_chart.h"
#include "vcam/object_store.h"
#include "vcam/ucs2.h"
#include "vcam/virtual_device.h"

namespace vcam {
namespace {

// ---- PTP codes, as the camera answers them ----
enum : uint16_t {
    kOpGetDeviceInfo = 0x1001,
    kOpOpenSession = 0x1002,
    kOpCloseSession = 0x1003,
    kOpGetStorageIDs = 0x1004,
    kOpGetStorageInfo = 0x1005,
    kOpGetNumObjects = 0x1006,
    kOpGetObjectHandles = 0x1007,
    kOpGetObjectInfo = 0x1008,
    kOpGetObject = 0x1009,
    kOpGetThumb = 0x100A,
    kOpDeleteObject = 0x100B,
    kOpGetDevicePropDesc = 0x1014,
    kOpGetDevicePropValue = 0x1015,
    kOpSetDevicePropValue = 0x1016,
    kOpCanonGetObjectSize = 0x9001,
    kOpCanonStartShootingMode = 0x9008,
    kOpCanonEndShootingMode = 0x9009,
    kOpCanonViewfinderOn = 0x900B,
    kOpCanonViewfinderOff = 0x900C,
    kOpCanonCheckEvent = 0x9013,
    kOpCanonInitiateCaptureInMemory = 0x901A,
    kOpCanonGetPartialObject = 0x901B,
    kOpCanonGetViewfinderImage = 0x901D,
};

enum : uint16_t {
    kRcOk = 0x2001,
    kRcGeneralError = 0x2002,
    kRcSessionNotOpen = 0x2003,
    kRcOperationNotSupported = 0x2005,
    kRcInvalidStorageId = 0x2008,
    kRcInvalidObjectHandle = 0x2009,
    kRcDevicePropNotSupported = 0x200A,
    kRcInvalidObjectFormatCode = 0x200B,
    kRcStoreFull = 0x200C,
    kRcAccessDenied = 0x200F,
    kRcNoThumbnailPresent = 0x2010,
    kRcDeviceBusy = 0x2019,
    kRcInvalidParentObject = 0x201A,
    kRcInvalidDevicePropValue = 0x201C,
    kRcInvalidParameter = 0x201D,
    kRcSessionAlreadyOpen = 0x201E,
};

enum : uint16_t {
    kEcDevicePropChanged = 0x4006,
    kEcShootingModeChanged = 0x400C,
    kEcCaptureComplete = 0x400D,
    kEcCanonRequestObjectTransfer = 0xC009,
    kEcCanonShutterButton = 0xC00B,
    kEcCanonFillerA = 0xC008,  // camera chatter before the transfer request
    kEcCanonFillerB = 0xC00C,
};

enum : uint16_t { kTypeUint8 = 0x0002, kTypeUint16 = 0x0004, kTypeUint32 = 0x0006, kTypeString = 0xFFFF };

constexpr uint16_t kPropRemoteMode = 0xD045;
constexpr uint16_t kPropCaptureTarget = 0xD029;
constexpr uint32_t kRemoteModeShooting = 4;
constexpr uint32_t kCaptureToHost = 3;
constexpr uint16_t kFormatJfif = 0x3808;
constexpr uint32_t kAllObjects = 0xFFFFFFFF;
constexpr int kPreloadedPictures = 3;
constexpr int kPreloadedWidth = 640, kPreloadedHeight = 480;
constexpr int kThumbWidth = 160, kThumbHeight = 120;
constexpr std::time_t kPreloadedTime = 1767225600;  // the clock's factory setting
constexpr size_t kMaxUnits = 254;                  // a count byte, the terminator included
constexpr uint8_t kEndpointBulkIn = 0x81;
constexpr uint8_t kEndpointBulkOut = 0x02;
constexpr uint8_t kEndpointInterruptIn = 0x83;
constexpr size_t kHeaderSize = 12;
constexpr size_t kMaxCommandParams = 5;
constexpr size_t kMaxHostContainer = 1 << 20;  // the host sends property values, nothing large
constexpr size_t kMaxQueuedEvents = 64;
constexpr size_t kFrameRingSize = 4;
constexpr uint32_t kButtonCatchUp = 16;  // presses queued at most after a long gap

// ---- little-endian packing ----
class Packer {
public:
    void u8(uint32_t v) { m_b.push_back(static_cast<uint8_t>(v)); }
    void u16(uint32_t v) { u8(v), u8(v >> 8); }
    void u32(uint32_t v) { u16(v), u16(v >> 16); }
    void u64(uint64_t v) { u32(static_cast<uint32_t>(v)), u32(static_cast<uint32_t>(v >> 32)); }
    void str(const std::string& s) {
        std::vector<uint16_t> units = Utf8ToUcs2(s);
        if (units.size() > kMaxUnits) units.resize(kMaxUnits);
        if (units.empty()) return u8(0);
        u8(static_cast<uint32_t>(units.size() + 1));
        for (uint16_t c : units) u16(c);
        u16(0);
    }
    void arr16(const std::vector<uint16_t>& v) {
        u32(static_cast<uint32_t>(v.size()));
        for (uint16_t x : v) u16(x);
    }
    void arr32(const std::vector<uint32_t>& v) {
        u32(static_cast<uint32_t>(v.size()));
        for (uint32_t x : v) u32(x);
    }
    std::vector<uint8_t>& bytes() { return m_b; }

private:
    std::vector<uint8_t> m_b;
};

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

std::vector<uint8_t> Container(uint16_t type, uint16_t code, uint32_t tid, const std::vector<uint32_t>& params,
                               const uint8_t* payload = nullptr, size_t payload_size = 0) {
    Packer p;
    p.u32(static_cast<uint32_t>(kHeaderSize + 4 * params.size() + payload_size));
    p.u16(type);
    p.u16(code);
    p.u32(tid);
    for (uint32_t x : params) p.u32(x);
    if (payload_size) p.bytes().insert(p.bytes().end(), payload, payload + payload_size);
    return std::move(p.bytes());
}

// Decodes a PTP string that must fill the payload exactly. Surrogate units
// are refused: they are no UCS-2 characters.
bool UnpackString(const std::vector<uint8_t>& d, std::string* out) {
    if (d.empty()) return false;
    const size_t n = d[0];
    if (d.size() != 1 + 2 * n) return false;
    out->clear();
    if (n == 0) return true;
    if (Le16(&d[1 + 2 * (n - 1)]) != 0) return false;
    std::vector<uint16_t> units;
    for (size_t i = 0; i + 1 < n; ++i) units.push_back(Le16(&d[1 + 2 * i]));
    std::optional<std::string> text = Ucs2ToUtf8(units);
    if (!text) return false;
    *out = std::move(*text);
    return true;
}

// One IN endpoint: the phases waiting to go out, cut into packets.
struct InPipe {
    uint16_t packet_size = 512;
    std::deque<std::vector<uint8_t>> phases;
    size_t offset = 0;  // into phases.front()

    bool empty() const { return phases.empty(); }
    void finishPacket(size_t packet) {
        // A short packet (or the zero-length one) ends the phase; a full
        // last packet leaves the zero-length packet still to send.
        if (packet < packet_size) {
            phases.pop_front();
            offset = 0;
        }
    }
    UsbTransferResult take(uint8_t* buffer, size_t length) {
        if (phases.empty()) return {UsbResult::Nak, 0};
        size_t got = 0;
        for (;;) {
            const std::vector<uint8_t>& p = phases.front();
            const size_t packet = std::min<size_t>(packet_size, p.size() - offset);
            if (packet > length - got) {
                const size_t fit = length - got;
                if (fit) memcpy(buffer + got, p.data() + offset, fit);
                offset += packet;
                finishPacket(packet);
                return {UsbResult::Overflow, length};
            }
            if (packet) memcpy(buffer + got, p.data() + offset, packet);
            got += packet;
            offset += packet;
            finishPacket(packet);
            if (packet < packet_size || got == length || phases.empty()) return {UsbResult::Ok, got};
        }
    }
};

struct Property {
    uint16_t code;
    uint16_t type;
    bool writable;
    uint32_t value;
    std::vector<uint32_t> enumeration;  // empty: no enumeration form
    std::string text;                    // string properties
    uint32_t factory = 0;
    std::string factory_text;
    bool range = false;  // range form: enumeration holds min, max, step
    bool capture = false;  // listed in the device information in shooting mode only
};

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

// Viewfinder frames encoded ahead by a worker, so serving one is a copy.
class FrameRing {
public:
    ~FrameRing() { stop(); }
    void start(const CameraOptions& options) {
        stop();
        m_stop = false;
        m_worker = std::thread([this, options] { run(options); });
    }
    void stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        if (m_worker.joinable()) m_worker.join();
        m_ready.clear();
    }
    // Waits for the next frame (at most one encode).
    std::vector<uint8_t> take() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return !m_ready.empty() || m_stop; });
        if (m_ready.empty()) return {};
        std::vector<uint8_t> frame = std::move(m_ready.front());
        m_ready.pop_front();
        m_cv.notify_all();
        return frame;
    }

private:
    void run(CameraOptions options) {
        for (;;) {
            uint32_t n;
            {
                std::unique_lock lock(m_mutex);
                m_cv.wait(lock, [this] { return m_ready.size() < kFrameRingSize || m_stop; });
                if (m_stop) return;
                n = m_next++;
            }
            std::vector<uint8_t> frame = MakeViewfinderFrame(n, options);
            std::lock_guard lock(m_mutex);
            m_ready.push_back(std::move(frame));
            m_cv.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::vector<uint8_t>> m_ready;
    uint32_t m_next = 0;  // frame numbers run on across on/off
    bool m_stop = true;
    std::thread m_worker;
};

std::vector<Property> MakeProperties(const CameraOptions&) {
    auto e8 = [](uint16_t code, uint32_t cur, std::vector<uint32_t> vals) {
        return Property{code, kTypeUint8, true, cur, std::move(vals), {}, cur, {}, false};
    };
    auto e16 = [](uint16_t code, uint32_t cur, std::vector<uint32_t> vals, bool rw = true) {
        return Property{code, kTypeUint16, rw, cur, std::move(vals), {}, cur, {}, false};
    };
    std::vector<uint32_t> shutter = {0x18, 0x1B, 0x1D, 0x20, 0x23, 0x25, 0x28, 0x2B, 0x2D, 0x30, 0x33, 0x35,
                                     0x38, 0x3B, 0x3D, 0x40, 0x43, 0x45, 0x48, 0x4B, 0x4D, 0x50, 0x53, 0x55,
                                     0x58, 0x5B, 0x5D, 0x60, 0x63, 0x65, 0x68, 0x6B, 0x6D, 0x70, 0x73, 0x75,
                                     0x78, 0x7B, 0x7D, 0x80, 0x83, 0x85, 0x88, 0x8B, 0x8D, 0x90};
    std::vector<Property> p;
    // Listed in this order in the device information: the camera's own
    // order, not sorted.
    p.push_back(Property{0x5001, kTypeUint8, false, 100, {0, 100, 1}, {}, 100, {}, true});  // battery level
    p.push_back(e16(kPropRemoteMode, 0, {0, 1, 4}));
    p.push_back(Property{0xD02E, kTypeUint32, false, 0x00000102, {}, {}, 0x00000102, {}, false});
    p.push_back(Property{0xD02F, kTypeUint32, false, 0x00000000, {}, {}, 0, {}, false});
    p.push_back(Property{0xD032, kTypeString, false, 0, {}, "Canon Virtual Camera", 0, "Canon Virtual Camera", false});
    p.push_back(Property{0xD033, kTypeString, true, 0, {}, "", 0, "", false});
    p.push_back(Property{0xD034, kTypeUint32, true, 1767225600, {}, {}, 1767225600, {}, false});
    p.push_back(e8(0xD006, 0x03, {0x02, 0x03, 0x05}));
    p.push_back(e8(0xD008, 0x00, {0x00, 0x01, 0x02}));
    p.push_back(e8(0xD00A, 0x01, {0x00, 0x01, 0x02, 0x05, 0x06}));
    p.push_back(e8(0xD001, 0x01, {0x00, 0x01}));
    p.push_back(e8(0xD00C, 0x01, {0x01, 0x02, 0x03, 0x04}));
    p.push_back(e8(0xD010, 0x03, {0x00, 0x01, 0x03}));
    p.push_back(e8(0xD011, 0x01, {0x01, 0x03}));
    p.push_back(e16(0xD012, 0x3001, {0x3003, 0x3001}));
    p.push_back(e8(0xD013, 0x00, {0x00, 0x01, 0x02, 0x03, 0x04, 0x07, 0x06}));
    p.push_back(e16(0xD01C, 0x0000, {0x0040, 0x0048, 0x0050, 0x0058, 0x0000}));
    p.push_back(e16(0xD01D, 0x0020, {0x20, 0x23, 0x25, 0x28, 0x2B, 0x2D, 0x30, 0x33, 0x35, 0x38}));
    p.push_back(e16(0xD01E, 0x0060, shutter));
    p.push_back(e8(0xD01F, 0x18, {0x08, 0x0B, 0x0D, 0x10, 0x13, 0x15, 0x18, 0x1B, 0x1D, 0x20, 0x23, 0x25, 0x28}));
    p.push_back(e16(0xD02A, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    p.push_back(e16(kPropCaptureTarget, 1, {1, 2, 3}));
    p.push_back(e16(0xD040, 0, {0, 1, 2, 3, 4, 5}));
    p.push_back(e16(0xD041, 1, {0, 1}));
    // Exposure, flash, focus, quality and capture target: what only shooting
    // mode offers.
    for (Property& prop : p)
        prop.capture = (prop.code >= 0xD001 && prop.code <= 0xD02A) || prop.code == 0xD040 || prop.code == 0xD041;
    return p;
}

// A PTP date-time string, "YYYYMMDDThhmmss".
std::string PtpDate(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

// A format filter the standard can mean: 0 (any), an ancillary or image
// format, or a vendor's image format.
bool ValidFormatFilter(uint32_t f) {
    return f == 0 || (f >= 0x3000 && f <= 0x300F) || (f >= 0x3800 && f <= 0x3811) || (f >= 0xB000 && f <= 0xBFFF);
}

size_t TypeSize(uint16_t type) {
    switch (type) {
    case kTypeUint8: return 1;
    case kTypeUint16: return 2;
    case kTypeUint32: return 4;
    default: return 0;
    }
}

}  // namespace

struct VirtualCamera::State {
    InPipe bulk;
    InPipe interrupt;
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

    std::vector<Property> props;
    std::deque<Event> check_events;
    std::deque<Picture> pictures;  // captured, not yet transferred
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
    FrameRing ring;

    std::deque<TraceEntry> trace;  // the most recent trace_capacity entries
    size_t trace_capacity = 0;
    std::function<void(const std::string&)> sink;
};

// Everything below runs with the camera's mutex held.
namespace {

using State = VirtualCamera::State;

void Trace(State& s, TraceEntry e) {
    if (s.sink) s.sink(FormatTraceLine(e));
    // A long viewfinder session sends containers for hours: memory keeps
    // only the latest ones, the sink has them all.
    if (s.trace_capacity == 0) return;
    if (s.trace.size() >= s.trace_capacity) s.trace.pop_front();
    s.trace.push_back(std::move(e));
}

void Note(State& s, std::string text) {
    TraceEntry e;
    e.note = std::move(text);
    Trace(s, std::move(e));
}

void TraceContainer(State& s, TraceEntry::Direction dir, const std::vector<uint8_t>& c, bool interrupt) {
    TraceEntry e;
    e.direction = dir;
    e.length = Le32(&c[0]);
    e.type = Le16(&c[4]);
    e.code = Le16(&c[6]);
    e.transaction_id = Le32(&c[8]);
    e.interrupt = interrupt;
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

void Respond(State& s, uint16_t code, uint32_t tid, const std::vector<uint32_t>& params = {}) {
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
    if (q.size() >= kMaxQueuedEvents) q.erase(s.interrupt.offset == 0 ? q.begin() : q.begin() + 1);
    s.interrupt.phases.push_back(std::move(c));
}

void QueueCheckEvent(State& s, Event e) {
    if (s.check_events.size() >= kMaxQueuedEvents) s.check_events.pop_front();
    s.check_events.push_back(std::move(e));
}

Property* FindProp(State& s, uint16_t code) {
    for (auto& p : s.props)
        if (p.code == code) return &p;
    return nullptr;
}

void PackValue(Packer& p, const Property& prop, uint32_t value, const std::string& text) {
    switch (prop.type) {
    case kTypeUint8: p.u8(value); break;
    case kTypeUint16: p.u16(value); break;
    case kTypeUint32: p.u32(value); break;
    default: p.str(text); break;
    }
}

void StopViewfinder(State& s) {
    s.viewfinder = false;
    s.frame_pending = false;
    s.ring.stop();
}

// The card's objects, with the pre-loaded pictures put on it at first use.
ObjectStore& Store(State& s, const CameraOptions& o) {
    if (s.store) return *s.store;
    s.store.emplace(o.storage_count, o.card_bytes);
    if (o.storage_count < 1) return *s.store;
    for (int i = 0; i < kPreloadedPictures; ++i) {
        PictureStamp stamp;
        stamp.time = kPreloadedTime + 60 * i;
        StoredObject pic;
        pic.storage = ObjectStore::StorageId(1);
        pic.bytes = std::make_shared<const std::vector<uint8_t>>(
            MakeCapturePicture(static_cast<uint32_t>(1000 + i), kPreloadedWidth, kPreloadedHeight, stamp));
        pic.thumb = std::make_shared<const std::vector<uint8_t>>(
            MakeThumbnail(static_cast<uint32_t>(1000 + i), kThumbWidth, kThumbHeight));
        pic.width = kPreloadedWidth, pic.height = kPreloadedHeight;
        pic.thumb_width = kThumbWidth, pic.thumb_height = kThumbHeight;
        pic.capture_date = PtpDate(stamp.time);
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
    for (uint32_t i = 0; now >= s.next_press; ++i) {
        if (i == kButtonCatchUp) {
            s.next_press = now + s.period;
            break;
        }
        QueueCheckEvent(s, {kEcCanonShutterButton, 0, {}});
        s.next_press += s.period;
    }
}

}  // namespace

VirtualCamera::VirtualCamera(VirtualDevice& device, std::shared_ptr<Clock> clock, CameraOptions options)
    : m_device(device), m_clock(std::move(clock)), m_options(std::move(options)), m_state(std::make_unique<State>()) {
    State& s = *m_state;
    s.bulk.packet_size = m_options.high_speed ? 512 : 64;
    s.interrupt.packet_size = std::max<uint16_t>(m_options.interrupt_packet_size, 1);
    s.props = MakeProperties(m_options);
    s.transfer_poll = m_options.transfer_request_poll;
    s.transfer_type = m_options.transfer_request_type;
    s.check_event_empty_data = m_options.check_event_empty_data;
    s.period = Micros(static_cast<Micros::rep>(m_options.button_seconds * 1e6));
    s.trace_capacity = m_options.trace_entries;
}

VirtualCamera::~VirtualCamera() = default;

void VirtualCamera::addFault(const Fault& fault) {
    std::lock_guard lock(m_mutex);
    State& s = *m_state;
    switch (fault.kind) {
    case Fault::Kind::Hang: s.hung = true; break;
    case Fault::Kind::CheckEventEmptyData: s.check_event_empty_data = true; break;
    case Fault::Kind::TransferRequestPoll: s.transfer_poll = fault.count; break;
    case Fault::Kind::TransferRequestType: s.transfer_type = static_cast<uint16_t>(fault.value); break;
    default: s.faults.push_back(fault); break;
    }
}

bool VirtualCamera::addFaults(std::string_view text, std::string* error) {
    std::vector<Fault> faults;
    if (!ParseFaults(text, &faults, error)) return false;
    for (const Fault& f : faults) addFault(f);
    return true;
}

void VirtualCamera::clearFaults() {
    std::lock_guard lock(m_mutex);
    m_state->faults.clear();
    m_state->hung = false;
    m_state->after_drain = State::AfterDrain::Nothing;
}

void VirtualCamera::pressShutterButton() {
    std::lock_guard lock(m_mutex);
    QueueCheckEvent(*m_state, {kEcCanonShutterButton, 0, {}});
}

void VirtualCamera::setNextPicture(std::vector<uint8_t> bytes) {
    std::lock_guard lock(m_mutex);
    m_state->next_picture = std::move(bytes);
}

std::vector<uint8_t> VirtualCamera::lastPicture() const {
    std::lock_guard lock(m_mutex);
    return m_state->last_picture ? *m_state->last_picture : std::vector<uint8_t>();
}

size_t VirtualCamera::storedObjectCount() const {
    std::lock_guard lock(m_mutex);
    return Store(*m_state, m_options).select(kAllStorages, 0, 0).size();
}

std::vector<uint8_t> VirtualCamera::objectBytes(uint32_t handle) const {
    std::lock_guard lock(m_mutex);
    const StoredObject* o = Store(*m_state, m_options).find(handle);
    return o && o->bytes ? *o->bytes : std::vector<uint8_t>();
}

size_t VirtualCamera::pendingPictureCount() const {
    std::lock_guard lock(m_mutex);
    return m_state->pictures.size();
}

bool VirtualCamera::sessionOpen() const {
    std::lock_guard lock(m_mutex);
    return m_state->session;
}

bool VirtualCamera::inShootingMode() const {
    std::lock_guard lock(m_mutex);
    return m_state->shooting;
}

bool VirtualCamera::viewfinderOn() const {
    std::lock_guard lock(m_mutex);
    return m_state->viewfinder;
}

uint32_t VirtualCamera::viewfinderFramesServed() const {
    std::lock_guard lock(m_mutex);
    return m_state->frames_served;
}

std::optional<uint32_t> VirtualCamera::property(uint16_t code) const {
    std::lock_guard lock(m_mutex);
    const Property* p = FindProp(*m_state, code);
    if (!p || p->type == kTypeString) return std::nullopt;
    return p->value;
}

std::optional<std::string> VirtualCamera::propertyText(uint16_t code) const {
    std::lock_guard lock(m_mutex);
    const Property* p = FindProp(*m_state, code);
    if (!p || p->type != kTypeString) return std::nullopt;
    return p->text;
}

bool VirtualCamera::setProperty(uint16_t code, uint32_t value) {
    std::lock_guard lock(m_mutex);
    Property* p = FindProp(*m_state, code);
    if (!p || p->type == kTypeString) return false;
    p->value = value;
    return true;
}

bool VirtualCamera::setPropertyText(uint16_t code, const std::string& value) {
    std::lock_guard lock(m_mutex);
    Property* p = FindProp(*m_state, code);
    if (!p || p->type != kTypeString) return false;
    p->text = value;
    return true;
}

std::vector<TraceEntry> VirtualCamera::trace() const {
    std::lock_guard lock(m_mutex);
    return {m_state->trace.begin(), m_state->trace.end()};
}

std::string VirtualCamera::traceText() const {
    std::lock_guard lock(m_mutex);
    std::string text;
    for (const auto& e : m_state->trace) text += FormatTraceLine(e) + "\n";
    return text;
}

void VirtualCamera::clearTrace() {
    std::lock_guard lock(m_mutex);
    m_state->trace.clear();
}

void VirtualCamera::setTraceSink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(m_mutex);
    m_state->sink = std::move(sink);
}

std::optional<Micros> VirtualCamera::nextWakeup() const {
    std::lock_guard lock(m_mutex);
    if (m_state->hung) return std::nullopt;
    std::optional<Micros> wake;
    if (m_state->frame_pending) wake = m_state->frame_due;
    if (m_state->hold_until > m_clock->now() && (!wake || m_state->hold_until < *wake)) wake = m_state->hold_until;
    return wake;
}

// ---- the responder ----

namespace {

struct Responder {
    State& s;
    const CameraOptions& o;
    Clock& clock;
    uint16_t op;
    uint32_t tid;
    const std::vector<uint32_t>& p;

    uint32_t param(size_t i) const { return i < p.size() ? p[i] : 0; }
    void ok(const std::vector<uint32_t>& params = {}) { Respond(s, kRcOk, tid, params); }
    void fail(uint16_t code) { Respond(s, code, tid); }

    void deviceInfo() {
        Packer d;
        d.u16(100);
        d.u32(0x0000000B);
        d.u16(100);
        d.str("Canon PTP extensions");
        d.u16(0);
        // Capture and viewfinder operations and the capture properties are
        // listed only in shooting mode, as such cameras do.
        std::vector<uint16_t> ops = {kOpGetDeviceInfo, kOpOpenSession, kOpCloseSession, kOpGetStorageIDs,
                                     kOpGetStorageInfo, kOpGetNumObjects, kOpGetObjectHandles, kOpGetObjectInfo,
                                     kOpGetObject, kOpGetThumb, kOpDeleteObject, kOpGetDevicePropDesc,
                                     kOpGetDevicePropValue, kOpSetDevicePropValue, kOpCanonGetObjectSize,
                                     kOpCanonStartShootingMode, kOpCanonEndShootingMode, kOpCanonCheckEvent,
                                     kOpCanonGetPartialObject};
        if (s.shooting)
            ops.insert(ops.end(), {kOpCanonViewfinderOn, kOpCanonViewfinderOff, kOpCanonInitiateCaptureInMemory,
                                   kOpCanonGetViewfinderImage});
        d.arr16(ops);
        d.arr16({kEcDevicePropChanged, kEcShootingModeChanged, kEcCaptureComplete, kEcCanonFillerA,
                 kEcCanonRequestObjectTransfer, kEcCanonShutterButton, kEcCanonFillerB});
        std::vector<uint16_t> props;
        for (const auto& prop : s.props)
            if (s.shooting || !prop.capture) props.push_back(prop.code);
        d.arr16(props);
        d.arr16({kFormatExifJpeg});
        d.arr16({kFormatAssociation, kFormatExifJpeg, kFormatJfif});
        d.str("Canon Inc.");
        d.str("Canon Virtual Camera");
        d.str("1-1.0.0.0");
        d.str(o.serial);
        SendData(s, op, tid, d.bytes());
        ok();
    }

    void storageIds() {
        std::vector<uint32_t> ids;
        for (int i = 0; i < o.storage_count; ++i) ids.push_back(static_cast<uint32_t>(i + 1) << 16 | 1);
        Packer d;
        d.arr32(ids);
        SendData(s, op, tid, d.bytes());
        ok();
    }

    void storageInfo() {
        const uint32_t id = param(0);
        const uint32_t index = id >> 16;
        ObjectStore& store = Store(s, o);
        if (!store.validStorage(id)) return fail(kRcInvalidStorageId);
        const uint64_t free = store.freeSpace(id);
        Packer d;
        d.u16(0x0004);  // removable RAM
        d.u16(0x0002);  // generic hierarchical
        d.u16(0x0000);  // read-write
        d.u64(store.capacity());
        d.u64(free);
        d.u32(static_cast<uint32_t>(std::min<uint64_t>(free / std::max<uint64_t>(s.picture_estimate, 1), 0xFFFFFFFE)));
        d.str("Memory Card");
        d.str(index == 1 ? "CANON_DC" : "CANON_DC" + std::to_string(index));
        SendData(s, op, tid, d.bytes());
        ok();
    }

    // The standard's storage, format and folder filters of GetNumObjects and
    // GetObjectHandles; 0 when they hold, else the response code.
    uint16_t checkFilters(ObjectStore& store) {
        const uint32_t storage = param(0), format = param(1), parent = param(2);
        if (storage != kAllStorages && !store.validStorage(storage)) return kRcInvalidStorageId;
        if (!ValidFormatFilter(format)) return kRcInvalidObjectFormatCode;
        if (parent != 0 && parent != kRootParent) {
            const StoredObject* folder = store.find(parent);
            if (!folder) return kRcInvalidObjectHandle;
            if (!folder->folder()) return kRcInvalidParentObject;
        }
        return 0;
    }

    void numObjects() {
        ObjectStore& store = Store(s, o);
        if (uint16_t rc = checkFilters(store)) return fail(rc);
        ok({static_cast<uint32_t>(store.select(param(0), static_cast<uint16_t>(param(1)), param(2)).size())});
    }

    void objectHandles() {
        ObjectStore& store = Store(s, o);
        if (uint16_t rc = checkFilters(store)) return fail(rc);
        Packer d;
        d.arr32(store.select(param(0), static_cast<uint16_t>(param(1)), param(2)));
        SendData(s, op, tid, d.bytes());
        ok();
    }

    void objectInfo() {
        const StoredObject* obj = Store(s, o).find(param(0));
        if (!obj) return fail(kRcInvalidObjectHandle);
        const bool image = !obj->folder();
        Packer d;
        d.u32(obj->storage);
        d.u16(obj->format);
        d.u16(0);  // no protection
        d.u32(static_cast<uint32_t>(obj->size()));
        d.u16(image ? kFormatJfif : 0);
        d.u32(obj->thumb ? static_cast<uint32_t>(obj->thumb->size()) : 0);
        d.u32(obj->thumb_width);
        d.u32(obj->thumb_height);
        d.u32(obj->width);
        d.u32(obj->height);
        d.u32(image ? 24 : 0);
        d.u32(obj->parent);
        d.u16(image ? 0 : 0x0001);  // a generic folder
        d.u32(0);
        d.u32(0);
        d.str(obj->name);
        d.str(obj->capture_date);
        d.str(obj->capture_date);
        d.str("");
        SendData(s, op, tid, d.bytes());
        ok();
    }

    void object() {
        const StoredObject* obj = Store(s, o).find(param(0));
        if (!obj) return fail(kRcInvalidObjectHandle);
        static const std::vector<uint8_t> kNone;
        SendData(s, op, tid, obj->bytes ? *obj->bytes : kNone);  // a folder has no bytes
        ok();
    }

    void thumb() {
        const StoredObject* obj = Store(s, o).find(param(0));
        if (!obj) return fail(kRcInvalidObjectHandle);
        if (!obj->thumb || obj->thumb->empty()) return fail(kRcNoThumbnailPresent);
        SendData(s, op, tid, *obj->thumb);
        ok();
    }

    void deleteObject() {
        ObjectStore& store = Store(s, o);
        const uint32_t handle = param(0), format = param(1);
        if (handle != kAllObjects) {
            if (!store.find(handle)) return fail(kRcInvalidObjectHandle);
            store.remove(handle);
            return ok();
        }
        if (!ValidFormatFilter(format)) return fail(kRcInvalidObjectFormatCode);
        for (uint32_t h : store.select(kAllStorages, static_cast<uint16_t>(format), 0)) store.remove(h);
        ok();
    }

    void propDesc() {
        const Property* prop = FindProp(s, static_cast<uint16_t>(param(0)));
        if (!prop) return fail(kRcDevicePropNotSupported);
        Packer d;
        d.u16(prop->code);
        d.u16(prop->type);
        d.u8(prop->writable ? 1 : 0);
        PackValue(d, *prop, prop->factory, prop->factory_text);
        PackValue(d, *prop, prop->value, prop->text);
        if (prop->range) {
            d.u8(1);
            for (uint32_t v : prop->enumeration) PackValue(d, *prop, v, {});
        } else if (!prop->enumeration.empty()) {
            d.u8(2);
            d.u16(static_cast<uint32_t>(prop->enumeration.size()));
            for (uint32_t v : prop->enumeration) PackValue(d, *prop, v, {});
        } else {
            d.u8(0);
        }
        SendData(s, op, tid, d.bytes());
        ok();
    }

    void propValue() {
        const Property* prop = FindProp(s, static_cast<uint16_t>(param(0)));
        if (!prop) return fail(kRcDevicePropNotSupported);
        Packer d;
        PackValue(d, *prop, prop->value, prop->text);
        SendData(s, op, tid, d.bytes());
        ok();
    }

    void setPropValue(const std::vector<uint8_t>& data) {
        Property* prop = FindProp(s, static_cast<uint16_t>(param(0)));
        if (!prop) return fail(kRcDevicePropNotSupported);
        if (!prop->writable) return fail(kRcAccessDenied);
        bool changed = false;
        if (prop->type == kTypeString) {
            std::string text;
            if (!UnpackString(data, &text)) return fail(kRcInvalidDevicePropValue);
            changed = text != prop->text;
            prop->text = text;
        } else {
            if (data.size() != TypeSize(prop->type)) return fail(kRcInvalidDevicePropValue);
            uint32_t v = 0;
            for (size_t i = 0; i < data.size(); ++i) v |= static_cast<uint32_t>(data[i]) << (8 * i);
            const auto& e = prop->enumeration;
            if (prop->range) {
                if (v < e[0] || v > e[1] || (e[2] && (v - e[0]) % e[2])) return fail(kRcInvalidDevicePropValue);
            } else if (!e.empty() && std::find(e.begin(), e.end(), v) == e.end()) {
                return fail(kRcInvalidDevicePropValue);
            }
            changed = v != prop->value;
            prop->value = v;
        }
        if (changed) QueueInterrupt(s, {kEcDevicePropChanged, tid, {prop->code}});
        ok();
    }

    void startShooting() {
        if (s.shooting) return ok();
        const Property* mode = FindProp(s, kPropRemoteMode);
        if (!mode || mode->value != kRemoteModeShooting) return fail(kRcDeviceBusy);
        s.shooting = true;
        s.next_press = clock.now() + s.period;
        QueueInterrupt(s, {kEcShootingModeChanged, tid, {}});
        ok();
    }

    void endShooting() {
        if (!s.shooting) return fail(kRcDeviceBusy);
        LeaveShootingMode(s);
        QueueInterrupt(s, {kEcShootingModeChanged, tid, {}});
        ok();
    }

    void checkEvent() {
        AdvanceButton(s, clock.now());
        std::optional<Event> ev;
        for (Picture& pic : s.pictures) {
            if (pic.announced) continue;
            ++pic.polls;
            if (s.transfer_poll && pic.polls == s.transfer_poll) {
                ev = Event{kEcCanonRequestObjectTransfer, pic.capture_tid, {pic.handle}, s.transfer_type};
                pic.announced = true;
                QueueInterrupt(s, {kEcCaptureComplete, pic.capture_tid, {}});
            } else if (pic.polls < s.transfer_poll && pic.polls <= 2 && s.check_events.empty()) {
                ev = Event{pic.polls == 1 ? kEcCanonFillerA : kEcCanonFillerB, pic.capture_tid, {}};
            }
            break;  // captures are announced one after the other
        }
        if (!ev && !s.check_events.empty()) {
            ev = s.check_events.front();
            s.check_events.pop_front();
        }
        if (ev) {
            SendData(s, op, tid, Container(ev->type, ev->code, ev->tid, ev->params));
        } else if (s.check_event_empty_data) {
            SendData(s, op, tid, {});
        }
        ok();
    }

    void capture() {
        if (!s.shooting) return fail(kRcDeviceBusy);
        if (s.pictures.size() >= o.max_pending_pictures) return fail(kRcDeviceBusy);
        const Property* target = FindProp(s, kPropCaptureTarget);
        const bool to_host = target && target->value == kCaptureToHost;
        ObjectStore& store = Store(s, o);
        const uint32_t card = ObjectStore::StorageId(1);
        const uint32_t shot = ++s.shots;
        PictureStamp stamp;
        stamp.time = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        if (const Property* model = FindProp(s, 0xD032)) stamp.model = model->text;
        std::vector<uint8_t> bytes;
        if (s.next_picture) {
            bytes = std::move(*s.next_picture);
            s.next_picture.reset();
        } else if (o.picture_bytes) {
            bytes = MakeCapturePictureOfSize(shot, o.picture_width, o.picture_height, stamp, *o.picture_bytes);
        } else {
            bytes = MakeCapturePicture(shot, o.picture_width, o.picture_height, stamp);
        }
        // Without room on the card a picture for the host is still taken,
        // one for the card is not.
        const bool fits = store.validStorage(card) && bytes.size() <= store.freeSpace(card);
        if (!to_host && store.validStorage(card) && !fits) return fail(kRcStoreFull);
        if (!bytes.empty()) s.picture_estimate = bytes.size();
        auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
        s.last_picture = shared;
        uint32_t handle = store.newHandle();
        if (fits) {
            StoredObject pic;
            pic.handle = handle;
            pic.storage = card;
            pic.bytes = shared;
            pic.thumb = std::make_shared<const std::vector<uint8_t>>(MakeThumbnail(shot, kThumbWidth, kThumbHeight));
            pic.thumb_width = kThumbWidth, pic.thumb_height = kThumbHeight;
            if (auto dims = JpegDimensions(*shared)) std::tie(pic.width, pic.height) = *dims;
            pic.capture_date = PtpDate(stamp.time);
            store.addPicture(std::move(pic));
        }
        if (to_host) {
            s.pictures.push_back(Picture{handle, std::move(shared), tid});
        } else {
            QueueInterrupt(s, {kEcCaptureComplete, tid, {}});  // stored on the card, nothing to fetch
        }
        ok();
    }

    Picture* findPicture(uint32_t handle) {
        for (auto& pic : s.pictures)
            if (pic.handle == handle) return &pic;
        return nullptr;
    }

    void objectSize() {
        const Picture* pic = findPicture(param(0));
        if (!pic) return fail(kRcInvalidObjectHandle);
        ok({static_cast<uint32_t>(pic->bytes->size())});
    }

    void partialObject() {
        const uint32_t block = ++s.block_requests;
        Picture* pic = findPicture(param(0));
        if (!pic) return fail(kRcInvalidObjectHandle);
        const uint32_t offset = param(1), count = param(2), flag = param(3);
        const std::vector<uint8_t>& bytes = *pic->bytes;
        const size_t size = bytes.size();
        const size_t start = std::min<size_t>(offset, size);
        size_t sent = std::min<size_t>(count, size - start);
        uint32_t extra = 0;
        for (const Fault& f : s.faults) {
            if (f.count != block) continue;
            if (f.kind == Fault::Kind::FailBlock) {
                Note(s, "fault: fail-block " + std::to_string(block));
                if (flag == 3) releasePicture(pic->handle);
                return fail(f.code);
            }
            if (f.kind == Fault::Kind::ShortBlock) sent -= f.value ? std::min<size_t>(f.value, sent) : sent / 2;
            if (f.kind == Fault::Kind::OverCount) extra = f.value;
        }
        const uint32_t handle = pic->handle;
        SendBulk(s, Container(2, op, tid, {}, bytes.data() + start, sent));
        const bool last_byte = start + sent == size && (sent > 0 || size == 0);
        if (last_byte || flag == 3) releasePicture(handle);
        ok({static_cast<uint32_t>(sent) + extra});
    }

    void releasePicture(uint32_t handle) {
        std::erase_if(s.pictures, [handle](const Picture& pic) { return pic.handle == handle; });
    }

    void viewfinderOn() {
        if (!s.shooting) return fail(kRcDeviceBusy);
        if (!s.viewfinder) {
            s.viewfinder = true;
            s.frame_served = false;
            s.ring.start(o);
        }
        ok();
    }

    void viewfinderOff() {
        if (!s.shooting) return fail(kRcDeviceBusy);
        StopViewfinder(s);
        ok();
    }

    void viewfinderImage() {
        if (!s.shooting || !s.viewfinder) return fail(kRcDeviceBusy);
        const Micros now = clock.now();
        Micros due = now;
        if (o.fps > 0 && s.frame_served) {
            due = s.last_frame + Micros(static_cast<Micros::rep>(1e6 / o.fps));
            if (due < now) due = now;
        }
        s.frame_pending = true;
        s.frame_tid = tid;
        s.frame_due = due;
    }
};

// Sends a paced viewfinder frame once it is due.
void ServeFrame(State& s, Clock& clock) {
    if (!s.frame_pending || clock.now() < s.frame_due) return;
    s.frame_pending = false;
    std::vector<uint8_t> frame = s.ring.take();
    s.frame_served = true;
    s.last_frame = clock.now();
    ++s.frames_served;
    SendData(s, kOpCanonGetViewfinderImage, s.frame_tid, frame);
    Respond(s, kRcOk, s.frame_tid, {static_cast<uint32_t>(frame.size())});
}

}  // namespace

UsbTransferResult VirtualCamera::usbIn(uint8_t endpoint, uint8_t* buffer, size_t length) {
    std::lock_guard lock(m_mutex);
    State& s = *m_state;
    if (s.hung) return {UsbResult::Nak, 0};
    if (endpoint == kEndpointBulkIn) {
        if (m_clock->now() < s.hold_until) return {UsbResult::Nak, 0};
        ServeFrame(s, *m_clock);
        UsbTransferResult r = s.bulk.take(buffer, length);
        if (s.bulk.empty() && s.after_drain != State::AfterDrain::Nothing) {
            switch (s.after_drain) {
            case State::AfterDrain::Hang:
                Note(s, "fault: hang");
                s.hung = true;
                break;
            case State::AfterDrain::Replug:
                Note(s, "fault: replug after " + std::to_string(s.replug_away.count() / 1000) + " ms");
                m_device.unplugFor(s.replug_away);
                break;
            default:
                Note(s, "fault: unplug");
                m_device.unplug();
                break;
            }
            s.after_drain = State::AfterDrain::Nothing;
        }
        return r;
    }
    if (endpoint == kEndpointInterruptIn) return s.interrupt.take(buffer, length);
    return {UsbResult::Nak, 0};  // an extra IN endpoint that never has anything
}

UsbTransferResult VirtualCamera::usbOut(uint8_t endpoint, const uint8_t* buffer, size_t length) {
    std::lock_guard lock(m_mutex);
    State& s = *m_state;
    if (s.hung) return {UsbResult::Nak, 0};
    if (endpoint != kEndpointBulkOut) return {UsbResult::Ok, length};  // an extra OUT endpoint: taken, ignored
    s.received.insert(s.received.end(), buffer, buffer + length);
    while (s.received.size() >= kHeaderSize) {
        const uint32_t len = Le32(s.received.data());
        if (len < kHeaderSize || len > kMaxHostContainer) {
            Note(s, "bad container length " + std::to_string(len) + ", input dropped");
            s.received.clear();
            break;
        }
        if (s.received.size() < len) break;
        std::vector<uint8_t> c(s.received.begin(), s.received.begin() + len);
        s.received.erase(s.received.begin(), s.received.begin() + len);

        const uint16_t type = Le16(&c[4]), code = Le16(&c[6]);
        const uint32_t tid = Le32(&c[8]);
        TraceContainer(s, TraceEntry::Direction::Received, c, false);
        std::vector<uint32_t> params;
        if (type == 1)
            for (size_t off = kHeaderSize; off + 4 <= c.size() && params.size() < kMaxCommandParams; off += 4)
                params.push_back(Le32(&c[off]));

        if (type == 2) {
            if (!s.awaiting_data) continue;  // a data phase nobody asked for
            s.awaiting_data = false;
            Responder r{s, m_options, *m_clock, s.data_op, s.data_tid, s.data_params};
            if (code != s.data_op || tid != s.data_tid) r.fail(kRcGeneralError);
            else if (s.data_fail_code) r.fail(s.data_fail_code);
            else r.setPropValue(std::vector<uint8_t>(c.begin() + kHeaderSize, c.end()));
            afterAnswer(s.data_op);
            continue;
        }
        if (type != 1) continue;
        s.awaiting_data = false;
        s.frame_pending = false;  // a new command replaces an unanswered frame request
        handleCommand(code, tid, params);
    }
    return {UsbResult::Ok, length};
}

void VirtualCamera::handleCommand(uint16_t code, uint32_t tid, const std::vector<uint32_t>& params) {
    State& s = *m_state;
    Responder r{s, m_options, *m_clock, code, tid, params};
    uint16_t injected = 0;
    for (Fault& f : s.faults)
        if (f.kind == Fault::Kind::Fail && f.op == code && f.count > 0) {
            --f.count;
            injected = f.code;
            break;
        }
    for (const Fault& f : s.faults)
        if (f.kind == Fault::Kind::Delay && f.op == code && f.count == s.answered[code] + 1) {
            s.hold_until = m_clock->now() + Micros(static_cast<Micros::rep>(f.value) * 1000);
            Note(s, "fault: delay");
        }
    if (code == kOpSetDevicePropValue) {
        // The answer waits for the data phase.
        s.awaiting_data = true;
        s.data_op = code;
        s.data_tid = tid;
        s.data_params = params;
        s.data_fail_code = injected ? injected : (s.session ? 0 : kRcSessionNotOpen);
        return;
    }
    if (injected) {
        r.fail(injected);
    } else if (!s.session && code != kOpGetDeviceInfo && code != kOpOpenSession) {
        r.fail(kRcSessionNotOpen);
    } else {
        switch (code) {
        case kOpGetDeviceInfo: r.deviceInfo(); break;
        case kOpOpenSession:
            if (s.session) {
                r.fail(kRcSessionAlreadyOpen);
            } else if (params.empty() || params[0] == 0) {
                r.fail(kRcInvalidParameter);
            } else {
                s.session = true;
                s.session_id = params[0];
                r.ok();
            }
            break;
        case kOpCloseSession:
            LeaveShootingMode(s);
            s.session = false;
            r.ok();
            break;
        case kOpGetStorageIDs: r.storageIds(); break;
        case kOpGetStorageInfo: r.storageInfo(); break;
        case kOpGetNumObjects: r.numObjects(); break;
        case kOpGetObjectHandles: r.objectHandles(); break;
        case kOpGetObjectInfo: r.objectInfo(); break;
        case kOpGetObject: r.object(); break;
        case kOpGetThumb: r.thumb(); break;
        case kOpDeleteObject: r.deleteObject(); break;
        case kOpGetDevicePropDesc: r.propDesc(); break;
        case kOpGetDevicePropValue: r.propValue(); break;
        case kOpCanonGetObjectSize: r.objectSize(); break;
        case kOpCanonStartShootingMode: r.startShooting(); break;
        case kOpCanonEndShootingMode: r.endShooting(); break;
        case kOpCanonViewfinderOn: r.viewfinderOn(); break;
        case kOpCanonViewfinderOff: r.viewfinderOff(); break;
        case kOpCanonCheckEvent: r.checkEvent(); break;
        case kOpCanonInitiateCaptureInMemory: r.capture(); break;
        case kOpCanonGetPartialObject: r.partialObject(); break;
        case kOpCanonGetViewfinderImage: r.viewfinderImage(); break;
        default: r.fail(kRcOperationNotSupported); break;
        }
    }
    afterAnswer(code);
}

void VirtualCamera::afterAnswer(uint16_t code) {
    State& s = *m_state;
    const uint32_t n = ++s.answered[code];
    for (const Fault& f : s.faults) {
        if (f.op != code || f.count != n) continue;
        if (f.kind == Fault::Kind::HangAfter) s.after_drain = State::AfterDrain::Hang;
        if (f.kind == Fault::Kind::UnplugAfter) s.after_drain = State::AfterDrain::Unplug;
        if (f.kind == Fault::Kind::ReplugAfter) {
            s.after_drain = State::AfterDrain::Replug;
            s.replug_away = std::chrono::milliseconds(f.value);
        }
    }
}

namespace {

// Drops the transaction in progress: what the camera was about to send and
// what it was collecting.
void DropTransaction(State& s) {
    s.awaiting_data = false;
    s.frame_pending = false;
    s.bulk.phases.clear();
    s.bulk.offset = 0;
    s.received.clear();
}

}  // namespace

UsbTransferResult VirtualCamera::classRequest(const SetupPacket& setup, uint8_t* data, size_t length) {
    std::lock_guard lock(m_mutex);
    State& s = *m_state;
    switch (setup.request) {
    case kReqStillGetStatus: {
        if (!(setup.request_type & 0x80)) break;
        const uint8_t status[4] = {4, 0, static_cast<uint8_t>(kRcOk), static_cast<uint8_t>(kRcOk >> 8)};
        const size_t n = std::min<size_t>(length, sizeof status);
        memcpy(data, status, n);
        return {UsbResult::Ok, n};
    }
    case kReqStillCancel:
        // Cancelling ends at once, so Get Device Status answers OK next.
        if (length >= 6) Note(s, "cancel, transaction " + std::to_string(Le32(data + 2)));
        DropTransaction(s);
        return {UsbResult::Ok, length};
    case kReqStillReset:
        DropTransaction(s);
        LeaveShootingMode(s);
        s.session = false;
        return {UsbResult::Ok, 0};
    default: break;
    }
    return {UsbResult::Stall, 0};
}

void VirtualCamera::busReset() {
    std::lock_guard lock(m_mutex);
    State& s = *m_state;
    Note(s, "bus reset");
    DropTransaction(s);
    LeaveShootingMode(s);
    s.session = false;
    s.interrupt.phases.clear();
    s.interrupt.offset = 0;
    s.check_events.clear();
}

}  // namespace vcam
