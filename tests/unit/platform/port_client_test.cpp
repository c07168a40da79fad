// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "platform/port/command_port.h"
#include "platform/port/port_client.h"
#include "port_harness.h"
#include "temp_env.h"

namespace {

using namespace platform::port;

TEST(BuildCommandLine, QuotesAndMakesThePictureAbsolute) {
    const struct {
        std::vector<std::string> words;
        const char* line;
    } rows[] = {
        {{"TakeShoot", "a.jpg"}, "TakeShoot PICTURE=/home/u/a.jpg"},
        {{"takeshoot", "PICTURE=my shots/a.jpg"}, "takeshoot PICTURE=\"/home/u/my shots/a.jpg\""},
        {{"TakeShoot", "picture", "/tmp/a.jpg"}, "TakeShoot PICTURE=/tmp/a.jpg"},
        {{"TakeShoot", "/tmp/my \"best\"*.jpg"}, "TakeShoot PICTURE=\"/tmp/my *\"best*\"**.jpg\""},
        {{"TakeShoot", "RAM:picture.jpg"}, "TakeShoot PICTURE=RAM:picture.jpg"},
        {{"TakeShoot", "PICTURE"}, "TakeShoot PICTURE"},  // refused by the port
        {{"TakeShoot", "a b", "c"}, "TakeShoot \"a b\" c"},
        {{"TakeShoot"}, "TakeShoot"},
        {{"QUIT"}, "QUIT"},
        {{"Other", "x y", "K=v w"}, "Other \"x y\" \"K=v w\""},
    };
    for (const auto& row : rows) EXPECT_EQ(row.line, BuildCommandLine(row.words, "/home/u")) << row.line;
}

TEST(ExitCodeForReply, FollowsTheReplyWord) {
    EXPECT_EQ(kExitOk, ExitCodeForReply("OK 1"));
    EXPECT_EQ(kExitOk, ExitCodeForReply("OK 0 text"));
    EXPECT_EQ(kExitFailed, ExitCodeForReply("FAILED 0"));
    EXPECT_EQ(kExitRefused, ExitCodeForReply("ERROR 10 unknown command"));
    for (const char* garbled : {"", "OK", "OKAY 1", "ok 1", "HELLO"}) EXPECT_EQ(kExitNoPort, ExitCodeForReply(garbled));
}

#ifdef SNAPDECK_CMD

struct CmdRun {
    int status = -1;
    std::string out;
};

// Runs snapdeck-cmd in `cwd` while serving `port` (when given) here. With
// closedOutput its standard output is a pipe nobody reads (`| true`).
// `served` is called with the client's pid after each round of serving.
CmdRun RunCmd(CommandPort* port, const std::string& cwd, const std::vector<std::string>& args,
              bool closedOutput = false, const std::function<void(pid_t)>& served = {}) {
    int pipeFds[2];
    EXPECT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>(SNAPDECK_CMD)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (closedOutput) {
            int gone[2];
            if (pipe(gone) != 0) _exit(127);
            close(gone[0]);
            dup2(gone[1], STDOUT_FILENO);
            dup2(pipeFds[1], STDERR_FILENO);
        } else {
            dup2(pipeFds[1], STDOUT_FILENO);
        }
        if (chdir(cwd.c_str()) == 0) execv(SNAPDECK_CMD, argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    CmdRun run;
    for (;;) {
        pollfd fds[2] = {{pipeFds[0], POLLIN, 0}, {port ? port->fd() : -1, POLLIN, 0}};
        if (poll(fds, 2, 5000) <= 0) {
            ADD_FAILURE() << "snapdeck-cmd hangs";
            kill(pid, SIGKILL);
            break;
        }
        if (fds[1].revents) {
            port->handleEvents();
            port->runPending();
            if (served) served(pid);
        }
        if (fds[0].revents) {
            char buf[512];
            const ssize_t n = read(pipeFds[0], buf, sizeof buf);
            if (n <= 0) break;
            run.out.append(buf, size_t(n));
        }
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    return run;
}

class SnapdeckCmd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CommandPort::OpenResult::Opened, port.open());
        port.addCommand(
            {"TakeShoot", "PICTURE/A", [this](Request r) {
                 pictures.push_back(r.args()[0].text);
                 if (pictures.back().ends_with("hold.jpg")) return held.push_back(r);
                 const bool ok = pictures.back().ends_with("ok.jpg");
                 // A name with tokens is answered with the file it became.
                 const bool named = pictures.back().ends_with("%n.jpg");
                 r.reply(named ? Reply::Success(1, "/shots/img0001.jpg") : ok ? Reply::Success(1) : Reply::Failure(0));
             }});
        port.addCommand({"Later", "", [this](Request r) { held.push_back(r); }});
    }

    IsolatedEnv env;
    CommandPort port;
    std::vector<std::string> pictures;
    std::vector<Request> held;
};

TEST_F(SnapdeckCmd, ExitStatusTellsWhatHappened) {
    const std::string cwd = env.root();
    const struct {
        std::vector<std::string> args;
        int status;
        const char* out;
    } rows[] = {
        {{"TakeShoot", "ok.jpg"}, kExitOk, "OK 1\n"},
        {{"TakeShoot", "PICTURE=my shots/bad.jpg"}, kExitFailed, "FAILED 0\n"},
        {{"takeshoot", "RAM:ok.jpg"}, kExitOk, "OK 1\n"},
        {{"TakeShoot"}, kExitRefused, ""},  // refused before the port is asked
        {{"--bogus", "TakeShoot", "ok.jpg"}, kExitRefused, ""},
        {{"Bogus", "x"}, kExitRefused, "ERROR 10 unknown command\n"},
        {{}, kExitRefused, ""},  // usage
        {{"-t", "x", "QUIT"}, kExitRefused, ""},
        {{"--every", "1", "QUIT"}, kExitRefused, ""},                 // TakeShoot only
        {{"--count", "2", "TakeShoot", "ok.jpg"}, kExitRefused, ""},  // without --every
        {{"--stop-on-error", "TakeShoot", "ok.jpg"}, kExitRefused, ""},
        {{"--every", "0", "TakeShoot", "ok.jpg"}, kExitRefused, ""},
        {{"--every", "1", "--for", "3d", "TakeShoot", "ok.jpg"}, kExitRefused, ""},
        {{"--every", "1", "--count"}, kExitRefused, ""},
    };
    for (const auto& row : rows) {
        const CmdRun run = RunCmd(&port, cwd, row.args);
        EXPECT_EQ(row.status, run.status) << (row.args.empty() ? "" : row.args[0]);
        EXPECT_EQ(row.out, run.out);
    }
    EXPECT_EQ((std::vector<std::string>{cwd + "/ok.jpg", cwd + "/my shots/bad.jpg", "RAM:ok.jpg"}), pictures);

    // A reader that has gone changes nothing: the status is the command's.
    EXPECT_EQ(kExitOk, RunCmd(&port, cwd, {"TakeShoot", "ok.jpg"}, true).status);
    EXPECT_EQ(kExitFailed, RunCmd(&port, cwd, {"TakeShoot", "bad.jpg"}, true).status);

    const CmdRun help = RunCmd(nullptr, cwd, {"--help"});
    EXPECT_EQ(kExitOk, help.status);
    for (const char* status : {" 0 ", " 5 ", " 10 ", " 20 ", " 30 ", " 31 "})
        EXPECT_NE(std::string::npos, help.out.find(status)) << status;
}

TEST_F(SnapdeckCmd, ATimeOutWithdrawsACommandThatHasNotStarted) {
    // Nobody serves the port while the client waits: its time runs out with
    // the command still in the queue.
    EXPECT_EQ(kExitTimedOut, RunCmd(nullptr, env.root(), {"-t", "0", "TakeShoot", "ok.jpg"}).status);
    // Served afterwards, the withdrawn command never runs.
    for (pollfd fd{port.fd(), POLLIN, 0}; poll(&fd, 1, 200) == 1;) {
        port.handleEvents();
        port.runPending();
    }
    EXPECT_TRUE(pictures.empty());
    EXPECT_FALSE(port.hasPending());

    // One that has started when the time runs out is reported as such.
    EXPECT_EQ(kExitStarted, RunCmd(&port, env.root(), {"-t", "1", "Later"}).status);
    EXPECT_EQ(1u, held.size());
}

TEST_F(SnapdeckCmd, EveryTakesPicturesUntilTheCountAndTellsOfFailures) {
    const std::string cwd = env.root();
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
    } rows[] = {
        {{"--every", "0.05", "--count", "3", "TakeShoot", "ok.jpg"},
         kExitOk,
         "shot 1 of 3: saved " + cwd + "/ok.jpg\nshot 2 of 3: saved " + cwd + "/ok.jpg\nshot 3 of 3: saved " + cwd +
             "/ok.jpg\n3 pictures saved, 0 failed\n"},
        {{"--every", "0.3", "--for", "0.5", "TakeShoot", "PICTURE=bad.jpg"},
         kExitFailed,
         "shot 1: failed (FAILED 0)\nshot 2: failed (FAILED 0)\n0 pictures saved, 2 failed\n"},
        {{"--stop-on-error", "-t", "5", "--every", "0.05", "--count", "3", "TakeShoot", "bad.jpg"},
         kExitFailed,
         "shot 1 of 3: failed (FAILED 0)\n0 pictures saved, 1 failed; stopped at the failure\n"},
        {{"--every", "0.01", "--count", "1", "TakeShoot", "img%n.jpg"},
         kExitOk,
         "shot 1 of 1: saved /shots/img0001.jpg\n1 picture saved, 0 failed\n"},
        {{"--every", "1", "--count", "2", "TakeShoot"}, kExitRefused, ""},  // before the first shot
    };
    // A shot may overrun its slot on a busy machine; the schedule allows it
    // and says so on the shot's line, which is all that changes.
    const std::regex overrun("; took [^\n]* past the next start, which follows at once");
    for (const auto& row : rows) {
        const CmdRun run = RunCmd(&port, cwd, row.args);
        EXPECT_EQ(row.status, run.status) << row.out;
        EXPECT_EQ(row.out, std::regex_replace(run.out, overrun, ""));
    }
    EXPECT_EQ(7u, pictures.size());
}

TEST_F(SnapdeckCmd, EveryEndsAfterThePictureOnCtrlCAndAtOnceOnASecond) {
    // One Ctrl-C while the picture is being taken: the run waits for it and
    // ends with its status.
    int signals = 0;
    CmdRun run = RunCmd(&port, env.root(), {"--every", "0.05", "TakeShoot", "hold.jpg"}, false, [&](pid_t pid) {
        if (held.size() == 1 && signals == 0) {
            kill(pid, SIGINT);
            ++signals;
            usleep(100 * 1000);  // long past the next slot: nothing more is sent
            held.front().reply(Reply::Success(1));
        }
    });
    EXPECT_EQ(kExitOk, run.status);
    EXPECT_EQ(1u, held.size());
    EXPECT_EQ("shot 1: saved " + env.root() + "/hold.jpg\n1 picture saved, 0 failed; stopped on request\n", run.out);

    // A second one ends it at once, without the answer.
    held.clear();
    signals = 0;
    run = RunCmd(&port, env.root(), {"--every", "10", "TakeShoot", "hold.jpg"}, false, [&](pid_t pid) {
        if (!held.empty() && signals == 0) {
            kill(pid, SIGTERM);
            usleep(50 * 1000);
            kill(pid, SIGINT);
            ++signals;
        }
    });
    EXPECT_EQ(128 + SIGINT, run.status);
    EXPECT_EQ("", run.out);
}

TEST(SnapdeckCmdAlone, NoPortAnswers) {
    IsolatedEnv env;
    // A wrong command line is a usage error, not a command for no one.
    const std::vector<std::string> usageErrors[] = {
        {},
        {"--bogus"},
        {"--bogus", "QUIT"},
        {"-x", "TakeShoot", "a.jpg"},
        {"TakeShoot"},
        {"TakeShoot", "a.jpg", "b.jpg"},
        {"-t"},
        {"-t", "x", "QUIT"},
        {"--every", "1", "QUIT"},
        {"--count", "2", "TakeShoot", "a.jpg"},
    };
    for (const auto& args : usageErrors)
        EXPECT_EQ(kExitRefused, RunCmd(nullptr, env.root(), args).status) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(kExitNoPort, RunCmd(nullptr, env.root(), {"QUIT"}).status);
    EXPECT_EQ(kExitNoPort,
              RunCmd(nullptr, env.root(), {"--every", "0.1", "--count", "2", "TakeShoot", "a.jpg"}).status);
    {
        CommandPort port;  // opened and closed again: a socket file no more
        ASSERT_EQ(CommandPort::OpenResult::Opened, port.open());
    }
    EXPECT_EQ(kExitNoPort, RunCmd(nullptr, env.root(), {"QUIT"}).status);
}

#endif  // SNAPDECK_CMD

}  // namespace
