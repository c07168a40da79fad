// SPDX-License-Identifier: GPL-3.0-or-later
// Signals and quit requests at any moment: SIGINT, SIGTERM and SIGHUP end
// the program with exit 0 within the camera's transport time-out and a
// second, the session closed, whatever is open or running; the port's QUIT
// during the About window ends only that window. Windows are opened with
// real key presses (xdotool) on the X server the test runs on; without one
// those cases are skipped.

#include <gtest/gtest.h>
#include <signal.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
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
    std::string m_display;  // an X server of the test's own, when set

    // No button presses unasked; on the X server when there is one.
    std::map<std::string, std::string> own(std::map<std::string, std::string> extra = {}) const {
        extra.emplace("SNAPDECK_VIRTUAL_BUTTON", "0");
        if (!m_display.empty()) extra.emplace("DISPLAY", m_display);
        if (HaveDisplay() || !m_display.empty()) extra.emplace("QT_QPA_PLATFORM", "xcb");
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
        if (!m_display.empty()) o.set["DISPLAY"] = m_display;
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
    // A click with the first button at this distance from the window's
    // bottom right corner.
    void clickFromCorner(const std::string& windowId, int fromRight, int fromBottom) const {
        xdo({"windowactivate", "--sync", windowId});
        const std::string shell = xdo({"getwindowgeometry", "--shell", windowId}).value_or("");
        int x = 0, y = 0, width = 0, height = 0;
        std::istringstream lines(shell);
        for (std::string line; std::getline(lines, line);) {
            sscanf(line.c_str(), "X=%d", &x);
            sscanf(line.c_str(), "Y=%d", &y);
            sscanf(line.c_str(), "WIDTH=%d", &width);
            sscanf(line.c_str(), "HEIGHT=%d", &height);
        }
        xdo({"mousemove", std::to_string(x + width - fromRight), std::to_string(y + height - fromBottom), "click",
             "1"});
    }
    bool visible(const std::string& title) const {
        return !xdo({"search", "--onlyvisible", "--name", title}).value_or("").empty();
    }
    // The remote window gone within withinMs of the ask, the program still
    // running; then a SIGTERM ends it the normal way.
    void expectRemoteClosedThenEnd(Child& child, std::chrono::steady_clock::time_point asked, int withinMs,
                                   int waitMs) const {
        EXPECT_TRUE(Eventually([&] { return !visible("Remote$"); }, waitMs)) << child.output();
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(withinMs));
        EXPECT_FALSE(child.wait(0).has_value()) << "the program ended";
        ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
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

// A script's property write that the camera never answers (its third
// SetDevicePropValue, after the two of the session's start and the
// script's shooting mode): a QUIT or a signal ends the program within one
// time-out, the script's request failing and the socket gone.
class SilentPropertyWriteTest : public SignalTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SilentPropertyWriteTest, EndsWithinOneTimeOut) {
    constexpr int kDeadCameraBoundMs = kEndBoundMs + 1000;  // and slack for a loaded machine
    Child child(program({{"SNAPDECK_VIRTUAL_FAULTS", "delay:0x1016:60000:3"}}));
    ASSERT_TRUE(Eventually([&] { return sessionOpen(); })) << child.output();
    Child script(command({"set", "ISO Speed", "400"}));
    ASSERT_TRUE(Eventually([&] { return count("recv CMD 0x1016") == 3; })) << child.output();
    ASSERT_FALSE(script.wait(500).has_value()) << "the write was answered";
    std::optional<Child> quit;
    if (GetParam()) {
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
    EXPECT_NE(script.wait(kStartMs).value_or(0), 0);
    EXPECT_FALSE(portSocketLeft());
}

INSTANTIATE_TEST_SUITE_P(Ends, SilentPropertyWriteTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "BySignal" : "ByQuit"); });

// A quit once the camera has stopped answering (a script's download lost
// to it): the shutdown does not wait on that camera once per step.
TEST_F(SignalTest, QuitAfterTheCameraFellSilentEndsWithinOneTimeOut) {
    Child child(program({{"SNAPDECK_VIRTUAL_FAULTS", "hang-after:0x901B:1"}}));
    ASSERT_TRUE(Eventually([&] { return sessionOpen(); })) << child.output();
    EXPECT_EQ(RunToEnd(command({"TakeShoot", (m_dirs.ram() / "lost.jpg").string()}), kStartMs), 5);
    const auto asked = std::chrono::steady_clock::now();
    std::string reply;
    EXPECT_EQ(RunToEnd(command({"QUIT"}), kStartMs, &reply), 0) << reply;
    auto code = child.wait(kEndBoundMs + 1000);
    ASSERT_TRUE(code.has_value()) << "still running\n" << child.output();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(kEndBoundMs));
    EXPECT_EQ(*code, 0) << child.output();
    EXPECT_FALSE(portSocketLeft());
}

// A QUIT or a signal while the viewfinder waits on a camera that stopped
// answering ends the program within one time-out.
enum class Ending { PortQuit, Signal, QuitKey, CloseRemote };

std::string EndingName(Ending ending) {
    switch (ending) {
    case Ending::PortQuit: return "PortQuit";
    case Ending::Signal: return "Signal";
    case Ending::QuitKey: return "QuitKey";
    case Ending::CloseRemote: return "CloseRemote";
    }
    return "";
}

class SilentViewfinderTest : public SignalTest, public ::testing::WithParamInterface<Ending> {};

// Ctrl+Q and the window manager's close reach the program while its
// windows sleep through the camera's silence: the one ends the program,
// the other the remote window, within one time-out.
TEST_P(SilentViewfinderTest, EndsWithinOneTimeOut) {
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
    const auto asked = std::chrono::steady_clock::now();
    switch (GetParam()) {
    case Ending::PortQuit: quit.emplace(command({"QUIT"})); break;
    case Ending::Signal: ASSERT_EQ(kill(child.pid(), SIGTERM), 0); break;
    case Ending::QuitKey: key(remote, "ctrl+q"); break;
    case Ending::CloseRemote: key(remote, "alt+F4"); break;
    }
    if (GetParam() == Ending::CloseRemote) {
        expectRemoteClosedThenEnd(child, asked, kDeadCameraBoundMs, kDeadCameraBoundMs);
        if (HasFatalFailure()) return;
    }
    auto code = child.wait(kDeadCameraBoundMs);
    ASSERT_TRUE(code.has_value()) << "still running after " << kDeadCameraBoundMs << " ms\n" << child.output();
    EXPECT_EQ(*code, 0) << child.output();
    if (quit) {
        EXPECT_EQ(quit->wait(kStartMs), 0);
    }
    EXPECT_FALSE(portSocketLeft());
}

INSTANTIATE_TEST_SUITE_P(Endings, SilentViewfinderTest,
                         ::testing::Values(Ending::PortQuit, Ending::Signal, Ending::QuitKey, Ending::CloseRemote),
                         [](const auto& info) { return EndingName(info.param); });

// The window manager's close of the remote window while its picture's
// download waits on a camera that stopped answering: the window goes within
// one time-out, its leaving shooting mode not waiting on that camera again.
TEST_F(SignalTest, ClosingTheRemoteWindowDuringASilentDownloadEndsWithinOneTimeOut) {
    if (!HaveDisplay()) GTEST_SKIP() << "needs an X server and xdotool";
    constexpr int kDeadCameraBoundMs = kEndBoundMs + 1000;  // and slack for a loaded machine
    Child child(program({{"SNAPDECK_VIRTUAL_FAULTS", "hang-after:0x901B:1"}}));
    ASSERT_TRUE(Eventually([&] { return sessionOpen(); })) << child.output();
    key(window("Camera$"), "o");
    const std::string remote = window("Remote$");
    ASSERT_FALSE(remote.empty()) << child.output();
    // Remote → Take shoot, once the window takes keys.
    for (int attempt = 0; attempt < 3 && count("recv CMD 0x901A") == 0; ++attempt) {
        key(remote, "ctrl+t");
        Eventually([&] { return count("recv CMD 0x901A") > 0; }, 2000);
    }
    ASSERT_TRUE(Eventually([&] { return count("# fault: hang") > 0; })) << child.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto asked = std::chrono::steady_clock::now();
    key(remote, "alt+F4");
    // The notice of the lost picture stands its two seconds first.
    expectRemoteClosedThenEnd(child, asked, kEndBoundMs, kDeadCameraBoundMs);
    if (HasFatalFailure()) return;
    auto code = child.wait(kDeadCameraBoundMs);
    ASSERT_TRUE(code.has_value()) << "still running after " << kDeadCameraBoundMs << " ms\n" << child.output();
    EXPECT_EQ(*code, 0) << child.output();
    EXPECT_FALSE(portSocketLeft());
}

// A modal window whose X window something else destroys (xdotool
// windowclose, a window manager that crashed) ends its wait as a cancel:
// the program wakes, the port answers and clicks work again.
struct GoneCase {
    const char* name;
    const char* title;  // of the modal window
};

class WindowGoneTest : public SignalTest, public ::testing::WithParamInterface<GoneCase> {
protected:
    std::string openModal(Child& child) const {
        if (std::string(GetParam().title) == "About$") return openAbout(child);
        key(window("Camera$"), "ctrl+l");
        key(window("Log$"), "s");
        return window(GetParam().title);
    }
};

TEST_P(WindowGoneTest, EndsItsWaitAsACancel) {
    if (!HaveDisplay()) GTEST_SKIP() << "needs an X server and xdotool";
    Child child(program());
    ASSERT_TRUE(Eventually([&] { return sessionOpen(); })) << child.output();
    const std::string modal = openModal(child);
    ASSERT_FALSE(modal.empty()) << child.output();
    ASSERT_TRUE(xdo({"windowclose", modal}).has_value());
    EXPECT_TRUE(Eventually([&] { return !visible(GetParam().title); }, 5000));
    std::string reply;
    EXPECT_EQ(RunToEnd(command({"-t", "5", "SHOW"}), kStartMs, &reply), 0) << reply << child.output();
    // The camera window's Open Remote button, clicked: shooting mode.
    clickFromCorner(window("Camera$"), 70, 41);
    EXPECT_TRUE(Eventually([&] { return count("recv CMD 0x9008") == 1; }, 5000)) << child.output();
    EXPECT_EQ(RunToEnd(command({"-t", "5", "QUIT"}), kStartMs, &reply), 0) << reply << child.output();
    expectCleanEnd(child);
}

// The start-up error requester, shown before the application's windows
// exist (no terminal to print to), is a modal window too.
TEST_F(SignalTest, TheStartErrorRequesterDestroyedFromOutsideEndsTheStart) {
    if (!HaveDisplay()) GTEST_SKIP() << "needs an X server and xdotool";
    Child child(program({{"SNAPDECK_USB", "no-such-stack"}}));
    const std::string box = window("Error$");
    ASSERT_FALSE(box.empty()) << child.output();
    ASSERT_TRUE(xdo({"windowclose", box}).has_value());
    EXPECT_EQ(child.wait(kEndBoundMs), 20) << child.output();
}

INSTANTIATE_TEST_SUITE_P(Modal, WindowGoneTest,
                         ::testing::Values(GoneCase{"About", "About$"}, GoneCase{"LogFileRequester", "Select logfile"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The X server goes away (a logout that ends it before its signal) while
// the remote window shows the viewfinder: the program leaves the camera as
// a signal does before it ends, viewfinder off, shooting mode left, session
// closed, and takes its port's socket with it.
TEST_F(SignalTest, LosingTheDisplayLeavesTheCameraAsASignalDoes) {
    if (access("/usr/bin/Xvfb", X_OK) != 0 || access("/usr/bin/openbox", X_OK) != 0 || access(kXdotool, X_OK) != 0)
        GTEST_SKIP() << "needs Xvfb, openbox and xdotool";
    ChildOptions x;
    x.argv = {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
    Child server(x);
    ASSERT_TRUE(Eventually([&] {
        // Whole lines only: the number may still be on its way.
        const std::string out = server.output();
        std::istringstream lines(out.substr(0, out.rfind('\n') + 1));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) m_display = ":" + line;
        return !m_display.empty();
    })) << server.output();
    ChildOptions wm;
    wm.argv = {"/usr/bin/openbox", "--sm-disable"};
    wm.set["DISPLAY"] = m_display;
    Child manager(wm);
    ASSERT_TRUE(Eventually([&] {
        ChildOptions p;
        p.argv = {"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"};
        p.set["DISPLAY"] = m_display;
        std::string out;
        return RunToEnd(p, kStartMs, &out) == 0 && out.find("window id") != std::string::npos;
    })) << m_display
        << "\n"
        << server.output() << manager.output();

    Child child(program());
    ASSERT_TRUE(Eventually([&] { return sessionOpen(); })) << child.output();
    key(window("Camera$"), "o");
    const std::string remote = window("Remote$");
    ASSERT_FALSE(remote.empty()) << child.output();
    key(remote, "Down");  // the Video page: the viewfinder runs
    ASSERT_TRUE(Eventually([&] { return count("recv CMD 0x901D") > 0; })) << child.output();
    ASSERT_EQ(kill(server.pid(), SIGKILL), 0);

    auto code = child.wait(kEndBoundMs);
    ASSERT_TRUE(code.has_value()) << "still running after " << kEndBoundMs << " ms\n" << child.output();
    EXPECT_GE(*code, 0) << "ended by a signal\n" << child.output();
    const std::string t = ReadFile(m_dirs.trace());
    const size_t off = t.rfind("recv CMD 0x900C"), end = t.find("recv CMD 0x9009"), close = t.find("recv CMD 0x1003");
    ASSERT_NE(off, std::string::npos) << t.substr(t.size() > 2000 ? t.size() - 2000 : 0);
    ASSERT_NE(end, std::string::npos);
    ASSERT_NE(close, std::string::npos);
    EXPECT_LT(off, end);
    EXPECT_LT(end, close);
    EXPECT_FALSE(portSocketLeft());
}

// A signal in the first moments after the start, before the program's
// handlers are up: the program still ends the normal way. The test holds
// SIGTERM blocked while it starts the program, so at 0 ms the signal is
// already waiting at the program's first instruction.
TEST_F(SignalTest, JustAfterTheStartEndsTheNormalWay) {
    for (int delayMs : {0, 2, 10, 30, 60, 120}) {
        SCOPED_TRACE(delayMs);
        sigset_t term, old;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &old), 0);
        auto child = std::make_unique<Child>(program());
        ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &old, nullptr), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ASSERT_EQ(kill(child->pid(), SIGTERM), 0);
        auto code = child->wait(kStartMs);
        ASSERT_TRUE(code.has_value()) << child->output();
        EXPECT_EQ(*code, 0) << child->output();
    }
}

// A second start while the first runs iconified brings the first one's
// windows back, then ends with 20 as before.
TEST_F(SignalTest, ASecondStartShowsTheRunningOnesWindows) {
    if (!HaveDisplay()) GTEST_SKIP() << "needs an X server and xdotool";
    Child child(program());
    ASSERT_TRUE(Eventually([&] { return sessionOpen(); })) << child.output();
    ASSERT_FALSE(window("Camera$").empty()) << child.output();
    ASSERT_EQ(RunToEnd(command({"HIDE"}), kStartMs), 0);
    ASSERT_TRUE(Eventually([&] { return !visible("Camera$"); }, 5000));
    Child second(program());
    EXPECT_EQ(second.wait(kStartMs), 20) << second.output();
    EXPECT_TRUE(Eventually([&] { return visible("Camera$"); }, 5000));
    EXPECT_EQ(count("recv CMD 0x1002"), 1);  // the second one never opened the camera
    ASSERT_EQ(RunToEnd(command({"QUIT"}), kStartMs), 0);
    expectCleanEnd(child);
}

// The camera stops answering while the remote window waits on it: during
// the wait for the camera's button, and during a download. A signal then
// ends the program within one time-out, the normal way.
struct HangCase {
    const char* name;
    const char* faults;
    bool buttonWait;
};

class CameraHangTest : public SignalTest, public ::testing::WithParamInterface<HangCase> {
protected:
    // The remote window's Take shoot (Ctrl+T) with the camera hanging under
    // it; the remote window's id.
    std::string shootIntoTheHang(Child& child) {
        if (GetParam().buttonWait) {
            fs::create_directories(m_dirs.root() / "config" / "Snapdeck");
            std::ofstream(m_dirs.root() / "config" / "Snapdeck" / "Snapdeck.conf") << "[Wrmt]\nwaitForButton=true\n";
        }
        EXPECT_TRUE(Eventually([&] { return sessionOpen(); })) << child.output();
        key(window("Camera$"), "o");
        const std::string remote = window("Remote$");
        EXPECT_FALSE(remote.empty()) << child.output();
        EXPECT_TRUE(Eventually([&] { return count("recv CMD 0x9008") == 1; })) << child.output();
        key(remote, "ctrl+t");  // Take shoot
        EXPECT_TRUE(Eventually([&] { return count("# fault: hang") > 0; })) << child.output();
        return remote;
    }
    ChildOptions hanging() const { return program({{"SNAPDECK_VIRTUAL_FAULTS", GetParam().faults}}); }
};

TEST_P(CameraHangTest, SigtermEndsWithinOneTimeOut) {
    if (!HaveDisplay()) GTEST_SKIP() << "needs an X server and xdotool";
    Child child(hanging());
    shootIntoTheHang(child);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
    auto code = child.wait(kEndBoundMs);
    ASSERT_TRUE(code.has_value()) << "still running after " << kEndBoundMs << " ms\n" << child.output();
    EXPECT_EQ(*code, 0) << child.output();
    EXPECT_FALSE(portSocketLeft());
    for (const auto& e : fs::directory_iterator(m_dirs.ram()))
        EXPECT_NE(e.path().extension(), ".jpg") << "a picture from a camera that stopped: " << e.path();
}

// Escape ends the button wait at once, whatever the camera does: the
// program is awake again (the port answers) well before the polls that
// would give up on the camera, each a time-out, are over.
TEST_P(CameraHangTest, EscapeEndsTheButtonWaitAtOnce) {
    if (!GetParam().buttonWait) GTEST_SKIP() << "only the button wait";
    if (!HaveDisplay()) GTEST_SKIP() << "needs an X server and xdotool";
    Child child(hanging());
    const std::string remote = shootIntoTheHang(child);
    ASSERT_FALSE(HasFailure());
    key(remote, "Escape");
    std::string reply;
    EXPECT_EQ(RunToEnd(command({"-t", "6", "SHOW"}), kStartMs, &reply), 0) << reply << child.output();
    ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
    EXPECT_TRUE(child.wait(kEndBoundMs).has_value()) << child.output();
}

INSTANTIATE_TEST_SUITE_P(Waits, CameraHangTest,
                         ::testing::Values(
                             // The button wait polls ten times a second; the remote window's own
                             // event polls before it are far fewer.
                             HangCase{"ButtonWait", "hang-after:0x9013:25", true},
                             HangCase{"Download", "hang-after:0x901B:1", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
