// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/camera/capture.h"

#include <chrono>
#include <thread>
#include <utility>

#include "core/camera/download.h"
#include "core/camera/event_log.h"
#include "core/camera/shooting_mode.h"
#include "core/usb/stop_request.h"
#include "core/log/log.h"
#include "ptp/ptp.h"
#include "core/usb/camera_session.h"
#include "platform/files/name_tokens.h"

namespace {

// Waits for a press of the camera's own shutter button and takes pictures that end up in a file on
// this side. TakeShootCapture and RexxCapture both run Capture, which checks the name, points the
// camera at its memory, starts the capture, gets the object handle from CheckEvent3 and passes it
// to DownloadShoot. A failing step ends the chain with its own outcome. The camera has to be in
// shooting mode first: RexxTakeShootCycle enters and leaves it, while callers of the other two
// captures see to that themselves.
constexpr uint16_t kPropCaptureDestination = 0xD029;
constexpr uint16_t kCaptureToMemory = 3;  // keep the picture for transfer

void Pause(const TickDelay& delay, int ticks) {
    if (delay)
        delay(ticks);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * ticks));
}

// No answer from the camera: the library's own codes (transport failure,
// a container that makes no sense), as against a response code.
bool NoAnswer(uint16_t rc) { return rc < PTP_RC_Undefined; }

uint16_t SetCaptureDestination(PTPParams* params) {
    uint16_t value = kCaptureToMemory;
    return ptp_setdevicepropvalue(params, kPropCaptureDestination, &value, PTP_DTC_UINT16);
}

}  // namespace

ButtonWait WaitForCameraButton(CameraSession* session, const TickDelay& delay) {
    PTPParams* params = session->ptp.get();
    // Counts unanswered polls in a row, not in total: two failures, one answer and two more
    // failures still leave the wait running.
    int failures = 0;
    // Events the camera queued while nobody waited are read first and a
    // press among them dropped: only a press after the wait began shoots.
    int drainLeft = kButtonWaitMaxDrained;
    for (;;) {
        // The continue paths for unanswered polls and drained events come through here too, so
        // neither can run on past a stop request. A pause under way is not cut short.
        if (CameraStopRequested()) {
            LogMsg(kLogDebug, "Stopped waiting for Camera-Button");
            return ButtonWait::Stopped;
        }
        PTPUSBEventContainer event{};
        int isEvent = 0;
        const uint16_t rc = ptp_canon_checkevent(params, &event, &isEvent);
        if (NoAnswer(rc)) {
            if (++failures >= kButtonWaitMaxFailures) {
                LogMsg(kLogError, "Camera not answering, stopped waiting for Camera-Button");
                return ButtonWait::NotAnswering;
            }
            continue;
        }
        // An error code is still an answer, so a busy camera also clears the count.
        failures = 0;
        const bool pressed = rc == PTP_RC_OK && isEvent && event.code == PTP_EC_CANON_ShutterButtonPressed;
        // With a press and one other event queued, both are read without a pause, and the empty
        // poll after them ends the draining. If 64 events are drained, the count reaches 0 by
        // itself and a press in the 65th ends the wait.
        if (drainLeft > 0) {
            if (rc == PTP_RC_OK && isEvent) {
                --drainLeft;
                if (pressed)
                    LogMsg(kLogDebug, "Dropped a Camera-Button press from before the wait");
                else if (event.length != 0)
                    LogEventData(event);
                continue;
            }
            drainLeft = 0;
        } else if (pressed) {
            break;
        } else if (rc == PTP_RC_OK && isEvent && event.length != 0) {
            LogEventData(event);
        }
        Pause(delay, kButtonPollPauseTicks);
    }
    LogMsg(kLogDebug, "Event: Shot pressed");
    return ButtonWait::Pressed;
}

namespace {

// The capture steps both captures share. With report, each failure is
// logged as the remote window does; the scripting command stays quiet.
CaptureOutcome Capture(CameraSession* session, const char* fileName, bool report, std::string* written,
                       std::string* why = nullptr) {
    // Has to stay ahead of the camera steps: once the capture has started, a name that cannot be
    // used would cost a picture already taken.
    if (!PictureNameUsable(fileName, why)) return CaptureOutcome::NameRefused;
    PTPParams* params = session->ptp.get();
    if (SetCaptureDestination(params) != PTP_RC_OK) {
        if (report) LogMsg(kLogError, "Can't set propval 0xD029 to 3");
        return CaptureOutcome::PropertyFailed;
    }
    LogMsg(kLogDebug, report ? "Initiating capture..." : "Initiating capture via arexx...");
    if (ptp_canon_initiatecaptureinmemory(params) != PTP_RC_OK) {
        if (report) LogMsg(kLogError, "Can't initiating capture");
        return CaptureOutcome::CaptureFailed;
    }
    // CheckEvent3 uses 0 for "no transfer request came", so 0 can never be passed on as an object
    // handle.
    const uint32_t handle = CheckEvent3(session);
    if (handle == 0) {
        if (report) LogMsg(kLogError, "Can't get handle");
        return CaptureOutcome::NoHandle;
    }
    return DownloadShoot(session, handle, fileName, written, why) ? CaptureOutcome::Completed
                                                                  : CaptureOutcome::DownloadFailed;
}

}  // namespace

bool PictureNameUsable(const char* picture, std::string* why) {
    std::string reason;
    if (platform::files::CheckPictureName(picture, &reason)) return true;
    // Logged before the move below, which leaves reason with unspecified contents.
    LogMsg(kLogError, "Cannot save a picture as '%s': %s", picture, reason.c_str());
    if (why) *why = std::move(reason);
    return false;
}

// Keeps the reason in a local string so that it can be logged even when the caller passes no why.
// A given *why is overwritten on every outcome, and ends up empty for Completed, PropertyFailed,
// CaptureFailed and NoHandle.
CaptureOutcome TakeShootCapture(CameraSession* session, const char* fileName, std::string* written, std::string* why) {
    std::string reason;
    const CaptureOutcome outcome = Capture(session, fileName, true, written, &reason);
    if (outcome == CaptureOutcome::Completed) LogMsg(kLogStd, "Capture completed");
    if (outcome == CaptureOutcome::DownloadFailed || outcome == CaptureOutcome::NameRefused)
        LogMsg(kLogError, "Capture failed");
    // The download's own lines are for the technician; this one is the notice's.
    if (outcome == CaptureOutcome::DownloadFailed && !reason.empty())
        LogMsg(kLogError, "Shoot not saved: %s", reason.c_str());
    if (why) *why = std::move(reason);
    return outcome;
}

bool RexxEnterShootingMode(CameraSession* session, const TickDelay& delay) {
    LogMsg(kLogDebug, "Entering shooting-mode via arexx...");
    if (InitShootingMode(session) != PTP_RC_OK) return false;
    Pause(delay, kRexxSettleTicks);
    return true;
}

uint32_t RexxCapture(CameraSession* session, const char* picture, std::string* written) {
    if (!session || !picture) return 0;
    return Capture(session, picture, false, written) == CaptureOutcome::Completed ? 1 : 0;
}

uint32_t RexxTakeShootCycle(CameraSession* session, const char* picture, const TickDelay& delay, std::string* written) {
    if (!session || !picture) return 0;
    // Capture checks the name again, but by then the camera would already have been put into
    // shooting mode.
    if (!PictureNameUsable(picture)) return 0;
    if (!RexxEnterShootingMode(session, delay)) return 0;
    const uint32_t result = RexxCapture(session, picture, written);
    // Runs whether or not the capture worked. Its answer is not looked at, so a saved picture
    // still returns 1 when leaving the mode fails.
    ExitShootingMode(session);
    return result;
}
