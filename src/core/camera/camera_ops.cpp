#include "camera/camera_ops.h"

#include "ptp/ptp.h"
#include "usb/camera_session.h"

static_assert(kCameraOk == PTP_RC_OK);

uint16_t SwitchViewfinder(CameraSession* session, bool on) {
    if (!session) return PTP_ERROR_BADPARAM;
    return on ? ptp_canon_viewfinderon(&session->ptp) : ptp_canon_viewfinderoff(&session->ptp);
}

uint16_t FetchViewfinderFrame(CameraSession* session, FrameBytes* frame, uint32_t* size) {
    frame->reset();
    *size = 0;
    if (!session) return PTP_ERROR_BADPARAM;
    unsigned char* image = nullptr;
    const uint16_t rc = ptp_canon_getviewfinderimage(&session->ptp, &image, size);
    frame->reset(image);
    if (rc != PTP_RC_OK) *size = 0;
    return rc;
}

bool CameraGaveNoAnswer(uint16_t code) { return code < PTP_RC_Undefined; }

bool ReadSupportedProperties(CameraSession* session, std::vector<uint16_t>* codes) {
    codes->clear();
    if (!session) return false;
    PTPParams* ptp = &session->ptp;
    bool ok = ptp_getdeviceinfo(ptp, &ptp->deviceinfo) == PTP_RC_OK;
    if (!ok) ok = ptp_getdeviceinfo(ptp, &ptp->deviceinfo) == PTP_RC_OK;
    if (!ok) return false;
    const PTPDeviceInfo& info = ptp->deviceinfo;
    codes->assign(info.DevicePropertiesSupported, info.DevicePropertiesSupported + info.DevicePropertiesSupported_len);
    return true;
}

uint16_t ReadPropertyDesc(CameraSession* session, uint16_t code, PropDesc* desc) {
    if (!session) return PTP_ERROR_BADPARAM;
    return ptp_getdevicepropdesc(&session->ptp, code, desc);
}

void ReleasePropertyDesc(PropDesc* desc) { ptp_free_devicepropdesc(desc); }

uint16_t WriteProperty(CameraSession* session, uint16_t code, uint32_t value, uint16_t dataType) {
    if (!session) return PTP_ERROR_BADPARAM;
    uint8_t v8 = uint8_t(value);
    uint16_t v16 = uint16_t(value);
    uint32_t v32 = value;
    void* stored = nullptr;
    switch (ptp_datatype_width(dataType)) {
    case 1: stored = &v8; break;
    case 2: stored = &v16; break;
    case 4: stored = &v32; break;
    default: return PTP_ERROR_BADPARAM;
    }
    if (dataType & PTP_DTC_ARRAY_MASK) return PTP_ERROR_BADPARAM;
    return ptp_setdevicepropvalue(&session->ptp, code, stored, dataType);
}
