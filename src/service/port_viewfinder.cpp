// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/port_viewfinder.h"

#include <cerrno>
#include <utility>

#include "core/camera/camera_ops.h"
#include "core/log/log.h"
#include "core/usb/camera_session.h"
#include "platform/files/file_write.h"
#include "platform/files/name_tokens.h"

namespace service {
namespace {

// Frames in a row a camera may fail to send before its recording ends.
constexpr int kMaxMissedFrames = 10;
// Tries for one SaveFrame frame: the first after switching on may not be ready.
constexpr int kGrabTries = 5;
// The recording's timer: the camera's own pace sets the rate, the fetch waits for it.
constexpr std::chrono::milliseconds kStepPause{1};

}  // namespace

PortViewfinder::PortViewfinder(Host& host) : m_host(host) {}

PortViewfinder::~PortViewfinder() {
    // The program is ending: the frames so far stay a whole recording, and
    // the camera is left with its viewfinder off.
    m_feed.endRecording();
    switchOff(m_host.session(nullptr));
}

uint16_t PortViewfinder::grab(CameraSession* session, std::string* jpeg) {
    ViewfinderFeed::Record record;
    std::string status;
    uint16_t code = kCameraOk;
    if (recording()) {
        // The recording's next frame, which it keeps as well.
        m_feed.takeNextFrame([jpeg](const unsigned char* bytes, uint32_t size) {
            if (bytes) jpeg->assign(reinterpret_cast<const char*>(bytes), size);
        });
        m_feed.fetch(session, &record, &status, &code);
        m_feed.dropTakers();
        if (record == ViewfinderFeed::Record::kFailed) end(m_feed.recordingFailure());
        return jpeg->empty() && code == kCameraOk ? uint16_t(0x2002) : code;
    }
    code = SwitchViewfinder(session, true);
    if (code != kCameraOk) return code;
    for (int i = 0; i < kGrabTries && jpeg->empty(); ++i) {
        FrameBytes frame;
        uint32_t size = 0;
        code = FetchViewfinderFrame(session, &frame, &size);
        if (code == kCameraOk && frame && size) jpeg->assign(reinterpret_cast<const char*>(frame.get()), size);
        if (CameraGaveNoAnswer(code)) break;
    }
    SwitchViewfinder(session, false);
    return jpeg->empty() && code == kCameraOk ? uint16_t(0x2002) : code;
}

std::string PortViewfinder::start(CameraSession* session, const std::string& file) {
    if (recording()) return "already recording to " + m_file;
    const uint16_t on = SwitchViewfinder(session, true);
    if (on != kCameraOk) return "the camera's viewfinder did not come on";
    m_switchedOn = true;
    // The file takes the first frame's size.
    ViewfinderFeed::Record record;
    std::string status;
    uint16_t code = kCameraOk;
    ViewfinderFeed::Frame frame = ViewfinderFeed::Frame::kNone;
    for (int i = 0; i < kGrabTries && frame == ViewfinderFeed::Frame::kNone && !CameraGaveNoAnswer(code); ++i)
        frame = m_feed.fetch(session, &record, &status, &code);
    if (frame == ViewfinderFeed::Frame::kNone) {
        switchOff(session);
        return "the camera sent no viewfinder frame";
    }
    if (!m_feed.startRecording(file, &status)) {
        switchOff(session);
        return "cannot record into " + file + ": " + m_feed.recordingFailure();
    }
    // A numbered or dated name is told as the file it became.
    m_file = m_feed.recordingPath().empty() ? file : m_feed.recordingPath();
    m_missed = 0;
    m_lastFrame = std::chrono::steady_clock::now();
    LogMsg(kLogStd, "Recording the viewfinder to %s", m_file.c_str());
    arm();
    return {};
}

bool PortViewfinder::stop(std::string* status) {
    if (!recording()) return false;
    if (m_timer) m_timer->stop();
    m_feed.stopRecording(status);
    switchOff(m_host.session(nullptr));
    LogMsg(kLogStd, "Recording to %s: %s", m_file.c_str(), status->c_str());
    return true;
}

void PortViewfinder::arm() {
    if (!m_timer)
        m_timer = m_host.oneShot([this] {
            // Through the gate: a command or a window may be busy with the camera.
            m_host.postWhenIdle([this, alive = std::weak_ptr<char>(m_alive)] {
                if (!alive.expired()) step();
            });
        });
    m_timer->start(kStepPause);
}

void PortViewfinder::step() {
    if (!recording()) return;
    CameraSession* session = m_host.session(nullptr);
    if (!session) return end("the camera has gone");
    if (m_host.viewfinderShown()) return end("a window took the viewfinder");
    ViewfinderFeed::Record record;
    std::string status;
    uint16_t code = kCameraOk;
    const ViewfinderFeed::Frame frame = m_feed.fetch(session, &record, &status, &code);
    // The writer's reason ("the pipe's reader has gone"), not the window's "Recording failed!".
    if (record == ViewfinderFeed::Record::kFailed) return end(m_feed.recordingFailure());
    m_missed = code == kCameraOk ? 0 : m_missed + 1;
    if (m_missed >= kMaxMissedFrames) return end("the camera stopped sending frames");
    if (frame == ViewfinderFeed::Frame::kShown) {
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - m_lastFrame).count();
        if (seconds > 0) m_feed.addRate(1.0 / seconds);
        m_lastFrame = now;
    }
    arm();
}

void PortViewfinder::end(const std::string& why) {
    m_feed.endRecording();
    switchOff(m_host.session(nullptr));
    LogMsg(kLogError, "Recording to %s ended: %s", m_file.c_str(), why.c_str());
    if (m_ended) m_ended();
}

void PortViewfinder::switchOff(CameraSession* session) {
    if (m_switchedOn && session && !m_host.viewfinderShown()) SwitchViewfinder(session, false);
    m_switchedOn = false;
}

bool SaveFrameFile(const std::string& picture, const std::string& jpeg, std::string* written) {
    platform::files::NamedFile name;
    platform::files::ReplacingFile file;
    if (!name.resolve(picture, platform::files::LocalTimeNow()) || !file.open(name) ||
        !file.write(jpeg.data(), jpeg.size()) || !file.commit()) {
        const int error = errno;
        LogMsg(kLogError, "Cannot write file %s", picture.c_str());
        LogMsg(kLogError, "%s: %s", picture.c_str(), platform::files::WriteErrorText(error).c_str());
        return false;
    }
    *written = name.text();
    return true;
}

}  // namespace service
