// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/camera/prop_setting.h"

#include <algorithm>

#include "core/camera/camera_ops.h"
#include "core/props/prop_catalog.h"
#include "core/props/prop_desc.h"
#include "core/usb/camera_session.h"
#include "ptp/ptp.h"

// Reads and writes single device properties in a reduced form and collects the codes of properties
// the camera reports as changed. ReadPropSetting supplies the data type that WritePropSetting
// hands back, so a setting must come from a successful read before it is written; a failed read
// leaves type 0 and no value.
uint16_t ReadPropSetting(CameraSession* session, uint16_t code, PropSetting* out) {
    *out = PropSetting{};
    out->code = code;
    if (!session) return PTP_ERROR_BADPARAM;
    PropDesc desc;
    const uint16_t rc = ReadPropertyDesc(session, code, &desc);
    if (rc == PTP_RC_OK) {
        out->settable = desc.settable();
        out->dataType = desc.dataType();
        out->width = PropCatalog::scalarWidth(desc.dataType());
        out->value = desc.unsignedValue();
    }
    return rc;
}

uint16_t WritePropSetting(CameraSession* session, const PropSetting& setting, uint32_t value) {
    return WriteProperty(session, setting.code, value, setting.dataType);
}

std::vector<uint16_t> PollChangedProperties(CameraSession* session, int maxEvents) {
    std::vector<uint16_t> codes;
    if (!session) return codes;
    // Keeps the order of first report, so a property told on both routes appears once, at its
    // earlier place.
    const auto note = [&codes](uint16_t code) {
        if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
    };
    // A camera tells either on its interrupt pipe or in Canon's event queue.
    for (int i = 0; i < maxEvents; ++i) {
        PTPContainer event{};
        if (ptp_usb_event_check(session->ptp.get(), &event) != PTP_RC_OK) break;
        if (event.Code == PTP_EC_DevicePropChanged) note(uint16_t(event.Param1));
    }
    // Runs even when the first loop broke off on an error. Each loop has its own limit, so
    // maxEvents of 8 allows up to 16 polls.
    for (int i = 0; i < maxEvents; ++i) {
        PTPUSBEventContainer event{};
        int isEvent = 0;
        if (ptp_canon_checkevent(session->ptp.get(), &event, &isEvent) != PTP_RC_OK || !isEvent) break;
        if (event.type == PTP_USB_CONTAINER_EVENT && event.code == PTP_EC_DevicePropChanged)
            note(uint16_t(event.param1));
    }
    return codes;
}
