// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The port's own use of the camera's viewfinder, when no window shows it: a
// frame fetched for SaveFrame, and a recording (StartRecord, StopRecord)
// fed by a timer of the host's. The camera is in shooting mode for both;
// the command table sees to that.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/viewfinder/viewfinder_feed.h"
#include "service/host.h"

namespace service {

class PortViewfinder {
public:
    explicit PortViewfinder(Host& host);
    ~PortViewfinder();
    PortViewfinder(const PortViewfinder&) = delete;
    PortViewfinder& operator=(const PortViewfinder&) = delete;

    // One frame's JPEG bytes: the recording's next one while it runs,
    // otherwise fetched with the viewfinder switched on for it and off
    // after. The camera's answer (0x2001 when *jpeg holds a frame).
    uint16_t grab(CameraSession* session, std::string* jpeg);

    // Starts recording into `file` (a file or a named pipe): the viewfinder
    // on, the first frame fetched, the file opened. Empty, or why not.
    std::string start(CameraSession* session, const std::string& file);
    // Stops the recording; *status is what the video writer says of it
    // ("Saved ..."). False when none runs.
    bool stop(std::string* status);
    bool recording() const { return m_feed.recording(); }
    const std::string& file() const { return m_file; }
    // Called when a recording ends by itself (the camera gone, a window
    // taking the viewfinder, a write failure).
    void setEndedHandler(std::function<void()> ended) { m_ended = std::move(ended); }

private:
    void arm();
    void step();
    void end(const std::string& why);
    void switchOff(CameraSession* session);

    Host& m_host;
    ViewfinderFeed m_feed;
    std::unique_ptr<OneShot> m_timer;
    std::function<void()> m_ended;
    std::string m_file;
    bool m_switchedOn = false;  // the viewfinder was switched on for the recording
    int m_missed = 0;           // frames in a row the camera did not send
    std::chrono::steady_clock::time_point m_lastFrame{};
    std::shared_ptr<char> m_alive = std::make_shared<char>();
};

// Writes a frame's bytes into `picture` (name tokens replaced, as a
// picture's name: platform/files) without touching the old file unless the
// whole frame is in. *written is the name it was saved under. False (logged).
bool SaveFrameFile(const std::string& picture, const std::string& jpeg, std::string* written);

}  // namespace service
