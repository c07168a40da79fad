// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/viewfinder/video_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>
#include <thread>

#include "core/log/log.h"
#include "platform/files/file_work.h"
#include "platform/files/file_write.h"
#include "platform/files/name_tokens.h"
#include "platform/files/paths.h"
#include "platform/files/sigpipe_blocked.h"

// Hands a pipe's frames to its reader on a thread of its own. The queue is
// bounded; the thread gives up when the reader has gone or takes nothing for
// the stall time, and the next push reports that.
class PipeFeeder {
public:
    enum class Push { kQueued, kLeftOut, kFailed };

    PipeFeeder(int fd, int stallMs) : m_fd(fd), m_stall(stallMs), m_thread([this] { run(); }) {}
    ~PipeFeeder() { finish(); }
    PipeFeeder(const PipeFeeder&) = delete;
    PipeFeeder& operator=(const PipeFeeder&) = delete;

    Push push(std::string bytes) {
        if (m_failed.load()) return Push::kFailed;
        {
            std::lock_guard lock(m_mutex);
            if (m_queued + bytes.size() > kPipeQueueBytes) return Push::kLeftOut;
            m_queued += bytes.size();
            m_queue.push_back(std::move(bytes));
        }
        m_wake.notify_one();
        return Push::kQueued;
    }

    // Delivers what is queued (bounded by the stall time) and ends the
    // thread; false when something could not be delivered.
    bool finish() {
        if (m_thread.joinable()) {
            {
                std::lock_guard lock(m_mutex);
                m_finishing = true;
            }
            m_wake.notify_one();
            m_thread.join();
        }
        return !m_failed.load();
    }
    // The errno of the write that failed.
    int error() const { return m_error.load(); }

private:
    void run() {
        // A reader that has gone fails the write with EPIPE; the signal,
        // directed at this thread and blocked here, dies with it.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        for (;;) {
            const std::string* front;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_queue.empty() || m_finishing; });
                if (m_queue.empty()) return;
                // Later pushes leave the front element where it is.
                front = &m_queue.front();
            }
            if (!deliver(*front)) {
                m_error.store(errno);
                m_failed.store(true);
                std::lock_guard lock(m_mutex);
                m_queue.clear();
                m_queued = 0;
                return;
            }
            std::lock_guard lock(m_mutex);
            m_queued -= front->size();
            m_queue.pop_front();
        }
    }

    bool deliver(const std::string& bytes) {
        using Clock = std::chrono::steady_clock;
        size_t done = 0;
        Clock::time_point deadline = Clock::now() + m_stall;
        while (done < bytes.size()) {
            const ssize_t n = write(m_fd, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                deadline = Clock::now() + m_stall;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || errno != EAGAIN) return false;  // EPIPE: no reader any more
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                errno = ETIMEDOUT;  // the reader took nothing for the stall time
                return false;
            }
            pollfd waitFor{m_fd, POLLOUT, 0};
            const int ready = poll(&waitFor, 1, static_cast<int>(left));
            if (ready < 0 && errno != EINTR) return false;
            if (ready > 0 && (waitFor.revents & (POLLERR | POLLHUP | POLLNVAL))) {
                errno = EPIPE;
                return false;
            }
        }
        return true;
    }

    const int m_fd;
    const std::chrono::milliseconds m_stall;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::string> m_queue;
    size_t m_queued = 0;
    bool m_finishing = false;
    std::atomic<int> m_error{0};
    std::atomic<bool> m_failed{false};
    std::thread m_thread;  // last: started once the rest is ready
};

VideoWriter::VideoWriter() = default;
VideoWriter::~VideoWriter() = default;

namespace {

constexpr size_t kPlaneAlign = alignof(std::max_align_t);
constexpr char kRoomFill = '.';

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

bool IsRegularFile(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

ssize_t AppendToLine(void* data, const void* bytes, size_t size) {
    static_cast<std::string*>(data)->append(static_cast<const char*>(bytes), size);
    return 0;
}

// The library's header line without the chroma tag that its newer versions
// add: the file keeps the short header, and 4:2:0 needs no tag. With
// reserve, the rate is followed by an X parameter that pads it to
// kVideoRateRoom characters, room for the measured rate later.
bool BuildHeader(const y4m_stream_info_t* info, bool reserve, std::string* header) {
    std::string text;
    y4m_cb_writer_t writer{&text, AppendToLine};
    if (y4m_write_stream_header_cb(&writer, info) != Y4M_OK) return false;
    header->clear();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of(" \n", pos);
        if (end == std::string::npos) end = text.size();
        const std::string token = text.substr(pos, end - pos);
        if (!token.empty() && !(pos > 0 && token[0] == 'C')) {
            if (!header->empty()) header->push_back(' ');
            header->append(token);
            if (reserve && token[0] == 'F') {
                const size_t fill = kVideoRateRoom > token.size() - 1 + 2 ? kVideoRateRoom - (token.size() - 1) - 2 : 0;
                header->append(" X").append(fill, kRoomFill);
            }
        }
        pos = end + 1;
    }
    header->push_back('\n');
    return true;
}

// The rate after " F" and the X parameter that pads it: where it starts
// and how many characters it has.
void FindRate(const std::string& header, off_t* offset, int* room) {
    *offset = 0;
    *room = 0;
    const size_t tag = header.find(" F");
    if (tag == std::string::npos) return;
    const size_t start = tag + 2;
    size_t end = header.find(' ', start);
    if (end == std::string::npos || end + 1 >= header.size() || header[end + 1] != 'X') return;
    end = header.find_first_of(" \n", end + 1);
    if (end == std::string::npos) return;
    *offset = static_cast<off_t>(start);
    *room = static_cast<int>(end - start);
}

int Y4mInterlace(int32_t mode) {
    switch (mode) {
    case 0: return Y4M_ILACE_NONE;
    case 1: return Y4M_ILACE_TOP_FIRST;
    case 2: return Y4M_ILACE_BOTTOM_FIRST;
    default: return Y4M_UNKNOWN;  // written as "?"
    }
}

uint32_t Payload(const VideoWriter* video) {
    const uint64_t w = static_cast<uint64_t>(y4m_si_get_width(&video->streamInfo));
    const uint64_t h = static_cast<uint64_t>(y4m_si_get_height(&video->streamInfo));
    return static_cast<uint32_t>(w * h + 2 * (w * h / 4));
}

void ReleasePlanes(VideoRecorder* rec, VideoWriter* video) {
    for (int p = 0; p < 3; ++p) {
        if (video->planeSize[p] != 0 && rec->planes[p] != nullptr)
            rec->pool->deallocate(rec->planes[p], video->planeSize[p], kPlaneAlign);
        rec->planes[p] = nullptr;
        video->planeSize[p] = 0;
    }
    rec->planeWidth = 0;
    rec->planeHeight = 0;
}

bool AllocatePlanes(VideoRecorder* rec, VideoWriter* video) {
    const size_t luma = static_cast<size_t>(rec->width) * static_cast<size_t>(rec->height);
    const size_t sizes[3] = {luma, luma / 4, luma / 4};
    try {
        for (int p = 0; p < 3; ++p) {
            // Tiny pictures have empty chroma; the pointers must still be valid.
            const size_t size = sizes[p] > 0 ? sizes[p] : 1;
            rec->planes[p] = static_cast<unsigned char*>(rec->pool->allocate(size, kPlaneAlign));
            video->planeSize[p] = size;
        }
    } catch (const std::bad_alloc&) {
        ReleasePlanes(rec, video);
        return false;
    }
    rec->planeWidth = rec->width;
    rec->planeHeight = rec->height;
    return true;
}

// Writes all the pieces, gathered into as few system calls as the kernel
// takes. A pipe is non-blocking: the writer waits for room, at most
// pipeStallMs without progress. False when something was left unwritten
// (disk full, the reader gone or stalled).
bool WriteAll(const VideoWriter* video, iovec* pieces, int count) {
    using Clock = std::chrono::steady_clock;
    std::optional<platform::files::SigpipeBlocked> guard;
    if (video->pipe) guard.emplace();
    const auto stall = std::chrono::milliseconds(video->pipeStallMs);
    Clock::time_point deadline = Clock::now() + stall;
    while (count > 0) {
        if (pieces->iov_len == 0) {
            ++pieces, --count;
            continue;
        }
        const ssize_t n = writev(video->fd, pieces, count);
        if (n > 0) {
            size_t done = static_cast<size_t>(n);
            while (count > 0 && done >= pieces->iov_len) done -= pieces->iov_len, ++pieces, --count;
            if (count > 0) {
                pieces->iov_base = static_cast<char*>(pieces->iov_base) + done;
                pieces->iov_len -= done;
            }
            deadline = Clock::now() + stall;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno != EAGAIN || !video->pipe) return false;  // EPIPE: no reader any more
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd waitFor{video->fd, POLLOUT, 0};
        const int ready = poll(&waitFor, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) return false;
        if (ready > 0 && (waitFor.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
    }
    return true;
}

bool WriteStream(const VideoWriter* video, const std::string& bytes) {
    iovec piece{const_cast<char*>(bytes.data()), bytes.size()};
    return WriteAll(video, &piece, 1);
}

// One frame, its header line and the planes, in one gathered write.
bool WriteFrame(const VideoWriter* video, unsigned char* const* planes) {
    iovec pieces[4];
    pieces[0] = {const_cast<char*>(video->frameHeader.data()), video->frameHeader.size()};
    for (int p = 0; p < 3; ++p) {
        const int length = y4m_si_get_plane_length(&video->streamInfo, p);
        pieces[p + 1] = {planes[p], length > 0 ? static_cast<size_t>(length) : 0};
    }
    return WriteAll(video, pieces, 4);
}

// The library's frame header for the stream; frames carry no tags.
bool BuildFrameHeader(const VideoWriter* video, std::string* header) {
    header->clear();
    y4m_cb_writer_t writer{header, AppendToLine};
    return y4m_write_frame_header_cb(&writer, &video->streamInfo, &video->frameInfo) == Y4M_OK;
}

// A measured rate as an exact ratio in hundredths of a frame per second,
// reduced (14.79 is 1479:100, 15 is 15:1); false when it has none.
bool RateRatio(double rate, y4m_ratio_t* ratio) {
    if (!(rate > 0) || rate > INT_MAX / 100) return false;
    const int hundredths = static_cast<int>(std::lround(rate * 100));
    if (hundredths <= 0) return false;
    const int common = std::gcd(hundredths, 100);
    *ratio = y4m_ratio_t{hundredths / common, 100 / common};
    return true;
}

// The header's rate: a pipe's is the rate measured so far, since it cannot
// be corrected; otherwise the recorder's own until the end writes it.
y4m_ratio_t StreamRate(const VideoRecorder* rec, const VideoWriter* video, double pipeRate) {
    y4m_ratio_t measured{};
    if (video->pipe && RateRatio(pipeRate, &measured)) return measured;
    return y4m_ratio_t{rec->frameRateNum, rec->frameRateDen};
}

// The average rate of a closed recording into its header; nothing without
// a frame or a measured rate.
void WriteMeasuredRate(VideoRecording* r) {
    if (r->recordedFrames == 0 || r->rateSum == 0) return;
    PatchVideoFramerate(&r->writer, r->rateSum / r->recordedFrames);
}

}  // namespace

namespace {

// The old file is deleted and a new one made; a device or pipe the user
// names is written to as it is, never removed. The descriptor, or -1 with
// the reason logged and in video->failure.
int CreateVideoFile(const VideoRecorder* rec, VideoWriter* video, bool* created, std::string* path) {
    const int fd = platform::files::CreateNamed(rec->fileName, platform::files::LocalTimeNow(), created, path);
    if (fd >= 0) return fd;
    const int error = errno;
    if (error == ENXIO)
        LogMsg(kLogError, "No program reads the pipe %s", path->c_str());
    else
        LogMsg(kLogError, "Can't create the video file %s: %s", (path->empty() ? rec->fileName : *path).c_str(),
               strerror(error));
    video->failure = error == ENXIO    ? "no program reads the pipe"
                     : error == ENOENT ? "its folder does not exist"
                                       : platform::files::WriteErrorText(error);
    return -1;
}

// A writer as before its first open.
void ResetWriter(VideoWriter* video) {
    video->failed = false;
    video->pipe = false;
    video->committed = 0;
    video->rateOffset = 0;
    video->rateRoom = 0;
    video->path.clear();
    video->failure.clear();
}

}  // namespace

bool OpenVideo(VideoRecorder* rec, VideoWriter* video, double pipeRate) {
    CloseVideo(rec, video);
    ResetWriter(video);

    // The planes are sized from this frame; none decoded yet means no size.
    if (rec->width <= 0 || rec->height <= 0) {
        LogMsg(kLogError, "Can't record before the viewfinder has shown a frame");
        video->failure = "the viewfinder has not shown a frame yet";
        return false;
    }
    if (static_cast<int64_t>(rec->width) * rec->height > INT_MAX / 2) return false;

    bool created = false;
    std::string path;
    const int fd = CreateVideoFile(rec, video, &created, &path);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    video->pipe = S_ISFIFO(st.st_mode);
    // Writes to a pipe wait for room themselves, bounded.
    if (video->pipe) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    video->fd = fd;
    video->path = path;
    video->fileDev = st.st_dev;
    video->fileIno = st.st_ino;

    memset(&video->streamInfo, 0, sizeof video->streamInfo);
    memset(&video->frameInfo, 0, sizeof video->frameInfo);
    y4m_init_stream_info(&video->streamInfo);
    y4m_init_frame_info(&video->frameInfo);
    video->infoReady = true;
    y4m_si_set_width(&video->streamInfo, rec->width);
    y4m_si_set_height(&video->streamInfo, rec->height);
    y4m_si_set_interlace(&video->streamInfo, Y4mInterlace(rec->interlaceMode));
    y4m_si_set_framerate(&video->streamInfo, StreamRate(rec, video, pipeRate));

    std::string header;
    const bool ready = AllocatePlanes(rec, video) && BuildHeader(&video->streamInfo, !video->pipe, &header) &&
                       BuildFrameHeader(video, &video->frameHeader);
    // A file without its header is no video: a failed start leaves none.
    const bool written = ready && WriteStream(video, header);
    if (!written) {
        LogMsg(kLogError, "Can't write the video file %s: %s", path.c_str(), strerror(errno));
        video->failure = platform::files::WriteErrorText(errno);
        CloseVideo(rec, video);
        if (created) unlink(path.c_str());
        video->path.clear();
        return false;
    }
    if (!video->pipe) FindRate(header, &video->rateOffset, &video->rateRoom);
    if (video->pipe) video->feeder = std::make_unique<PipeFeeder>(fd, video->pipeStallMs);
    video->committed = static_cast<off_t>(header.size());
    // Which file a numbered or dated name became.
    if (platform::files::HasNameTokens(rec->fileName)) LogMsg(kLogStd, "Recording into %s", path.c_str());
    return true;
}

uint32_t WriteVideoFrame(VideoRecorder* rec, VideoWriter* video) {
    if (video->fd < 0 || video->failed) return 0;
    if (!rec->planes[kPlaneY] || !rec->planes[kPlaneCb] || !rec->planes[kPlaneCr]) return 0;
    if (video->feeder) {
        std::string bytes = video->frameHeader;
        for (int p = 0; p < 3; ++p) {
            const int length = y4m_si_get_plane_length(&video->streamInfo, p);
            if (length > 0) bytes.append(reinterpret_cast<const char*>(rec->planes[p]), static_cast<size_t>(length));
        }
        switch (video->feeder->push(std::move(bytes))) {
        case PipeFeeder::Push::kQueued: return Payload(video);
        case PipeFeeder::Push::kLeftOut: return 0;  // the reader is behind; it gets the next one that fits
        case PipeFeeder::Push::kFailed:
            video->failed = true;
            video->failure = platform::files::WriteErrorText(video->feeder->error());
            return 0;
        }
    }
    if (!WriteFrame(video, rec->planes)) {
        // A partial frame would shift every later one; keep the whole
        // frames and append nothing more.
        video->failed = true;
        video->failure = platform::files::WriteErrorText(errno);
        if (IsRegularFile(video->fd) && ftruncate(video->fd, video->committed) == 0)
            lseek(video->fd, video->committed, SEEK_SET);
        return 0;
    }
    video->committed += static_cast<off_t>(video->frameHeader.size()) + y4m_si_get_framelength(&video->streamInfo);
    return Payload(video);
}

uint32_t RecordFrame(VideoRecorder* rec, VideoWriter* video) {
    if (video->fd < 0 || video->failed) return 0;
    // Refused frames (another size, a broken one) are left out rather than
    // written as a stale or half-converted picture.
    if (ConvertFrame(rec) != 0) return 0;
    return WriteVideoFrame(rec, video);
}

bool CloseVideo(VideoRecorder* rec, VideoWriter* video) {
    bool ok = !video->failed;
    if (video->planeSize[0] || video->planeSize[1] || video->planeSize[2]) ReleasePlanes(rec, video);
    if (video->infoReady) {
        y4m_fini_stream_info(&video->streamInfo);
        y4m_fini_frame_info(&video->frameInfo);
        video->infoReady = false;
    }
    // A pipe's last frames and the file's close may take a while: the
    // windows repaint meanwhile (platform/files/file_work.h).
    if (video->feeder || video->fd >= 0) {
        const bool closed = platform::files::RunFileWork([video] {
            bool fine = !video->feeder || video->feeder->finish();
            if (video->fd >= 0 && close(video->fd) != 0) fine = false;
            return fine;
        });
        video->feeder.reset();
        video->fd = -1;
        if (!closed) ok = false;
    }
    return ok;
}

bool PatchVideoFramerate(const VideoWriter* video, double rate) {
    // What went into a pipe has been read; reopening it would wait for a
    // new reader.
    if (video->pipe) return false;
    y4m_ratio_t ratio{};
    std::string text;
    if (RateRatio(rate, &ratio)) text = Format("%d:%d X", ratio.n, ratio.d);
    if (text.empty() || video->rateRoom <= 0 || text.size() > static_cast<size_t>(video->rateRoom)) {
        LogMsg(kLogError, "Can't set video framerate to %.2f", rate);
        return false;
    }
    text.append(static_cast<size_t>(video->rateRoom) - text.size(), kRoomFill);
    if (video->path.empty()) return false;
    // Only the file that was recorded, not whatever took its name since.
    const int fd = open(video->path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == video->fileDev &&
              st.st_ino == video->fileIno &&
              pwrite(fd, text.data(), text.size(), video->rateOffset) == static_cast<ssize_t>(text.size());
    ok = close(fd) == 0 && ok;
    if (ok) LogMsg(kLogDebug, "Set video framerate to %d:%d (%.2f fps)", ratio.n, ratio.d, rate);
    return ok;
}

std::string FormatByteSize(uint64_t v) {
    constexpr uint64_t kKB = 1024;
    constexpr uint64_t kMB = 1024 * kKB;
    if (v < kMB) {
        // Rounded to hundredths; a size just under 1 MB that rounds to
        // 1024.00 KB is shown as 1.0 MB instead.
        const uint64_t hundredths = (v * 100 + kKB / 2) / kKB;
        if (hundredths < 1024 * 100)
            return Format("%lu.%02lu KB", static_cast<unsigned long>(hundredths / 100),
                          static_cast<unsigned long>(hundredths % 100));
    }
    // Tenths of a MB, rounded half up; the division first keeps it from
    // overflowing for any 64-bit size.
    const uint64_t tenths = v / kMB * 10 + (v % kMB * 10 + kMB / 2) / kMB;
    return Format("%lu.%lu MB", static_cast<unsigned long>(tenths / 10), static_cast<unsigned long>(tenths % 10));
}

bool StartRecording(VideoRecording* r, VideoRecorder* rec, std::string* status) {
    EndRecording(r, rec);
    r->recordedFrames = 0;
    r->recordedBytes = kVideoHeaderBytes;
    r->rateSum = 0;
    const double measured = r->meter.rate();
    r->recording = OpenVideo(rec, &r->writer, measured);
    // What the file holds: its header, with the room for the rate.
    if (r->recording) r->recordedBytes = static_cast<uint64_t>(r->writer.committed);
    if (r->recording && r->writer.pipe) {
        const y4m_ratio_t rate = y4m_si_get_framerate(&r->writer.streamInfo);
        const double fps = rate.d ? static_cast<double>(rate.n) / rate.d : 0.0;
        LogMsg(kLogStd,
               measured > 0 ? "Recording into the pipe %s at %.2f fps, the rate measured so far: a pipe's header "
                              "cannot be corrected later"
                            : "Recording into the pipe %s at %.2f fps: no rate measured yet, and a pipe's header "
                              "cannot be corrected later",
               r->writer.path.c_str(), fps);
    }
    *status = r->recording ? "Recording... " + FormatByteSize(r->recordedBytes) : kRecordingFailedText;
    return r->recording;
}

RecordResult AppendRecording(VideoRecording* r, VideoRecorder* rec, std::string* status) {
    if (!r->recording) return RecordResult::kSkipped;
    const uint32_t n = RecordFrame(rec, &r->writer);
    if (n != 0) {
        r->recordedBytes += n;
        ++r->recordedFrames;
        *status = "Recording... " + FormatByteSize(r->recordedBytes);
        return RecordResult::kAppended;
    }
    if (!r->writer.failed) return RecordResult::kSkipped;
    LogMsg(kLogError, "Cannot write file %s", r->writer.path.c_str());
    EndRecording(r, rec);
    *status = kRecordingFailedText;
    return RecordResult::kFailed;
}

bool StopRecording(VideoRecording* r, VideoRecorder* rec, std::string* status) {
    if (!r->recording) return false;
    r->recording = false;
    if (!CloseVideo(rec, &r->writer)) {
        *status = kRecordingFailedText;
        return true;
    }
    const double average = r->recordedFrames ? r->rateSum / r->recordedFrames : 0.0;
    WriteMeasuredRate(r);
    *status = Format("Saved %s in %lu frames at %.2f fps.", FormatByteSize(r->recordedBytes).c_str(),
                     static_cast<unsigned long>(r->recordedFrames), average);
    return true;
}

void RateMeter::add(double rate) {
    if (!(rate > 0) || !std::isfinite(rate)) return;
    const double interval = 1.0 / rate;
    if (interval > kMaxInterval) return;
    m_intervals[m_next] = interval;
    m_next = (m_next + 1) % kWindow;
    if (m_count < kWindow) ++m_count;
}

double RateMeter::rate() const {
    double seconds = 0;
    for (int i = 0; i < m_count; ++i) seconds += m_intervals[i];
    return seconds > 0 ? m_count / seconds : 0.0;
}

void AddMeasuredRate(VideoRecording* r, double rate) {
    r->rateSum += rate;
    r->meter.add(rate);
}

void EndRecording(VideoRecording* r, VideoRecorder* rec) {
    if (!r->recording) return;
    r->recording = false;
    // However it ends, the file plays at the rate it was recorded at.
    CloseVideo(rec, &r->writer);
    WriteMeasuredRate(r);
}
