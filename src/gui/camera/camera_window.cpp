#include "camera/camera_window.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/method_ids.h"
#include "app/notice_window.h"
#include "camera/last_picture.h"
#include "log/log.h"
#include "toolkit/control_keys.h"
#include "toolkit/remembered.h"

namespace {
constexpr int kGap = 4;
constexpr int kNoticeSeconds = 2;
}  // namespace

CameraWindow::CameraWindow(CameraHost* host, App* app, const CameraRecord* camera) : m_host(host) {
    setObjectName(QStringLiteral("CameraWindow"));
    setWindowTitle(QString::fromUtf8("Snapdeck \u00b7 Camera"));
    m_record.window = this;
    m_record.application = app;
    m_record.appRecord = app;
    m_record.session.camera = camera;
    m_record.lastPicture = new LastPicture(&m_record.session, this);
    if (m_host) m_host->installMenus(this);

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setSpacing(0);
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

    resize(420, 140);
    toolkit::RememberGeometry(this, kWindowId);
}

CameraWindow::~CameraWindow() {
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

uint32_t CameraWindow::mInitCamera() {
    LogMsg(kLogDebug, "[bng] mInitCamera()");
    uint32_t result = 0;
    {
    toolkit::SleepGuard asleep;
    CameraSession& s = m_record.session;
    platform::usb::UsbStack* stack = m_host ? m_host->usbStack() : nullptr;
    if (stack && s.camera) s.usb = InitPoseidon(*stack, *s.camera);
    if (s.usb) {
        InitPtpParams(s.usb, &s.ptp);
        for (int attempt = 0; attempt < kOpenSessionAttempts && !result; ++attempt) {
            uint16_t rc = ptp_opensession(&s.ptp, kSessionId);
            for (int repeat = 0; rc == PTP_RC_InvalidTransactionID && repeat < kInvalidTransactionRepeats; ++repeat)
                rc = ptp_opensession(&s.ptp, kSessionId);
            if (rc == PTP_RC_OK || rc == PTP_RC_SessionAlreadyOpened) result = 1;
        }
        if (!result) {
            ExitPoseidon(s.usb);
            s.usb = nullptr;
            ptp_free_params(&s.ptp);
        }
    }
    }
    LogMsg(kLogDebug, "[end] mInitCamera()");
    return result;
}

uint32_t CameraWindow::mExitCamera() {
    LogMsg(kLogDebug, "[bng] mExitCamera()");
    {
        toolkit::SleepGuard asleep;
        if (m_record.remoteWindow) mCloseRemote();
        CameraSession& s = m_record.session;
        if (s.usb) {
            ptp_closesession(&s.ptp);
            ExitPoseidon(s.usb);
            s.usb = nullptr;
            ptp_free_params(&s.ptp);  // the device info the session refilled
        }
    }
    LogMsg(kLogDebug, "[end] mExitCamera()");
    return 0;
}

uint32_t CameraWindow::mOpenRemote() {
    LogMsg(kLogDebug, "[bng] mOpenRemote()");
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
            m_record.remoteWindow = nullptr;
            delete remote;
        }
        if (m_host) m_host->setShowFpsEnabled(false);
    }
    LogMsg(kLogDebug, "[end] mCloseRemote()");
    return 0;
}

int InitCamera(CameraHost* host, App* app) {
    platform::usb::UsbStack* stack = host->usbStack();
    CameraList& cameras = host->cameraList();
    if (stack) SearchCameras(*stack, cameras);
    if (cameras.empty()) {
        LogMsg(kLogError, "InitCamera() No CANON-Camera found");
        ShowNotice(nullptr, kNoticeSeconds, "No CANON-Camera found");
        return 0;
    }
    auto* window = new CameraWindow(host, app, &cameras.front());
    host->setCameraWindow(window);
    window->show();
    const uint32_t result = window->mInitCamera();
    if (result) {
        LogMsg(kLogStd, "Camera init ok");
        return int(result);
    }
    LogMsg(kLogError, "Camera init fail");
    window->hide();
    delete window;
    host->setCameraWindow(nullptr);
    // The program ends next; say why instead of just vanishing.
    ShowNotice(nullptr, kNoticeSeconds, "Camera init fail");
    return 0;
}
