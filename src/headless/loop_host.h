// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The port commands' host in the headless program, on its one thread: the
// camera session, pauses, one-shot timers and calls run once the loop is
// idle. The loop asks it how long it may sleep.

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "headless/camera_keeper.h"
#include "service/host.h"

namespace headless {

class LoopHost final : public service::Host {
public:
    using Clock = std::chrono::steady_clock;

    explicit LoopHost(CameraKeeper& camera) : m_camera(camera) {}
    ~LoopHost() override;

    CameraSession* session(std::string* why) override { return m_camera.session(why); }
    const CameraSession* cameraRecord() override { return m_camera.chosen() ? &m_camera.record() : nullptr; }
    // No window holds the camera here.
    bool windowHoldsShootingMode() override { return false; }
    // Nothing to put to sleep: the loop waits for the command anyway.
    std::unique_ptr<service::BusyScope> busy() override { return nullptr; }
    // Waits ticks x 20 ms; a requested camera stop ends the wait.
    void pause(int ticks) override;
    std::unique_ptr<service::OneShot> oneShot(std::function<void()> fired) override;
    void postWhenIdle(std::function<void()> fn) override { m_posted.push_back(std::move(fn)); }

    // Runs what was posted and the timers that are due. True when anything ran.
    bool runDue();
    // How long the loop may sleep before runDue() has work: -1 for ever.
    int sleepMs() const;

    class Timer;

private:
    friend class Timer;
    CameraKeeper& m_camera;
    std::list<std::function<void()>> m_posted;
    std::vector<Timer*> m_timers;  // every timer alive
};

}  // namespace headless
