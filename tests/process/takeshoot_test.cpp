// TakeShoot through snapdeck-cmd against the running program on the virtual
// camera: exit 0 with the picture in the file, 5 when it cannot be saved,
// 10 without PICTURE; each capture is a whole cycle through shooting mode.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class TakeShootTest : public ::testing::Test {
protected:
    ProgramDirs m_dirs;
    const fs::path m_dir = m_dirs.root();

    ChildOptions environment() const {
        ChildOptions o;
        o.set = m_dirs.environment();
        o.set["SNAPDECK_USB"] = "virtual";
        o.set["SNAPDECK_VIRTUAL_BUTTON"] = "0";
        o.unset = {"SNAPDECK_VIRTUAL_FAULTS", "SNAPDECK_VIRTUAL_CAMERAS", "SNAPDECK_VIRTUAL"};
        return o;
    }
    ChildOptions program(const std::string& faults = {}) const {
        ChildOptions o = environment();
        o.argv = {SNAPDECK_BIN};
        if (!faults.empty()) {
            o.set["SNAPDECK_VIRTUAL_FAULTS"] = faults;
            o.unset.erase(std::remove(o.unset.begin(), o.unset.end(), "SNAPDECK_VIRTUAL_FAULTS"), o.unset.end());
        }
        return o;
    }
    bool waitForSession() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
        while (!sessionOpen() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return sessionOpen();
    }
    int command(std::vector<std::string> words, std::string* output = nullptr) const {
        ChildOptions o = environment();
        o.argv = {SNAPDECK_CMD_BIN};
        o.argv.insert(o.argv.end(), words.begin(), words.end());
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
    bool sessionOpen() const { return ReadFile(trace()).find("send RESP 0x2001 tid=0") != std::string::npos; }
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
    const auto until = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return done();
    };
    ASSERT_TRUE(until([&] { return count("# fault: replug") == 1; }));
    const fs::path picture = m_dir / "away.jpg";
    EXPECT_EQ(command({"TakeShoot", picture.string()}), 5);
    EXPECT_FALSE(fs::exists(picture));
    EXPECT_EQ(count("recv CMD 0x9008"), 0);  // nothing reached the camera

    ASSERT_TRUE(until([&] { return count("recv CMD 0x1002") == 2; })) << child.output();
    std::string out;
    EXPECT_EQ(command({"TakeShoot", picture.string()}, &out), 0) << out;
    EXPECT_EQ(ReadFile(picture).substr(0, 2), "\xff\xd8");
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
        {"missing directory", {"TakeShoot", (m_dir / "nowhere" / "x.jpg").string()}, 5, 1},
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

}  // namespace
