// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The remote window: it holds the camera in shooting mode while it is open
// and offers two pages, chosen by its mode chooser: the Picture page (take a
// picture into a file) and the Video page (viewfinder and recording). The
// camera window creates it, switches it to a mode, starts and stops it; the
// window's own close requests go to the camera window through the deferred
// queue.

#include <QMainWindow>
#include <cstdint>
#include <functional>

#include "core/camera/capture.h"  // ButtonWait
#include "gui/toolkit/remote_record.h"
#include "gui/toolkit/toolkit.h"
#include "core/viewfinder/video_recorder.h"  // kDefaultVideoFile, viewfinder size

class BracketPanel;
class CameraControls;
class IntervalPanel;
class CameraWindow;
class LastPicture;
struct CameraSession;
struct CameraWindowRecord;
class PropsWindow;
class ViewfinderDisplay;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace toolkit {
class FileField;
class WindowHost;
}  // namespace toolkit

// What the camera window needs of a remote window.
class RemoteWindow : public QMainWindow {
    Q_OBJECT
public:
    using QMainWindow::QMainWindow;
    // mInitRemote: enters shooting mode; 1 on success, 0 otherwise.
    virtual uint32_t mInitRemote() = 0;
    // mExitRemote: leaves shooting mode; 0.
    virtual uint32_t mExitRemote() = 0;
    // mChangeMode: 0 the Picture page, 1 the Video page; 0.
    virtual uint32_t mChangeMode(int mode) = 0;
    // Someone else (a script's TakeShoot) took the camera out of shooting
    // mode while this window holds it: put it back as the window had it.
    virtual void cameraLeftShootingMode() {}
    // The camera has left the bus: the controls go grey and nothing is sent
    // until it is back.
    virtual void cameraGone() {}
    // The camera is back with a new session: controls on, and shooting mode
    // (with the viewfinder) as the window had it.
    virtual void cameraBack() { cameraLeftShootingMode(); }
};

// Creates the remote window for the camera window, or null.
using RemoteWindowFactory = std::function<RemoteWindow*(CameraWindow* window, CameraWindowRecord* session)>;

inline constexpr int kMaxFileNameLength = 1023;
inline constexpr char kDefaultPictureFile[] = "RAM:picture.jpg";
inline constexpr char kButtonWaitText[] = "Press the camera's shutter button (Esc cancels)";

// The remote window itself: the mode chooser, the page holder, and the
// Properties and Close buttons. Created with a placeholder page; the camera
// window then sends mChangeMode(0), shows it and sends mInitRemote.
class RemoteControlWindow final : public RemoteWindow, public toolkit::MethodObject {
    Q_OBJECT
public:
    static constexpr unsigned int kWindowId = 0x57726D74;  // "Wrmt"

    // owner: the camera window (the parent of the toolkit's tree, not a Qt
    // parent: the remote window is a window of its own); session: its record
    // (aSession).
    RemoteControlWindow(CameraWindow* owner, CameraWindowRecord* session);
    ~RemoteControlWindow() override;

    uint32_t doMethod(uint32_t method, intptr_t arg) override;

    // Enters shooting mode and starts the shown page: 1 when both worked;
    // 0 otherwise, with the camera back out of shooting mode when it got in.
    uint32_t mInitRemote() override;
    // Stops the viewfinder, closes the properties window, leaves shooting
    // mode (a refusal is logged and ignored); 0.
    uint32_t mExitRemote() override;
    // 1 when a properties window is open afterwards.
    uint32_t mOpenProps();
    // Only while a properties window is open; 0.
    uint32_t mCloseProps();
    // Replaces the page with a new Picture (0) or Video (1) page with its
    // default texts; the camera's mode is not touched; 0.
    uint32_t mChangeMode(int mode) override;
    // Takes a picture into the Picture page's file, first waiting for the
    // camera's shutter button when that is checked; on the Video page with
    // the Picture page's remembered settings, the viewfinder paused for it.
    // Blocks (asleep) until the picture is saved and its notice gone; 0.
    uint32_t mTakeShoot();
    // Enters shooting mode again and, on the Video page, switches the
    // camera's viewfinder on again when it is wanted.
    void cameraLeftShootingMode() override;
    void cameraGone() override;
    void cameraBack() override;

    RemoteWindowRecord& record() { return m_record; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void requestClose();
    QWidget* buildPicturePage();
    QWidget* buildVideoPage();
    // The camera controls, the interval and the bracket, as tabs.
    QWidget* buildSidePanel(QWidget* parent);
    void clearPageFields();
    void placeInTabOrder(QWidget* page);
    void enableControls(bool on);
    bool startDisplay();
    void stopDisplay();
    // The camera-button wait, ended by the camera or by the user.
    ButtonWait waitForButton(QPushButton* shoot);

    RemoteWindowRecord m_record;
    LastPicture* m_lastPicture = nullptr;  // the camera window's, shown on the Picture page
    bool m_shooting = false;
    CameraControls* m_controls = nullptr;  // beside both pages
    IntervalPanel* m_interval = nullptr;   // below them, so a run goes on across pages
    BracketPanel* m_bracket = nullptr;
};

// The factory App::remoteFactory holds in the program.
RemoteWindow* MakeRemoteWindow(CameraWindow* owner, CameraWindowRecord* session);
