// SPDX-License-Identifier: GPL-3.0-or-later
// Writing the user's files: which links are followed, when a file is
// replaced by a rename and when it is written in place, what is kept of the
// old file, and the cleanup of leftover temporary files.

#include "platform/files/file_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "other_user.h"
#include "platform/files/name_tokens.h"

namespace {

namespace fs = std::filesystem;
using platform::files::CreateReplacing;
using platform::files::ReplacingFile;
using platform::files::ResolveFinalLinks;

// Checks the file writing code on real files and judges it by what is left on disk: contents,
// inode, owner, mode, link count and directory entries. The fixture gives each test a fresh
// directory. A ReplacingFile goes through open, write and commit, and the tests look at the target
// between these steps as well as after them. Cases that need a second owner or a small disk
// require root and are skipped otherwise. The small disks are mounted in a child process, which
// reports the failed step as its exit code.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates an existing file instead of replacing it, so inode, owner, mode and hard links stay as
// they were.
void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Looks at a link itself, not at its target. For a missing path the result stays all zero, and the
// tests take st_ino == 0 to mean that there was no file.
struct stat Lstat(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

// Runs `steps` in a child with a private mount namespace and a tmpfs with
// `options` at `at`: its result is the step that failed (0 when all held),
// 77 when no mount namespace can be had, 255 when the child died.
int InSmallTmpfs(const std::string& at, const char* options, const std::function<int()>& steps) {
    // Empties the stdio buffers first, so the child holds no copy of pending output that it could
    // print again.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return 255;
    if (pid == 0) {
        // The order matters: the new namespace first, then private propagation for the whole tree,
        // so that the tmpfs mount does not spread to the parent's namespace. The mount disappears
        // with the child and needs no unmount.
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", at.c_str(), "tmpfs", 0, options) != 0)
            _exit(77);
        // _exit skips the exit handlers and destructors the child inherited from the test program.
        // Only 8 bits survive, so steps must stay below 256 and avoid 77 and 255, which have their
        // own meaning.
        _exit(steps() & 0xff);
    }
    int status = 0;
    // A signal may interrupt the wait, which is then taken up again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

class FileWrite : public ::testing::Test {
protected:
    void SetUp() override {
        // Fixed so that the mode of a new file can be predicted: 0666 without 022 is 0644.
        m_mask = umask(022);
        // Under /tmp and open to all, so the other user can reach it.
        std::string pattern = "/tmp/snapdeck-file-write.XXXXXX";
        // mkdtemp replaces the X characters in the string itself, so pattern holds the real name
        // afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        // mkdtemp creates the directory with 0700, which would keep the other user out.
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    }
    void TearDown() override {
        std::error_code ec;
        // A test may leave a directory without write permission, and its entries could then not be
        // removed. Links are passed over because chmod would change the directory they point at.
        for (const auto& e : fs::recursive_directory_iterator(dir, ec))
            if (e.is_directory(ec) && !e.is_symlink(ec)) chmod(e.path().c_str(), 0755);
        fs::remove_all(dir, ec);
        umask(m_mask);
    }
    std::string file(const std::string& name) const { return dir + "/" + name; }
    // Returns bare names in a set, so comparisons do not depend on the order in which the
    // directory lists them. An empty sub means the test directory itself.
    std::set<std::string> entries(const std::string& sub = "") const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(sub.empty() ? dir : file(sub))) out.insert(e.path().filename());
        return out;
    }
    // A directory like /tmp: sticky and writable by everyone.
    std::string sharedDir() {
        const std::string d = file("shared");
        mkdir(d.c_str(), 0700);
        // A separate chmod, because the umask of 022 would turn a mode of 01777 given to mkdir
        // into 01755.
        chmod(d.c_str(), 01777);
        return d;
    }

    std::string dir;

private:
    // The umask belongs to the whole process, so it is put back for the tests that follow.
    mode_t m_mask = 022;
};

// The protected-symlinks rule, whoever owns what.
TEST_F(FileWrite, LinksAreFollowedUnlessTheRuleRefusesThem) {
    struct Row {
        const char* what;
        bool linkToOther;
        bool dirToOther;
        mode_t dirMode;
        bool followed;
    };
    // Only the second row meets every condition for a refusal: a sticky directory, writable by
    // everyone, with a link owned neither by the follower nor by the directory's owner. Each of
    // the other rows changes one of these and is followed.
    const Row rows[] = {
        {"own link in a shared directory", false, false, 01777, true},
        {"another user's link in a shared directory", true, false, 01777, false},
        {"the shared directory's owner's link", true, true, 01777, true},
        {"another user's link in a directory without the sticky bit", true, false, 0777, true},
        {"another user's link in a sticky directory closed to others", true, false, 01775, true},
    };
    const std::string victim = file("victim.jpg");
    Write(victim, "precious");
    std::string skipped;
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Rows that need a second owner are noted and passed over, so the first one still runs
        // without root.
        if (row.linkToOther && !IsRoot()) {
            skipped += std::string(skipped.empty() ? "" : "; ") + row.what;
            continue;
        }
        const std::string d = file("d" + std::to_string(n++));
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
        // Set by chmod so that the umask cannot take away the group and world write bits the rule
        // depends on.
        ASSERT_EQ(chmod(d.c_str(), row.dirMode), 0);
        if (row.dirToOther) {
            ASSERT_TRUE(GiveToOther(d));
        }
        const std::string link = d + "/shot.jpg";
        ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
        if (row.linkToOther) {
            ASSERT_TRUE(GiveToOther(link));
        }

        std::string resolved;
        // Cleared so that the EACCES checked below cannot be left over from an earlier call.
        errno = 0;
        EXPECT_EQ(ResolveFinalLinks(link, &resolved), row.followed);
        if (row.followed) {
            EXPECT_EQ(resolved, victim);
        } else {
            EXPECT_EQ(errno, EACCES);
            // Writing through it is refused the same way, and changes nothing.
            EXPECT_FALSE(platform::files::WriteWholeFile(link, "planted"));
            bool created = true;
            EXPECT_EQ(CreateReplacing(link, &created), -1);
            // Neither refused call may have written through the link or put a file in its place.
            EXPECT_EQ(Read(victim), "precious");
            EXPECT_TRUE(S_ISLNK(Lstat(link).st_mode));
        }
    }
    if (!skipped.empty()) GTEST_SKIP() << "needs root to give files away, not run: " << skipped;
}

TEST_F(FileWrite, LinkChainsAreFollowedRelativeToEachLinkAndLoopsEnd) {
    ASSERT_EQ(mkdir(file("a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(file("b").c_str(), 0755), 0);
    // Each target is read from the directory of its own link: a/first leads to b/second, and
    // "picture.jpg" found there means b/picture.jpg, not a/picture.jpg.
    ASSERT_EQ(symlink("../b/second", file("a/first").c_str()), 0);
    ASSERT_EQ(symlink("picture.jpg", file("b/second").c_str()), 0);
    std::string resolved;
    ASSERT_TRUE(ResolveFinalLinks(file("a/first"), &resolved));
    // Only the directory is made canonical, because picture.jpg does not exist yet and
    // fs::canonical fails on a missing path.
    EXPECT_EQ(resolved, fs::canonical(file("b")).string() + "/picture.jpg");
    ASSERT_TRUE(platform::files::WriteWholeFile(file("a/first"), "new"));
    EXPECT_EQ(Read(file("b/picture.jpg")), "new");
    EXPECT_TRUE(S_ISLNK(Lstat(file("b/second")).st_mode));

    // Two links that point at each other never reach a file, so the resolver has to give up by
    // itself.
    ASSERT_EQ(symlink("loop2", file("loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", file("loop2").c_str()), 0);
    errno = 0;
    EXPECT_FALSE(ResolveFinalLinks(file("loop1"), &resolved));
    EXPECT_EQ(errno, ELOOP);
}

// Each kind of target: replaced by a rename only where nothing of the old
// file's identity is lost; otherwise written in place and cut to length.
TEST_F(FileWrite, EachTargetIsReplacedKeepingWhatItIs) {
    struct Row {
        const char* what;
        bool needsRoot;
        std::function<void(const std::string&)> setup;
        bool inPlace;
    };
    // Much longer than the three new bytes: an in-place write that was not cut to length would
    // leave a tail of 'o' and fail the comparison.
    const std::string old(5000, 'o');
    // A rename puts a new inode behind the name. That would separate the file from its second hard
    // link or change its owner, so the last two rows expect an in-place write.
    const Row rows[] = {
        {"a new file", false, [](const std::string&) {}, false},
        {"the user's own file", false, [&](const std::string& p) { Write(p, old), chmod(p.c_str(), 0640); }, false},
        {"a file with a second hard link", false,
         [&](const std::string& p) {
             Write(p, old);
             EXPECT_EQ(link(p.c_str(), (p + ".other").c_str()), 0);
         },
         true},
        {"another user's file", true,
         [&](const std::string& p) { Write(p, old), chmod(p.c_str(), 0666), GiveToOther(p); }, true},
    };
    std::string skipped;
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.needsRoot && !IsRoot()) {
            skipped += std::string(skipped.empty() ? "" : "; ") + row.what;
            continue;
        }
        const std::string path = file("p" + std::to_string(n++) + ".jpg");
        row.setup(path);
        // Taken after the setup and before the open. For the new file it stays zero, which the
        // checks below use to pick the expected contents and mode.
        const struct stat before = Lstat(path);

        ReplacingFile f;
        ASSERT_TRUE(f.open(path));
        EXPECT_EQ(f.inPlace(), row.inPlace);
        ASSERT_TRUE(f.write("new", 3));
        EXPECT_EQ(Read(path), before.st_ino ? old : "") << "nothing is touched before the commit";
        ASSERT_TRUE(f.commit());

        EXPECT_EQ(Read(path), "new");
        const struct stat after = Lstat(path);
        // An existing file keeps its own mode, such as 0640, even when a new file took its place;
        // a file that was not there gets 0644.
        EXPECT_EQ(after.st_mode & 07777, before.st_ino ? before.st_mode & 07777 : 0644u);
        if (row.inPlace) {
            // The same inode shows that the old file itself was written and not exchanged.
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_nlink, before.st_nlink);
        }
        if (before.st_nlink > 1) {
            // Both names must show the new contents, since they still share one inode.
            EXPECT_EQ(Read(path + ".other"), "new");
        }
    }
    for (const std::string& e : entries()) EXPECT_EQ(e.rfind(".snapdeck-", 0), std::string::npos) << e;
    if (!skipped.empty()) GTEST_SKIP() << "needs root to give files away, not run: " << skipped;
}

// What another user planted in a shared folder, at any part of the name, is
// refused and changes nothing; the user's own linked folder is followed.
TEST_F(FileWrite, SharedFoldersRefuseWhatAnotherUserPlanted) {
    if (!IsRoot()) GTEST_SKIP() << "needs root to give files to another user";
    const std::string shared = sharedDir();
    const std::string pics = file("pics");
    ASSERT_EQ(mkdir(pics.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((pics + "/sub").c_str(), 0755), 0);
    Write(pics + "/a.jpg", "precious");
    Write(pics + "/sub/a.jpg", "precious");
    // Makes the link and gives it away, and reports success only if both worked.
    const auto plant = [](const std::string& target, const std::string& at) {
        return symlink(target.c_str(), at.c_str()) == 0 && GiveToOther(at);
    };
    struct Row {
        const char* what;
        std::function<bool()> setup;
        std::string path;
        bool refused;
        std::string victim;  // what the write must leave alone, or fill
    };
    // The setups run one by one in the loop and share one directory, so each row uses its own
    // name. The user's own link comes last for a reason: it fills sub/a.jpg with the same text the
    // refused rows try to write, and after that a wrong write by the middle-part row would go
    // unnoticed.
    const Row rows[] = {
        {"another user's file",
         [&] {
             Write(shared + "/report.jpg", "theirs");
             return chmod((shared + "/report.jpg").c_str(), 0666) == 0 && GiveToOther(shared + "/report.jpg");
         },
         shared + "/report.jpg", true, shared + "/report.jpg"},
        {"another user's pipe",
         [&] { return mkfifo((shared + "/snap.jpg").c_str(), 0622) == 0 && GiveToOther(shared + "/snap.jpg"); },
         shared + "/snap.jpg", true, ""},
        {"another user's linked folder, first part", [&] { return plant(pics, shared + "/shots"); },
         shared + "/shots/a.jpg", true, pics + "/a.jpg"},
        {"another user's linked folder, a middle part", [&] { return plant(pics, shared + "/mid"); },
         shared + "/mid/sub/a.jpg", true, pics + "/sub/a.jpg"},
        {"the user's own linked folder", [&] { return symlink(pics.c_str(), (shared + "/mine").c_str()) == 0; },
         shared + "/mine/sub/a.jpg", false, pics + "/sub/a.jpg"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(row.setup());
        // The pipe row has no victim, because reading a pipe that nobody writes to would block the
        // test.
        const std::string before = row.victim.empty() ? "" : Read(row.victim);
        errno = 0;
        EXPECT_EQ(platform::files::WriteWholeFile(row.path, "planted"), !row.refused);
        if (row.refused) {
            EXPECT_EQ(errno, EACCES);
            bool created = true;
            EXPECT_EQ(CreateReplacing(row.path, &created), -1);
            EXPECT_EQ(errno, EACCES);
        }
        if (!row.victim.empty()) {
            EXPECT_EQ(Read(row.victim), row.refused ? before : "planted");
        }
    }
    // The refused file still belongs to the other user, so it was not replaced by a new one of the
    // same name.
    EXPECT_EQ(Lstat(shared + "/report.jpg").st_uid, kOtherUid);
}

// A pipe at the name never holds the program: a reader that takes nothing
// fails the save after a bounded wait, one that leaves fails it without
// SIGPIPE.
TEST_F(FileWrite, PipesFailWithoutHoldingTheProgram) {
    const std::string fifo = file("p.jpg");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string picture(1 << 20, 'p');  // more than a pipe holds
    {
        // O_NONBLOCK lets the read end open without a writer. It has to be open before f.open,
        // which fails on a pipe without a reader.
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // and never reads
        ASSERT_GE(reader, 0);
        ReplacingFile f;
        ASSERT_TRUE(f.open(fifo));
        EXPECT_TRUE(f.inPlace());
        // Succeeds although the pipe cannot take it all: the data is held back until the commit.
        ASSERT_TRUE(f.write(picture.data(), picture.size()));
        errno = 0;
        // The pipe fills up and nobody empties it, so the commit has to end its wait by itself.
        EXPECT_FALSE(f.commit());
        EXPECT_EQ(errno, ETIMEDOUT);
        close(reader);
    }
    {
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ReplacingFile f;
        ASSERT_TRUE(f.open(fifo));
        // Closed between open and commit, so the pipe breaks only when the data is sent. A SIGPIPE
        // that was not held back would end the test program here.
        close(reader);  // the reader leaves
        ASSERT_TRUE(f.write(picture.data(), picture.size()));
        errno = 0;
        EXPECT_FALSE(f.commit());
        EXPECT_EQ(errno, EPIPE);
    }
    // Without a reader the save is refused at once.
    ReplacingFile f;
    EXPECT_FALSE(f.open(fifo));
    // The result of opening a pipe for writing without blocking while nobody reads it.
    EXPECT_EQ(errno, ENXIO);
}

// On a nearly full disk nothing written in place costs the old file: the
// whole length is reserved first. A numbered name never takes an empty or
// partial file.
TEST_F(FileWrite, FullDiskKeepsTheOldFileInEveryInPlaceCase) {
    if (!IsRoot()) GTEST_SKIP() << "needs root to mount a small file system";
    const std::string small = file("small");
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    const int failed = InSmallTmpfs(small, "size=1m,mode=0755", [&] {
        const std::string old(300000, 'o');
        // Fits neither beside the old file nor in its place: about 100 KiB are free, and with the
        // old 300000 bytes that makes roughly 410000 of the 600000 needed.
        const std::string picture(600000, 'n');
        struct Case {
            const char* name;
            std::function<bool(const std::string&)> setup;
        };
        // The plain file would be replaced by a rename; the other three have something a rename
        // would lose.
        const Case cases[] = {
            {"plain", [](const std::string&) { return true; }},
            {"hard link", [](const std::string& p) { return link(p.c_str(), (p + ".2").c_str()) == 0; }},
            {"another owner", [](const std::string& p) { return GiveToOther(p); }},
            {"attributes",
             [](const std::string& p) { return setxattr(p.c_str(), "trusted.snapdeck", "1", 1, 0) == 0; }},
        };
        // The tens name the case and the units the check: 23 is the hard link case failing with
        // the wrong errno, 34 the other owner's file with changed contents.
        int step = 10;
        for (const Case& c : cases) {
            const std::string path = small + "/" + c.name + ".jpg";
            Write(path, old);
            // About 100 KiB left beside it.
            Write(small + "/filler", std::string(1024 * 1024 - 300000 - 100 * 1024 - 8192, 'f'));
            if (!c.setup(path)) return step;
            ReplacingFile f;
            if (!f.open(path)) return step + 1;
            bool wrote = true;
            for (size_t at = 0; at < picture.size() && wrote; at += 100000)
                wrote = f.write(picture.data() + at, 100000);
            // Cleared after the writes, so the ENOSPC must come from the commit. A write that had
            // failed earlier would end as step + 3.
            errno = 0;
            if (wrote && f.commit()) return step + 2;
            if (errno != ENOSPC) return step + 3;
            if (Read(path) != old) return step + 4;
            // The next case needs the same free space, so the file, its possible second name and
            // the filler all go. The second name exists only in the hard link case, and elsewhere
            // this unlink does nothing.
            unlink(path.c_str());
            unlink((path + ".2").c_str());
            unlink((small + "/filler").c_str());
            step += 10;
        }
        // A numbered name: nothing under its number when the picture does not fit.
        Write(small + "/filler", std::string(1024 * 1024 - 100 * 1024, 'f'));
        platform::files::NamedFile name;
        if (!name.resolve(small + "/shot_%n.jpg", std::tm{})) return 90;
        ReplacingFile f;
        if (!f.open(name)) return 91;
        bool wrote = true;
        for (size_t at = 0; at < picture.size() && wrote; at += 100000) wrote = f.write(picture.data() + at, 100000);
        if (wrote && f.commit()) return 92;
        f.discard();
        // Only the filler may remain: neither a file under the number nor a temporary one.
        if (std::distance(fs::directory_iterator(small), fs::directory_iterator()) != 1) return 93;
        return 0;
    });
    if (failed == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(failed, 0) << "the step that failed";
}

TEST_F(FileWrite, ExtendedAttributesAreKeptByWritingInPlace) {
    const std::string path = file("tagged.jpg");
    Write(path, "old");
    // Support depends on the file system under /tmp, so a refusal here skips the test.
    if (setxattr(path.c_str(), "user.snapdeck", "1", 1, 0) != 0)
        GTEST_SKIP() << "this file system takes no user attributes";
    ReplacingFile f;
    ASSERT_TRUE(f.open(path));
    EXPECT_TRUE(f.inPlace());
    ASSERT_TRUE(f.write("new", 3) && f.commit());
    char value[4] = {};
    // The result is the length of the value, 1 byte. A new file renamed over the old one would not
    // carry this attribute.
    EXPECT_EQ(getxattr(path.c_str(), "user.snapdeck", value, sizeof value), 1);
    EXPECT_EQ(Read(path), "new");
}

// A directory the user cannot write: the file itself is written.
TEST_F(FileWrite, FileInADirectoryTheUserCannotWriteIsWrittenInPlace) {
    const std::string locked = file("locked");
    ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
    const std::string path = locked + "/picture.jpg";
    const std::string video = locked + "/video.yuv";
    Write(path, std::string(5000, 'o'));
    Write(video, std::string(5000, 'v'));
    // Returns a number instead of using assertions, because RunAsOther passes its result back. 1
    // stands for the picture and 2 for the video.
    const auto check = [&] {
        ReplacingFile f;
        if (!f.open(path) || !f.inPlace() || !f.write("new", 3) || !f.commit()) return 1;
        bool created = true;
        const int fd = CreateReplacing(video, &created);
        // The file could be opened but not replaced, so created must come back false.
        if (fd < 0 || created) return 2;
        close(fd);
        return 0;
    };
    int result;
    // Permission bits do not stop root, so root gives the files away and runs the check as the
    // other user, who may not write in root's directory. Without root, the user's own directory is
    // closed with 0555.
    if (IsRoot()) {
        ASSERT_TRUE(GiveToOther(path));
        ASSERT_TRUE(GiveToOther(video));
        result = RunAsOther(check);
    } else {
        ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
        result = check();
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Read(path), "new");
    EXPECT_EQ(Read(video), "") << "a video that cannot be deleted is emptied";
    // No temporary file may have been left in the directory either.
    EXPECT_EQ(entries("locked"), (std::set<std::string>{"picture.jpg", "video.yuv"}));
}

// Without a free inode the private file cannot be made: the save is refused
// with ENOSPC and the old file kept, rather than written in place.
TEST_F(FileWrite, NoFreeInodeRefusesTheSaveAndKeepsTheOldFile) {
    if (!IsRoot()) GTEST_SKIP() << "needs root to mount a small file system";
    const std::string small = file("small");
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    // The root directory of the tmpfs takes one of the two inodes and the picture the other, so no
    // further file can be made.
    const int failed = InSmallTmpfs(small, "size=1m,nr_inodes=2,mode=0755", [&] {
        const std::string path = small + "/picture.jpg";
        Write(path, "old");
        // Confirms that the old file really got the last inode; otherwise the checks below would
        // prove nothing.
        if (Read(path) != "old") return 1;
        ReplacingFile f;
        errno = 0;
        // The refusal comes from open already, before any data is handed over.
        if (f.open(path)) return 2;
        if (errno != ENOSPC) return 3;
        if (Read(path) != "old") return 4;
        return 0;
    });
    if (failed == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(failed, 0) << "the step that failed";
}

// A disk with room for the new picture where the old one stands, but not
// beside it: written in place instead of failing.
TEST_F(FileWrite, NearlyFullDiskTakesTheNewFileInPlace) {
    if (!IsRoot()) GTEST_SKIP() << "needs root to mount a small file system";
    const std::string small = file("small");
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    // Of 65536 bytes the old picture takes 40000 and leaves about 25500. The new 30000 do not fit
    // beside it but do fit where it stands.
    const int failed = InSmallTmpfs(small, "size=64k", [&] {
        const std::string path = small + "/picture.jpg";
        Write(path, std::string(40000, 'o'));
        const std::string picture(30000, 'n');
        ReplacingFile f;
        // Begins as an ordinary replacement, since nothing about the file itself calls for writing
        // in place.
        if (!f.open(path) || f.inPlace()) return 1;
        for (size_t at = 0; at < picture.size(); at += 10000)
            if (!f.write(picture.data() + at, 10000)) return 2;
        // Two parts of 10000 still fit beside the old file and the third does not, so the switch
        // to in-place writing must have happened during the writes, with the parts already taken
        // kept.
        if (!f.inPlace()) return 3;
        if (!f.commit()) return 4;
        if (Read(path) != picture) return 5;
        if (std::distance(fs::directory_iterator(small), fs::directory_iterator()) != 1) return 6;
        return 0;
    });
    if (failed == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(failed, 0) << "the step that failed";
}

TEST_F(FileWrite, DevicesAreWrittenAsTheyAreAndTheirFailuresReported) {
    ReplacingFile f;
    ASSERT_TRUE(f.open("/dev/null"));
    EXPECT_TRUE(f.inPlace());
    EXPECT_TRUE(f.write("x", 1) && f.commit());
    // The same object is opened again after its commit. /dev/full refuses data with ENOSPC, which
    // shows up at the commit because write only collects it.
    ASSERT_TRUE(f.open("/dev/full"));
    EXPECT_TRUE(f.write("x", 1));
    EXPECT_FALSE(f.commit());
    // A rename by root could have put a regular file in place of the device.
    EXPECT_TRUE(S_ISCHR(Lstat("/dev/full").st_mode));
}

TEST_F(FileWrite, OpenFailsWithoutTouchingAnything) {
    ASSERT_EQ(mkdir(file("taken").c_str(), 0755), 0);
    Write(file("readonly.jpg"), "old");
    ASSERT_EQ(chmod(file("readonly.jpg").c_str(), 0444), 0);
    // A missing directory, a name taken by a directory and an empty name.
    for (const std::string& path : {file("missing/picture.jpg"), file("taken"), std::string()}) {
        SCOPED_TRACE(path);
        ReplacingFile f;
        EXPECT_FALSE(f.open(path));
    }
    // Root may write a file with mode 0444, so this refusal can be expected only from other users.
    if (!IsRoot()) {
        ReplacingFile f;
        EXPECT_FALSE(f.open(file("readonly.jpg")));
    }
    EXPECT_EQ(Read(file("readonly.jpg")), "old");
    // A failed open must leave no temporary file behind.
    EXPECT_EQ(entries(), (std::set<std::string>{"readonly.jpg", "taken"}));
}

// Only the program's own leftovers go: its naming, its owner, whatever the
// mode, and not while a write still holds them.
TEST_F(FileWrite, LeftoversOfTheProgramAreRemovedAtTheNextSave) {
    const auto make = [&](const std::string& name, mode_t mode) {
        Write(file(name), "partial");
        chmod(file(name).c_str(), mode);
    };
    // This file and the next two carry the program's prefix and an ending of six letters or
    // digits, so they must go. The three after them each miss one part: the ending, a valid
    // character in it, or the leading dot.
    make(".snapdeck-picture.jpg.AbC123", 0600);
    make(".snapdeck-other.jpg.zz99ZZ", 0600);
    make(".snapdeck-mode.jpg.AbC123", 0644);
    make(".snapdeck-short.jpg", 0600);
    make(".snapdeck-wrong.jpg.Ab-123", 0600);
    make("snapdeck-picture.jpg.AbC123", 0600);
    // Any mode: a save killed after giving the file its final one.
    std::set<std::string> kept = {".snapdeck-short.jpg", ".snapdeck-wrong.jpg.Ab-123", "snapdeck-picture.jpg.AbC123"};
    if (IsRoot()) {
        make(".snapdeck-theirs.jpg.QwE456", 0600);
        ASSERT_TRUE(GiveToOther(file(".snapdeck-theirs.jpg.QwE456")));
        kept.insert(".snapdeck-theirs.jpg.QwE456");
    }

    // Stays open during the save below, which cleans the same directory, so its temporary file has
    // to be recognised as in use.
    ReplacingFile running;
    ASSERT_TRUE(running.open(file("running.jpg")));
    // Written in place it would have no temporary file, and the test would check nothing.
    ASSERT_FALSE(running.inPlace());
    ASSERT_TRUE(platform::files::WriteWholeFile(file("picture.jpg"), "new"));

    std::set<std::string> expected = kept;
    expected.insert("picture.jpg");
    std::set<std::string> seen = entries();
    int runningTemps = 0;
    // The ending of the running file's name cannot be predicted, so it is counted by its prefix
    // and taken out before the exact comparison.
    for (auto it = seen.begin(); it != seen.end();)
        if (it->rfind(".snapdeck-running.jpg.", 0) == 0) {
            ++runningTemps;
            it = seen.erase(it);
        } else {
            ++it;
        }
    EXPECT_EQ(runningTemps, 1) << "a write still running keeps its file";
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(Read(file("picture.jpg")), "new");
}

TEST_F(FileWrite, CreateReplacingMakesANewFileBehindTheName) {
    const std::string path = file("video.yuv");
    Write(path, std::string(4000, 'x'));
    const ino_t old = Lstat(path).st_ino;
    // The second name keeps the old inode in use. Without it the file system could give the same
    // number to the new file, and the inode comparison below could fail by chance.
    ASSERT_EQ(link(path.c_str(), file("kept.yuv").c_str()), 0);
    bool created = false;
    std::string resolved;
    int fd = CreateReplacing(path, &created, &resolved);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(created);
    EXPECT_EQ(resolved, path);
    // A different inode with size 0 shows a new file under the name, not the old one cut to
    // nothing.
    EXPECT_NE(Lstat(path).st_ino, old);
    EXPECT_EQ(Lstat(path).st_size, 0);
    EXPECT_EQ(Read(file("kept.yuv")).size(), 4000u) << "the old file lives on under its other name";

    // The user's own link: the file it points at is replaced, the link stays.
    ASSERT_EQ(symlink("video.yuv", file("mine.yuv").c_str()), 0);
    fd = CreateReplacing(file("mine.yuv"), &created, &resolved);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(resolved, file("video.yuv"));
    EXPECT_TRUE(S_ISLNK(Lstat(file("mine.yuv")).st_mode));

    fd = CreateReplacing("/dev/null", &created);
    ASSERT_GE(fd, 0);
    close(fd);
    // A device is opened as it is, so no new file is reported and the node is still a character
    // device afterwards.
    EXPECT_FALSE(created);
    EXPECT_TRUE(S_ISCHR(Lstat("/dev/null").st_mode));
}

}  // namespace
