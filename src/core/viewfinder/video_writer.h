// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Recording the viewfinder as a YUV4MPEG2 file: the open stream, the frame
// append, the frame rate written into the header when the recording stops,
// and the recording's counters and status texts for the viewfinder display.
//
// The file: one header line "YUV4MPEG2 W<w> H<h> F<num>:<den> X... I<p|t|b|?>
// A0:0" and a line feed (no chroma tag), then per frame "FRAME" and a line
// feed followed by the Y, Cb and Cr planes of the recorder (4:2:0). The rate
// is written as 10:1 and replaced by the measured average, as an exact
// fraction in hundredths (F1479:100), whenever the recording ends; the X
// parameter after it, which readers ignore, pads the two to a fixed room so
// the longer rate fits and the frames never move. A pipe's header has no
// room: it carries the rate measured before the start.
//
// Everything here runs on the GUI thread and blocks for its file I/O, but
// for a pipe's frames: a thread of the writer's own hands them to the
// reader, so a reader that falls behind never holds the viewfinder.
//
// How the display drives a recording (it keeps a VideoRecording next to its
// VideoRecorder):
//   start:  StartRecording, show the status; on false release the button.
//   frame:  after a successful DecodeFrame, while recording, AppendRecording;
//           kAppended shows the status, kFailed shows it and releases the
//           button as a failed start does, kSkipped changes nothing.
//   draw:   add each measured rate to rateSum.
//   stop:   StopRecording; show the status only when it returns true.
//   exit:   EndRecording (the rate written, no status).

#include <sys/types.h>
#include <yuv4mpeg.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/viewfinder/video_recorder.h"

// The characters after the header's " F": the rate, " X" and its padding.
inline constexpr size_t kVideoRateRoom = 18;

// The stream header of a 320 x 240 recording, which the recorded byte count
// starts with. Frame headers are not counted.
inline constexpr uint32_t kVideoHeaderBytes = 48;

inline constexpr const char* kRecordingFailedText = "Recording failed!";

// How long a write into a pipe may wait for its reader to take data before
// the recording fails: a reader that stops reading must not freeze the
// viewfinder.
inline constexpr int kPipeStallMs = 2000;
// What a pipe's writer thread may hold for a reader that falls behind;
// frames beyond it are left out.
inline constexpr size_t kPipeQueueBytes = 8u << 20;

class PipeFeeder;

// The open file of one recording. Not copyable: the stream records own the
// library's tag lists.
struct VideoWriter {
    VideoWriter();
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    y4m_stream_info_t streamInfo{};
    y4m_frame_info_t frameInfo{};
    bool infoReady = false;  // streamInfo and frameInfo are initialised
    int fd = -1;

    // The file the recording went to (links followed); kept after
    // CloseVideo for the rate, which is written only into that same file.
    std::string path;
    dev_t fileDev = 0;
    ino_t fileIno = 0;
    // Where the header's rate stands, and the room it has with its padding
    // (0: none, a pipe's).
    off_t rateOffset = 0;
    int rateRoom = 0;

    std::string frameHeader;   // "FRAME" and a line feed, as the library writes it
    size_t planeSize[3] = {};  // bytes taken from the recorder's pool per plane
    off_t committed = 0;       // file length after the last whole frame
    bool failed = false;       // a write failed: nothing more is appended
    std::string failure;       // why the start or a write failed, in plain words

    // The file is a named pipe (FIFO): written as a stream without waiting
    // longer than pipeStallMs for the reader, never reopened for the rate.
    bool pipe = false;
    int pipeStallMs = kPipeStallMs;
    // A pipe's frames go through this thread, after the header.
    std::unique_ptr<PipeFeeder> feeder;
};

// Creates the file named by rec->fileName (an existing regular file of that
// name is deleted first; CreateReplacing in platform/files/file_write.h:
// another user's link is refused; a numbered or dated name gets its tokens
// replaced and its own new file, platform/files/name_tokens.h), writes the stream header for rec->width x
// rec->height, the recorder's rate and interlace mode, and allocates the
// planes from rec->pool into rec->planes / planeWidth / planeHeight.
// Returns false, with nothing left open or allocated, when no frame has been
// decoded yet (width or height 0), the file cannot be created, the planes
// cannot be had or the header cannot be written (the new file is removed).
//
// A named pipe is opened without waiting: false when no program has it open
// for reading (logged). Its header carries pipeRate (frames per second,
// to two decimals) when that is above 0, since a pipe cannot be patched at
// the stop; otherwise the recorder's rate. Writes into it never raise
// SIGPIPE; a reader that has gone makes them fail.
bool OpenVideo(VideoRecorder* rec, VideoWriter* video, double pipeRate = 0);

// Converts the current frame into the planes (ConvertFrame) and appends it.
// Returns the frame's payload, w * h + 2 * (w * h / 4) bytes, or 0 when
// nothing was appended: a frame ConvertFrame refuses (another size, say) is
// skipped, and after a write failure video->failed is set, the file is cut
// back to its last whole frame and every later call returns 0.
uint32_t RecordFrame(VideoRecorder* rec, VideoWriter* video);

// Appends the planes as they are, without converting; RecordFrame's write.
// Into a pipe the frame is queued for the writer thread and 0 returned,
// without failing, when the queue is full; a failure of that thread (the
// reader gone, or taking nothing for pipeStallMs) fails the next call.
uint32_t WriteVideoFrame(VideoRecorder* rec, VideoWriter* video);

// Releases the planes and the stream records and closes the file. Does
// nothing when no file is open, so it may be called again safely. Returns
// false when the file is not complete (a write or the close failed). A
// pipe's queued frames are delivered first, waiting at most pipeStallMs
// for a reader that takes nothing.
bool CloseVideo(VideoRecorder* rec, VideoWriter* video);

// Writes rate (frames per second, in hundredths as an exact reduced
// fraction) with its padding over the header's room in the closed file. A
// rate without a hundredth above 0 or one that does not fit logs "Can't set
// video framerate to %.2f" and changes nothing; a file that cannot be
// reopened is left as it is, silently, and so is a pipe. Returns true when
// the rate was written.
bool PatchVideoFramerate(const VideoWriter* video, double rate);

// A size as the program shows it everywhere: "12.34 KB" (1 KB = 1024
// bytes) below 1 MB, "2.6 MB" (one decimal) from there on; both rounded
// half up.
std::string FormatByteSize(uint64_t count);

// The viewfinder's frame rate over its last frames, from the rates the
// display measures per frame: frames divided by the time they took, so one
// very short interval does not swamp it. An interval of more than
// kMaxInterval seconds (the viewfinder was off, or stalled) is no frame
// interval and is left out.
class RateMeter {
public:
    static constexpr int kWindow = 32;
    static constexpr double kMaxInterval = 2.0;

    void add(double rate);
    // Frames per second, 0 while nothing has been measured.
    double rate() const;

private:
    double m_intervals[kWindow] = {};
    int m_count = 0;
    int m_next = 0;
};

// One display's recording: the file and the counters of mRecord and the
// frame tick.
struct VideoRecording {
    VideoWriter writer;
    uint64_t recordedBytes = 0;  // wide: a long recording passes 4 GB
    uint32_t recordedFrames = 0;
    double rateSum = 0;  // one measured rate per draw, added by the display
    bool recording = false;
    RateMeter meter;  // across recordings: what a pipe's header gets
};

// The display's measured rate of one new frame: added to rateSum and to the
// meter.
void AddMeasuredRate(VideoRecording* r, double rate);

enum class RecordResult { kAppended, kSkipped, kFailed };

// Resets the counters and opens the video. On success *status reads
// "Recording... " and the header's size, else "Recording failed!" and the
// reason is logged. A pipe gets the meter's rate in its header,
// and the log says so. Returns whether a recording is open.
bool StartRecording(VideoRecording* r, VideoRecorder* rec, std::string* status);

// Appends the current frame while recording. kAppended: counted, *status is
// "Recording... <size>". kSkipped: nothing written, *status untouched.
// kFailed: the file could not be written; the recording is over (closed, the
// frames before the failure kept, their rate written), "Cannot write file %s"
// is logged and *status reads "Recording failed!".
RecordResult AppendRecording(VideoRecording* r, VideoRecorder* rec, std::string* status);

// Stops the open recording: closes it, writes the average rate (rateSum /
// recordedFrames; nothing when no frame was written) and sets
// *status to "Saved <size> in <n> frames at <avg> fps.", or to "Recording
// failed!" when the file could not be completed. Returns false, touching
// nothing, when no recording is open (a second stop, or one after a failed
// start or EndRecording).
bool StopRecording(VideoRecording* r, VideoRecorder* rec, std::string* status);

// Ends an open recording without a status; the average rate is written as
// at the stop.
void EndRecording(VideoRecording* r, VideoRecorder* rec);
