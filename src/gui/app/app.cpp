// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/app.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QThread>
#include <cctype>
#include <cstdio>

#include "gui/app/about_window.h"
#include "gui/app/app_context.h"
#include "gui/toolkit/method_ids.h"
#include "gui/app/port_link.h"
#include "gui/app/start_checklist.h"
#include "gui/app/version.h"
#include "gui/camera/camera_window.h"
#include "core/usb/camera_session.h"
#include "core/usb/stop_request.h"
#include "core/log/log.h"
#include "gui/log/log_window.h"
#include "platform/files/file_work.h"
#include "platform/files/paths.h"
#include "platform/port/port_name.h"
#include "gui/toolkit/notice_window.h"
#include "gui/toolkit/open_document.h"
#include "gui/toolkit/remembered.h"

namespace {
constexpr const char* kIconFile = "PROGDIR:Snapdeck.png";
constexpr const char* kHelpFile = "PROGDIR:Docs/Snapdeck.html";

// Long enough to read the path it names.
constexpr int kHelpNoticeSeconds = 4;

QString resolved(const char* text) { return QString::fromStdString(platform::files::ResolvePath(text)); }

// A help request that showed nothing: what went wrong and where the
// document is, on screen and in the log.
void HelpFailed(const std::string& what, std::string where, const QString& path) {
    const QByteArray shown = path.toUtf8();
    LogMsg(kLogError, "%s; %s %s", what.c_str(), where.c_str(), shown.constData());
    where[0] = char(std::toupper(static_cast<unsigned char>(where[0])));
    ShowNotice(nullptr, kHelpNoticeSeconds, "%s.\n%s %s", what.c_str(), where.c_str(), shown.constData());
}

// A checkmark item (Ctrl+key) whose state lives in *flag and in the
// settings store, so the next start shows it as it was left.
QAction* AddRememberedCheck(QObject* owner, QMenu* menu, const char* text, const char* name, Qt::Key key,
                            int32_t* flag) {
    QAction* item = menu->addAction(QString::fromLatin1(text));
    item->setObjectName(QString::fromLatin1(name));
    item->setShortcut(QKeySequence(Qt::CTRL | key));
    item->setCheckable(true);
    const QString settingsKey = QStringLiteral("Remote/") + QString::fromLatin1(name);
    const bool on =
        QSettings(toolkit::kSettingsOrganisation, toolkit::kSettingsApplication).value(settingsKey, false).toBool();
    item->setChecked(on);
    *flag = on ? 1 : 0;
    QObject::connect(item, &QAction::toggled, owner, [flag, settingsKey](bool checked) {
        *flag = checked ? 1 : 0;
        QSettings(toolkit::kSettingsOrganisation, toolkit::kSettingsApplication).setValue(settingsKey, checked);
    });
    return item;
}
}  // namespace

App::App(platform::usb::UsbStack* usb, Options options) : m_usb(usb), m_waitForCamera(options.waitForCamera) {
    setObjectName(QStringLiteral("App"));
    QCoreApplication::setOrganizationName(QString::fromLatin1(toolkit::kSettingsOrganisation));
    QCoreApplication::setApplicationName(QStringLiteral("Snapdeck"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(app::VersionText()));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.snapdeck.Snapdeck"));
    QGuiApplication::setQuitOnLastWindowClosed(false);

    buildMenus();

    // A camera that is slow to answer no longer stops the windows: they
    // repaint while its transfer waits, and a close or quit asked for then
    // ends the camera's work first.
    SetTransferWaitHook([](bool ended) {
        if (toolkit::Toolkit* tk = toolkit::Toolkit::current()) tk->cameraWaitTurn(ended);
    });
    // Files flushed to disk likewise: the windows repaint while they wait.
    platform::files::SetFileWorkWaiter([] {
        if (toolkit::Toolkit* tk = toolkit::Toolkit::current()) tk->busyTurn();
    });
    m_toolkit.setBusyRequestHandler([this](QWidget* window, bool quit) {
        if (quit || window == cameraWindow) {
            LogMsg(kLogDebug, "Quit asked while the camera works: ending its work first");
            HoldCameraStop();
            m_toolkit.post([this] { requestQuit(); });
            return;
        }
        RequestCameraStop();
        QPointer<QWidget> target(window);
        m_toolkit.post([this, target] {
            if (!target) return;
            // The work that was stopped has cleared its stop by now. The close
            // (a window's own, or the method it queues, which runs first)
            // leaves the camera as a stop does: one whose last transfer went
            // unanswered is not waited for again, one that answers is told.
            RequestCameraStop();
            target->close();
            m_toolkit.post([] { ClearCameraStop(); });
        });
    });

    const QIcon icon(resolved(kIconFile));
    if (!icon.isNull()) QApplication::setWindowIcon(icon);

    if (options.commandPort) {
        m_port = std::make_unique<PortLink>([this] { return cameraWindow; }, this);
        PortLink::Builtins builtins;
        builtins.quit = [this] { requestQuit(); };
        builtins.hide = [this] { mIconify(); };
        builtins.show = [this] { uniconify(); };
        m_port->port().setOwner("desktop");
        const auto opened = m_port->open(builtins);
        m_portNotes = m_port->port().notes();
        switch (opened) {
        case platform::port::CommandPort::OpenResult::Opened: break;
        case platform::port::CommandPort::OpenResult::InstanceRunning:
            std::fprintf(stderr, "snapdeck: %s\n",
                         platform::port::AlreadyRunningText(m_port->port().runningOwner()).c_str());
            m_created = false;
            return;
        case platform::port::CommandPort::OpenResult::Failed:
            // Scripts cannot reach this instance; everything else works.
            m_portError = QString::fromStdString(m_port->error());
            // It still holds the instance lock: no second instance starts.
            m_failedPort = std::move(m_port);
            break;
        }
    }
    mLoadSettings();
}

App::~App() {
    SetTransferWaitHook(nullptr);
    platform::files::SetFileWorkWaiter(nullptr);
    // Its shutdown is over: a held stop has done its work.
    ReleaseCameraStop();
    delete cameraWindow;
    cameraWindow = nullptr;
    delete logWindow;
    logWindow = nullptr;
    delete m_tray;
    // The menus are shared by the windows, so they belong to no window.
    delete projectMenu;
    delete logMenu;
    delete remoteMenu;
    delete helpMenu;
}

void App::buildMenus() {
    projectMenu = new QMenu(QStringLiteral("&Project"));
    projectMenu->setObjectName(QStringLiteral("projectMenu"));
    aboutItem = projectMenu->addAction(QStringLiteral("About..."));
    aboutItem->setObjectName(QStringLiteral("aboutItem"));
    aboutItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Question));
    aboutMuiItem = projectMenu->addAction(QStringLiteral("About Qt..."));
    aboutMuiItem->setObjectName(QStringLiteral("aboutMuiItem"));
    aboutMuiItem->setMenuRole(QAction::NoRole);
    projectMenu->addSeparator();
    iconifyItem = projectMenu->addAction(QStringLiteral("Iconify"));
    iconifyItem->setObjectName(QStringLiteral("iconifyItem"));
    iconifyItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    quitItem = projectMenu->addAction(QStringLiteral("Quit"));
    quitItem->setObjectName(QStringLiteral("quitItem"));
    quitItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    logMenu = new QMenu(QStringLiteral("&Log"));
    logMenu->setObjectName(QStringLiteral("logMenu"));
    showLogItem = logMenu->addAction(QStringLiteral("Show log..."));
    showLogItem->setObjectName(QStringLiteral("showLogItem"));
    showLogItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));

    remoteMenu = new QMenu(QStringLiteral("&Remote"));
    remoteMenu->setObjectName(QStringLiteral("remoteMenu"));
    showFpsItem = remoteMenu->addAction(QStringLiteral("Show FPS"));
    showFpsItem->setObjectName(QStringLiteral("showFpsItem"));
    showFpsItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    showFpsItem->setCheckable(true);
    showFpsItem->setChecked(true);
    showFpsItem->setEnabled(false);
    showHistogramItem =
        AddRememberedCheck(this, remoteMenu, "Show histogram", "showHistogramItem", Qt::Key_H, &showHistogram);
    showGridItem = AddRememberedCheck(this, remoteMenu, "Show grid", "showGridItem", Qt::Key_G, &showGrid);
    remoteMenu->addSeparator();
    takeShootItem = remoteMenu->addAction(QStringLiteral("Take shoot"));
    takeShootItem->setObjectName(QStringLiteral("takeShootItem"));
    // Ctrl with a letter: a text field with the focus claims plain keys and
    // Return, but none of its editing keys is Ctrl+T.
    takeShootItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    takeShootItem->setEnabled(false);

    helpMenu = new QMenu(QStringLiteral("&Help"));
    helpMenu->setObjectName(QStringLiteral("helpMenu"));
    helpItem = helpMenu->addAction(QStringLiteral("Snapdeck Help"));
    helpItem->setObjectName(QStringLiteral("helpItem"));
    helpItem->setShortcut(QKeySequence(Qt::Key_F1));

    for (QMenu* menu : {projectMenu, logMenu, remoteMenu, helpMenu}) menu->setParent(nullptr);

    connect(aboutItem, &QAction::triggered, this, [this] { mAbout(); });
    connect(aboutMuiItem, &QAction::triggered, this, [this] { mAboutMui(); });
    connect(iconifyItem, &QAction::triggered, this, [this] { mIconify(); });
    connect(quitItem, &QAction::triggered, this, &App::requestQuit);
    connect(showLogItem, &QAction::triggered, this, [this] { mShowLog(); });
    connect(showFpsItem, &QAction::toggled, this, [this](bool on) { mSetShowFps(on ? 1 : 0); });
    connect(helpItem, &QAction::triggered, this, &App::openHelp);
}

toolkit::FramingOptions App::framing() const { return {showFps != 0, showGrid != 0, showHistogram != 0}; }

void App::repaintOnFramingChange(QWidget* widget) {
    for (QAction* item : {showGridItem, showHistogramItem})
        if (item) connect(item, &QAction::toggled, widget, qOverload<>(&QWidget::update), Qt::UniqueConnection);
}

void App::installMenus(QMainWindow* window) {
    QMenuBar* bar = window->menuBar();
    bar->addMenu(projectMenu);
    bar->addMenu(logMenu);
    bar->addMenu(remoteMenu);
    bar->addMenu(helpMenu);
    // The menus are shared, so their shortcuts need the window's own
    // actions to be found in it.
    window->addActions(
        {aboutItem, iconifyItem, quitItem, showLogItem, showFpsItem, showHistogramItem, showGridItem, helpItem});
}

void App::setShowFpsEnabled(bool enabled) { showFpsItem->setEnabled(enabled); }

RemoteWindow* App::makeRemoteWindow(CameraWindow* owner, CameraWindowRecord* record) {
    return remoteFactory ? remoteFactory(owner, record) : nullptr;
}

void App::openHelp() {
    const QString path = resolved(kHelpFile);
    if (!QFileInfo::exists(path)) {
        HelpFailed("The help document is missing", "it belongs at", path);
        return;
    }
    toolkit::OpenDocument(path, [path](const std::string& reason) {
        HelpFailed("Nothing could show the help document: " + reason, "it is at", path);
    });
}

uint32_t App::doMethod(uint32_t method, intptr_t arg) {
    switch (method) {
    case ids::mInitApp: return mInitApp();
    case ids::mExitApp: return mExitApp();
    case ids::mLoadSettings: return mLoadSettings();
    case ids::mAbout: return mAbout();
    case ids::mAboutMui: return mAboutMui();
    case ids::mIconify: return mIconify();
    case ids::mShowLog: return mShowLog();
    case ids::mSetShowFps: return mSetShowFps(int32_t(arg));
    }
    return 0;
}

uint32_t App::mInitApp() {
    toolkit::SleepGuard asleep(&m_toolkit);
    app::AppContext* context = app::Context();
    logWindow = new LogWindow(this, context ? &context->pool : nullptr);
    uint32_t ok = 0;
    if (logWindow) {
        LogMsg(kLogStd, "Application started, log system ready...");
        for (const std::string& note : m_portNotes) LogMsg(kLogStd, "%s", note.c_str());
        if (!m_portError.isEmpty())
            LogMsg(kLogError, "Command port not available: %s", m_portError.toLocal8Bit().constData());
        ok = InitCamera(this) ? 1 : 0;
    }
    return ok;
}

uint32_t App::mExitApp() {
    toolkit::SleepGuard asleep(&m_toolkit);
    // The program is ending: a camera that has stopped answering, or stops
    // now, is waited for once, not once for every step of the shutdown.
    // One that answers is left as always.
    HoldCameraStop();
    if (cameraWindow) cameraWindow->mExitCamera();
    return 0;
}

uint32_t App::mLoadSettings() {
    // The permanent copy is read afresh; controls and windows restore their
    // state from it when they are built.
    QSettings(toolkit::kSettingsOrganisation, toolkit::kSettingsApplication).sync();
    return 0;
}

uint32_t App::mAbout() {
    AboutWindow about;
    about.mShowAbout();
    return 0;
}

uint32_t App::mAboutMui() {
    toolkit::ModalGuard modal;
    QMessageBox::aboutQt(QApplication::activeWindow(), QStringLiteral("About Qt"));
    return 0;
}

uint32_t App::mIconify() {
    if (m_iconified) return 0;
    m_iconifiedWindows.clear();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip)
            m_iconifiedWindows.emplace_back(w);
    m_iconified = true;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        if (!m_tray) {
            m_tray = new QSystemTrayIcon(QApplication::windowIcon());
            m_tray->setToolTip(QStringLiteral("Snapdeck"));
            connect(m_tray, &QSystemTrayIcon::activated, this, [this] { uniconify(); });
        }
        m_tray->show();
        for (auto& w : m_iconifiedWindows) w->hide();
    } else {
        for (auto& w : m_iconifiedWindows) w->showMinimized();
    }
    return 0;
}

void App::uniconify() {
    if (!m_iconified) {
        if (cameraWindow) {
            cameraWindow->showNormal();
            cameraWindow->raise();
            cameraWindow->activateWindow();
        }
        return;
    }
    m_iconified = false;
    if (m_tray) m_tray->hide();
    for (auto& w : m_iconifiedWindows) {
        if (!w) continue;
        w->showNormal();
        w->raise();
    }
    m_iconifiedWindows.clear();
}

uint32_t App::mShowLog() {
    if (!logWindow) return 0;
    logWindow->show();
    logWindow->raise();
    logWindow->activateWindow();
    return 0;
}

uint32_t App::mSetShowFps(int32_t state) {
    showFps = state;
    return 0;
}

void App::requestQuit() {
    if (!m_ending && m_toolkit.takeQuit()) return;
    if (m_quit) return;
    m_quit = true;
    // Only a running loop can take it; outside one, Qt would keep the
    // request and cut short the next wait instead.
    if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(0);
}

void App::exec() {
    if (m_quit) return;
    m_looping = true;
    QApplication::exec();
    m_looping = false;
}

void App::endOnSignal() {
    if (m_ending) return;
    m_ending = true;
    m_quit = true;
    HoldCameraStop();
    m_toolkit.unwind();
    // Only the main loop is left: its exit also ends the loops nested in
    // it, and any started before it has returned.
    if (m_looping) QCoreApplication::exit(0);
}

void App::endWithoutDisplay() {
    LogMsg(kLogError, "The display has gone: leaving the camera as at a quit");
    // A transfer that waits no longer lets windows repaint.
    SetTransferWaitHook(nullptr);
    endOnSignal();
    mExitApp();
    if (m_port) m_port->port().stopServing();
}

std::string App::startChecklist() const {
    const LogList* log = CurrentLogList();
    return StartChecklist(log ? CameraReasons(*log) : std::vector<std::string>{},
                          platform::files::ResolvePath(kHelpFile));
}
