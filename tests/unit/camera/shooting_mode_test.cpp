// SPDX-License-Identifier: GPL-3.0-or-later
#include "ptp/ptp.h"
#include "core/camera/shooting_mode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "camera_test_util.h"
#include "core/usb/camera_session.h"
#include "log_capture.h"
#include "vcam_session.h"

namespace {

using camtest::Command;
using camtest::CommandCodes;
using camtest::Commands;
using camtest::CountCommands;
using camtest::InOrder;

// Runs entering and leaving the shooting mode, and the CheckEvent readers, against a simulated
// camera that records each command it receives. The tests judge a call by its result, by that
// command trace and by the captured log lines. Trace and log are cleared after the preparation, so
// counts and first lines belong to the call under test. Faults are added once the session is up,
// so starting it cannot use them up. Table-driven tests describe a case in a row struct, whose
// name also becomes the test's name.
constexpr uint16_t kD045 = 0xD045, kD02E = 0xD02E, kD02F = 0xD02F;

// The count has to be in the options before the camera is built, so StorageWalk calls this from
// its initializer list.
vcam::CameraOptions WithStorages(int n) {
    vcam::CameraOptions o = TestCameraOptions();
    o.storage_count = n;
    return o;
}

class ShootingMode : public ::testing::Test {
protected:
    // Starting the session sends commands and may log. Both records are emptied here because the
    // entry test compares the trace from index 0.
    void SetUp() override {
        ASSERT_TRUE(vcam.start());
        vcam.camera().clearTrace();
        log.clear();
    }
    // Declared before the session, so it is built first and destroyed last and covers the
    // session's whole life.
    LogCapture log;
    VcamSession vcam;
};

TEST_F(ShootingMode, EntrySequenceRunsInOrderAndEntersTheMode) {
    ASSERT_EQ(InitShootingMode(&vcam.session()), PTP_RC_OK);
    EXPECT_TRUE(vcam.camera().inShootingMode());
    // The trace records only the property code of a set, not the value, so this check is what
    // tells the final 4 from the earlier 1.
    EXPECT_EQ(vcam.camera().property(kD045), 4u);

    std::vector<Command> got = Commands(vcam.camera());
    // Must stop the test on a mismatch: the next line reads index 13.
    ASSERT_EQ(got.size(), 17u);
    // The storage ID is the camera's choice, so it is taken from the trace. A GetStorageInfo sent
    // without a parameter still fails below, because the expected entry then holds one parameter,
    // 0.
    const uint32_t storage = got[13].params.empty() ? 0 : got[13].params[0];
    const std::vector<Command> want = {
        {PTP_OC_GetStorageIDs, {}},           {PTP_OC_GetDevicePropValue, {kD045}},
        {PTP_OC_SetDevicePropValue, {kD045}}, {PTP_OC_GetDevicePropValue, {kD02E}},
        {PTP_OC_GetDevicePropValue, {kD02F}}, {PTP_OC_GetDeviceInfo, {}},
        {PTP_OC_GetDeviceInfo, {}},           {PTP_OC_GetDevicePropValue, {kD02E}},
        {PTP_OC_GetDevicePropValue, {kD02F}}, {PTP_OC_GetDeviceInfo, {}},
        {PTP_OC_GetDevicePropValue, {kD045}}, {PTP_OC_SetDevicePropValue, {kD045}},
        {PTP_OC_GetStorageIDs, {}},           {PTP_OC_GetStorageInfo, {storage}},
        {PTP_OC_CANON_StartShootingMode, {}}, {PTP_OC_CANON_CheckEvent, {}},
        {PTP_OC_CANON_CheckEvent, {}},
    };
    EXPECT_EQ(got, want);

    const std::vector<std::string> lines = log.texts(kLogDebug);
    char storageLine[64];
    snprintf(storageLine, sizeof storageLine, "Getting Storage 0x%X description", storage);
    // The CheckEvent pair stands inside the entry's own brackets: entering ends by reading events,
    // which accounts for the two CheckEvent commands that close the trace.
    EXPECT_TRUE(InOrder(lines, {"[bng] InitShootingMode()", "Getting storage IDs", "Sending magic-code",
                                "Magic-code accepted", storageLine, "Entering shooting mode", "[bng] CheckEvent()",
                                "[end] CheckEvent()", "[end] InitShootingMode()"}));
    EXPECT_EQ(lines.back(), "[end] InitShootingMode()");
    EXPECT_TRUE(log.texts(kLogError).empty());
    // The session's device information was refilled.
    EXPECT_NE(vcam.ptp()->deviceinfo.Model, nullptr);
}

// One injected failure and what the entry must make of it. Rows with PTP_RC_OK are failures the
// entry tolerates.
struct EntryFault {
    const char* name;
    // Holds the operation code, the response to give and how many of those operations fail.
    const char* faults;
    uint16_t rc;
    const char* error;  // the one error line, or null
    // Kept apart from rc, because a refused start fails although the command was sent.
    bool startSent;
};

// GoogleTest finds this by argument lookup and prints the row's name instead of its raw bytes.
void PrintTo(const EntryFault& f, std::ostream* os) { *os << f.name; }

// Uses WithParamInterface because ShootingMode already brings in ::testing::Test; TestWithParam
// would add that base a second time.
class EntryFaults : public ShootingMode, public ::testing::WithParamInterface<EntryFault> {};

TEST_P(EntryFaults, OnlyDeviceInfoStorageAndTheFinalSetDecide) {
    const EntryFault& f = GetParam();
    ASSERT_TRUE(vcam.camera().addFaults(f.faults));
    EXPECT_EQ(InitShootingMode(&vcam.session()), f.rc);
    EXPECT_EQ(CountCommands(vcam.camera(), PTP_OC_CANON_StartShootingMode), f.startSent ? 1 : 0);
    EXPECT_EQ(vcam.camera().inShootingMode(), f.rc == PTP_RC_OK);
    std::vector<std::string> errors = log.texts(kLogError);
    // Comparing the whole list catches an extra error line as well as a missing one.
    EXPECT_EQ(errors, f.error ? std::vector<std::string>{f.error} : std::vector<std::string>{});
    // A failed entry returns early and leaves its opening line without a closing one.
    EXPECT_EQ(log.contains("[end] InitShootingMode()"), f.rc == PTP_RC_OK);
    // A failed step is not repeated.
    if (f.rc != PTP_RC_OK) {
        EXPECT_EQ(CountCommands(vcam.camera(), PTP_OC_CANON_CheckEvent), 0);
    }
}

// The count picks the step that breaks. With 0x1016 and a count of 1, only the set to 1 fails and
// the entry goes on; with 2, that failure is passed over as well and the set to 4 fails next,
// which ends the entry. Three failed 0x1015 reads cover 0xD045, 0xD02E and 0xD02F once each.
INSTANTIATE_TEST_SUITE_P(
    Steps, EntryFaults,
    ::testing::Values(
        EntryFault{"FirstPropertyReadFails", "fail:0x1015:0x2002:1", PTP_RC_OK, nullptr, true},
        EntryFault{"AllThreeFirstReadsFail", "fail:0x1015:0x200A:3", PTP_RC_OK, nullptr, true},
        EntryFault{"SetToOneFails", "fail:0x1016:0x201C:1", PTP_RC_OK, nullptr, true},
        EntryFault{"StorageIdsFail", "fail:0x1004:0x2003:1", 0x2003, "Could not get storage IDs", false},
        EntryFault{"DeviceInfoFails", "fail:0x1001:0x2002:1", 0x2002,
                   "Could not get device info. Try to reset the camera", false},
        EntryFault{"SetToFourFails", "fail:0x1016:0x2002:2", 0x2002, "Could not set prop. 0xD045 to 4", false},
        EntryFault{"StorageInfoFails", "fail:0x1005:0x2002:1", 0x2002, "Could not get storage info", false},
        EntryFault{"StartRefused", "fail:0x9008:0x2019:1", 0x2019, "Could not start shooting mode", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Has its own session instead of deriving from ShootingMode, whose camera is built with the
// default options.
class StorageWalk : public ::testing::TestWithParam<int> {
protected:
    StorageWalk() : vcam(WithStorages(GetParam())) {}
    LogCapture log;
    VcamSession vcam;
};

// With 0 storages no description is requested and the mode still starts; with 3 there are three
// requests and three label lines.
TEST_P(StorageWalk, EveryStorageIsAskedForAndTheModeStartsAnyway) {
    ASSERT_TRUE(vcam.start());
    vcam.camera().clearTrace();
    ASSERT_EQ(InitShootingMode(&vcam.session()), PTP_RC_OK);
    EXPECT_TRUE(vcam.camera().inShootingMode());
    EXPECT_EQ(CountCommands(vcam.camera(), PTP_OC_GetStorageInfo), GetParam());
    int labels = 0;
    // rfind with position 0 tests for a prefix only, and each match adds 1.
    for (const std::string& l : log.texts(kLogDebug)) labels += l.rfind("Volume label is '", 0) == 0;
    EXPECT_EQ(labels, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Counts, StorageWalk, ::testing::Values(0, 1, 3));

TEST_F(ShootingMode, ExitLeavesTheModeAndFailsOutsideIt) {
    ASSERT_EQ(InitShootingMode(&vcam.session()), PTP_RC_OK);
    log.clear();
    EXPECT_EQ(ExitShootingMode(&vcam.session()), PTP_RC_OK);
    EXPECT_FALSE(vcam.camera().inShootingMode());
    std::vector<std::string> lines = log.texts();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "[bng] ExitShootingMode()");
    EXPECT_EQ(lines.back(), "[end] ExitShootingMode()");

    log.clear();
    vcam.camera().clearTrace();
    // The camera refuses here, not a local check: the command count below shows that the request
    // was sent even outside the mode.
    EXPECT_EQ(ExitShootingMode(&vcam.session()), PTP_RC_DeviceBusy);
    // A failed exit logs no closing line, and the newline is part of the logged text.
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"[bng] ExitShootingMode()", "Could not exit shooting mode!\n"}));
    EXPECT_EQ(CountCommands(vcam.camera(), PTP_OC_CANON_EndShootingMode), 1);
}

// ---- The event readers ----

// A camera that stops answering: the readers give up at the first poll
// that times out, not after each of them has.
TEST_F(ShootingMode, EventReadersStopAtASilentCamera) {
    ASSERT_EQ(InitShootingMode(&vcam.session()), PTP_RC_OK);
    // Added after the entry, which needs a camera that answers.
    ASSERT_TRUE(vcam.camera().addFaults("hang"));
    for (void (*reader)(CameraSession*) : {CheckEvent, CheckEvent2}) {
        const auto before = vcam.clock().now();
        reader(&vcam.session());
        // A reader normally polls twice. Two polls that both ran into the timeout would reach this
        // limit, so staying below it means the second was not tried.
        EXPECT_LT(vcam.clock().now() - before, std::chrono::milliseconds(2 * kNakTimeoutMs));
    }
}

enum class Reader { Mode, Property };
// What happens on the camera just before the reader runs. Nothing leaves it with no event to
// report.
enum class Cause { Nothing, LeaveMode, Button };

struct ReaderRow {
    const char* name;
    Reader reader;
    Cause cause;
    std::vector<std::string> lines;  // a line ending in '*' matches by prefix
};

void PrintTo(const ReaderRow& r, std::ostream* os) { *os << r.name; }

class EventReaders : public ShootingMode, public ::testing::WithParamInterface<ReaderRow> {};

TEST_P(EventReaders, LogTheInterruptEventAndTwoPolls) {
    const ReaderRow& row = GetParam();
    ASSERT_EQ(InitShootingMode(&vcam.session()), PTP_RC_OK);
    // Removes what the entry left on the interrupt pipe, so the row's cause is the only source of
    // events.
    camtest::DrainInterrupt(vcam.ptp());
    if (row.cause == Cause::LeaveMode) {
        // Ends the mode with the library call, so ExitShootingMode plays no part in what the
        // reader finds.
        ASSERT_EQ(ptp_canon_endshootingmode(vcam.ptp()), PTP_RC_OK);
    }
    if (row.cause == Cause::Button) vcam.camera().pressShutterButton();
    vcam.camera().clearTrace();
    log.clear();

    if (row.reader == Reader::Mode)
        CheckEvent(&vcam.session());
    else
        CheckEvent2(&vcam.session());

    // Holds for each row: an event on the interrupt pipe does not save a poll.
    EXPECT_EQ(CountCommands(vcam.camera(), PTP_OC_CANON_CheckEvent), 2);
    std::vector<std::string> lines = log.texts();
    // Stops on a different count, since the loop indexes row.lines by the position in lines.
    ASSERT_EQ(lines.size(), row.lines.size()) << ::testing::PrintToString(lines);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& want = row.lines[i];
        // The star is cut off and the same length is compared on both sides: "evdata: L=0x*" has
        // 13 characters, so the first 12 must agree.
        if (!want.empty() && want.back() == '*')
            EXPECT_EQ(lines[i].substr(0, want.size() - 1), want.substr(0, want.size() - 1));
        else
            EXPECT_EQ(lines[i], want);
    }
    EXPECT_EQ(log.texts(kLogDebug), lines) << "every line of a reader is debug";
}

// The two LeaveMode rows feed the same event to both readers: CheckEvent names it, CheckEvent2
// prints 0x400C. The button event comes through a poll instead, so its evdata line appears between
// the two "no event" lines.
INSTANTIATE_TEST_SUITE_P(
    Rows, EventReaders,
    ::testing::Values(ReaderRow{"ModeChangeNamed",
                                Reader::Mode,
                                Cause::LeaveMode,
                                {"[bng] CheckEvent()", "Event: exiting shooting mode", "[end] CheckEvent()"}},
                      ReaderRow{"PropertyReaderShowsThePlainCode",
                                Reader::Property,
                                Cause::LeaveMode,
                                {"[bng] CheckEvent2()", "Event: 0x400C", "[end] CheckEvent2()"}},
                      ReaderRow{"NoEventWaitsTwice",
                                Reader::Mode,
                                Cause::Nothing,
                                {"[bng] CheckEvent()", "No event yet, we'll try later", "No expected mode change event",
                                 "[end] CheckEvent()"}},
                      ReaderRow{"NoEventWaitsTwiceForProperties",
                                Reader::Property,
                                Cause::Nothing,
                                {"[bng] CheckEvent2()", "No event yet, we'll try later",
                                 "No expected mode change event", "[end] CheckEvent2()"}},
                      ReaderRow{"QueuedEventIsLogged",
                                Reader::Mode,
                                Cause::Button,
                                {"[bng] CheckEvent()", "No event yet, we'll try later", "evdata: L=0x*",
                                 "No expected mode change event", "[end] CheckEvent()"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShootingMode, QueuedEventLineCarriesAllFields) {
    ASSERT_EQ(InitShootingMode(&vcam.session()), PTP_RC_OK);
    vcam.camera().pressShutterButton();
    log.clear();
    CheckEvent2(&vcam.session());
    bool found = false;
    for (const std::string& l : log.texts(kLogDebug)) {
        unsigned len, type, code, tid, p1, p2, p3;
        // The seven conversions are tested first, because code is set only when the line matched
        // that far.
        if (sscanf(l.c_str(), "evdata: L=0x%X, T=0x%X, C=0x%X, trans_id=0x%X, p1=0x%X, p2=0x%X, p3=0x%X", &len, &type,
                   &code, &tid, &p1, &p2, &p3) == 7 &&
            code == PTP_EC_CANON_ShutterButtonPressed) {
            found = true;
            EXPECT_EQ(type, 4u);
            // A PTP container header alone takes 12 bytes: length 4, type 2, code 2 and
            // transaction ID 4.
            EXPECT_GE(len, 12u);
        }
    }
    EXPECT_TRUE(found) << ::testing::PrintToString(log.texts());
}

// ---- The transfer-request search ----

struct SearchRow {
    const char* name;
    uint32_t poll;  // 0: never
    uint16_t type;
    bool accepted;
    int polls;  // CANON CheckEvent transactions made
};

void PrintTo(const SearchRow& r, std::ostream* os) { *os << r.name; }

// Options() is static because the initializer list calls it before vcam exists; GetParam() can
// already be used there.
class TransferSearch : public ::testing::TestWithParam<SearchRow> {
protected:
    static vcam::CameraOptions Options() {
        vcam::CameraOptions o = TestCameraOptions();
        o.transfer_request_poll = GetParam().poll;
        o.transfer_request_type = GetParam().type;
        return o;
    }
    TransferSearch() : vcam(Options()) {}
    LogCapture log;
    VcamSession vcam;
};

TEST_P(TransferSearch, FindsTheRequestWithinOneHundredPolls) {
    const SearchRow& row = GetParam();
    ASSERT_TRUE(vcam.start());
    ASSERT_EQ(InitShootingMode(&vcam.session()), PTP_RC_OK);
    uint16_t dest = 3;
    ASSERT_EQ(ptp_setdevicepropvalue(vcam.ptp(), 0xD029, &dest, PTP_DTC_UINT16), PTP_RC_OK);
    // Comes after the property change and before the capture, so events of the preparation are
    // gone while those of the capture remain for CheckEvent3.
    camtest::DrainInterrupt(vcam.ptp());
    ASSERT_EQ(ptp_canon_initiatecaptureinmemory(vcam.ptp()), PTP_RC_OK);
    vcam.camera().clearTrace();
    log.clear();

    const uint32_t handle = CheckEvent3(&vcam.session());

    EXPECT_EQ(CountCommands(vcam.camera(), PTP_OC_CANON_CheckEvent), row.polls);
    std::vector<std::string> lines = log.texts();
    EXPECT_EQ(lines.front(), "[bng] CheckEvent3()");
    EXPECT_EQ(lines.back(), "[end] CheckEvent3()");
    EXPECT_EQ(log.contains("Capture timed out!"), !row.accepted);
    if (!row.accepted) {
        // A handle of 0 is how CheckEvent3 reports that no request was found.
        EXPECT_EQ(handle, 0u);
        EXPECT_EQ(log.texts(kLogError), std::vector<std::string>{"Capture timed out!"});
        EXPECT_EQ(lines[lines.size() - 2], "Capture timed out!");
        // The camera signals the end of the capture with the request itself.
        if (row.type == PTP_USB_CONTAINER_EVENT) {
            EXPECT_TRUE(log.contains("No expected capture complete event\n"));
        }
        return;
    }
    ASSERT_NE(handle, 0u);
    uint32_t size = 0, ignored = 0;
    // Asks the camera about the handle, so a number that was merely logged consistently but names
    // no object would fail.
    EXPECT_EQ(ptp_canon_getobjectsize(vcam.ptp(), handle, 0, &size, &ignored), PTP_RC_OK);
    EXPECT_TRUE(log.texts(kLogError).empty());
    char handleLine[96];
    snprintf(handleLine, sizeof handleLine, "PTP_EC_CANON_RequestObjectTransfer, object handle=0x%X", handle);
    auto at = std::find(lines.begin(), lines.end(), handleLine);
    ASSERT_NE(at, lines.end());
    // Events before the request are dropped unlogged; the request's own line follows the handle.
    for (auto it = lines.begin(); it != at; ++it) EXPECT_NE(it->rfind("evdata:", 0), 0u) << *it;
    ASSERT_NE(at + 1, lines.end());
    char p1[32];
    // The comma ends the number: without it a handle of 0x1 would also match p1=0x12.
    snprintf(p1, sizeof p1, "p1=0x%X,", handle);
    EXPECT_EQ((at + 1)->rfind("evdata: ", 0), 0u);
    EXPECT_NE((at + 1)->find("C=0xC009"), std::string::npos);
    EXPECT_NE((at + 1)->find(p1), std::string::npos);
    EXPECT_TRUE(InOrder(lines, {"No event yet, we'll try later", "Checking events in stack", handleLine,
                                "Event: capture complete", "[end] CheckEvent3()"}));
}

// A request found at poll N costs N + 2 polls, since two more follow it: 1 gives 3 and 100 gives
// 102. A request due at poll 101 is never reached, so the count stays at 100. Type 2 at poll 3 is
// not an event container, so the search passes over it and runs to its end.
INSTANTIATE_TEST_SUITE_P(Rows, TransferSearch,
                         ::testing::Values(SearchRow{"FirstPoll", 1, 4, true, 3}, SearchRow{"ThirdPoll", 3, 4, true, 5},
                                           SearchRow{"HundredthPoll", 100, 4, true, 102},
                                           SearchRow{"HundredAndFirstPoll", 101, 4, false, 100},
                                           SearchRow{"Never", 0, 4, false, 100},
                                           SearchRow{"NotAnEventContainer", 3, 2, false, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
