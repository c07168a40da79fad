// SPDX-License-Identifier: GPL-3.0-or-later
// The application object: menus and their states, About, About Qt, the
// error requester, quitting.

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QScreen>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "gui/app/about_window.h"
#include "gui/app/app.h"
#include "gui/app/error_request.h"
#include "gui/app/port_link.h"
#include "gui/app/version.h"
#include "gui/camera/camera_window.h"
#include "gui/camera/remote_window.h"
#include "core/usb/stop_request.h"
#include "fake_remote.h"
#include "gui_fixture.h"
#include "gui/log/log_window.h"
#include "log_capture.h"
#include "platform/port/port_client.h"
#include "platform/usb/usb_stack.h"

// Drives a whole App on a virtual USB stack and checks what its menus, modal windows, command port
// and shutdown do. init() builds a fresh environment, stack and application for each test; a test
// that needs a command port or other settings drops m_app and builds its own. Calls that open a
// modal window return only when it has closed, so a WhenReady callback is registered first, acts
// on the window from inside that call and leaves its findings in locals for checks afterwards.
// Tests that call mInitApp() end the program with mExitApp().
class AppTest : public QObject {
    Q_OBJECT
    std::unique_ptr<GuiFixture> m_fixture;
    // The application gets a plain pointer to this stack, so the stack must outlive it. The
    // members are declared in that order, and cleanup() resets them in reverse.
    std::unique_ptr<platform::usb::UsbStack> m_usb;
    std::unique_ptr<App> m_app;

private slots:
    // A check that fails in here makes Qt Test skip the test function, so the tests can rely on an
    // open stack and a created application.
    void init() {
        m_fixture = std::make_unique<GuiFixture>();
        qputenv("SNAPDECK_VIRTUAL_CAMERAS", "1");
        // A fault list left in the caller's environment must not reach the virtual camera.
        qunsetenv("SNAPDECK_VIRTUAL_FAULTS");
        m_usb = platform::usb::CreateUsbStack("virtual");
        QVERIFY(m_usb->open());
        // The false leaves out the command port; the tests that need one build App without
        // options.
        m_app = std::make_unique<App>(m_usb.get(), App::Options{false});
        QVERIFY(m_app->created());
        // The fake belongs to this one App object, so a test that replaces m_app has to install it
        // again if it wants it.
        FakeRemote::install(m_app.get());
    }
    void cleanup() {
        // This stop request is not tied to an App object, so it would outlast the application and
        // carry over from a signal test into the next one.
        ClearCameraStop();
        m_app.reset();
        m_usb.reset();
        m_fixture.reset();
    }

    // Table-driven: one row for each item gives its object name, text, shortcut and enabled state
    // just after start. Show FPS is the one disabled item, since no remote window is open yet.
    void menusHaveTheirTitlesShortcutsAndStates() {
        struct Row {
            const char* name;
            const char* text;
            QKeySequence key;
            bool enabled;
        } rows[] = {
            {"aboutItem", "About...", QKeySequence(Qt::CTRL | Qt::Key_Question), true},
            {"aboutMuiItem", "About Qt...", QKeySequence(), true},
            {"iconifyItem", "Iconify", QKeySequence(Qt::CTRL | Qt::Key_I), true},
            {"quitItem", "Quit", QKeySequence(Qt::CTRL | Qt::Key_Q), true},
            {"showLogItem", "Show log...", QKeySequence(Qt::CTRL | Qt::Key_L), true},
            {"showFpsItem", "Show FPS", QKeySequence(Qt::CTRL | Qt::Key_F), false},
            {"showHistogramItem", "Show histogram", QKeySequence(Qt::CTRL | Qt::Key_H), true},
            {"showGridItem", "Show grid", QKeySequence(Qt::CTRL | Qt::Key_G), true},
        };
        for (const Row& r : rows) {
            QAction* a = nullptr;
            // The table does not say which menu holds an item, so the three are searched in turn
            // and the first hit is kept.
            for (QMenu* m : {m_app->projectMenu, m_app->logMenu, m_app->remoteMenu})
                if (!a) a = m->findChild<QAction*>(r.name);
            // The name is the failure message, as the loop would otherwise not tell which row
            // failed.
            QVERIFY2(a, r.name);
            QCOMPARE(a->text(), QString(r.text));
            QCOMPARE(a->shortcut(), r.key);
            QCOMPARE(a->isEnabled(), r.enabled);
        }
        // Disabled but already checked: the option is on before there is a window to show it in.
        QVERIFY(m_app->showFpsItem->isCheckable() && m_app->showFpsItem->isChecked());
        QCOMPARE(m_app->showFps, 1);
        QStringList titles;
        // The ampersand that marks a menu's mnemonic key is not part of the title compared here.
        for (QMenu* m : {m_app->projectMenu, m_app->logMenu, m_app->remoteMenu}) titles << m->title().remove('&');
        QCOMPARE(titles, (QStringList{"Project", "Log", "Remote"}));
    }

    // Opens the log with a shortcut typed in the camera window, then quits with one typed in the
    // log window, so both windows are shown to carry the menus.
    void menuShortcutsWorkInEveryWindowWithTheMenus() {
        QVERIFY(m_app->mInitApp());
        CameraWindow* camera = m_app->cameraWindow;
        QVERIFY(QTest::qWaitForWindowExposed(camera));
        // Shortcuts are delivered only in the active window, so each window is exposed and
        // activated before its key is sent.
        QApplication::setActiveWindow(camera);
        QTest::keyClick(camera, Qt::Key_L, Qt::ControlModifier);
        QVERIFY(m_app->logWindow->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(m_app->logWindow));
        QApplication::setActiveWindow(m_app->logWindow);
        QTest::keyClick(m_app->logWindow, Qt::Key_Q, Qt::ControlModifier);
        // The shortcut only asks for the end; the shutdown itself is still left to mExitApp().
        QVERIFY(m_app->quitRequested());
        m_app->mExitApp();
    }

    void startOpensTheLogAndTheCamera() {
        QVERIFY(m_app->mInitApp());
        QVERIFY(m_app->logWindow && m_app->cameraWindow);
        // The log window exists from the start, so that early messages have a place to go, but it
        // stays hidden until it is asked for.
        QVERIFY(!m_app->logWindow->isVisible());
        QVERIFY(m_app->cameraWindow->isVisible());
        QCOMPARE(m_app->cameraWindow->menuBar()->actions().size(), 4);
        m_app->showLogItem->trigger();
        QVERIFY(m_app->logWindow->isVisible());
        QCOMPARE(m_app->logWindow->list().size() > 0, true);
        // Sized from the entry's own field, so the buffer follows if that field changes.
        char text[sizeof(LogEntry::text)];
        QCOMPARE(QString(LogFieldPlain(m_app->logWindow->list().at(0).text, text, sizeof text)),
                 QString("Application started, log system ready..."));
        m_app->mExitApp();
    }

    // Follows the item through a remote window that opens, closes and is then refused.
    // mOpenRemote() answers 1 when the window is there and 0 when it is not.
    void showFpsIsEnabledOnlyWhileARemoteWindowIsOpen() {
        QVERIFY(m_app->mInitApp());
        CameraWindow* camera = m_app->cameraWindow;
        QVERIFY(!m_app->showFpsItem->isEnabled());
        QCOMPARE(camera->mOpenRemote(), 1u);
        QVERIFY(m_app->showFpsItem->isEnabled());
        m_app->showFpsItem->trigger();  // a checkmark: choosing it clears it
        QCOMPARE(m_app->showFps, 0);
        m_app->showFpsItem->trigger();
        QCOMPARE(m_app->showFps, 1);
        camera->mCloseRemote();
        QVERIFY(!m_app->showFpsItem->isEnabled());

        // The fake window now fails its start. A refusal must leave neither a window pointer in
        // the camera window's record nor an enabled menu item.
        FakeRemote::initResult = false;
        QCOMPARE(camera->mOpenRemote(), 0u);
        QVERIFY(!camera->record().remoteWindow);
        QVERIFY(!m_app->showFpsItem->isEnabled());
        m_app->mExitApp();
    }

    void framingAidsToggleAndAreRememberedForTheNextStart() {
        QVERIFY(m_app->showHistogramItem->isCheckable() && !m_app->showHistogramItem->isChecked());
        QVERIFY(m_app->showGridItem->isCheckable() && !m_app->showGridItem->isChecked());
        QCOMPARE(m_app->showHistogram, 0);
        QCOMPARE(m_app->showGrid, 0);
        // The new item must sit directly below Show FPS.
        QCOMPARE(m_app->remoteMenu->actions().indexOf(m_app->showHistogramItem),
                 m_app->remoteMenu->actions().indexOf(m_app->showFpsItem) + 1);
        m_app->showHistogramItem->trigger();
        QCOMPARE(m_app->showHistogram, 1);
        // On and off again: the next start then has one aid to restore as on and the other as off,
        // which a single default for both could not imitate.
        m_app->showGridItem->trigger();
        m_app->showGridItem->trigger();
        QCOMPARE(m_app->showGrid, 0);

        // Without this reset both applications would exist for a moment, because make_unique
        // builds the new one before the assignment destroys the old one.
        m_app.reset();
        m_app = std::make_unique<App>(m_usb.get(), App::Options{false});
        // Checked before mInitApp(), so the remembered states must already be applied when the
        // object is constructed.
        QVERIFY(m_app->showHistogramItem->isChecked());
        QCOMPARE(m_app->showHistogram, 1);
        QVERIFY(!m_app->showGridItem->isChecked());
        QCOMPARE(m_app->showGrid, 0);
        // The shortcut works in a window with the menus.
        QVERIFY(m_app->mInitApp());
        CameraWindow* camera = m_app->cameraWindow;
        QVERIFY(QTest::qWaitForWindowExposed(camera));
        QApplication::setActiveWindow(camera);
        QTest::keyClick(camera, Qt::Key_G, Qt::ControlModifier);
        QCOMPARE(m_app->showGrid, 1);
        m_app->mExitApp();
    }

    // Qt Test runs the function of the same name without _data once for each row.
    void aboutIsModalAndEndsByOkOrCloseGadget_data() {
        QTest::addColumn<bool>("useOk");
        QTest::newRow("Ok") << true;
        QTest::newRow("close gadget") << false;
    }
    void aboutIsModalAndEndsByOkOrCloseGadget() {
        QFETCH(bool, useOk);
        QVERIFY(m_app->mInitApp());
        int aboutWindows = 0;
        // The starting values are the opposite of what is expected below, so the checks fail if
        // the callback never ran.
        bool cameraBusy = false, aboutBusy = true, okFocused = false;
        QString text;
        // Registered before mAbout(), which does not return while the window is open. Returning
        // false means the window is not there yet.
        WhenReady([&] {
            auto* about = FindWindow<AboutWindow>("AboutWindow");
            if (!about) return false;
            for (QWidget* w : QApplication::topLevelWidgets())
                aboutWindows += (w->objectName() == "AboutWindow" && w->isVisible());
            cameraBusy = ShowsBusy(m_app->cameraWindow);
            aboutBusy = ShowsBusy(about);
            // The application has a focus widget only while one of its windows is active, so the
            // About window's own focus widget is accepted as well.
            okFocused = QApplication::focusWidget() == about->findChild<QPushButton*>("aboutOk") ||
                        about->focusWidget() == about->findChild<QPushButton*>("aboutOk");
            text = about->findChild<QLabel*>("aboutText")->text();
            if (useOk)
                about->findChild<QPushButton*>("aboutOk")->click();
            else
                about->close();
            return true;
        });
        QCOMPARE(m_app->mAbout(), 0u);
        QCOMPARE(aboutWindows, 1);
        QVERIFY(cameraBusy);
        QVERIFY(!aboutBusy);
        QVERIFY(okFocused);
        // The label holds rich text, so the version is looked for in its HTML-escaped form.
        QVERIFY(text.contains(QString::fromLatin1(app::VersionText()).toHtmlEscaped()));
        QVERIFY(text.contains("Independent JPEG Group"));
        QVERIFY(text.contains("GNU GPL version 3 or later"));
        QVERIFY(!FindWindow<AboutWindow>("AboutWindow"));
        // The camera window must be usable again once the modal window is gone.
        QVERIFY(!ShowsBusy(m_app->cameraWindow));
        m_app->mExitApp();
    }

    // Presses O in the About window and records the window's place, so one run checks both the key
    // and the position.
    void aboutEndsOnItsOKeyAndStaysOnScreen() {
        QVERIFY(m_app->mInitApp());
        CameraWindow* camera = m_app->cameraWindow;
        // A camera window at the very top: the About window, taller than
        // it, must not be centred off the screen's edge.
        camera->move(0, 0);
        QVERIFY(QTest::qWaitForWindowExposed(camera));
        QApplication::setActiveWindow(camera);
        QRect placed, screen;
        bool ended = false;
        WhenReady([&] {
            auto* about = FindWindow<AboutWindow>("AboutWindow");
            if (!about || !QTest::qWaitForWindowExposed(about)) return false;
            placed = about->geometry();
            screen = about->screen()->availableGeometry();
            QApplication::setActiveWindow(about);
            QTest::keyClick(about, Qt::Key_O);
            // A fallback for a key that does nothing: after 2 s it clears ended and closes the
            // window, so the test fails in place of hanging. With about as its context the timer
            // dies with the window, and ended stays true when the key worked.
            QTimer::singleShot(2000, about, [&] {
                ended = false;
                about->close();
            });
            ended = true;
            return true;
        });
        QCOMPARE(m_app->mAbout(), 0u);
        QVERIFY(ended);  // by its key, not by the fallback close
        // The availableGeometry() of the screen leaves out panels and docks, so the window must
        // not reach under those either.
        QVERIFY2(screen.contains(placed),
                 qPrintable(
                     QString("%1,%2 %3x%4").arg(placed.x()).arg(placed.y()).arg(placed.width()).arg(placed.height())));
        m_app->mExitApp();
    }

    // Sends QUIT through the port while the About window is open. The command must close that
    // window and be answered, but not end the program.
    void portQuitDuringAboutEndsOnlyTheAboutWindowAndIsAnswered() {
        m_app.reset();
        m_app = std::make_unique<App>(m_usb.get());
        QVERIFY(m_app->created() && m_app->port());
        FakeRemote::install(m_app.get());
        QVERIFY(m_app->mInitApp());
        const std::string path = m_app->port()->path();
        std::string reply, error;
        std::thread client;
        WhenReady([&] {
            if (!FindWindow<AboutWindow>("AboutWindow")) return false;
            // The command is sent from a thread because this one is inside mAbout(), whose event
            // loop has to run for the port to be served.
            client = std::thread([&] { platform::port::SendCommand(path, "QUIT", 10000, &reply, &error); });
            return true;
        });
        QTimer fallback;
        fallback.setSingleShot(true);
        connect(&fallback, &QTimer::timeout, [] {
            if (auto* about = FindWindow<AboutWindow>("AboutWindow")) about->close();
        });
        // Fires before the client's limit of 10000, so a QUIT that does not close the window shows
        // up in the elapsed-time check below and not as an endless wait.
        fallback.start(8000);
        QElapsedTimer clock;
        clock.start();
        m_app->mAbout();
        fallback.stop();
        // The thread writes reply and error through pointers, so they may be read only after the
        // join.
        client.join();
        QVERIFY2(clock.elapsed() < 8000, "the About window waited for its close gadget");
        QCOMPARE(QString::fromStdString(reply), QString("OK 0"));
        // QUIT was spent on the modal window; the request that follows shows that quitting still
        // works afterwards.
        QVERIFY(!m_app->quitRequested());
        // The program goes on; a later quit ends it.
        m_app->requestQuit();
        QVERIFY(m_app->quitRequested());
        m_app->mExitApp();
    }

    void signalClosesTheModalWindowAndEndsEveryWait_data() {
        QTest::addColumn<bool>("requester");
        QTest::newRow("About") << false;
        QTest::newRow("file requester") << true;
    }
    // Signals the end while a modal window is open, in one row the About window and in the other
    // the log's file requester, and then checks that the window closed, that waits end early and
    // that the shutdown is complete.
    void signalClosesTheModalWindowAndEndsEveryWait() {
        QFETCH(bool, requester);
        QVERIFY(m_app->mInitApp());
        int signalled = 0;
        WhenReady([&] {
            // The cast gives both branches the common type QWidget*, which the conditional
            // operator cannot find by itself for two unrelated window classes.
            QWidget* modal = requester ? static_cast<QWidget*>(FindWindow<QFileDialog>("logFileRequester"))
                                       : FindWindow<AboutWindow>("AboutWindow");
            if (!modal) return false;
            ++signalled;
            m_app->endOnSignal();
            m_app->endOnSignal();  // a second one changes nothing
            return true;
        });
        if (requester)
            m_app->logWindow->mSaveLog();
        else
            m_app->mAbout();
        // Proves that the callback met the window, and only once; without it the checks below
        // could pass on a window that never opened.
        QCOMPARE(signalled, 1);
        QVERIFY(m_app->quitRequested());
        QVERIFY(!FindWindow<AboutWindow>("AboutWindow"));
        QVERIFY(!FindWindow<QFileDialog>("logFileRequester"));
        // Waits started now end at once instead of holding the shutdown.
        QElapsedTimer clock;
        clock.start();
        // Started after the signal on purpose: the request to stop must also hold for waits that
        // begin later.
        toolkit::Delay(100);
        QVERIFY(clock.elapsed() < 1000);
        // Created just before the exit, so the line found below was written by this shutdown.
        LogCapture log;
        m_app->mExitApp();
        QVERIFY(log.contains("[end] mExitCamera()"));
    }

    // Space toggles a focused check box, and here it must do only that: the log must show no
    // mTakeShoot() while the box goes on and off again.
    void spaceOnTheFocusedCameraButtonBoxTogglesItAndTakesNoPicture() {
        // Replaces the fake from init(), because the test needs the real window with its check
        // box.
        m_app->remoteFactory = MakeRemoteWindow;
        QVERIFY(m_app->mInitApp());
        QCOMPARE(m_app->cameraWindow->mOpenRemote(), 1u);
        auto* remote = FindWindow<QWidget>("RemoteWindow");
        QVERIFY(remote && QTest::qWaitForWindowExposed(remote));
        QApplication::setActiveWindow(remote);
        auto* check = remote->findChild<QCheckBox*>("cameraButtonCheck");
        QVERIFY(check);
        check->setFocus();
        LogCapture log;
        QTest::keyClick(check, Qt::Key_Space);
        QVERIFY(check->isChecked());
        QTest::keyClick(check, Qt::Key_Space);
        QVERIFY(!check->isChecked());
        QVERIFY(!log.contains("[bgn] mTakeShoot()"));
        m_app->mExitApp();
    }

    // Starts a shot that waits for the camera's button, sends the signal during the wait and
    // expects the shot to be given up without a capture or a file.
    void signalEndsACameraButtonWaitWithoutAPicture() {
        qputenv("SNAPDECK_VIRTUAL_BUTTON", "0");  // the button never comes
        // The application goes first because the next assignment destroys the stack it points to.
        // The new stack is created with the button setting already in the environment.
        m_app.reset();
        m_usb = platform::usb::CreateUsbStack("virtual");
        QVERIFY(m_usb->open());
        m_app = std::make_unique<App>(m_usb.get(), App::Options{false});
        QVERIFY(m_app->mInitApp());
        QCOMPARE(m_app->cameraWindow->mOpenRemote(), 1u);
        auto* remote = FindWindow<QWidget>("RemoteWindow");
        QVERIFY(remote);
        remote->findChild<QCheckBox*>("cameraButtonCheck")->setChecked(true);
        // click() does not return until the wait is over, so the signal has to come from a timer
        // that fires inside it.
        QTimer::singleShot(300, m_app.get(), [this] { m_app->endOnSignal(); });
        LogCapture log;
        remote->findChild<QPushButton*>("shootButton")->click();
        QVERIFY(m_app->quitRequested());
        QVERIFY(!log.contains("Initiating capture..."));
        QVERIFY(!QFile::exists(m_fixture->path("ram") + "/picture.jpg"));
        m_app->mExitApp();
        // init() does not touch this variable, so it would otherwise stay set for the tests that
        // follow.
        qunsetenv("SNAPDECK_VIRTUAL_BUTTON");
    }

    // The version is 1.3, then a processor name ending in -linux in square brackets, then a date
    // of two, two and four digits in parentheses. The cookie and Qt's application version must
    // both be built on the same text.
    void versionTextAndCookie() {
        const QString version = QString::fromLatin1(app::VersionText());
        QVERIFY2(
            QRegularExpression(R"(^1\.3 \[[A-Za-z0-9_]+-linux\] \(\d\d\.\d\d\.\d{4}\)$)").match(version).hasMatch(),
            qPrintable(version));
        QCOMPARE(QString::fromLatin1(app::VersionCookie()), "$VER: Snapdeck " + version);
        QCOMPARE(QCoreApplication::applicationVersion(), version);
    }

    void aboutQtOpensTheToolkitsBox() {
        QString title;
        WhenReady([&] {
            // This box is Qt's own, so it is found as the active modal widget and not by an object
            // name.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return false;
            title = box->windowTitle();
            box->close();
            return true;
        });
        m_app->aboutMuiItem->trigger();
        QCOMPARE(title, QString("About Qt"));
        // After the box closes the application must not be left in its busy state.
        QVERIFY(m_app->toolkit()->isIdle());
    }

    void errorRequestShowsPercentSignsUnchanged() {
        // Not a terminal: the message goes to a requester.
        const int saved = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        QString text, title;
        WhenReady([&] {
            auto* box = FindWindow<QMessageBox>("errorRequester");
            if (!box) return false;
            text = box->text();
            title = box->windowTitle();
            box->buttons().value(0)->click();
            return true;
        });
        // The argument itself contains format signs. If the finished message were formatted a
        // second time, its %s and %lu would be read as conversions without arguments.
        ErrorRequest("%s", "100% sure: %s %lu");
        // Put back before the checks: a failing QCOMPARE returns at once and would leave the error
        // output redirected for the rest of the run.
        dup2(saved, STDERR_FILENO);
        close(saved);
        close(null);
        QCOMPARE(text, QString("100% sure: %s %lu"));
        QCOMPARE(title, QString::fromUtf8("Snapdeck \u00b7 Error"));
    }

    void quitAndTheCameraWindowsCloseGadgetEndTheLoop_data() {
        QTest::addColumn<bool>("viaMenu");
        QTest::newRow("menu Quit") << true;
        QTest::newRow("close gadget") << false;
    }
    void quitAndTheCameraWindowsCloseGadgetEndTheLoop() {
        QFETCH(bool, viaMenu);
        QVERIFY(m_app->mInitApp());
        // Queued for the event loop, so the quit arrives once exec() is running; exec() returning
        // is itself part of the test.
        QTimer::singleShot(0, m_app.get(), [&] {
            if (viaMenu)
                m_app->quitItem->trigger();
            else
                m_app->cameraWindow->close();
        });
        QApplication::exec();
        QVERIFY(m_app->quitRequested());
        LogCapture log;
        m_app->mExitApp();
        QVERIFY(log.contains("[end] mExitCamera()"));
    }

    // A command that arrives while the application sleeps must stay pending and be carried out
    // after wake().
    void portCommandsWaitWhileTheApplicationSleeps() {
        m_app.reset();
        m_app = std::make_unique<App>(m_usb.get());
        QVERIFY(m_app->created());
        QVERIFY(m_app->port());
        // A second application finds the live port.
        QVERIFY(!App(m_usb.get()).created());

        const std::string path = m_app->port()->path();
        std::string reply, error;
        m_app->toolkit()->sleep();
        std::thread client([&] { platform::port::SendCommand(path, "QUIT", 10000, &reply, &error); });
        // Keeps the event loop running for 150 ms, so the command has time to arrive and a port
        // that ignored the sleep would act on it.
        QTest::qWait(150);
        QVERIFY(!m_app->quitRequested());
        m_app->toolkit()->wake();
        // The command is handled by the event loop, so the check is repeated while events run and
        // not made just once.
        QTRY_VERIFY(m_app->quitRequested());
        QTRY_VERIFY(!reply.empty());
        client.join();
        QCOMPARE(QString::fromStdString(reply), QString("OK 0"));
    }

    // Offers a runtime directory that every user can write to. The port must then be created under
    // TMPDIR, and the log must say why.
    void anUnsafeRuntimeDirectoryIsPassedOverAndLogged() {
        m_app.reset();
        const QString runtime = m_fixture->path("open-runtime");
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(QFile::setPermissions(runtime, QFileDevice::Permissions(0x7777)));  // rwx for all
        const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR"), oldTmp = qgetenv("TMPDIR");
        // Both variables are set before the application is built, since its port already has a
        // path right after construction.
        qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
        qputenv("TMPDIR", m_fixture->path("tmp").toLocal8Bit());
        QVERIFY(QDir().mkpath(m_fixture->path("tmp")));
        m_app = std::make_unique<App>(m_usb.get());
        QVERIFY(m_app->port());
        // The fallback directory carries the user ID: for user 1000 the socket is
        // tmp/snapdeck-1000/Snapdeck.sock.
        const std::string fallback = m_fixture->path("tmp").toStdString() + "/snapdeck-" + std::to_string(geteuid());
        QCOMPARE(QString::fromStdString(m_app->port()->path()), QString::fromStdString(fallback + "/Snapdeck.sock"));
        QVERIFY(m_app->mInitApp());
        bool logged = false;
        const LogList& list = m_app->logWindow->list();
        for (size_t i = 0; i < list.size(); ++i) {
            const std::string text = list.at(i).text;
            // Both parts must stand in the same entry, so the reason and the directory used in its
            // place are reported together.
            logged = logged || (text.find("not used (writable by other users)") != std::string::npos &&
                                text.find(fallback) != std::string::npos);
        }
        QVERIFY(logged);
        m_app->mExitApp();
        m_app.reset();
        qputenv("XDG_RUNTIME_DIR", oldRuntime);
        qputenv("TMPDIR", oldTmp);
    }

    void iconifyHidesAllWindowsAndShowBringsThemBack() {
        QVERIFY(m_app->mInitApp());
        // Opened first, so that two windows have to come back and not just the camera window.
        m_app->mShowLog();
        m_app->iconifyItem->trigger();
        QVERIFY(m_app->iconified());
        // Either state counts as iconified; the test does not depend on which way the windows are
        // put away.
        QVERIFY(m_app->cameraWindow->isHidden() || m_app->cameraWindow->isMinimized());
        m_app->uniconify();
        QVERIFY(!m_app->iconified());
        QVERIFY(m_app->cameraWindow->isVisible() && !m_app->cameraWindow->isMinimized());
        QVERIFY(m_app->logWindow->isVisible());
        m_app->mExitApp();
    }
};

QTEST_MAIN(AppTest)
#include "app_test.moc"
