// SPDX-License-Identifier: GPL-3.0-or-later
#include "ptp/ptp.h"
#include "core/camera/capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/camera/shooting_mode.h"
#include "core/usb/stop_request.h"
#include "camera_test_util.h"
#include "log_capture.h"
#include "vcam_session.h"

namespace {

using camtest::CountCommands;

// ---- The camera-button wait ----

// A camera reduced to scripted CANON CheckEvent answers, for events the
// virtual camera never sends (a container whose length field is 0). Past
// the script's end every transaction fails.
struct Answer {
    // False makes the transaction fail in its data phase, as opposed to an answer that carries no
    // event.
    bool ok;
    uint32_t length = 0;  // 0 with code 0: no event
    uint16_t code = 0;
};

// The scripted camera's state, reached by the transport functions through params->data. used
// counts the requests sent, so it serves both as the position in the script and as the number of
// polls a test checks.
struct Script {
    std::vector<Answer> answers;
    size_t used = 0;
    // The answer to the latest request. The first request sets used to 1 and so selects
    // answers[0]; with seven answers the eighth request gives null. A request must have been sent
    // before this is called.
    const Answer* current() const { return used <= answers.size() ? &answers[used - 1] : nullptr; }
};

uint16_t ScriptSendReq(PTPParams* params, PTPContainer*) {
    static_cast<Script*>(params->data)->used++;
    return PTP_RC_OK;
}

uint16_t ScriptGetData(PTPParams* params, PTPContainer*, unsigned char** data, unsigned int* size) {
    const Answer* a = static_cast<Script*>(params->data)->current();
    if (!a || !a->ok) return PTP_ERROR_IO;
    // Success with *data and *size left untouched stands for a poll that found no event.
    if (a->length == 0 && a->code == 0) return PTP_RC_OK;
    *size = 16;
    *data = static_cast<unsigned char*>(calloc(1, *size));
    // The head of an event container in little-endian order: length in bytes 0 to 3, type 4 in
    // bytes 4 and 5, code in bytes 6 and 7. Length 16 with code 0x4006 gives 10 00 00 00 04 00 06
    // 40. The rest stays zero from calloc, hence the zero transaction id and parameters in the
    // expected log line.
    const uint8_t bytes[8] = {uint8_t(a->length), uint8_t(a->length >> 8), 0, 0, 4, 0,
                              uint8_t(a->code),   uint8_t(a->code >> 8)};
    memcpy(*data, bytes, sizeof bytes);
    return PTP_RC_OK;
}

// Answers OK without looking at the script, because a scripted failure has already been returned
// by the data phase.
uint16_t ScriptGetResp(PTPParams*, PTPContainer* resp) {
    resp->Code = PTP_RC_OK;
    return PTP_RC_OK;
}

class ScriptedButtonWait : public ::testing::Test {
protected:
    // Puts the script in place of the USB transport, so no virtual camera or open session is
    // needed. The session keeps a plain pointer to script, which has to outlive its use; as
    // fixture members, script is destroyed after session.
    void Bind(std::vector<Answer> answers) {
        script.answers = std::move(answers);
        session.ptp->data = &script;
        session.ptp->sendreq_func = ScriptSendReq;
        session.ptp->getdata_func = ScriptGetData;
        session.ptp->getresp_func = ScriptGetResp;
    }
    // Records the requested ticks and returns at once, so the test takes no real time and can
    // check where the pauses fell.
    TickDelay delay() {
        return [this](int ticks) { pauses.push_back(ticks); };
    }
    LogCapture log;
    Script script;
    CameraSession session;
    std::vector<int> pauses;
};

// Answers 2, 3 and 4 (no event, an event of length 0, an event of length 16) bring one pause
// apiece, and just the last of them is logged. There are three failures in total, but no more than
// two in a row, so the wait goes on to the press in answer 7.
TEST_F(ScriptedButtonWait, OtherEventsAreLoggedOnlyWithALengthAndFailuresRetryAtOnce) {
    Bind({{false}, {true}, {true, 0, 0x4006}, {true, 16, 0x4006}, {false}, {false}, {true, 12, 0xC00B}});
    EXPECT_EQ(WaitForCameraButton(&session, delay()), ButtonWait::Pressed);
    EXPECT_EQ(script.used, 7u);
    EXPECT_EQ(pauses, (std::vector<int>{5, 5, 5})) << "a pause after each answered poll, none after a failure";
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{"evdata: L=0x10, T=0x4, C=0x4006, trans_id=0x0, p1=0x0, p2=0x0, p3=0x0",
                                        "Event: Shot pressed"}));
    EXPECT_EQ(log.texts(kLogDebug).size(), 2u);
}

// With an empty script the first request is already past the end, so each poll fails and used ends
// up equal to the failure limit.
TEST_F(ScriptedButtonWait, EndsAfterThreeFailedPollsInARow) {
    Bind({});
    EXPECT_EQ(WaitForCameraButton(&session, delay()), ButtonWait::NotAnswering);
    EXPECT_EQ(script.used, static_cast<size_t>(kButtonWaitMaxFailures));
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Camera not answering, stopped waiting for Camera-Button"});
    EXPECT_EQ(log.texts(kLogError).size(), 1u);
}

class CameraButton : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(vcam.start());
        ASSERT_EQ(InitShootingMode(&vcam.session()), PTP_RC_OK);
        // Drops the commands sent while entering shooting mode, so the CheckEvent counts below
        // cover the wait alone.
        vcam.camera().clearTrace();
        log.clear();
    }
    LogCapture log;
    VcamSession vcam;
    std::vector<int> pauses;
};

TEST_F(CameraButton, PollsEveryTenthOfASecondUntilTheButtonIsPressed) {
    const TickDelay delay = [this](int ticks) {
        pauses.push_back(ticks);
        // A tick is 20000 microseconds, so a pause of 5 ticks moves the manual clock on by a tenth
        // of a second.
        vcam.clock().advance(vcam::Micros(ticks * 20000));
        if (pauses.size() == 3) vcam.camera().pressShutterButton();
    };
    EXPECT_EQ(WaitForCameraButton(&vcam.session(), delay), ButtonWait::Pressed);
    EXPECT_EQ(pauses, (std::vector<int>{5, 5, 5}));
    // Three polls that find nothing, each followed by a pause, and a fourth that finds the press
    // made during the third pause.
    EXPECT_EQ(CountCommands(vcam.camera(), PTP_OC_CANON_CheckEvent), 4);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Event: Shot pressed"});
}

TEST_F(CameraButton, PressesQueuedBeforeTheWaitAreDropped) {
    // Two presses while nobody waited: neither may fire the shutter.
    vcam.camera().pressShutterButton();
    vcam.camera().pressShutterButton();
    const TickDelay delay = [this](int ticks) {
        pauses.push_back(ticks);
        vcam.clock().advance(vcam::Micros(ticks * 20000));
        if (pauses.size() == 3) vcam.camera().pressShutterButton();
    };
    EXPECT_EQ(WaitForCameraButton(&vcam.session(), delay), ButtonWait::Pressed);
    EXPECT_EQ(pauses, (std::vector<int>{5, 5, 5})) << "the queued presses are read without a pause";
    // Two polls read the queued presses, three find nothing and pause, and the sixth finds the new
    // press.
    EXPECT_EQ(CountCommands(vcam.camera(), PTP_OC_CANON_CheckEvent), 6);
    EXPECT_EQ(log.texts(kLogDebug),
              (std::vector<std::string>{"Dropped a Camera-Button press from before the wait",
                                        "Dropped a Camera-Button press from before the wait", "Event: Shot pressed"}));
}

TEST_F(CameraButton, EndsWhenTheCameraHangsOrLeaves) {
    // Hanging comes first because an unplugged camera could not show it afterwards. pauses is not
    // cleared between the rounds, as it has to stay empty in both.
    for (bool unplug : {false, true}) {
        SCOPED_TRACE(unplug ? "unplugged" : "hanging");
        log.clear();
        if (unplug)
            vcam.bus().unplug(vcam.camera());
        else
            ASSERT_TRUE(vcam.camera().addFaults("hang"));
        EXPECT_EQ(WaitForCameraButton(&vcam.session(), [this](int t) { pauses.push_back(t); }),
                  ButtonWait::NotAnswering);
        EXPECT_TRUE(pauses.empty());
        EXPECT_TRUE(log.contains("Camera not answering, stopped waiting for Camera-Button"));
        EXPECT_FALSE(log.contains("Event: Shot pressed"));
        // Takes the hang away, so the second round tests the unplugged camera and not the leftover
        // fault.
        vcam.camera().clearFaults();
    }
}

// A refusal with 0x2019 (device busy) is still an answer, so it does not count towards the
// failures in a row that end the wait. It brings a pause like an empty poll: ten refusals, ten
// pauses, and the eleventh poll finds the press made during the tenth.
TEST_F(CameraButton, ACameraAnsweringBusyIsPolledOn) {
    // Far more refusals than the failures that end the wait.
    ASSERT_TRUE(vcam.camera().addFaults("fail:0x9013:0x2019:10"));
    const TickDelay delay = [this](int ticks) {
        pauses.push_back(ticks);
        vcam.clock().advance(vcam::Micros(ticks * 20000));
        if (pauses.size() == 10) vcam.camera().pressShutterButton();
    };
    EXPECT_EQ(WaitForCameraButton(&vcam.session(), delay), ButtonWait::Pressed);
    EXPECT_EQ(pauses, std::vector<int>(10, kButtonPollPauseTicks));
    EXPECT_EQ(CountCommands(vcam.camera(), PTP_OC_CANON_CheckEvent), 11);
    EXPECT_FALSE(log.contains("Camera not answering, stopped waiting for Camera-Button"));
}

TEST_F(CameraButton, AStopRequestEndsTheWaitBetweenPolls) {
    const TickDelay delay = [this](int ticks) {
        pauses.push_back(ticks);
        // Asked for during the second pause, so the wait has to notice it before sending a third
        // CheckEvent.
        if (pauses.size() == 2) RequestCameraStop();
    };
    EXPECT_EQ(WaitForCameraButton(&vcam.session(), delay), ButtonWait::Stopped);
    // The request is not tied to this session, so left set it could end a wait in a later test.
    ClearCameraStop();
    EXPECT_EQ(CountCommands(vcam.camera(), PTP_OC_CANON_CheckEvent), 2);
    EXPECT_FALSE(log.contains("Event: Shot pressed"));
}

TEST_F(CameraButton, AStopRequestEndsTheTransferRequestSearch) {
    ASSERT_TRUE(vcam.camera().addFaults("transfer-request:never"));
    // Set before the search starts, so CheckEvent3 has to give up without a single poll. It then
    // returns 0 and logs the same line as a real time-out.
    RequestCameraStop();
    EXPECT_EQ(CheckEvent3(&vcam.session()), 0u);
    ClearCameraStop();
    EXPECT_EQ(CountCommands(vcam.camera(), PTP_OC_CANON_CheckEvent), 0);
    EXPECT_TRUE(log.contains("Capture timed out!"));
}

// ---- The remote window's capture ----

struct CaptureRow {
    const char* name;
    // Given to the camera's addFaults() after shooting mode is entered, so the faults strike the
    // capture and not the entry. Empty means no fault.
    const char* faults;
    bool missingDirectory;
    CaptureOutcome outcome;
    // A "%d" in a line likewise stands for the missing folder. Both are filled in at run time, as
    // the scratch directory's name is not known when the rows are built.
    std::vector<std::string> errors;  // "%s" stands for the file name
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes, so it has to stay in the namespace of CaptureRow.
void PrintTo(const CaptureRow& r, std::ostream* os) { *os << r.name; }

class Capture : public ::testing::TestWithParam<CaptureRow> {
protected:
    LogCapture log;
    VcamSession vcam;
    camtest::TempDir dir;
};

TEST_P(Capture, ReportsEachStepsFailureAndTheDownloadsOutcome) {
    const CaptureRow& row = GetParam();
    ASSERT_TRUE(vcam.start());
    ASSERT_EQ(InitShootingMode(&vcam.session()), PTP_RC_OK);
    if (*row.faults) {
        ASSERT_TRUE(vcam.camera().addFaults(row.faults));
    }
    const std::string name = dir.file(row.missingDirectory ? "missing/picture.jpg" : "picture.jpg");
    log.clear();
    vcam.camera().clearTrace();

    EXPECT_EQ(TakeShootCapture(&vcam.session(), name.c_str()), row.outcome);

    std::vector<std::string> errors;
    for (std::string e : row.errors) {
        if (size_t at = e.find("%s"); at != std::string::npos) e.replace(at, 2, name);
        if (size_t at = e.find("%d"); at != std::string::npos) e.replace(at, 2, dir.file("missing"));
        errors.push_back(e);
    }
    EXPECT_EQ(log.texts(kLogError), errors);
    const bool completed = row.outcome == CaptureOutcome::Completed;
    const bool refused = row.outcome == CaptureOutcome::NameRefused;
    EXPECT_EQ(log.texts(kLogStd),
              completed ? std::vector<std::string>{"Capture completed"} : std::vector<std::string>{});
    EXPECT_EQ(log.contains("Initiating capture..."), row.outcome != CaptureOutcome::PropertyFailed && !refused);
    // Counts commands received, not pictures taken: a capture the camera refuses still counts as
    // 1. It is 0 when the capture was given up earlier, over the property or the file name.
    EXPECT_EQ(CountCommands(vcam.camera(), PTP_OC_CANON_InitiateCaptureInMemory),
              row.outcome == CaptureOutcome::PropertyFailed || refused ? 0 : 1);
    if (refused) {
        // Shows that the file name is checked before the first property write, so a bad name
        // leaves the camera's settings as they were.
        EXPECT_EQ(CountCommands(vcam.camera(), PTP_OC_SetDevicePropValue), 0);
    }
    if (completed) {
        EXPECT_EQ(camtest::ReadFile(name), vcam.camera().lastPicture());
    }
    // A capture that fails must not leave an empty or partial file behind.
    EXPECT_EQ(dir.entries().size(), completed ? 1u : 0u);
    EXPECT_TRUE(vcam.camera().inShootingMode()) << "leaving the mode is the window's business";
}

// The rows without a transfer request and with the camera unplugged share the outcome NoHandle and
// differ in their error lines, which are compared in order. The row names become test names, so
// they have to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, Capture,
    ::testing::Values(CaptureRow{"Completed", "", false, CaptureOutcome::Completed, {}},
                      CaptureRow{"PropertyRefused",
                                 "fail:0x1016:0x2002:1",
                                 false,
                                 CaptureOutcome::PropertyFailed,
                                 {"Can't set propval 0xD029 to 3"}},
                      CaptureRow{"CaptureRefused",
                                 "fail:0x901A:0x2019:1",
                                 false,
                                 CaptureOutcome::CaptureFailed,
                                 {"Can't initiating capture"}},
                      CaptureRow{"NoTransferRequest",
                                 "transfer-request:never",
                                 false,
                                 CaptureOutcome::NoHandle,
                                 {"Capture timed out!", "Can't get handle"}},
                      CaptureRow{"CameraLeftMidCapture",
                                 "unplug-after:0x901A:1",
                                 false,
                                 CaptureOutcome::NoHandle,
                                 {"PsdWrite() No device (unplugged) (ioerr 4)\n",
                                  "Capture failed: the camera was disconnected", "Can't get handle"}},
                      // Refused before the camera is asked for anything.
                      CaptureRow{"MissingDirectory",
                                 "",
                                 true,
                                 CaptureOutcome::NameRefused,
                                 {"Cannot save a picture as '%s': the folder %d does not exist", "Capture failed"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The scripting command's cycle ----

struct CycleRow {
    const char* name;
    const char* faults;
    bool alreadyInMode;  // the remote window holds shooting mode
    bool missingDirectory;
    // What RexxTakeShootCycle returns: 1 when the picture was saved, 0 when the cycle failed.
    uint32_t result;
    bool modeLeft;  // CANON EndShootingMode sent
};

void PrintTo(const CycleRow& r, std::ostream* os) { *os << r.name; }

class RexxCycleRows : public ::testing::TestWithParam<CycleRow> {
protected:
    LogCapture log;
    VcamSession vcam;
    camtest::TempDir dir;
    std::vector<int> pauses;
};

// Faults are set before the call, unlike in the capture test above, because the cycle enters
// shooting mode itself and that step can fail too.
TEST_P(RexxCycleRows, RunsFromNormalModeToNormalMode) {
    const CycleRow& row = GetParam();
    ASSERT_TRUE(vcam.start());
    if (row.alreadyInMode) {
        ASSERT_EQ(InitShootingMode(&vcam.session()), PTP_RC_OK);
    }
    if (*row.faults) {
        ASSERT_TRUE(vcam.camera().addFaults(row.faults));
    }
    vcam.camera().clearTrace();
    log.clear();
    const std::string name = dir.file(row.missingDirectory ? "missing/picture.jpg" : "picture.jpg");
    const TickDelay delay = [this](int ticks) {
        pauses.push_back(ticks);
        vcam.clock().advance(vcam::Micros(ticks * 20000));
    };

    EXPECT_EQ(RexxTakeShootCycle(&vcam.session(), name.c_str(), delay), row.result);

    const std::vector<std::string> lines = log.texts();
    // An assertion that ends the test, since front() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    if (row.missingDirectory) {
        // Refused before anything is asked of the camera.
        EXPECT_EQ(lines.front().rfind("Cannot save a picture as '" + name + "': ", 0), 0u) << lines.front();
        EXPECT_EQ(CountCommands(vcam.camera(), PTP_OC_CANON_StartShootingMode), 0);
        EXPECT_EQ(CountCommands(vcam.camera(), PTP_OC_GetStorageIDs), 0);
    } else {
        EXPECT_EQ(lines.front(), "Entering shooting-mode via arexx...");
    }
    // Expected even when the mode was already on before the cycle, so the remote window no longer
    // holds it afterwards.
    EXPECT_EQ(CountCommands(vcam.camera(), PTP_OC_CANON_EndShootingMode), row.modeLeft ? 1 : 0);
    if (row.modeLeft) {
        EXPECT_FALSE(vcam.camera().inShootingMode());
        // The one pause of a cycle goes with leaving the mode; a cycle that sends no
        // EndShootingMode does not pause at all.
        EXPECT_EQ(pauses, std::vector<int>{kRexxSettleTicks});
    } else {
        EXPECT_TRUE(pauses.empty());
    }
    // These two closing lines belong to the remote window's capture, and the cycle must not log
    // them whether it succeeds or fails.
    EXPECT_FALSE(log.contains("Capture completed"));
    EXPECT_FALSE(log.contains("Capture failed"));
    if (row.result == 1) {
        EXPECT_TRUE(log.contains("Initiating capture via arexx..."));
        EXPECT_EQ(camtest::ReadFile(name), vcam.camera().lastPicture());
    } else {
        EXPECT_TRUE(dir.entries().empty());
    }
}

// CaptureRefused fails after the mode was entered, so the mode still has to be left. EntryFails
// fails during the entry, so no EndShootingMode is expected.
INSTANTIATE_TEST_SUITE_P(Rows, RexxCycleRows,
                         ::testing::Values(CycleRow{"Success", "", false, false, 1, true},
                                           CycleRow{"WhileTheRemoteWindowHoldsTheMode", "", true, false, 1, true},
                                           CycleRow{"MissingDirectory", "", false, true, 0, false},
                                           CycleRow{"CaptureRefused", "fail:0x901A:0x2019:1", false, false, 0, true},
                                           CycleRow{"EntryFails", "fail:0x1001:0x2002:1", false, false, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A null session has to be turned down before the first log line and before the delay is called,
// which would fail the test.
TEST(RexxCycleWithoutCamera, ReturnsZeroWithoutASession) {
    LogCapture log;
    EXPECT_EQ(RexxTakeShootCycle(nullptr, "/tmp/x.jpg", [](int) { FAIL() << "no pause without a camera"; }), 0u);
    EXPECT_TRUE(log.texts().empty());
}

}  // namespace
