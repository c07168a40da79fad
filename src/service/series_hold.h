// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A script's series (Hold SECONDS) keeps the camera in shooting mode between
// its pictures, so that it is entered once and left once. The hold lasts
// while a Hold or TakeShoot comes within SECONDS of the last one ended;
// then, or on Hold 0, the camera leaves shooting mode unless a window of
// the program holds it. A client that goes away so lets go of the camera
// by itself.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "service/host.h"

namespace service {

class SeriesHold {
public:
    explicit SeriesHold(Host& host) : m_host(host) {}
    SeriesHold(const SeriesHold&) = delete;
    SeriesHold& operator=(const SeriesHold&) = delete;

    Host& host() const { return m_host; }
    bool active() const { return m_active; }
    // The program's window has the camera in shooting mode.
    bool windowHolds(const CameraSession* session) const;

    // Enters shooting mode when nobody holds it; true when the camera is in.
    // A null session starts the lease alone.
    bool begin(CameraSession* session, int seconds);
    // Counts the lease from now.
    void renew();
    // Ends the hold: the camera leaves shooting mode unless a window holds it.
    void end();

    // Runs `work` (a capture into `picture`) with the camera in shooting
    // mode. Held there by a window or the series, it runs in that mode;
    // otherwise the name is checked, the mode entered with its settle
    // pause, and left again after unless the series holds it.
    uint32_t inShootingMode(CameraSession* s, const char* picture, const std::function<uint32_t()>& work);

private:
    void leaseEnded();

    Host& m_host;
    bool m_active = false;
    std::chrono::milliseconds m_lease{0};
    std::unique_ptr<OneShot> m_timer;
    // Posted calls look at it: the hold may be gone when they run.
    std::shared_ptr<char> m_alive = std::make_shared<char>();
};

}  // namespace service
