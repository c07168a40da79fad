// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application object: the program's identity, the menu strip shared by
// its windows, every window, the camera list and the show-frame-rate
// switch, and the start and stop methods sent around the main loop.

#include <QObject>
#include <QPointer>
#include <memory>
#include <vector>

#include "gui/camera/camera_host.h"
#include "gui/toolkit/toolkit.h"
#include "core/usb/camera_session.h"

class QAction;
class QMainWindow;
class QMenu;
class QSystemTrayIcon;
class QWidget;
class LogWindow;
class CameraWindow;
class PortLink;

namespace platform::usb {
class UsbStack;
}

class App : public QObject, public toolkit::MethodObject, public CameraHost {
    Q_OBJECT
public:
    struct Options {
        bool commandPort = true;  // off in tests that run several Apps
        // Without a camera at start the camera window waits for one
        // (--wait-for-camera, the desktop entry's start).
        bool waitForCamera = false;
    };

    // Creation: menus, program icon, command port, mLoadSettings. Check
    // created() afterwards: false when another instance holds the port.
    App(platform::usb::UsbStack* usb, Options options);
    explicit App(platform::usb::UsbStack* usb) : App(usb, Options{}) {}
    ~App() override;
    bool created() const { return m_created; }

    uint32_t doMethod(uint32_t method, intptr_t arg) override;

    // Returns 1 when the log window exists and a camera session is open.
    uint32_t mInitApp();
    uint32_t mExitApp();
    uint32_t mLoadSettings();
    uint32_t mAbout();
    uint32_t mAboutMui();
    uint32_t mIconify();
    uint32_t mShowLog();
    uint32_t mSetShowFps(int32_t state);

    // The quit id: ends the main loop (menu "Quit", the camera window's
    // close gadget, the port's QUIT). Taken while the About window is open,
    // it ends only that window.
    void requestQuit() override;
    bool quitRequested() const { return m_quit; }
    // The main loop, between mInitApp and mExitApp; returns at once when a
    // quit has already been requested.
    void exec();
    // SIGINT, SIGTERM, SIGHUP: ends whatever runs (a requester is closed, a
    // wait or download gives up) and then the main loop, whatever it is
    // doing. Later calls change nothing.
    void endOnSignal();
    // The display has gone and the process ends from inside Qt: leaves
    // the camera as endOnSignal() and mExitApp do and removes the port's
    // socket, without turning the event loop (Qt would end the process
    // there before it is done).
    void endWithoutDisplay();
    // Shows the windows again after an iconify (the port's SHOW).
    void uniconify();
    bool iconified() const { return m_iconified; }

    // CameraHost, and the windows' host. installMenus gives a window the
    // menu strip.
    void installMenus(QMainWindow* window) override;
    toolkit::FramingOptions framing() const override;
    QAction* takeShootAction() const override { return takeShootItem; }
    void repaintOnFramingChange(QWidget* widget) override;
    platform::usb::UsbStack* usbStack() const override { return m_usb; }
    CameraList& cameraList() override { return cameras; }
    void setCameraWindow(CameraWindow* window) override { cameraWindow = window; }
    void setShowFpsEnabled(bool enabled) override;
    RemoteWindow* makeRemoteWindow(CameraWindow* owner, CameraWindowRecord* record) override;
    bool waitsForCamera() const override { return m_waitForCamera; }
    std::string startChecklist() const override;

    toolkit::Toolkit* toolkit() { return &m_toolkit; }
    PortLink* port() const { return m_port.get(); }

    // The App record.
    QMenu* projectMenu = nullptr;
    QAction* aboutItem = nullptr;
    QAction* aboutMuiItem = nullptr;
    QAction* iconifyItem = nullptr;
    QAction* quitItem = nullptr;
    QMenu* logMenu = nullptr;
    QAction* showLogItem = nullptr;
    QMenu* remoteMenu = nullptr;
    QAction* showFpsItem = nullptr;
    QAction* showHistogramItem = nullptr;
    QAction* showGridItem = nullptr;
    // "Take shoot", Ctrl+T: on while a remote window is open, which adds it.
    QAction* takeShootItem = nullptr;
    QMenu* helpMenu = nullptr;
    QAction* helpItem = nullptr;  // "Snapdeck Help", F1: the help document in the browser
    LogWindow* logWindow = nullptr;
    CameraWindow* cameraWindow = nullptr;
    CameraList cameras;
    int32_t showFps = 1;
    // The viewfinder's framing aids; their items' states are remembered.
    int32_t showHistogram = 0;
    int32_t showGrid = 0;
    // Makes the remote window for "Open Remote": the real one unless a
    // test gives its own.
    RemoteWindowFactory remoteFactory = MakeRemoteWindow;

private:
    void buildMenus();
    void openHelp();

    toolkit::Toolkit m_toolkit;
    platform::usb::UsbStack* m_usb;
    std::unique_ptr<PortLink> m_port;
    std::unique_ptr<PortLink> m_failedPort;  // a port that did not open, for its lock
    QString m_portError;
    std::vector<std::string> m_portNotes;  // logged once the log exists
    bool m_created = true;
    bool m_waitForCamera = false;
    bool m_quit = false;
    bool m_ending = false;
    bool m_looping = false;
    bool m_iconified = false;
    std::vector<QPointer<QWidget>> m_iconifiedWindows;
    QSystemTrayIcon* m_tray = nullptr;
};
