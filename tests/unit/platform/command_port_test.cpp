// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/port/arg_template.h"
#include "platform/port/command_port.h"
#include "port_harness.h"
#include "temp_env.h"

namespace {

using namespace platform::port;
using OpenResult = CommandPort::OpenResult;

class CommandPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(OpenResult::Opened, port.open()) << port.error();
        // Succeeds for files ending in "ok.jpg", as a capture would.
        ASSERT_TRUE(port.addCommand({"TakeShoot", "PICTURE/A", [this](Request r) {
                                         const std::string& picture = r.args()[0].text;
                                         pictures.push_back(picture);
                                         const bool ok = picture.ends_with("ok.jpg");
                                         r.reply(ok ? Reply::Success(1) : Reply::Failure(0));
                                     }}));
        ASSERT_TRUE(
            port.addCommand({"Echo", "TEXT/F", [](Request r) { r.reply(Reply::Success(0, r.args()[0].text)); }}));
        ASSERT_TRUE(port.addCommand({"Later", "N/N", [this](Request r) {
                                         started.push_back(r.args()[0].text);
                                         held.push_back(r);
                                     }}));
        ASSERT_TRUE(port.addCommand({"Ignore", "", [](Request) {}}));
        port.addBuiltins([this] { ++quits; }, [this] { ++hides; }, nullptr);
    }

    IsolatedEnv env;
    CommandPort port;
    std::vector<std::string> pictures, started;
    std::vector<Request> held;
    int quits = 0, hides = 0;
};

TEST_F(CommandPortTest, SocketIsPrivate) {
    EXPECT_EQ(env.runtime() + "/Snapdeck/Snapdeck.sock", port.path());
    struct stat st {};
    ASSERT_EQ(0, lstat(port.path().c_str(), &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ASSERT_EQ(0, lstat((env.runtime() + "/Snapdeck").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
}

TEST_F(CommandPortTest, AnswersEachLineInOrder) {
    const struct {
        const char* line;
        const char* reply;
    } rows[] = {
        {"TakeShoot /tmp/ok.jpg", "OK 1"},
        {"takeshoot PICTURE=\"/tmp/my pictures/bad.jpg\"", "FAILED 0"},
        {"TAKESHOOT picture /tmp/2-ok.jpg\r", "OK 1"},
        {"TakeShoot", "ERROR 10 required argument missing"},
        {"TakeShoot a b", "ERROR 10 wrong number of arguments"},
        {"TakeShoot \"/tmp/ok.jpg", "ERROR 10 unmatched quotes"},
        {"Fly /tmp/ok.jpg", "ERROR 10 unknown command"},
        {"SHOW", "ERROR 10 unknown command"},  // the application gave no handler
        {"", "ERROR 10 missing command"},
        {"Echo \"two*Nlines\"", "OK 0 two lines"},
        {"Ignore", "FAILED 0"},  // a handler that never answers
        {"hide", "OK 0"},
        {"QUIT x", "ERROR 10 wrong number of arguments"},
        {"QUIT", "OK 0"},
    };
    TestClient client(port.path());
    ASSERT_TRUE(client.connected());
    std::string all;
    for (const auto& row : rows) all += std::string(row.line) + "\n";
    client.send(all);
    client.send("HIDE");  // the last line may lack its newline
    client.finish();
    for (const auto& row : rows) EXPECT_EQ(row.reply, client.readLine(port).value_or("<none>")) << row.line;
    EXPECT_EQ("OK 0", client.readLine(port).value_or("<none>"));
    EXPECT_EQ(std::nullopt, client.readLine(port));  // and then the port hangs up
    EXPECT_EQ((std::vector<std::string>{"/tmp/ok.jpg", "/tmp/my pictures/bad.jpg", "/tmp/2-ok.jpg"}), pictures);
    EXPECT_EQ(1, quits);
    EXPECT_EQ(2, hides);
}

TEST_F(CommandPortTest, OverLongLineIsRefusedAndChangesNothing) {
    TestClient client(port.path());
    // Refused before its end has arrived; the rest of it is no command.
    const std::string tooLong = "TakeShoot /tmp/" + std::string(kMaxLineLength, 'x');
    client.send(tooLong);
    EXPECT_EQ("ERROR 10 line too long", client.readLine(port).value_or("<none>"));
    client.send("\nTakeShoot /tmp/ok.jpg\n");
    EXPECT_EQ("OK 1", client.readLine(port).value_or("<none>"));
    // A whole over-long line in one piece, then one exactly at the limit.
    client.send("Echo " + std::string(kMaxLineLength, 'y') + "\n");
    EXPECT_EQ("ERROR 10 line too long", client.readLine(port).value_or("<none>"));
    std::string atLimit = "TakeShoot /";
    atLimit += std::string(kMaxLineLength - atLimit.size() - 6, 'z') + "ok.jpg";
    ASSERT_EQ(kMaxLineLength, atLimit.size());
    client.send(atLimit + "\r\n");
    EXPECT_EQ("OK 1", client.readLine(port).value_or("<none>"));
    ASSERT_EQ(2u, pictures.size());
    EXPECT_EQ("/tmp/ok.jpg", pictures[0]);
}

TEST_F(CommandPortTest, AClientThatReadsSlowlyLosesNoReply) {
    // Far more replies than the socket holds: the port must stop reading
    // while they are unread, and go on when the client catches up.
    constexpr int kLines = 20000;
    TestClient client(port.path());
    std::string lines;
    for (int i = 0; i < kLines; ++i) lines += "bogus\n";
    lines += "hide\n";
    client.send(lines);
    int answered = 0;
    while (answered < kLines && client.readLine(port).value_or("<none>") == "ERROR 10 unknown command") ++answered;
    EXPECT_EQ(kLines, answered);
    EXPECT_EQ("OK 0", client.readLine(port).value_or("<none>"));
}

TEST_F(CommandPortTest, ClientsBeyondTheLimitWaitTheirTurn) {
    // Every slot holds a request that waits to run.
    std::vector<std::unique_ptr<TestClient>> clients;
    for (size_t i = 0; i < kMaxConnections; ++i) {
        clients.push_back(std::make_unique<TestClient>(port.path()));
        clients.back()->send("TakeShoot /tmp/" + std::to_string(i) + "ok.jpg\n");
        port.handleEvents();
    }
    TestClient extra(port.path());
    ASSERT_TRUE(extra.connected());  // waits in the queue, not refused
    extra.send("hide\n");
    port.handleEvents();
    port.runPending();
    EXPECT_EQ(pictures.size(), kMaxConnections);
    EXPECT_EQ(0, hides);
    // Answered, they wait for a line of their own: the next one's turn.
    EXPECT_EQ("OK 0", extra.readLine(port).value_or("<none>"));
    EXPECT_EQ(1, hides);
    for (auto& c : clients) EXPECT_EQ("OK 1", c->readLine(port, false).value_or("<none>"));
}

// Clients that trickle their bytes hold every slot and come back when
// dropped; one that sends its line at once is still served in its turn.
TEST_F(CommandPortTest, SlowClientsGiveWayToOneWithALine) {
    std::vector<std::unique_ptr<TestClient>> slow;
    for (size_t i = 0; i < kMaxConnections; ++i) {
        slow.push_back(std::make_unique<TestClient>(port.path()));
        slow.back()->send("Take");
        port.handleEvents();
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The dropped ones are back in the queue before the good client.
        for (auto& c : slow)
            if (c->fd() < 0) {
                c = std::make_unique<TestClient>(port.path());
                c->send("Take");
            }
        TestClient good(port.path());
        good.send("TakeShoot /tmp/ok.jpg\n");
        EXPECT_EQ("OK 1", good.readLine(port).value_or("<none>"));
        int told = 0;
        for (auto& c : slow) {
            pollfd p{c->fd(), POLLIN, 0};
            if (poll(&p, 1, 0) == 1) {
                EXPECT_EQ("ERROR 10 port busy", c->readLine(port, false).value_or("<none>"));
                c->close();
                ++told;
            }
        }
        EXPECT_GE(told, 1);
    }
    EXPECT_EQ(pictures.size(), 3u);
}

TEST_F(CommandPortTest, IdleClientsAreClosedSoOthersGetIn) {
    port.setIdleTimeout(std::chrono::milliseconds(500));
    std::vector<std::unique_ptr<TestClient>> idle;
    for (size_t i = 0; i < kMaxConnections; ++i) {
        idle.push_back(std::make_unique<TestClient>(port.path()));
        port.handleEvents();
    }
    idle[0]->send("hid");  // half a line is no line
    TestClient late(port.path());
    late.send("hide\n");
    EXPECT_EQ("OK 0", late.readLine(port).value_or("<none>"));
    // The one that has waited longest gives way at once, the rest in time.
    EXPECT_EQ("ERROR 10 port busy", idle[0]->readLine(port).value_or("<none>"));
    EXPECT_EQ(std::nullopt, idle[0]->readLine(port));
    for (size_t i = 1; i < idle.size(); ++i) {
        EXPECT_EQ("ERROR 10 no command in time", idle[i]->readLine(port).value_or("<none>"));
        EXPECT_EQ(std::nullopt, idle[i]->readLine(port));
    }
    EXPECT_EQ(1, hides);

    // The clock restarts with each answer: a client that keeps talking stays.
    TestClient talker(port.path());
    for (int i = 0; i < 4; ++i) {
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        talker.send("hide\n");
        EXPECT_EQ("OK 0", talker.readLine(port).value_or("<none>"));
    }
}

TEST_F(CommandPortTest, ReadingIsBoundedAndFairPerTurn) {
    // Flooding clients get one line each in turn; a quiet one that sends a
    // single command is served in the first turn all the same.
    constexpr int kFlooders = 8;
    std::vector<std::unique_ptr<TestClient>> flood;
    for (int i = 0; i < kFlooders; ++i) {
        flood.push_back(std::make_unique<TestClient>(port.path()));
        std::string lines;
        for (int j = 0; j < 2000; ++j) lines += "bogus\n";
        flood.back()->send(lines);
    }
    TestClient quiet(port.path());
    quiet.send("Later 1\n");
    pollfd ready{port.fd(), POLLIN, 0};
    ASSERT_EQ(1, poll(&ready, 1, kHangGuardMs));
    port.handleEvents();
    EXPECT_TRUE(port.hasPending());

    // What the flooders got in that turn stays within the budget.
    size_t answered = 0;
    for (auto& c : flood) {
        char buf[65536];
        const ssize_t n = recv(c->fd(), buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) answered += size_t(std::count(buf, buf + n, '\n'));
    }
    EXPECT_GT(answered, 0u);
    EXPECT_LE(answered, size_t(kLinesPerTurn));
    // More is waiting: the descriptor says so without a new byte arriving.
    EXPECT_EQ(1, poll(&ready, 1, 0));
}

TEST_F(CommandPortTest, EveryByteOfANameReachesTheHandler) {
    const std::string names[] = {
        "/tmp/cr.jpg\r",   "/tmp/tab\there.jpg", "/tmp/quo\"te.jpg", "  /tmp/blanks.jpg  ", "/tmp/\xff\xfe\x80.jpg",
        "/tmp/star*N.jpg", "/tmp/new\nline.jpg", "/tmp/\r\r",        "/tmp/\x1b[31m.jpg",
    };
    TestClient client(port.path());
    for (const std::string& name : names) {
        client.send("+TakeShoot PICTURE=" + QuoteArg(name) + "\r\n");
        EXPECT_EQ(kStartedLine, client.readLine(port).value_or("<none>"));
        EXPECT_EQ("FAILED 0", client.readLine(port).value_or("<none>"));
    }
    EXPECT_EQ(std::vector<std::string>(std::begin(names), std::end(names)), pictures);
}

TEST_F(CommandPortTest, RequestsRunOneAtATimeWhenTheApplicationSaysSo) {
    TestClient a(port.path()), b(port.path());
    a.send("Later 1\n");
    ASSERT_TRUE(PumpUntil(port, [&] { return port.hasPending(); }));
    EXPECT_TRUE(started.empty());  // reading never runs a handler
    port.runPending();
    ASSERT_EQ(std::vector<std::string>{"1"}, started);
    EXPECT_TRUE(port.busy());

    // While the first is unanswered, others wait: from another client and
    // from the same one.
    b.send("Later 2\n");
    a.send("Later 3\n");
    ASSERT_TRUE(PumpUntil(port, [&] { return port.hasPending(); }));
    port.runPending();
    EXPECT_EQ(std::vector<std::string>{"1"}, started);
    // Unread lines do not keep the port's descriptor readable (no busy loop).
    pollfd quiet{port.fd(), POLLIN, 0};
    EXPECT_EQ(0, poll(&quiet, 1, 0));

    held[0].reply(Reply::Success(7, "done"));
    held[0].reply(Reply::Failure(0));  // only the first answer counts
    EXPECT_FALSE(port.busy());
    EXPECT_EQ("OK 7 done", a.readLine(port, false).value_or("<none>"));
    port.runPending();
    EXPECT_EQ((std::vector<std::string>{"1", "2"}), started);

    // A client that leaves loses its reply, nothing more.
    b.close();
    held[1].reply(Reply::Success(0));
    EXPECT_TRUE(held[1].replied());
    ASSERT_TRUE(PumpUntil(
        port, [&] { return port.hasPending(); }, false));
    port.runPending();
    ASSERT_EQ((std::vector<std::string>{"1", "2", "3"}), started);
    held[2].reply(Reply::Failure(-1));
    EXPECT_EQ("FAILED -1", a.readLine(port).value_or("<none>"));
}

TEST_F(CommandPortTest, RequestAnsweredAfterThePortHasGone) {
    Request request;
    {
        CommandPort other("Other");
        ASSERT_EQ(OpenResult::Opened, other.open());
        other.addCommand({"Keep", "", [&](Request r) { request = r; }});
        TestClient client(other.path());
        client.send("Keep\n");
        ASSERT_TRUE(PumpUntil(other, [&] { return other.hasPending(); }));
        other.runPending();
    }
    request.reply(Reply::Success(1));
    EXPECT_TRUE(request.replied());
}

TEST_F(CommandPortTest, ServesOnlyItsOwnUser) {
    port.setPeerUid(geteuid() + 1);
    TestClient client(port.path());
    client.send("HIDE\n");
    EXPECT_EQ(std::nullopt, client.readLine(port));
    EXPECT_EQ(0, hides);
}

TEST_F(CommandPortTest, RefusesBadCommandEntries) {
    std::string error;
    EXPECT_FALSE(port.addCommand({"takeshoot", "PICTURE/A", nullptr}, &error));
    EXPECT_FALSE(port.addCommand({"", "", nullptr}, &error));
    EXPECT_FALSE(port.addCommand({"Two words", "", nullptr}, &error));
    EXPECT_FALSE(port.addCommand({"Bad", "X/Q", nullptr}, &error));
    EXPECT_FALSE(error.empty());
}

// Listens at `path` or, with !listening, leaves a dead socket file there
// as a crashed instance would.
int BindAt(const std::string& path, bool listening) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr)) << std::strerror(errno);
    if (listening) {
        EXPECT_EQ(0, listen(fd, 1));
        return fd;
    }
    close(fd);
    return -1;
}

TEST(CommandPortInstances, ADeadSocketIsReplaced) {
    IsolatedEnv env;
    const std::string path = PortPath(kPortBaseName, true);
    BindAt(path, false);
    EXPECT_FALSE(PortIsLive());
    CommandPort port;
    ASSERT_EQ(OpenResult::Opened, port.open()) << port.error();
    EXPECT_TRUE(PortIsLive());
    port.addBuiltins(
        nullptr, [] {}, nullptr);
    TestClient client(path);
    client.send("HIDE\n");
    EXPECT_EQ("OK 0", client.readLine(port).value_or("<none>"));
}

TEST(CommandPortInstances, ALiveOneMeansAnInstanceIsRunning) {
    IsolatedEnv env;
    CommandPort first;
    ASSERT_EQ(OpenResult::Opened, first.open());
    first.addBuiltins(
        nullptr, [] {}, nullptr);
    EXPECT_TRUE(PortIsLive());

    CommandPort second;
    EXPECT_EQ(OpenResult::InstanceRunning, second.open());
    EXPECT_EQ(-1, second.fd());
    // The second start left the first one's socket alone.
    TestClient client(first.path());
    client.send("HIDE\n");
    EXPECT_EQ("OK 0", client.readLine(first).value_or("<none>"));

    // Even with its socket file swept away, the first still holds the port.
    ASSERT_EQ(0, unlink(first.path().c_str()));
    CommandPort third;
    EXPECT_EQ(OpenResult::InstanceRunning, third.open());
}

TEST(CommandPortInstances, TheSocketGoesWithThePort) {
    IsolatedEnv env;
    std::string path;
    {
        CommandPort first;
        ASSERT_EQ(OpenResult::Opened, first.open());
        path = first.path();
    }
    EXPECT_FALSE(PortIsLive());
    struct stat st {};
    EXPECT_NE(0, lstat(path.c_str(), &st));
    CommandPort next;
    EXPECT_EQ(OpenResult::Opened, next.open());
}

TEST(CommandPortInstances, AListenerWithoutTheLockCountsAsRunning) {
    IsolatedEnv env;
    const std::string path = PortPath(kPortBaseName, true);
    const int fd = BindAt(path, true);
    CommandPort port;
    EXPECT_EQ(OpenResult::InstanceRunning, port.open());
    EXPECT_TRUE(PortIsLive());  // and it is still there
    close(fd);
}

TEST(CommandPortInstances, ALongRuntimePathStillGivesOneInstanceAndAPort) {
    IsolatedEnv env;
    std::string runtime = env.runtime();
    while (runtime.size() < 110) runtime += "/deeper-directory";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    env.env().set("XDG_RUNTIME_DIR", runtime);

    CommandPort first;
    ASSERT_EQ(OpenResult::Opened, first.open()) << first.error();
    EXPECT_EQ(0u, first.path().rfind(env.tmp() + "/snapdeck-" + std::to_string(geteuid()) + "/Snapdeck-", 0))
        << first.path();
    ASSERT_EQ(1u, first.notes().size());
    EXPECT_NE(std::string::npos, first.notes()[0].find("too long")) << first.notes()[0];
    // The client finds the same socket; a second instance is turned away.
    EXPECT_EQ(first.path(), PortPath());
    EXPECT_TRUE(PortIsLive());
    CommandPort second;
    EXPECT_EQ(OpenResult::InstanceRunning, second.open());
    first.addBuiltins(
        nullptr, [] {}, nullptr);
    TestClient client(first.path());
    client.send("HIDE\n");
    EXPECT_EQ("OK 0", client.readLine(first).value_or("<none>"));
}

// At the descriptor limit the listener rests instead of spinning, says so
// once, and serves the waiting client once descriptors are free again.
TEST_F(CommandPortTest, OutOfDescriptorsPausesTheListener) {
    std::vector<std::string> warnings;
    port.setWarningHandler([&](const std::string& text) { warnings.push_back(text); });
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    TestClient client(port.path());
    ASSERT_TRUE(client.connected());
    client.send("hide\n");
    std::vector<int> filler;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        filler.push_back(fd);
        if (filler.size() > 100000) break;
    }
    ASSERT_EQ(errno, EMFILE);
    int wakes = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{port.fd(), POLLIN, 0};
        if (poll(&p, 1, 20) == 1) {
            ++wakes;
            port.handleEvents();
        }
    }
    // A spinning listener wakes the loop without end; a resting one at
    // most once per pause.
    EXPECT_LE(wakes, 10);
    EXPECT_EQ(hides, 0);
    for (int fd : filler) close(fd);
    EXPECT_EQ("OK 0", client.readLine(port).value_or("<none>"));
    EXPECT_EQ(1, hides);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("out of file descriptors"), std::string::npos) << warnings[0];
}

// A port whose socket could not be made still holds the instance lock.
TEST(CommandPortInstances, AFailedPortKeepsTheInstanceLock) {
    IsolatedEnv env;
    CommandPort first;
    // A directory where the socket would go: the bind fails.
    const std::string path = PortPath(kPortBaseName, true);
    ASSERT_EQ(0, mkdir(path.c_str(), 0700));
    ASSERT_EQ(OpenResult::Failed, first.open());
    CommandPort second;
    EXPECT_EQ(OpenResult::InstanceRunning, second.open());
    rmdir(path.c_str());
}

TEST(CommandPortInstances, FailsWithoutAPrivateDirectory) {
    IsolatedEnv env;
    ASSERT_EQ(0, mkdir((env.runtime() + "/Snapdeck").c_str(), 0755));
    CommandPort port;
    EXPECT_EQ(OpenResult::Failed, port.open());
    EXPECT_FALSE(port.error().empty());
    EXPECT_EQ(-1, port.fd());
    EXPECT_EQ("", PortPath());
    EXPECT_FALSE(PortIsLive());
}

}  // namespace
