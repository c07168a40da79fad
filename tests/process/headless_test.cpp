// SPDX-License-Identifier: GPL-3.0-or-later
// snapdeck --headless on the virtual camera with no display at all: no X
// or Wayland server, no Qt platform, no display library in the process.
// It holds the camera open, serves the port, follows the camera off the
// bus and back, and leaves it as the desktop program does.

#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <vector>
#include <filesystem>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "platform/port/command_port.h"
#include "platform/port/port_client.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStartMs = 20000;

class HeadlessTest : public ::testing::Test {
protected:
    ProgramDirs m_dirs;
    const fs::path m_dir = m_dirs.root();

    ChildOptions headless(std::vector<std::string> words = {}, const std::map<std::string, std::string>& env = {},
                          const fs::path& trace = {}) const {
        ChildOptions o = m_dirs.program({{"SNAPDECK_VIRTUAL_BUTTON", "0"}});
        o.set.erase("QT_QPA_PLATFORM");
        o.unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY"};
        for (const auto& [k, v] : env) o.set[k] = v;
        if (!trace.empty()) o.set["SNAPDECK_VIRTUAL_TRACE"] = trace.string();
        words.insert(words.begin(), {SNAPDECK_BIN, "--headless"});
        o.argv = std::move(words);
        return o;
    }
    int command(std::vector<std::string> words, std::string* output = nullptr) const {
        return RunToEnd(m_dirs.command(std::move(words)), kStartMs, output).value_or(-1);
    }
    static int Count(const fs::path& trace, const std::string& prefix) {
        std::istringstream in(ReadFile(trace));
        int n = 0;
        for (std::string line; std::getline(in, line);) n += line.rfind(prefix, 0) == 0;
        return n;
    }
    int count(const std::string& prefix) const { return Count(m_dirs.trace(), prefix); }
    static bool SessionOpen(const fs::path& trace) { return Count(trace, "send RESP 0x2001 tid=0") > 0; }
    bool waitForSession() const {
        return Eventually([&] { return SessionOpen(m_dirs.trace()); }, kStartMs);
    }
    fs::path socket(const std::string& name = "Snapdeck") const {
        return m_dir / "run" / "Snapdeck" / (name + ".sock");
    }
};

// Every library the process has mapped that speaks to a display.
std::string DisplayLibraries(pid_t pid) {
    std::istringstream maps(ReadFile("/proc/" + std::to_string(pid) + "/maps"));
    std::string found;
    for (std::string line; std::getline(maps, line);)
        for (const char* lib : {"libX11", "libxcb", "libwayland", "libQt6Gui", "libQt6Widgets", "libEGL", "libGL"})
            if (line.find(lib) != std::string::npos && found.find(lib) == std::string::npos)
                found += lib + std::string(" ");
    return found;
}

// How often the kernel has run any thread of the process, and its CPU time.
std::pair<long long, long long> RunsAndTicks(pid_t pid) {
    long long runs = 0, ticks = 0;
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& entry : fs::directory_iterator(task)) {
        std::istringstream sched(ReadFile(entry.path() / "schedstat"));
        long long ran = 0, waited = 0, slices = 0;
        sched >> ran >> waited >> slices;
        runs += slices;
        // utime and stime are the 14th and 15th fields, after the name in parentheses.
        const std::string stat = ReadFile(entry.path() / "stat");
        std::istringstream rest(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 15 && rest >> field; ++i)
            if (i >= 14) ticks += std::stoll(field);
    }
    return {runs, ticks};
}

class HeadlessSignalTest : public HeadlessTest, public ::testing::WithParamInterface<int> {};

TEST_P(HeadlessSignalTest, TakesAPictureWithoutADisplayAndLeavesTheCameraCleanOnASignal) {
    Child child(headless());
    ASSERT_TRUE(waitForSession()) << child.output();
    ASSERT_TRUE(Eventually([&] { return fs::exists(socket()); })) << child.output();
    EXPECT_EQ(DisplayLibraries(child.pid()), "");
#ifdef SNAPDECK_DESKTOP
    // The desktop program gave its place to the headless one at once.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(child.pid()) + "/exe").filename(), "snapdeck-headless");
#endif
    const fs::path picture = m_dir / "shot.jpg";
    std::string out;
    ASSERT_EQ(command({"TakeShoot", picture.string()}, &out), 0) << out << child.output();
    EXPECT_EQ(ReadFile(picture).substr(0, 2), "\xff\xd8");
    EXPECT_EQ(count("recv CMD 0x9008"), 1);
    EXPECT_EQ(count("recv CMD 0x9009"), 1);
    // A series holds the camera in shooting mode when the signal comes.
    ASSERT_EQ(command({"Hold", "600"}, &out), 0) << out;
    ASSERT_EQ(command({"TakeShoot", picture.string()}, &out), 0) << out;
    EXPECT_EQ(count("recv CMD 0x9008"), 2);
    EXPECT_EQ(count("recv CMD 0x9009"), 1);

    ASSERT_EQ(kill(child.pid(), GetParam()), 0);
    EXPECT_EQ(child.wait(kStartMs), 0) << child.output();
    // Shooting mode left and CloseSession, as the desktop program leaves it.
    EXPECT_EQ(count("recv CMD 0x9009"), 2);
    EXPECT_EQ(count("recv CMD 0x1003"), 1);
    EXPECT_FALSE(fs::exists(socket()));
    EXPECT_NE(child.output().find("Ending on a signal"), std::string::npos) << child.output();
}

INSTANTIATE_TEST_SUITE_P(Signals, HeadlessSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP), [](const auto& info) {
    return std::string(info.param == SIGINT ? "CtrlC" : info.param == SIGHUP ? "Sighup" : "Sigterm");
});

// A recording runs when the signal comes: it is ended whole, the
// viewfinder switched off, shooting mode left and the session closed.
TEST_F(HeadlessTest, ASignalDuringARecordingLeavesTheCameraClean) {
    Child child(headless());
    ASSERT_TRUE(waitForSession()) << child.output();
    std::string out;
    const fs::path frame = m_dir / "frame.jpg", video = m_dir / "live.y4m";
    ASSERT_EQ(command({"SaveFrame", frame.string()}, &out), 0) << out << child.output();
    EXPECT_EQ(ReadFile(frame).substr(0, 2), "\xff\xd8");
    ASSERT_EQ(command({"StartRecord", video.string()}, &out), 0) << out << child.output();
    ASSERT_TRUE(Eventually([&] { return count("recv CMD 0x901D") >= 5; })) << child.output();
    EXPECT_EQ(command({"Status"}, &out), 0) << out;
    EXPECT_NE(out.find(" recording yes "), std::string::npos) << out;

    ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
    EXPECT_EQ(child.wait(kStartMs), 0) << child.output();
    EXPECT_EQ(ReadFile(video).rfind("YUV4MPEG2 ", 0), 0u);
    std::vector<std::string> ops;
    std::istringstream trace(ReadFile(m_dirs.trace()));
    for (std::string line; std::getline(trace, line);)
        if (line.rfind("recv CMD ", 0) == 0 && line.rfind("recv CMD 0x9013", 0) != 0)  // events aside
            ops.push_back(line.substr(9, 6));
    ASSERT_GE(ops.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(ops.end() - 3, ops.end()),
              (std::vector<std::string>{"0x900C", "0x9009", "0x1003"}));  // viewfinder off, shooting mode, session
}

// A pipe's reader that takes a little and leaves ends the recording with
// that reason, and the camera is let go of as by StopRecord.
TEST_F(HeadlessTest, ARecordingEndsWhenThePipesReaderLeaves) {
    Child child(headless());
    ASSERT_TRUE(waitForSession()) << child.output();
    const fs::path pipe = m_dir / "live.y4m";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    ChildOptions reader = m_dirs.command({});
    reader.argv = {"/bin/sh", "-c", "head -c 100000 \"$0\" >/dev/null", pipe.string()};
    Child taker(reader);
    std::string out;
    ASSERT_EQ(command({"StartRecord", pipe.string()}, &out), 0) << out << child.output();
    EXPECT_EQ(taker.wait(kStartMs), 0);
    ASSERT_TRUE(Eventually([&] { return child.output().find(" ended: ") != std::string::npos; })) << child.output();
    EXPECT_NE(child.output().find("Recording to " + pipe.string() + " ended: the pipe's reader has gone"),
              std::string::npos)
        << child.output();
    EXPECT_EQ(command({"Status"}, &out), 0) << out;
    EXPECT_NE(out.find(" shooting no pictures 0 last \"\" recording no "), std::string::npos) << out;
    EXPECT_EQ(count("recv CMD 0x900C"), 1);  // the viewfinder off
    EXPECT_EQ(count("recv CMD 0x9009"), 1);  // shooting mode left
    EXPECT_EQ(command({"QUIT"}), 0);
    EXPECT_EQ(child.wait(kStartMs), 0);
}

TEST_F(HeadlessTest, ASecondInstanceSaysWhichRunsAndQuitEndsTheFirst) {
    Child first(headless());
    ASSERT_TRUE(waitForSession()) << first.output();
    ASSERT_TRUE(Eventually([&] { return fs::exists(socket()); })) << first.output();
    const std::string running = "Snapdeck is already running (headless, pid " + std::to_string(first.pid()) + ")";
    std::string out;
    EXPECT_EQ(RunToEnd(headless(), kStartMs, &out), 20);
    EXPECT_NE(out.find(running), std::string::npos) << out;
#ifdef SNAPDECK_DESKTOP
    EXPECT_EQ(RunToEnd(m_dirs.program(), kStartMs, &out), 20);
    EXPECT_NE(out.find(running), std::string::npos) << out;
#endif
    EXPECT_EQ(count("recv CMD 0x1002"), 1);  // no second one reached the camera

    EXPECT_EQ(command({"QUIT"}, &out), 0) << out;
    EXPECT_EQ(first.wait(kStartMs), 0) << first.output();
    EXPECT_EQ(count("recv CMD 0x1003"), 1);
}

#ifdef SNAPDECK_DESKTOP
TEST_F(HeadlessTest, DoesNotStartWhileTheDesktopProgramRuns) {
    Child desktop(m_dirs.program());
    ASSERT_TRUE(waitForSession()) << desktop.output();
    ASSERT_TRUE(Eventually([&] { return fs::exists(socket()); })) << desktop.output();
    std::string out;
    EXPECT_EQ(RunToEnd(headless(), kStartMs, &out), 20);
    EXPECT_NE(out.find("Snapdeck is already running (desktop, pid " + std::to_string(desktop.pid()) + ")"),
              std::string::npos)
        << out;
    EXPECT_EQ(count("recv CMD 0x1002"), 1);
    EXPECT_EQ(command({"QUIT"}), 0);
    EXPECT_EQ(desktop.wait(kStartMs), 0);
}
#endif

// The camera leaves the bus while the program runs: a picture asked for
// meanwhile fails, and the session opens again once the camera is back,
// without a look at the bus every second.
TEST_F(HeadlessTest, FollowsTheCameraOffTheBusAndBack) {
    Child child(headless({}, {{"SNAPDECK_VIRTUAL_FAULTS", "replug-after:0x1001:1:3"}}));
    ASSERT_TRUE(waitForSession()) << child.output();
    ASSERT_TRUE(Eventually([&] { return count("# fault: replug") == 1; }));
    const fs::path picture = m_dir / "away.jpg";
    EXPECT_EQ(command({"TakeShoot", picture.string()}), 5);
    EXPECT_FALSE(fs::exists(picture));
    std::string out;
    EXPECT_EQ(command({"Status"}, &out), 0) << out;
    EXPECT_NE(out.find(" connected no "), std::string::npos) << out;
    EXPECT_NE(out.find("VC1000"), std::string::npos) << out;  // the camera waited for
    ASSERT_TRUE(Eventually([&] { return count("recv CMD 0x1002") == 2; })) << child.output();
    EXPECT_EQ(command({"Status"}, &out), 0) << out;
    EXPECT_NE(out.find(" connected yes "), std::string::npos) << out;
    EXPECT_EQ(command({"TakeShoot", picture.string()}, &out), 0) << out << child.output();
    EXPECT_EQ(ReadFile(picture).substr(0, 2), "\xff\xd8");
    EXPECT_EQ(command({"QUIT"}), 0);
    EXPECT_EQ(child.wait(kStartMs), 0);
    EXPECT_EQ(count("recv CMD 0x1003"), 1);
}

// Two cameras on one bus, one instance each, each addressed by its serial
// number.
TEST_F(HeadlessTest, TwoInstancesServeTwoCamerasBySerialNumber) {
    const std::map<std::string, std::string> bus{{"SNAPDECK_VIRTUAL", "cameras=2"}};
    const fs::path traceA = m_dir / "a.txt", traceB = m_dir / "b.txt";
    Child a(headless({"--serial", "VC1000"}, bus, traceA));
    Child b(headless({"--serial", "VC1001"}, bus, traceB));
    ASSERT_TRUE(Eventually([&] { return SessionOpen(traceA) && SessionOpen(traceB); }, kStartMs))
        << a.output() << b.output();
    ASSERT_TRUE(
        Eventually([&] { return fs::exists(socket("Snapdeck-VC1000")) && fs::exists(socket("Snapdeck-VC1001")); }));

    const fs::path picture = m_dir / "b.jpg";
    std::string out;
    ASSERT_EQ(command({"--serial", "VC1001", "TakeShoot", picture.string()}, &out), 0) << out << b.output();
    EXPECT_EQ(ReadFile(picture).substr(0, 2), "\xff\xd8");
    EXPECT_EQ(Count(traceB, "recv CMD 0x9008"), 1);
    EXPECT_EQ(Count(traceA, "recv CMD 0x9008"), 0);
    // Each opened the camera it was told to: the first on the bus is VC1000.
    EXPECT_NE(a.output().find("Camera init ok"), std::string::npos) << a.output();
    // No instance has the plain name.
    EXPECT_EQ(command({"QUIT"}), 20);

    EXPECT_EQ(command({"--serial", "VC1000", "QUIT"}), 0);
    EXPECT_EQ(command({"--serial", "VC1001", "QUIT"}), 0);
    EXPECT_EQ(a.wait(kStartMs), 0);
    EXPECT_EQ(b.wait(kStartMs), 0);
    EXPECT_EQ(Count(traceA, "recv CMD 0x1003"), 1);
    EXPECT_EQ(Count(traceB, "recv CMD 0x1003"), 1);
}

TEST_F(HeadlessTest, WaitsForACameraWithTheSerialNumberAskedFor) {
    Child child(headless({"--serial", "NOSUCH", "--wait-for-camera"}));  // what it does anyway
    ASSERT_TRUE(Eventually([&] { return fs::exists(socket("Snapdeck-NOSUCH")); })) << child.output();
    ASSERT_TRUE(Eventually([&] { return child.output().find("waiting for it") != std::string::npos; }));
    EXPECT_EQ(count("recv CMD 0x1002"), 0);
    std::string out;
    EXPECT_EQ(command({"--serial", "NOSUCH", "TakeShoot", (m_dir / "x.jpg").string()}, &out), 5) << out;
    EXPECT_EQ(command({"--serial", "NOSUCH", "QUIT"}), 0);
    EXPECT_EQ(child.wait(kStartMs), 0);
}

// A client that sends its next command the moment the last reply came:
// the request read while that reply went out is not left waiting for a
// descriptor that is not readable again.
TEST_F(HeadlessTest, AnswersCommandsSentBackToBack) {
    Child child(headless());
    ASSERT_TRUE(waitForSession()) << child.output();
    ASSERT_TRUE(Eventually([&] { return fs::exists(socket()); })) << child.output();
    setenv("XDG_RUNTIME_DIR", (m_dir / "run").c_str(), 1);
    const std::string path = platform::port::PortPath(platform::port::kPortBaseName, false);
    for (int i = 0; i < 200; ++i) {
        std::string reply, error;
        ASSERT_TRUE(platform::port::SendCommand(path, "Hold 0", 5000, &reply, &error)) << i << ": " << error;
        ASSERT_EQ(reply, "OK 1") << i;
    }
    EXPECT_EQ(command({"QUIT"}), 0);
    EXPECT_EQ(child.wait(kStartMs), 0);
}

// A Hold's lease is the one timer: once it has passed without a picture
// the camera leaves shooting mode by itself.
TEST_F(HeadlessTest, AHoldEndsByItselfOnceItsLeasePasses) {
    Child child(headless());
    ASSERT_TRUE(waitForSession()) << child.output();
    std::string out;
    ASSERT_EQ(command({"Hold", "1"}, &out), 0) << out << child.output();
    EXPECT_EQ(count("recv CMD 0x9008"), 1);
    EXPECT_TRUE(Eventually([&] { return count("recv CMD 0x9009") == 1; }, kStartMs)) << child.output();
    EXPECT_EQ(command({"QUIT"}), 0);
    EXPECT_EQ(child.wait(kStartMs), 0);
    EXPECT_EQ(count("recv CMD 0x9009"), 1);
}

// Idle with the camera open, nothing wakes the process: no thread runs and
// no CPU time is spent.
TEST_F(HeadlessTest, IdleWithTheCameraOpenItNeverWakes) {
    Child child(headless());
    ASSERT_TRUE(waitForSession()) << child.output();
    ASSERT_TRUE(Eventually([&] { return child.output().find("Camera init ok") != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto before = RunsAndTicks(child.pid());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto after = RunsAndTicks(child.pid());
    EXPECT_EQ(after.first, before.first) << "runs";
    EXPECT_EQ(after.second, before.second) << "CPU ticks";
    EXPECT_EQ(command({"QUIT"}), 0);
    EXPECT_EQ(child.wait(kStartMs), 0);
}

TEST_F(HeadlessTest, LogsToAFileAtTheLevelAsked) {
    const fs::path log = m_dir / "snapdeck.log";
    {
        // A message that ends in a line end of its own ("Could not exit
        // shooting mode!"), and one that holds one.
        Child child(headless({"--log-level", "debug", "--log-file", log.string()},
                             {{"SNAPDECK_VIRTUAL_FAULTS", "fail:0x9009:0x2002"}}));
        ASSERT_TRUE(waitForSession()) << child.output();
        EXPECT_EQ(command({"set", "Camera Owner", "Line one\nLine two"}), 0);
        EXPECT_EQ(command({"QUIT"}), 0);
        EXPECT_EQ(child.wait(kStartMs), 0);
        EXPECT_NE(child.output().find("debug: [bgn] SearchCameras()"), std::string::npos) << child.output();
    }
    const std::string first = ReadFile(log);
    std::istringstream lines(first);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) << "'" << line << "'";
    EXPECT_NE(first.find("info: Camera Owner set to Line one Line two\n"), std::string::npos) << first;
    EXPECT_NE(first.find("debug: [bgn] SearchCameras()"), std::string::npos) << first;
    EXPECT_NE(first.find("info: Camera init ok"), std::string::npos) << first;
    EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    Child quiet(headless({"--log-level=error", "--log-file", log.string()}));
    ASSERT_TRUE(Eventually([&] { return count("send RESP 0x2001 tid=0") == 2; })) << quiet.output();
    EXPECT_EQ(command({"QUIT"}), 0);
    EXPECT_EQ(quiet.wait(kStartMs), 0);
    EXPECT_EQ(quiet.output(), "");
    EXPECT_EQ(ReadFile(log), first);  // appended to, and nothing at error level came
}

// Standard error into a reader that has gone: the log's lines are lost, the
// program is not.
TEST_F(HeadlessTest, KeepsRunningWhenItsLogReaderGoesAway) {
    ChildOptions o = headless();
    // As a service manager starts it: SIGPIPE not ignored already.
    const std::string run = "env --default-signal=PIPE \"$0\" \"$@\" 2>&1 | head -c 1 >/dev/null";
    o.argv.insert(o.argv.begin(), {"/bin/sh", "-c", run});
    Child shell(o);
    ASSERT_TRUE(waitForSession()) << shell.output();
    std::string out;
    EXPECT_EQ(command({"TakeShoot", (m_dir / "p.jpg").string()}, &out), 0) << out;
    EXPECT_EQ(command({"QUIT"}), 0);
    EXPECT_EQ(shell.wait(kStartMs), 0);
    EXPECT_EQ(count("recv CMD 0x1003"), 1);
}

TEST_F(HeadlessTest, RefusesAWrongCommandLine) {
    const struct {
        std::vector<std::string> words;
        const char* says;
    } cases[] = {
        {{"--serial", "../x"}, "is no serial number"},
        {{"--serial"}, "needs a value"},
        {{"--log-level", "loud"}, "is not debug, info, warn or error"},
        {{"--log-file", "/nonexistent/dir/log"}, "cannot open the log file /nonexistent/dir/log"},
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"picture.jpg"}, "unexpected argument 'picture.jpg'"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(RunToEnd(headless(c.words), kStartMs, &out), 20) << c.words[0];
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
    EXPECT_EQ(count("recv CMD 0x1002"), 0);
    std::string help;
    EXPECT_EQ(RunToEnd(headless({"--help"}), kStartMs, &help), 0);
    EXPECT_NE(help.find("Usage: snapdeck --headless"), std::string::npos) << help;
}

}  // namespace
