// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/usb/camera_watch.h"

#include "core/log/log.h"
#include "ptp/ptp.h"

using namespace platform::usb;

// Compares the session's camera with the bus on each poll and answers with a step for the caller
// to act on. An open link is checked for loss; without one, a changed bus is searched for the
// camera's return. A device turned down by sameCamera() is skipped by its handle until it
// detaches.
CameraWatch::Step CameraWatch::poll(const CameraSession& session) {
    if (session.usb) {
        if (session.usb->gone) return Step::Lost;
        if (m_stack.busChanged() && !m_stack.deviceAttached(session.usb->device)) return Step::Lost;
        return Step::Nothing;
    }
    if (!session.camera || !m_stack.busChanged()) return Step::Nothing;
    if (m_refused && !m_stack.deviceAttached(m_refused)) m_refused = nullptr;
    UsbDevice* device = FindCameraDevice(m_stack, *session.camera);
    return device && device != m_refused ? Step::Back : Step::Nothing;
}

void CameraWatch::remember(const CameraSession& session) {
    const char* serial = session.ptp->deviceinfo.SerialNumber;
    m_serial = serial ? serial : "";
}

bool CameraWatch::sameCamera(const CameraSession& session) {
    const char* serial = session.ptp->deviceinfo.SerialNumber;
    // A serial number missing on either side proves nothing, so it counts as a match.
    if (m_serial.empty() || !serial || !*serial || m_serial == serial) return true;
    // The handle comes from the open link, so call this before DropCameraLink() clears it.
    if (session.usb) m_refused = session.usb->device;
    return false;
}

void DropCameraLink(CameraSession& session) {
    if (session.usb) ExitPoseidon(session.usb);
    session.usb = nullptr;
    session.shootingMode = false;
    // Must precede InitPtpParams(), which clears the block and would lose the pointers to what it
    // owns.
    ptp_free_params(session.ptp.get());
    InitPtpParams(nullptr, session.ptp.get());
}
