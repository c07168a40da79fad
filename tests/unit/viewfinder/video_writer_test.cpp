// SPDX-License-Identifier: GPL-3.0-or-later
// The YUV4MPEG2 recording: the file byte for byte, the rate written at the
// stop, the status texts, and what happens when the file cannot be created
// or written.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory_resource>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "log_capture.h"
#include "other_user.h"
#include "core/viewfinder/video_recorder.h"
#include "core/viewfinder/video_writer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// A w x h JPEG of one flat colour, given as Y, Cb, Cr, 2x2-sampled luma.
// Flat blocks at quality 100 decode to exactly these values.
Bytes FlatJpeg(int w, int h, int y, int cb, int cr) {
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(w);
    info.image_height = static_cast<JDIMENSION>(h);
    info.input_components = 3;
    info.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(w) * 3);
    for (int x = 0; x < w; ++x) {
        row[3 * x] = static_cast<JSAMPLE>(y);
        row[3 * x + 1] = static_cast<JSAMPLE>(cb);
        row[3 * x + 2] = static_cast<JSAMPLE>(cr);
    }
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes jpeg(out, out + size);
    free(out);
    return jpeg;
}

unsigned char Studio(int v, int range) { return static_cast<unsigned char>(16 + range * v / 255); }

// One frame as the file must hold it: flat planes in studio range.
std::string FlatFrame(int w, int h, int y, int cb, int cr) {
    const size_t luma = static_cast<size_t>(w) * h;
    return "FRAME\n" + std::string(luma, static_cast<char>(Studio(y, 219))) +
           std::string(luma / 4, static_cast<char>(Studio(cb, 224))) +
           std::string(luma / 4, static_cast<char>(Studio(cr, 224)));
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts what is taken and given back, so a double release shows.
class CountingPool : public std::pmr::memory_resource {
public:
    int allocations = 0;
    int releases = 0;
    int live() const { return allocations - releases; }

private:
    void* do_allocate(size_t bytes, size_t align) override {
        ++allocations;
        return std::pmr::new_delete_resource()->allocate(bytes, align);
    }
    void do_deallocate(void* p, size_t bytes, size_t align) override {
        ++releases;
        std::pmr::new_delete_resource()->deallocate(p, bytes, align);
    }
    bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }
};

class VideoWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "video_writer_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        InitVideoRecorder(&rec);
        rec.pool = &pool;
        rec.pictureBuffer = picture.data();
        rec.pictureBufferSize = kDecodeBufferSize;
        rec.fileName = path();
    }
    void TearDown() override {
        EndRecording(&recording, &rec);
        fs::remove_all(dir);
    }

    std::string path() const { return dir + "/video.yuv"; }

    // Makes jpeg the current frame, decoded as the display does first.
    void Feed(const Bytes& jpeg) {
        frame = jpeg;
        rec.frameData = frame.data();
        rec.frameSize = static_cast<uint32_t>(frame.size());
        ASSERT_TRUE(DecodeFrame(&rec));
    }

    RecordResult Append(const Bytes& jpeg) {
        Feed(jpeg);
        return AppendRecording(&recording, &rec, &status);
    }

    std::string dir;
    CountingPool pool;
    std::vector<unsigned char> picture = std::vector<unsigned char>(kDecodeBufferSize);
    Bytes frame;
    VideoRecorder rec;
    VideoRecording recording;
    std::string status;
    LogCapture log;
};

TEST_F(VideoWriterTest, RecordsTwoFramesByteForByte) {
    // An older, longer file of that name must not survive behind the new one.
    std::ofstream(path()) << std::string(4000, 'x');

    Feed(FlatJpeg(16, 16, 200, 50, 240));
    ASSERT_TRUE(StartRecording(&recording, &rec, &status));
    EXPECT_EQ(status, "Recording... 0.04 KB");
    ASSERT_EQ(Append(FlatJpeg(16, 16, 200, 50, 240)), RecordResult::kAppended);
    EXPECT_EQ(status, "Recording... 0.42 KB");  // 46 + 384
    ASSERT_EQ(Append(FlatJpeg(16, 16, 30, 128, 0)), RecordResult::kAppended);
    EXPECT_EQ(status, "Recording... 0.79 KB");

    recording.rateSum = 15.2;
    ASSERT_TRUE(StopRecording(&recording, &rec, &status));
    EXPECT_EQ(status, "Saved 0.79 KB in 2 frames at 7.60 fps.");

    EXPECT_EQ(ReadFile(path()), "YUV4MPEG2 W16 H16 F38:5 X............ Ip A0:0\n" + FlatFrame(16, 16, 200, 50, 240) +
                                    FlatFrame(16, 16, 30, 128, 0));
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Set video framerate to 38:5 (7.60 fps)"});
    EXPECT_EQ(pool.allocations, 3);
    EXPECT_EQ(pool.live(), 0);
    EXPECT_EQ(rec.planes[kPlaneY], nullptr);
}

// The header line for each geometry and interlace mode, and the rate
// written over its numerator wherever that stands.
TEST_F(VideoWriterTest, HeaderAndRatePerGeometry) {
    struct Row {
        int w, h, interlace;
        const char* header;
        const char* patched;
    };
    const Row rows[] = {
        {320, 240, 0, "YUV4MPEG2 W320 H240 F10:1 X............ Ip A0:0\n",
         "YUV4MPEG2 W320 H240 F1479:100 X........ Ip A0:0\n"},
        {16, 16, 1, "YUV4MPEG2 W16 H16 F10:1 X............ It A0:0\n",
         "YUV4MPEG2 W16 H16 F1479:100 X........ It A0:0\n"},
        {1280, 960, 2, "YUV4MPEG2 W1280 H960 F10:1 X............ Ib A0:0\n",
         "YUV4MPEG2 W1280 H960 F1479:100 X........ Ib A0:0\n"},
        {8, 8, 3, "YUV4MPEG2 W8 H8 F10:1 X............ I? A0:0\n", "YUV4MPEG2 W8 H8 F1479:100 X........ I? A0:0\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.header);
        rec.width = row.w;
        rec.height = row.h;
        rec.interlaceMode = row.interlace;
        VideoWriter video;
        ASSERT_TRUE(OpenVideo(&rec, &video));
        EXPECT_EQ(rec.planeWidth, row.w);
        EXPECT_EQ(rec.planeHeight, row.h);
        ASSERT_TRUE(CloseVideo(&rec, &video));
        EXPECT_EQ(ReadFile(path()), row.header);
        // The longer rate fits the room: the frames after it stay where they are.
        ASSERT_TRUE(PatchVideoFramerate(&video, 14.79));
        EXPECT_EQ(ReadFile(path()), row.patched);
    }
    EXPECT_EQ(std::string(rows[0].header).size(), kVideoHeaderBytes);
    EXPECT_EQ(pool.live(), 0);
}

TEST_F(VideoWriterTest, AverageRateAtTheStop) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        double rateSum;
        int frames;
        const char* rate;  // the header's rate afterwards
        const char* average;
        const char* logged;
    };
    const Row rows[] = {
        {51.94, 2, "2597:100", "25.97", "Set video framerate to 2597:100 (25.97 fps)"},
        {0.5, 1, "1:2", "0.50", "Set video framerate to 1:2 (0.50 fps)"},
        {99.99, 1, "9999:100", "99.99", "Set video framerate to 9999:100 (99.99 fps)"},
        {200.0, 2, "100:1", "100.00", "Set video framerate to 100:1 (100.00 fps)"},
        {2e7, 1, "20000000:1", "20000000.00", "Set video framerate to 20000000:1 (20000000.00 fps)"},
        {3e7, 1, "10:1", "30000000.00", "Can't set video framerate to 30000000.00"},
        {inf, 1, "10:1", "inf", "Can't set video framerate to inf"},
        {0.0, 0, "10:1", "0.00", nullptr},
    };
    const Bytes jpeg = FlatJpeg(16, 16, 90, 100, 110);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.average);
        log.clear();
        Feed(jpeg);
        ASSERT_TRUE(StartRecording(&recording, &rec, &status));
        for (int i = 0; i < row.frames; ++i) ASSERT_EQ(Append(jpeg), RecordResult::kAppended);
        recording.rateSum = row.rateSum;
        ASSERT_TRUE(StopRecording(&recording, &rec, &status));

        const std::string size = row.frames == 2 ? "0.79 KB" : row.frames == 1 ? "0.42 KB" : "0.04 KB";
        EXPECT_EQ(status,
                  "Saved " + size + " in " + std::to_string(row.frames) + " frames at " + row.average + " fps.");
        const std::string header = ReadFile(path()).substr(0, 46);
        EXPECT_EQ(header.substr(0, header.find(" X")), std::string("YUV4MPEG2 W16 H16 F") + row.rate);
        EXPECT_EQ(header.substr(37), " Ip A0:0\n");
        EXPECT_EQ(log.texts(), row.logged ? std::vector<std::string>{row.logged} : std::vector<std::string>{});
    }
}

TEST(FormatByteSize, UnitsAndRounding) {
    const std::pair<uint64_t, const char*> rows[] = {
        {0, "0.00 KB"},
        {34, "0.03 KB"},
        {1024, "1.00 KB"},
        {1029, "1.00 KB"},
        {1030, "1.01 KB"},  // half a hundredth rounds up
        {1048570, "1023.99 KB"},
        {1048571, "1.0 MB"},  // would round to 1024.00 KB
        {1048576, "1.0 MB"},
        {2749911, "2.6 MB"},  // once shown as "2685.46 KB"
        {1520435, "1.4 MB"},
        {1520436, "1.5 MB"},  // half a tenth rounds up
        {7969177, "7.6 MB"},
        {4294967296 + 34, "4096.0 MB"},       // past what a 32-bit count holds
        {UINT64_MAX, "17592186044416.0 MB"},  // no overflow
    };
    for (const auto& [count, text] : rows) EXPECT_EQ(FormatByteSize(count), text) << count;
}

TEST_F(VideoWriterTest, StopWhileNothingIsOpenChangesNothing) {
    status = "earlier text";
    EXPECT_FALSE(StopRecording(&recording, &rec, &status));
    EXPECT_EQ(status, "earlier text");
    EXPECT_FALSE(fs::exists(path()));

    // Ended by leaving the video page, then the button's stop arrives.
    const Bytes jpeg = FlatJpeg(16, 16, 90, 100, 110);
    Feed(jpeg);
    ASSERT_TRUE(StartRecording(&recording, &rec, &status));
    ASSERT_EQ(Append(jpeg), RecordResult::kAppended);
    const int fd = recording.writer.fd;
    EndRecording(&recording, &rec);
    // Whatever takes the old descriptor number must stay open.
    int other = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (other != fd) {
        ASSERT_EQ(dup3(other, fd, O_CLOEXEC), fd);
        close(other);
        other = fd;
    }
    recording.rateSum = 50;
    status = "after exit";
    EXPECT_FALSE(StopRecording(&recording, &rec, &status));
    EXPECT_EQ(status, "after exit");
    EXPECT_NE(fcntl(other, F_GETFD), -1);
    close(other);
    EXPECT_EQ(pool.allocations, 3);
    EXPECT_EQ(pool.releases, 3);
    // No rate was measured before the end: the header keeps its own.
    EXPECT_EQ(ReadFile(path()), "YUV4MPEG2 W16 H16 F10:1 X............ Ip A0:0\n" + FlatFrame(16, 16, 90, 100, 110));
    EXPECT_TRUE(log.texts().empty());
}

// However the recording ends (the button, the page or window closed, the
// program quitting), the header gets the measured rate, unrounded.
TEST_F(VideoWriterTest, EveryEndWritesTheMeasuredRate) {
    const Bytes jpeg = FlatJpeg(16, 16, 90, 100, 110);
    for (bool byStop : {true, false}) {
        SCOPED_TRACE(byStop ? "stop" : "end");
        Feed(jpeg);
        ASSERT_TRUE(StartRecording(&recording, &rec, &status));
        for (int i = 0; i < 2; ++i) ASSERT_EQ(Append(jpeg), RecordResult::kAppended);
        AddMeasuredRate(&recording, 14.78);
        AddMeasuredRate(&recording, 14.80);
        if (byStop)
            ASSERT_TRUE(StopRecording(&recording, &rec, &status));
        else
            EndRecording(&recording, &rec);
        EXPECT_EQ(ReadFile(path()), "YUV4MPEG2 W16 H16 F1479:100 X........ Ip A0:0\n" +
                                        FlatFrame(16, 16, 90, 100, 110) + FlatFrame(16, 16, 90, 100, 110));
    }
    // The YUV4MPEG2 library reads the header with its padding, and its frames.
    const int fd = open(path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    y4m_stream_info_t info;
    y4m_frame_info_t frame;
    y4m_init_stream_info(&info);
    y4m_init_frame_info(&frame);
    EXPECT_EQ(y4m_read_stream_header(fd, &info), Y4M_OK);
    const y4m_ratio_t rate = y4m_si_get_framerate(&info);
    EXPECT_EQ(rate.n, 1479);
    EXPECT_EQ(rate.d, 100);
    EXPECT_EQ(y4m_si_get_width(&info), 16);
    std::vector<uint8_t> y(256), cb(64), cr(64);
    uint8_t* planes[3] = {y.data(), cb.data(), cr.data()};
    EXPECT_EQ(y4m_read_frame(fd, &info, &frame, planes), Y4M_OK);
    EXPECT_EQ(y4m_read_frame(fd, &info, &frame, planes), Y4M_OK);
    EXPECT_EQ(y4m_read_frame(fd, &info, &frame, planes), Y4M_ERR_EOF);
    y4m_fini_frame_info(&frame);
    y4m_fini_stream_info(&info);
    close(fd);
}

TEST_F(VideoWriterTest, StartFailsWhenTheFileCannotBeMade) {
    struct Row {
        const char* what;
        std::string fileName;
        bool decoded;
        std::string logged;  // the reason, in the log
    };
    fs::create_directory(dir + "/taken");
    const Row rows[] = {
        {"missing directory", dir + "/none/video.yuv", true,
         "Can't create the video file " + dir + "/none/video.yuv: No such file or directory"},
        {"a directory", dir + "/taken", true, "Can't create the video file " + dir + "/taken: Is a directory"},
        {"no frame decoded yet", path(), false, "Can't record before the viewfinder has shown a frame"},
        {"disk full at the header", "/dev/full", true, "Can't write the video file /dev/full: No space left on device"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        log.clear();
        InitVideoRecorder(&rec);
        rec.pool = &pool;
        rec.pictureBuffer = picture.data();
        rec.pictureBufferSize = kDecodeBufferSize;
        rec.fileName = row.fileName;
        if (row.decoded) Feed(FlatJpeg(16, 16, 90, 100, 110));
        status.clear();
        EXPECT_FALSE(StartRecording(&recording, &rec, &status));
        EXPECT_EQ(status, "Recording failed!");
        EXPECT_FALSE(recording.recording);
        EXPECT_EQ(rec.planes[kPlaneY], nullptr);
        EXPECT_EQ(pool.live(), 0);
        EXPECT_EQ(recording.writer.fd, -1);
        EXPECT_FALSE(StopRecording(&recording, &rec, &status));
        EXPECT_EQ(log.texts(kLogError), std::vector<std::string>{row.logged});
    }
    EXPECT_FALSE(fs::exists(path()));
    // A device is written to, never removed to make room for a file.
    struct stat st {};
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// The user's own link is followed (the file it names is replaced, the link
// stays); another user's link in a shared directory is refused.
TEST_F(VideoWriterTest, LinksAtTheNameFollowTheSharedDirectoryRule) {
    const Bytes jpeg = FlatJpeg(16, 16, 90, 100, 110);
    Feed(jpeg);
    std::ofstream(dir + "/real.yuv") << "old video";
    ASSERT_EQ(symlink("real.yuv", path().c_str()), 0);
    ASSERT_TRUE(StartRecording(&recording, &rec, &status));
    ASSERT_EQ(Append(jpeg), RecordResult::kAppended);
    recording.rateSum = 12;
    ASSERT_TRUE(StopRecording(&recording, &rec, &status));
    EXPECT_TRUE(fs::is_symlink(path()));
    EXPECT_EQ(ReadFile(dir + "/real.yuv"),
              "YUV4MPEG2 W16 H16 F12:1 X............ Ip A0:0\n" + FlatFrame(16, 16, 90, 100, 110));

    if (!IsRoot()) GTEST_SKIP() << "needs root to plant a link as another user";
    const std::string shared = dir + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    std::ofstream(dir + "/precious.yuv") << "precious";
    const std::string planted = shared + "/video.yuv";
    ASSERT_EQ(symlink((dir + "/precious.yuv").c_str(), planted.c_str()), 0);
    ASSERT_TRUE(GiveToOther(planted));
    rec.fileName = planted;
    EXPECT_FALSE(StartRecording(&recording, &rec, &status));
    EXPECT_EQ(status, "Recording failed!");
    EXPECT_EQ(ReadFile(dir + "/precious.yuv"), "precious");
    EXPECT_TRUE(fs::is_symlink(planted));
}

// The rate goes only into the file that was recorded, not into whatever
// took its name after the recording was closed.
TEST_F(VideoWriterTest, RateIsNotWrittenIntoAFileThatTookTheName) {
    Feed(FlatJpeg(16, 16, 90, 100, 110));
    ASSERT_TRUE(StartRecording(&recording, &rec, &status));
    ASSERT_TRUE(CloseVideo(&rec, &recording.writer));
    const std::string other = "YUV4MPEG2 W16 H16 F10:1 Ip A0:0\nsomeone else's";
    std::ofstream(dir + "/other.yuv") << other;
    ASSERT_EQ(rename((dir + "/other.yuv").c_str(), path().c_str()), 0);
    EXPECT_FALSE(PatchVideoFramerate(&recording.writer, 25));
    EXPECT_EQ(ReadFile(path()), other);
    recording.recording = false;
}

// The file size limit stands in for a disk that fills during a recording.
class VideoWriteFailure : public VideoWriterTest {
protected:
    void SetUp() override {
        VideoWriterTest::SetUp();
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        oldHandler = signal(SIGXFSZ, SIG_IGN);
    }
    void TearDown() override {
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, oldHandler);
        VideoWriterTest::TearDown();
    }
    void LimitFileSize(rlim_t bytes) {
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    rlimit saved{};
    void (*oldHandler)(int) = SIG_DFL;
};

TEST_F(VideoWriteFailure, FailedFrameEndsTheRecordingAndKeepsWholeFrames) {
    const std::string header = "YUV4MPEG2 W16 H16 F10:1 X............ Ip A0:0\n";
    const std::string first = FlatFrame(16, 16, 90, 100, 110);
    LimitFileSize(header.size() + first.size() + 100);  // the second frame breaks off

    const Bytes jpeg = FlatJpeg(16, 16, 90, 100, 110);
    Feed(jpeg);
    ASSERT_TRUE(StartRecording(&recording, &rec, &status));
    ASSERT_EQ(Append(jpeg), RecordResult::kAppended);
    EXPECT_EQ(Append(FlatJpeg(16, 16, 10, 20, 30)), RecordResult::kFailed);
    EXPECT_EQ(status, "Recording failed!");
    EXPECT_FALSE(recording.recording);
    EXPECT_EQ(recording.recordedFrames, 1u);
    EXPECT_EQ(log.texts(kLogError), std::vector<std::string>{"Cannot write file " + path()});
    EXPECT_EQ(pool.live(), 0);

    // The release of the button that follows is a stop with nothing open.
    EXPECT_EQ(Append(jpeg), RecordResult::kSkipped);
    EXPECT_FALSE(StopRecording(&recording, &rec, &status));
    EXPECT_EQ(status, "Recording failed!");
    EXPECT_EQ(ReadFile(path()), header + first);
}

TEST_F(VideoWriterTest, FrameOfAnotherSizeIsLeftOut) {
    const Bytes small = FlatJpeg(16, 16, 90, 100, 110);
    Feed(small);
    ASSERT_TRUE(StartRecording(&recording, &rec, &status));
    ASSERT_EQ(Append(small), RecordResult::kAppended);
    status = "kept";
    EXPECT_EQ(Append(FlatJpeg(32, 16, 10, 20, 30)), RecordResult::kSkipped);
    EXPECT_EQ(status, "kept");
    EXPECT_TRUE(recording.recording);
    ASSERT_EQ(Append(FlatJpeg(16, 16, 60, 70, 80)), RecordResult::kAppended);
    ASSERT_TRUE(StopRecording(&recording, &rec, &status));
    EXPECT_EQ(recording.recordedFrames, 2u);
    EXPECT_EQ(ReadFile(path()).substr(0, 19), "YUV4MPEG2 W16 H16 F");
    EXPECT_EQ(ReadFile(path()).substr(46), FlatFrame(16, 16, 90, 100, 110) + FlatFrame(16, 16, 60, 70, 80));
}

// Recording into a named pipe, read by a test reader as a live viewer would.
class VideoPipeTest : public VideoWriterTest {
protected:
    void SetUp() override {
        VideoWriterTest::SetUp();
        ASSERT_EQ(mkfifo(path().c_str(), 0600), 0);
        // A short wait for a reader that stops reading keeps the test quick.
        recording.writer.pipeStallMs = 100;
    }
    void TearDown() override {
        CloseReader();
        VideoWriterTest::TearDown();
    }
    // Opens the read end first, as the viewer does before the recording.
    void OpenReader() {
        reader = open(path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
    }
    void CloseReader() {
        if (reader >= 0) close(reader);
        reader = -1;
    }
    // Everything in the pipe now.
    std::string Drain() {
        std::string got;
        char buf[4096];
        ssize_t n;
        while ((n = read(reader, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
        return got;
    }
    int reader = -1;
};

TEST_F(VideoPipeTest, HeaderCarriesTheRateMeasuredSoFar) {
    struct Row {
        std::vector<double> rates;
        const char* header;
        const char* logged;
    };
    const Row rows[] = {
        {{}, "YUV4MPEG2 W16 H16 F10:1 Ip A0:0\n", "at 10.00 fps: no rate measured yet"},
        {{25, 25, 25}, "YUV4MPEG2 W16 H16 F25:1 Ip A0:0\n", "at 25.00 fps, the rate measured so far"},
        // Frames per time taken: 1/10 s and 1/20 s for two frames.
        {{10, 20}, "YUV4MPEG2 W16 H16 F1333:100 Ip A0:0\n", "at 13.33 fps, the rate measured so far"},
        {{12.5}, "YUV4MPEG2 W16 H16 F25:2 Ip A0:0\n", "at 12.50 fps, the rate measured so far"},
        // The first rate after a pause (0.1: ten seconds) is no frame interval.
        {{0.1, 0, 15, 15}, "YUV4MPEG2 W16 H16 F15:1 Ip A0:0\n", "at 15.00 fps, the rate measured so far"},
    };
    const Bytes jpeg = FlatJpeg(16, 16, 90, 100, 110);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.header);
        log.clear();
        recording.meter = RateMeter{};
        for (double rate : row.rates) AddMeasuredRate(&recording, rate);
        OpenReader();
        Feed(jpeg);
        ASSERT_TRUE(StartRecording(&recording, &rec, &status));
        ASSERT_EQ(Append(jpeg), RecordResult::kAppended);
        recording.rateSum = 52;  // would be 52 fps in a file's header
        ASSERT_TRUE(StopRecording(&recording, &rec, &status));
        EXPECT_EQ(status, "Saved 0.41 KB in 1 frames at 52.00 fps.");
        EXPECT_EQ(Drain(), row.header + FlatFrame(16, 16, 90, 100, 110));
        ASSERT_EQ(log.texts().size(), 1u);
        EXPECT_EQ(log.texts()[0], "Recording into the pipe " + path() + " " + row.logged +
                                      (row.rates.empty() ? ", and" : ":") +
                                      " a pipe's header cannot be corrected later");
        CloseReader();
    }
    EXPECT_EQ(pool.live(), 0);
    struct stat st {};
    ASSERT_EQ(lstat(path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));  // the pipe is the user's: never replaced
}

TEST_F(VideoPipeTest, WithoutAReaderTheStartFailsAtOnce) {
    Feed(FlatJpeg(16, 16, 90, 100, 110));
    EXPECT_FALSE(StartRecording(&recording, &rec, &status));
    EXPECT_EQ(status, "Recording failed!");
    EXPECT_EQ(log.texts(kLogError), std::vector<std::string>{"No program reads the pipe " + path()});
    EXPECT_EQ(pool.live(), 0);
}

// The reader goes away (closes its end) or stops taking data: the recording
// ends as a failed one and the program goes on, SIGPIPE or not.
TEST_F(VideoPipeTest, AReaderThatGoesAwayEndsTheRecording) {
    const Bytes jpeg = FlatJpeg(16, 16, 90, 100, 110);
    const Bytes big = FlatJpeg(320, 240, 90, 100, 110);  // larger than the pipe holds
    for (const bool closes : {true, false}) {
        SCOPED_TRACE(closes ? "reader closes" : "reader stops reading");
        log.clear();
        const Bytes& frame = closes ? jpeg : big;
        // Long enough that the frames after the first are surely taken
        // before the writer gives up on a reader that stops.
        recording.writer.pipeStallMs = closes ? 100 : 1000;
        OpenReader();
        Feed(frame);
        ASSERT_TRUE(StartRecording(&recording, &rec, &status));
        ASSERT_EQ(Append(frame), RecordResult::kAppended);
        if (closes) {
            const size_t whole = 32 + FlatFrame(16, 16, 0, 0, 0).size();
            std::string got;
            for (int i = 0; i < 500 && got.size() < whole;
                 ++i, std::this_thread::sleep_for(std::chrono::milliseconds(10)))
                got += Drain();
            EXPECT_EQ(got.size(), whole);
            CloseReader();
        } else {
            // The writer waits for the reader, the viewfinder does not: the
            // next frames are taken at once, still recording.
            EXPECT_EQ(Append(frame), RecordResult::kAppended);
            EXPECT_EQ(Append(frame), RecordResult::kAppended);
            EXPECT_TRUE(recording.recording);
        }
        // The writer's failure ends the recording at a later frame.
        RecordResult result = RecordResult::kAppended;
        for (int i = 0; i < 500 && result != RecordResult::kFailed; ++i) {
            result = Append(frame);
            if (result != RecordResult::kFailed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(result, RecordResult::kFailed);
        EXPECT_EQ(status, "Recording failed!");
        EXPECT_FALSE(recording.recording);
        EXPECT_EQ(log.texts(kLogError), std::vector<std::string>{"Cannot write file " + path()});
        EXPECT_FALSE(StopRecording(&recording, &rec, &status));
        EXPECT_EQ(pool.live(), 0);
        CloseReader();
    }
    // Nothing pending, and the process's own handling of SIGPIPE untouched.
    sigset_t pending;
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    struct sigaction current {};
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_DFL);

    // A new reader gets a new recording.
    log.clear();
    OpenReader();
    Feed(jpeg);
    ASSERT_TRUE(StartRecording(&recording, &rec, &status));
    ASSERT_EQ(Append(jpeg), RecordResult::kAppended);
    EXPECT_EQ(Drain().substr(0, 9), "YUV4MPEG2");
}

// A full-size stream through a reader thread, as a player takes it.
TEST_F(VideoPipeTest, ReaderThreadGetsEveryFrame) {
    const Bytes jpeg = FlatJpeg(320, 240, 90, 100, 110);
    OpenReader();
    Feed(jpeg);
    ASSERT_TRUE(StartRecording(&recording, &rec, &status));
    std::string got;
    std::thread viewer([&] {
        char buf[65536];
        for (;;) {
            pollfd p{reader, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) return;
            const ssize_t n = read(reader, buf, sizeof buf);
            if (n < 0 && errno == EAGAIN) continue;
            if (n <= 0) return;  // the writer closed its end
            got.append(buf, static_cast<size_t>(n));
        }
    });
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Append(jpeg), RecordResult::kAppended);
    EXPECT_TRUE(StopRecording(&recording, &rec, &status));
    EndRecording(&recording, &rec);  // the viewer sees the end in any case
    viewer.join();
    std::string expected = "YUV4MPEG2 W320 H240 F10:1 Ip A0:0\n";
    for (int i = 0; i < 5; ++i) expected += FlatFrame(320, 240, 90, 100, 110);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

}  // namespace
