// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The camera held open without a window, as the desktop program's camera
// window holds it: the first camera found (or the one with the serial
// number asked for) gets its session; while none is there it is waited
// for, a camera that leaves the bus is waited for until it is back, and at
// the end shooting mode is left and the session closed.

#include <memory>
#include <optional>
#include <string>

#include "core/usb/camera_session.h"
#include "core/usb/camera_watch.h"

namespace headless {

class CameraKeeper {
public:
    CameraKeeper(platform::usb::UsbStack& stack, std::string serial);
    ~CameraKeeper();
    CameraKeeper(const CameraKeeper&) = delete;
    CameraKeeper& operator=(const CameraKeeper&) = delete;

    // One look at the bus: finds and opens the camera, notices that it has
    // left or is back. Called at start, when the stack's change descriptor
    // is readable, after each command and when retryInMs() has passed.
    void look();
    // When a session would not open yet: look again after this long.
    std::optional<int> retryInMs() const { return m_retry ? std::optional<int>(kCameraWatchMs) : std::nullopt; }

    // The open session, or null with *why.
    CameraSession* session(std::string* why);
    CameraSession& record() { return m_session; }
    bool chosen() const { return m_chosen; }
    bool connected() const { return m_session.usb != nullptr; }

    // Leaves shooting mode and closes the session, as the desktop program
    // does when it ends.
    void close();

private:
    void findCamera();
    bool open();
    void lost();
    void back();

    platform::usb::UsbStack& m_stack;
    std::string m_serial;
    CameraRecord m_camera;  // the camera chosen, kept for as long as it is waited for
    bool m_chosen = false;
    CameraSession m_session;
    CameraWatch m_watch;
    bool m_remembered = false;
    bool m_retry = false;
    bool m_waitLogged = false;
};

}  // namespace headless
