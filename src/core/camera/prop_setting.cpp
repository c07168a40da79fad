#include "core/camera/prop_setting.h"

#include <algorithm>
#include <cstring>

#include "core/camera/camera_ops.h"
#include "core/usb/camera_session.h"
#include "ptp/ptp.h"

uint16_t ReadPropSetting(CameraSession* session, uint16_t code, PropSetting* out) {
    *out = PropSetting{};
    out->code = code;
    if (!session) return PTP_ERROR_BADPARAM;
    PropDesc desc{};
    const uint16_t rc = ReadPropertyDesc(session, code, &desc);
    if (rc == PTP_RC_OK) {
        out->settable = desc.GetSet == PTP_DPGS_GetSet;
        out->dataType = desc.DataType;
        out->width = PropCatalog::scalarWidth(desc.DataType);
        const void* v = desc.CurrentValue;
        if (v && out->width == 1) out->value = *static_cast<const uint8_t*>(v);
        if (v && out->width == 2) {
            uint16_t n;
            std::memcpy(&n, v, sizeof n);
            out->value = n;
        }
        if (v && out->width == 4) {
            uint32_t n;
            std::memcpy(&n, v, sizeof n);
            out->value = n;
        }
    }
    ReleasePropertyDesc(&desc);
    return rc;
}

uint16_t WritePropSetting(CameraSession* session, const PropSetting& setting, uint32_t value) {
    return WriteProperty(session, setting.code, value, setting.dataType);
}

std::vector<uint16_t> PollChangedProperties(CameraSession* session, int maxEvents) {
    std::vector<uint16_t> codes;
    if (!session) return codes;
    const auto note = [&codes](uint16_t code) {
        if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
    };
    // A camera tells either on its interrupt pipe or in Canon's event queue.
    for (int i = 0; i < maxEvents; ++i) {
        PTPContainer event{};
        if (ptp_usb_event_check(&session->ptp, &event) != PTP_RC_OK) break;
        if (event.Code == PTP_EC_DevicePropChanged) note(uint16_t(event.Param1));
    }
    for (int i = 0; i < maxEvents; ++i) {
        PTPUSBEventContainer event{};
        int isEvent = 0;
        if (ptp_canon_checkevent(&session->ptp, &event, &isEvent) != PTP_RC_OK || !isEvent) break;
        if (event.type == PTP_USB_CONTAINER_EVENT && event.code == PTP_EC_DevicePropChanged)
            note(uint16_t(event.param1));
    }
    return codes;
}
