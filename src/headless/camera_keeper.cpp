// SPDX-License-Identifier: GPL-3.0-or-later
#include "headless/camera_keeper.h"

#include "core/camera/camera_ops.h"
#include "core/camera/shooting_mode.h"
#include "core/log/log.h"

namespace headless {

// Finds one camera and keeps a session on it across disconnects, one step per look(). Until a
// camera is chosen, look() searches; after that it either retries a failed open or asks the watch
// whether the camera has left or returned. findCamera() and back() both go through open(), whose
// result sets m_retry, and session() hands out the session only while its usb link is set.
CameraKeeper::CameraKeeper(platform::usb::UsbStack& stack, std::string serial)
    : m_stack(stack), m_serial(std::move(serial)), m_watch(stack) {}

CameraKeeper::~CameraKeeper() { close(); }

void CameraKeeper::look() {
    if (!m_chosen) return findCamera();
    if (m_retry) {
        back();
        return;
    }
    switch (m_watch.poll(m_session)) {
    case CameraWatch::Step::Lost:
        lost();
        // The bus may already have it back; and the stack arms its next look.
        if (m_watch.poll(m_session) == CameraWatch::Step::Back) back();
        break;
    case CameraWatch::Step::Back: back(); break;
    case CameraWatch::Step::Nothing: break;
    }
}

void CameraKeeper::findCamera() {
    CameraList cameras;
    SearchCameras(m_stack, cameras);
    for (const CameraRecord& camera : cameras) {
        if (!m_serial.empty() && m_serial != camera.serial) continue;
        // Copied because the list ends with this call, while m_session.camera goes on pointing at
        // the member.
        m_camera = camera;
        m_chosen = true;
        m_session.camera = &m_camera;
        m_retry = !open();
        return;
    }
    // Told once, though the search repeats at later looks.
    if (m_waitLogged) return;
    m_waitLogged = true;
    if (m_serial.empty())
        LogMsg(kLogStd, "No CANON-Camera found; waiting for one");
    else
        LogMsg(kLogStd, "No CANON-Camera with serial number %s found; waiting for it", m_serial.c_str());
}

bool CameraKeeper::open() {
    if (!OpenCameraSession(&m_session, m_stack)) {
        // m_retry still holds the previous attempt's result here, so a run of failures is logged
        // once.
        if (!m_retry) LogMsg(kLogError, "Camera init fail; trying again");
        return false;
    }
    // The first open that succeeds fixes the camera's identity; each later one must match it.
    if (!m_remembered) {
        m_watch.remember(m_session);
        m_remembered = true;
    } else if (!m_watch.sameCamera(m_session)) {
        LogMsg(kLogError, "Another camera of the same model is on the bus; still waiting for the camera");
        CloseCameraSession(&m_session);
        return true;  // refused until it leaves: nothing to retry
    }
    LogMsg(kLogStd, "Camera init ok: %s", m_camera.productName);
    return true;
}

void CameraKeeper::lost() {
    LogMsg(kLogError, "The camera has left the bus; waiting for it to come back");
    m_retry = false;
    DropCameraLink(m_session);
}

void CameraKeeper::back() {
    // A camera still waking up may refuse; the next look tries again,
    // without saying so every time.
    if (!m_retry) LogMsg(kLogStd, "The camera is back on the bus");
    m_retry = !open();
}

CameraSession* CameraKeeper::session(std::string* why) {
    if (m_session.usb) return &m_session;
    if (why) *why = m_chosen ? "the camera is disconnected, waiting for it to come back" : "no camera session";
    return nullptr;
}

void CameraKeeper::close() {
    if (!m_session.usb) return;
    // Leaving shooting mode takes the session, so it comes before the close.
    if (m_session.shootingMode) ExitShootingMode(&m_session);
    CloseCameraSession(&m_session);
}

}  // namespace headless
