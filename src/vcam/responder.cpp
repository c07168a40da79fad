// SPDX-License-Identifier: GPL-3.0-or-later
// The PTP responder: each operation the camera knows, answered from the
// camera's state, with the faults a test asked for.

#include "vcam/responder.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <tuple>

#include "vcam/jpeg_chart.h"
#include "vcam/packing.h"
#include "vcam/ptp_codes.h"

namespace vcam::detail {
namespace {

// A format filter the standard can mean: 0 (any), an ancillary or image
// format, or a vendor's image format.
bool ValidFormatFilter(uint32_t f) {
    // Tested on all 32 bits because callers then narrow the filter to 16: 0x00013801 is refused
    // here instead of passing as 0x3801.
    return f == 0 || (f >= 0x3000 && f <= 0x300F) || (f >= 0x3800 && f <= 0x3811) || (f >= 0xB000 && f <= 0xBFFF);
}

// Answers one transaction. handleCommand and handleData build it on the stack from references, so
// the state and the parameter list must outlive it, and the field order must match their brace
// initialisers. A handler sends its data phase first, if it has one, and then a single response
// through ok or fail. viewfinderImage is the exception: it only books a frame, and ServeFrame
// responds later.
struct Responder {
    State& s;
    const CameraOptions& o;
    Clock& clock;
    uint16_t op;
    uint32_t tid;
    const std::vector<uint32_t>& p;

    // A parameter the host left out reads as 0, which the object filters take as "any".
    uint32_t param(size_t i) const { return i < p.size() ? p[i] : 0; }
    void ok(const std::vector<uint32_t>& params = {}) { Respond(s, kRcOk, tid, params); }
    void fail(uint16_t code) { Respond(s, code, tid); }

    // The dataset carries no field names, so a host knows each value only by its position; adding,
    // dropping or moving one shifts everything after it.
    void deviceInfo() {
        Packer d;
        d.u16(100);
        d.u32(0x0000000B);
        d.u16(100);
        d.str("Canon PTP extensions");
        d.u16(0);
        // The operations are the same in and out of shooting mode (hosts
        // decide from the first list whether the camera can capture); only
        // the capture properties come and go with the mode.
        d.arr16({kOpGetDeviceInfo,
                 kOpOpenSession,
                 kOpCloseSession,
                 kOpGetStorageIDs,
                 kOpGetStorageInfo,
                 kOpGetNumObjects,
                 kOpGetObjectHandles,
                 kOpGetObjectInfo,
                 kOpGetObject,
                 kOpGetThumb,
                 kOpDeleteObject,
                 kOpGetDevicePropDesc,
                 kOpGetDevicePropValue,
                 kOpSetDevicePropValue,
                 kOpCanonGetObjectSize,
                 kOpCanonStartShootingMode,
                 kOpCanonEndShootingMode,
                 kOpCanonCheckEvent,
                 kOpCanonGetPartialObject,
                 kOpCanonViewfinderOn,
                 kOpCanonViewfinderOff,
                 kOpCanonInitiateCaptureInMemory,
                 kOpCanonGetViewfinderImage});
        d.arr16({kEcObjectAdded, kEcDevicePropChanged, kEcShootingModeChanged, kEcCaptureComplete, kEcCanonFillerA,
                 kEcCanonRequestObjectTransfer, kEcCanonShutterButton, kEcCanonFillerB});
        std::vector<uint16_t> props;
        // The list follows the current mode, so a host that read it before entering shooting mode
        // has to read it again to see the capture properties.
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
        // Must match ObjectStore::StorageId, or validStorage refuses the ids listed here: the
        // first storage is 0x00010001, the second 0x00020001.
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
        // Pictures that still fit, judged by the size of the last capture: 8,000,000 free bytes at
        // 2,000,000 each give 4. The inner max avoids a division by zero, and the cap keeps clear
        // of 0xFFFFFFFF, which PTP reserves for "not known".
        d.u32(static_cast<uint32_t>(std::min<uint64_t>(free / std::max<uint64_t>(s.pictureEstimate, 1), 0xFFFFFFFE)));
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
        // 0 and kRootParent are filter values, not handles, so they must not be looked up.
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
        // The count travels in the response parameter, without a data phase. Narrowing the format
        // loses nothing once checkFilters has passed it.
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
        // Pictures in memory come first because a capture for the host may also be on the card
        // under the same handle. Until it is released the host sees the memory version, with no
        // folder and no thumbnail; afterwards the same handle leads to the card's entry.
        if (const Picture* pic = findPicture(param(0))) return pictureInfo(*pic);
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
        d.u32(obj->thumbWidth);
        d.u32(obj->thumbHeight);
        d.u32(obj->width);
        d.u32(obj->height);
        d.u32(image ? 24 : 0);
        d.u32(obj->parent);
        d.u16(image ? 0 : 0x0001);  // a generic folder
        d.u32(0);
        d.u32(0);
        d.str(obj->name);
        d.str(obj->captureDate);
        d.str(obj->captureDate);
        d.str("");
        SendData(s, op, tid, d.bytes());
        ok();
    }

    // A picture held in memory, described as such cameras do: in no
    // folder, on the card's storage (0 without a card).
    void pictureInfo(const Picture& pic) {
        const uint32_t card = ObjectStore::StorageId(1);
        // Read from the bytes themselves, since a Picture has no size fields in use here; without
        // a frame header both are sent as 0.
        const std::optional<std::pair<uint32_t, uint32_t>> dims = JpegDimensions(*pic.bytes);
        Packer d;
        d.u32(Store(s, o).validStorage(card) ? card : 0);
        d.u16(kFormatExifJpeg);
        d.u16(0);  // no protection
        d.u32(static_cast<uint32_t>(pic.bytes->size()));
        d.u16(0);  // no thumbnail
        d.u32(0);
        d.u32(0);
        d.u32(0);
        d.u32(dims ? dims->first : 0);
        d.u32(dims ? dims->second : 0);
        d.u32(24);
        d.u32(0);
        d.u16(0);
        d.u32(0);
        d.u32(0);
        d.str(pic.name);
        d.str(pic.captureDate);
        d.str(pic.captureDate);
        d.str("");
        SendData(s, op, tid, d.bytes());
        ok();
    }

    // A picture held in memory goes out whole and is released, as the last
    // GetPartialObject block releases it; its card copy stays.
    void object() {
        const uint32_t handle = param(0);
        if (const Picture* pic = findPicture(handle)) {
            SendData(s, op, tid, *pic->bytes);
            // Only after sending, because pic and its bytes belong to the entry that this erases.
            releasePicture(handle);
            return ok();
        }
        const StoredObject* obj = Store(s, o).find(handle);
        if (!obj) return fail(kRcInvalidObjectHandle);
        static const std::vector<uint8_t> kNone;
        // Both branches are const vectors that already exist, so the conditional yields a
        // reference; a temporary in place of kNone would copy the whole picture.
        SendData(s, op, tid, obj->bytes ? *obj->bytes : kNone);  // a folder has no bytes
        ok();
    }

    void thumb() {
        // Looks only in the store, so a picture that found no room on the card has no thumbnail to
        // give and its handle is refused.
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
            // Removes the stored object only; a copy still waiting in s.pictures can be fetched as
            // before.
            store.remove(handle);
            return ok();
        }
        if (!ValidFormatFilter(format)) return fail(kRcInvalidObjectFormatCode);
        // select returns its own list of handles, so the store may change during the loop.
        // Removing a folder takes its contents along, and a later remove of one of those handles
        // finds nothing to do.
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
        // The factory value goes before the current one; swapping them would still parse, but with
        // the wrong meaning.
        PackValue(d, *prop, prop->factory, prop->factoryText);
        PackValue(d, *prop, prop->value, prop->text);
        if (prop->range) {
            // Form 1 is a range: minimum, maximum and step follow without a count. Form 2 below is
            // a list and needs its count first, and 0 means that nothing follows.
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

    // Runs in the data phase, with the parameters saved from the command. Each check returns
    // before the property is touched, so a refused value changes nothing and queues no event.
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
            // The length must match the type exactly; a 16-bit property takes neither one byte nor
            // four.
            if (data.size() != TypeSize(prop->type)) return fail(kRcInvalidDevicePropValue);
            uint32_t v = 0;
            // Little-endian: the bytes 0D 00 give 13, which is kCaptureToCard.
            for (size_t i = 0; i < data.size(); ++i) v |= static_cast<uint32_t>(data[i]) << (8 * i);
            const auto& e = prop->enumeration;
            if (prop->range) {
                // The lower bound is tested first so that v - e[0] cannot wrap, and a step of 0
                // skips the remainder, which would otherwise divide by zero.
                if (v < e[0] || v > e[1] || (e[2] && (v - e[0]) % e[2])) return fail(kRcInvalidDevicePropValue);
            } else if (!e.empty() && std::find(e.begin(), e.end(), v) == e.end()) {
                return fail(kRcInvalidDevicePropValue);
            }
            changed = v != prop->value;
            prop->value = v;
        }
        // Setting the value a property already has succeeds without an event.
        if (changed) QueueEvent(s, {kEcDevicePropChanged, tid, {prop->code}});
        ok();
    }

    void startShooting() {
        // A second start succeeds but queues no event and leaves nextPress alone.
        if (s.shooting) return ok();
        const Property* mode = FindProp(s, kPropRemoteMode);
        // The mode's factory value is 0, so a host has to set the remote mode property to 4 or 7
        // before this can succeed.
        if (!mode || (mode->value != kRemoteModeShooting && mode->value != kRemoteModePolled))
            return fail(kRcDeviceBusy);
        s.shooting = true;
        s.nextPress = clock.now() + s.period;
        QueueEvent(s, {kEcShootingModeChanged, tid, {}});
        ok();
    }

    void endShooting() {
        if (!s.shooting) return fail(kRcDeviceBusy);
        const bool polled = EventsPolled(s);  // leaving resets the event mode
        LeaveShootingMode(s);
        QueueEvent(s, {kEcShootingModeChanged, tid, {}}, polled);
        ok();
    }

    // Hands out at most one event per poll. The oldest capture not yet announced has first claim,
    // then the queue. With transferPoll at 3 and an empty queue, the polls after a capture return
    // FillerA, FillerB and then the transfer request.
    void checkEvent() {
        AdvanceButton(s, clock.now());
        std::optional<Event> ev;
        for (Picture& pic : s.pictures) {
            if (pic.announced) continue;
            ++pic.polls;
            // The request is sent on exactly this poll, and capture complete is queued with it.
            // With transferPoll at 0 the capture is not announced, and the break below keeps later
            // ones waiting too.
            if (s.transferPoll && pic.polls == s.transferPoll) {
                ev = Event{kEcCanonRequestObjectTransfer, pic.captureTid, {pic.handle}, s.transferType};
                pic.announced = true;
                QueueEvent(s, {kEcCaptureComplete, pic.captureTid, {}});
            } else if (pic.polls < s.transferPoll && pic.polls <= 2 && s.checkEvents.empty()) {
                ev = Event{pic.polls == 1 ? kEcCanonFillerA : kEcCanonFillerB, pic.captureTid, {}};
            }
            break;  // captures are announced one after the other
        }
        // Fillers are made only while this queue is empty, so they do not hold up a queued event;
        // a transfer request does go ahead of it.
        if (!ev && !s.checkEvents.empty()) {
            ev = s.checkEvents.front();
            s.checkEvents.pop_front();
        }
        if (ev) {
            // The event is wrapped as a whole container of its own inside the data phase, with
            // header and transaction id.
            SendData(s, op, tid, Container(ev->type, ev->code, ev->tid, ev->params));
        } else if (s.checkEventEmptyData) {
            // With nothing to report, this setting decides between an empty data phase and a bare
            // response.
            SendData(s, op, tid, {});
        }
        ok();
    }

    // Takes a picture in a fixed order: check mode and backlog, make the bytes, check the card,
    // store, then announce. The bytes come before the card check because their size decides
    // whether they fit. What the host sees depends on the target: a picture for the host waits in
    // s.pictures until checkEvent announces it, one for the card is announced here.
    void capture() {
        if (!s.shooting) return fail(kRcDeviceBusy);
        // Pictures leave this list only when released, so a host that does not fetch them is
        // refused further captures at the limit.
        if (s.pictures.size() >= o.max_pending_pictures) return fail(kRcDeviceBusy);
        const Property* target = FindProp(s, kPropCaptureTarget);
        const bool to_host = target && target->value == kCaptureToHost;
        ObjectStore& store = Store(s, o);
        const uint32_t card = ObjectStore::StorageId(1);
        // Counted before the card checks, so a capture refused for lack of space still uses up a
        // number.
        const uint32_t shot = ++s.shots;
        PictureStamp stamp;
        stamp.time =
            o.picture_time ? *o.picture_time : std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        stamp.orientation = o.picture_orientation;
        if (const Property* model = FindProp(s, 0xD032)) stamp.model = model->text;
        std::vector<uint8_t> bytes;
        // A picture set in advance wins over the options and is moved out, so it serves one
        // capture only.
        if (s.nextPicture) {
            bytes = std::move(*s.nextPicture);
            s.nextPicture.reset();
        } else if (o.picture_bytes) {
            bytes = MakeCapturePictureOfSize(shot, o.picture_width, o.picture_height, stamp, *o.picture_bytes);
        } else {
            bytes = MakeCapturePicture(shot, o.picture_width, o.picture_height, stamp);
        }
        // Without room on the card a picture for the host is still taken,
        // one for the card is not; nor is one for a card that is not there.
        const bool fits = store.validStorage(card) && bytes.size() <= store.freeSpace(card);
        if (!to_host && !store.validStorage(card)) return fail(kRcStoreNotAvailable);
        if (!to_host && !fits) return fail(kRcStoreFull);
        // Feeds the free picture count in storageInfo; an empty picture is left out so that it
        // does not distort the estimate.
        if (!bytes.empty()) s.pictureEstimate = bytes.size();
        // One read-only buffer is shared by lastPicture, the card's entry and the pending picture,
        // so releasing one of them leaves the others intact.
        auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
        s.lastPicture = shared;
        // Taken before storing so that the card copy and the memory copy carry the same handle;
        // addPicture keeps it because it is new.
        uint32_t handle = store.newHandle();
        // Adding 10000 and dropping the first digit pads to four places: shot 7 gives 10007 and so
        // CAPT0007.JPG, and shot 12345 gives CAPT2345.JPG.
        std::string name = "CAPT" + std::to_string(10000 + shot % 10000).substr(1) + ".JPG";
        if (fits) {
            StoredObject pic;
            pic.handle = handle;
            pic.storage = card;
            pic.bytes = shared;
            pic.thumb = std::make_shared<const std::vector<uint8_t>>(MakeThumbnail(shot, kThumbWidth, kThumbHeight));
            pic.thumbWidth = kThumbWidth, pic.thumbHeight = kThumbHeight;
            if (auto dims = JpegDimensions(*shared)) std::tie(pic.width, pic.height) = *dims;
            pic.captureDate = PtpDate(stamp.time);
            store.addPicture(std::move(pic));
            // The store picks the IMG name, so it is read back; the CAPT name remains only for a
            // picture that is not on the card.
            if (const StoredObject* stored = store.find(handle)) name = stored->name;
        }
        if (to_host) {
            // Starts with no polls and unannounced, and keeps this tid so that its later events
            // refer to the capture, not to the poll that delivers them.
            s.pictures.push_back(
                Picture{handle, std::move(shared), tid, 0, false, std::move(name), PtpDate(stamp.time)});
        } else {
            // On the card: announced at once, then the capture is complete.
            QueueCheckEvent(s, {kEcObjectAdded, tid, {handle}});
            QueueEvent(s, {kEcCaptureComplete, tid, {}});
        }
        ok();
    }

    // The pointer goes into s.pictures and must not be used once releasePicture has erased the
    // entry.
    Picture* findPicture(uint32_t handle) {
        for (auto& pic : s.pictures)
            if (pic.handle == handle) return &pic;
        return nullptr;
    }

    void objectSize() {
        // Covers pictures held in memory only; the handle of an object that is just on the card is
        // refused.
        const Picture* pic = findPicture(param(0));
        if (!pic) return fail(kRcInvalidObjectHandle);
        ok({static_cast<uint32_t>(pic->bytes->size())});
    }

    void partialObject() {
        // Counted before the handle is checked, so requests that fail also move the number that
        // block faults are matched against.
        const uint32_t block = ++s.block_requests;
        Picture* pic = findPicture(param(0));
        if (!pic) return fail(kRcInvalidObjectHandle);
        const uint32_t offset = param(1), count = param(2), flag = param(3);
        const std::vector<uint8_t>& bytes = *pic->bytes;
        const size_t size = bytes.size();
        // Clamping start first keeps size - start from wrapping. For 1000 bytes, offset 900 with
        // count 500 sends 100, and offset 2000 sends none.
        const size_t start = std::min<size_t>(offset, size);
        size_t sent = std::min<size_t>(count, size - start);
        uint32_t extra = 0;
        for (const Fault& f : s.faults) {
            if (f.count != block) continue;
            if (f.kind == Fault::Kind::FailBlock) {
                Note(s, "fault: fail-block " + std::to_string(block));
                // With flag 3 the host gives the picture up, so it is released even though this
                // block fails.
                if (flag == 3) releasePicture(pic->handle);
                return fail(f.code);
            }
            // A value of 0 halves the block, so 512 becomes 256; a value of 100 leaves 412. The
            // min stops sent from wrapping below zero.
            if (f.kind == Fault::Kind::ShortBlock) sent -= f.value ? std::min<size_t>(f.value, sent) : sent / 2;
            // Only the count in the response grows; the data sent stays as it is.
            if (f.kind == Fault::Kind::OverCount) extra = f.value;
        }
        // Copied out because pic is gone after the release below.
        const uint32_t handle = pic->handle;
        SendBulk(s, Container(2, op, tid, {}, bytes.data() + start, sent));
        // Reaching the end releases the picture, but a request past the end sends nothing and does
        // not. An empty picture has no last byte, so its first request counts as the end. A
        // shortened block stops early, which keeps the picture for another try.
        const bool last_byte = start + sent == size && (sent > 0 || size == 0);
        if (last_byte || flag == 3) releasePicture(handle);
        ok({static_cast<uint32_t>(sent) + extra});
    }

    void releasePicture(uint32_t handle) {
        std::erase_if(s.pictures, [handle](const Picture& pic) { return pic.handle == handle; });
    }

    void viewfinderOn() {
        if (!s.shooting) return fail(kRcDeviceBusy);
        // Turning it on twice must not restart the ring or the pacing. Clearing frameServed lets
        // the first frame go out without waiting for a frame interval.
        if (!s.viewfinder) {
            s.viewfinder = true;
            s.frameServed = false;
            s.ring.start(o);
        }
        ok();
    }

    void viewfinderOff() {
        if (!s.shooting) return fail(kRcDeviceBusy);
        StopViewfinder(s);
        ok();
    }

    // Only notes when the frame is due and for which transaction; no response is sent until
    // ServeFrame finds the time has come.
    void viewfinderImage() {
        if (!s.shooting || !s.viewfinder) return fail(kRcDeviceBusy);
        const Micros now = clock.now();
        Micros due = now;
        if (o.fps > 0 && s.frameServed) {
            // One frame interval after the last frame served: 25 fps gives 40,000 microseconds. A
            // host that asks later than that gets its frame at once.
            due = s.lastFrame + Micros(static_cast<Micros::rep>(1e6 / o.fps));
            if (due < now) due = now;
        }
        s.framePending = true;
        s.frameTid = tid;
        s.frameDue = due;
    }
};

}  // namespace

// Has to be called repeatedly, as it returns without effect until a booked frame is due. It
// answers with the saved frameTid, since the command that asked has long returned.
void ServeFrame(State& s, Clock& clock) {
    if (!s.framePending || clock.now() < s.frameDue) return;
    s.framePending = false;
    std::vector<uint8_t> frame = s.ring.take();
    s.frameServed = true;
    // Taken from the actual serving time, so a late frame moves the next one back and missed
    // frames are not made up.
    s.lastFrame = clock.now();
    ++s.framesServed;
    SendData(s, kOpCanonGetViewfinderImage, s.frameTid, frame);
    Respond(s, kRcOk, s.frameTid, {static_cast<uint32_t>(frame.size())});
}

}  // namespace vcam::detail

namespace vcam {

// The responder's codes and helpers, here as at home.
using namespace detail;

// Applies the faults first, then puts off the one operation with a data phase, then checks the
// session and dispatches. Operations answered here end in afterAnswer, failed ones included, so
// fault counts cover refusals too.
void VirtualCamera::handleCommand(uint16_t code, uint32_t tid, const std::vector<uint32_t>& params) {
    State& s = *m_state;
    Responder r{s, m_options, *m_clock, code, tid, params};
    uint16_t injected = 0;
    for (Fault& f : s.faults)
        if (f.kind == Fault::Kind::Fail && f.op == code && f.count > 0) {
            // For this kind, count is how many more times to fail: 2 fails the next two such
            // commands. The break spends one fault per command.
            --f.count;
            injected = f.code;
            break;
        }
    for (const Fault& f : s.faults)
        if (f.kind == Fault::Kind::Delay && f.op == code && f.count == s.answered[code] + 1) {
            // Here count is the number of the command instead, with + 1 because this one is not in
            // answered yet. The value is in milliseconds: 250 becomes 250,000 microseconds.
            s.holdUntil = m_clock->now() + Micros(static_cast<Micros::rep>(f.value) * 1000);
            Note(s, "fault: delay");
        }
    if (code == kOpSetDevicePropValue) {
        // The answer waits for the data phase.
        s.awaitingData = true;
        s.dataOp = code;
        s.dataTid = tid;
        s.dataParams = params;
        // A failure is kept, not sent, because the host still has its data phase to send; an
        // injected code takes precedence over the missing session.
        s.dataFailCode = injected ? injected : (s.session ? 0 : kRcSessionNotOpen);
        return;
    }
    if (injected) {
        // Comes before the session check, so a fault can also hit commands sent without a session.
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
                // 0 is no valid session id, and a missing parameter is treated the same way.
                r.fail(kRcInvalidParameter);
            } else {
                s.session = true;
                s.sessionId = params[0];
                r.ok();
            }
            break;
        case kOpCloseSession:
            // A closed session must not leave shooting mode on, since ending it needs an open
            // session again.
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

void VirtualCamera::handleData(uint16_t code, uint32_t tid, const std::vector<uint8_t>& payload) {
    State& s = *m_state;
    if (!s.awaitingData) return;  // a data phase nobody asked for
    // Cleared before answering, so a second data phase for the same command is ignored.
    s.awaitingData = false;
    // Built from the saved command, so even when the data's code or transaction id does not match,
    // the error answers the command that is waiting.
    Responder r{s, m_options, *m_clock, s.dataOp, s.dataTid, s.dataParams};
    if (code != s.dataOp || tid != s.dataTid)
        r.fail(kRcGeneralError);
    else if (s.dataFailCode)
        r.fail(s.dataFailCode);
    else
        r.setPropValue(payload);
    // Counted under the saved operation, now that its answer has been given; handleCommand
    // returned early without counting it.
    afterAnswer(s.dataOp);
}

void VirtualCamera::afterAnswer(uint16_t code) {
    State& s = *m_state;
    // Numbers the answers per operation from 1, so a HangAfter fault with count 2 is picked up at
    // the second one.
    const uint32_t n = ++s.answered[code];
    for (const Fault& f : s.faults) {
        if (f.op != code || f.count != n) continue;
        // Only recorded here, not carried out. If several faults match the same answer, the last
        // in the list decides.
        if (f.kind == Fault::Kind::HangAfter) s.afterDrain = State::AfterDrain::Hang;
        if (f.kind == Fault::Kind::UnplugAfter) s.afterDrain = State::AfterDrain::Unplug;
        if (f.kind == Fault::Kind::ReplugAfter) {
            s.afterDrain = State::AfterDrain::Replug;
            s.replugAway = std::chrono::milliseconds(f.value);
        }
    }
}

}  // namespace vcam
