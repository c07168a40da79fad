// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application's scripting port on the event loop: the platform's
// command port watched by a socket notifier, serving the commands of
// service/command_table.h through the camera window and the toolkit. Lines are read and refused
// at once; commands run through the toolkit's gate, so they wait while the
// application sleeps, waits or shows a requester.

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "platform/port/command_port.h"

class CameraWindow;
class QSocketNotifier;

class PortLink : public QObject {
    Q_OBJECT
public:
    struct Builtins {
        std::function<void()> quit, hide, show;
    };

    // cameraWindow: the program's camera window, or null while it has none;
    // TakeShoot takes its picture through that window's session.
    explicit PortLink(std::function<CameraWindow*()> cameraWindow, QObject* parent = nullptr);
    ~PortLink() override;

    // Opens the port with the built-ins and the program's command table.
    platform::port::CommandPort::OpenResult open(const Builtins& builtins);
    const std::string& error() const { return m_port.error(); }
    const std::string& path() const { return m_port.path(); }
    platform::port::CommandPort& port() { return m_port; }

private:
    void readable();
    void runWhenIdle();
    void runReady();

    class DesktopHost;
    // Before the port: its commands use the host until they go.
    std::unique_ptr<DesktopHost> m_host;
    platform::port::CommandPort m_port;
    QSocketNotifier* m_notifier = nullptr;
    bool m_runPosted = false;
};
