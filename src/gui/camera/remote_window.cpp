// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/camera/remote_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <vector>

#include "gui/toolkit/window_host.h"
#include "gui/toolkit/method_ids.h"
#include "gui/camera/bracket_panel.h"
#include "gui/camera/camera_controls.h"
#include "gui/camera/interval_panel.h"
#include "core/camera/camera_ops.h"
#include "gui/camera/camera_window.h"
#include "gui/camera/download_bar.h"
#include "gui/camera/remote_page_parts.h"
#include "core/camera/shooting_mode.h"
#include "core/log/log.h"
#include "gui/props/props_window.h"
#include "gui/camera/session_strip.h"
#include "gui/toolkit/control_keys.h"
#include "gui/toolkit/remembered.h"
#include "gui/viewfinder/viewfinder_display.h"
#include "core/usb/camera_session.h"
#include "gui/toolkit/notice_window.h"

using remote_pages::kGap;

// Builds the remote window and runs it: the page chooser, the side panel, the buttons, the
// camera's shooting mode and the properties window. The constructor puts an empty placeholder
// where the page goes; mChangeMode() swaps in the Picture or Video page. m_record is the state
// shared with the pages, panels and properties window, and its page fields are null where the
// current page lacks the widget. mInitRemote() brings the camera into shooting mode and
// mExitRemote() takes it out again. Closing goes through requestClose(), which asks the owner to
// do it.
RemoteControlWindow::RemoteControlWindow(CameraWindow* owner, CameraWindowRecord* session) {
    setObjectName(QStringLiteral("RemoteWindow"));
    setWindowTitle(QString::fromUtf8("Snapdeck \u00b7 Remote"));
    toolkit::WindowHost* application = session ? session->application : nullptr;
    if (application) application->installMenus(this);

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);

    auto* chooser = new QComboBox(central);
    chooser->setObjectName(QStringLiteral("modeChooser"));
    chooser->addItems({QStringLiteral("Picture"), QStringLiteral("Video")});
    chooser->setFont(QApplication::font("QPushButton"));
    column->addWidget(chooser);

    auto* holder = new QWidget(central);
    holder->setObjectName(QStringLiteral("pageHolder"));
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    auto* placeholder = new QWidget(holder);
    holderLayout->addWidget(placeholder);
    // The camera's settings beside either page.
    auto* beside = new QHBoxLayout;
    beside->addWidget(holder, 1);
    beside->addWidget(buildSidePanel(central), 0, Qt::AlignTop);
    column->addLayout(beside, 1);
    if (session && session->sessionPictures)
        column->addWidget(new SessionStrip(session->sessionPictures, session->lastPicture, central));
    column->addWidget(new DownloadBar(session ? &session->session : nullptr, central));

    column->addSpacing(kGap);
    auto* row = new QHBoxLayout;
    auto* props = new QPushButton(QStringLiteral("&Properties"), central);
    props->setObjectName(QStringLiteral("propsButton"));
    auto* close = new QPushButton(QStringLiteral("&Close"), central);
    close->setObjectName(QStringLiteral("closeButton"));
    row->addWidget(props, 1);
    row->addWidget(close, 1);
    column->addLayout(row);
    setCentralWidget(central);

    // Filled only now, after buildSidePanel() gave the panels its address, so their constructors
    // run before the session is in it.
    m_record.self = this;
    m_record.owner = owner;
    // Points into the camera window's record, which therefore has to outlive this window.
    m_record.session = session ? &session->session : nullptr;
    m_record.application = application;
    m_record.modeChooser = chooser;
    m_record.pageHolder = holder;
    m_record.currentPage = placeholder;
    m_record.propsButton = props;
    m_record.closeButton = close;
    m_record.mode = kPictureMode;
    m_lastPicture = session ? session->lastPicture : nullptr;

    toolkit::SetControlKey(props, QKeySequence(Qt::Key_P));
    toolkit::SetControlKey(close, QKeySequence(Qt::Key_C));
    connect(close, &QPushButton::clicked, this, &RemoteControlWindow::requestClose);
    connect(props, &QPushButton::clicked, this, [this] { mOpenProps(); });
    // Connected after addItems(), which selects the first item; otherwise that selection would
    // already call mChangeMode().
    connect(chooser, &QComboBox::currentIndexChanged, this, [this](int index) { mChangeMode(index); });

    if (QAction* take = application ? application->takeShootAction() : nullptr) {
        // Its Ctrl shortcut works in this window whatever has the focus,
        // also a text field, where the page's plain keys type.
        addAction(take);
        // The action is the application's, not this window's; the destructor disables it again.
        take->setEnabled(true);
        connect(take, &QAction::triggered, this, [this] { mTakeShoot(); });
    }

    toolkit::RememberGeometry(this, kWindowId);
}

// Sets m_controls, m_interval and m_bracket. Other methods use these without a null check, so the
// constructor has to call this before any of them can run.
QWidget* RemoteControlWindow::buildSidePanel(QWidget* parent) {
    // Tabs keep the window within a small screen's height; the panels sit
    // outside the pages, so an interval run goes on across page switches.
    auto* side = new QTabWidget(parent);
    side->setObjectName(QStringLiteral("sidePanel"));
    auto* camera = new QWidget(side);
    auto* column = new QVBoxLayout(camera);
    m_controls = new CameraControls(&m_record, camera);
    m_controls->setTitle(QString());  // the tab names it
    m_controls->setFlat(true);
    column->addWidget(m_controls);
    column->addStretch(1);
    side->addTab(camera, QStringLiteral("Camera"));
    m_interval = new IntervalPanel(&m_record, side);
    const int intervalTab = side->addTab(m_interval, QStringLiteral("Interval"));
    m_bracket = new BracketPanel(
        &m_record, [this] { m_controls->reload(); }, side);
    side->addTab(m_bracket, QStringLiteral("Bracket"));
    // A running interval locks the bracket panel, and the dot in the tab's title shows the run
    // while another tab is in front.
    connect(m_interval, &IntervalPanel::runningChanged, side, [this, side, intervalTab](bool on) {
        m_bracket->setEnabled(!on);
        side->setTabText(intervalTab, on ? QStringLiteral("Interval \u25cf") : QStringLiteral("Interval"));
    });
    return side;
}

RemoteControlWindow::~RemoteControlWindow() {
    if (QAction* take = m_record.application ? m_record.application->takeShootAction() : nullptr)
        take->setEnabled(false);
    // Hidden while the members still exist, not later by the QWidget destructor, which runs after
    // they are gone.
    hide();
}

// Runs a method by its id. Only mChangeMode uses arg, as the mode. An unknown id gives 0, but so
// do mExitRemote, mCloseProps, mChangeMode and mTakeShoot in every case, so for those 0 does not
// mean failure.
uint32_t RemoteControlWindow::doMethod(uint32_t method, intptr_t arg) {
    switch (method) {
    case ids::mInitRemote: return mInitRemote();
    case ids::mExitRemote: return mExitRemote();
    case ids::mOpenProps: return mOpenProps();
    case ids::mCloseProps: return m_record.propsWindow ? mCloseProps() : 0;
    case ids::mChangeMode: return mChangeMode(int(arg));
    case ids::mTakeShoot: return mTakeShoot();
    }
    return 0;
}

void RemoteControlWindow::closeEvent(QCloseEvent* event) {
    // The camera window destroys this window; it must not go away inside
    // its own event.
    event->ignore();
    requestClose();
}

// Reached from the Close button, from closeEvent() and from its own stop callback. Without an
// owner or a current toolkit nothing is sent and the window stays open.
void RemoteControlWindow::requestClose() {
    // A running interval ends first; the window goes once it is over.
    if (m_interval->running()) {
        // The callback comes back here; running() has to be false by then, or the stop is asked
        // for again.
        m_interval->stop([this] { requestClose(); });
        return;
    }
    CameraWindow* owner = m_record.owner;
    toolkit::Toolkit* tk = toolkit::Toolkit::current();
    if (owner && tk) tk->pushMethod(owner, owner, ids::mCloseRemote);
}

// Returns 1 once the camera is in shooting mode and, on the Video page, the display has started
// too; otherwise 0.
uint32_t RemoteControlWindow::mInitRemote() {
    LogMsg(kLogDebug, "[bng] mInitRemote()");
    {
        toolkit::SleepGuard asleep;
        CameraSession* session = m_record.session;
        if (!session || InitShootingMode(session) != kCameraOk) {
            LogMsg(kLogError, "Can't enter shooting-mode");
        } else {
            LogMsg(kLogDebug, "Entered shooting-mode");
            m_controls->reload();
            // The Picture page has no display to start, so shooting mode is all it needs.
            if (m_record.mode == kPictureMode) return 1;
            if (m_record.mode == kVideoMode) {
                if (startDisplay()) {
                    LogMsg(kLogStd, "Display init ok");
                    return 1;
                }
                LogMsg(kLogError, "Can't init display");
            }
            // Reached when the display did not start or the mode is neither page's: shooting mode
            // is left again, so that a failed start undoes its first step.
            ExitShootingMode(session);
        }
    }
    LogMsg(kLogDebug, "[end] mInitRemote()");
    return 0;
}

// Undoes the start in reverse: what uses the camera ends first, and shooting mode is left last. A
// failure to leave it is only logged.
uint32_t RemoteControlWindow::mExitRemote() {
    LogMsg(kLogDebug, "[bng] mExitRemote()");
    {
        toolkit::SleepGuard asleep;
        if (m_record.mode == kVideoMode) stopDisplay();
        if (m_record.propsWindow) mCloseProps();
        m_controls->clear();
        CameraSession* session = m_record.session;
        if (session && ExitShootingMode(session) == kCameraOk)
            LogMsg(kLogDebug, "Shooting-mode exited");
        else
            LogMsg(kLogDebug, "Can't exit shooting-mode");
    }
    LogMsg(kLogDebug, "[end] mExitRemote()");
    return 0;
}

namespace {
constexpr int kErrorNoticeSeconds = 2;
}  // namespace

// Keeps to one properties window: a second call brings the open one to the front and counts as
// success. Returns 0 when the window could not be filled, after telling the user why.
uint32_t RemoteControlWindow::mOpenProps() {
    LogMsg(kLogDebug, "[bng] mOpenProps()");
    if (PropsWindow* open = m_record.propsWindow) {
        LogMsg(kLogDebug, "Proporties already open...");
        open->show();
        open->raise();
        open->activateWindow();
        LogMsg(kLogDebug, "[end] mOpenProps()");
        return 1;
    }
    uint32_t result = 0;
    {
        toolkit::SleepGuard asleep;
        auto* props = new PropsWindow(this, this, &m_record);
        // Stored before show() and mInitProps(), so a call arriving meanwhile finds this window
        // and does not make a second.
        m_record.propsWindow = props;
        connect(props, &PropsWindow::propertyWritten, this, [this] { m_controls->reload(); });
        props->show();
        if (props->mInitProps()) {
            LogMsg(kLogDebug, "Props init ok");
            result = 1;
        } else {
            LogMsg(kLogError, "Props init fail");
            // Cleared before the delete, so nothing run by the destructor can reach the dying
            // window through m_record.
            m_record.propsWindow = nullptr;
            delete props;
        }
    }
    if (!result) {
        // Loss of the connection is tested before the time-out: with both flags set, the user
        // reads that the camera was disconnected.
        const CameraSession* session = m_record.session;
        const char* why = !session || !session->usb || session->usb->gone ? "the camera was disconnected"
                          : session->usb->lastTimedOut                    ? "the camera is not answering"
                                                                          : "the camera did not list them";
        ShowNotice(this, kErrorNoticeSeconds, "Can't show the camera's properties: %s", why);
    }
    LogMsg(kLogDebug, "[end] mOpenProps()");
    return result;
}

// Without an open properties window this only logs, so callers need not check first.
uint32_t RemoteControlWindow::mCloseProps() {
    LogMsg(kLogDebug, "[bng] mCloseProps()");
    {
        toolkit::SleepGuard asleep;
        if (PropsWindow* props = m_record.propsWindow) {
            props->mExitProps();
            m_record.propsWindow = nullptr;
            delete props;
        }
    }
    LogMsg(kLogDebug, "[end] mCloseProps()");
    return 0;
}

// Replaces the page: stops the display, deletes the old page, builds the new one, then restores
// the window's size. A mode other than the two known ones leaves the holder empty and the chooser
// as it was.
uint32_t RemoteControlWindow::mChangeMode(int mode) {
    LogMsg(kLogDebug, "[bgn] mChangeMode()");
    {
        toolkit::SleepGuard asleep;
        // The window keeps the size the user gave it across pages.
        const QSize before = isVisible() ? size() : QSize();
        QWidget* holder = m_record.pageHolder;
        // Holds back painting while the holder has no page; it has to be turned on again below.
        holder->setUpdatesEnabled(false);
        // The display is a child of the page deleted next, so it is stopped while it still exists.
        if (mode == kPictureMode && m_record.viewfinderDisplay) stopDisplay();
        delete m_record.currentPage;
        m_record.currentPage = nullptr;
        // These fields pointed into the page just deleted. They are reset before the build, which
        // sets those the new page has.
        clearPageFields();
        QWidget* page = mode == kPictureMode ? buildPicturePage() : mode == kVideoMode ? buildVideoPage() : nullptr;
        m_record.currentPage = page;
        m_record.mode = mode;
        if (page) {
            holder->layout()->addWidget(page);
            placeInTabOrder(page);
            // At once, not when the loop next turns: its keys work from now on.
            page->show();
        }
        // Started last, when the page is in the layout and shown and m_record already holds the
        // new mode.
        if (mode == kVideoMode && m_record.viewfinderDisplay) startDisplay();
        {
            // The chooser shows the page also when the mode came from elsewhere.
            const QSignalBlocker quiet(m_record.modeChooser);
            // The mode serves as the item's index, so the chooser's order has to match
            // kPictureMode and kVideoMode. Unblocked, the signal would call mChangeMode() again
            // from in here.
            if (mode == kPictureMode || mode == kVideoMode) m_record.modeChooser->setCurrentIndex(mode);
        }
        holder->setUpdatesEnabled(true);
        if (before.isValid()) {
            // Brings the layout up to date, so that minimumSizeHint() counts the new page. The old
            // size then grows only where it is too small: 700 x 500 with a minimum of 640 x 560
            // becomes 700 x 560.
            centralWidget()->layout()->activate();
            resize(before.expandedTo(minimumSizeHint()));
        }
    }
    LogMsg(kLogDebug, "[end] mChangeMode()");
    return 0;
}

void RemoteControlWindow::placeInTabOrder(QWidget* page) {
    // Made after the rest of the window, the page would come last, after
    // Close; Tab goes chooser, page, side panel, strip, buttons.
    std::vector<QWidget*> controls;
    // The focus chain is a ring, so the walk ends back at page. The controls are collected first
    // because setTabOrder() changes the chain being walked.
    for (QWidget* w = page->nextInFocusChain(); w != page; w = w->nextInFocusChain())
        if (page->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()) controls.push_back(w);
    QWidget* before = m_record.modeChooser;
    // Each control is put behind the one before: with a and b found, the order becomes chooser, a,
    // b, then what followed the chooser. A page without such controls changes nothing.
    for (QWidget* control : controls) {
        QWidget::setTabOrder(before, control);
        before = control;
    }
}

// Puts the camera back into shooting mode and, on the Video page, restarts the display's camera
// side. If shooting mode is refused, the display is left alone.
void RemoteControlWindow::cameraLeftShootingMode() {
    toolkit::SleepGuard asleep;
    CameraSession* session = m_record.session;
    if (!session || InitShootingMode(session) != kCameraOk) {
        LogMsg(kLogError, "Can't enter shooting-mode");
        return;
    }
    LogMsg(kLogDebug, "Entered shooting-mode");
    if (m_record.mode == kVideoMode && m_record.viewfinderDisplay) m_record.viewfinderDisplay->restartCamera();
}

// Disabling the holder also disables the page inside it. The side panel is not among these.
void RemoteControlWindow::enableControls(bool on) {
    // Close stays: the window can still be put away while the camera is gone.
    for (QWidget* control : {static_cast<QWidget*>(m_record.modeChooser), m_record.pageHolder,
                             static_cast<QWidget*>(m_record.propsButton)})
        if (control) control->setEnabled(on);
}

// The page and the mode stay as they are, so cameraBack() can go on from them.
void RemoteControlWindow::cameraGone() {
    enableControls(false);
    m_controls->clear();
    // Its values belong to the session that ended.
    if (m_record.propsWindow) mCloseProps();
}

// Shooting mode comes before the reload, as in mInitRemote(); the reload is tried even if entering
// it failed.
void RemoteControlWindow::cameraBack() {
    enableControls(true);
    cameraLeftShootingMode();
    m_controls->reload();
}

// Only forgets the pointers; the widgets go with their page. A field added by a page builder has
// to be reset here too, since mTakeShoot() and startDisplay() take a null field to mean that the
// page has no such widget.
void RemoteControlWindow::clearPageFields() {
    m_record.viewfinderDisplay = nullptr;
    m_record.videoFileField = nullptr;
    m_record.statusText = nullptr;
    m_record.recordButton = nullptr;
    m_record.cameraButtonCheck = nullptr;
    m_record.shootButton = nullptr;
    m_record.videoShootButton = nullptr;
    m_record.pictureFileField = nullptr;
    m_record.buttonWaitHint = nullptr;
}

// The window is made without a parent, so its deletion is left to whoever receives it.
RemoteWindow* MakeRemoteWindow(CameraWindow* owner, CameraWindowRecord* session) {
    return new RemoteControlWindow(owner, session);
}
