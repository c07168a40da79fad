// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/series_hold.h"

#include "core/camera/capture.h"
#include "core/camera/shooting_mode.h"
#include "core/log/log.h"
#include "core/usb/camera_session.h"

namespace service {

// Keeps the camera in shooting mode across a series by means of a lease: begin() enters the mode
// and starts a one-shot timer, renew() restarts it, and its expiry posts a call to end() for an
// idle moment. inShootingMode() runs a capture in a mode already held, or enters it first and
// leaves it afterwards unless the hold is active.
bool SeriesHold::windowHolds(const CameraSession* session) const {
    return session->shootingMode && m_host.windowHoldsShootingMode();
}

bool SeriesHold::begin(CameraSession* session, int seconds) {
    m_active = true;
    m_lease = std::chrono::seconds(seconds);
    const bool in = session && (session->shootingMode ||
                                RexxEnterShootingMode(session, [this](int ticks) { m_host.pause(ticks); }));
    renew();
    return in;
}

void SeriesHold::renew() {
    if (!m_active) return;
    if (!m_timer) m_timer = m_host.oneShot([this] { leaseEnded(); });
    m_timer->start(m_lease);
}

void SeriesHold::leaseEnded() {
    // Through the gate: a picture or a window may be busy with the camera.
    m_host.postWhenIdle([this, alive = std::weak_ptr<char>(m_alive)] {
        // A renew() between the timer firing and this call makes the timer active again, and the
        // series goes on. The weak pointer is tested first, as the members go with the object.
        if (alive.expired() || !m_active || m_timer->active()) return;
        LogMsg(kLogDebug, "Hold: no picture in time, leaving shooting-mode");
        end();
    });
}

void SeriesHold::end() {
    m_active = false;
    if (m_timer) m_timer->stop();
    CameraSession* s = m_host.session(nullptr);
    if (!s || !s->shootingMode || windowHolds(s)) return;
    const auto busy = m_host.busy();
    ExitShootingMode(s);
}

uint32_t SeriesHold::inShootingMode(CameraSession* s, const char* picture, const std::function<uint32_t()>& work) {
    if (windowHolds(s) || (m_active && s->shootingMode)) {
        LogMsg(kLogDebug, "Shooting-mode held, capturing via arexx...");
        return work();
    }
    if (!PictureNameUsable(picture) || !RexxEnterShootingMode(s, [this](int ticks) { m_host.pause(ticks); })) return 0;
    const uint32_t result = work();
    // An active hold that found the camera out of the mode keeps it in from here.
    if (!m_active) ExitShootingMode(s);
    return result;
}

}  // namespace service
