// SPDX-License-Identifier: GPL-3.0-or-later
// TakeShoot through snapdeck-cmd against the running program on the virtual
// camera: exit 0 with the picture in the file, 5 when it cannot be saved,
// 10 without PICTURE; each capture is a whole cycle through shooting mode.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "child_process.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStartMs = 20000;

class TakeShootTest : public ::testing::Test {
protected:
    ProgramDirs m_dirs;
    const fs::path m_dir = m_dirs.root();

    // No button presses unasked.
    ChildOptions environment() const { return m_dirs.program({{"SNAPDECK_VIRTUAL_BUTTON", "0"}}); }
    ChildOptions program(const std::string& faults = {}) const {
        ChildOptions o = environment();
        if (!faults.empty()) o.set["SNAPDECK_VIRTUAL_FAULTS"] = faults;
        return o;
    }
    bool waitForSession() const {
        return Eventually([&] { return sessionOpen(); }, kStartMs);
    }
    int command(std::vector<std::string> words, std::string* output = nullptr, const fs::path& cwd = {}) const {
        ChildOptions o = m_dirs.command(std::move(words), {{"SNAPDECK_VIRTUAL_BUTTON", "0"}});
        o.cwd = cwd.string();
        return RunToEnd(o, kStartMs, output).value_or(-1);
    }

    fs::path trace() const { return m_dirs.trace(); }
    std::vector<std::string> traceLines() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(trace()));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    int count(const std::string& prefix) const {
        int n = 0;
        for (const std::string& line : traceLines()) n += line.rfind(prefix, 0) == 0;
        return n;
    }
    // The response the camera sent to the last request of `op`.
    std::string lastResponse(const std::string& op) const {
        const std::vector<std::string> lines = traceLines();
        const std::regex request("^recv CMD " + op + " tid=([0-9]+)");
        std::string tid;
        std::smatch m;
        for (const std::string& line : lines)
            if (std::regex_search(line, m, request)) tid = m[1];
        if (tid.empty()) return {};
        const std::regex response("^send RESP 0x[0-9A-F]{4} tid=" + tid + "( |$)");
        for (const std::string& line : lines)
            if (std::regex_search(line, response)) return line;
        return {};
    }
    bool sessionOpen() const { return m_dirs.sessionOpen(); }
};

// An answer that comes after its transaction gave up (the read's time-out
// and its repeat) spoils that command only; the next one works.
TEST_F(TakeShootTest, ALateAnswerFailsOneCommandAndTheNextWorks) {
    Child child(program("delay:0x1004:12000"));
    ASSERT_TRUE(waitForSession()) << child.output();
    const fs::path picture = m_dir / "late.jpg";
    EXPECT_EQ(command({"TakeShoot", picture.string()}), 5);
    EXPECT_FALSE(fs::exists(picture));
    std::string out;
    EXPECT_EQ(command({"TakeShoot", picture.string()}, &out), 0) << out;
    EXPECT_EQ(ReadFile(picture).substr(0, 2), "\xff\xd8");
    EXPECT_EQ(lastResponse("0x9009").rfind("send RESP 0x2001 ", 0), 0u) << lastResponse("0x9009");
    EXPECT_EQ(command({"QUIT"}), 0);
    EXPECT_EQ(child.wait(kStartMs), 0);
    EXPECT_EQ(count("recv CMD 0x1003"), 1);
}

// A camera that leaves the bus while the program runs: the program goes on,
// a capture asked for meanwhile fails at once, and the camera gets its
// session again when it is back.
TEST_F(TakeShootTest, ACameraAwayFailsTheCaptureAndComesBackToWork) {
    Child child(program("replug-after:0x1001:1:3"));
    ASSERT_TRUE(waitForSession()) << child.output();
    ASSERT_TRUE(Eventually([&] { return count("# fault: replug") == 1; }));
    const fs::path picture = m_dir / "away.jpg";
    EXPECT_EQ(command({"TakeShoot", picture.string()}), 5);
    EXPECT_FALSE(fs::exists(picture));
    EXPECT_EQ(count("recv CMD 0x9008"), 0);  // nothing reached the camera

    ASSERT_TRUE(Eventually([&] { return count("recv CMD 0x1002") == 2; })) << child.output();
    std::string out;
    EXPECT_EQ(command({"TakeShoot", picture.string()}, &out), 0) << out;
    EXPECT_EQ(ReadFile(picture).substr(0, 2), "\xff\xd8");
    EXPECT_EQ(command({"QUIT"}), 0);
    EXPECT_EQ(child.wait(kStartMs), 0);
}

// An interval run across a camera that leaves the bus after the first
// picture and comes back: only the pictures that fell into the gap are lost.
TEST_F(TakeShootTest, AnIntervalRunLosesOnlyTheShotsInTheGap) {
    // Gone after the second picture's capture target is set: the entry's
    // two property writes and one per picture come before.
    Child child(program("replug-after:0x1016:4:2"));
    ASSERT_TRUE(waitForSession()) << child.output();
    fs::create_directory(m_dir / "lapse");
    std::string out;
    EXPECT_EQ(command({"--every", "1", "--count", "7", "TakeShoot", "lapse/shot_%n.jpg"}, &out, m_dir), 5) << out;
    int saved = 0, failed = 0, gone = 0;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        saved += line.find(": saved ") != std::string::npos;
        failed += line.find(": failed") != std::string::npos;
        gone += line.find(": camera disconnected") != std::string::npos;
    }
    EXPECT_EQ(saved + failed + gone, 7) << out;
    EXPECT_GE(gone, 1) << out;   // said as such, not "failed (FAILED 0)"
    EXPECT_GE(saved, 2) << out;  // the first, and those after the camera came back
    EXPECT_NE(out.find("shot 7 of 7: saved"), std::string::npos) << out;
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir / "lapse"), fs::directory_iterator()), saved) << out;
    EXPECT_EQ(count("recv CMD 0x1002"), 2);  // the session opened again
    EXPECT_EQ(command({"QUIT"}), 0);
    EXPECT_EQ(child.wait(kStartMs), 0);
}

// A program killed at a random point of a download never leaves a partial
// or empty picture under a final name, a plain one or a numbered one, and
// the next save into the folder removes what the killed ones left.
TEST_F(TakeShootTest, KilledDownloadsLeaveNoPartialPictureAndNoLeftover) {
    const fs::path folder = m_dir / "kills";
    fs::create_directory(folder);
    const std::string old = "\xff\xd8old picture\xff\xd9";
    std::ofstream(folder / "plain.jpg", std::ios::binary) << old;
    const auto whole = [](const std::string& bytes) {
        return bytes.size() >= 4 && bytes.substr(0, 2) == "\xff\xd8" && bytes.substr(bytes.size() - 2) == "\xff\xd9";
    };
    std::srand(static_cast<unsigned>(::getpid()));
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const int sessions = count("send RESP 0x2001 tid=0");
        Child child(program());
        ASSERT_TRUE(Eventually([&] { return count("send RESP 0x2001 tid=0") > sessions; }, kStartMs)) << child.output();
        const int blocks = count("recv CMD 0x901B");
        ChildOptions o = environment();
        o.argv = {SNAPDECK_CMD_BIN, "TakeShoot", (folder / (round % 2 ? "shot_%n.jpg" : "plain.jpg")).string()};
        Child client(o);
        ASSERT_TRUE(Eventually([&] { return count("recv CMD 0x901B") > blocks; }, kStartMs)) << child.output();
        std::this_thread::sleep_for(std::chrono::milliseconds(std::rand() % 40));
        ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
        EXPECT_EQ(child.wait(kStartMs), -SIGKILL);
        client.wait(kStartMs);
        for (const auto& e : fs::directory_iterator(folder)) {
            const std::string name = e.path().filename();
            if (name.rfind(".snapdeck-", 0) == 0) continue;
            EXPECT_TRUE(whole(ReadFile(e.path()))) << name << " holds " << fs::file_size(e.path()) << " bytes";
        }
    }
    Child child(program());
    ASSERT_TRUE(Eventually([&] { return count("send RESP 0x2001 tid=0") >= 7; }, kStartMs)) << child.output();
    std::string out;
    EXPECT_EQ(command({"TakeShoot", (folder / "plain.jpg").string()}, &out), 0) << out;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename();
        EXPECT_NE(name.rfind(".snapdeck-", 0), 0u) << "left over: " << name;
        EXPECT_TRUE(whole(ReadFile(e.path()))) << name;
    }
    EXPECT_EQ(command({"QUIT"}), 0);
    EXPECT_EQ(child.wait(kStartMs), 0);
}

TEST_F(TakeShootTest, ExitCodesFollowTheCaptureAndEachCycleLeavesShootingMode) {
    Child child(program());
    ASSERT_TRUE(waitForSession()) << child.output();

    const fs::path picture = m_dir / "shots" / "a picture.jpg";
    fs::create_directories(picture.parent_path());
    std::ofstream(picture) << std::string(50000, 'x');  // an older file, larger than the new picture

    struct Case {
        const char* name;
        std::vector<std::string> words;
        int exit;
        int cycles;  // shooting-mode entries (and exits) the command makes
    } cases[] = {
        {"no PICTURE: refused", {"TakeShoot"}, 10, 0},
        {"missing directory: refused before the camera is asked",
         {"TakeShoot", (m_dir / "nowhere" / "x.jpg").string()},
         5,
         0},
        {"saved over the old file", {"TakeShoot", "PICTURE=" + picture.string()}, 0, 1},
    };
    int cycles = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        EXPECT_EQ(command(c.words, &out), c.exit) << out;
        cycles += c.cycles;
        EXPECT_EQ(count("recv CMD 0x9008"), cycles);
        EXPECT_EQ(count("recv CMD 0x9009"), cycles);
        if (c.cycles) {
            EXPECT_EQ(lastResponse("0x9009").rfind("send RESP 0x2001 ", 0), 0u) << lastResponse("0x9009");
        }
    }
    EXPECT_FALSE(fs::exists(m_dir / "nowhere"));

    // The file holds exactly the object the camera reported, a JPEG.
    const std::string bytes = ReadFile(picture);
    std::smatch size;
    const std::string sizeReply = lastResponse("0x9001");
    ASSERT_TRUE(std::regex_search(sizeReply, size, std::regex(" p=0x([0-9A-F]+)"))) << sizeReply;
    EXPECT_EQ(bytes.size(), std::stoul(size[1], nullptr, 16));
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes.substr(0, 2), "\xff\xd8");
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\xff\xd9");

    EXPECT_EQ(command({"QUIT"}), 0);
    EXPECT_EQ(child.wait(kStartMs), 0);
    EXPECT_EQ(count("recv CMD 0x1003"), 1);
}

// Whatever bytes a file name holds, the picture lands under exactly that
// name: the client quotes, the port unquotes, nothing trims or recodes.
TEST_F(TakeShootTest, EveryByteOfTheNameReachesTheFileSystem) {
    Child child(program());
    ASSERT_TRUE(waitForSession()) << child.output();
    const fs::path dir = m_dir / "names";
    fs::create_directory(dir);
    const std::string names[] = {
        "cr.jpg\r",      "tab\there.jpg", "say \"cheese\".jpg", "  blanks around  ", "latin1 \xe9\xff.jpg",
        "star*N*\".jpg", "PICTURE=x.jpg",
    };
    for (const std::string& name : names) {
        std::string out;
        // ./ keeps a name that looks like a keyword a name.
        const std::string word = name.rfind("PICTURE=", 0) == 0 ? "./" + name : name;
        EXPECT_EQ(command({"TakeShoot", word}, &out, dir), 0) << out;
    }
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(dir)) written.push_back(entry.path().filename().string());
    std::sort(written.begin(), written.end());
    std::vector<std::string> expected(std::begin(names), std::end(names));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(written, expected);
    for (const std::string& name : names) EXPECT_EQ(ReadFile(dir / name).substr(0, 2), "\xff\xd8") << name;
}

// A numbered name: each reply names the file it became, a plain name's
// reply stays as it was, and the older numbered picture is kept.
TEST_F(TakeShootTest, NumberedNameIsNamedInTheReply) {
    Child child(program());
    ASSERT_TRUE(waitForSession()) << child.output();
    const fs::path shots = m_dir / "shots";
    fs::create_directories(shots);
    std::ofstream(shots / "img_0041.jpg") << "older";

    std::string out;
    EXPECT_EQ(command({"TakeShoot", (shots / "img_%n.jpg").string()}, &out), 0) << out;
    EXPECT_EQ(out, "OK 1 " + (shots / "img_0042.jpg").string() + "\n");
    EXPECT_EQ(command({"TakeShoot", "PICTURE=" + (shots / "img_%n.jpg").string()}, &out), 0) << out;
    EXPECT_EQ(out, "OK 1 " + (shots / "img_0043.jpg").string() + "\n");
    EXPECT_EQ(command({"TakeShoot", (shots / "plain.jpg").string()}, &out), 0) << out;
    EXPECT_EQ(out, "OK 1\n");

    EXPECT_EQ(ReadFile(shots / "img_0041.jpg"), "older");
    for (const char* name : {"img_0042.jpg", "img_0043.jpg", "plain.jpg"})
        EXPECT_EQ(ReadFile(shots / name).substr(0, 2), "\xff\xd8") << name;
    EXPECT_EQ(std::distance(fs::directory_iterator(shots), fs::directory_iterator()), 4);

    EXPECT_EQ(command({"QUIT"}), 0);
    EXPECT_EQ(child.wait(kStartMs), 0);
}

// A command still waiting when snapdeck-cmd's -t runs out is withdrawn:
// it never runs, and the status says "timed out", not "no Snapdeck".
TEST_F(TakeShootTest, ATimedOutCommandDoesNotRunLater) {
    Child program(this->program());
    ASSERT_TRUE(waitForSession()) << program.output();
    ChildOptions first = environment();
    first.argv = {SNAPDECK_CMD_BIN, "TakeShoot", (m_dir / "first.jpg").string()};
    Child capture(first);
    // The first capture holds the camera for at least its 1.5 s pause.
    ASSERT_TRUE(Eventually([&] { return count("recv CMD 0x9008") == 1; }));
    std::string out;
    EXPECT_EQ(command({"-t", "1", "TakeShoot", (m_dir / "second.jpg").string()}, &out), 30) << out;
    EXPECT_NE(out.find("timed out"), std::string::npos) << out;
    EXPECT_EQ(capture.wait(kStartMs), 0) << capture.output();
    EXPECT_EQ(command({"SHOW"}), 0);  // anything withdrawn would have run by now
    EXPECT_TRUE(fs::exists(m_dir / "first.jpg"));
    EXPECT_FALSE(fs::exists(m_dir / "second.jpg"));
    EXPECT_EQ(count("recv CMD 0x9008"), 1);
    EXPECT_EQ(command({"QUIT"}), 0);
    EXPECT_EQ(program.wait(kStartMs), 0);
}

// An interval run through the real client: one picture per slot, one line
// per picture into a pipe, a progress line redrawn in place on a terminal;
// the run enters shooting mode once and leaves it once.
TEST_F(TakeShootTest, EveryTakesAPicturePerSlotInOneShootingMode) {
    Child child(program());
    ASSERT_TRUE(waitForSession()) << child.output();
    fs::create_directory(m_dir / "shots");
    std::string out;
    EXPECT_EQ(command({"--every", "0.5", "--count", "3", "TakeShoot", "shots/every.jpg"}, &out, m_dir), 0) << out;
    // A slow machine may skip a slot; the run still takes its three pictures.
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!(line.rfind("slot ", 0) == 0 && line.find(" skipped: ") != std::string::npos)) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u) << out;
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(lines[size_t(k)].rfind(
                      "shot " + std::to_string(k + 1) + " of 3: saved " + (m_dir / "shots" / "every.jpg").string(), 0),
                  0u)
            << lines[size_t(k)];
    EXPECT_EQ(lines[3].rfind("3 pictures saved, 0 failed", 0), 0u) << lines[3];
    EXPECT_EQ(count("recv CMD 0x901A"), 3);
    EXPECT_EQ(count("recv CMD 0x9008"), 1);
    EXPECT_EQ(count("recv CMD 0x9009"), 1);
    EXPECT_EQ(lastResponse("0x9009").rfind("send RESP 0x2001 ", 0), 0u) << lastResponse("0x9009");
    EXPECT_EQ(ReadFile(m_dir / "shots" / "every.jpg").substr(0, 2), "\xff\xd8");

    ChildOptions tty = environment();
    tty.terminal = true;
    tty.argv = {SNAPDECK_CMD_BIN, "--every", "3", "--count", "2", "TakeShoot", (m_dir / "tty.jpg").string()};
    std::string screen;
    EXPECT_EQ(RunToEnd(tty, kStartMs, &screen).value_or(-1), 0) << screen;
    EXPECT_NE(screen.find("\r\033[Ktaking shot 1 of 2 | last: "), std::string::npos) << screen;
    EXPECT_NE(screen.find("\r\033[Knext: shot 2 of 2 in "), std::string::npos) << screen;
    EXPECT_NE(screen.find("| last: tty.jpg | failed: 0"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("saved " + (m_dir / "tty.jpg").string()), std::string::npos) << screen;
    EXPECT_NE(screen.find("2 pictures saved, 0 failed"), std::string::npos) << screen;
    EXPECT_EQ(count("recv CMD 0x901A"), 5);
    EXPECT_EQ(count("recv CMD 0x9008"), 2);
    EXPECT_EQ(count("recv CMD 0x9009"), 2);

    EXPECT_EQ(command({"QUIT"}), 0);
    EXPECT_EQ(child.wait(kStartMs), 0);
}

// A name that cannot be saved under is refused before anything is asked
// of the camera: status 5, the reason in the log, nothing taken; "~" is the
// home directory, also when the shell left it alone.
TEST_F(TakeShootTest, BadNamesAreRefusedBeforeTheShutter) {
    ChildOptions o = program();
    o.set["HOME"] = m_dir.string();
    Child child(o);
    ASSERT_TRUE(waitForSession()) << child.output();
    const std::string bad[] = {"x_%n_%n.jpg", "%n/x.jpg", "nowhere/x.jpg", "~/nowhere/x.jpg"};
    for (const std::string& name : bad) {
        std::string out;
        EXPECT_EQ(command({"TakeShoot", name}, &out, m_dir), 5) << name << ": " << out;
        EXPECT_EQ(out, "FAILED 0\n") << name;
    }
    EXPECT_EQ(count("recv CMD 0x9008"), 0);
    EXPECT_EQ(count("recv CMD 0x1016"), 0);
    EXPECT_EQ(count("recv CMD 0x901A"), 0);

    std::string out;
    ChildOptions cmd = environment();
    cmd.set["HOME"] = m_dir.string();
    cmd.argv = {SNAPDECK_CMD_BIN, "TakeShoot", "~/home.jpg"};
    EXPECT_EQ(RunToEnd(cmd, kStartMs, &out).value_or(-1), 0) << out;
    EXPECT_EQ(ReadFile(m_dir / "home.jpg").substr(0, 2), "\xff\xd8");
    EXPECT_EQ(command({"QUIT"}), 0);
    EXPECT_EQ(child.wait(kStartMs), 0);
}

// snapdeck-cmd --bracket: three pictures in one shooting-mode cycle, the
// reply naming each file.
TEST_F(TakeShootTest, BracketTakesThreeNumberedPictures) {
    Child child(program());
    ASSERT_TRUE(waitForSession()) << child.output();
    std::string out;
    EXPECT_EQ(command({"--bracket", "3", "TakeShoot", "b_%n.jpg"}, &out, m_dir), 0) << out;
    std::string expected = "OK 3";
    for (const char* n : {"0001", "0002", "0003"}) {
        const fs::path file = m_dir / ("b_" + std::string(n) + ".jpg");
        expected += " " + file.string();
        EXPECT_EQ(ReadFile(file).substr(0, 2), "\xff\xd8") << file;
    }
    EXPECT_EQ(out, expected + "\n");
    EXPECT_EQ(count("recv CMD 0x9008"), 1);
    EXPECT_EQ(count("recv CMD 0x9009"), 1);
    EXPECT_EQ(count("recv CMD 0x1016 tid=") - 2, 3 + 4);  // after the entry's two: 3 captures, 4 values
    EXPECT_EQ(command({"--bracket", "4", "TakeShoot", "b_%n.jpg"}, &out, m_dir), 5) << out;
    EXPECT_EQ(command({"--step", "1", "TakeShoot", "b_%n.jpg"}, &out, m_dir), 10) << out;
    EXPECT_EQ(command({"QUIT"}), 0);
    EXPECT_EQ(child.wait(kStartMs), 0);
}

// A series' hold that nobody renews (its client gone) lets go of the camera
// by itself; a plain TakeShoot meanwhile is taken in the held mode.
TEST_F(TakeShootTest, AHoldNobodyRenewsEnds) {
    Child child(program());
    ASSERT_TRUE(waitForSession()) << child.output();
    std::string out;
    EXPECT_EQ(command({"Hold", "2"}, &out), 0) << out;
    EXPECT_EQ(command({"TakeShoot", (m_dir / "held.jpg").string()}, &out), 0) << out;
    EXPECT_EQ(count("recv CMD 0x9008"), 1);
    EXPECT_EQ(count("recv CMD 0x9009"), 0);
    EXPECT_TRUE(Eventually([&] { return count("recv CMD 0x9009") == 1; }, 6000));
    EXPECT_EQ(command({"Hold", "-1"}, &out), 5) << out;
    EXPECT_EQ(command({"QUIT"}), 0);
    EXPECT_EQ(child.wait(kStartMs), 0);
    EXPECT_EQ(count("recv CMD 0x9008"), 1);
    EXPECT_EQ(count("recv CMD 0x9009"), 1);
}

}  // namespace
