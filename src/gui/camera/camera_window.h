// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The camera window, the program's main window, and the camera's PTP
// session: InitCamera creates it for the first camera found; mInitCamera
// opens the USB link and session 1, mExitCamera closes them; "Open Remote"
// creates the remote window. Closing the window ends the program.

#include <QMainWindow>
#include <cstdint>
#include <memory>

#include "gui/camera/camera_host.h"
#include "gui/camera/remote_window.h"
#include "gui/toolkit/toolkit.h"
#include "core/usb/camera_session.h"

class LastPicture;
class SessionPictures;
class CameraInfoPanel;
class CameraWatch;
class QLabel;
class QPushButton;

// The camera window's record: the window half of the session, holding the
// core CameraSession that every camera routine works with.
struct CameraWindowRecord {
    CameraWindow* window = nullptr;
    toolkit::WindowHost* application = nullptr;
    RemoteWindow* remoteWindow = nullptr;
    QPushButton* openRemoteButton = nullptr;
    CameraSession session;
    LastPicture* lastPicture = nullptr;          // the last picture saved through the session
    SessionPictures* sessionPictures = nullptr;  // every picture saved in this run
};

class CameraWindow : public QMainWindow, public toolkit::MethodObject {
    Q_OBJECT
public:
    static constexpr unsigned int kWindowId = 0x5763616D;  // "Wcam"

    // aCameraRecord: the camera to use; host: the application as the
    // window and the windows it opens need it.
    CameraWindow(CameraHost* host, const CameraRecord* camera);
    ~CameraWindow() override;

    uint32_t doMethod(uint32_t method, intptr_t arg) override;
    // 1 if the PTP session is open, else 0.
    uint32_t mInitCamera();
    // Closes the remote window, the session and the link; 0.
    uint32_t mExitCamera();
    // 1 if a remote window is open afterwards, else 0.
    uint32_t mOpenRemote();
    // Only while the remote window exists; 0.
    uint32_t mCloseRemote();

    CameraWindowRecord& record() { return m_record; }

    // No camera could be used at start: the window shows the start
    // checklist and looks for a camera every second; once one opens its
    // session, the program goes on as at a normal start.
    void waitForCamera();
    bool waitingForCamera() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    CameraHost* m_host;
    // Once a second: has the camera left, or is it back?
    void watchCamera();
    void cameraLost();
    void cameraReturned();
    void showFacts();
    void showState();
    void lookForCamera();

    CameraWindowRecord m_record;
    CameraInfoPanel* m_info = nullptr;
    std::unique_ptr<CameraWatch> m_watch;
    toolkit::GatedTimer* m_watchTimer = nullptr;
    QLabel* m_checklist = nullptr;  // shown while waiting for a camera at start
    toolkit::GatedTimer* m_searchTimer = nullptr;
    int m_failedLooks = 0;    // looks since a camera was found that would not open
    bool m_retrying = false;  // the camera is back but its session would not open yet
};

// Finds the cameras, creates the camera window for the first one and
// starts its session. Non-zero when the window exists with an open session.
int InitCamera(CameraHost* host);
