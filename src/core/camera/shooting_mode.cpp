// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/camera/shooting_mode.h"

#include <cstdlib>

#include "core/camera/event_log.h"
#include "core/usb/stop_request.h"
#include "core/log/log.h"
#include "ptp/ptp.h"
#include "core/usb/camera_session.h"

namespace {

// Takes the camera into and out of shooting mode and reads the events that go with it.
// InitShootingMode fetches the storage IDs, runs SendMagicCode, fetches the IDs again, walks the
// storages and then starts the mode, giving up at the first of these that fails. Events come by
// two routes, the interrupt pipe and Canon's own queue, and the three CheckEvent readers look at
// both through EventFrame. CheckEvent3 also picks the new picture's object handle out of the
// queue. The session's shootingMode flag changes only after the camera has accepted the start or
// the end.
constexpr uint16_t kPropRemoteMode = 0xD045;   // uint16: 1 opens the sequence, 4 arms the mode
constexpr uint16_t kPropUnknownD02E = 0xD02E;  // uint32, read only
constexpr uint16_t kPropUnknownD02F = 0xD02F;  // uint32, read only
constexpr uint16_t kRemoteModeOpen = 1;
constexpr uint16_t kRemoteModeArmed = 4;
constexpr int kModeChangePolls = 2;
// An upper limit on polls, not a time: nothing pauses between them, so the wait lasts as long as
// the camera takes to answer.
constexpr int kTransferRequestPolls = 100;
constexpr int kPollsAfterTransferRequest = 2;

// A read whose value the camera wants asked for but nobody uses; a failure
// goes to the library's error report only.
void ReadAndDiscard(PTPParams* params, uint16_t code, uint16_t type) {
    // Starts as null so that the check at the end frees a value only if the call delivered one.
    PTPValue value = nullptr;
    uint16_t rc = ptp_getdevicepropvalue(params, code, &value, type);
    if (rc != PTP_RC_OK) ptp_error(params, "GetDevicePropValue 0x%04X failed (0x%04X)", code, rc);
    if (value) ptp_free_devicepropvalue(type, value);
}

uint16_t SetUint16(PTPParams* params, uint16_t code, uint16_t value) {
    uint16_t v = value;
    return ptp_setdevicepropvalue(params, code, &v, PTP_DTC_UINT16);
}

// Refills the session's device information; the old record is replaced
// only by a complete new one.
uint16_t RefreshDeviceInfo(PTPParams* params) {
    PTPDeviceInfo fresh{};
    uint16_t rc = ptp_getdeviceinfo(params, &fresh);
    if (rc != PTP_RC_OK) {
        // A read that failed half way may have filled some fields already, so the partial record
        // is freed here.
        ptp_free_deviceinfo(&fresh);
        return rc;
    }
    ptp_free_deviceinfo(&params->deviceinfo);
    // A plain struct copy: the pointers inside now belong to params, so fresh must not be freed
    // after this.
    params->deviceinfo = fresh;
    return rc;
}

// The camera accepts StartShootingMode only after this exact sequence of
// reads and writes; only the device info reads and the final set decide.
uint16_t SendMagicCode(PTPParams* params) {
    LogMsg(kLogDebug, "Sending magic-code");
    ReadAndDiscard(params, kPropRemoteMode, PTP_DTC_UINT16);
    uint16_t rc = SetUint16(params, kPropRemoteMode, kRemoteModeOpen);
    if (rc != PTP_RC_OK) ptp_error(params, "SetDevicePropValue 0x%04X failed (0x%04X)", kPropRemoteMode, rc);
    ReadAndDiscard(params, kPropUnknownD02E, PTP_DTC_UINT32);
    ReadAndDiscard(params, kPropUnknownD02F, PTP_DTC_UINT32);

    rc = RefreshDeviceInfo(params);
    // Each further read runs only if the one before succeeded, so rc still holds the first failure
    // when it is tested below. A full pass makes three device info reads, with the two unknown
    // properties read again before the third.
    if (rc == PTP_RC_OK) rc = RefreshDeviceInfo(params);
    if (rc == PTP_RC_OK) {
        ReadAndDiscard(params, kPropUnknownD02E, PTP_DTC_UINT32);
        ReadAndDiscard(params, kPropUnknownD02F, PTP_DTC_UINT32);
        rc = RefreshDeviceInfo(params);
    }
    if (rc != PTP_RC_OK) {
        LogMsg(kLogError, "Could not get device info. Try to reset the camera");
        return rc;
    }
    ReadAndDiscard(params, kPropRemoteMode, PTP_DTC_UINT16);
    LogMsg(kLogDebug, "Magic-code accepted");

    rc = SetUint16(params, kPropRemoteMode, kRemoteModeArmed);
    if (rc != PTP_RC_OK) {
        LogMsg(kLogError, "Could not set prop. 0xD045 to 4");
        return rc;
    }
    return PTP_RC_OK;
}

// On failure the list is already freed and cleared, so a caller owes ReleaseStorageIds only after
// success. The list is cleared at the start without being freed, so one still held must be
// released before the same variable is used again.
uint16_t GetStorageIds(PTPParams* params, PTPStorageIDs* ids) {
    *ids = PTPStorageIDs{};
    uint16_t rc = ptp_getstorageids(params, ids);
    if (rc != PTP_RC_OK) {
        ptp_free_storageids(ids);
        *ids = PTPStorageIDs{};
        LogMsg(kLogError, "Could not get storage IDs");
    }
    return rc;
}

void ReleaseStorageIds(PTPStorageIDs* ids) {
    ptp_free_storageids(ids);
    *ids = PTPStorageIDs{};
}

// Stops at the first storage that cannot be described and returns that code, which keeps
// InitShootingMode from starting the mode. An empty list returns PTP_RC_OK.
uint16_t WalkStorages(PTPParams* params, const PTPStorageIDs& ids) {
    PTPStorageInfo info{};
    uint16_t rc = PTP_RC_OK;
    for (uint32_t i = 0; i < ids.n; ++i) {
        LogMsg(kLogDebug, "Getting Storage 0x%X description", ids.Storage[i]);
        // Frees the strings of the previous storage before info is reused; on the first pass the
        // record is still all zero.
        ptp_free_storageinfo(&info);
        info = PTPStorageInfo{};
        rc = ptp_getstorageinfo(params, ids.Storage[i], &info);
        if (rc != PTP_RC_OK) {
            LogMsg(kLogError, "Could not get storage info");
            break;
        }
        LogMsg(kLogDebug, "Volume label is '%s'", info.VolumeLabel ? info.VolumeLabel : "");
    }
    // Covers the last storage read as well as a record left partly filled by a failed call.
    ptp_free_storageinfo(&info);
    return rc;
}

// The interrupt-pipe half of the event readers. Returns whether an event
// came; logs it through the reader's own texts.
struct InterruptTexts {
    uint16_t special;  // 0: none
    const char* specialText;
    bool longFormat;  // "Event: 0x%lX" rather than "Event: 0x%X"
};

// Any event counts as having come, not just the special one, which merely gets a text of its own
// in the log.
bool WaitInterruptEvent(PTPParams* params, const InterruptTexts& texts) {
    PTPContainer event{};
    if (ptp_usb_event_wait(params, &event) != PTP_RC_OK) return false;
    if (texts.special != 0 && event.Code == texts.special)
        LogMsg(kLogDebug, "%s", texts.specialText);
    else if (texts.longFormat)
        LogMsg(kLogDebug, "Event: 0x%lX", static_cast<unsigned long>(event.Code));
    else
        LogMsg(kLogDebug, "Event: 0x%X", static_cast<unsigned>(event.Code));
    return true;
}

// Decides only whether a failed poll goes to the library's error report; when polling stops is the
// same for both.
enum class FailedPoll { Report, Ignore };

// Makes at most the given number of polls, and a failed one uses up its turn. Events are logged
// and then dropped, so nothing a caller still needs may be waiting in the queue.
void PollAndLog(PTPParams* params, int polls, FailedPoll onFailure) {
    for (int i = 0; i < polls; ++i) {
        PTPUSBEventContainer event{};
        int isEvent = 0;
        uint16_t rc = ptp_canon_checkevent(params, &event, &isEvent);
        if (rc != PTP_RC_OK) {
            if (onFailure == FailedPoll::Report) ptp_error(params, "CANON CheckEvent failed (0x%04X)", rc);
            // A camera that let the poll time out, or left, would let the
            // next one cost the same.
            const auto* link = static_cast<const UsbLink*>(params->data);
            if (link && (link->lastTimedOut || link->gone)) break;
            continue;
        }
        if (isEvent) LogEventData(event);
    }
}

// The frame the three readers share, around a body that polls the queue.
template <typename Body>
void EventFrame(PTPParams* params, const char* name, const InterruptTexts& texts, const char* missingText, Body body) {
    // Waits on the pipe once before the body and, if nothing came, once more after it. The body
    // runs in both cases, and missingText is logged only when both waits came back empty.
    LogMsg(kLogDebug, "[bng] %s()", name);
    bool gotEvent = WaitInterruptEvent(params, texts);
    if (!gotEvent) LogMsg(kLogDebug, "No event yet, we'll try later");
    body();
    if (!gotEvent && !WaitInterruptEvent(params, texts)) LogMsg(kLogDebug, "%s", missingText);
}

}  // namespace

void LogEventData(const PTPUSBEventContainer& e) {
    LogMsg(kLogDebug, "evdata: L=0x%X, T=0x%X, C=0x%X, trans_id=0x%X, p1=0x%X, p2=0x%X, p3=0x%X",
           static_cast<unsigned>(e.length), static_cast<unsigned>(e.type), static_cast<unsigned>(e.code),
           static_cast<unsigned>(e.trans_id), static_cast<unsigned>(e.param1), static_cast<unsigned>(e.param2),
           static_cast<unsigned>(e.param3));
}

uint16_t InitShootingMode(CameraSession* session) {
    PTPParams* params = session->ptp.get();
    LogMsg(kLogDebug, "[bng] InitShootingMode()");
    LogMsg(kLogDebug, "Getting storage IDs");

    PTPStorageIDs ids{};
    uint16_t rc = GetStorageIds(params, &ids);
    if (rc != PTP_RC_OK) return rc;

    rc = SendMagicCode(params);
    // Released before rc is tested, so the list is freed on the failure path too. The storages are
    // walked with a second list, fetched after the sequence.
    ReleaseStorageIds(&ids);
    if (rc != PTP_RC_OK) return rc;

    rc = GetStorageIds(params, &ids);
    if (rc != PTP_RC_OK) return rc;
    rc = WalkStorages(params, ids);
    ReleaseStorageIds(&ids);
    if (rc != PTP_RC_OK) return rc;

    LogMsg(kLogDebug, "Entering shooting mode");
    rc = ptp_canon_startshootingmode(params);
    if (rc != PTP_RC_OK) {
        LogMsg(kLogError, "Could not start shooting mode");
        return rc;
    }
    // Set before the events are read: CheckEvent returns nothing, so a missing mode change event
    // is logged but does not turn a started mode into a failure.
    session->shootingMode = true;
    CheckEvent(session);
    LogMsg(kLogDebug, "[end] InitShootingMode()");
    return PTP_RC_OK;
}

uint16_t ExitShootingMode(CameraSession* session) {
    LogMsg(kLogDebug, "[bng] ExitShootingMode()");
    uint16_t rc = ptp_canon_endshootingmode(session->ptp.get());
    if (rc != PTP_RC_OK) {
        LogMsg(kLogError, "Could not exit shooting mode!\n");
        // The flag stays as it was, since the camera has not confirmed leaving the mode.
        return rc;
    }
    session->shootingMode = false;
    CheckEvent(session);
    LogMsg(kLogDebug, "[end] ExitShootingMode()");
    return PTP_RC_OK;
}

void CheckEvent(CameraSession* session) {
    PTPParams* params = session->ptp.get();
    const InterruptTexts texts{PTP_EC_CANON_ExitingShootingMode, "Event: exiting shooting mode", false};
    EventFrame(params, "CheckEvent", texts, "No expected mode change event",
               [&] { PollAndLog(params, kModeChangePolls, FailedPoll::Report); });
    LogMsg(kLogDebug, "[end] CheckEvent()");
}

// Differs from CheckEvent in three ways: no event code has a text of its own, codes are logged in
// the long format, and failed polls are not reported.
void CheckEvent2(CameraSession* session) {
    PTPParams* params = session->ptp.get();
    const InterruptTexts texts{0, nullptr, true};
    EventFrame(params, "CheckEvent2", texts, "No expected mode change event",
               [&] { PollAndLog(params, kModeChangePolls, FailedPoll::Ignore); });
    LogMsg(kLogDebug, "[end] CheckEvent2()");
}

// Returns the handle from the queue's transfer request, or 0 when none came. A capture complete
// event on the interrupt pipe is only logged and cannot stand in for the request, because it
// supplies no handle here.
uint32_t CheckEvent3(CameraSession* session) {
    PTPParams* params = session->ptp.get();
    const InterruptTexts texts{PTP_EC_CANON_CaptureComplete, "Event: capture complete", false};
    uint32_t handle = 0;
    bool matched = false;
    EventFrame(params, "CheckEvent3", texts, "No expected capture complete event\n", [&] {
        LogMsg(kLogDebug, "Checking events in stack");
        // An empty poll, an error answer and an unrelated event each use up one turn. If the first
        // poll is empty and the second brings a transfer request with param1 0x12, handle becomes
        // 0x12 and the loop ends after two turns.
        for (int i = 0; i < kTransferRequestPolls && !matched; ++i) {
            if (CameraStopRequested()) {
                LogMsg(kLogDebug, "Stopped waiting for the picture");
                break;
            }
            PTPUSBEventContainer event{};
            int isEvent = 0;
            if (ptp_canon_checkevent(params, &event, &isEvent) != PTP_RC_OK || !isEvent) {
                // A camera off the bus will not answer the remaining polls,
                // nor will one that let a whole time-out pass: a hundred of
                // those would hold the windows asleep for minutes.
                if (session->usb && (session->usb->gone || session->usb->lastTimedOut)) break;
                continue;
            }
            if (event.type != PTP_USB_CONTAINER_EVENT || event.code != PTP_EC_CANON_RequestObjectTransfer) continue;
            matched = true;
            handle = event.param1;
            LogMsg(kLogDebug, "PTP_EC_CANON_RequestObjectTransfer, object handle=0x%X", handle);
            LogEventData(event);
            // Reads up to two more queue entries into the log. Failures are ignored here, as the
            // handle is already in hand.
            PollAndLog(params, kPollsAfterTransferRequest, FailedPoll::Ignore);
        }
    });
    if (!matched) {
        // Tested before the time-out, so a camera that is gone is reported as disconnected even if
        // its last poll also timed out.
        if (session->usb && session->usb->gone)
            LogMsg(kLogError, "Capture failed: the camera was disconnected");
        else if (session->usb && session->usb->lastTimedOut)
            LogMsg(kLogError, "Capture failed: the camera stopped answering");
        else
            LogMsg(kLogError, "Capture timed out!");
    }
    LogMsg(kLogDebug, "[end] CheckEvent3()");
    return handle;
}
