// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/camera/camera_window.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/toolkit/method_ids.h"
#include "gui/toolkit/notice_window.h"
#include "gui/camera/last_picture.h"
#include "gui/camera/session_strip.h"
#include "gui/camera/camera_info_panel.h"
#include "core/camera/camera_ops.h"
#include "core/camera/shooting_mode.h"
#include "core/log/log.h"
#include "core/usb/camera_watch.h"
#include "gui/toolkit/control_keys.h"
#include "gui/toolkit/remembered.h"

namespace {
// Keeps the camera's connection behind the main window. mInitCamera opens the session and starts
// the watch timer; a look then finds a loss, which drops the link but keeps the windows, or a
// return, which opens the session again. A second gated timer searches for a camera when none
// could be used at start, and a plain one keeps the state row fresh. The parts share the
// CameraWindowRecord, whose session the remote window works on, so in an orderly exit the remote
// window goes before the session closes.
constexpr int kGap = 4;
constexpr int kNoticeSeconds = 2;
constexpr int kStateMs = 250;
constexpr int kLooksBetweenTries = 5;
}  // namespace

CameraWindow::CameraWindow(CameraHost* host, const CameraRecord* camera) : m_host(host) {
    setObjectName(QStringLiteral("CameraWindow"));
    setWindowTitle(QString::fromUtf8("Snapdeck \u00b7 Camera"));
    m_record.window = this;
    m_record.application = host;
    m_record.session.camera = camera;
    m_record.lastPicture = new LastPicture(&m_record.session, this);
    m_record.sessionPictures = new SessionPictures(m_record.lastPicture, this);
    if (m_host) m_host->installMenus(this);

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setSpacing(0);
    m_info = new CameraInfoPanel(central);
    column->addWidget(m_info);
    m_checklist = new QLabel(central);
    m_checklist->setObjectName(QStringLiteral("startChecklist"));
    m_checklist->setTextFormat(Qt::PlainText);
    m_checklist->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_checklist->setFocusPolicy(Qt::ClickFocus);
    m_checklist->hide();
    column->addSpacing(kGap);
    column->addWidget(m_checklist);
    column->addStretch(1);
    column->addSpacing(kGap);
    auto* row = new QGridLayout;
    for (int i = 0; i < 3; ++i) row->setColumnStretch(i, 1);
    auto* open = new QPushButton(QStringLiteral("&Open Remote"), central);
    open->setObjectName(QStringLiteral("openRemoteButton"));
    open->setFocusPolicy(Qt::StrongFocus);
    row->addWidget(open, 0, 2);
    column->addLayout(row);
    setCentralWidget(central);
    m_record.openRemoteButton = open;

    toolkit::SetControlKey(open, QKeySequence(Qt::Key_O));
    connect(open, &QPushButton::clicked, this, [this] { mOpenRemote(); });

    m_watchTimer = new toolkit::GatedTimer(
        kCameraWatchMs, [this] { watchCamera(); }, this);
    // Not held by the gate: a camera that stops answering during long work
    // says so while the work goes on. It only reads the session.
    auto* stateTimer = new QTimer(this);
    connect(stateTimer, &QTimer::timeout, this, [this] {
        // A camera gone is the bus watch's to tell, with the remote window.
        if (StateOf(m_record.session) != SessionState::Disconnected) showState();
    });
    stateTimer->start(kStateMs);
    m_searchTimer = new toolkit::GatedTimer(
        kCameraWatchMs, [this] { lookForCamera(); }, this);

    resize(420, 140);
    toolkit::RememberGeometry(this, kWindowId);
}

CameraWindow::~CameraWindow() {
    // Members are destroyed before the base class deletes child widgets. The remote window was
    // handed a pointer to m_record, so it is deleted here, while the record still exists.
    delete m_record.remoteWindow;
    m_record.remoteWindow = nullptr;
    hide();
}

uint32_t CameraWindow::doMethod(uint32_t method, intptr_t) {
    switch (method) {
    case ids::mInitCamera: return mInitCamera();
    case ids::mExitCamera: return mExitCamera();
    case ids::mOpenRemote: return mOpenRemote();
    case ids::mCloseRemote: return m_record.remoteWindow ? mCloseRemote() : 0;
    }
    return 0;
}

void CameraWindow::closeEvent(QCloseEvent* event) {
    // The close gadget is the quit id: the window goes with the program.
    event->ignore();
    if (m_host) m_host->requestQuit();
}

// Serves the first opening and each reopening after a loss. Without a host or a USB stack nothing
// is tried and the result is 0. showState runs either way, so the state row and the button match
// the outcome.
uint32_t CameraWindow::mInitCamera() {
    LogMsg(kLogDebug, "[bng] mInitCamera()");
    uint32_t result = 0;
    {
        toolkit::SleepGuard asleep;
        CameraSession& s = m_record.session;
        platform::usb::UsbStack* stack = m_host ? m_host->usbStack() : nullptr;
        if (stack) result = OpenCameraSession(&s, *stack) ? 1 : 0;
        if (result && stack) {
            // Made once, for the first session that opens, and told to remember that camera. A
            // reopening must not remember again, since cameraReturned compares the camera it finds
            // with this first one.
            if (!m_watch) {
                m_watch = std::make_unique<CameraWatch>(*stack);
                m_watch->remember(s);
                showFacts();
            }
            m_watchTimer->start();
        }
    }
    showState();
    LogMsg(kLogDebug, "[end] mInitCamera()");
    return result;
}

uint32_t CameraWindow::mExitCamera() {
    LogMsg(kLogDebug, "[bng] mExitCamera()");
    {
        toolkit::SleepGuard asleep;
        // The timers stop first, so no look can start on a session being taken down. The remote
        // window and shooting mode follow while the link is still there, and the session closes
        // last.
        m_watchTimer->stop();
        m_searchTimer->stop();
        if (m_record.remoteWindow) mCloseRemote();
        // A script's series may still hold it there.
        if (m_record.session.usb && m_record.session.shootingMode) ExitShootingMode(&m_record.session);
        CloseCameraSession(&m_record.session);
    }
    LogMsg(kLogDebug, "[end] mExitCamera()");
    return 0;
}

uint32_t CameraWindow::mOpenRemote() {
    LogMsg(kLogDebug, "[bng] mOpenRemote()");
    // At most one remote window exists: a second request brings the present one to the front and
    // still returns 1.
    if (m_record.remoteWindow) {
        m_record.remoteWindow->show();
        m_record.remoteWindow->raise();
        m_record.remoteWindow->activateWindow();
        return 1;
    }
    uint32_t result = 0;
    {
        toolkit::SleepGuard asleep;
        RemoteWindow* remote = m_host ? m_host->makeRemoteWindow(this, &m_record) : nullptr;
        // Entered in the record before mInitRemote, so the window can be found there while it
        // starts. The failure branch has to clear the entry again, as it deletes the window.
        m_record.remoteWindow = remote;
        if (remote) {
            remote->mChangeMode(0);
            remote->show();
            m_host->setShowFpsEnabled(true);
            if (remote->mInitRemote()) {
                LogMsg(kLogStd, "Remote init ok");
                result = 1;
            } else {
                LogMsg(kLogError, "Remote init fail");
                remote->hide();
                delete remote;
                m_record.remoteWindow = nullptr;
                // Nothing left for the item to act on.
                m_host->setShowFpsEnabled(false);
            }
        }
    }
    showState();
    LogMsg(kLogDebug, "[end] mOpenRemote()");
    return result;
}

uint32_t CameraWindow::mCloseRemote() {
    LogMsg(kLogDebug, "[bng] mCloseRemote()");
    {
        toolkit::SleepGuard asleep;
        if (RemoteWindow* remote = m_record.remoteWindow) {
            remote->mExitRemote();
            remote->hide();
            // Cleared before the delete, so nothing that runs during the window's destruction
            // reaches it through the record.
            m_record.remoteWindow = nullptr;
            delete remote;
        }
        if (m_host) m_host->setShowFpsEnabled(false);
    }
    showState();
    LogMsg(kLogDebug, "[end] mCloseRemote()");
    return 0;
}

void CameraWindow::watchCamera() {
    // There is nothing to compare with until a first session has opened.
    if (!m_watch) return;
    switch (m_watch->poll(m_record.session)) {
    case CameraWatch::Step::Lost: cameraLost(); break;
    case CameraWatch::Step::Back: cameraReturned(); break;
    case CameraWatch::Step::Nothing: break;
    }
    showState();
}

void CameraWindow::cameraLost() {
    LogMsg(kLogError, "The camera has left the bus; waiting for it to come back");
    m_retrying = false;
    // The remote window hears of the loss before the link is dropped. It is not closed, so
    // cameraReturned can tell it when the camera is back.
    if (m_record.remoteWindow) m_record.remoteWindow->cameraGone();
    DropCameraLink(m_record.session);
    showState();
}

void CameraWindow::cameraReturned() {
    // A camera still waking up may refuse; the next look tries again,
    // without saying so every second.
    if (!m_retrying) LogMsg(kLogStd, "The camera is back on the bus");
    // A refused opening sets the flag, which keeps the following tries quiet. A success clears it,
    // and so does cameraLost, so the next return is logged again.
    m_retrying = !mInitCamera();
    if (m_retrying) return;
    CameraSession& s = m_record.session;
    // The comparison is made on the opened session, so a different camera is opened first and then
    // closed again. The facts and the remote window are left as they were.
    if (!m_watch->sameCamera(s)) {
        LogMsg(kLogError, "Another camera of the same model is on the bus; still waiting for the camera");
        toolkit::SleepGuard asleep;
        CloseCameraSession(&s);
        return;
    }
    LogMsg(kLogStd, "Camera init ok");
    showFacts();
    if (m_record.remoteWindow) m_record.remoteWindow->cameraBack();
    showState();
}

void CameraWindow::showFacts() {
    // While the camera is away the window keeps naming the camera it waits for.
    if (m_record.session.usb) m_info->setFacts(GatherCameraFacts(m_record.session));
}

void CameraWindow::showState() {
    const SessionState state = StateOf(m_record.session);
    m_info->setState(state);
    // Nothing to open a remote window on while the camera is away.
    m_record.openRemoteButton->setEnabled(state != SessionState::Disconnected);
}

void CameraWindow::waitForCamera() {
    m_checklist->setText(QString::fromStdString(m_host ? m_host->startChecklist() : std::string()));
    m_checklist->show();
    // Only grows the window: expandedTo takes the larger width and the larger height, so a size
    // that already fits the checklist is kept.
    resize(size().expandedTo(sizeHint()));
    m_failedLooks = 0;
    m_searchTimer->start();
    showState();
}

bool CameraWindow::waitingForCamera() const { return m_searchTimer->isActive(); }

void CameraWindow::lookForCamera() {
    platform::usb::UsbStack* stack = m_host ? m_host->usbStack() : nullptr;
    if (!stack) return;
    // A camera found that would not open (no permission, held by another
    // program) is tried again every few looks, not every second.
    if (m_failedLooks > 0 && m_failedLooks++ % kLooksBetweenTries != 0) return;
    CameraList& cameras = m_host->cameraList();
    SearchCameras(*stack, cameras);
    if (cameras.empty()) {
        m_failedLooks = 0;
        return;
    }
    m_record.session.camera = &cameras.front();
    if (!mInitCamera()) {
        // Logged for the first failure only: on a retry the count is already 6, and a search that
        // finds no camera brings it back to 0.
        if (m_failedLooks == 0) LogMsg(kLogError, "Camera init fail");
        m_failedLooks = 1;
        // The pointer leads into the host's list, which the next search is handed again, so it is
        // not kept across looks.
        m_record.session.camera = nullptr;
        m_checklist->setText(QString::fromStdString(m_host->startChecklist()));
        return;
    }
    m_searchTimer->stop();
    m_checklist->hide();
    LogMsg(kLogStd, "Camera init ok");
    showState();
}

// Returns 1 also when the window is merely waiting for a camera, so the result alone does not
// prove an open session; waitingForCamera tells the two apart. After 0 no camera window is left.
// Unlike CameraWindow, it needs a host that is not null.
int InitCamera(CameraHost* host) {
    platform::usb::UsbStack* stack = host->usbStack();
    CameraList& cameras = host->cameraList();
    if (stack) SearchCameras(*stack, cameras);
    if (cameras.empty()) {
        LogMsg(kLogError, "InitCamera() No CANON-Camera found");
        if (host->waitsForCamera()) {
            auto* window = new CameraWindow(host, nullptr);
            host->setCameraWindow(window);
            window->show();
            window->waitForCamera();
            return 1;
        }
        ShowNotice(nullptr, kNoticeSeconds, "No CANON-Camera found");
        return 0;
    }
    auto* window = new CameraWindow(host, &cameras.front());
    host->setCameraWindow(window);
    window->show();
    const uint32_t result = window->mInitCamera();
    if (result) {
        LogMsg(kLogStd, "Camera init ok");
        return int(result);
    }
    LogMsg(kLogError, "Camera init fail");
    if (host->waitsForCamera()) {
        window->record().session.camera = nullptr;
        window->waitForCamera();
        return 1;
    }
    window->hide();
    delete window;
    host->setCameraWindow(nullptr);
    // The program ends next; say why instead of just vanishing.
    ShowNotice(nullptr, kNoticeSeconds, "Camera init fail");
    return 0;
}
