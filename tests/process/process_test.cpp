// The program as a user runs it: exit codes 0, 10 and 20, the start-up
// error on a terminal, Ctrl-C, single instance and the command port.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_process.h"

namespace fs = std::filesystem;

namespace {

// Limit in milliseconds for programs and commands to end, and also for each of the two polls in
// VanishingDisplay.
constexpr int kStartMs = 20000;

// Runs the real program in directories of its own and judges it by exit code, output and the
// virtual camera's trace. The parameterised suites below derive from it and share these helpers.
class ProgramTest : public ::testing::Test {
protected:
    ProgramDirs m_dirs;
    // Initialised from m_dirs, so it has to stay declared after it: members are built in the order
    // of their declaration.
    const fs::path m_dir = m_dirs.root();

    fs::path trace() const { return m_dirs.trace(); }

    ChildOptions program(const std::map<std::string, std::string>& extra = {}) const { return m_dirs.program(extra); }
    ChildOptions command(std::vector<std::string> words) const { return m_dirs.command(std::move(words)); }
    bool sessionOpen() const { return m_dirs.sessionOpen(); }
    int count(const std::string& what) const { return m_dirs.traceCount(what); }

};

TEST_F(ProgramTest, EmptyBusShowsTheNoticeAndExitsWith10) {
    // The two seconds of the notice are the behaviour under test.
    auto code = RunToEnd(program({{"SNAPDECK_VIRTUAL_CAMERAS", "0"}}), kStartMs);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 10);
    // With no camera on the bus, not even an attempt to open a session may show in the trace.
    EXPECT_EQ(count("recv CMD 0x1002"), 0);
}

TEST_F(ProgramTest, CameraThatCannotOpenASessionExitsWith10) {
    auto code = RunToEnd(program({{"SNAPDECK_VIRTUAL_FAULTS", "fail:0x1002:0x2002:3"}}), kStartMs);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 10);
    // The program makes exactly three attempts to open the session before it gives up.
    EXPECT_EQ(count("recv CMD 0x1002"), 3);
}

struct MissingService {
    // Becomes part of the test's name, so it must be unique and hold only letters and digits.
    const char* name;
    // Variables on top of the usual environment. Whether QT_QPA_PLATFORM is among them decides if
    // the test removes that variable.
    std::map<std::string, std::string> set;
    bool terminal;
    const char* message;  // on the terminal; nothing is printed elsewhere
};

class MissingServiceTest : public ProgramTest, public ::testing::WithParamInterface<MissingService> {};

TEST_P(MissingServiceTest, ReportsCantOpenAndExitsWith20) {
    const MissingService& p = GetParam();
    ChildOptions o = program(p.set);
    o.terminal = p.terminal;
    // Without this, a run inside a desktop session would find that session's display and the
    // service would not be missing.
    o.unset.insert(o.unset.end(), {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"});
    // Both steps are needed: the erase drops a value that the helper may have set, the unset one
    // inherited from whoever runs the tests.
    if (!p.set.count("QT_QPA_PLATFORM")) o.set.erase("QT_QPA_PLATFORM"), o.unset.push_back("QT_QPA_PLATFORM");
    Child child(o);
    auto code = child.wait(kStartMs);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 20);
    std::string out = child.output();
    if (p.terminal) {
        // The terminal turns the line feed into carriage return and line feed, hence the two
        // characters.
        EXPECT_NE(out.find(std::string(p.message) + "\r\n"), std::string::npos) << out;
    } else {
        EXPECT_EQ(out.find("Can't open"), std::string::npos) << out;
    }
    // No trace file at all: the program ended before the virtual camera had anything to record.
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

// An X server that answers one connection, as the program's display probe
// makes it, and is gone by the time Qt connects.
class VanishingDisplay {
public:
    // Looks for a free display number, starting from one derived from the process ID so that
    // parallel runs seldom meet. Process 12345 begins at 4345 and goes up by one, for at most 50
    // tries. If none is free, display() stays empty, and the test checks for that.
    VanishingDisplay() {
        for (int n = 4000 + getpid() % 4000, tries = 0; tries < 50 && m_listen < 0; ++n, ++tries) {
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr = {};
            addr.sun_family = AF_UNIX;
            // The abstract socket libxcb tries first: nothing on disk.
            const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
            // The first byte of sun_path stays zero, which is what marks the name as abstract on
            // Linux.
            memcpy(addr.sun_path + 1, name.data(), name.size());
            // An abstract name is as long as the length says, with no terminator, so counting the
            // unused zeros would give a different name. For X4345 that is 2 bytes of family, 1
            // zero and 20 characters: 23.
            const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(fd, 1) == 0) {
                m_listen = fd;
                m_display = ":" + std::to_string(n);
            } else {
                close(fd);
            }
        }
        // Started last, when m_listen and m_display are final, since the thread uses the socket
        // from its first line.
        if (m_listen >= 0) m_thread = std::thread([this] { serveOnce(); });
    }
    // The join comes first because the thread may still close m_listen and reset it. What is left
    // to close afterwards is a listener that nobody connected to. In that case the join can last
    // as long as the first poll.
    ~VanishingDisplay() {
        if (m_thread.joinable()) m_thread.join();
        if (m_listen >= 0) close(m_listen);
    }
    const std::string& display() const { return m_display; }

private:
    void serveOnce() {
        pollfd p = {m_listen, POLLIN, 0};
        if (poll(&p, 1, kStartMs) <= 0) return;
        int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        // Closed before the answer is sent. The client being served cannot go on until it has the
        // reply, so by the time it connects again the display is already gone.
        close(m_listen);
        m_listen = -1;
        if (client < 0) return;
        char request[256];
        pollfd c = {client, POLLIN, 0};
        if (poll(&c, 1, kStartMs) > 0) [[maybe_unused]] ssize_t n = read(client, request, sizeof request);
        // Connection accepted: protocol 11.0, no vendor, screens or formats.
        unsigned char reply[40] = {1, 0, 11, 0, 0, 0, 8, 0};
        // The 8 in the header counts units of four bytes after the first eight: 8 + 8 * 4 = 40,
        // the size of the reply. Base and mask share no bits, so the client can combine them into
        // its resource IDs.
        const uint32_t base = 0x00200000, mask = 0x001FFFFF;
        memcpy(reply + 12, &base, 4);
        memcpy(reply + 16, &mask, 4);
        reply[26] = 0xFF, reply[27] = 0xFF;  // maximum request length
        reply[36] = 8, reply[37] = 255;      // keycodes
        [[maybe_unused]] ssize_t w = write(client, reply, sizeof reply);
        // Discards whatever else is sent and returns once the client has closed its end, so the
        // probe is never cut off halfway.
        while (read(client, request, sizeof request) > 0) {
        }
        close(client);
    }
    // Needs no lock: the constructor writes it before the thread starts, and the destructor reads
    // it after the join.
    int m_listen = -1;
    std::string m_display;
    std::thread m_thread;
};

TEST_F(ProgramTest, DisplayGoneAfterTheProbeStillReportsTheMissingService) {
    // Declared before the child, so it is destroyed after it.
    VanishingDisplay x;
    ASSERT_FALSE(x.display().empty());
    ChildOptions o = program({{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", x.display()}});
    o.terminal = true;
    // Leaves the vanishing display as the one display the environment names, without an authority
    // file from the user's own session.
    o.unset.insert(o.unset.end(), {"WAYLAND_DISPLAY", "XAUTHORITY"});
    Child child(o);
    auto code = child.wait(kStartMs);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 20) << child.output();
    EXPECT_NE(child.output().find("Can't open xcb v6\r\n"), std::string::npos) << child.output();
    EXPECT_FALSE(fs::exists(trace()));
}

// Ctrl-C, and the SIGTERM of a logout, end the program the normal way.
class BreakSignalTest : public ProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(BreakSignalTest, EndsTheLoopNormallyAndClosesTheSession) {
    Child child(program());
    // The signal must not come earlier: the test is about leaving a running loop with a session to
    // close.
    ASSERT_TRUE(Eventually([&] { return sessionOpen(); })) << child.output();
    ASSERT_EQ(kill(child.pid(), GetParam()), 0);
    auto code = child.wait(kStartMs);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(count("recv CMD 0x1003"), 1);
    // An exact count, so one more successful command, or one of these three failing, would break
    // it.
    EXPECT_EQ(count("send RESP 0x2001"), 3);  // OpenSession, GetDeviceInfo and CloseSession
    // The camera window's place is kept under its ID in the user's settings.
    EXPECT_NE(ReadFile(m_dir / "config" / "Snapdeck" / "Snapdeck.conf").find("[Wcam]"), std::string::npos);
}

// The lambda calls everything other than SIGINT "Sigterm", so a third signal needs a name of its
// own here, or two tests would share one.
INSTANTIATE_TEST_SUITE_P(Signals, BreakSignalTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(info.param == SIGINT ? "CtrlC" : "Sigterm"); });

TEST_F(ProgramTest, SecondInstanceExitsWith20AndQuitEndsTheFirst) {
    Child first(program());
    ASSERT_TRUE(Eventually([&] { return sessionOpen(); })) << first.output();

    // Uses the same directories as the first, which is how the two come to meet.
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

// However long the runtime directory's path, one instance holds the port
// and scripts reach it.
TEST_F(ProgramTest, ALongRuntimePathKeepsOneInstanceAndItsPort) {
    // Grows the path beyond the 108 bytes a Unix socket address can hold on Linux. Each step adds
    // 29 characters, so a path of 25 goes to 54, 83 and 112, where the loop stops.
    fs::path runtime = m_dir / "run";
    while (runtime.string().size() < 110) runtime /= "a-rather-long-directory-name";
    fs::create_directories(runtime);
    // A runtime directory is expected to be open to its owner alone.
    fs::permissions(runtime, fs::perms::owner_all);
    const std::map<std::string, std::string> env{{"XDG_RUNTIME_DIR", runtime.string()},
                                                 {"TMPDIR", (m_dir / "tmp").string()}};
    fs::create_directories(m_dir / "tmp");
    Child first(program(env));
    ASSERT_TRUE(Eventually([&] { return sessionOpen(); })) << first.output();
    EXPECT_EQ(RunToEnd(program(env), kStartMs), 20);
    // Takes over the program's environment and replaces only the words to run, so the command
    // looks for the port from the same long path.
    ChildOptions quit = program(env);
    quit.argv = {SNAPDECK_CMD_BIN, "QUIT"};
    std::string out;
    EXPECT_EQ(RunToEnd(quit, kStartMs, &out), 0) << out;
    EXPECT_EQ(first.wait(kStartMs), 0);
}

TEST_F(ProgramTest, PortRefusesWhatItCannotRunAndChangesNothing) {
    Child child(program());
    ASSERT_TRUE(Eventually([&] { return sessionOpen(); })) << child.output();
    // The rows mix refusals with commands that succeed, in upper and lower case, to show that a
    // refusal leaves the port usable. None of them may end the program.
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
        // Cut to 20 characters so that the word of 10000 does not flood the message.
        EXPECT_EQ(*code, c.exit) << c.words[0].substr(0, 20) << ": " << out;
    }
    // A wait of 0 only asks: no value means that the program is still running.
    EXPECT_FALSE(child.wait(0).has_value()) << "the program ended";
    EXPECT_EQ(count("recv CMD 0x1003"), 0);
    ASSERT_EQ(RunToEnd(command({"quit"}), kStartMs), 0);
    EXPECT_EQ(child.wait(kStartMs), 0);
}

// A crowd of clients is served in turn: none is refused or told that no
// Snapdeck runs.
TEST_F(ProgramTest, TwoHundredClientsAtOnceAreAllAnswered) {
    Child child(program());
    ASSERT_TRUE(Eventually([&] { return sessionOpen(); })) << child.output();
    constexpr int kClients = 200;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<Child>> clients;
    // All clients are started before the first is waited for; that is what makes them compete for
    // the port.
    for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<Child>(command({"SHOW"})));
    std::map<int, int> statuses;
    // A client that does not end in time is counted under -1.
    for (auto& c : clients) ++statuses[c->wait(kStartMs).value_or(-1)];
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Compares the whole map, so a single client with another status adds a key and fails the
    // test, and the message shows how many ended in which way.
    EXPECT_EQ(statuses, (std::map<int, int>{{0, kClients}}));
    // The time is printed for information only; no limit is set on it.
    std::printf("%d concurrent SHOW: all answered in %lld ms\n", kClients, static_cast<long long>(ms));
    ASSERT_EQ(RunToEnd(command({"QUIT"}), kStartMs), 0);
    EXPECT_EQ(child.wait(kStartMs), 0);
}

TEST_F(ProgramTest, NoPortAnswersWhenNothingRuns) {
    // The same code 20 that the program gives for a service it cannot open, here from the command
    // when there is no program to reach.
    EXPECT_EQ(RunToEnd(command({"QUIT"}), kStartMs), 20);
}

TEST(ProgramFile, CarriesTheVersionCookie) {
    const std::string binary = ReadFile(SNAPDECK_BIN);
    // The version is spelled out, so this text has to change together with the program's version.
    const size_t at = binary.find("$VER: Snapdeck 1.3 [");
    ASSERT_NE(at, std::string::npos);
    // The string ends at its zero byte in the binary; the search starts at the cookie so that
    // earlier zeros do not count.
    const std::string cookie = binary.substr(at, binary.find('\0', at) - at);
    EXPECT_TRUE(cookie.find("-linux] (") != std::string::npos) << cookie;
}

}  // namespace
