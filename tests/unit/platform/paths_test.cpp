// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/files/paths.h"
#include "platform/files/private_dir.h"
#include "temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::files;

// lstat looks at a symbolic link itself rather than at its target. The mask drops the file type
// but keeps the set-id and sticky bits, so a comparison with 0700 also shows that none of those is
// set.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
    return st.st_mode & 07777;
}

struct ResolveRow {
    const char* text;
    const char* volume;  // "RAM", "PROGDIR" or null for "as typed"
    // Starts with its own slash, or is empty for a bare volume, because the test appends it
    // directly to the directory.
    const char* rest;
};

// GoogleTest finds this by the row's type and uses it to show the parameter; otherwise it would
// print the raw bytes of the struct, pointers included.
void PrintTo(const ResolveRow& row, std::ostream* os) { *os << row.text; }

// GoogleTest builds a new fixture for each row, so each one gets its own environment.
class ResolvePathTable : public ::testing::TestWithParam<ResolveRow> {
protected:
    IsolatedEnv env;
};

TEST_P(ResolvePathTable, JoinsVolumeAndName) {
    const ResolveRow& row = GetParam();
    const std::string ram = env.root() + "/ram";
    env.env().set("SNAPDECK_RAM", ram);
    std::string expected = row.text;
    // ProgramDirectory() serves as the expected value here; a test further down checks it on its
    // own.
    if (row.volume) expected = (std::string(row.volume) == "RAM" ? ram : ProgramDirectory()) + row.rest;
    EXPECT_EQ(expected, ResolvePath(row.text));
}

// A volume name matches in upper or lower case, but only as a whole and at the start of the text.
// "RAMDISK:", "RA:" and "/tmp/RAM:" are therefore ordinary names, as is the unknown volume "C:".
INSTANTIATE_TEST_SUITE_P(
    Texts, ResolvePathTable,
    ::testing::Values(ResolveRow{"RAM:picture.jpg", "RAM", "/picture.jpg"},
                      ResolveRow{"ram:picture.jpg", "RAM", "/picture.jpg"},
                      ResolveRow{"Ram:shots/a.jpg", "RAM", "/shots/a.jpg"}, ResolveRow{"RAM:", "RAM", ""},
                      ResolveRow{"PROGDIR:Docs/Snapdeck.guide", "PROGDIR", "/Docs/Snapdeck.guide"},
                      ResolveRow{"progdir:", "PROGDIR", ""}, ResolveRow{"picture.jpg", nullptr, nullptr},
                      ResolveRow{"/tmp/RAM:a.jpg", nullptr, nullptr}, ResolveRow{"RAMDISK:a.jpg", nullptr, nullptr},
                      ResolveRow{"RA:a.jpg", nullptr, nullptr}, ResolveRow{"C:foo", nullptr, nullptr},
                      ResolveRow{"", nullptr, nullptr}));

TEST(RamDirectory, SnapdeckRamIsCreatedWhenMissing) {
    IsolatedEnv env;
    const std::string ram = env.root() + "/chosen";
    // The variable takes precedence over the runtime directory, and it is read anew on each call:
    // the second value set below takes effect at once.
    env.env().set("SNAPDECK_RAM", ram);
    EXPECT_EQ(ram, RamDirectory());
    EXPECT_TRUE(fs::is_directory(ram));
    // Not a directory: no RAM: at all rather than a file name beside it.
    const std::string file = env.root() + "/file";
    ASSERT_TRUE(TouchFile(file));
    env.env().set("SNAPDECK_RAM", file);
    EXPECT_EQ("", RamDirectory());
    // Joining an empty directory with the name would give "/a.jpg", a file in the root directory,
    // so the whole result has to be empty.
    EXPECT_EQ("", ResolvePath("RAM:a.jpg"));
}

TEST(RamDirectory, LivesInTheRuntimeDirectoryCreatedPrivate) {
    IsolatedEnv env;
    const std::string dir = env.runtime() + "/Snapdeck/RAM";
    // This call creates both directories, so it has to come before their modes are read.
    EXPECT_EQ(dir, RamDirectory());
    EXPECT_EQ(0700u, ModeOf(env.runtime() + "/Snapdeck"));
    EXPECT_EQ(0700u, ModeOf(dir));
    EXPECT_EQ(dir + "/picture.jpg", ResolvePath("RAM:picture.jpg"));
}

TEST(RamDirectory, WithoutARuntimeDirectoryUsesAPrivateOneUnderTmp) {
    IsolatedEnv env;
    // The effective user id in the name keeps users who share a temporary directory apart.
    const std::string base = env.tmp() + "/snapdeck-" + std::to_string(geteuid());
    // Unset, empty and relative values all count as no runtime directory. The cast gives the list
    // one element type; a plain nullptr beside string literals would not compile. The later passes
    // meet the directory made by the first, so reuse of an existing private one is covered as
    // well.
    for (const char* runtime : {static_cast<const char*>(nullptr), "", "relative/run"}) {
        if (runtime)
            env.env().set("XDG_RUNTIME_DIR", runtime);
        else
            env.env().unset("XDG_RUNTIME_DIR");
        EXPECT_EQ(base + "/RAM", RamDirectory()) << (runtime ? runtime : "unset");
        EXPECT_EQ(0700u, ModeOf(base));
    }
}

// A directory someone else could have prepared is refused, not repaired.
struct RefusalRow {
    // Also becomes part of the test's name through the generator below, so it must be unique and
    // hold only letters, digits and underscores.
    const char* name;
    // Gets the path of the per-user directory and has to put something unacceptable there before
    // the first lookup.
    std::function<void(const std::string& path)> prepare;
    bool needsRoot;
};

void PrintTo(const RefusalRow& row, std::ostream* os) { *os << row.name; }

class PrivateDirectoryRefusal : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(PrivateDirectoryRefusal, LeavesRamWithoutADirectory) {
    const RefusalRow& row = GetParam();
    if (row.needsRoot && geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
    IsolatedEnv env;
    // Without a runtime directory the lookup goes to the per-user path under the temporary
    // directory, which is the one prepare has just spoiled.
    env.env().unset("XDG_RUNTIME_DIR");
    const std::string base = env.tmp() + "/snapdeck-" + std::to_string(geteuid());
    row.prepare(base);
    std::string error;
    EXPECT_EQ("", RuntimeDirectory(true, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ("", RamDirectory());
    EXPECT_EQ("", ResolvePath("RAM:picture.jpg"));
    // Nothing may be created inside the refused directory either. fs::exists follows links, so in
    // the symlink case this looks into the target too.
    EXPECT_FALSE(fs::exists(base + "/RAM"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrivateDirectoryRefusal,
    ::testing::Values(RefusalRow{"OpenMode", [](const std::string& p) { ASSERT_EQ(0, mkdir(p.c_str(), 0755)); }, false},
                      RefusalRow{"GroupWritable",
                                 [](const std::string& p) {
                                     ASSERT_EQ(0, mkdir(p.c_str(), 0700));
                                     // mkdir's mode is cut by the umask, commonly turning 0770
                                     // into 0750; chmod sets the group's write bit regardless.
                                     ASSERT_EQ(0, chmod(p.c_str(), 0770));
                                 },
                                 false},
                      RefusalRow{"SymlinkToPrivateDir",
                                 [](const std::string& p) {
                                     const std::string target = p + "-target";
                                     // The target would pass on its own, being private and owned
                                     // by the user, so it is the link that causes the refusal.
                                     ASSERT_EQ(0, mkdir(target.c_str(), 0700));
                                     ASSERT_EQ(0, symlink(target.c_str(), p.c_str()));
                                 },
                                 false},
                      RefusalRow{"RegularFile", [](const std::string& p) { ASSERT_TRUE(TouchFile(p)); }, false},
                      RefusalRow{"OtherOwner",
                                 [](const std::string& p) {
                                     ASSERT_EQ(0, mkdir(p.c_str(), 0700));
                                     // The mode stays 0700, which leaves the foreign owner as the
                                     // only reason to refuse.
                                     ASSERT_EQ(0, chown(p.c_str(), 65534, 65534));
                                 },
                                 true}),
    [](const ::testing::TestParamInfo<RefusalRow>& info) { return info.param.name; });

// The runtime directory itself is fine here and only the Snapdeck directory in it is too open.
// That gives no directory at all, whereas a bad runtime directory, tested below, leads to the
// fallback under the temporary location.
TEST(RuntimeDirectory, ChecksTheSnapdeckDirectoryInsideXdgRuntimeDirToo) {
    IsolatedEnv env;
    ASSERT_EQ(0, mkdir((env.runtime() + "/Snapdeck").c_str(), 0755));
    EXPECT_EQ("", RuntimeDirectory());
    EXPECT_EQ("", RamDirectory());
}

// With false the call only looks: it gives an empty text while the directory is missing and the
// path once a call with true has made it.
TEST(RuntimeDirectory, LookingUpCreatesNothing) {
    IsolatedEnv env;
    EXPECT_EQ("", RuntimeDirectory(false));
    EXPECT_FALSE(fs::exists(env.runtime() + "/Snapdeck"));
    EXPECT_EQ(env.runtime() + "/Snapdeck", RuntimeDirectory(true));
    EXPECT_EQ(env.runtime() + "/Snapdeck", RuntimeDirectory(false));
}

TEST(ProgramDirectory, IsTheExecutablesDirectoryInTheBuildTree) {
    char exe[PATH_MAX];
    // On Linux this link leads to the running executable; realpath resolves it and needs a buffer
    // of PATH_MAX bytes.
    ASSERT_TRUE(realpath("/proc/self/exe", exe));
    EXPECT_EQ(fs::path(exe).parent_path().string(), ProgramDirectory());
}

// The join is purely textual: ".." stays in the result, and a base that ends in a slash does not
// get a second one. Absolute names, names on a volume and the empty text come back unchanged.
TEST(MakeAbsolute, JoinsRelativeTextsOnly) {
    struct Row {
        const char *text, *base, *expected;
    } rows[] = {
        {"a.jpg", "/home/u", "/home/u/a.jpg"},         {"shots/a.jpg", "/home/u/", "/home/u/shots/a.jpg"},
        {"../a.jpg", "/home/u", "/home/u/../a.jpg"},   {"a.jpg", "/", "/a.jpg"},
        {"/tmp/a.jpg", "/home/u", "/tmp/a.jpg"},       {"RAM:a.jpg", "/home/u", "RAM:a.jpg"},
        {"progdir:a.jpg", "/home/u", "progdir:a.jpg"}, {"", "/home/u", ""},
    };
    for (const Row& r : rows) EXPECT_EQ(r.expected, MakeAbsolute(r.text, r.base)) << r.text;
}

}  // namespace

namespace {

// A runtime directory that others could tamper with is passed over for the
// private one under the temporary location, and the note says why.
struct UnsafeRuntimeRow {
    const char* name;
    // Gets the root of the isolated environment and returns the text for the variable, which need
    // not name anything that exists.
    std::function<std::string(const std::string& root)> prepare;  // gives XDG_RUNTIME_DIR
    // A part of the note that has to appear, not its full wording.
    const char* why;
    bool needsRoot;
};

void PrintTo(const UnsafeRuntimeRow& row, std::ostream* os) { *os << row.name; }

class UnsafeRuntimeDirectory : public ::testing::TestWithParam<UnsafeRuntimeRow> {};

TEST_P(UnsafeRuntimeDirectory, IsNotUsed) {
    const UnsafeRuntimeRow& row = GetParam();
    if (row.needsRoot && geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
    IsolatedEnv env;
    const std::string runtime = row.prepare(env.root());
    env.env().set("XDG_RUNTIME_DIR", runtime);
    const std::string fallback = env.tmp() + "/snapdeck-" + std::to_string(geteuid());
    std::string note;
    // The fallback counts as success, so the reason arrives through the note, separate from the
    // error text, which is not asked for here.
    EXPECT_EQ(fallback, RuntimeDirectory(true, nullptr, &note));
    EXPECT_NE(std::string::npos, note.find(row.why)) << note;
    EXPECT_NE(std::string::npos, note.find(fallback)) << note;
    // The rejected directory must be left untouched, with no Snapdeck directory made in it before
    // the fallback was chosen.
    EXPECT_FALSE(fs::exists(runtime + "/Snapdeck"));
    EXPECT_EQ(fallback + "/RAM", RamDirectory());
}

// Sets the mode with chmod so that the umask cannot weaken it. The checks are expectations because
// ASSERT macros return without a value and do not compile in a function that returns a string.
std::string MakeDir(const std::string& path, mode_t mode) {
    EXPECT_EQ(0, mkdir(path.c_str(), 0700));
    EXPECT_EQ(0, chmod(path.c_str(), mode));
    return path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsafeRuntimeDirectory,
    ::testing::Values(UnsafeRuntimeRow{"WorldWritable", [](const std::string& r) { return MakeDir(r + "/rt", 0777); },
                                       "writable by other users", false},
                      UnsafeRuntimeRow{"GroupWritable", [](const std::string& r) { return MakeDir(r + "/rt", 0770); },
                                       "writable by other users", false},
                      UnsafeRuntimeRow{"SymlinkToPrivateDir",
                                       [](const std::string& r) {
                                           // The real directory is private, so only the link in
                                           // the path given to the variable can be the reason.
                                           MakeDir(r + "/real", 0700);
                                           EXPECT_EQ(0, symlink((r + "/real").c_str(), (r + "/rt").c_str()));
                                           return r + "/rt";
                                       },
                                       "a symbolic link", false},
                      UnsafeRuntimeRow{"Missing", [](const std::string& r) { return r + "/none"; }, "No such file",
                                       false},
                      UnsafeRuntimeRow{"OtherOwner",
                                       [](const std::string& r) {
                                           const std::string p = MakeDir(r + "/rt", 0700);
                                           EXPECT_EQ(0, chown(p.c_str(), 65534, 65534));
                                           return p;
                                       },
                                       "owned by another user", true}),
    [](const ::testing::TestParamInfo<UnsafeRuntimeRow>& info) { return info.param.name; });

}  // namespace
