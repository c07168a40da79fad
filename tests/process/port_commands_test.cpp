// SPDX-License-Identifier: GPL-3.0-or-later
// The port's settings, frame, state and recording commands through
// snapdeck-cmd's plain words against the running program on the virtual
// camera, checked on the camera's trace and the files they leave.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "child_process.h"
#include "core/viewfinder/video_recorder.h"

namespace fs = std::filesystem;

namespace {

// Limit in milliseconds for a command to end, for the program to exit and for the slower
// conditions polled with Eventually.
constexpr int kStartMs = 20000;

// Drives one running program from outside. A test starts it with program(), waits until the
// camera's trace shows an open session, sends words through command(), which runs snapdeck-cmd as
// a process of its own, and then compares exit codes, replies, saved files and trace counts.
// quit() comes last, since nothing answers the port after it.
class PortCommandsTest : public ::testing::Test {
protected:
    // googletest builds a new fixture for each test, so each has its own ProgramDirs. The exact
    // trace counts below depend on that.
    ProgramDirs m_dirs;

    // An empty shape or fault list leaves its variable out of the set altogether instead of
    // setting it to nothing. The virtual button is set to 0 in every case.
    ChildOptions program(const std::string& shape = {}, const std::string& faults = {}) const {
        ChildOptions o = m_dirs.program({{"SNAPDECK_VIRTUAL_BUTTON", "0"}});
        if (!shape.empty()) o.set["SNAPDECK_VIRTUAL"] = shape;
        if (!faults.empty()) o.set["SNAPDECK_VIRTUAL_FAULTS"] = faults;
        return o;
    }
    // *output holds what it wrote to standard output and, unless
    // stdoutOnly, to standard error.
    int command(std::vector<std::string> words, std::string* output = nullptr, bool stdoutOnly = false) const {
        ChildOptions o = m_dirs.command(std::move(words));
        // With sh -c, the first word after the script becomes $0 and the rest $@, so the original
        // argv runs word for word, and quotes or odd bytes in it are not parsed again. The exec
        // makes the command's exit code the one that is seen.
        if (stdoutOnly) o.argv.insert(o.argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>/dev/null"});
        // Tests name files relatively and look for them under root(), so the command has to run
        // there.
        o.cwd = m_dirs.root().string();
        std::string out;
        // A command without an exit code in time yields -1, which no test expects, so a hang shows
        // up as a failed comparison.
        const int exit = RunToEnd(o, kStartMs, &out).value_or(-1);
        // The reply without its line end.
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        // Only line ends at the very end are gone. A search for text that closes with a line feed
        // therefore cannot match the last line of a reply.
        if (output) *output = out;
        return exit;
    }
    int count(const std::string& what) const { return m_dirs.traceCount(what); }
    // Checks both ends: the command's own exit code and the program's. An empty result from wait()
    // does not equal 0, so a program that keeps running fails here too.
    void quit(Child& child) const {
        EXPECT_EQ(command({"QUIT"}), 0);
        EXPECT_EQ(child.wait(kStartMs), 0);
    }
};

TEST_F(PortCommandsTest, SettingsAreReadAndSetByTheirNames) {
    // Narrows the ISO choice to two values, which the settings listing below shows as ISO 100 and
    // ISO 400. The refusal of 200 depends on this.
    Child child(program("offers=0xD01C:0x48+0x58"));
    ASSERT_TRUE(Eventually([&] { return m_dirs.sessionOpen(); }, kStartMs)) << child.output();
    std::string out;
    EXPECT_EQ(command({"set", "White Balance", "Daylight"}, &out), 0) << out;
    EXPECT_EQ(out, "Daylight");
    EXPECT_GE(count(" p=0xD013"), 2);  // its description read and its value written
    // Lower case on purpose: a setting's name is matched without regard to case.
    EXPECT_EQ(command({"get", "white balance"}, &out), 0) << out;
    EXPECT_EQ(out, "Daylight");
    // The property's code works in place of its name, and the JSON reply then carries the code
    // under "setting".
    EXPECT_EQ(command({"--json", "get", "0xD013"}, &out), 0) << out;
    EXPECT_EQ(out, R"({"setting":"0xD013","value":"Daylight"})");
    // 200 is a value of the catalogue this camera does not offer; 3200 none at all.
    EXPECT_EQ(command({"set", "ISO Speed", "200"}, &out), 5) << out;
    EXPECT_EQ(command({"set", "ISO Speed", "3200"}, &out), 10) << out;
    EXPECT_EQ(command({"set", "ISO Speed", "400"}, &out), 0) << out;
    EXPECT_EQ(out, "ISO 400");
    EXPECT_EQ(command({"settings"}, &out), 0) << out;
    EXPECT_NE(out.find("ISO Speed: ISO 400  (ISO 100, ISO 400)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Camera Model: Canon Virtual Camera  (read-only)\n"), std::string::npos) << out;
    // The old lines keep working, with the reply as the port gives it.
    EXPECT_EQ(command({"GetSetting", "ISO Speed"}, &out), 0) << out;
    EXPECT_EQ(out, "OK 1 \"ISO 400\"");
    // Counted before quit(), so that nothing done at shutdown can even out an entry that was never
    // left.
    EXPECT_EQ(count("recv CMD 0x9008"), count("recv CMD 0x9009"));  // each left shooting mode
    quit(child);
}

TEST_F(PortCommandsTest, AFrameIsSavedAsAJpegThatDecodes) {
    Child child(program());
    ASSERT_TRUE(Eventually([&] { return m_dirs.sessionOpen(); }, kStartMs)) << child.output();
    std::string out;
    EXPECT_EQ(command({"frame", "frame.jpg"}, &out), 0) << out;
    const std::string jpeg = ReadFile(m_dirs.root() / "frame.jpg");
    VideoRecorder rec;
    InitVideoRecorder(&rec);
    auto picture = std::make_unique<unsigned char[]>(kDecodeBufferSize);
    // The recorder is only lent these pointers: both jpeg and picture must stay alive until
    // DecodeFrame has returned.
    rec.frameData = reinterpret_cast<const unsigned char*>(jpeg.data());
    rec.frameSize = uint32_t(jpeg.size());
    rec.pictureBuffer = picture.get();
    rec.pictureBufferSize = kDecodeBufferSize;
    // Fatal on failure, because the width and height checked next are only meaningful after a
    // successful decode.
    ASSERT_TRUE(DecodeFrame(&rec)) << jpeg.size() << " bytes";
    EXPECT_EQ(rec.width, 320);
    EXPECT_EQ(rec.height, 240);
    // The viewfinder was switched on for it and off again.
    EXPECT_EQ(count("recv CMD 0x900B"), 1);
    // Both counts are taken before the further frame commands, so they speak for the first frame
    // alone.
    EXPECT_EQ(count("recv CMD 0x900C"), 1);
    EXPECT_EQ(command({"frame", "no-such-folder/frame.jpg"}, &out), 5) << out;
    // A numbered name is printed as the file it became, blanks and all.
    fs::create_directory(m_dirs.root() / "my shots");
    // %n turns into a four-digit number: 0001 for the first file in this new folder, 0002 for the
    // next one below.
    const std::string numbered = (m_dirs.root() / "my shots" / "f_0001.jpg").string();
    EXPECT_EQ(command({"frame", "my shots/f_%n.jpg"}, &out), 0) << out;
    EXPECT_EQ(out, numbered);
    EXPECT_EQ(command({"--json", "frame", "my shots/f_%n.jpg"}, &out), 0) << out;
    // The path is pasted in without escaping, which holds as long as root() contains no quote or
    // backslash.
    EXPECT_EQ(out, R"({"file":")" + (m_dirs.root() / "my shots" / "f_0002.jpg").string() + R"("})");
    // FF D8 is the marker that opens each JPEG file.
    EXPECT_EQ(ReadFile(numbered).substr(0, 2), "\xff\xd8");
    quit(child);
}

TEST_F(PortCommandsTest, TheStateFollowsTheCameraAcrossAReplug) {
    Child child(program({}, "replug-after:0x900B:1:3"));
    ASSERT_TRUE(Eventually([&] { return m_dirs.sessionOpen(); }, kStartMs)) << child.output();
    std::string out;
    // Saved before the camera goes, so that the later status replies have a count and a last
    // picture to preserve.
    ASSERT_EQ(command({"TakeShoot", "first.jpg"}, &out), 0) << out;
    EXPECT_EQ(command({"--json", "status"}, &out), 0) << out;
    const std::string picture = (m_dirs.root() / "first.jpg").string();
    // Compared as a whole string, so the order of the keys and the absence of blanks are part of
    // what is checked.
    EXPECT_EQ(out, R"({"model":"Canon Virtual Camera","serial":"VC1000","connected":true,"shooting":false,)"
                   R"("pictures":1,"last":")" +
                       picture + R"(","recording":false,"video":""})");
    // The camera goes once it has switched its viewfinder on for the frame.
    EXPECT_EQ(command({"frame", "gone.jpg"}, &out), 5) << out;
    ASSERT_TRUE(Eventually([&] { return count("# fault: replug") == 1; }));
    // Status is asked again and again because the program may notice the loss later than the trace
    // records it. The lambda leaves the last reply in out, which the check after it reads.
    ASSERT_TRUE(Eventually([&] {
        command({"status"}, &out);
        return out.find("Connected: no") != std::string::npos;
    }));
    EXPECT_NE(out.find("Pictures saved: 1\nLast picture: " + picture), std::string::npos) << out;
    // A second OpenSession in the trace shows that the program took the camera back by itself,
    // without being restarted.
    ASSERT_TRUE(Eventually([&] { return count("recv CMD 0x1002") == 2; }, kStartMs)) << child.output();
    ASSERT_TRUE(Eventually([&] {
        command({"status"}, &out);
        return out.find("Connected: yes") != std::string::npos;
    }));
    EXPECT_NE(out.find("Model: Canon Virtual Camera\nSerial: VC1000\n"), std::string::npos) << out;
    quit(child);
}

TEST_F(PortCommandsTest, ARecordingRunsUntilItIsStopped) {
    Child child(program());
    ASSERT_TRUE(Eventually([&] { return m_dirs.sessionOpen(); }, kStartMs)) << child.output();
    std::string out;
    EXPECT_EQ(command({"record", "start", "video.yuv"}, &out), 0) << out;
    EXPECT_EQ(command({"record", "start", "other.yuv"}, &out), 5) << out;  // one at a time
    // Waits for six of these requests before going on, so that the file can hold the five frames
    // demanded further down.
    ASSERT_TRUE(Eventually([&] { return count("recv CMD 0x901D") >= 6; }, kStartMs)) << child.output();
    EXPECT_EQ(command({"status"}, &out), 0) << out;
    EXPECT_NE(out.find("Shooting mode: yes\nPictures saved: 0\nRecording: yes\nRecording to: "), std::string::npos)
        << out;
    // A picture in between is taken in the recording's shooting mode.
    EXPECT_EQ(command({"TakeShoot", "between.jpg"}, &out), 0) << out;
    // Still one entry into shooting mode after the picture: a second would mean that TakeShoot had
    // entered it anew during the recording.
    EXPECT_EQ(count("recv CMD 0x9008"), 1);
    EXPECT_EQ(command({"--json", "record", "stop"}, &out), 0) << out;
    EXPECT_NE(out.find(R"("status":"Saved )"), std::string::npos) << out;
    // With the recording already ended, a second stop has nothing to act on and fails with 5.
    EXPECT_EQ(command({"record", "stop"}, &out), 5) << out;
    const std::string video = ReadFile(m_dirs.root() / "video.yuv");
    EXPECT_EQ(video.rfind("YUV4MPEG2 W320 H240 F", 0), 0u);
    // A 4:2:0 picture takes one and a half bytes per pixel, 115200 here, and the line "FRAME" with
    // its line feed adds 6, which makes 115206 bytes per frame.
    const size_t frame = 320 * 240 * 3 / 2 + 6;
    EXPECT_GE((video.size() - video.find("FRAME\n")) / frame, 5u) << video.size();
    // The part from the first frame on must divide evenly: five frames are 576030 bytes, and a
    // remainder would mean a frame cut short by the stop.
    EXPECT_EQ((video.size() - video.find("FRAME\n")) % frame, 0u);
    // Out of shooting mode again, the viewfinder off.
    EXPECT_EQ(count("recv CMD 0x9009"), 1);
    EXPECT_EQ(count("recv CMD 0x900C"), 1);
    quit(child);
}

// Whether `text` is one JSON value in UTF-8 and nothing else but blanks.
class JsonCheck {
public:
    // Parses one value, skips the blanks after it and then demands the end of the text, so "{} x"
    // fails although it starts with a valid object.
    static bool Valid(const std::string& text) {
        JsonCheck c{text};
        return c.value() && (c.blanks(), c.m_pos == text.size());
    }

private:
    explicit JsonCheck(const std::string& t) : m_text(t) {}
    void blanks() {
        while (m_pos < m_text.size() && std::strchr(" \t\r\n", m_text[m_pos])) ++m_pos;
    }
    // Skips blanks before looking. On a mismatch the character itself is not consumed, so the
    // caller can go on to try another, as value() does with a comma and then the closing bracket.
    bool eat(char c) {
        blanks();
        if (m_pos >= m_text.size() || m_text[m_pos] != c) return false;
        ++m_pos;
        return true;
    }
    // Does not skip blanks itself; value() has done so and has made sure that m_pos lies inside
    // the text, which compare() needs.
    bool word(const char* w) {
        if (m_text.compare(m_pos, std::strlen(w), w) != 0) return false;
        m_pos += std::strlen(w);
        return true;
    }
    bool string() {
        if (!eat('"')) return false;
        while (m_pos < m_text.size()) {
            // Unsigned, because a plain char may be negative for bytes from 0x80 up, and the range
            // checks below would then go wrong.
            const auto c = static_cast<unsigned char>(m_text[m_pos++]);
            if (c == '"') return true;
            // JSON wants control characters escaped, so a raw tab inside a string is an error
            // here, though it counts as a blank outside.
            if (c < 0x20) return false;
            if (c == '\\') {
                if (m_pos >= m_text.size() || !std::strchr("\"\\/bfnrtu", m_text[m_pos])) return false;
                if (m_text[m_pos++] == 'u') {
                    for (int i = 0; i < 4; ++i)
                        if (m_pos >= m_text.size() || !std::isxdigit(static_cast<unsigned char>(m_text[m_pos++])))
                            return false;
                }
            } else if (c >= 0x80) {
                // One well-formed UTF-8 sequence.
                const int extra = c >= 0xF0 && c < 0xF5   ? 3
                                  : c >= 0xE0 && c < 0xF0 ? 2
                                  : c >= 0xC2 && c < 0xE0 ? 1
                                                          : -1;
                // Bytes that cannot start a sequence end up here: 0x80 to 0xC1 and 0xF5 to 0xFF.
                // By contrast, C3 BC passes: C3 asks for one more byte, and BC masked with C0
                // gives 80.
                if (extra < 0) return false;
                for (int i = 0; i < extra; ++i)
                    if (m_pos >= m_text.size() || (static_cast<unsigned char>(m_text[m_pos++]) & 0xC0) != 0x80)
                        return false;
            }
        }
        return false;
    }
    // Calls itself for the members of objects and arrays, so the nesting of the text becomes the
    // depth of the calls.
    bool value() {
        blanks();
        if (m_pos >= m_text.size()) return false;
        const char c = m_text[m_pos];
        if (c == '"') return string();
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++m_pos;
            if (eat(close)) return true;
            // Objects and arrays share this loop; only an object needs a key and a colon before
            // each value. After a comma another value must follow, so "[1,]" fails.
            do {
                if (c == '{' && !(string() && eat(':'))) return false;
                if (!value()) return false;
            } while (eat(','));
            return eat(close);
        }
        if (word("true") || word("false") || word("null")) return true;
        const size_t start = m_pos;
        while (m_pos < m_text.size() && std::strchr("-+.eE0123456789", m_text[m_pos])) ++m_pos;
        // An empty run means that no value starts here.
        return m_pos > start;
    }
    // Refers to the caller's string without copying it, which suffices because the checker lives
    // only inside Valid().
    const std::string& m_text;
    size_t m_pos = 0;
};

// What a program reads from --json is JSON whatever the names, values and
// files hold, whether the command ran, failed or was refused.
TEST_F(PortCommandsTest, EveryJsonOutputParses) {
    Child child(program());
    ASSERT_TRUE(Eventually([&] { return m_dirs.sessionOpen(); }, kStartMs)) << child.output();
    // Holds a quote, a backslash, a two-byte UTF-8 letter, a tab, a control character and two
    // bytes that never occur in UTF-8. It has no slash, so it still works as a single file name.
    const std::string odd = "q\"uo\\te \xC3\xBC\t\x01 \xFF\xFE";
    // The rows run in order against one program: "get" reads back the odd owner that the row
    // before it has set.
    const struct {
        std::vector<std::string> words;
        int exit;
    } cases[] = {
        {{"status"}, 0},
        {{"settings"}, 0},
        {{"set", "Camera Owner", odd}, 0},
        {{"get", "Camera Owner"}, 0},
        {{"get", odd}, 10},
        {{"set", "ISO Speed", odd}, 10},
        {{"frame", odd + ".jpg"}, 0},
        {{"frame", "no-such-folder/" + odd}, 5},
        {{"TakeShoot", odd + "_%n.jpg"}, 0},
        {{"Bogus", odd}, 10},
        {{"get"}, 10},
        {{"--bogus", "status"}, 10},
        {{"--every", "1", "TakeShoot", "a.jpg"}, 10},
        {{"--serial", "VC9999", "status"}, 20},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = c.words;
        words.insert(words.begin(), "--json");
        std::string out;
        // Only standard output is parsed, since a message on standard error would otherwise be
        // mixed into the JSON.
        EXPECT_EQ(command(words, &out, true), c.exit) << words[1] << " " << out;
        EXPECT_TRUE(JsonCheck::Valid(out)) << words[1] << ": " << out;
    }
    quit(child);
}

}  // namespace
