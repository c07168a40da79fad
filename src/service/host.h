// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the port's commands need of the program that serves them. The
// desktop program implements it with its toolkit and windows, the headless
// one with its own poll loop. Everything is called on the program's one
// thread.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

struct CameraSession;

namespace service {

// A timer that fires once, on the host's loop, after start(); start()
// again counts from then.
class OneShot {
public:
    virtual ~OneShot() = default;
    virtual void start(std::chrono::milliseconds after) = 0;
    virtual void stop() = 0;
    virtual bool active() const = 0;
};

// Lives while a command works with the camera (the desktop's windows sleep).
class BusyScope {
public:
    virtual ~BusyScope() = default;
};

class Host {
public:
    virtual ~Host() = default;

    // The open camera session, or null with *why saying why there is none
    // ("no camera session", "the camera is disconnected, ...").
    virtual CameraSession* session(std::string* why) = 0;
    // A window of the program keeps the camera in shooting mode while it
    // is open (the desktop's remote window): a script's picture is then
    // taken in that mode and leaves it so.
    virtual bool windowHoldsShootingMode() = 0;
    // Taken around every exchange with the camera; may be null.
    virtual std::unique_ptr<BusyScope> busy() = 0;
    // Waits ticks x 20 ms (the settle pause after entering shooting mode).
    virtual void pause(int ticks) = 0;
    // A one-shot timer calling `fired` on the loop.
    virtual std::unique_ptr<OneShot> oneShot(std::function<void()> fired) = 0;
    // Runs fn later, once the program is idle (nothing works with the camera).
    virtual void postWhenIdle(std::function<void()> fn) = 0;
};

}  // namespace service
