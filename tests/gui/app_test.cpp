// The application object: menus and their states, About, About Qt, the
// error requester, quitting.

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "app/about_window.h"
#include "app/app.h"
#include "app/error_request.h"
#include "app/port_link.h"
#include "app/version.h"
#include "camera/camera_window.h"
#include "fake_remote.h"
#include "gui_fixture.h"
#include "log/log_window.h"
#include "log_capture.h"
#include "platform/port/port_client.h"
#include "platform/usb/usb_stack.h"

class AppTest : public QObject {
    Q_OBJECT
    std::unique_ptr<GuiFixture> m_fixture;
    std::unique_ptr<platform::usb::UsbStack> m_usb;
    std::unique_ptr<App> m_app;

private slots:
    void init() {
        m_fixture = std::make_unique<GuiFixture>();
        qputenv("SNAPDECK_VIRTUAL_CAMERAS", "1");
        qunsetenv("SNAPDECK_VIRTUAL_FAULTS");
        m_usb = platform::usb::CreateUsbStack("virtual");
        QVERIFY(m_usb->open());
        m_app = std::make_unique<App>(m_usb.get(), App::Options{false});
        QVERIFY(m_app->created());
        FakeRemote::install(m_app.get());
    }
    void cleanup() {
        m_app.reset();
        m_usb.reset();
        m_fixture.reset();
    }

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
            for (QMenu* m : {m_app->projectMenu, m_app->logMenu, m_app->remoteMenu})
                if (!a) a = m->findChild<QAction*>(r.name);
            QVERIFY2(a, r.name);
            QCOMPARE(a->text(), QString(r.text));
            QCOMPARE(a->shortcut(), r.key);
            QCOMPARE(a->isEnabled(), r.enabled);
        }
        QVERIFY(m_app->showFpsItem->isCheckable() && m_app->showFpsItem->isChecked());
        QCOMPARE(m_app->showFps, 1);
        QStringList titles;
        for (QMenu* m : {m_app->projectMenu, m_app->logMenu, m_app->remoteMenu}) titles << m->title().remove('&');
        QCOMPARE(titles, (QStringList{"Project", "Log", "Remote"}));
    }

    void menuShortcutsWorkInEveryWindowWithTheMenus() {
        QVERIFY(m_app->mInitApp());
        CameraWindow* camera = m_app->cameraWindow;
        QVERIFY(QTest::qWaitForWindowExposed(camera));
        QApplication::setActiveWindow(camera);
        QTest::keyClick(camera, Qt::Key_L, Qt::ControlModifier);
        QVERIFY(m_app->logWindow->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(m_app->logWindow));
        QApplication::setActiveWindow(m_app->logWindow);
        QTest::keyClick(m_app->logWindow, Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(m_app->quitRequested());
        m_app->mExitApp();
    }

    void startOpensTheLogAndTheCamera() {
        QVERIFY(m_app->mInitApp());
        QVERIFY(m_app->logWindow && m_app->cameraWindow);
        QVERIFY(!m_app->logWindow->isVisible());
        QVERIFY(m_app->cameraWindow->isVisible());
        QCOMPARE(m_app->cameraWindow->menuBar()->actions().size(), 4);
        m_app->showLogItem->trigger();
        QVERIFY(m_app->logWindow->isVisible());
        QCOMPARE(m_app->logWindow->list().size() > 0, true);
        char text[sizeof(LogEntry::text)];
        QCOMPARE(QString(LogFieldPlain(m_app->logWindow->list().at(0).text, text, sizeof text)),
                 QString("Application started, log system ready..."));
        m_app->mExitApp();
    }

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
        QCOMPARE(m_app->remoteMenu->actions().indexOf(m_app->showHistogramItem),
                 m_app->remoteMenu->actions().indexOf(m_app->showFpsItem) + 1);
        m_app->showHistogramItem->trigger();
        QCOMPARE(m_app->showHistogram, 1);
        m_app->showGridItem->trigger();
        m_app->showGridItem->trigger();
        QCOMPARE(m_app->showGrid, 0);

        m_app.reset();
        m_app = std::make_unique<App>(m_usb.get(), App::Options{false});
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

    void aboutIsModalAndEndsByOkOrCloseGadget_data() {
        QTest::addColumn<bool>("useOk");
        QTest::newRow("Ok") << true;
        QTest::newRow("close gadget") << false;
    }
    void aboutIsModalAndEndsByOkOrCloseGadget() {
        QFETCH(bool, useOk);
        QVERIFY(m_app->mInitApp());
        int aboutWindows = 0;
        bool cameraBusy = false, aboutBusy = true, okFocused = false;
        QString text;
        WhenReady([&] {
            auto* about = FindWindow<AboutWindow>("AboutWindow");
            if (!about) return false;
            for (QWidget* w : QApplication::topLevelWidgets())
                aboutWindows += (w->objectName() == "AboutWindow" && w->isVisible());
            cameraBusy = HasBusyShield(m_app->cameraWindow);
            aboutBusy = HasBusyShield(about);
            okFocused = QApplication::focusWidget() == about->findChild<QPushButton*>("aboutOk") ||
                        about->focusWidget() == about->findChild<QPushButton*>("aboutOk");
            text = about->findChild<QLabel*>("aboutText")->text();
            if (useOk) about->findChild<QPushButton*>("aboutOk")->click();
            else about->close();
            return true;
        });
        QCOMPARE(m_app->mAbout(), 0u);
        QCOMPARE(aboutWindows, 1);
        QVERIFY(cameraBusy);
        QVERIFY(!aboutBusy);
        QVERIFY(okFocused);
        QVERIFY(text.contains(QString::fromLatin1(app::VersionText()).toHtmlEscaped()));
        QVERIFY(text.contains("Independent JPEG Group"));
        QVERIFY(!FindWindow<AboutWindow>("AboutWindow"));
        QVERIFY(!HasBusyShield(m_app->cameraWindow));
        m_app->mExitApp();
    }

    void versionTextAndCookie() {
        const QString version = QString::fromLatin1(app::VersionText());
        QVERIFY2(QRegularExpression(R"(^1\.3 \[[A-Za-z0-9_]+-linux\] \(\d\d\.\d\d\.\d{4}\)$)").match(version).hasMatch(),
                 qPrintable(version));
        QCOMPARE(QString::fromLatin1(app::VersionCookie()), "$VER: Snapdeck " + version);
        QCOMPARE(QCoreApplication::applicationVersion(), version);
    }

    void aboutQtOpensTheToolkitsBox() {
        QString title;
        WhenReady([&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return false;
            title = box->windowTitle();
            box->close();
            return true;
        });
        m_app->aboutMuiItem->trigger();
        QCOMPARE(title, QString("About Qt"));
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
        ErrorRequest("%s", "100% sure: %s %lu");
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
        QTimer::singleShot(0, m_app.get(), [&] {
            if (viaMenu) m_app->quitItem->trigger();
            else m_app->cameraWindow->close();
        });
        QApplication::exec();
        QVERIFY(m_app->quitRequested());
        LogCapture log;
        m_app->mExitApp();
        QVERIFY(log.contains("[end] mExitCamera()"));
    }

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
        QTest::qWait(150);
        QVERIFY(!m_app->quitRequested());
        m_app->toolkit()->wake();
        QTRY_VERIFY(m_app->quitRequested());
        QTRY_VERIFY(!reply.empty());
        client.join();
        QCOMPARE(QString::fromStdString(reply), QString("OK 0"));
    }

    void iconifyHidesAllWindowsAndShowBringsThemBack() {
        QVERIFY(m_app->mInitApp());
        m_app->mShowLog();
        m_app->iconifyItem->trigger();
        QVERIFY(m_app->iconified());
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
