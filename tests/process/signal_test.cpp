// SPDX-License-Identifier: GPL-3.0-or-later
// Signals and quit requests at any moment: SIGINT, SIGTERM and SIGHUP end
// the program with exit 0 within the camera's transport time-out and a
// second, the session closed, whatever is open or running; the port's QUIT
// during the About window ends only that window. Windows are opened with
// real key presses (xdotool) on the X server the test runs on; without one
// those cases are skipped.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "child_process.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStartMs = 20000;
// The camera's transport time-out (a transfer that gets no answer) and a
// second for the shutdown itself.
constexpr int kEndBoundMs = 5000 + 1000;
constexpr char kXdotool[] = "/usr/bin/xdotool";

bool HaveDisplay() { return getenv("DISPLAY") && access(kXdotool, X_OK) == 0; }

class SignalTest : public ::testing::Test {
protected:
    ProgramDirs m_dirs;

    // No button presses unasked; on the X server when there is one.
    std::map<std::string, std::string> own(std::map<std::string, std::string> extra = {}) const {
        extra.emplace("SNAPDECK_VIRTUAL_BUTTON", "0");
        if (HaveDisplay()) extra.emplace("QT_QPA_PLATFORM", "xcb");
        return extra;
    }
    ChildOptions program(const std::map<std::string, std::string>& extra = {}) const {
        return m_dirs.program(own(extra));
    }
    ChildOptions command(std::vector<std::string> words) const { return m_dirs.command(std::move(words), own()); }

    int count(const std::string& what) const { return m_dirs.traceCount(what); }
    bool sessionOpen() const { return m_dirs.sessionOpen(); }
    bool portSocketLeft() const {
        for (const auto& e : fs::recursive_directory_iterator(m_dirs.root() / "run"))
            if (e.is_socket()) return true;
        return false;
    }

    // xdotool's output, or nothing when it failed (no such window yet).
    std::optional<std::string> xdo(std::vector<std::string> args) const {
        ChildOptions o;
        o.argv = {kXdotool};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        std::string out;
        auto code = RunToEnd(o, kStartMs, &out);
        if (code != 0) return std::nullopt;
        return out;
    }
    // The id of the visible window whose title matches, once there.
    std::string window(const std::string& title) const {
        std::string id;
        Eventually([&] {
            auto out = xdo({"search", "--onlyvisible", "--name", title});
            if (!out || out->empty()) return false;
            id = out->substr(0, out->find('\n'));
            return true;
        });
        return id;
    }
    // A key typed into the window, as the user types it.
    void key(const std::string& windowId, const std::string& keys) const {
        xdo({"windowactivate", "--sync", windowId});
        xdo({"key", "--clearmodifiers", keys});
    }
    std::string openAbout(Child& child) const {
        const std::string camera = window("Camera$");
        EXPECT_FALSE(camera.empty()) << child.output();
        std::string about;
        for (int attempt = 0; attempt < 3 && about.empty(); ++attempt) {
            key(camera, "ctrl+question");
            Eventually(
                [&] {
                    return !xdo({"search", "--onlyvisible", "--name", "About$"}).value_or("").empty();
                },
                3000);
            about = xdo({"search", "--onlyvisible", "--name", "About$"}).value_or("");
        }
        return about;
    }

    // The program ended the normal way, in time, with the session closed.
    void expectCleanEnd(Child& child) const {
        auto code = child.wait(kEndBoundMs);
        ASSERT_TRUE(code.has_value()) << "still running after " << kEndBoundMs << " ms\n" << child.output();
        EXPECT_EQ(*code, 0) << child.output();
        EXPECT_EQ(count("recv CMD 0x1003"), 1);
        EXPECT_FALSE(portSocketLeft());
    }
};

struct SignalCase {
    const char* name;
    int signal;
};

class ModalSignalTest : public SignalTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(ModalSignalTest, WithAboutOpenEndsAtOnce) {
    if (!HaveDisplay()) GTEST_SKIP() << "needs an X server and xdotool";
    Child child(program());
    ASSERT_TRUE(Eventually([&] { return sessionOpen(); })) << child.output();
    ASSERT_FALSE(openAbout(child).empty()) << child.output();
    ASSERT_EQ(kill(child.pid(), GetParam().signal), 0);
    // A second one during the shutdown does not cut it short.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(child.pid(), GetParam().signal);
    expectCleanEnd(child);
}

TEST_P(ModalSignalTest, WithTheLogFileRequesterOpenEndsAtOnce) {
    if (!HaveDisplay()) GTEST_SKIP() << "needs an X server and xdotool";
    Child child(program());
    ASSERT_TRUE(Eventually([&] { return sessionOpen(); })) << child.output();
    key(window("Camera$"), "ctrl+l");
    const std::string log = window("Log$");
    ASSERT_FALSE(log.empty()) << child.output();
    key(log, "s");
    ASSERT_FALSE(window("Select logfile").empty()) << child.output();
    // Something typed, so its completer list may be open too.
    xdo({"type", "/"});
    ASSERT_EQ(kill(child.pid(), GetParam().signal), 0);
    expectCleanEnd(child);
}

INSTANTIATE_TEST_SUITE_P(Signals, ModalSignalTest,
                         ::testing::Values(SignalCase{"Sigterm", SIGTERM}, SignalCase{"Sighup", SIGHUP},
                                           SignalCase{"CtrlC", SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignalTest, WithTheRemoteWindowOpenLeavesShootingModeFirst) {
    if (!HaveDisplay()) GTEST_SKIP() << "needs an X server and xdotool";
    Child child(program());
    ASSERT_TRUE(Eventually([&] { return sessionOpen(); })) << child.output();
    key(window("Camera$"), "o");
    ASSERT_FALSE(window("Remote$").empty()) << child.output();
    ASSERT_TRUE(Eventually([&] { return count("recv CMD 0x9008") == 1; })) << child.output();
    ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
    expectCleanEnd(child);
    const std::string t = ReadFile(m_dirs.trace());
    const size_t end = t.find("recv CMD 0x9009"), close = t.find("recv CMD 0x1003");
    ASSERT_NE(end, std::string::npos);
    EXPECT_LT(end, close);
}

TEST_F(SignalTest, DuringARecordingKeepsWholeFramesAndSwitchesTheViewfinderOff) {
    if (!HaveDisplay()) GTEST_SKIP() << "needs an X server and xdotool";
    Child child(program());
    ASSERT_TRUE(Eventually([&] { return sessionOpen(); })) << child.output();
    key(window("Camera$"), "o");
    const std::string remote = window("Remote$");
    ASSERT_FALSE(remote.empty()) << child.output();
    key(remote, "Down");  // the mode chooser has the focus: the Video page
    ASSERT_TRUE(Eventually([&] { return count("recv CMD 0x901D") > 0; })) << child.output();
    key(remote, "r");
    const fs::path video = m_dirs.ram() / "video.yuv";
    ASSERT_TRUE(Eventually([&] { return fs::exists(video) && fs::file_size(video) > 300000; })) << child.output();
    ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
    expectCleanEnd(child);
    const std::string t = ReadFile(m_dirs.trace());
    const size_t off = t.rfind("recv CMD 0x900C"), end = t.find("recv CMD 0x9009");
    ASSERT_NE(off, std::string::npos);
    EXPECT_LT(off, end);
    const std::string bytes = ReadFile(video);
    const size_t header = bytes.find('\n') + 1;
    int width = 0, height = 0;
    ASSERT_EQ(sscanf(bytes.c_str(), "YUV4MPEG2 W%d H%d", &width, &height), 2) << bytes.substr(0, header);
    const size_t frame = 6 + size_t(width) * size_t(height) * 3 / 2;  // "FRAME\n" and 4:2:0 planes
    EXPECT_GT(bytes.size(), header);
    EXPECT_EQ((bytes.size() - header) % frame, 0u) << bytes.size();
}

TEST_F(SignalTest, PortQuitDuringAboutEndsOnlyTheAboutWindow) {
    if (!HaveDisplay()) GTEST_SKIP() << "needs an X server and xdotool";
    Child child(program());
    ASSERT_TRUE(Eventually([&] { return sessionOpen(); })) << child.output();
    ASSERT_FALSE(openAbout(child).empty()) << child.output();
    std::string reply;
    ASSERT_EQ(RunToEnd(command({"QUIT"}), kStartMs, &reply), 0) << reply;
    EXPECT_TRUE(Eventually(
        [&] {
            return xdo({"search", "--onlyvisible", "--name", "About$"}).value_or("").empty();
        },
        5000));
    EXPECT_FALSE(child.wait(500).has_value()) << "the program ended";
    EXPECT_EQ(count("recv CMD 0x1003"), 0);
    // It goes on taking requests; the next QUIT ends it.
    ASSERT_EQ(RunToEnd(command({"QUIT"}), kStartMs, &reply), 0) << reply;
    EXPECT_EQ(child.wait(kStartMs), 0);
    EXPECT_EQ(count("recv CMD 0x1003"), 1);
}

TEST_F(SignalTest, DuringADownloadThatGetsNoAnswerEndsWithoutAPartialPicture) {
    const fs::path picture = m_dirs.ram() / "shot.jpg";
    std::ofstream(picture) << "the old picture";
    // The first block comes; then the camera stops answering for good. The
    // block under way waits out the transport's time-out once; leaving
    // shooting mode and CloseSession do not wait for that camera again.
    constexpr int kDeadCameraBoundMs = kEndBoundMs + 1000;  // and slack for a loaded machine
    Child child(program({{"SNAPDECK_VIRTUAL_FAULTS", "hang-after:0x901B:1"}}));
    ASSERT_TRUE(Eventually([&] { return sessionOpen(); })) << child.output();
    Child script(command({"TakeShoot", picture.string()}));
    ASSERT_TRUE(Eventually([&] { return count("# fault: hang") > 0; })) << child.output();
    ASSERT_EQ(kill(child.pid(), SIGHUP), 0);
    auto code = child.wait(kDeadCameraBoundMs);
    ASSERT_TRUE(code.has_value()) << "still running after " << kDeadCameraBoundMs << " ms\n" << child.output();
    EXPECT_EQ(*code, 0) << child.output();
    EXPECT_EQ(script.wait(kStartMs), 5);
    EXPECT_EQ(ReadFile(picture), "the old picture");
    for (const auto& e : fs::directory_iterator(m_dirs.ram()))
        EXPECT_EQ(e.path().filename(), "shot.jpg") << "left behind: " << e.path();
    EXPECT_FALSE(portSocketLeft());
}

// QUIT from a script while a transfer waits on a camera that stopped
// answering: the wait ends at its next step and the program ends within
// one time-out, leaving the camera as a signal does, without a partial
// picture; the script's TakeShoot fails.
TEST_F(SignalTest, PortQuitDuringASilentDownloadEndsWithinOneTimeOut) {
    const fs::path picture = m_dirs.ram() / "shot.jpg";
    std::ofstream(picture) << "the old picture";
    constexpr int kDeadCameraBoundMs = kEndBoundMs + 1000;
    Child child(program({{"SNAPDECK_VIRTUAL_FAULTS", "hang-after:0x901B:1"}}));
    ASSERT_TRUE(Eventually([&] { return sessionOpen(); })) << child.output();
    Child script(command({"TakeShoot", picture.string()}));
    ASSERT_TRUE(Eventually([&] { return count("# fault: hang") > 0; })) << child.output();
    std::string reply;
    Child quit(command({"QUIT"}));
    auto code = child.wait(kDeadCameraBoundMs);
    ASSERT_TRUE(code.has_value()) << "still running after " << kDeadCameraBoundMs << " ms\n" << child.output();
    EXPECT_EQ(*code, 0) << child.output();
    EXPECT_EQ(quit.wait(kStartMs), 0);
    EXPECT_EQ(script.wait(kStartMs), 5);
    EXPECT_EQ(ReadFile(picture), "the old picture");
    EXPECT_FALSE(portSocketLeft());
}

// A QUIT or a signal while the viewfinder waits on a camera that stopped
// answering ends the program within one time-out.
class SilentViewfinderTest : public SignalTest {
protected:
    void endDuringTheSilence(bool bySignal) {
        if (!HaveDisplay()) GTEST_SKIP() << "needs an X server and xdotool";
        constexpr int kDeadCameraBoundMs = kEndBoundMs + 1000;  // and slack for a loaded machine
        Child child(program({{"SNAPDECK_VIRTUAL_FAULTS", "hang-after:0x901D:30"}}));
        ASSERT_TRUE(Eventually([&] { return sessionOpen(); })) << child.output();
        key(window("Camera$"), "o");
        const std::string remote = window("Remote$");
        ASSERT_FALSE(remote.empty()) << child.output();
        key(remote, "Down");  // the Video page
        ASSERT_TRUE(Eventually([&] { return count("# fault: hang") > 0; })) << child.output();
        std::optional<Child> quit;
        if (bySignal) {
            ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
        } else {
            quit.emplace(command({"QUIT"}));
        }
        auto code = child.wait(kDeadCameraBoundMs);
        ASSERT_TRUE(code.has_value()) << "still running after " << kDeadCameraBoundMs << " ms\n" << child.output();
        EXPECT_EQ(*code, 0) << child.output();
        if (quit) {
            EXPECT_EQ(quit->wait(kStartMs), 0);
        }
        EXPECT_FALSE(portSocketLeft());
    }
};

TEST_F(SilentViewfinderTest, PortQuitEndsWithinOneTimeOut) { endDuringTheSilence(false); }
TEST_F(SilentViewfinderTest, SigtermEndsWithinOneTimeOut) { endDuringTheSilence(true); }

}  // namespace
