// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/port_link.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>

#include "gui/camera/camera_window.h"
#include "gui/camera/remote_window.h"
#include "core/camera/bracket.h"
#include "core/camera/capture.h"
#include "core/usb/stop_request.h"
#include "core/camera/shooting_mode.h"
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

RemoteWindow* OpenRemote(CameraWindow* window) { return window ? window->record().remoteWindow : nullptr; }

bool NoSession(CameraWindow* window) {
    LogMsg(kLogError, window ? "TakeShoot: the camera is disconnected, waiting for it to come back"
                             : "TakeShoot: no camera session");
    return false;
}

void TickPause(int ticks) { toolkit::Delay(ticks); }

// A script's series (Hold SECONDS) keeps the camera in shooting mode between
// its pictures, so that it is entered once and left once. The hold lasts
// while a Hold or TakeShoot comes within SECONDS of the last one ended;
// then, or on Hold 0, the camera leaves shooting mode unless the remote
// window holds it. A client that goes away so lets go of the camera by
// itself.
class SeriesHold {
public:
    explicit SeriesHold(CameraWindowFinder cameraWindow) : m_cameraWindow(std::move(cameraWindow)) {}
    ~SeriesHold() { delete m_timer; }
    SeriesHold(const SeriesHold&) = delete;
    SeriesHold& operator=(const SeriesHold&) = delete;

    CameraWindow* window() const { return m_cameraWindow(); }
    CameraSession* session() const { return OpenSession(window()); }
    bool active() const { return m_active; }
    // The remote window has the camera in shooting mode: a script's picture
    // is taken in that mode and leaves it so.
    bool windowHolds(const CameraSession* session) const { return session->shootingMode && OpenRemote(window()); }

    // Enters shooting mode when nobody holds it; true when the camera is in.
    bool begin(CameraSession* session, int seconds) {
        m_active = true;
        m_lease = std::chrono::seconds(seconds);
        const bool in = session && (session->shootingMode || RexxEnterShootingMode(session, TickPause));
        renew();
        return in;
    }
    // Counts the lease from now.
    void renew() {
        if (!m_active) return;
        if (!m_timer) {
            m_timer = new QTimer;
            m_timer->setSingleShot(true);
            QObject::connect(m_timer, &QTimer::timeout, m_timer, [this] {
                // Through the gate: a picture or a window may be busy with the camera.
                if (toolkit::Toolkit* tk = toolkit::Toolkit::current())
                    tk->post([this, timer = QPointer<QTimer>(m_timer)] {
                        if (timer && m_active && !timer->isActive()) {
                            LogMsg(kLogDebug, "Hold: no picture in time, leaving shooting-mode");
                            end();
                        }
                    });
            });
        }
        m_timer->start(m_lease);
    }
    void end() {
        m_active = false;
        if (m_timer) m_timer->stop();
        CameraSession* s = session();
        if (!s || !s->shootingMode || windowHolds(s)) return;
        toolkit::SleepGuard asleep;
        ExitShootingMode(s);
    }

    // Runs `work` (a capture into `picture`) with the camera in shooting
    // mode. Held there by the remote window or the series, it runs in that
    // mode; otherwise the name is checked, the mode entered with its settle
    // pause, and left again after unless the series holds it.
    uint32_t inShootingMode(CameraSession* s, const char* picture, const std::function<uint32_t()>& work) {
        if (windowHolds(s) || (m_active && s->shootingMode)) {
            LogMsg(kLogDebug, "Shooting-mode held, capturing via arexx...");
            return work();
        }
        if (!PictureNameUsable(picture) || !RexxEnterShootingMode(s, TickPause)) return 0;
        const uint32_t result = work();
        if (!m_active) ExitShootingMode(s);
        return result;
    }

private:
    CameraWindowFinder m_cameraWindow;
    bool m_active = false;
    std::chrono::milliseconds m_lease{0};
    QTimer* m_timer = nullptr;
};

// TakeShoot: with the camera idle, one whole cycle from normal mode through
// shooting mode and back; held in shooting mode (by the remote window or a
// series), the picture alone. 1 when it was written, else 0; *written is
// the name it was saved under; *disconnected is set when it failed for a
// camera that is off the bus.
uint32_t RexxTakeShoot(SeriesHold& series, const std::string& picture, std::string* written, bool* disconnected) {
    CameraSession* session = series.session();
    if (!session) {
        *disconnected = series.window() != nullptr;
        return NoSession(series.window());
    }
    uint32_t result = 0;
    {
        toolkit::SleepGuard asleep;
        result = series.inShootingMode(session, picture.c_str(),
                                       [&] { return RexxCapture(session, picture.c_str(), written); });
    }
    ClearCameraStop();
    if (!result && session->usb && session->usb->gone) *disconnected = true;
    series.renew();
    return result;
}

// Bracket: RunBracket in shooting mode as TakeShoot has it.
BracketResult RexxBracket(SeriesHold& series, const std::string& picture, int count, int step) {
    BracketResult result;
    result.refused = true;
    CameraSession* session = series.session();
    if (!session) {
        NoSession(series.window());
        return result;
    }
    {
        toolkit::SleepGuard asleep;
        series.inShootingMode(session, picture.c_str(), [&] {
            result = RunBracket(session, picture.c_str(), count, step);
            return uint32_t(result.saved);
        });
    }
    ClearCameraStop();
    series.renew();
    return result;
}

// Hold SECONDS: the series' hold taken or renewed; Hold 0 ends it.
uint32_t RexxHold(SeriesHold& series, long seconds) {
    if (seconds == 0) {
        if (series.active()) series.end();
        return 1;
    }
    CameraSession* session = series.session();
    if (!session) {
        // The hold stands, so that the run's pictures are held once the camera is back.
        series.begin(nullptr, int(seconds));
        return NoSession(series.window());
    }
    toolkit::SleepGuard asleep;
    const bool in = series.begin(session, int(seconds));
    ClearCameraStop();
    return in ? 1 : 0;
}

// The program's own commands.
std::vector<platform::port::Command> CommandTable(const CameraWindowFinder& cameraWindow) {
    using platform::port::Reply;
    using platform::port::Request;
    auto series = std::make_shared<SeriesHold>(cameraWindow);
    return {
        {platform::port::kTakeShoot.name, platform::port::kTakeShoot.argTemplate,
         [series](Request request) {
             const std::string& picture = request.args().at(0).text;
             std::string written;
             bool disconnected = false;
             const uint32_t result = RexxTakeShoot(*series, picture, &written, &disconnected);
             // A numbered or dated name tells the script which file it got.
             request.reply(result ? Reply::Success(1, written != picture ? written : std::string())
                                  : Reply::Failure(0, disconnected ? platform::port::kCameraDisconnected : ""));
         }},
        {platform::port::kBracket.name, platform::port::kBracket.argTemplate,
         [series](Request request) {
             const auto& args = request.args();
             const long count = args.at(1).given ? args.at(1).number : 3;
             const long step = args.at(2).given ? args.at(2).number : 1;
             const BracketResult result =
                 RexxBracket(*series, args.at(0).text, int(std::clamp(count, 0L, 99L)), int(std::clamp(step, 0L, 99L)));
             // The files, in the order they were taken, as words of a command line.
             std::string files;
             for (const std::string& file : result.files)
                 files += (files.empty() ? "" : " ") + platform::port::QuoteArg(file);
             const bool all = !result.refused && result.restored && result.saved == count;
             request.reply(all ? Reply::Success(result.saved, files) : Reply::Failure(result.saved, files));
         }},
        {platform::port::kHold.name, platform::port::kHold.argTemplate,
         [series](Request request) {
             const long seconds = request.args().at(0).number;
             if (seconds < 0 || seconds > platform::port::kMaxHoldSeconds) {
                 request.reply(
                     Reply::Failure(0, "SECONDS must be 0 to " + std::to_string(platform::port::kMaxHoldSeconds)));
                 return;
             }
             request.reply(RexxHold(*series, seconds) ? Reply::Success(1) : Reply::Failure(0));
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
