// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the port's commands need of the program that serves them. The
// desktop program implements it with its toolkit and windows, the headless
// one with its own poll loop. Everything is called on the program's one
// thread.

#include <chrono>
#include <cstdint>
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

    // What a program with windows adds; a program without them keeps these.
    //
    // The camera's record, connected or not (its state, the pictures it
    // saved); null when the program has no camera.
    virtual const CameraSession* cameraRecord() { return nullptr; }
    // A window shows the live viewfinder (the desktop's Video page): the
    // port then leaves the camera's viewfinder to it.
    virtual bool viewfinderShown() { return false; }
    // Hands the JPEG bytes of the next frame that window fetches to taker
    // (null, 0 when the window ends first); false when it fetches none.
    using FrameTaker = std::function<void(const unsigned char* jpeg, uint32_t size)>;
    virtual bool takeShownFrame(FrameTaker) { return false; }
    // Pauses that window's viewfinder around a setting's write that needs
    // it; null when nothing is paused.
    virtual std::unique_ptr<BusyScope> pauseViewfinder() { return nullptr; }
    // A setting was written through the port: windows showing it read it
    // again (the camera's change event may be taken by another poll first).
    virtual void settingWritten(uint16_t /*code*/) {}
};

}  // namespace service
