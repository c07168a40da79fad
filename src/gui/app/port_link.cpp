// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/port_link.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <memory>

#include "core/log/log.h"
#include "core/usb/stop_request.h"
#include "gui/camera/camera_window.h"
#include "gui/camera/remote_window.h"
#include "gui/toolkit/toolkit.h"
#include "service/command_table.h"
#include "service/host.h"

namespace {
constexpr int kBusyRetryMs = 50;

class ToolkitBusy : public service::BusyScope {
    toolkit::SleepGuard m_asleep;
};

class ToolkitOneShot : public service::OneShot {
public:
    explicit ToolkitOneShot(std::function<void()> fired) {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(fired));
    }
    void start(std::chrono::milliseconds after) override { m_timer.start(after); }
    void stop() override { m_timer.stop(); }
    bool active() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

}  // namespace

// The commands' host: the camera window's session, the toolkit's gate.
class PortLink::DesktopHost : public service::Host {
public:
    explicit DesktopHost(std::function<CameraWindow*()> cameraWindow) : m_cameraWindow(std::move(cameraWindow)) {}

    CameraSession* session(std::string* why) override {
        CameraWindow* window = m_cameraWindow();
        if (window && window->record().session.usb) return &window->record().session;
        if (why) *why = window ? "the camera is disconnected, waiting for it to come back" : "no camera session";
        return nullptr;
    }
    bool windowHoldsShootingMode() override {
        CameraWindow* window = m_cameraWindow();
        return window && window->record().remoteWindow;
    }
    std::unique_ptr<service::BusyScope> busy() override { return std::make_unique<ToolkitBusy>(); }
    void pause(int ticks) override { toolkit::Delay(ticks); }
    std::unique_ptr<service::OneShot> oneShot(std::function<void()> fired) override {
        return std::make_unique<ToolkitOneShot>(std::move(fired));
    }
    void postWhenIdle(std::function<void()> fn) override {
        if (toolkit::Toolkit* tk = toolkit::Toolkit::current()) tk->post(std::move(fn));
    }

private:
    std::function<CameraWindow*()> m_cameraWindow;
};

PortLink::PortLink(std::function<CameraWindow*()> cameraWindow, QObject* parent)
    : QObject(parent), m_host(std::make_unique<DesktopHost>(std::move(cameraWindow))) {}

PortLink::~PortLink() { delete m_notifier; }

platform::port::CommandPort::OpenResult PortLink::open(const Builtins& builtins) {
    m_port.setWarningHandler([](const std::string& text) { LogMsg(kLogWarn, "%s", text.c_str()); });
    const auto result = m_port.open();
    if (result != platform::port::CommandPort::OpenResult::Opened) return result;
    m_port.addBuiltins(builtins.quit, builtins.hide, builtins.show);
    for (auto& command : service::CommandTable(*m_host)) m_port.addCommand(std::move(command));
    m_notifier = new QSocketNotifier(m_port.fd(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &PortLink::readable);
    return result;
}

void PortLink::readable() {
    // Reading and refusing never run a handler, so they go on even while
    // the application is busy; clients get their refusals at once.
    m_port.handleEvents();
    // Idle, with nothing deferred before them: run now rather than a turn
    // (and so perhaps a viewfinder frame) later.
    toolkit::Toolkit* tk = toolkit::Toolkit::current();
    if (tk && tk->isIdle() && tk->pendingCount() == 0 && !m_runPosted) {
        QPointer<PortLink> self(this);
        runReady();
        if (!self) return;
    }
    runWhenIdle();
}

void PortLink::runReady() {
    // Every waiting request at once, not one per turn; at most one per
    // client waits, so this stays short.
    toolkit::Toolkit* tk = toolkit::Toolkit::current();
    while ((!tk || tk->isIdle()) && m_port.runNext()) {}
}

void PortLink::runWhenIdle() {
    if (!m_port.hasPending()) return;
    toolkit::Toolkit* busy = toolkit::Toolkit::current();
    if (busy && busy->inCameraWait() && m_port.nextCommand() == "QUIT" && !CameraStopRequested()) {
        // It waits for the camera's work as every request does, but that
        // work ends at its next step instead of waiting on the camera.
        LogMsg(kLogDebug, "QUIT while the camera works: ending its work first");
        HoldCameraStop();
    }
    if (m_runPosted) return;
    if (m_port.busy()) {
        // A handler has not answered yet; look again shortly.
        QTimer::singleShot(kBusyRetryMs, this, &PortLink::runWhenIdle);
        return;
    }
    toolkit::Toolkit* tk = toolkit::Toolkit::current();
    if (!tk) return;
    if (!tk->isIdle() && tk->hasQuitTaker() && m_port.nextCommand() == "QUIT") {
        // The About window's loop takes a quit request: it ends there, and
        // its client hears so now, not once the window has gone.
        m_port.runNext();
        m_port.handleEvents();
        runWhenIdle();  // what came after it waits for the gate as usual
        return;
    }
    m_runPosted = true;
    QPointer<PortLink> self(this);
    tk->post([self] {
        if (!self) return;
        self->m_runPosted = false;
        self->runReady();
        if (!self) return;
        // Replies of handlers that answered go out now.
        self->m_port.handleEvents();
        self->runWhenIdle();
    });
}
