// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The camera side of the viewfinder display: fetching and decoding frames,
// the picture the display paints, and the recording of the frames. Kept apart
// from any window, so the recorder's types stay out of the window headers
// and the port serves frames and recordings without one.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct CameraSession;

class ViewfinderFeed {
public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;
    static constexpr int kRowBytes = kWidth * 3;

    ViewfinderFeed();
    ~ViewfinderFeed();
    ViewfinderFeed(const ViewfinderFeed&) = delete;
    ViewfinderFeed& operator=(const ViewfinderFeed&) = delete;

    enum class Frame {
        kNone,     // nothing fetched or decoded: no redraw
        kShown,    // a new picture is in picture()
        kNotShown  // decoded, but not a 320 x 240 picture: the last one stays
    };
    enum class Record { kNothing, kAppended, kFailed };

    // One frame: GetViewfinderImage, decode into the picture, and append
    // it to an open recording. *record tells what the recording did; *status
    // is set for kAppended and kFailed (the recording is then over); *code
    // is the camera's answer (kCameraOk, see camera_ops.h).
    Frame fetch(CameraSession* session, Record* record, std::string* status, uint16_t* code);
    // The part of fetch after the camera's answer, for a frame of size bytes.
    Frame present(const unsigned char* jpeg, uint32_t size, Record* record, std::string* status);

    // Hands the JPEG bytes of the next frame fetch() gets to `taker`, once;
    // dropTakers() (and the feed's end) hands them nothing (null, 0).
    using FrameTaker = std::function<void(const unsigned char* jpeg, uint32_t size)>;
    void takeNextFrame(FrameTaker taker) { m_takers.push_back(std::move(taker)); }
    void dropTakers();

    // 320 x 240 RGB rows of kRowBytes; black until the first frame.
    const unsigned char* picture() const { return m_picture.get(); }

    // The recording: fileName replaces the recorder's; status as the video
    // writer sets it. stop returns false when no recording was open.
    bool startRecording(const std::string& fileName, std::string* status);
    bool stopRecording(std::string* status);
    void endRecording();
    bool recording() const;
    // The file the recording went to: its name with %n and the date filled in.
    const std::string& recordingPath() const;
    // Why the last recording failed to start, to be written, or to close,
    // in plain words.
    std::string recordingFailure() const;
    void addRate(double rate);
    double rateSum() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
    std::unique_ptr<unsigned char[]> m_decode;
    std::unique_ptr<unsigned char[]> m_picture;
    std::vector<FrameTaker> m_takers;
};
