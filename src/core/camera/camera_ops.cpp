// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/camera/camera_ops.h"

#include <cstdio>

#include "core/log/log.h"
#include "core/props/prop_desc_ptp.h"
#include "ptp/ptp.h"
#include "core/usb/camera_session.h"

// Turns requests on a CameraSession into PTP calls through session->ptp and hands back the
// response code, or a bool where several steps are combined. OpenCameraSession binds that block to
// the link in session->usb and has to succeed before the other operations can reach a camera;
// CloseCameraSession undoes both. The failure helpers look at the link's flags as well as the
// code, to tell a lost camera from a refusal. The assertion keeps the kCameraOk that callers
// compare with equal to the PTP success code.
static_assert(kCameraOk == PTP_RC_OK);

uint16_t SwitchViewfinder(CameraSession* session, bool on) {
    if (!session) return PTP_ERROR_BADPARAM;
    return on ? ptp_canon_viewfinderon(session->ptp.get()) : ptp_canon_viewfinderoff(session->ptp.get());
}

uint16_t FetchViewfinderFrame(CameraSession* session, FrameBytes* frame, uint32_t* size) {
    frame->reset();
    *size = 0;
    if (!session) return PTP_ERROR_BADPARAM;
    unsigned char* image = nullptr;
    const uint16_t rc = ptp_canon_getviewfinderimage(session->ptp.get(), &image, size);
    // The frame takes over the buffer before the code is looked at, so whatever the call allocated
    // has an owner that frees it, even after a failure.
    frame->reset(image);
    if (rc != PTP_RC_OK) *size = 0;
    return rc;
}

// PTP response codes start at PTP_RC_Undefined and transport errors lie below it, so 0x2005 is a
// refusal while 0 counts as silence.
bool CameraGaveNoAnswer(uint16_t code) { return code < PTP_RC_Undefined; }

bool CameraUnreachable(const CameraSession* session) {
    return session && session->usb && (session->usb->gone || session->usb->lastTimedOut);
}

std::string CameraFailureWords(const CameraSession* session, uint16_t code, const char* refused) {
    if (session && session->usb && session->usb->gone) return "the camera was disconnected";
    if (CameraGaveNoAnswer(code)) return "the camera stopped answering";
    char text[16];
    std::snprintf(text, sizeof text, " (0x%04X)", unsigned(code));
    return refused + std::string(text);
}

bool ReadSupportedProperties(CameraSession* session, std::vector<uint16_t>* codes) {
    codes->clear();
    if (!session) return false;
    PTPParams* ptp = session->ptp.get();
    bool ok = ptp_getdeviceinfo(ptp, &ptp->deviceinfo) == PTP_RC_OK;
    if (!ok) ok = ptp_getdeviceinfo(ptp, &ptp->deviceinfo) == PTP_RC_OK;
    if (!ok) return false;
    const PTPDeviceInfo& info = ptp->deviceinfo;
    codes->assign(info.DevicePropertiesSupported, info.DevicePropertiesSupported + info.DevicePropertiesSupported_len);
    return true;
}

uint16_t ReadPropertyDesc(CameraSession* session, uint16_t code, PropDesc* desc) {
    if (!session) return PTP_ERROR_BADPARAM;
    *desc = PropDesc();
    return ptp_getdevicepropdesc(session->ptp.get(), code, &desc->ptp().desc);
}

uint16_t WriteTextProperty(CameraSession* session, uint16_t code, const std::string& text) {
    if (!session) return PTP_ERROR_BADPARAM;
    return ptp_setdevicepropvalue(session->ptp.get(), code, const_cast<char*>(text.c_str()), PTP_DTC_STR);
}

uint16_t WriteProperty(CameraSession* session, uint16_t code, uint32_t value, uint16_t dataType) {
    if (!session) return PTP_ERROR_BADPARAM;
    // The call reads the value through an untyped pointer, so it must point to an object of
    // exactly the property's width; higher bits are dropped.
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
    // Array types are turned away whatever width was found, since their value is a PTPArray and
    // not a plain number.
    if (dataType & PTP_DTC_ARRAY_MASK) return PTP_ERROR_BADPARAM;
    return ptp_setdevicepropvalue(session->ptp.get(), code, stored, dataType);
}

bool OpenCameraSession(CameraSession* session, platform::usb::UsbStack& stack) {
    CameraSession& s = *session;
    if (s.camera) s.usb = InitPoseidon(stack, *s.camera);
    if (!s.usb) return false;
    InitPtpParams(s.usb, s.ptp.get());
    bool open = false;
    // At worst this sends 3 * (1 + 10) = 33 requests. A session the camera already holds open
    // counts as success.
    for (int attempt = 0; attempt < kOpenSessionAttempts && !open; ++attempt) {
        uint16_t rc = ptp_opensession(s.ptp.get(), kSessionId);
        for (int repeat = 0; rc == PTP_RC_InvalidTransactionID && repeat < kInvalidTransactionRepeats; ++repeat)
            rc = ptp_opensession(s.ptp.get(), kSessionId);
        open = rc == PTP_RC_OK || rc == PTP_RC_SessionAlreadyOpened;
    }
    if (!open) {
        ExitPoseidon(s.usb);
        s.usb = nullptr;
        ptp_free_params(s.ptp.get());
        InitPtpParams(nullptr, s.ptp.get());  // not left bound to the closed link
        return false;
    }
    // Only the window's facts need it; they show as unknown.
    if (ptp_getdeviceinfo(s.ptp.get(), &s.ptp->deviceinfo) != PTP_RC_OK)
        LogMsg(kLogDebug, "Can't get device info (ptp_getdeviceinfo())");
    return true;
}

void CloseCameraSession(CameraSession* session) {
    CameraSession& s = *session;
    if (!s.usb) return;
    // CloseSession still needs the link, so it goes first. Clearing usb afterwards makes a second
    // call return at once.
    ptp_closesession(s.ptp.get());
    ExitPoseidon(s.usb);
    s.usb = nullptr;
    s.shootingMode = false;
    ptp_free_params(s.ptp.get());  // the device info the session refilled
}
