// SPDX-License-Identifier: GPL-3.0-or-later
// snapdeck's command line and what it tells a user at a terminal: --help
// and --version without a display, --virtual, usage errors, and the
// checklist when no camera could be used.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_process.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWaitMs = 20000;

class CommandLineTest : public ::testing::Test {
protected:
    ProgramDirs m_dirs;

    // The program with its own directories, no display and no camera stack
    // chosen: what the options do must not depend on either.
    ChildOptions program(std::vector<std::string> args) const {
        ChildOptions o;
        o.argv = {SNAPDECK_BIN};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.set = m_dirs.environment();
        o.set.erase("QT_QPA_PLATFORM");
        o.unset = {"DISPLAY",      "WAYLAND_DISPLAY",         "QT_QPA_PLATFORM",
                   "SNAPDECK_USB", "SNAPDECK_VIRTUAL_FAULTS", "SNAPDECK_VIRTUAL_CAMERAS"};
        return o;
    }
    std::string trace() const {
        std::ifstream in(m_dirs.trace());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(CommandLineTest, HelpAndVersionPrintAndExit0WithoutADisplay) {
    struct Row {
        std::vector<std::string> args;
        std::vector<std::string> printed;
    } rows[] = {
        {{"--help"},
         {"Usage: snapdeck [--virtual] [--wait-for-camera]", "--virtual", "--wait-for-camera", "--version",
          "Help document: /", "Docs/Snapdeck.html"}},
        {{"-h"}, {"Usage: snapdeck"}},
        {{"--version"}, {"Snapdeck 1.3 [", "-linux] ("}},
        {{"--virtual", "--version"}, {"Snapdeck 1.3 ["}},
        // Qt's own options are taken as any Qt program takes them.
        {{"-style", "fusion", "--version"}, {"Snapdeck 1.3 ["}},
        {{"-reverse", "--style=fusion", "-platform", "offscreen", "--version"}, {"Snapdeck 1.3 ["}},
    };
    for (const Row& row : rows) {
        std::string out;
        EXPECT_EQ(RunToEnd(program(row.args), kWaitMs, &out), 0) << row.args[0] << ": " << out;
        for (const std::string& text : row.printed)
            EXPECT_NE(out.find(text), std::string::npos) << text << " in " << out;
        EXPECT_EQ(out.find("Can't open"), std::string::npos) << out;
    }
}

TEST_F(CommandLineTest, UnknownOptionsAndArgumentsAreAOneLineUsageErrorWith20) {
    struct Row {
        std::vector<std::string> args;
        const char* line;
    } rows[] = {
        {{"--bogus"}, "snapdeck: unknown option '--bogus' (see snapdeck --help)\n"},
        {{"--help", "-x"}, "snapdeck: unknown option '-x' (see snapdeck --help)\n"},
        {{"picture.jpg"}, "snapdeck: unexpected argument 'picture.jpg' (see snapdeck --help)\n"},
        {{"-style"}, "snapdeck: option '-style' needs a value (see snapdeck --help)\n"},
    };
    for (const Row& row : rows) {
        std::string out;
        EXPECT_EQ(RunToEnd(program(row.args), kWaitMs, &out), 20) << out;
        EXPECT_EQ(out, row.line);
    }
    EXPECT_FALSE(fs::exists(m_dirs.trace()));
}

TEST_F(CommandLineTest, VirtualRunsOnTheVirtualCamera) {
    ChildOptions o = program({"--virtual"});
    o.set["QT_QPA_PLATFORM"] = "offscreen";
    Child child(o);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (trace().find("send RESP 0x2001 tid=0") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(trace().find("send RESP 0x2001 tid=0"), std::string::npos) << child.output();
    ChildOptions quit = program({});
    quit.argv = {SNAPDECK_CMD_BIN, "QUIT"};
    EXPECT_EQ(RunToEnd(quit, kWaitMs), 0);
    EXPECT_EQ(child.wait(kWaitMs), 0);
}

// The notice and exit code stay; a terminal also gets what to check.
TEST_F(CommandLineTest, WithoutACameraATerminalGetsTheChecklist) {
    for (bool terminal : {true, false}) {
        ChildOptions o = program({"--virtual"});
        o.set["QT_QPA_PLATFORM"] = "offscreen";
        o.set["SNAPDECK_VIRTUAL_CAMERAS"] = "0";
        o.terminal = terminal;
        Child child(o);
        EXPECT_EQ(child.wait(kWaitMs), 10);
        const std::string out = child.output();
        if (terminal) {
            for (const char* item : {"Snapdeck could not use a camera", "PC (playback) mode", "USB cable",
                                     "udev rule 70-snapdeck.rules", "no other program holds it", "Docs/Snapdeck.html"})
                EXPECT_NE(out.find(item), std::string::npos) << item << " in " << out;
        } else {
            EXPECT_EQ(out.find("could not use a camera"), std::string::npos) << out;
        }
    }
}

// The desktop entry's start: without a camera the program stays, its port
// answers (the old start had ended after its notice), and a quit ends it
// the normal way.
TEST_F(CommandLineTest, WaitForCameraStaysWithoutACamera) {
    ChildOptions o = program({"--virtual", "--wait-for-camera"});
    o.set["QT_QPA_PLATFORM"] = "offscreen";
    o.set["SNAPDECK_VIRTUAL_CAMERAS"] = "0";
    Child child(o);
    ChildOptions show = program({});
    show.argv = {SNAPDECK_CMD_BIN, "SHOW"};
    ASSERT_TRUE(Eventually([&] { return RunToEnd(show, kWaitMs) == 0; }, kWaitMs)) << child.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // past the notice of a start without it
    EXPECT_EQ(RunToEnd(show, kWaitMs), 0) << child.output();
    ChildOptions quit = program({});
    quit.argv = {SNAPDECK_CMD_BIN, "QUIT"};
    EXPECT_EQ(RunToEnd(quit, kWaitMs), 0);
    EXPECT_EQ(child.wait(kWaitMs), 0) << child.output();
}

}  // namespace
