// SPDX-License-Identifier: GPL-3.0-or-later
// The program on its default stack, libusb: against a virtual camera that
// vcam-umockdev puts on an emulated bus, and on this machine as it is.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "vcam/jpeg_chart.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStartMs = 60000;
constexpr int kUnavailable = 77;  // vcam-umockdev: umockdev cannot be set up

bool hasUsbSubsystem() { return access("/sys/bus/usb", F_OK) == 0 || access("/dev/bus/usb", F_OK) == 0; }

class LibusbProgram : public ::testing::Test {
protected:
    ProgramDirs m_dirs;
    const fs::path m_dir = m_dirs.root();

    fs::path trace() const { return m_dirs.trace(); }
    fs::path ram() const { return m_dirs.ram(); }

    ChildOptions environment(std::vector<std::string> argv) const {
        ChildOptions o;
        o.argv = std::move(argv);
        o.set = m_dirs.environment();
        o.set["SNAPDECK_VIRTUAL_CAMERAS"] = "1";
        o.set["SNAPDECK_VIRTUAL_BUTTON"] = "0";
        o.unset = {"SNAPDECK_USB", "SNAPDECK_VIRTUAL_FAULTS", "SNAPDECK_VIRTUAL"};
        return o;
    }
#ifdef VCAM_UMOCKDEV_BIN
    // The program on the emulated bus. It does not see the trace variable,
    // so every trace line comes from the camera behind libusb.
    ChildOptions bridgedProgram() const {
        return environment({VCAM_UMOCKDEV_BIN, "/usr/bin/env", "-u", "SNAPDECK_VIRTUAL_TRACE", SNAPDECK_BIN});
    }
#endif
    ChildOptions command(std::vector<std::string> words) const {
        words.insert(words.begin(), SNAPDECK_CMD_BIN);
        return environment(std::move(words));
    }

    int count(const std::string& what) const { return m_dirs.traceCount(what); }
    bool sessionOpen() const { return count("recv CMD 0x1002 tid=0") == 1 && count("send RESP 0x2001 tid=0") == 1; }
};

#ifdef VCAM_UMOCKDEV_BIN
TEST_F(LibusbProgram, OpensTheSessionTakesAPictureAndQuits) {
    Child program(bridgedProgram());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    while (!sessionOpen()) {
        if (auto code = program.wait(0)) {
            if (*code == kUnavailable) GTEST_SKIP() << "umockdev cannot be set up: " << program.output();
            FAIL() << "ended with " << *code << " before the session was open: " << program.output();
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << program.output();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    const fs::path picture = ram() / "shot.jpg";
    std::string reply;
    auto shoot = RunToEnd(command({"TakeShoot", picture.string()}), kStartMs, &reply);
    ASSERT_TRUE(shoot.has_value());
    EXPECT_EQ(*shoot, 0) << reply;
    // The camera's first picture, made again from the capture time its EXIF
    // block names.
    const std::string file = ReadFile(picture);
    std::smatch date;
    const std::string head = file.substr(0, 1024);
    ASSERT_TRUE(std::regex_search(head, date, std::regex("(\\d{4}):(\\d\\d):(\\d\\d) (\\d\\d):(\\d\\d):(\\d\\d)")));
    std::tm tm{};
    tm.tm_year = std::stoi(date[1]) - 1900, tm.tm_mon = std::stoi(date[2]) - 1, tm.tm_mday = std::stoi(date[3]);
    tm.tm_hour = std::stoi(date[4]), tm.tm_min = std::stoi(date[5]), tm.tm_sec = std::stoi(date[6]);
    vcam::PictureStamp stamp;
    stamp.time = timegm(&tm);
    const std::vector<uint8_t> chart = vcam::MakeCapturePicture(1, 2048, 1536, stamp);
    ASSERT_GT(chart.size(), 1u << 20);
    EXPECT_EQ(file.size(), chart.size());
    EXPECT_TRUE(file == std::string(chart.begin(), chart.end())) << "the file is not the camera's picture";
    EXPECT_EQ(count("recv CMD 0x9009"), 1) << ReadFile(trace());  // shooting mode left again

    auto quit = RunToEnd(command({"QUIT"}), kStartMs, &reply);
    ASSERT_TRUE(quit.has_value());
    EXPECT_EQ(*quit, 0) << reply;
    auto code = program.wait(kStartMs);
    ASSERT_TRUE(code.has_value()) << program.output();
    EXPECT_EQ(*code, 0) << program.output();
    const std::string t = ReadFile(trace());
    EXPECT_EQ(count("recv CMD 0x1003"), 1) << t;
    const size_t close = t.find("recv CMD 0x1003 tid=");
    ASSERT_NE(close, std::string::npos) << t;
    const size_t tid = close + strlen("recv CMD 0x1003 tid=");
    EXPECT_NE(t.find("send RESP 0x2001 tid=" + t.substr(tid, t.find('\n', tid) - tid) + "\n", close), std::string::npos)
        << t;
}

// A client of the standard's operations only, through libusb: the card's
// listing and a pre-loaded picture, byte for byte as the virtual stack gives it.
TEST_F(LibusbProgram, AStandardClientListsTheCardAndFetchesAPicture) {
    ChildOptions o = environment({VCAM_UMOCKDEV_BIN, PTP_CLIENT_BIN});
    o.set["SNAPDECK_USB"] = "libusb";
    std::string listing;
    auto listed = RunToEnd(o, kStartMs, &listing);
    ASSERT_TRUE(listed.has_value()) << listing;
    if (*listed == kUnavailable) GTEST_SKIP() << "umockdev cannot be set up: " << listing;
    ASSERT_EQ(*listed, 0) << listing;
    EXPECT_NE(listing.find(" DCIM/100CANON/IMG_0002.JPG\n"), std::string::npos) << listing;

    const fs::path bridged = ram() / "bridged.jpg";
    const fs::path direct = ram() / "direct.jpg";
    o.argv = {VCAM_UMOCKDEV_BIN, PTP_CLIENT_BIN, "DCIM/100CANON/IMG_0002.JPG", bridged.string()};
    std::string output;
    ASSERT_EQ(RunToEnd(o, kStartMs, &output), 0) << output;
    o.argv = {PTP_CLIENT_BIN, "DCIM/100CANON/IMG_0002.JPG", direct.string()};
    o.set["SNAPDECK_USB"] = "virtual";
    ASSERT_EQ(RunToEnd(o, kStartMs, &output), 0) << output;
    const std::string a = ReadFile(bridged), b = ReadFile(direct);
    EXPECT_GT(a.size(), 1000u);
    EXPECT_TRUE(a == b) << a.size() << " bytes through libusb, " << b.size() << " through the virtual stack";
}

// A host written for real cameras of this class, through libusb: it enters
// remote mode their way (event mode 7, events polled), shoots to memory and
// to the card, watches the viewfinder, sets a capture property and leaves.
// Its pictures and frame are byte for byte what the virtual stack gives.
TEST_F(LibusbProgram, AHostOfRealCamerasShootsWatchesAndSetsThroughRemoteMode) {
    const fs::path bridged = m_dir / "bridged", direct = m_dir / "direct";
    fs::create_directories(bridged);
    fs::create_directories(direct);
    ChildOptions o = environment({VCAM_UMOCKDEV_BIN, PTP_CLIENT_BIN, "--remote", bridged.string()});
    o.set["SNAPDECK_VIRTUAL"] = "picture=640x480 picture-time=1767229200";
    o.unset = {"SNAPDECK_USB", "SNAPDECK_VIRTUAL_FAULTS", "SNAPDECK_VIRTUAL_BUTTON"};  // the bus's own default
    o.set.erase("SNAPDECK_VIRTUAL_BUTTON");
    std::string report;
    auto code = RunToEnd(o, kStartMs, &report);
    ASSERT_TRUE(code.has_value()) << report;
    if (*code == kUnavailable) GTEST_SKIP() << "umockdev cannot be set up: " << report;
    ASSERT_EQ(*code, 0) << report;
    for (const char* line :
         {"capture listed before remote mode: yes\n", "capture properties listed: before no, after yes\n",
          "viewfinder: 3 frames\n", "left remote mode\n"})
        EXPECT_NE(report.find(line), std::string::npos) << line << report;
    // Held in memory: in no folder; on the card: the next picture there.
    EXPECT_TRUE(
        std::regex_search(report, std::regex("memory: handle \\S+ storage 0x00010001 parent 0x00000000 640x480")))
        << report;
    EXPECT_TRUE(std::regex_search(report, std::regex("card: handle \\S+ storage 0x00010001 parent 0x0000000[1-9] "
                                                     "640x480 \\d+ bytes IMG_0005.JPG 20260101T010000")))
        << report;
    EXPECT_EQ(report.find("0xC00B"), std::string::npos) << "nobody pressed the button: " << report;

    o.argv = {PTP_CLIENT_BIN, "--remote", direct.string()};
    o.set["SNAPDECK_USB"] = "virtual";
    o.set["SNAPDECK_VIRTUAL"] += " button=0";
    std::string direct_report;
    ASSERT_EQ(RunToEnd(o, kStartMs, &direct_report), 0) << direct_report;
    for (const char* name : {"memory.jpg", "card.jpg", "frame.jpg"}) {
        const std::string a = ReadFile(bridged / name), b = ReadFile(direct / name);
        EXPECT_GT(a.size(), 1000u) << name;
        EXPECT_TRUE(a == b) << name << ": " << a.size() << " bytes through libusb, " << b.size()
                            << " through the virtual stack";
    }
}
#endif

TEST_F(LibusbProgram, WithoutUsbSubsystemReportsCantOpenAndExitsWith20) {
    if (hasUsbSubsystem()) GTEST_SKIP() << "this machine has a USB subsystem";
    ChildOptions o = environment({SNAPDECK_BIN});
    o.terminal = true;
    Child program(o);
    auto code = program.wait(kStartMs);
    ASSERT_TRUE(code.has_value()) << program.output();
    EXPECT_EQ(*code, 20);
    EXPECT_NE(program.output().find("Can't open libusb-1.0 v1\r\n"), std::string::npos) << program.output();
}

}  // namespace
