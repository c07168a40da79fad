// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/camera/download.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "core/usb/stop_request.h"
#include "platform/files/file_write.h"
#include "camera_test_util.h"
#include "log_capture.h"
#include "other_user.h"
#include "vcam_session.h"

namespace {

using camtest::BlockRequests;
using camtest::Commands;
using Triples = std::vector<std::vector<uint32_t>>;

// Each test gets a fresh virtual camera session, an empty temporary directory and a log capture.
// Tests put a picture into the camera with Capture, fetch it with Run, then compare the block
// requests the camera saw, the log, and what lies in the directory.
class Download : public ::testing::Test {
protected:
    void SetUp() override {
        // The mask is fixed so that file modes are predictable: with 022 a file created as 0666
        // ends up 0644, which DownloadSizes checks. It is saved before the assertions because
        // TearDown also runs after a failed SetUp and must have the real old value to restore.
        m_oldMask = umask(022);
        ASSERT_FALSE(dir.path().empty());
        ASSERT_TRUE(vcam.start());
    }
    void TearDown() override { umask(m_oldMask); }

    // A picture of exactly these bytes, captured and waiting for download.
    uint32_t Capture(const std::vector<uint8_t>& bytes) {
        vcam.camera().setNextPicture(bytes);
        const uint32_t handle = camtest::CaptureInMemory(vcam);
        // Drops whatever the capture itself logged, so tests can compare the whole log with the
        // exact lines of the download. Faults are added after this call, so they meet the download
        // and not the capture.
        log.clear();
        return handle;
    }
    // Returns whether the picture was saved. Tests that need the resolved file name call
    // DownloadShoot themselves with the extra output argument.
    bool Run(uint32_t handle, const std::string& name) { return DownloadShoot(&vcam.session(), handle, name.c_str()); }

    LogCapture log;
    VcamSession vcam;
    camtest::TempDir dir;

private:
    mode_t m_oldMask = 022;
};

struct SizeRow {
    uint32_t size;
    // The expected block requests in order, each as offset, length and position flag. In a
    // complete download the first block carries 1, a middle block 2 and the last one 3; a picture
    // that fits in one block is fetched with 1 alone.
    Triples requests;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe the parameter in its
// output.
void PrintTo(const SizeRow& r, std::ostream* os) { *os << r.size << " bytes"; }

class DownloadSizes : public Download, public ::testing::WithParamInterface<SizeRow> {};

TEST_P(DownloadSizes, FetchesBlocksWithPositionFlagsAndWritesTheObject) {
    const std::vector<uint8_t> picture = camtest::RandomBytes(GetParam().size);
    const uint32_t handle = Capture(picture);
    ASSERT_NE(handle, 0u);
    const std::string path = dir.file("picture.jpg");

    ASSERT_TRUE(Run(handle, path));

    const auto commands = Commands(vcam.camera());
    ASSERT_FALSE(commands.empty());
    // The size has to be asked for before any block, since the number of blocks, their lengths and
    // the final flag all follow from it.
    EXPECT_EQ(commands.front(), (camtest::Command{PTP_OC_CANON_GetObjectSize, {handle, 0}}));
    EXPECT_EQ(BlockRequests(vcam.camera()), GetParam().requests);
    EXPECT_EQ(camtest::ReadFile(path), picture);
    EXPECT_EQ(vcam.camera().lastPicture(), picture);
    // Also shows that no temporary file is left next to the finished picture.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"picture.jpg"});
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "a new picture gets the usual mode, not the private one";
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Downloading '" + path + "'..."});
    // The camera holds a picture until its transfer is finished, so a count of zero shows that the
    // download released it.
    EXPECT_EQ(vcam.camera().pendingPictureCount(), 0u);
}

// The sizes sit on the edges of the 10000-byte block. 10000, 20000 and 30000 are exact multiples
// and must not produce an empty trailing request; 25000 gives two full blocks and a remainder of
// 5000 at offset 20000.
INSTANTIATE_TEST_SUITE_P(WorkedExamples, DownloadSizes,
                         ::testing::Values(SizeRow{999, {{0, 999, 1}}}, SizeRow{10000, {{0, 10000, 1}}},
                                           SizeRow{20000, {{0, 10000, 1}, {10000, 10000, 3}}},
                                           SizeRow{25000, {{0, 10000, 1}, {10000, 10000, 2}, {20000, 5000, 3}}},
                                           SizeRow{30000, {{0, 10000, 1}, {10000, 10000, 2}, {20000, 10000, 3}}}));

TEST_F(Download, RamNameReplacesAnExistingPictureKeepingItsMode) {
    // The RAM: prefix resolves to the directory named by this variable, so RAM:picture.jpg below
    // lands on the file prepared in the temporary directory.
    ASSERT_EQ(setenv("SNAPDECK_RAM", dir.path().c_str(), 1), 0);
    camtest::WriteFile(dir.file("picture.jpg"), camtest::RandomBytes(50000, 1));
    // 0640 differs from the 0644 a new picture gets, so the later check can tell a kept mode from
    // a default one. The old file is also twice as long as the new picture, so a tail left over
    // from it would show.
    ASSERT_EQ(chmod(dir.file("picture.jpg").c_str(), 0640), 0);
    const std::vector<uint8_t> picture = camtest::RandomBytes(25000, 2);
    const uint32_t handle = Capture(picture);

    const bool ok = Run(handle, "RAM:picture.jpg");
    // Unset before the result is checked, because a failing ASSERT returns at once and would leave
    // the variable set for later tests.
    unsetenv("SNAPDECK_RAM");

    ASSERT_TRUE(ok);
    EXPECT_EQ(camtest::ReadFile(dir.file("picture.jpg")), picture);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"picture.jpg"});
    struct stat st {};
    ASSERT_EQ(stat(dir.file("picture.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // The log shows the name as the caller gave it, not the resolved path.
    EXPECT_TRUE(log.contains("Downloading 'RAM:picture.jpg'..."));
}

// The progress a download reports: the file opened, each block written,
// and its end; a broken-off download ends short of the size, not saved.
TEST_F(Download, ReportsItsProgressBlockByBlockAndHowItEnded) {
    std::vector<DownloadProgress> seen;
    // The callback holds a reference to a local of this test, while the session belongs to the
    // fixture and outlives the test body; that is why it is reset at the end.
    vcam.session().downloadProgress = [&](const DownloadProgress& p) { seen.push_back(p); };
    // Turns the reports into plain rows of done, total, ended and saved, the two flags as 0 or 1.
    // It also empties the list, so each check sees the reports of one download only.
    auto steps = [&] {
        std::vector<std::vector<uint64_t>> out;
        for (const DownloadProgress& p : seen) out.push_back({p.done, p.total, p.ended, p.saved});
        seen.clear();
        return out;
    };
    const uint32_t failing = Capture(camtest::RandomBytes(25000));
    ASSERT_TRUE(vcam.camera().addFaults("fail-block:2"));
    EXPECT_FALSE(Run(failing, dir.file("b.jpg")));
    // Block 2 fails, so done stays at 10000 of 25000 and the closing report repeats that figure
    // with ended set and saved clear.
    EXPECT_EQ(steps(),
              (std::vector<std::vector<uint64_t>>{{0, 25000, 0, 0}, {10000, 25000, 0, 0}, {10000, 25000, 1, 0}}));
    ASSERT_TRUE(Run(Capture(camtest::RandomBytes(25000)), dir.file("a.jpg")));
    // Three blocks give five reports: one at the opening, one after each block, and a closing one
    // that repeats 25000 with both flags set.
    EXPECT_EQ(
        steps(),
        (std::vector<std::vector<uint64_t>>{
            {0, 25000, 0, 0}, {10000, 25000, 0, 0}, {20000, 25000, 0, 0}, {25000, 25000, 0, 0}, {25000, 25000, 1, 1}}));
    vcam.session().downloadProgress = nullptr;
}

// A numbered name: the picture goes to the next number, the log and the
// caller see that name, and a download that fails leaves its number free.
TEST_F(Download, NumberedNameTakesTheNextNumberAndAFailureLeavesNoFile) {
    const std::vector<uint8_t> old = camtest::RandomBytes(300, 4);
    camtest::WriteFile(dir.file("shot_0007.jpg"), old);
    const std::string name = dir.file("shot_%n.jpg");
    std::string written;

    const uint32_t failing = Capture(camtest::RandomBytes(25000));
    ASSERT_TRUE(vcam.camera().addFaults("fail-block:2"));
    EXPECT_FALSE(DownloadShoot(&vcam.session(), failing, name.c_str(), &written));
    // The output name is filled in only for a saved picture; after a failure the caller's string
    // is still empty.
    EXPECT_TRUE(written.empty());
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"shot_0007.jpg"});

    const std::vector<uint8_t> picture = camtest::RandomBytes(25000, 5);
    ASSERT_TRUE(DownloadShoot(&vcam.session(), Capture(picture), name.c_str(), &written));
    // 0007 is the highest number present, so the next is 0008. The failed attempt before would
    // have pushed this to 0009 had it kept its number.
    EXPECT_EQ(written, dir.file("shot_0008.jpg"));
    EXPECT_EQ(camtest::ReadFile(dir.file("shot_0008.jpg")), picture);
    EXPECT_EQ(camtest::ReadFile(dir.file("shot_0007.jpg")), old);
    EXPECT_TRUE(log.contains("Downloading '" + written + "'..."));
    EXPECT_EQ(dir.entries().size(), 2u);
}

// Follows the download as the Picture page does.
struct Follower : PictureWatcher {
    std::vector<std::string> calls;
    std::vector<uint8_t> bytes;
    void started(const std::string& path, uint64_t size) override {
        calls.push_back("started " + path + " " + std::to_string(size));
    }
    void received(const unsigned char* data, size_t size) override { bytes.insert(bytes.end(), data, data + size); }
    void ended(bool saved) override { calls.push_back(saved ? "saved" : "failed"); }
};

// The watcher sees the picture's bytes as they are written, under its
// resolved name, and how the download ended; nothing when no file opened.
TEST_F(Download, WatcherFollowsEachDownload) {
    // The test keeps its own share of the watcher to read the results. Resetting it later assigns
    // into the same object, so the session goes on calling the one being checked.
    auto follower = std::make_shared<Follower>();
    vcam.session().pictureWatcher = follower;
    ASSERT_EQ(setenv("SNAPDECK_RAM", dir.path().c_str(), 1), 0);
    const std::vector<uint8_t> picture = camtest::RandomBytes(25000);
    const bool saved = Run(Capture(picture), "RAM:shot.jpg");
    unsetenv("SNAPDECK_RAM");
    ASSERT_TRUE(saved);
    EXPECT_EQ(follower->bytes, picture);
    // Unlike the log line, the watcher is given the resolved path, here inside the temporary
    // directory.
    EXPECT_EQ(follower->calls, (std::vector<std::string>{"started " + dir.file("shot.jpg") + " 25000", "saved"}));

    *follower = Follower{};
    // An empty object and a missing directory both end the download before a file is open, so
    // neither a start nor an end may be reported.
    EXPECT_FALSE(Run(Capture({}), dir.file("empty.jpg")));
    EXPECT_FALSE(Run(Capture(camtest::RandomBytes(999)), dir.file("missing/shot.jpg")));
    EXPECT_TRUE(follower->calls.empty());

    const uint32_t handle = Capture(camtest::RandomBytes(25000));
    // The very first block request is refused. The file is already open by then, so the watcher
    // still hears of a start and a failure, but gets no bytes in between.
    ASSERT_TRUE(vcam.camera().addFaults("fail:0x901B:0x2002:1"));
    EXPECT_FALSE(Run(handle, dir.file("broken.jpg")));
    EXPECT_EQ(follower->calls, (std::vector<std::string>{"started " + dir.file("broken.jpg") + " 25000", "failed"}));
    EXPECT_TRUE(follower->bytes.empty());
}

TEST_F(Download, EmptyObjectTouchesNoFile) {
    const std::vector<uint8_t> old = camtest::RandomBytes(300);
    camtest::WriteFile(dir.file("picture.jpg"), old);
    const uint32_t handle = Capture({});
    ASSERT_NE(handle, 0u);

    EXPECT_FALSE(Run(handle, dir.file("picture.jpg")));
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Empty object"});
    // Together with the check above this shows that the message is the only one logged and that it
    // has error level; the usual Downloading line must not appear for an empty object.
    EXPECT_EQ(log.texts(kLogError), std::vector<std::string>{"Empty object"});
    EXPECT_TRUE(BlockRequests(vcam.camera()).empty());
    EXPECT_EQ(camtest::ReadFile(dir.file("picture.jpg")), old);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"picture.jpg"});
}

TEST_F(Download, UnknownHandleFailsWithoutAMessage) {
    // No picture is captured here, so the log has to be cleared by hand; Capture does it in the
    // other tests.
    log.clear();
    EXPECT_FALSE(Run(0x7777, dir.file("picture.jpg")));
    EXPECT_TRUE(log.texts().empty());
    EXPECT_TRUE(dir.entries().empty());
}

// A file that cannot be opened: the camera is told the transfer is over.
TEST_F(Download, UnopenableFileIsReportedAndThePictureReleased) {
    // Two ways for the opening to fail: a path whose parent directory does not exist, and a path
    // that is itself a directory.
    ASSERT_EQ(mkdir(dir.file("taken").c_str(), 0700), 0);
    for (const std::string& name : std::vector<std::string>{dir.file("missing/picture.jpg"), dir.file("taken")}) {
        SCOPED_TRACE(name);
        const uint32_t handle = Capture(camtest::RandomBytes(25000));
        ASSERT_NE(handle, 0u);
        EXPECT_FALSE(Run(handle, name));
        EXPECT_EQ(log.texts(kLogError), std::vector<std::string>{"Cannot open file " + name});
        // No data is fetched for a file that could not be opened, but the last block is still
        // requested with flag 3 to end the transfer. For 25000 bytes that is offset 20000 with
        // 5000 bytes.
        EXPECT_EQ(BlockRequests(vcam.camera()), (Triples{{20000, 5000, 3}}));
        EXPECT_EQ(vcam.camera().pendingPictureCount(), 0u);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"taken"});
    }
}

// Faults in the transfer: the download fails, the picture already there is
// kept whole, nothing is left beside it and the camera lets the picture go.
struct FaultRow {
    const char* name;
    // The fault description handed to the virtual camera. Blocks are counted from 1, and
    // fail-block takes an optional response code; the rows without one expect 0x2002.
    const char* faults;
    uint32_t size;
    // Expected lines at warning level. The rows have one only where a block arrives short; a block
    // refused with a response code gives just an error.
    std::vector<std::string> warnings;
    std::vector<std::string> errors;  // which block, and what came back
    Triples requests;
};

void PrintTo(const FaultRow& r, std::ostream* os) { *os << r.name; }

class DownloadFaults : public Download, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(DownloadFaults, FailAndKeepTheExistingPicture) {
    const FaultRow& row = GetParam();
    const std::vector<uint8_t> old = camtest::RandomBytes(4000, 9);
    camtest::WriteFile(dir.file("picture.jpg"), old);
    const uint32_t handle = Capture(camtest::RandomBytes(row.size));
    ASSERT_NE(handle, 0u);
    ASSERT_TRUE(vcam.camera().addFaults(row.faults));

    EXPECT_FALSE(Run(handle, dir.file("picture.jpg")));

    EXPECT_EQ(log.texts(kLogWarn), row.warnings);
    EXPECT_EQ(log.texts(kLogError), row.errors);
    // After a fault the blocks in between are skipped and the last one is requested with flag 3,
    // purely to make the camera let go of the picture.
    EXPECT_EQ(BlockRequests(vcam.camera()), row.requests);
    EXPECT_EQ(camtest::ReadFile(dir.file("picture.jpg")), old);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"picture.jpg"});
    EXPECT_EQ(vcam.camera().pendingPictureCount(), 0u);
}

// 35000 bytes make four blocks, so a fault in block 2 is followed at once by the request for
// offset 30000. When the faulty block was already sent with flag 3, nothing more is requested. The
// 999-byte picture is the special case: its only block went out with flag 1, so the same range is
// requested again with 3. Short blocks deliver half their length, 5000 of 10000 or 2500 of 5000.
INSTANTIATE_TEST_SUITE_P(Rows, DownloadFaults,
                         ::testing::Values(FaultRow{"FailingBlock",
                                                    "fail-block:2",
                                                    35000,
                                                    {},
                                                    {"Block 2 of 4 at offset 10000 failed: 0x2002"},
                                                    {{0, 10000, 1}, {10000, 10000, 2}, {30000, 5000, 3}}},
                                           FaultRow{"ShortBlock",
                                                    "short-block:2",
                                                    35000,
                                                    {"Image block read error"},
                                                    {"Block 2 of 4 at offset 10000: 5000 of 10000 bytes"},
                                                    {{0, 10000, 1}, {10000, 10000, 2}, {30000, 5000, 3}}},
                                           FaultRow{
                                               "ShortRemainder",
                                               "short-block:4",
                                               35000,
                                               {"Image remainder read error"},
                                               {"Block 4 of 4 at offset 30000: 2500 of 5000 bytes"},
                                               {{0, 10000, 1}, {10000, 10000, 2}, {20000, 10000, 2}, {30000, 5000, 3}}},
                                           FaultRow{"FailingLastBlock",
                                                    "fail-block:3",
                                                    30000,
                                                    {},
                                                    {"Block 3 of 3 at offset 20000 failed: 0x2002"},
                                                    {{0, 10000, 1}, {10000, 10000, 2}, {20000, 10000, 3}}},
                                           FaultRow{"FailingOnlyBlock",
                                                    "fail-block:1:0x2019",
                                                    999,
                                                    {},
                                                    {"Block 1 of 1 at offset 0 failed: 0x2019"},
                                                    {{0, 999, 1}, {0, 999, 3}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop requested while the blocks come in: the download gives up after
// the block under way, as a failure that costs nothing.
TEST_F(Download, StopRequestAbandonsTheDownloadAndKeepsTheExistingPicture) {
    const std::vector<uint8_t> old = camtest::RandomBytes(4000, 3);
    camtest::WriteFile(dir.file("picture.jpg"), old);
    const uint32_t handle = Capture(camtest::RandomBytes(35000));
    ASSERT_NE(handle, 0u);
    // Raises the stop as soon as the camera receives a block request, which places it reliably
    // inside the transfer. The closing request triggers it again, so the stop can be cleared only
    // after Run has returned.
    vcam.camera().setTraceSink([](const std::string& line) {
        if (line.find("recv CMD 0x901B") != std::string::npos) RequestCameraStop();
    });

    EXPECT_FALSE(Run(handle, dir.file("picture.jpg")));
    // The stop request is not tied to this session, so one left standing could end later downloads
    // in the same process.
    ClearCameraStop();
    vcam.camera().setTraceSink(nullptr);

    // The first block is completed, blocks 2 and 3 are never asked for, and the last is requested
    // only to release the picture.
    EXPECT_EQ(BlockRequests(vcam.camera()), (Triples{{0, 10000, 1}, {30000, 5000, 3}}));
    EXPECT_EQ(camtest::ReadFile(dir.file("picture.jpg")), old);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"picture.jpg"});
    EXPECT_EQ(vcam.camera().pendingPictureCount(), 0u);
}

TEST_F(Download, OverReportedCountWritesOnlyWhatArrived) {
    const std::vector<uint8_t> picture = camtest::RandomBytes(25000, 4);
    const uint32_t handle = Capture(picture);
    // The reported counts of blocks 2 and 3 are falsified. 70000 is far beyond both the block size
    // and the 5000 bytes the third block holds, so a download that wrote by the reported count
    // would not reproduce the picture.
    ASSERT_TRUE(vcam.camera().addFaults("over-count:2:5000,over-count:3:70000"));
    ASSERT_TRUE(Run(handle, dir.file("picture.jpg")));
    EXPECT_EQ(camtest::ReadFile(dir.file("picture.jpg")), picture);
}

// A write that fails part-way (the file size limit stands in for a full
// disk): reported, and the old picture survives.
TEST_F(Download, FailedWriteKeepsTheExistingPicture) {
    const std::vector<uint8_t> old = camtest::RandomBytes(40000, 5);
    const std::string path = dir.file("picture.jpg");
    // Written before the limit is lowered, since its 40000 bytes would not fit under it.
    camtest::WriteFile(path, old);
    const uint32_t handle = Capture(camtest::RandomBytes(35000));

    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // The first block ends at 10000 and fits; the second would reach 20000 and crosses the limit,
    // so the write fails with data already in the file. Only the soft limit is lowered, because a
    // process may raise that again without privileges.
    small.rlim_cur = 15000;
    // Crossing the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write return an error instead.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool ok = Run(handle, path);
    // Limit and handler are put back before the checks, so that nothing later in the process runs
    // under them.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(ok);
    // Two lines are expected: which file could not be written, and why, with the assurance that
    // the old one is kept.
    EXPECT_EQ(log.texts(kLogError),
              (std::vector<std::string>{
                  "Cannot write file " + path,
                  path + ": the file is larger than the file-size limit allows; the old file is kept"}));
    EXPECT_EQ(BlockRequests(vcam.camera()), (Triples{{0, 10000, 1}, {10000, 10000, 2}, {30000, 5000, 3}}));
    EXPECT_EQ(camtest::ReadFile(path), old);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"picture.jpg"});
    EXPECT_EQ(vcam.camera().pendingPictureCount(), 0u);
}

// Another user's link in a shared directory such as /tmp is not followed;
// the user's own link there is, and stays a link.
TEST_F(Download, PlantedLinkIsRefusedAndOwnLinkFollowed) {
    if (!IsRoot()) GTEST_SKIP() << "needs root to plant a link as another user";
    const std::string shared = dir.file("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    // mkdir filters its mode through the umask, which would take away write access for others.
    // chmod sets the exact mode, including the sticky bit that directories like /tmp have.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string victim = dir.file("precious.jpg");
    const std::vector<uint8_t> precious = camtest::RandomBytes(30000, 11);
    camtest::WriteFile(victim, precious);
    const std::string planted = shared + "/shot.jpg";
    ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
    ASSERT_TRUE(GiveToOther(planted));

    uint32_t handle = Capture(camtest::RandomBytes(25000, 12));
    EXPECT_FALSE(Run(handle, planted));
    // The refusal happens at the opening, so it gives the same message as any other file that
    // cannot be opened, and the picture is released in the same way.
    EXPECT_EQ(log.texts(kLogError), std::vector<std::string>{"Cannot open file " + planted});
    EXPECT_EQ(camtest::ReadFile(victim), precious);
    EXPECT_EQ(vcam.camera().pendingPictureCount(), 0u);

    const std::string own = shared + "/mine.jpg";
    ASSERT_EQ(symlink(victim.c_str(), own.c_str()), 0);
    const std::vector<uint8_t> picture = camtest::RandomBytes(25000, 13);
    handle = Capture(picture);
    EXPECT_TRUE(Run(handle, own));
    // The new picture goes through the link into the file it points to, which is why the content
    // of the target changes this time.
    EXPECT_EQ(camtest::ReadFile(victim), picture);
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and could not tell whether the link had
    // been replaced by a regular file.
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// Every kind of existing picture with every camera fault: a fault leaves the
// old picture byte for byte; a good download replaces it, and where it is
// written in place the file stays the same file (inode, owner, other links).
enum class Target { kOwnFile, kHardLink, kOtherOwner, kLockedDirectory };

struct TargetRow {
    const char* name;
    Target target;
};

struct CameraFault {
    const char* name;
    const char* faults;  // empty: none
};

class DownloadOverExisting : public Download,
                             public ::testing::WithParamInterface<std::tuple<TargetRow, CameraFault>> {};

TEST_P(DownloadOverExisting, FaultsKeepTheOldPictureAndSuccessKeepsTheFile) {
    const auto [row, fault] = GetParam();
    // Giving a file away needs root. The locked-directory case runs for both kinds of user, only
    // set up differently.
    if (row.target == Target::kOtherOwner && !IsRoot()) GTEST_SKIP() << "needs root to give the picture away";
    // Reachable by the other user, who runs the locked-directory case.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string pics = dir.file("pics");
    ASSERT_EQ(mkdir(pics.c_str(), 0755), 0);
    const std::string path = pics + "/picture.jpg";
    const std::string other = pics + "/other.jpg";
    const std::vector<uint8_t> old = camtest::RandomBytes(45000, 3);
    camtest::WriteFile(path, old);
    // Directory permissions do not hold root back, so as root the download is run as the other
    // user, who owns the picture but cannot write to the directory. Without root, removing the
    // write permission from the directory has the same effect.
    const bool asOther = row.target == Target::kLockedDirectory && IsRoot();
    if (row.target == Target::kHardLink) {
        ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
    }
    if (row.target == Target::kOtherOwner || asOther) {
        ASSERT_TRUE(GiveToOther(path));
    }
    if (row.target == Target::kLockedDirectory && !asOther) {
        ASSERT_EQ(chmod(pics.c_str(), 0555), 0);
    }
    struct stat before {};
    // Taken after the links, owners and modes are arranged, so that the comparison below shows
    // only what the download changed.
    ASSERT_EQ(lstat(path.c_str(), &before), 0);

    const std::vector<uint8_t> picture = camtest::RandomBytes(35000, 4);
    const uint32_t handle = Capture(picture);
    ASSERT_NE(handle, 0u);
    if (*fault.faults) {
        ASSERT_TRUE(vcam.camera().addFaults(fault.faults));
    }
    // The callback returns 0 for a saved picture, so comparing the result with 0 gives the same
    // meaning as calling Run directly.
    const bool ok = asOther ? RunAsOther([&] { return Run(handle, path) ? 0 : 1; }) == 0 : Run(handle, path);
    // Write access must come back before the test ends, or an ordinary user could not remove the
    // files inside when cleaning up.
    chmod(pics.c_str(), 0755);

    const bool good = !*fault.faults;
    EXPECT_EQ(ok, good);
    EXPECT_EQ(camtest::ReadFile(path), good ? picture : old);
    struct stat after {};
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    // A successful save over one's own plain file may put a new file in its place, so its inode is
    // free to change. In the other cases it must not: a replacement would break the hard link,
    // change the owner, or need a new entry in a directory that allows none. After a fault even
    // the plain file has to be the same one.
    if (row.target != Target::kOwnFile || !good) {
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_nlink, before.st_nlink);
    }
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    if (row.target == Target::kHardLink) {
        // The second name shows the new picture only if the shared file itself was written.
        EXPECT_EQ(camtest::ReadFile(other), good ? picture : old);
    }
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(pics)) {
        ++entries;
        // Searching backwards from position 0 can match only at the start, so this rejects names
        // beginning with the prefix of the private files.
        EXPECT_EQ(e.path().filename().string().rfind(".snapdeck-", 0), std::string::npos) << "left behind";
    }
    EXPECT_EQ(entries, row.target == Target::kHardLink ? 2u : 1u);
}

// Four targets and five camera behaviours make twenty cases, named like HardLink_ShortBlock. The
// faults name the second block or the second 0x901B command, so they strike in the middle of the
// four-block picture and not before its first data.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadOverExisting,
    ::testing::Combine(::testing::Values(TargetRow{"OwnFile", Target::kOwnFile},
                                         TargetRow{"HardLink", Target::kHardLink},
                                         TargetRow{"OtherOwner", Target::kOtherOwner},
                                         TargetRow{"LockedDirectory", Target::kLockedDirectory}),
                       ::testing::Values(CameraFault{"Good", ""}, CameraFault{"ShortBlock", "short-block:2"},
                                         CameraFault{"FailBlock", "fail-block:2"},
                                         CameraFault{"Unplug", "unplug-after:0x901B:2"},
                                         CameraFault{"Hang", "hang-after:0x901B:2"})),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name; });

// A save killed half-way leaves its private file, with the private mode or
// (killed after giving it the final one) the picture's; the next save in
// that directory removes it.
TEST_F(Download, KilledSavesLeftoverIsRemovedAtTheNextSave) {
    const std::string path = dir.file("picture.jpg");
    const std::vector<uint8_t> old = camtest::RandomBytes(40000, 5);
    camtest::WriteFile(path, old);
    const std::vector<uint8_t> picture = camtest::RandomBytes(35000, 6);
    const uint32_t handle = Capture(picture);

    // Empties the output buffers before the fork; the child would otherwise inherit a copy of
    // pending text that could be printed twice.
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        platform::files::ReplacingFile file;
        // SIGKILL cannot be caught and runs no destructors, so the private file stays behind with
        // 15000 of the 35000 bytes. If the opening or the write fails, the child leaves with
        // _exit(1) and the parent notices that it was not killed.
        if (file.open(path) && file.write(picture.data(), 15000)) raise(SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the save was not killed";
    std::vector<std::string> entries = dir.entries();
    ASSERT_EQ(entries.size(), 2u);
    // The private file's name is not known in advance, so it is taken as the entry that is not the
    // picture. Giving it 0644 imitates a save killed after the final mode was set, so the cleanup
    // cannot rely on the private mode.
    ASSERT_EQ(chmod(dir.file(entries[0] == "picture.jpg" ? entries[1] : entries[0]).c_str(), 0644), 0);
    EXPECT_EQ(camtest::ReadFile(path), old);

    // The child never talked to the camera, so the picture captured before the fork is still
    // waiting for this download.
    ASSERT_TRUE(Run(handle, path));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"picture.jpg"});
    EXPECT_EQ(camtest::ReadFile(path), picture);
}

// A file-size limit fails the save instead of killing the program, and the
// old picture stays.
TEST_F(Download, FileSizeLimitFailsTheSaveAndKeepsTheOldPicture) {
    const std::string path = dir.file("picture.jpg");
    const std::vector<uint8_t> old = camtest::RandomBytes(10000, 5);
    camtest::WriteFile(path, old);
    const uint32_t handle = Capture(camtest::RandomBytes(35000, 6));
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The limit is set in a child because the hard limit is lowered as well, and an unprivileged
    // process cannot raise that again.
    if (pid == 0) {
        struct rlimit small {
            15000, 15000
        };
        // The default action would end the process when the limit is crossed. Starting from it
        // shows that the download itself copes with the signal, where the earlier write test had
        // ignored it beforehand.
        signal(SIGXFSZ, SIG_DFL);
        setrlimit(RLIMIT_FSIZE, &small);
        // The exit code is turned round: 0 means the save failed as expected, 1 that it succeeded
        // in spite of the limit.
        _exit(Run(handle, path) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child ended by SIGXFSZ has not exited normally and is caught here, before its exit status
    // is read.
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save did not fail";
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"picture.jpg"});
    EXPECT_EQ(camtest::ReadFile(path), old);
}

}  // namespace
