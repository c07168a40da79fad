#include "camera/capture.h"

#include <chrono>
#include <thread>

#include "camera/download.h"
#include "camera/event_log.h"
#include "camera/shooting_mode.h"
#include "log/log.h"
#include "ptp/ptp.h"
#include "usb/camera_session.h"

namespace {

constexpr uint16_t kPropCaptureDestination = 0xD029;
constexpr uint16_t kCaptureToMemory = 3;  // keep the picture for transfer

void Pause(const TickDelay& delay, int ticks) {
    if (delay)
        delay(ticks);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * ticks));
}

uint16_t SetCaptureDestination(PTPParams* params) {
    uint16_t value = kCaptureToMemory;
    return ptp_setdevicepropvalue(params, kPropCaptureDestination, &value, PTP_DTC_UINT16);
}

}  // namespace

bool WaitForCameraButton(CameraSession* session, const TickDelay& delay) {
    PTPParams* params = &session->ptp;
    int failures = 0;
    for (;;) {
        PTPUSBEventContainer event{};
        int isEvent = 0;
        uint16_t rc = ptp_canon_checkevent(params, &event, &isEvent);
        if (rc != PTP_RC_OK) {
            if (++failures >= kButtonWaitMaxFailures) {
                LogMsg(kLogError, "Camera not answering, stopped waiting for Camera-Button");
                return false;
            }
            continue;
        }
        failures = 0;
        if (isEvent && event.code == PTP_EC_CANON_ShutterButtonPressed) break;
        if (isEvent && event.length != 0) LogEventData(event);
        Pause(delay, kButtonPollPauseTicks);
    }
    LogMsg(kLogDebug, "Event: Shot pressed");
    return true;
}

CaptureOutcome TakeShootCapture(CameraSession* session, const char* fileName) {
    PTPParams* params = &session->ptp;
    if (SetCaptureDestination(params) != PTP_RC_OK) {
        LogMsg(kLogError, "Can't set propval 0xD029 to 3");
        return CaptureOutcome::PropertyFailed;
    }
    LogMsg(kLogDebug, "Initiating capture...");
    if (ptp_canon_initiatecaptureinmemory(params) != PTP_RC_OK) {
        LogMsg(kLogError, "Can't initiating capture");
        return CaptureOutcome::CaptureFailed;
    }
    uint32_t handle = CheckEvent3(session);
    if (handle == 0) {
        LogMsg(kLogError, "Can't get handle");
        return CaptureOutcome::NoHandle;
    }
    if (DownloadShoot(session, handle, fileName)) {
        LogMsg(kLogStd, "Capture completed");
        return CaptureOutcome::Completed;
    }
    LogMsg(kLogError, "Capture failed");
    return CaptureOutcome::DownloadFailed;
}

uint32_t RexxTakeShootCycle(CameraSession* session, const char* picture, const TickDelay& delay) {
    if (!session || !picture) return 0;
    PTPParams* params = &session->ptp;
    LogMsg(kLogDebug, "Entering shooting-mode via arexx...");
    if (InitShootingMode(session) != PTP_RC_OK) return 0;
    Pause(delay, kRexxSettleTicks);

    uint32_t result = 0;
    if (SetCaptureDestination(params) == PTP_RC_OK) {
        LogMsg(kLogDebug, "Initiating capture via arexx...");
        if (ptp_canon_initiatecaptureinmemory(params) == PTP_RC_OK) {
            uint32_t handle = CheckEvent3(session);
            if (handle != 0 && DownloadShoot(session, handle, picture)) result = 1;
        }
    }
    ExitShootingMode(session);
    return result;
}
