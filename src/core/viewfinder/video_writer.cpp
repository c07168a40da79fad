#include "viewfinder/video_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "log/log.h"
#include "platform/files/file_write.h"
#include "platform/files/paths.h"

namespace {

constexpr size_t kPlaneAlign = alignof(std::max_align_t);
constexpr int kPatchDigits = 2;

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
    struct stat st{};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

ssize_t AppendToLine(void* data, const void* bytes, size_t size) {
    static_cast<std::string*>(data)->append(static_cast<const char*>(bytes), size);
    return 0;
}

// The library's header line without the chroma tag that its newer versions
// add: the file keeps the short header, and 4:2:0 needs no tag.
bool BuildHeader(const y4m_stream_info_t* info, std::string* header) {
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
        }
        pos = end + 1;
    }
    header->push_back('\n');
    return true;
}

// The numerator of " F<num>:<den>": where it starts and how many digits it has.
void FindRate(const std::string& header, off_t* offset, int* digits) {
    *offset = 0;
    *digits = 0;
    const size_t tag = header.find(" F");
    if (tag == std::string::npos) return;
    const size_t start = tag + 2;
    size_t end = start;
    while (end < header.size() && header[end] >= '0' && header[end] <= '9') ++end;
    *offset = static_cast<off_t>(start);
    *digits = static_cast<int>(end - start);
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

uint32_t TruncatedRate(double average) {
    if (!(average > 0)) return 0;
    if (average >= static_cast<double>(UINT32_MAX)) return UINT32_MAX;
    return static_cast<uint32_t>(average);
}

}  // namespace

bool OpenVideo(VideoRecorder* rec, VideoWriter* video) {
    CloseVideo(rec, video);
    video->failed = false;
    video->committed = 0;
    video->rateOffset = 0;
    video->rateDigits = 0;
    video->path.clear();

    // The planes are sized from this frame; none decoded yet means no size.
    if (rec->width <= 0 || rec->height <= 0) return false;
    if (static_cast<int64_t>(rec->width) * rec->height > INT_MAX / 2) return false;

    // The old file is deleted and a new one made; a device or pipe the user
    // names is written to as it is, never removed.
    bool created = false;
    std::string path;
    const int fd = platform::files::CreateReplacing(platform::files::ResolvePath(rec->fileName), &created, &path);
    if (fd < 0) return false;
    struct stat st{};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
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
    y4m_si_set_framerate(&video->streamInfo, y4m_ratio_t{rec->frameRateNum, rec->frameRateDen});

    std::string header;
    const bool ready = AllocatePlanes(rec, video) && BuildHeader(&video->streamInfo, &header);
    // A file without its header is no video: a failed start leaves none.
    if (!ready || y4m_write(fd, header.data(), header.size()) != 0) {
        CloseVideo(rec, video);
        if (created) unlink(path.c_str());
        video->path.clear();
        return false;
    }
    FindRate(header, &video->rateOffset, &video->rateDigits);
    video->committed = static_cast<off_t>(header.size());
    return true;
}

uint32_t WriteVideoFrame(VideoRecorder* rec, VideoWriter* video) {
    if (video->fd < 0 || video->failed) return 0;
    if (!rec->planes[kPlaneY] || !rec->planes[kPlaneCb] || !rec->planes[kPlaneCr]) return 0;
    if (y4m_write_frame(video->fd, &video->streamInfo, &video->frameInfo, rec->planes) != Y4M_OK) {
        // A partial frame would shift every later one; keep the whole
        // frames and append nothing more.
        video->failed = true;
        if (IsRegularFile(video->fd) && ftruncate(video->fd, video->committed) == 0)
            lseek(video->fd, video->committed, SEEK_SET);
        return 0;
    }
    static constexpr off_t kFrameHeaderBytes = 6;  // "FRAME\n"
    video->committed += kFrameHeaderBytes + y4m_si_get_framelength(&video->streamInfo);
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
    if (video->fd >= 0) {
        if (close(video->fd) != 0) ok = false;
        video->fd = -1;
    }
    return ok;
}

bool PatchVideoFramerate(const VideoWriter* video, uint32_t rate) {
    char digits[16];
    const int n = snprintf(digits, sizeof digits, "%02lu", static_cast<unsigned long>(rate));
    if (n > kPatchDigits || video->rateDigits != kPatchDigits) {
        LogMsg(kLogError, "Can't set video framerate to %lu\n", static_cast<unsigned long>(rate));
        return false;
    }
    if (video->path.empty()) return false;
    // Only the file that was recorded, not whatever took its name since.
    const int fd = open(video->path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st{};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == video->fileDev &&
              st.st_ino == video->fileIno && pwrite(fd, digits, kPatchDigits, video->rateOffset) == kPatchDigits;
    ok = close(fd) == 0 && ok;
    if (ok) LogMsg(kLogDebug, "Set video framerate to %lu fps\n", static_cast<unsigned long>(rate));
    return ok;
}

std::string FormatByteSize(uint64_t v) {
    const char* unit;
    uint64_t hundredths;
    if (v < 5120000) {
        unit = "KB";
        hundredths = (v + 5) / 10;
    } else if (v <= 2147483647) {
        unit = "MB";
        hundredths = (v + 5000) / 10000;
    } else {
        unit = "GB";
        hundredths = (v / 1000 + 5000) / 10000;
    }
    return Format("%lu.%02lu %s", static_cast<unsigned long>(hundredths / 100),
                  static_cast<unsigned long>(hundredths % 100), unit);
}

bool StartRecording(VideoRecording* r, VideoRecorder* rec, std::string* status) {
    EndRecording(r, rec);
    r->recordedFrames = 0;
    r->recordedBytes = kVideoHeaderBytes;
    r->rateSum = 0;
    r->recording = OpenVideo(rec, &r->writer);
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
    // Without a frame there is no rate to measure; the header keeps its own.
    if (r->recordedFrames) PatchVideoFramerate(&r->writer, TruncatedRate(average));
    *status = Format("Saved %s in %lu frames at %.2f fps.", FormatByteSize(r->recordedBytes).c_str(),
                     static_cast<unsigned long>(r->recordedFrames), average);
    return true;
}

void EndRecording(VideoRecording* r, VideoRecorder* rec) {
    if (!r->recording) return;
    r->recording = false;
    CloseVideo(rec, &r->writer);
}
