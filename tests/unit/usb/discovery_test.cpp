// SPDX-License-Identifier: GPL-3.0-or-later
// Camera discovery and the opening and closing of the USB link, on a
// scripted stack.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "fake_stack.h"
#include "log_capture.h"
#include "core/usb/camera_session.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using TT = platform::usb::TransferType;

namespace {

// Runs SearchCameras, InitPoseidon and ExitPoseidon against a fake::Stack and compares the
// captured log with the expected one. Table cases carry a build function that shapes the bus and
// arms failures, so a test body starts with a fresh stack, lets the case fill it, starts the
// capture and then makes the call. After the call the tests also read the stack's counters, so a
// lock, port, pipe or block that was not given back fails a test whose visible result is right.
struct BusCase {
    const char* name;
    std::function<void(fake::Stack&)> build;
    std::vector<std::string> found;  // "Found a" lines, in order
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of BusCase.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const BusCase& c, std::ostream* os) { *os << c.name; }

class Discovery : public ::testing::TestWithParam<BusCase> {};

TEST_P(Discovery, ListsEveryMatchingInterfaceInBusOrder) {
    fake::Stack stack;
    GetParam().build(stack);
    LogCapture log;
    CameraList cameras;
    cameras.emplace_back();  // an earlier search's entry is replaced

    SearchCameras(stack, cameras);

    // The whole log is compared, so one extra line fails the case as surely as a missing one.
    std::vector<std::string> expected{"[bgn] SearchCameras()"};
    for (const auto& f : GetParam().found) expected.push_back("Found a '" + f + "'");
    expected.push_back("[end] SearchCameras()");
    EXPECT_THAT(log.texts(), ElementsAreArray(expected));
    std::vector<std::string> listed;
    for (const CameraRecord& r : cameras) {
        EXPECT_EQ(r.vendor, kCanonVendorId);
        // The std::string around the first operand turns the + into concatenation. The result has
        // the same "manufacturer product" form as the names in found, so one list checks both the
        // log and the records.
        listed.push_back(std::string(r.manufacturer) + " " + r.productName);
    }
    EXPECT_THAT(listed, ElementsAreArray(GetParam().found));
    // The counters are back at zero only if locks and unlocks balance. attrReadsUnlocked counts
    // attribute reads made with the list locked but no device lock held.
    EXPECT_EQ(stack.listLocks, 0);
    EXPECT_EQ(stack.deviceLocks, 0);
    EXPECT_EQ(stack.attrReadsUnlocked, 0);
}

void Named(fake::Device* d, const char* product) { d->productName = product; }

const BusCase kBuses[] = {
    {"Empty", [](fake::Stack&) {}, {}},
    {"OneCamera", [](fake::Stack& s) { s.camera(); }, {"Canon Inc. PowerShot"}},
    {"TwoCamerasSameIds",
     [](fake::Stack& s) {
         // Vendor and product are the same for both, so only the names show that the two are
         // listed separately and in bus order.
         Named(s.camera(), "A");
         Named(s.camera(), "B");
     },
     {"Canon Inc. A", "Canon Inc. B"}},
    {"TwoMatchingInterfacesListedTwice",
     [](fake::Stack& s) {
         // One device with two matching interfaces in one configuration gives two records, since
         // the search lists interfaces and not devices.
         s.device({{s.cameraInterface(), s.cameraInterface()}});
     },
     {"Canon Inc. PowerShot", "Canon Inc. PowerShot"}},
    {"MatchInSecondConfiguration",
     [](fake::Stack& s) {
         // The first configuration holds only a class 8 interface without endpoints, so the search
         // has to go on to the second one.
         s.device({{s.interface(8, {})}, {s.cameraInterface()}});
     },
     {"Canon Inc. PowerShot"}},
    {"CanonWithoutStillImage",
     [](fake::Stack& s) {
         // The endpoints are exactly those of a camera. Only the class, 8 instead of 6, rules the
         // interface out.
         s.device({{s.interface(
             8, {s.endpoint(TT::Bulk, true), s.endpoint(TT::Bulk, false), s.endpoint(TT::Interrupt, true)})}});
     },
     {}},
    {"CanonStillImageTwoEndpoints",
     [](fake::Stack& s) {
         // Here the class is right, but the interface claims two endpoints where a camera's has
         // three.
         s.device({{s.interface(6, {s.endpoint(TT::Bulk, true), s.endpoint(TT::Bulk, false)})}});
     },
     {}},
    {"OtherVendorStillImage", [](fake::Stack& s) { s.device({{s.cameraInterface()}}, 0x04B0); }, {}},
    {"MixedBus",
     [](fake::Stack& s) {
         // The first device has a camera interface but another vendor, the last has the Canon
         // vendor but class 3. Only the middle one is listed, and its product 0x3100 shows that
         // the search is not tied to 0x3000.
         s.device({{s.cameraInterface()}}, 0x046D);
         Named(s.camera(0x3100), "G9");
         s.device({{s.interface(3, {s.endpoint(TT::Interrupt, true)})}});
     },
     {"Canon Inc. G9"}},
};

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Buses, Discovery, ::testing::ValuesIn(kBuses),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DiscoveryStrings, LongStringsAreCutWholeCharacters) {
    fake::Stack stack;
    fake::Device* d = stack.camera();
    d->manufacturer = std::string(200, 'm');
    // 126 ASCII bytes, then a two-byte character that would end at byte 128.
    d->productName = std::string(126, 'p') + "\xC3\xA9" + "tail";
    LogCapture log;
    CameraList cameras;
    SearchCameras(stack, cameras);
    ASSERT_EQ(cameras.size(), 1u);
    // Up to 127 bytes are kept: the 200-byte manufacturer is cut there. In the product name the
    // two-byte character would need bytes 127 and 128, so it is dropped whole and 126 bytes
    // remain, not 127 with half a character at the end.
    EXPECT_EQ(std::string(cameras.front().manufacturer), std::string(127, 'm'));
    EXPECT_EQ(std::string(cameras.front().productName), std::string(126, 'p'));
    EXPECT_EQ(cameras.front().product, 0x3000u);
}

// A camera whose strings the stack may not read is still listed, and the
// stack's reason is logged once per search, before the first such camera.
struct DeniedCase {
    const char* name;
    std::function<void(fake::Stack&)> build;
    std::vector<std::string> log;  // between "[bgn]" and "[end]"
};

void PrintTo(const DeniedCase& c, std::ostream* os) { *os << c.name; }

class DiscoveryDenied : public ::testing::TestWithParam<DeniedCase> {};

TEST_P(DiscoveryDenied, ListsTheCameraAndLogsTheReasonOnce) {
    fake::Stack stack;
    // Set before the build function runs, because one case clears it again to test the text used
    // without a reason.
    stack.reason = "no permission to use the camera (node)";
    GetParam().build(stack);
    LogCapture log;
    CameraList cameras;

    SearchCameras(stack, cameras);

    std::vector<std::string> expected{"[bgn] SearchCameras()"};
    expected.insert(expected.end(), GetParam().log.begin(), GetParam().log.end());
    expected.push_back("[end] SearchCameras()");
    EXPECT_THAT(log.texts(), ElementsAreArray(expected));
    // rfind with position 0 is a starts-with test. It picks out the lines expected at error level;
    // the "Found a" lines must not appear there.
    std::vector<std::string> errors;
    for (const std::string& line : GetParam().log)
        if (line.rfind("Digital-Camera: ", 0) == 0) errors.push_back(line);
    EXPECT_THAT(log.texts(kLogError), ElementsAreArray(errors));
    // The lines that are not errors are "Found a" lines, one per camera. AfterAReadableCamera has
    // three lines and one error, so two cameras must be listed.
    EXPECT_EQ(cameras.size(), GetParam().log.size() - errors.size());
}

// Returns its argument so that it can wrap a builder call. The stack then reports both strings
// empty and sets an access error, but still gives the ids and configurations.
fake::Device* Denied(fake::Device* d) {
    d->stringsDenied = true;
    return d;
}

// With both strings empty, only the space that joins them is left, hence "Found a ' '".
const DeniedCase kDenied[] = {
    {"OneCamera",
     [](fake::Stack& s) { Denied(s.camera()); },
     {"Digital-Camera: no permission to use the camera (node)", "Found a ' '"}},
    {"TwoCamerasOneLine",
     [](fake::Stack& s) {
         Denied(s.camera());
         Denied(s.camera());
     },
     {"Digital-Camera: no permission to use the camera (node)", "Found a ' '", "Found a ' '"}},
    {"AfterAReadableCamera",
     [](fake::Stack& s) {
         // The reason follows the first camera's line, so it is logged when the search reaches the
         // unreadable camera and not at the start.
         s.camera();
         Denied(s.camera());
     },
     {"Found a 'Canon Inc. PowerShot'", "Digital-Camera: no permission to use the camera (node)", "Found a ' '"}},
    {"NotACameraSaysNothing",
     [](fake::Stack& s) {
         // Both devices refuse their strings, but one has another vendor and the other no
         // still-image interface. A refusal may be reported only once the device is known to be a
         // camera.
         Denied(s.device({{s.cameraInterface()}}, 0x04B0));
         Denied(s.device({{s.interface(8, {})}}));
         s.camera();
     },
     {"Found a 'Canon Inc. PowerShot'"}},
    {"WithoutAReasonTheErrorText",
     [](fake::Stack& s) {
         // With no reason from the stack, the log falls back to the text for the error code.
         s.reason.clear();
         Denied(s.camera());
     },
     {"Digital-Camera: Access denied", "Found a ' '"}},
};

INSTANTIATE_TEST_SUITE_P(Buses, DiscoveryDenied, ::testing::ValuesIn(kDenied),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- InitPoseidon / ExitPoseidon

class Link : public ::testing::Test {
protected:
    // Identifies the camera by vendor and product alone, which match the defaults of
    // fake::Stack::camera().
    CameraRecord record() const {
        CameraRecord r;
        r.vendor = kCanonVendorId;
        r.product = 0x3000;
        return r;
    }
    fake::Stack stack;
};

TEST_F(Link, OpensThreePipesWithTimeoutAndClosesThemAgain) {
    stack.camera();
    LogCapture log;
    UsbLink* link = InitPoseidon(stack, record());
    ASSERT_NE(link, nullptr);
    EXPECT_THAT(log.texts(), ElementsAre("[bgn] InitPoseidon()", "[end] InitPoseidon()"));

    // One control pipe and three data pipes. The control pipe is the one recorded with a null
    // endpoint.
    EXPECT_EQ(stack.openPipes(), 4u);
    EXPECT_EQ(stack.pipeEndpoint.at(link->controlPipe), nullptr);
    EXPECT_EQ(link->bulkIn.maxPacketSize, 512u);
    EXPECT_EQ(link->interruptIn.maxPacketSize, 64u);
    EXPECT_EQ(link->eventHave, 0u);  // the block came uncleared from the stack
    for (EndpointSlot* slot : {&link->bulkIn, &link->bulkOut, &link->interruptIn}) {
        ASSERT_NE(slot->pipe, nullptr);
        EXPECT_EQ(stack.pipeEndpoint.at(slot->pipe), reinterpret_cast<fake::Endpoint*>(slot->endpoint));
        const auto& a = stack.pipeAttrs.at(slot->pipe);
        EXPECT_TRUE(a.allow_short_packets);
        EXPECT_TRUE(a.nak_timeout);
        EXPECT_EQ(a.nak_timeout_ms, 5000u);
    }
    // Both bulk endpoints have the same type and packet size, so only the direction shows whether
    // the two slots were swapped.
    EXPECT_TRUE(stack.pipeEndpoint.at(link->bulkIn.pipe)->attrs.is_in);
    EXPECT_FALSE(stack.pipeEndpoint.at(link->bulkOut.pipe)->attrs.is_in);

    log.clear();
    ExitPoseidon(link);
    EXPECT_THAT(log.texts(), ElementsAre("[bgn] ExitPoseidon()", "[end] ExitPoseidon()"));
    EXPECT_TRUE(stack.released());
}

TEST_F(Link, CameraGoneBeforeTheSession) {
    fake::Device* d = stack.camera();
    CameraList cameras;
    SearchCameras(stack, cameras);
    // Takes the device off the bus only. The record from the search stays, as it would when a
    // camera is pulled out between the search and the session.
    stack.unplug(d);
    LogCapture log;
    EXPECT_EQ(InitPoseidon(stack, cameras.front()), nullptr);
    EXPECT_THAT(log.texts(), ElementsAre("[bgn] InitPoseidon()", "Digital-Camera not avail any more"));
    EXPECT_THAT(log.texts(kLogError), ElementsAre("Digital-Camera not avail any more"));
    EXPECT_TRUE(stack.released());
}

TEST_F(Link, TwoCamerasOpensTheFirstFound) {
    fake::Device* first = stack.camera();
    stack.camera();
    UsbLink* link = InitPoseidon(stack, record());
    ASSERT_NE(link, nullptr);
    // Both cameras match the record equally well, so bus order decides.
    EXPECT_EQ(link->device, fake::Stack::handle(first));
    ExitPoseidon(link);
}

TEST_F(Link, NonZeroAlternateSettingSwitchesToFirstAlternate) {
    // The current setting 1 offers no usable endpoints; setting 0 does.
    fake::Interface* alt0 = stack.cameraInterface();
    fake::Interface* alt1 = stack.interface(6, {stack.endpoint(TT::Isochronous, true), stack.endpoint(TT::Bulk, false),
                                                stack.endpoint(TT::Interrupt, true)});
    alt1->alt = 1;
    // Both settings carry the full list, so setting 0 can be found from the current setting 1. The
    // fake stack looks for a switch target only in the alternates of a current interface.
    alt0->alternates = alt1->alternates = {alt0, alt1};
    stack.device({{alt1}});

    UsbLink* link = InitPoseidon(stack, record());
    ASSERT_NE(link, nullptr);
    EXPECT_THAT(stack.switchedTo, ElementsAre(alt0));
    // After the switch the link must refer to setting 0 and its endpoints. Pipes on the endpoints
    // of setting 1 would belong to a setting that is no longer current.
    EXPECT_EQ(link->interface, reinterpret_cast<platform::usb::UsbInterface*>(alt0));
    EXPECT_EQ(link->bulkIn.endpoint, reinterpret_cast<platform::usb::UsbEndpoint*>(alt0->endpoints[0]));
    ExitPoseidon(link);
    EXPECT_TRUE(stack.released());
}

TEST_F(Link, ZeroAlternateSettingIsNotSwitched) {
    stack.camera();
    UsbLink* link = InitPoseidon(stack, record());
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(stack.switchedTo.empty());
    ExitPoseidon(link);
}

TEST_F(Link, NoMemoryForTheLink) {
    stack.camera();
    stack.failAllocVec = true;
    LogCapture log;
    EXPECT_EQ(InitPoseidon(stack, record()), nullptr);
    // A failed block allocation adds no error line, unlike the failures in the LinkFailure table.
    EXPECT_THAT(log.texts(), ElementsAre("[bgn] InitPoseidon()", "[end] InitPoseidon()"));
    EXPECT_TRUE(stack.released());
}

struct OpenFailure {
    const char* name;
    std::function<void(fake::Stack&)> build;  // builds the device and arms the failure
    // Makes the armed failure return the busy error in place of the stack's default, kUsbErrNoMem.
    bool busy = false;
    const char* reason = nullptr;  // the stack's own words for the failure
};

void PrintTo(const OpenFailure& c, std::ostream* os) { *os << c.name; }

class LinkFailure : public ::testing::TestWithParam<OpenFailure> {};

TEST_P(LinkFailure, ReportsAndReleasesEverything) {
    fake::Stack stack;
    GetParam().build(stack);
    // Applied after build, so busy replaces an error code that the case has set itself.
    if (GetParam().busy) stack.pipeError = platform::usb::kUsbErrBusy;
    if (GetParam().reason) stack.reason = GetParam().reason;
    LogCapture log;
    CameraRecord r;
    r.vendor = kCanonVendorId;
    r.product = 0x3000;

    EXPECT_EQ(InitPoseidon(stack, r), nullptr);

    std::vector<std::string> expected{"[bgn] InitPoseidon()"};
    // The stack's own words win over the general busy text: PortBusyNamesTheHolder sets both and
    // expects only the reason. With neither, just the closing "Can't init" line is logged.
    if (GetParam().reason)
        expected.push_back(std::string("Digital-Camera: ") + GetParam().reason);
    else if (GetParam().busy)
        expected.push_back("Digital-Camera: Device busy (held by another program)");
    expected.push_back("Can't init Digital-Camera");
    expected.push_back("[end] InitPoseidon()");
    EXPECT_THAT(log.texts(), ElementsAreArray(expected));
    EXPECT_TRUE(stack.released()) << stack.openBlocks() << " blocks, " << stack.openPorts() << " ports, "
                                  << stack.openPipes() << " pipes open";
}

// Claims three endpoints whatever the list holds. The interface thus still looks like a camera's
// by class and count, and the failure has to come from the endpoints themselves.
fake::Interface* WithEndpoints(fake::Stack& s, std::vector<fake::Endpoint*> eps) {
    fake::Interface* i = s.interface(6, std::move(eps));
    i->numEndpoints = 3;
    return i;
}

const OpenFailure kFailures[] = {
    {"PortFails",
     [](fake::Stack& s) {
         s.camera();
         s.failCreatePort = true;
     }},
    {"PortBusy",
     [](fake::Stack& s) {
         s.camera();
         s.failCreatePort = true;
     },
     true},
    {"ControlPipeFails",
     [](fake::Stack& s) {
         s.camera();
         // Index 0 is the control pipe, so the port is already open and must be given back.
         s.failAllocPipeAt = 0;
     }},
    {"BulkInPipeFails",
     [](fake::Stack& s) {
         s.camera();
         s.failAllocPipeAt = 1;
     }},
    {"InterruptPipeFails",
     [](fake::Stack& s) {
         s.camera();
         // The last of the four pipes fails, which leaves the most to undo: three pipes, the port
         // and the block.
         s.failAllocPipeAt = 3;
     }},
    {"DataPipeBusy",
     [](fake::Stack& s) {
         s.camera();
         s.failAllocPipeAt = 2;
     },
     true},
    {"PortBusyNamesTheHolder",
     [](fake::Stack& s) {
         s.camera();
         s.failCreatePort = true;
     },
     true, "the camera is held by another program: photo-import (pid 42)"},
    {"DataPipeDenied",
     [](fake::Stack& s) {
         s.camera();
         s.failAllocPipeAt = 1;
         // An access error with a reason, to show that the reason is logged for errors other than
         // busy too.
         s.pipeError = platform::usb::kUsbErrAccess;
     },
     false, "no permission to use the camera (node)"},
    {"IsochronousEndpoint",
     [](fake::Stack& s) {
         s.device({{WithEndpoints(
             s, {s.endpoint(TT::Bulk, true), s.endpoint(TT::Isochronous, true), s.endpoint(TT::Interrupt, true)})}});
     }},
    {"InterruptOutEndpoint",
     [](fake::Stack& s) {
         s.device({{WithEndpoints(
             s, {s.endpoint(TT::Bulk, true), s.endpoint(TT::Bulk, false), s.endpoint(TT::Interrupt, false)})}});
     }},
    {"MissingInterruptIn",
     [](fake::Stack& s) {
         // Two endpoints are present where three are claimed, so the claimed count must not be
         // used to index the list.
         s.device({{WithEndpoints(s, {s.endpoint(TT::Bulk, true), s.endpoint(TT::Bulk, false)})}});
     }},
    {"TwoBulkIn",
     [](fake::Stack& s) {
         // Three usable endpoints are not enough: the second bulk-IN leaves no interrupt-IN.
         s.device({{WithEndpoints(
             s, {s.endpoint(TT::Bulk, true), s.endpoint(TT::Bulk, true), s.endpoint(TT::Bulk, false)})}});
     }},
    {"NoConfiguration", [](fake::Stack& s) { s.device({}); }},
};

INSTANTIATE_TEST_SUITE_P(Opening, LinkFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
