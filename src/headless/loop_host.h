// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the port's commands need of the headless program, on its one
// thread: the camera session, pauses, one-shot timers and calls run once
// the loop is idle. The loop asks it how long it may sleep.

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "headless/camera_keeper.h"

namespace headless {

class LoopHost {
public:
    using Clock = std::chrono::steady_clock;

    explicit LoopHost(CameraKeeper& camera) : m_camera(camera) {}

    CameraSession* session(std::string* why) { return m_camera.session(why); }
    // Waits ticks x 20 ms; a requested camera stop ends the wait.
    void pause(int ticks);
    void postWhenIdle(std::function<void()> fn) { m_posted.push_back(std::move(fn)); }

    // A timer that calls `fired` on the loop once its time has come.
    class Timer {
    public:
        void start(std::chrono::milliseconds after);
        void stop() { m_due.reset(); }
        bool active() const { return m_due.has_value(); }

    private:
        friend class LoopHost;
        explicit Timer(std::function<void()> fired) : m_fired(std::move(fired)) {}
        std::function<void()> m_fired;
        std::optional<Clock::time_point> m_due;
    };
    // Owned by the host, alive until the host is; stop() is how to let go.
    Timer& timer(std::function<void()> fired);

    // Runs what was posted and the timers that are due. True when anything ran.
    bool runDue();
    // How long the loop may sleep before runDue() has work: -1 for ever.
    int sleepMs() const;

private:
    CameraKeeper& m_camera;
    std::list<std::function<void()>> m_posted;
    std::list<Timer> m_timers;
};

}  // namespace headless
