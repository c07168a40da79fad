// The program as a user runs it: exit codes 0, 10 and 20, the start-up
// error on a terminal, Ctrl-C, single instance and the command port.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_process.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStartMs = 20000;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Polls until the condition holds or the deadline passes.
template <class F>
bool eventually(F condition, int timeoutMs = kStartMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class ProgramTest : public ::testing::Test {
protected:
    ProgramDirs m_dirs;
    const fs::path m_dir = m_dirs.root();

    fs::path trace() const { return m_dirs.trace(); }

    ChildOptions program(std::map<std::string, std::string> extra = {}) const {
        ChildOptions o;
        o.argv = {SNAPDECK_BIN};
        o.set = m_dirs.environment();
        o.set["SNAPDECK_USB"] = "virtual";
        o.unset = {"SNAPDECK_VIRTUAL_FAULTS", "SNAPDECK_VIRTUAL_CAMERAS", "SNAPDECK_VIRTUAL"};
        for (auto& [k, v] : extra) o.set[k] = v;
        return o;
    }

    ChildOptions command(std::vector<std::string> words) const {
        ChildOptions o = program();
        o.argv = {SNAPDECK_CMD_BIN};
        o.argv.insert(o.argv.end(), words.begin(), words.end());
        return o;
    }

    // The session is open once the camera has answered OpenSession.
    bool sessionOpen() const { return readFile(trace()).find("send RESP 0x2001 tid=0") != std::string::npos; }
    int count(const std::string& what) const {
        const std::string t = readFile(trace());
        int n = 0;
        for (size_t p = t.find(what); p != std::string::npos; p = t.find(what, p + 1)) ++n;
        return n;
    }

};

TEST_F(ProgramTest, EmptyBusShowsTheNoticeAndExitsWith10) {
    // The two seconds of the notice are the behaviour under test.
    auto code = RunToEnd(program({{"SNAPDECK_VIRTUAL_CAMERAS", "0"}}), kStartMs);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 10);
    EXPECT_EQ(count("recv CMD 0x1002"), 0);
}

TEST_F(ProgramTest, CameraThatCannotOpenASessionExitsWith10) {
    auto code = RunToEnd(program({{"SNAPDECK_VIRTUAL_FAULTS", "fail:0x1002:0x2002:3"}}), kStartMs);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 10);
    EXPECT_EQ(count("recv CMD 0x1002"), 3);
}

struct MissingService {
    const char* name;
    std::map<std::string, std::string> set;
    bool terminal;
    const char* message;  // on the terminal; nothing is printed elsewhere
};

class MissingServiceTest : public ProgramTest, public ::testing::WithParamInterface<MissingService> {};

TEST_P(MissingServiceTest, ReportsCantOpenAndExitsWith20) {
    const MissingService& p = GetParam();
    ChildOptions o = program(p.set);
    o.terminal = p.terminal;
    o.unset.insert(o.unset.end(), {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"});
    if (!p.set.count("QT_QPA_PLATFORM")) o.set.erase("QT_QPA_PLATFORM"), o.unset.push_back("QT_QPA_PLATFORM");
    Child child(o);
    auto code = child.wait(kStartMs);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 20);
    std::string out = child.output();
    if (p.terminal) {
        EXPECT_NE(out.find(std::string(p.message) + "\r\n"), std::string::npos) << out;
    } else {
        EXPECT_EQ(out.find("Can't open"), std::string::npos) << out;
    }
    EXPECT_FALSE(fs::exists(trace()));
}

INSTANTIATE_TEST_SUITE_P(
    Services, MissingServiceTest,
    ::testing::Values(MissingService{"NoDisplayOnATerminal", {}, true, "Can't open xcb v6"},
                      MissingService{"NoDisplayWithoutATerminal", {}, false, ""},
                      MissingService{"NamedPluginWithoutDisplay", {{"QT_QPA_PLATFORM", "xcb"}}, true,
                                     "Can't open xcb v6"},
                      MissingService{"UnknownUsbStack",
                                     {{"QT_QPA_PLATFORM", "offscreen"}, {"SNAPDECK_USB", "nosuchstack"}},
                                     true, "Can't open nosuchstack v1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C, and the SIGTERM of a logout, end the program the normal way.
class BreakSignalTest : public ProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(BreakSignalTest, EndsTheLoopNormallyAndClosesTheSession) {
    Child child(program());
    ASSERT_TRUE(eventually([&] { return sessionOpen(); })) << child.output();
    ASSERT_EQ(kill(child.pid(), GetParam()), 0);
    auto code = child.wait(kStartMs);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(count("recv CMD 0x1003"), 1);
    EXPECT_EQ(count("send RESP 0x2001"), 3);  // OpenSession, GetDeviceInfo and CloseSession
    // The camera window's place is kept under its ID in the user's settings.
    EXPECT_NE(readFile(m_dir / "config" / "Snapdeck" / "Snapdeck.conf").find("[Wcam]"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, BreakSignalTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(info.param == SIGINT ? "CtrlC" : "Sigterm"); });

TEST_F(ProgramTest, SecondInstanceExitsWith20AndQuitEndsTheFirst) {
    Child first(program());
    ASSERT_TRUE(eventually([&] { return sessionOpen(); })) << first.output();

    auto second = RunToEnd(program(), kStartMs);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, 20);
    EXPECT_EQ(count("recv CMD 0x1002"), 1);  // the second never reached the camera

    std::string reply;
    auto quit = RunToEnd(command({"QUIT"}), kStartMs, &reply);
    ASSERT_TRUE(quit.has_value());
    EXPECT_EQ(*quit, 0) << reply;
    auto code = first.wait(kStartMs);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(count("recv CMD 0x1003"), 1);
}

TEST_F(ProgramTest, PortRefusesWhatItCannotRunAndChangesNothing) {
    Child child(program());
    ASSERT_TRUE(eventually([&] { return sessionOpen(); })) << child.output();
    struct Case {
        std::vector<std::string> words;
        int exit;
    } cases[] = {
        {{"NoSuchCommand"}, 10},
        {{"QUIT", "now"}, 10},
        {{std::string(10000, 'Q')}, 10},
        {{"show"}, 0},
        {{"HIDE"}, 0},
        {{"SHOW"}, 0},
    };
    for (const Case& c : cases) {
        std::string out;
        auto code = RunToEnd(command(c.words), kStartMs, &out);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, c.exit) << c.words[0].substr(0, 20) << ": " << out;
    }
    EXPECT_FALSE(child.wait(0).has_value()) << "the program ended";
    EXPECT_EQ(count("recv CMD 0x1003"), 0);
    ASSERT_EQ(RunToEnd(command({"quit"}), kStartMs), 0);
    EXPECT_EQ(child.wait(kStartMs), 0);
}

TEST_F(ProgramTest, NoPortAnswersWhenNothingRuns) {
    EXPECT_EQ(RunToEnd(command({"QUIT"}), kStartMs), 20);
}

TEST(ProgramFile, CarriesTheVersionCookie) {
    const std::string binary = readFile(SNAPDECK_BIN);
    const size_t at = binary.find("$VER: Snapdeck 1.3 [");
    ASSERT_NE(at, std::string::npos);
    const std::string cookie = binary.substr(at, binary.find('\0', at) - at);
    EXPECT_TRUE(cookie.find("-linux] (") != std::string::npos) << cookie;
}

}  // namespace
