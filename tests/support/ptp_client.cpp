// SPDX-License-Identifier: GPL-3.0-or-later
#include "ptp_client.h"

#include <cstdlib>
#include <functional>
#include <map>

// Walks storage by storage and then handle by handle, with rc in each loop condition so that the
// first failure ends both loops. Objects gathered before a failure stay in the vector, so a caller
// must look at the return code before taking the list as complete.
uint16_t ListObjects(PTPParams* params, std::vector<ClientObject>* objects) {
    objects->clear();
    PTPStorageIDs ids{};
    uint16_t rc = ptp_getstorageids(params, &ids);
    if (rc != PTP_RC_OK) return rc;
    std::map<uint32_t, std::string> paths;  // folder handle to its path
    for (uint32_t s = 0; s < ids.n && rc == PTP_RC_OK; ++s) {
        PTPStorageInfo info{};
        rc = ptp_getstorageinfo(params, ids.Storage[s], &info);
        // The storage info is requested but none of its fields are used, so it can be freed before
        // the result is examined.
        ptp_free_storageinfo(&info);
        if (rc != PTP_RC_OK) break;
        PTPObjectHandles handles{};
        // The two zeros ask for every format and every parent, so one request covers the whole
        // storage, subfolders included.
        rc = ptp_getobjecthandles(params, ids.Storage[s], 0, 0, &handles);
        for (uint32_t i = 0; i < handles.n && rc == PTP_RC_OK; ++i) {
            PTPObjectInfo oi{};
            rc = ptp_getobjectinfo(params, handles.Handler[i], &oi);
            if (rc != PTP_RC_OK) break;
            ClientObject o;
            o.handle = handles.Handler[i];
            o.storage = oi.StorageID;
            o.parent = oi.ParentObject;
            o.format = oi.ObjectFormat;
            o.size = oi.ObjectCompressedSize;
            o.width = oi.ImagePixWidth;
            o.height = oi.ImagePixHeight;
            o.name = oi.Filename;
            o.captureDate = oi.CaptureDate;
            ptp_free_objectinfo(&oi);
            // Parents come before their children on such cameras.
            o.path = (o.parent && paths.count(o.parent) ? paths[o.parent] + "/" : std::string()) + o.name;
            // Only folders are remembered. With folder "A" stored under its handle, a child
            // "B.JPG" gets the path "A/B.JPG"; a parent not seen before leaves the child with its
            // bare name.
            if (o.format == 0x3001) paths[o.handle] = o.path;
            objects->push_back(o);
        }
        ptp_free_objecthandles(&handles);
    }
    ptp_free_storageids(&ids);
    return rc;
}

// Copies the library's buffer into the vector and frees it here. The size listed for the object
// must be the size received: 1000 listed and 900 received gives PTP_ERROR_IO, although the 900
// bytes are then in the vector.
uint16_t FetchObject(PTPParams* params, const ClientObject& object, std::vector<uint8_t>* bytes) {
    bytes->clear();
    unsigned char* data = nullptr;
    uint32_t size = 0;
    const uint16_t rc = ptp_getobject(params, object.handle, &data, &size);
    if (rc == PTP_RC_OK && data) bytes->assign(data, data + size);
    free(data);
    if (rc == PTP_RC_OK && size != object.size) return PTP_ERROR_IO;
    return rc;
}

namespace {

constexpr uint16_t kPropEventMode = 0xD045;
constexpr uint16_t kPropCaptureTarget = 0xD029;
constexpr uint16_t kPropRemoteSign = 0xD00A;  // a capture property: listed only in remote mode
constexpr uint16_t kEventObjectAdded = 0x4002;
constexpr uint16_t kEventPropChanged = 0x4006;
constexpr uint16_t kEventShootingMode = 0x400C;
constexpr uint16_t kEventCaptureComplete = 0x400D;
constexpr uint16_t kEventTransferRequest = 0xC009;
constexpr int kMaxPolls = 200;  // a camera that never tells is given up on
constexpr int kFrames = 3;

bool Lists(const uint16_t* codes, uint32_t n, uint16_t code) {
    for (uint32_t i = 0; i < n; ++i)
        if (codes[i] == code) return true;
    return false;
}

// Wraps the library calls so that each result passes through step(), which lets RunRemoteHost
// chain them by return code alone. It owns neither pointer; both must outlive it.
struct Host {
    PTPParams* params;
    RemoteRun* run;

    // Keeps the name of the first failure only and hands rc back unchanged, so calls can be
    // wrapped in place.
    uint16_t step(const char* name, uint16_t rc) {
        if (rc != PTP_RC_OK && run->failedStep.empty()) run->failedStep = name;
        return rc;
    }
    // Either pointer may be null when that answer is not wanted; with both null the request is
    // still sent, which the entry sequence relies on. On failure neither output is written.
    uint16_t deviceInfo(bool* captureOps, bool* remoteMode) {
        PTPDeviceInfo di{};
        const uint16_t rc = step("GetDeviceInfo", ptp_getdeviceinfo(params, &di));
        if (rc == PTP_RC_OK) {
            if (captureOps) {
                *captureOps = true;
                // All four operations must be listed; one missing turns the result false for good.
                for (uint16_t op : {0x901A, 0x900B, 0x900C, 0x901D})
                    *captureOps = *captureOps && Lists(di.OperationsSupported, di.OperationsSupported_len, op);
            }
            if (remoteMode)
                *remoteMode = Lists(di.DevicePropertiesSupported, di.DevicePropertiesSupported_len, kPropRemoteSign);
        }
        ptp_free_deviceinfo(&di);
        return rc;
    }
    // The type decides both how the library decodes the value and how wide it is read here, so it
    // must match the property. *out stays untouched on failure or when no value came.
    uint16_t read(uint16_t code, uint16_t type, uint32_t* out = nullptr) {
        PTPValue value = nullptr;
        const uint16_t rc = step("GetDevicePropValue", ptp_getdevicepropvalue(params, code, &value, type));
        if (rc == PTP_RC_OK && out && value) {
            if (type == PTP_DTC_UINT8) *out = *static_cast<uint8_t*>(value);
            if (type == PTP_DTC_UINT16) *out = *static_cast<uint16_t*>(value);
            if (type == PTP_DTC_UINT32) *out = *static_cast<uint32_t*>(value);
        }
        ptp_free_devicepropvalue(type, value);
        return rc;
    }
    // Takes uint8 or uint16 properties; v is narrowed to that width, and the pointer handed over
    // refers to a local that lives until the call returns.
    uint16_t set(uint16_t code, uint16_t type, uint32_t v) {
        uint8_t v8 = static_cast<uint8_t>(v);
        uint16_t v16 = static_cast<uint16_t>(v);
        PTPValue value = type == PTP_DTC_UINT8 ? static_cast<void*>(&v8) : static_cast<void*>(&v16);
        return step("SetDevicePropValue", ptp_setdevicepropvalue(params, code, value, type));
    }
    // Polls CheckEvent until `code` comes; its first parameter in *param.
    uint16_t waitFor(uint16_t code, uint32_t* param = nullptr) {
        // Empty polls and unrelated events count towards the limit too. Events passed over are
        // recorded in run->events but not looked at again, so callers must wait in the order the
        // camera sends them.
        for (int i = 0; i < kMaxPolls; ++i) {
            PTPUSBEventContainer ev{};
            int isevent = 0;
            const uint16_t rc = step("CheckEvent", ptp_canon_checkevent(params, &ev, &isevent));
            if (rc != PTP_RC_OK) return rc;
            if (!isevent) continue;
            run->events.push_back(ev.code);
            if (ev.code == code) {
                if (param) *param = ev.param1;
                return PTP_RC_OK;
            }
        }
        if (run->failedStep.empty()) run->failedStep = "CheckEvent: no event " + std::to_string(code);
        return PTP_RC_GeneralError;
    }
    // One capture to `target`, announced by `announce`, then fetched whole.
    uint16_t shoot(uint32_t target, uint16_t announce, ClientObject* object, std::vector<uint8_t>* bytes) {
        // The target has to be set before the capture starts, since it decides where the picture
        // goes and which event announces it.
        uint16_t rc = set(kPropCaptureTarget, PTP_DTC_UINT16, target);
        if (rc == PTP_RC_OK) rc = step("InitiateCaptureInMemory", ptp_canon_initiatecaptureinmemory(params));
        uint32_t handle = 0;
        if (rc == PTP_RC_OK) rc = waitFor(announce, &handle);
        // The announcement is awaited first because it carries the handle; waiting for completion
        // first would consume it and lose the handle.
        if (rc == PTP_RC_OK) rc = waitFor(kEventCaptureComplete);
        if (rc != PTP_RC_OK) return rc;
        PTPObjectInfo oi{};
        rc = step("GetObjectInfo", ptp_getobjectinfo(params, handle, &oi));
        if (rc == PTP_RC_OK) {
            object->handle = handle;
            object->storage = oi.StorageID;
            object->parent = oi.ParentObject;
            object->format = oi.ObjectFormat;
            object->size = oi.ObjectCompressedSize;
            object->width = oi.ImagePixWidth;
            object->height = oi.ImagePixHeight;
            object->name = object->path = oi.Filename ? oi.Filename : "";
            object->captureDate = oi.CaptureDate ? oi.CaptureDate : "";
        }
        ptp_free_objectinfo(&oi);
        // FetchObject compares against object->size, so the object info has to be filled in before
        // this.
        if (rc == PTP_RC_OK) rc = step("GetObject", FetchObject(params, *object, bytes));
        return rc;
    }
};

}  // namespace

// Plays a whole remote session: check, entry, two captures, viewfinder frames, a property change
// and the exit. It stops at the first failure with that code; run then holds what was gathered so
// far and failedStep says where it ended.
uint16_t RunRemoteHost(PTPParams* params, RemoteRun* run) {
    *run = RemoteRun();
    Host h{params, run};
    uint16_t rc = h.deviceInfo(&run->captureListed, &run->modeBefore);
    if (rc != PTP_RC_OK) return rc;
    // The request itself succeeded here, so step() recorded nothing and the reason is set by hand.
    if (!run->captureListed) {
        run->failedStep = "the camera lists no capture";
        return PTP_RC_OperationNotSupported;
    }
    // The entry, step by step as such hosts take it.
    const std::function<uint16_t()> entry[] = {
        [&] { return h.read(kPropEventMode, PTP_DTC_UINT16); },
        [&] { return h.set(kPropEventMode, PTP_DTC_UINT16, 1); },
        [&] { return h.read(0xD02E, PTP_DTC_UINT32); },
        [&] { return h.read(0xD02F, PTP_DTC_UINT32); },
        [&] { return h.deviceInfo(nullptr, nullptr); },
        [&] { return h.deviceInfo(nullptr, nullptr); },
        [&] { return h.read(0xD02E, PTP_DTC_UINT32); },
        [&] { return h.read(0xD02F, PTP_DTC_UINT32); },
        [&] { return h.deviceInfo(nullptr, nullptr); },
        [&] { return h.set(kPropEventMode, PTP_DTC_UINT16, 7); },
        [&] { return h.step("StartShootingMode", ptp_canon_startshootingmode(params)); },
        [&] { return h.waitFor(kEventShootingMode); },
        [&] { return h.deviceInfo(nullptr, &run->modeAfter); },
    };
    // Building the array sends nothing; each request goes out here, in array order, and the first
    // failure skips the rest.
    for (const auto& s : entry)
        if ((rc = s()) != PTP_RC_OK) return rc;
    // Filled by the last entry step, after the shooting-mode event. That the start was accepted is
    // not enough: the capture property must now be listed too.
    if (!run->modeAfter) {
        run->failedStep = "remote mode not active";
        return PTP_RC_GeneralError;
    }

    // Target 3 is announced by a transfer request, target 13 by an added object; a mismatched pair
    // would poll until the limit.
    if ((rc = h.shoot(3, kEventTransferRequest, &run->memory, &run->memoryBytes)) != PTP_RC_OK) return rc;
    if ((rc = h.shoot(13, kEventObjectAdded, &run->card, &run->cardBytes)) != PTP_RC_OK) return rc;

    rc = h.step("ViewfinderOn", ptp_canon_viewfinderon(params));
    for (int i = 0; i < kFrames && rc == PTP_RC_OK; ++i) {
        unsigned char* image = nullptr;
        uint32_t size = 0;
        rc = h.step("GetViewfinderImage", ptp_canon_getviewfinderimage(params, &image, &size));
        // Only the first image is kept, while frames counts each one fetched; every buffer is
        // freed in its own pass.
        if (rc == PTP_RC_OK && image && i == 0) run->frame.assign(image, image + size);
        if (rc == PTP_RC_OK) ++run->frames;
        free(image);
    }
    if (rc == PTP_RC_OK) rc = h.step("ViewfinderOff", ptp_canon_viewfinderoff(params));
    if (rc != PTP_RC_OK) return rc;

    // A capture property: another of its values, then the old one again.
    PTPDevicePropDesc desc{};
    rc = h.step("GetDevicePropDesc", ptp_getdevicepropdesc(params, kPropRemoteSign, &desc));
    uint32_t other = 0;
    // The form flag must say enumeration before FORM.Enum is read, because FORM is a union whose
    // other member has a different layout.
    if (rc == PTP_RC_OK && desc.DataType == PTP_DTC_UINT8 && desc.FormFlag == 2 && desc.CurrentValue) {
        run->propertyBefore = *static_cast<uint8_t*>(desc.CurrentValue);
        for (uint16_t i = 0; i < desc.FORM.Enum.NumberOfValues; ++i) {
            const uint8_t v = *static_cast<uint8_t*>(desc.FORM.Enum.SupportedValue[i]);
            // The last differing value wins: with 1 current and 0, 1, 2 supported, other ends as
            // 2.
            if (v != run->propertyBefore) other = v;
        }
    } else if (rc == PTP_RC_OK) {
        run->failedStep = "0xD00A is no uint8 enumeration";
        rc = PTP_RC_GeneralError;
    }
    // The old value was copied into run->propertyBefore above, so it can still be restored after
    // the description is gone.
    ptp_free_devicepropdesc(&desc);
    if (rc == PTP_RC_OK) rc = h.set(kPropRemoteSign, PTP_DTC_UINT8, other);
    if (rc == PTP_RC_OK) rc = h.waitFor(kEventPropChanged);
    // Reads the value back from the camera once the change is announced, so propertyAfter is what
    // the camera reports and not merely what was sent.
    if (rc == PTP_RC_OK) rc = h.read(kPropRemoteSign, PTP_DTC_UINT8, &run->propertyAfter);
    if (rc == PTP_RC_OK) rc = h.set(kPropRemoteSign, PTP_DTC_UINT8, run->propertyBefore);
    if (rc != PTP_RC_OK) return rc;

    rc = h.step("EndShootingMode", ptp_canon_endshootingmode(params));
    // The same event code marks entering and leaving. The entry's event was consumed earlier, so
    // this waits for a new one and passes over any property event the restore caused.
    if (rc == PTP_RC_OK) rc = h.waitFor(kEventShootingMode);
    return rc;
}
