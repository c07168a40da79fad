// SPDX-License-Identifier: GPL-3.0-or-later
// Numbered and dated names: what each token becomes, which number is next
// among the files already there, and that racing claims never share one.

#include "platform/files/name_tokens.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/files/file_write.h"
#include "platform/files/paths.h"

namespace {

namespace fs = std::filesystem;
using platform::files::CreateNamed;
using platform::files::HasNameTokens;
using platform::files::NamedFile;

// Binary mode returns the bytes as they stand. A file that cannot be opened reads as an empty
// string, so a missing file fails the caller's comparison instead of throwing.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 2026-03-04 05:06:07, local time.
std::tm FixedTime() {
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 2 mean March 2026. The fields not set
    // here stay 0.
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 2;
    t.tm_mday = 4;
    t.tm_hour = 5;
    t.tm_min = 6;
    t.tm_sec = 7;
    return t;
}

class NameTokens : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp() writes the name it chose over the six X's, so it needs a buffer of its own to
        // change; dir takes the name only once the directory exists.
        std::string pattern = (fs::temp_directory_path() / "snapdeck-names.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload does not throw, and removing a directory that is already gone is
        // no error, so a test may call TearDown() itself before the framework does.
        fs::remove_all(dir, ec);
    }
    // Plain joining: tokens and a trailing slash in the name reach the code under test unchanged.
    std::string at(const std::string& name) const { return dir + "/" + name; }
    // Parent folders are made on the way, so "2026/0001.jpg" needs no set-up. The temporary stream
    // closes at the end of its statement, so the bytes are in the file on return. The default
    // "old" is what later checks look for to show that a file was left alone.
    void make(const std::string& name, const std::string& bytes = "old") const {
        fs::create_directories(fs::path(at(name)).parent_path());
        std::ofstream(at(name), std::ios::binary) << bytes;
    }
    // Lists one level only, folders included: with "2026/0001.jpg" present it returns just "2026".
    std::set<std::string> entries(const std::string& sub = {}) const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(sub.empty() ? dir : at(sub))) names.insert(e.path().filename());
        return names;
    }

    std::string dir;
};

// Each row fills a directory of its own, resolves one name there and compares the result. Numbers
// 1, 2 and 5 give 0006: the highest counts, and the gap at 3 is not filled. In "%3n" the width is
// a minimum, so 999 is followed by 1000.
TEST_F(NameTokens, ResolvesTokensAndTakesTheNumberAfterTheHighest) {
    struct Case {
        const char* name;
        std::vector<std::string> existing;
        std::string text;      // relative to the test directory
        std::string expected;  // the same, tokens replaced
        // True when the name held a number token; dates and times alone leave it false.
        bool numbered;
    } cases[] = {
        {"first number", {}, "shot_%n.jpg", "shot_0001.jpg", true},
        {"after the highest, gaps kept",
         {"shot_0001.jpg", "shot_0002.jpg", "shot_0005.jpg"},
         "shot_%n.jpg",
         "shot_0006.jpg",
         true},
        {"only names of the same form count",
         {"shot_0003.jpg", "shot_12.jpg", "shot_00009.jpg", "shot_0007.png", "shot_x.jpg", "take_0008.jpg"},
         "shot_%n.jpg",
         "shot_0004.jpg",
         true},
        {"width 3 runs past its digits", {"999.jpg"}, "%3n.jpg", "1000.jpg", true},
        {"a longer number counts without leading zeros", {"a1000.jpg", "a0999.jpg"}, "a%3n.jpg", "a1001.jpg", true},
        {"width 9", {}, "%9n", "000000001", true},
        {"%5 without n is text", {}, "x%5.jpg", "x%5.jpg", false},
        {"date and time", {}, "%Y%m%d-%H%M%S.jpg", "20260304-050607.jpg", false},
        {"a dated name is overwritten like a plain one", {"04.jpg"}, "%d.jpg", "04.jpg", false},
        {"the number rises across dates", {"day04_0002.jpg", "day03_0009.jpg"}, "day%d_%n.jpg", "day04_0010.jpg", true},
        {"and across times",
         {"shoot_0001_043134.jpg", "shoot_0002_043147.jpg", "shoot_0003_04314.jpg"},
         "shoot_%n_%H%M%S.jpg",
         "shoot_0003_050607.jpg",
         true},
        {"dates in the directory", {"2026/0001.jpg"}, "%Y/%n.jpg", "2026/0002.jpg", true},
        {"percent sign", {}, "100%%_%n.jpg", "100%_0001.jpg", true},
        {"unknown token stays", {"50%off.jpg"}, "50%off.jpg", "50%off.jpg", false},
        {"plain name", {"picture.jpg"}, "picture.jpg", "picture.jpg", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory for each row, or the files of the row before would count towards this
        // row's number.
        TearDown();
        SetUp();
        for (const std::string& e : c.existing) make(e);
        const std::set<std::string> before = entries();
        {
            // The inner block ends the NamedFile's life before the directory is listed again, so
            // the comparison also covers whatever its destructor does.
            NamedFile file;
            ASSERT_TRUE(file.resolve(at(c.text), FixedTime())) << strerror(errno);
            // text() and path() agree here because at() gives a full path; under the RAM: prefix
            // they differ.
            EXPECT_EQ(file.text(), at(c.expected));
            EXPECT_EQ(file.path(), at(c.expected));
            EXPECT_EQ(file.numbered(), c.numbered);
            // Holds for this table because each token in it changes the text: a name has tokens
            // exactly when the expected name differs from it.
            EXPECT_EQ(HasNameTokens(c.text), c.text != c.expected);
            // Includes "04.jpg", the very name the dated row resolves to: resolving must not
            // truncate it.
            for (const std::string& e : c.existing) EXPECT_EQ(Read(at(e)), "old") << e;
        }
        // A name is only picked: nothing stands under it yet.
        EXPECT_EQ(entries(), before);
    }
}

// HasNameTokens() judges the text alone and is true even for names that resolve() refuses. The
// directory stays empty, so a refusal neither creates the absent folder nor leaves a file.
TEST_F(NameTokens, RefusedNames) {
    struct Case {
        const char* text;
        int error;
    } cases[] = {
        {"%n/x.jpg", EINVAL},
        {"a_%n_%4n.jpg", EINVAL},
        {"nowhere/%n.jpg", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NamedFile file;
        // Cleared so that the value of an earlier row cannot pass for this one's.
        errno = 0;
        EXPECT_FALSE(file.resolve(at(c.text), FixedTime()));
        EXPECT_EQ(errno, c.error);
        EXPECT_TRUE(HasNameTokens(c.text));
    }
    EXPECT_TRUE(entries().empty());
}

// A series' name: a number of its own for each picture, the rest as typed.
TEST(NumberedName, AddsANumberWhereTheNameHasNone) {
    // The number goes before the extension, or at the end when there is none. The dot in the
    // folder "set.d" and the leading dot of ".hidden" do not start an extension. A name with a
    // number token of any width stays as it is.
    const struct {
        const char* text;
        const char* series;
    } rows[] = {
        {"RAM:picture.jpg", "RAM:picture_%n.jpg"},
        {"~/Pictures/shot_%H%M%S.jpg", "~/Pictures/shot_%H%M%S_%n.jpg"},
        {"/tmp/set.d/plain", "/tmp/set.d/plain_%n"},
        {"/tmp/.hidden", "/tmp/.hidden_%n"},
        {"100%%.jpg", "100%%_%n.jpg"},
        {"x_%n.jpg", "x_%n.jpg"},
        {"x_%6n.jpg", "x_%6n.jpg"},
        {"x_%n_%n.jpg", "x_%n_%n.jpg"},  // refused later with its reason
    };
    for (const auto& row : rows) EXPECT_EQ(platform::files::NumberedName(row.text), row.series) << row.text;
}

// The names a picture is refused under before the camera is asked, each
// with its reason; "~" is the home directory as in a shell.
TEST_F(NameTokens, NamesCheckedBeforeTheCapture) {
    make("shots/old.jpg");
    make("locked/kept.jpg");
    make("file");
    fs::create_directory(at("a folder"));
    // Mode 0500 lets the owner list and enter the folder but not add a file to it.
    chmod(at("locked").c_str(), 0500);
    const char* savedHome = std::getenv("HOME");
    // Copied, because the pointer from getenv() may not survive the setenv() that follows.
    const std::string oldHome = savedHome ? savedHome : "";
    setenv("HOME", dir.c_str(), 1);
    // Root is not bound by the mode bits, so the two rows for new names in "locked" expect the
    // opposite result there.
    const bool root = geteuid() == 0;
    const struct {
        std::string text;
        bool ok;
        std::string why;  // the start of the reason
    } rows[] = {
        {at("shots/new.jpg"), true, ""},
        {at("shots/img_%n_%Y%m%d.jpg"), true, ""},
        {"~/shots/x.jpg", true, ""},
        {"~", false, "it names a folder, not a file"},
        {"~/nowhere/x.jpg", false, "the folder " + at("nowhere") + " does not exist"},
        {at("x_%n_%n.jpg"), false, "it holds %n twice"},
        {at("%n/x.jpg"), false, "%n belongs in the file's own name, not in a folder"},
        {at("nowhere/x.jpg"), false, "the folder " + at("nowhere") + " does not exist"},
        {at("file/x.jpg"), false, at("file") + " is not a folder"},
        {at("a folder"), false, "it names a folder, not a file"},
        {at("shots/"), false, "it names a folder, not a file"},
        {at("locked/new.jpg"), root, root ? "" : "the folder " + at("locked") + " cannot be written: "},
        {at("locked/%n.jpg"), root, root ? "" : "the folder " + at("locked") + " cannot be written: "},
        // An existing file there is written where it stands.
        {at("locked/kept.jpg"), true, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        std::string why;
        EXPECT_EQ(platform::files::CheckPictureName(row.text, &why), row.ok) << why;
        // Only the start is compared, since some reasons end in further text. For an accepted row
        // the expected start is empty and this check passes whatever why holds, hence the separate
        // check for emptiness below.
        EXPECT_EQ(why.substr(0, row.why.size()), row.why);
        if (row.ok) {
            EXPECT_TRUE(why.empty()) << why;
        }
    }
    // Without write permission on the folder, TearDown() could not delete the file inside it.
    chmod(at("locked").c_str(), 0700);
    if (savedHome)
        setenv("HOME", oldHome.c_str(), 1);
    else
        unsetenv("HOME");
    // Only a "~" that stands alone or before a slash at the start means HOME: an unknown user's
    // name and a "~" further on stay as typed.
    EXPECT_EQ(platform::files::ExpandHome("~nosuchuser-snapdeck/x"), "~nosuchuser-snapdeck/x");
    EXPECT_EQ(platform::files::ExpandHome("a/~/x"), "a/~/x");
}

TEST_F(NameTokens, RamVolumeNumbersInsideTheRamDirectory) {
    const char* saved = std::getenv("SNAPDECK_RAM");
    const std::string old = saved ? saved : "";
    setenv("SNAPDECK_RAM", dir.c_str(), 1);
    make("pic_0041.jpg");
    NamedFile file;
    // The result is kept and checked after the variable is put back, so a failure cannot leave
    // SNAPDECK_RAM pointing at this test's directory.
    const bool ok = file.resolve("RAM:pic_%n.jpg", FixedTime());
    if (saved)
        setenv("SNAPDECK_RAM", old.c_str(), 1);
    else
        unsetenv("SNAPDECK_RAM");
    ASSERT_TRUE(ok) << strerror(errno);
    // text() keeps the prefix the user typed, while path() is the real file in the directory
    // SNAPDECK_RAM names.
    EXPECT_EQ(file.text(), "RAM:pic_0042.jpg");
    EXPECT_EQ(file.path(), at("pic_0042.jpg"));
}

// A picture takes its number with the finished file; a recording creates
// its file at once and fills it.
TEST_F(NameTokens, WritersTakeTheNumber) {
    make("shot_0001.jpg");
    {
        NamedFile name;
        ASSERT_TRUE(name.resolve(at("shot_%n.jpg"), FixedTime()));
        platform::files::ReplacingFile file;
        ASSERT_TRUE(file.open(name));
        // The bytes do not go straight to the final name; it appears with commit().
        EXPECT_FALSE(file.inPlace());
        ASSERT_TRUE(file.write("picture", 7));
        EXPECT_FALSE(fs::exists(at("shot_0002.jpg")));  // never empty under its name
        ASSERT_TRUE(file.commit());
        EXPECT_EQ(name.text(), at("shot_0002.jpg"));
    }
    {
        // A picture that never arrived leaves no file behind.
        NamedFile name;
        ASSERT_TRUE(name.resolve(at("shot_%n.jpg"), FixedTime()));
        EXPECT_EQ(name.text(), at("shot_0003.jpg"));
        platform::files::ReplacingFile file;
        ASSERT_TRUE(file.open(name));
        ASSERT_TRUE(file.write("half", 4));
        file.discard();
    }
    // The discarded picture took no number and left no temporary file.
    EXPECT_EQ(entries(), (std::set<std::string>{"shot_0001.jpg", "shot_0002.jpg"}));
    EXPECT_EQ(Read(at("shot_0002.jpg")), "picture");
    EXPECT_EQ(Read(at("shot_0001.jpg")), "old");
    // The file made by make() shows the mode an ordinary new file gets under this umask; the saved
    // picture must end up with the same one.
    EXPECT_EQ(fs::status(at("shot_0002.jpg")).permissions() & fs::perms::all,
              fs::status(at("shot_0001.jpg")).permissions() & fs::perms::all);

    // A recording writes into its claimed file directly.
    bool created = false;
    std::string path;
    // The clip series starts at 1: the shot files in the same directory do not belong to its form.
    const int fd = CreateNamed(at("clip_%n.y4m"), FixedTime(), &created, &path);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(created);
    EXPECT_EQ(path, at("clip_0001.y4m"));
    EXPECT_EQ(write(fd, "YUV4MPEG2", 9), 9);
    close(fd);
    EXPECT_EQ(Read(path), "YUV4MPEG2");
    // The first clip now stands in the directory, so the second claim moves on to 0002 and must
    // leave the first one's bytes alone.
    const int again = CreateNamed(at("clip_%n.y4m"), FixedTime(), &created, &path);
    ASSERT_GE(again, 0);
    close(again);
    EXPECT_EQ(path, at("clip_0002.y4m"));
    EXPECT_EQ(Read(at("clip_0001.y4m")), "YUV4MPEG2");
}

// The next number comes from this process's own last save only while the
// directory is as that save left it; a file added by anyone else counts.
TEST_F(NameTokens, NumbersFollowFilesAddedByOthers) {
    // Runs one whole save and stops at the first step that fails. EXPECT is used because ASSERT
    // returns without a value, which a lambda returning a string does not allow.
    const auto save = [&] {
        NamedFile name;
        platform::files::ReplacingFile file;
        EXPECT_TRUE(name.resolve(at("shot_%n.jpg"), FixedTime()) && file.open(name) && file.write("x", 1) &&
                    file.commit());
        return name.text();
    };
    EXPECT_EQ(save(), at("shot_0001.jpg"));
    EXPECT_EQ(save(), at("shot_0002.jpg"));
    // Past the file system's clock tick, as any later shot of another
    // program would be: one in the same tick looks like no change.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    make("shot_0007.jpg");
    EXPECT_EQ(save(), at("shot_0008.jpg"));
    // No record of past numbers is kept once the file is gone: 8 is given out a second time.
    fs::remove(at("shot_0008.jpg"));
    EXPECT_EQ(save(), at("shot_0008.jpg"));  // the highest left is 7
}

TEST_F(NameTokens, RacingClaimsGetDifferentNumbers) {
    constexpr int kThreads = 8;
    constexpr int kEach = 25;
    std::atomic<int> ready{0};
    // Sized before the threads start and never resized; each thread appends only to its own list,
    // so no lock is needed.
    std::vector<std::vector<std::string>> names(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Wait until all threads are running, so that their claims overlap.
            ++ready;
            while (ready < kThreads) std::this_thread::yield();
            for (int i = 0; i < kEach; ++i) {
                NamedFile name;
                platform::files::ReplacingFile file;
                // Different for each save, for example "3/17", so the content shows which save
                // wrote a file.
                const std::string bytes = std::to_string(t) + "/" + std::to_string(i);
                // A failed save is left out of the list, which makes the count below fall short.
                if (!name.resolve(at("race_%n.jpg"), FixedTime()) || !file.open(name) ||
                    !file.write(bytes.data(), bytes.size()) || !file.commit())
                    continue;
                names[t].push_back(name.text() + "=" + bytes);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    std::set<std::string> all;
    size_t count = 0;
    for (const auto& list : names) {
        count += list.size();
        all.insert(list.begin(), list.end());
    }
    // Counted from the lists, since the set would hide equal entries.
    EXPECT_EQ(count, size_t(kThreads * kEach));
    // Each save has a number of its own and its own bytes under it.
    std::set<std::string> onDisk;
    for (const std::string& e : entries()) onDisk.insert(at(e) + "=" + Read(at(e)));
    // Had two saves shared a name, the file could hold the bytes of one only, and the other's
    // entry would be missing on disk.
    EXPECT_EQ(onDisk, all);
    // 8 threads with 25 saves each make 200, the number reached when none is skipped.
    EXPECT_TRUE(fs::exists(at("race_0200.jpg")));
}

}  // namespace
