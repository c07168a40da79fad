// SPDX-License-Identifier: GPL-3.0-or-later
// Help for the user: the Help menu that opens the help document, and the
// checklist printed when the program ends without a camera.

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>

#include "gui/app/app.h"
#include "gui/app/start_checklist.h"
#include "gui/camera/camera_window.h"
#include "gui_fixture.h"
#include "gui/log/log_window.h"
#include "log_capture.h"
#include "platform/files/paths.h"
#include "platform/usb/usb_stack.h"

// Stands in for the desktop's browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

class HelpTest : public QObject {
    Q_OBJECT
    std::unique_ptr<GuiFixture> m_fixture;
    std::unique_ptr<platform::usb::UsbStack> m_usb;
    std::unique_ptr<App> m_app;
    UrlCatcher m_browser;
    const QString m_helpFile = QString::fromStdString(platform::files::ResolvePath("PROGDIR:Docs/Snapdeck.html"));

    // F1 in the camera window, as the user presses it.
    void pressF1() {
        CameraWindow* camera = m_app->cameraWindow;
        QVERIFY(QTest::qWaitForWindowExposed(camera));
        QApplication::setActiveWindow(camera);
        QTest::keyClick(camera, Qt::Key_F1);
    }
    bool logged(const std::string& text) const {
        const LogList& list = m_app->logWindow->list();
        for (size_t i = 0; i < list.size(); ++i) {
            char plain[sizeof(LogEntry::text)];
            if (text == LogFieldPlain(list.at(i).text, plain, sizeof plain)) return true;
        }
        return false;
    }

private slots:
    void initTestCase() { QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_browser, "open"); }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    void init() {
        m_fixture = std::make_unique<GuiFixture>();
        qputenv("SNAPDECK_VIRTUAL_CAMERAS", "1");
        m_usb = platform::usb::CreateUsbStack("virtual");
        QVERIFY(m_usb->open());
        m_app = std::make_unique<App>(m_usb.get(), App::Options{false});
        QVERIFY(m_app->mInitApp());
        m_browser.opened.clear();
    }
    void cleanup() {
        m_app->mExitApp();
        m_app.reset();
        m_usb.reset();
        m_fixture.reset();
    }

    void helpMenuSitsLastWithSnapdeckHelpOnF1() {
        QCOMPARE(m_app->helpMenu->title().remove('&'), QString("Help"));
        QCOMPARE(m_app->helpItem->text(), QString("Snapdeck Help"));
        QCOMPARE(m_app->helpItem->shortcut(), QKeySequence(Qt::Key_F1));
        const QList<QAction*> bar = m_app->cameraWindow->menuBar()->actions();
        QCOMPARE(bar.last()->menu(), m_app->helpMenu);
    }

    void f1OpensTheHelpDocumentInTheBrowser() {
        // The document beside this test program, for as long as the test runs.
        const bool made = !QFileInfo::exists(m_helpFile);
        if (made) {
            QVERIFY(QDir().mkpath(QFileInfo(m_helpFile).path()));
            QFile file(m_helpFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        pressF1();
        if (made) {
            QFile::remove(m_helpFile);
            QDir().rmdir(QFileInfo(m_helpFile).path());
        }
        QCOMPARE(m_browser.opened, (QList<QUrl>{QUrl::fromLocalFile(m_helpFile)}));
    }

    void aMissingHelpDocumentIsLoggedNotOpened() {
        if (QFileInfo::exists(m_helpFile)) QSKIP("a help document lies beside the test program");
        pressF1();
        QVERIFY(m_browser.opened.isEmpty());
        QVERIFY(logged("Help file " + m_helpFile.toStdString() + " not found"));
    }

    void checklistNamesWhatTheLogFoundFirst() {
        LogCapture log;
        LogMsg(kLogStd, "Found a 'Canon Inc. Canon Digital Camera'");
        LogMsg(kLogError, "Digital-Camera: the camera is held by another program: gvfsd-gphoto2 (pid 42)");
        LogMsg(kLogError, "Can't init Digital-Camera");
        LogMsg(kLogError, "Digital-Camera: the camera is held by another program: gvfsd-gphoto2 (pid 42)");
        const std::vector<std::string> reasons = CameraReasons(log.list());
        QCOMPARE(reasons, (std::vector<std::string>{"the camera is held by another program: gvfsd-gphoto2 (pid 42)"}));

        const QString text = QString::fromStdString(StartChecklist(reasons, "/usr/share/snapdeck/Docs/Snapdeck.html"));
        const QStringList lines = text.split('\n');
        QCOMPARE(lines.at(1),
                 QString("  * (the log says) the camera is held by another program: gvfsd-gphoto2 (pid 42)"));
        for (const char* item :
             {"PC (playback) mode", "USB cable", "udev rule 70-snapdeck.rules", "no other program holds it",
              "snapdeck --virtual", "Help: /usr/share/snapdeck/Docs/Snapdeck.html"})
            QVERIFY2(text.contains(item), item);
    }
};

QTEST_MAIN(HelpTest)
#include "help_test.moc"
