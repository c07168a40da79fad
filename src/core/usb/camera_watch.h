// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Keeps track of the session's camera on the bus: notices when it leaves
// (a transfer found no device, or the bus no longer has it) and when the
// same camera (vendor, product, serial number) is back. It only looks; the
// camera window closes and reopens the session. Never blocks on a camera.

#include <string>

#include "core/usb/camera_session.h"

// How often the camera window looks, in milliseconds.
inline constexpr int kCameraWatchMs = 1000;

class CameraWatch {
public:
    enum class Step {
        Nothing,
        Lost,  // the camera has left: close the session (DropCameraLink)
        Back,  // the same camera is on the bus again: open the session as at start
    };

    explicit CameraWatch(platform::usb::UsbStack& stack) : m_stack(stack) {}

    // One look. With a link: Lost once the camera is gone. Without one:
    // Back when a device with the record's IDs and serial number is there
    // (one refused by sameCamera() is not offered again while it stays).
    Step poll(const CameraSession& session);
    // Remembers who the camera said it was, from the session's DeviceInfo.
    void remember(const CameraSession& session);
    // After a reopen: whether the DeviceInfo names the camera remembered
    // (for cameras whose USB serial number is missing or alike). When it
    // does not, the device is refused until it leaves the bus.
    bool sameCamera(const CameraSession& session);

private:
    platform::usb::UsbStack& m_stack;
    std::string m_serial;  // the DeviceInfo serial number; empty: nothing to compare
    platform::usb::UsbDevice* m_refused = nullptr;
};

// Closes the link of a camera that has left the bus, without talking to it
// (there is nothing to talk to): the PTP block stays bound to no link, so
// whatever still reaches it fails at once.
void DropCameraLink(CameraSession& session);
