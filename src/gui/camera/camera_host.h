// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the camera window needs of the application, and no more: the USB
// stack and camera list, the shared menus, the quit id, the "Show FPS"
// item and the remote window that "Open Remote" makes. The application
// implements it.

#include <string>

#include "core/usb/camera_session.h"
#include "gui/camera/remote_window.h"
#include "gui/toolkit/window_host.h"

class CameraWindow;
class QMainWindow;

namespace platform::usb {
class UsbStack;
}

class CameraHost : public toolkit::WindowHost {
public:
    virtual platform::usb::UsbStack* usbStack() const = 0;
    // The cameras SearchCameras found, and where the window for the first
    // one is kept (null once it has gone).
    virtual CameraList& cameraList() = 0;
    virtual void setCameraWindow(CameraWindow* window) = 0;
    virtual void requestQuit() = 0;
    // "Show FPS" is enabled only while a remote window is open.
    virtual void setShowFpsEnabled(bool enabled) = 0;
    // Without a usable camera at start: whether the camera window waits for
    // one (a start from the desktop) instead of the program ending, and the
    // start checklist it shows meanwhile.
    virtual bool waitsForCamera() const { return false; }
    virtual std::string startChecklist() const { return {}; }
    // The remote window for "Open Remote", or null when it cannot be made.
    virtual RemoteWindow* makeRemoteWindow(CameraWindow* owner, CameraWindowRecord* record) = 0;
};
