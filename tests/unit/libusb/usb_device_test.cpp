// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual camera as a USB device, seen through unmodified libusb (and
// lsusb) on the emulated bus: standard and still-image class requests,
// resets, the identity the bus publishes, and the manners of the libusb
// stack towards devices it has not claimed.
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ptp/ptp.h"
#include "log_capture.h"
#include "platform/usb/libusb_stack.h"
#include "core/usb/camera_session.h"
#include "usbfs_bridge.h"
#include "vcam/virtual_bus.h"

using namespace platform::usb;

namespace {

using Bytes = std::vector<uint8_t>;

// Base options for these tests: button_seconds and fps are zero, the rest keep their defaults. The
// result is a copy, so a test can change one more field, such as high_speed, before it passes it
// to addCamera.
vcam::CameraOptions Quiet() {
    vcam::CameraOptions options;
    options.button_seconds = 0;
    options.fps = 0;
    return options;
}

// Holds two host sides of the same emulated bus: a plain libusb context for openRaw and the
// program's stack for startSession. A test may use both at once, which makes the raw handle look
// like a second program.
class LibusbDevice : public ::testing::Test {
protected:
    LibusbDevice() : m_clock(vcam::MakeManualClock()), m_bus(m_clock) {}
    ~LibusbDevice() override {
        // Handles go before the context they were opened in, and both go here in the body, while
        // m_bridge and m_bus still exist to answer the calls that closing makes.
        for (libusb_device_handle* h : m_handles) libusb_close(h);
        if (m_ctx) libusb_exit(m_ctx);
    }

    vcam::VirtualCamera& addCamera(const vcam::CameraOptions& options = Quiet()) {
        vcam::VirtualCamera& camera = m_bus.addCamera(options);
        // A device on m_bus is not yet visible to libusb; it has to be added to the bridge as
        // well. Decoys come straight from m_bus, so tests do this step for them by hand.
        m_bridge.add(camera.device());
        return camera;
    }
    // The device opened with plain libusb, as another PTP client would.
    libusb_device_handle* openRaw(const vcam::VirtualDevice& device) {
        // The context is made on the first call and shared by later ones, so a test that needs no
        // raw access starts no libusb context of its own.
        if (!m_ctx && libusb_init(&m_ctx) != LIBUSB_SUCCESS) return nullptr;
        // Matches by vendor and product number and takes the first hit, so two cameras of the same
        // model could not be told apart here.
        libusb_device_handle* h = libusb_open_device_with_vid_pid(m_ctx, device.model().vendor, device.model().product);
        // The fixture closes the handle, so a test must not. A failed open stores nothing and
        // reaches the caller as a null pointer.
        if (h) m_handles.push_back(h);
        return h;
    }
    // Search, open and a PTP session through the program's own stack.
    bool startSession(CameraSession& session) {
        // Stops at the first step that fails and returns false. After success the test ends the
        // session itself, with ptp_closesession, ExitPoseidon and ptp_free_params in that order.
        m_stack = CreateLibusbStack();
        if (!m_stack->open()) return false;
        SearchCameras(*m_stack, m_cameras);
        if (m_cameras.empty()) return false;
        // Points into m_cameras, so the list must stay unchanged for as long as the session is in
        // use.
        session.camera = &m_cameras.front();
        session.usb = InitPoseidon(*m_stack, m_cameras.front());
        if (!session.usb) return false;
        // Ties the PTP parameters to the opened link, which must happen before ptp_opensession
        // sends its first transaction. Session number 1 is used here; tests that open another go
        // on with 2 and 3.
        InitPtpParams(session.usb, session.ptp.get());
        return ptp_opensession(session.ptp.get(), 1) == PTP_RC_OK;
    }

    // Declared before m_bus because the bus is constructed from it. Members are destroyed in
    // reverse order, so the camera list and the stack go first, then the bridge, then the bus and
    // the clock.
    std::shared_ptr<vcam::ManualClock> m_clock;
    vcam::VirtualBus m_bus;
    snapdeck_test::UsbfsBridge m_bridge;
    libusb_context* m_ctx = nullptr;
    std::vector<libusb_device_handle*> m_handles;
    std::unique_ptr<UsbStack> m_stack;
    CameraList m_cameras;
};

// One control transfer and its expected outcome. In a read that succeeds, result equals the size
// of reply; in one that fails, reply is not looked at.
struct Request {
    const char* what;
    uint8_t type, request;
    uint16_t value, index;
    Bytes out;    // data stage of a host-to-device request
    int result;   // bytes moved, or a libusb error
    Bytes reply;  // whole data stage of a device-to-host request
};

void RunScript(libusb_device_handle* h, const std::vector<Request>& script) {
    for (const Request& r : script) {
        // Bit 0x80 of the type means device to host. A read offers 255 bytes, more than any reply
        // in these scripts, so the returned count shows how much the device chose to send: 39 for
        // a configuration, 2 for a status.
        Bytes data = r.type & 0x80 ? Bytes(255) : r.out;
        int got =
            libusb_control_transfer(h, r.type, r.request, r.value, r.index, data.data(), uint16_t(data.size()), 1000);
        // A mismatch is recorded and the script goes on, so one run shows all failing rows. A
        // later row may then fail merely because an earlier one did not change the device's state.
        EXPECT_EQ(got, r.result) << r.what;
        // A negative count is an error code and must not be used as a length to cut the buffer.
        if ((r.type & 0x80) && got >= 0) {
            EXPECT_EQ(Bytes(data.begin(), data.begin() + got), r.reply) << r.what;
        }
    }
}

// Configuration descriptor of the standard camera, type 2 or 7, with the
// given bulk packet size and interrupt interval.
Bytes Configuration(uint8_t type, uint8_t bulk_low, uint8_t bulk_high, uint8_t interval) {
    // The total length 39 is 9 + 9 + 3 * 7 and has to change with the descriptors below it. Packet
    // sizes are low byte first: 0x00, 0x02 is 512 bytes and 64, 0 is 64. The interval is passed
    // through as it is, since its unit depends on the speed.
    return {9, type, 39,   0, 1,        1,         0,       0xC0, 1,  // one interface, self-powered
            9, 4,    0,    0, 3,        6,         1,       1,    0,  // still image, three endpoints
            7, 5,    0x81, 2, bulk_low, bulk_high, 0,                 // bulk IN
            7, 5,    0x02, 2, bulk_low, bulk_high, 0,                 // bulk OUT
            7, 5,    0x83, 3, 64,       0,         interval};         // interrupt IN
}

}  // namespace

// Numbers in the data are low byte first. The status with two halted endpoints is therefore length
// 12, code 0x2001, then 0x81 and 0x83 in four bytes each; with none halted it shrinks to 4 bytes.
// The cancel request carries code 0x4001 and transaction 5, six bytes in all. A high-speed
// interval of 8 means 2^(8-1) = 128 microframes, which is 16 ms, the same time as 16 full-speed
// frames.
TEST_F(LibusbDevice, AnswersTheRequestsOfAHighSpeedStillImageDevice) {
    vcam::VirtualCamera& camera = addCamera();
    libusb_device_handle* h = openRaw(camera.device());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(libusb_claim_interface(h, 0), LIBUSB_SUCCESS);
    // libusb reports a stall by the device as a pipe error. Rows that expect LIBUSB_ERROR_IO
    // instead are refused on the host side, before the device could stall them.
    const int stall = LIBUSB_ERROR_PIPE;
    // Run in order: the halt rows build on each other.
    RunScript(h, {
                     {"device qualifier", 0x80, 6, 0x0600, 0, {}, 10, {10, 6, 0x00, 0x02, 0, 0, 0, 64, 1, 0}},
                     {"configuration, interrupt every 2^7 microframes",
                      0x80,
                      6,
                      0x0200,
                      0,
                      {},
                      39,
                      Configuration(2, 0x00, 0x02, 8)},
                     {"other-speed configuration: 64-byte packets, 16 frames",
                      0x80,
                      6,
                      0x0700,
                      0,
                      {},
                      39,
                      Configuration(7, 64, 0, 16)},
                     {"no such string", 0x80, 6, 0x0309, 0x0409, {}, stall, {}},
                     {"device status: self-powered", 0x80, 0, 0, 0, {}, 2, {1, 0}},
                     {"interface status", 0x81, 0, 0, 0, {}, 2, {0, 0}},
                     {"status of an interface it lacks: usbfs refuses it", 0x81, 0, 0, 1, {}, LIBUSB_ERROR_IO, {}},
                     {"bulk IN running", 0x82, 0, 0, 0x81, {}, 2, {0, 0}},
                     {"halt bulk IN", 0x02, 3, 0, 0x81, {}, 0, {}},
                     {"bulk IN halted", 0x82, 0, 0, 0x81, {}, 2, {1, 0}},
                     {"halt interrupt IN", 0x02, 3, 0, 0x83, {}, 0, {}},
                     {"device status names the halted endpoints",
                      0xA1,
                      0x67,
                      0,
                      0,
                      {},
                      12,
                      {12, 0, 0x01, 0x20, 0x81, 0, 0, 0, 0x83, 0, 0, 0}},
                     {"clear bulk IN", 0x02, 1, 0, 0x81, {}, 0, {}},
                     {"bulk IN running again", 0x82, 0, 0, 0x81, {}, 2, {0, 0}},
                     {"interrupt IN still halted", 0x82, 0, 0, 0x83, {}, 2, {1, 0}},
                     {"clear interrupt IN", 0x02, 1, 0, 0x83, {}, 0, {}},
                     {"device status: OK", 0xA1, 0x67, 0, 0, {}, 4, {4, 0, 0x01, 0x20}},
                     {"halt an endpoint it lacks", 0x02, 3, 0, 0x05, {}, stall, {}},
                     {"halt the control endpoint", 0x02, 3, 0, 0x00, {}, stall, {}},
                     {"remote wake-up, which it does not offer", 0x00, 3, 1, 0, {}, stall, {}},
                     {"cancel with another code", 0x21, 0x64, 0, 0, {0x02, 0x40, 5, 0, 0, 0}, stall, {}},
                     {"cancel too short", 0x21, 0x64, 0, 0, {0x01, 0x40}, stall, {}},
                     {"cancel", 0x21, 0x64, 0, 0, {0x01, 0x40, 5, 0, 0, 0}, 6, {}},
                     {"extended event data, which no event needs", 0xA1, 0x65, 0, 0, {}, stall, {}},
                     {"class request to another interface", 0xA1, 0x67, 0, 1, {}, LIBUSB_ERROR_IO, {}},
                 });
    // Halt as the data pipes feel it.
    ASSERT_EQ(libusb_control_transfer(h, 0x02, 3, 0, 0x81, nullptr, 0, 1000), 0);
    // Room for one full high-speed bulk packet, so a packet that did arrive would not show up as
    // an overflow.
    unsigned char buffer[512];
    int got = 0;
    // A pipe error, not a time-out, tells a halted endpoint from one that has nothing to send.
    EXPECT_EQ(libusb_bulk_transfer(h, 0x81, buffer, sizeof buffer, &got, 100), LIBUSB_ERROR_PIPE);
    EXPECT_EQ(libusb_clear_halt(h, 0x81), LIBUSB_SUCCESS);
    // Looks at the device's own state too, since a success from libusb alone would not prove that
    // the halt was lifted there.
    EXPECT_FALSE(camera.device().endpointHalted(0x81));
}

// The qualifier and the other-speed configuration describe a device that can run at two speeds, so
// this one must stall both. All rows address the device itself, so no interface is claimed. At
// full speed the interval counts frames directly: 16 means 16 ms.
TEST_F(LibusbDevice, AFullSpeedDeviceHasNoOtherSpeed) {
    vcam::CameraOptions options = Quiet();
    options.high_speed = false;
    vcam::VirtualCamera& camera = addCamera(options);
    libusb_device_handle* h = openRaw(camera.device());
    ASSERT_NE(h, nullptr);
    RunScript(h, {
                     {"device qualifier", 0x80, 6, 0x0600, 0, {}, LIBUSB_ERROR_PIPE, {}},
                     {"other-speed configuration", 0x80, 6, 0x0700, 0, {}, LIBUSB_ERROR_PIPE, {}},
                     {"configuration: 64-byte packets, interrupt every 16 frames",
                      0x80,
                      6,
                      0x0200,
                      0,
                      {},
                      39,
                      Configuration(2, 64, 0, 16)},
                 });
}

TEST_F(LibusbDevice, DeviceResetAndBusResetEndTheSession) {
    vcam::VirtualCamera& camera = addCamera();
    CameraSession session;
    ASSERT_TRUE(startSession(session));
    // A separate handle in a separate context, while the program's link still holds the interface.
    libusb_device_handle* other = openRaw(camera.device());
    ASSERT_NE(other, nullptr);
    PTPStorageIDs ids{};

    // The class request, on the interface the program holds.
    ASSERT_TRUE(camera.sessionOpen());
    // The request has no data stage, so success is 0 bytes.
    EXPECT_EQ(libusb_control_transfer(other, 0x21, 0x66, 0, 0, nullptr, 0, 1000), 0);
    EXPECT_FALSE(camera.sessionOpen());
    // The program was not told of the reset. It learns of it from this response code and has to
    // open a new session before it can go on.
    EXPECT_EQ(ptp_getstorageids(session.ptp.get(), &ids), PTP_RC_SessionNotOpen);
    ASSERT_EQ(ptp_opensession(session.ptp.get(), 2), PTP_RC_OK);

    // A port reset by another program: the session is gone, and the
    // program's next transfers reach the device again (usbfs claims the
    // interface for them once more).
    EXPECT_EQ(libusb_reset_device(other), LIBUSB_SUCCESS);
    EXPECT_EQ(m_bridge.counts(camera.device()).resets, 1u);
    EXPECT_FALSE(camera.sessionOpen());
    EXPECT_EQ(ptp_getstorageids(session.ptp.get(), &ids), PTP_RC_SessionNotOpen);
    ASSERT_EQ(ptp_opensession(session.ptp.get(), 3), PTP_RC_OK);
    // Must succeed before ids is read, hence ASSERT. The storage array it fills in is allocated by
    // the PTP code and belongs to the caller, who frees it below.
    ASSERT_EQ(ptp_getstorageids(session.ptp.get(), &ids), PTP_RC_OK);
    EXPECT_EQ(ids.n, 1u);
    free(ids.Storage);
    // The close needs a working link, so it comes before ExitPoseidon; the parameters refer to the
    // link and are freed last.
    ptp_closesession(session.ptp.get());
    ExitPoseidon(session.usb);
    ptp_free_params(session.ptp.get());
}

TEST_F(LibusbDevice, LsusbShowsNamesAndTheDeviceQualifier) {
    // A missing tool is a skip, not a failure.
    if (system("command -v lsusb >/dev/null 2>&1") != 0) GTEST_SKIP() << "lsusb (usbutils) is not installed";
    addCamera();
    // Returns the whole output, with long lines joined from pieces of up to 511 characters. If the
    // command cannot be started the result is empty, and the checks below fail.
    auto run = [](const char* command) {
        std::string out;
        if (FILE* p = popen(command, "r")) {
            char line[512];
            while (fgets(line, sizeof line, p)) out += line;
            pclose(p);
        }
        return out;
    };
    EXPECT_NE(run("lsusb").find("ID 04a9:3ff0 Canon Inc. Canon Virtual Camera"), std::string::npos);
    // Error output is merged in, so that a failed check also prints what lsusb complained about.
    const std::string verbose = run("lsusb -v -d 04a9:3ff0 2>&1");
    // The runs of spaces are lsusb's own column layout and must match exactly.
    for (const char* expected :
         {"iManufacturer           1 Canon Inc.", "iProduct                2 Canon Virtual Camera",
          "iSerial                 3 VC1000", "Device Qualifier (for other device speed):", "bInterfaceClass         6",
          "Self Powered"})
        EXPECT_NE(verbose.find(expected), std::string::npos) << expected << "\n" << verbose;
}

namespace {

// What the udev rules grant a device: the tags they add, evaluated on the
// attributes and properties in the testbed's sysfs for an "add" event.
// Handles the match and assignment keys the project's rules use.
std::set<std::string> UdevTags(const std::string& rules_file, const std::string& device_dir) {
    // Properties come from the KEY=VALUE lines of uevent, split at the first equals sign, so a
    // value may contain more of them. ACTION is not in that file and is added by hand.
    std::map<std::string, std::string> env;
    std::ifstream uevent(device_dir + "/uevent");
    for (std::string line; std::getline(uevent, line);)
        if (size_t eq = line.find('='); eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    env["ACTION"] = "add";
    // Reads the first line of an attribute file. A missing file gives an empty string, so a rule
    // asking for a certain value does not match.
    auto attr = [&](const std::string& name) {
        std::ifstream f(device_dir + "/" + name);
        std::string value;
        std::getline(f, value);
        return value;
    };
    // Patterns are shell globs separated by bars, and one hit is enough: "add|change" accepts
    // "add".
    auto matches = [](const std::string& value, const std::string& patterns) {
        std::stringstream alternatives(patterns);
        for (std::string p; std::getline(alternatives, p, '|');)
            if (fnmatch(p.c_str(), value.c_str(), 0) == 0) return true;
        return false;
    };
    std::vector<std::string> lines;
    std::ifstream rules(rules_file);
    for (std::string line; std::getline(rules, line);)
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    std::set<std::string> tags;
    // Label that a GOTO is heading for. While it is set, lines are still parsed to find that
    // label, but their assignments are dropped.
    std::string skip_to;
    for (const std::string& line : lines) {
        std::vector<std::pair<std::string, std::string>> assignments;
        bool all = true;
        std::stringstream keys(line);
        // Splits at each comma, so this relies on no quoted value containing one.
        for (std::string key; std::getline(keys, key, ',');) {
            key.erase(0, key.find_first_not_of(' '));
            // For ATTR{idVendor}=="04a9" the operator starts at 14. The name is the part before
            // it, the operator is "==" because another equals sign follows, and the value loses
            // its quotes to become 04a9. The attribute name is then 14 - 6 = 8 characters from
            // position 5: idVendor.
            const size_t op = key.find_first_of("=!+");
            if (op == std::string::npos) continue;
            const std::string name = key.substr(0, op);
            const std::string how = key.substr(op, key[op + 1] == '=' ? 2 : 1);
            std::string value = key.substr(op + how.size());
            if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
            if (name == "LABEL") {
                // Reaching the wanted label ends the skip at once, so the rest of this line counts
                // again.
                if (skip_to == value) skip_to.clear();
                continue;
            }
            if (how == "==" || how == "!=") {
                std::string actual;
                if (name.rfind("ENV{", 0) == 0)
                    actual = env[name.substr(4, name.size() - 5)];
                else if (name.rfind("ATTR{", 0) == 0)
                    actual = attr(name.substr(5, name.size() - 6));
                else
                    actual = env[name];
                // All comparisons on a line must hold. For "!=" the match has to come out false. A
                // property the device lacks compares as an empty string.
                all = all && (matches(actual, value) == (how == "=="));
            } else {
                // Assignments are set aside, because a comparison later on the same line may still
                // rule them out.
                assignments.emplace_back(name, value);
            }
        }
        if (!skip_to.empty() || !all) continue;
        for (const auto& [name, value] : assignments) {
            // TAG and GOTO are the assignments with an effect here; others are ignored.
            if (name == "TAG") tags.insert(value);
            if (name == "GOTO") skip_to = value;
        }
    }
    return tags;
}

}  // namespace

TEST_F(LibusbDevice, TheUdevRuleMatchesOnlyTheCamera) {
    const std::string rules = std::string(SNAPDECK_SOURCE_DIR) + "/data/udev/70-snapdeck.rules";
    // Without this check a missing file would yield no tags, and the two decoys would pass for the
    // wrong reason.
    ASSERT_TRUE(std::filesystem::exists(rules));
    vcam::VirtualCamera& camera = addCamera();
    // Each decoy meets half of the condition: one has the vendor but no still-image interface, the
    // other the interface but another vendor. A rule that tested just one of the two would tag one
    // of them.
    vcam::VirtualDevice& printer = m_bus.addDecoy(vcam::Decoy::CanonWithoutStillImage);
    vcam::VirtualDevice& other = m_bus.addDecoy(vcam::Decoy::OtherVendorStillImage);
    m_bridge.add(printer);
    m_bridge.add(other);
    auto tags = [&](vcam::VirtualDevice& d) { return UdevTags(rules, m_bridge.rootDir() + m_bridge.sysPath(d)); };
    EXPECT_EQ(tags(camera.device()), std::set<std::string>{"uaccess"});
    EXPECT_EQ(tags(printer), std::set<std::string>{});
    EXPECT_EQ(tags(other), std::set<std::string>{});
    // The interface as udev sees it.
    const std::string interface = m_bridge.rootDir() + m_bridge.sysPath(camera.device()) + "/1-1:1.0/";
    std::ifstream f(interface + "bInterfaceClass");
    std::string value;
    std::getline(f, value);
    // sysfs writes the class as two hexadecimal digits, and udev compares text, so a rule has to
    // say "06", not "6".
    EXPECT_EQ(value, "06");
}

TEST_F(LibusbDevice, SearchOpensNoDeviceOfAnotherVendor) {
    vcam::VirtualDevice& other = m_bus.addDecoy(vcam::Decoy::OtherVendorStillImage);
    m_bridge.add(other);
    vcam::VirtualCamera& camera = addCamera();
    m_stack = CreateLibusbStack();
    ASSERT_TRUE(m_stack->open());
    SearchCameras(*m_stack, m_cameras);
    ASSERT_EQ(m_cameras.size(), 1u);
    EXPECT_STREQ(m_cameras.front().productName, "Canon Virtual Camera");
    EXPECT_EQ(m_bridge.counts(other).ioctls, 0u);  // never opened
    // The counterpart to the zero above: it shows that the counter does move for a device the
    // search opens.
    EXPECT_GT(m_bridge.counts(camera.device()).ioctls, 0u);
}

TEST_F(LibusbDevice, AnotherSettingIsReadWithoutTouchingAHeldInterface) {
    vcam::CameraOptions options = Quiet();
    // Starts away from setting 0, so that opening the camera has a setting to switch.
    options.initial_alternate = 1;
    vcam::VirtualCamera& camera = addCamera(options);
    m_bridge.setClaimBusy(camera.device(), true);
    m_stack = CreateLibusbStack();
    ASSERT_TRUE(m_stack->open());
    LogCapture log;
    SearchCameras(*m_stack, m_cameras);
    // A held interface does not hide the camera from the search; it is InitPoseidon that fails.
    ASSERT_EQ(m_cameras.size(), 1u);
    EXPECT_EQ(InitPoseidon(*m_stack, m_cameras.front()), nullptr);
    // Compares the whole list, so an additional error message would fail the test as well.
    EXPECT_EQ(log.texts(kLogError), (std::vector<std::string>{"Digital-Camera: the camera is held by another program",
                                                              "Can't init Digital-Camera"}));
    // usbfs claims an interface by itself when a request for it comes from a handle that has not
    // claimed it. A count of zero shows that the program sent no such request while another held
    // the interface.
    EXPECT_EQ(m_bridge.counts(camera.device()).implicit_claims, 0u);
    EXPECT_EQ(camera.device().currentAlternate(0), 1);

    // Free again: the program claims first, then switches.
    m_bridge.setClaimBusy(camera.device(), false);
    UsbLink* link = InitPoseidon(*m_stack, m_cameras.front());
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(camera.device().currentAlternate(0), 0);
    // Still zero after the switch, so the claim was made explicitly beforehand.
    EXPECT_EQ(m_bridge.counts(camera.device()).implicit_claims, 0u);
    ExitPoseidon(link);
}

TEST_F(LibusbDevice, TheBusSleepsWhileNothingIsPending) {
    vcam::VirtualCamera& camera = addCamera();
    libusb_device_handle* h = openRaw(camera.device());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(libusb_claim_interface(h, 0), LIBUSB_SUCCESS);
    // A read the camera NAKs until its time-out: the bus retries it...
    unsigned char buffer[64];
    int got = 0;
    EXPECT_EQ(libusb_interrupt_transfer(h, 0x83, buffer, sizeof buffer, &got, 50), LIBUSB_ERROR_TIMEOUT);
    // ...and then has nothing to do.
    std::string status_file;
    // Each entry is one thread of this process, and its comm file holds the thread's name. The
    // retry thread is found by that name, so renaming it breaks the test.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "usbfs-retry") status_file = task.path() / "status";
    }
    // Without the thread's status file both sums would be 0 and the final check would pass without
    // measuring anything.
    ASSERT_FALSE(status_file.empty());
    auto switches = [&] {
        std::ifstream f(status_file);
        long total = 0;
        // The text matches two lines, voluntary and nonvoluntary switches, and their numbers are
        // added up.
        for (std::string line; std::getline(f, line);)
            if (line.find("ctxt_switches:") != std::string::npos) total += std::stol(line.substr(line.find(':') + 1));
        return total;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the last retry pass ends
    const long before = switches();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The difference covers the 200 ms pause. One switch is tolerated, so a single stray wake-up
    // does not fail the test.
    EXPECT_LE(switches() - before, 1);  // polling every 2 ms would be about 100
}
