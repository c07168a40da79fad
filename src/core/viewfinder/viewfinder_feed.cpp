// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/viewfinder/viewfinder_feed.h"

#include <cstdlib>
#include <utility>

#include "core/camera/camera_ops.h"
#include "core/viewfinder/video_recorder.h"
#include "core/viewfinder/video_writer.h"

// Takes the camera's JPEG frames, decodes each into an RGB picture for the display and offers the
// same decoded frame to the running recording. fetch gets the bytes from the session, hands them
// to the waiting takers and passes them to present, which decodes, updates the picture and
// appends. The recorder and the recording held here are shared by present and the start, stop and
// end calls, so a recording takes its frames from whatever present decoded last.
struct ViewfinderFeed::State {
    VideoRecorder recorder;
    VideoRecording recording;
};

static_assert(ViewfinderFeed::kWidth == kViewfinderWidth && ViewfinderFeed::kHeight == kViewfinderHeight);

ViewfinderFeed::ViewfinderFeed()
    : m_state(std::make_unique<State>()),
      // Value-initialised: the display is black until the first frame.
      m_decode(new unsigned char[kDecodeBufferSize]()),
      m_picture(new unsigned char[kDecodeBufferSize]()) {
    InitVideoRecorder(&m_state->recorder);
}

ViewfinderFeed::~ViewfinderFeed() {
    // Takers still waiting get their null call here, so none is left without an answer.
    dropTakers();
    endRecording();
}

void ViewfinderFeed::dropTakers() {
    // The list is emptied before the first call, so a taker that queues another one doesn't
    // disturb this loop.
    for (const FrameTaker& taker : std::exchange(m_takers, {})) taker(nullptr, 0);
}

ViewfinderFeed::Frame ViewfinderFeed::fetch(CameraSession* session, Record* record, std::string* status,
                                            uint16_t* code) {
    *record = Record::kNothing;
    FrameBytes image;
    uint32_t size = 0;
    *code = FetchViewfinderFrame(session, &image, &size);
    // Takers stay queued on this return and get the next frame that arrives.
    if (*code != kCameraOk || size == 0 || !image) return Frame::kNone;
    for (const FrameTaker& taker : std::exchange(m_takers, {})) taker(image.get(), size);
    return present(image.get(), size, record, status);
}

ViewfinderFeed::Frame ViewfinderFeed::present(const unsigned char* jpeg, uint32_t size, Record* record,
                                              std::string* status) {
    *record = Record::kNothing;
    VideoRecorder& rec = m_state->recorder;
    rec.frameData = jpeg;
    rec.frameSize = size;
    // Set for every frame because the swap below exchanges the owners. The raw address still
    // points at the pixels just decoded when AppendRecording runs.
    rec.pictureBuffer = m_decode.get();
    rec.pictureBufferSize = kDecodeBufferSize;
    Frame result = Frame::kNone;
    if (DecodeFrame(&rec)) {
        result = Frame::kNotShown;
        if (rec.width == kWidth && rec.height == kHeight) {
            if (rec.components == 3) {
                // The decoded picture becomes the shown one; the next frame
                // decodes into the one it replaces.
                m_picture.swap(m_decode);
                result = Frame::kShown;
            } else if (rec.components == 1) {
                // A grey frame: one byte a pixel, shown as grey RGB.
                const unsigned char* in = m_decode.get();
                unsigned char* out = m_picture.get();
                // Input rows are rowStride bytes apart, output rows are packed: pixel x = 2 of row
                // 1 is read at rowStride + 2 and written at 3 * (kWidth + 2).
                for (int y = 0; y < kHeight; ++y, in += rec.rowStride)
                    for (int x = 0; x < kWidth; ++x, out += 3) out[0] = out[1] = out[2] = in[x];
                result = Frame::kShown;
            }
        }
        // Frames of another size are refused by the recording itself.
        switch (AppendRecording(&m_state->recording, &rec, status)) {
        case RecordResult::kAppended: *record = Record::kAppended; break;
        case RecordResult::kFailed: *record = Record::kFailed; break;
        case RecordResult::kSkipped: break;
        }
    }
    // The JPEG belongs to the caller, so no pointer to it is kept past this call.
    rec.frameData = nullptr;
    rec.frameSize = 0;
    return result;
}

bool ViewfinderFeed::startRecording(const std::string& fileName, std::string* status) {
    m_state->recorder.fileName = fileName;
    return StartRecording(&m_state->recording, &m_state->recorder, status);
}

bool ViewfinderFeed::stopRecording(std::string* status) {
    return StopRecording(&m_state->recording, &m_state->recorder, status);
}

void ViewfinderFeed::endRecording() { EndRecording(&m_state->recording, &m_state->recorder); }

bool ViewfinderFeed::recording() const { return m_state->recording.recording; }

const std::string& ViewfinderFeed::recordingPath() const { return m_state->recording.writer.path; }

std::string ViewfinderFeed::recordingFailure() const {
    const std::string& failure = m_state->recording.writer.failure;
    // An empty text means neither the start nor a write failed, which leaves the closing.
    return failure.empty() ? "the end of the file could not be written" : failure;
}

// The stop divides the sum by the recorded frames: rates 14 and 16 over 2 frames give 15.
void ViewfinderFeed::addRate(double rate) { AddMeasuredRate(&m_state->recording, rate); }

double ViewfinderFeed::rateSum() const { return m_state->recording.rateSum; }
