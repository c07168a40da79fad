#include "gui/app/port_link.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include "gui/camera/camera_window.h"
#include "core/camera/capture.h"
#include "core/usb/stop_request.h"
#include "core/log/log.h"
#include "platform/port/commands.h"
#include "gui/toolkit/toolkit.h"

namespace {
constexpr int kBusyRetryMs = 50;

using CameraWindowFinder = std::function<CameraWindow*()>;

// The open camera session, or null when there is no camera window or its
// link has been closed.
CameraSession* OpenSession(CameraWindow* window) {
    if (!window || !window->record().session.usb) return nullptr;
    return &window->record().session;
}

// TakeShoot: one whole cycle from normal mode through shooting mode and
// back, with the picture in `picture`. 1 when it was written, else 0;
// *written is the name it was saved under; *disconnected is set when it
// failed for a camera that is off the bus.
uint32_t RexxTakeShoot(const CameraWindowFinder& cameraWindow, const std::string& picture, std::string* written,
                       bool* disconnected) {
    CameraSession* session = OpenSession(cameraWindow());
    if (!session) {
        const bool waiting = cameraWindow() != nullptr;
        *disconnected = waiting;
        LogMsg(kLogError, waiting ? "TakeShoot: the camera is disconnected, waiting for it to come back"
                                 : "TakeShoot: no camera session");
        return 0;
    }
    toolkit::SleepGuard asleep;
    const uint32_t result = RexxTakeShootCycle(
        session, picture.c_str(), [](int ticks) { toolkit::Delay(ticks); }, written);
    ClearCameraStop();
    if (!result && session->usb && session->usb->gone) *disconnected = true;
    // The cycle leaves shooting mode; an open remote window needs it back.
    if (CameraWindow* window = cameraWindow(); window && OpenSession(window) == session) {
        if (RemoteWindow* remote = window->record().remoteWindow) remote->cameraLeftShootingMode();
    }
    return result;
}

// The program's own commands.
std::vector<platform::port::Command> CommandTable(const CameraWindowFinder& cameraWindow) {
    using platform::port::Reply;
    using platform::port::Request;
    return {
        {platform::port::kTakeShoot.name, platform::port::kTakeShoot.argTemplate,
         [cameraWindow](Request request) {
             const std::string& picture = request.args().at(0).text;
             std::string written;
             bool disconnected = false;
             const uint32_t result = RexxTakeShoot(cameraWindow, picture, &written, &disconnected);
             // A numbered or dated name tells the script which file it got.
             request.reply(result ? Reply::Success(1, written != picture ? written : std::string())
                                  : Reply::Failure(0, disconnected ? platform::port::kCameraDisconnected : ""));
         }},
    };
}
}  // namespace

PortLink::PortLink(std::function<CameraWindow*()> cameraWindow, QObject* parent)
    : QObject(parent), m_cameraWindow(std::move(cameraWindow)) {}

PortLink::~PortLink() { delete m_notifier; }

platform::port::CommandPort::OpenResult PortLink::open(const Builtins& builtins) {
    m_port.setWarningHandler([](const std::string& text) { LogMsg(kLogWarn, "%s", text.c_str()); });
    const auto result = m_port.open();
    if (result != platform::port::CommandPort::OpenResult::Opened) return result;
    m_port.addBuiltins(builtins.quit, builtins.hide, builtins.show);
    for (auto& command : CommandTable(m_cameraWindow)) m_port.addCommand(std::move(command));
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
    while ((!tk || tk->isIdle()) && m_port.runNext()) {
    }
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
