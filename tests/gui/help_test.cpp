// SPDX-License-Identifier: GPL-3.0-or-later
// Help for the user: the Help menu that opens the help document, and the
// checklist printed when the program ends without a camera.

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <optional>

#include "gui/app/app.h"
#include "gui/app/start_checklist.h"
#include "gui/camera/camera_window.h"
#include "gui_fixture.h"
#include "gui/log/log_window.h"
#include "log_capture.h"
#include "platform/files/paths.h"
#include "platform/usb/usb_stack.h"

namespace {
// The notice on screen, if any.
QString NoticeText() {
    // Hidden notices are passed over, so an empty result also tells the test that a notice has
    // gone away again.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "NoticeWindow" && w->isVisible())
            if (auto* label = w->findChild<QLabel*>("noticeText")) return label->text();
    return QString();
}

// A desktop launcher on PATH that notes what it was asked to open and
// ends with `status`; without a status, no launcher at all.
class FakeLauncher {
public:
    explicit FakeLauncher(std::optional<int> status) : m_path(qgetenv("PATH")) {
        if (status) {
            QFile script(m_dir.filePath("xdg-open"));
            script.open(QIODevice::WriteOnly);
            // The script uses shell built-ins and an absolute interpreter path, so it still runs
            // with PATH cut down to one folder. It writes its argument without a newline, which
            // lets the test compare the whole file. With status 3 the last line reads "exit 3".
            script.write(QString("#!/bin/sh\nprintf '%s' \"$1\" > '%1'\nexit %2\n")
                             .arg(m_dir.filePath("opened"))
                             .arg(*status)
                             .toUtf8());
            script.close();
            script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        }
        // Replaces PATH instead of adding to it, so a launcher installed on the machine is not
        // found. Without a status the folder is empty and the search finds nothing.
        qputenv("PATH", m_dir.path().toLocal8Bit());
    }
    ~FakeLauncher() { qputenv("PATH", m_path); }
    QByteArray opened() const {
        // Empty until the script has run, so callers can poll it.
        QFile file(m_dir.filePath("opened"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_path;
};
}  // namespace

class HelpTest : public QObject {
    Q_OBJECT
    std::unique_ptr<GuiFixture> m_fixture;
    // The app holds a plain pointer to this stack, so the stack has to outlive it.
    std::unique_ptr<platform::usb::UsbStack> m_usb;
    std::unique_ptr<App> m_app;
    const QString m_helpFile = QString::fromStdString(platform::files::ResolvePath("PROGDIR:Docs/Snapdeck.html"));

    // F1 in the camera window, as the user presses it.
    void pressF1() {
        CameraWindow* camera = m_app->cameraWindow;
        QVERIFY(QTest::qWaitForWindowExposed(camera));
        // A window's shortcuts answer only while that window is active, so the key press would be
        // lost without this.
        QApplication::setActiveWindow(camera);
        QTest::keyClick(camera, Qt::Key_F1);
    }
    bool logged(const std::string& text) const {
        const LogList& list = m_app->logWindow->list();
        for (size_t i = 0; i < list.size(); ++i) {
            char plain[sizeof(LogEntry::text)];
            // Compares the whole entry, not a part of it. The buffer is as large as the entry's
            // own text field.
            if (text == LogFieldPlain(list.at(i).text, plain, sizeof plain)) return true;
        }
        return false;
    }

private slots:
    void init() {
        // Comes first because it clears the program's variables; the camera count set on the next
        // line would otherwise be wiped.
        m_fixture = std::make_unique<GuiFixture>();
        qputenv("SNAPDECK_VIRTUAL_CAMERAS", "1");
        m_usb = platform::usb::CreateUsbStack("virtual");
        QVERIFY(m_usb->open());
        m_app = std::make_unique<App>(m_usb.get(), App::Options{false});
        QVERIFY(m_app->mInitApp());
    }
    void cleanup() {
        // Runs in the reverse order of init: the app goes before the USB stack it points to, and
        // the temporary folder goes last.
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

    // F1 hands the document to the desktop's launcher; when nothing shows
    // it, a notice and the log say why and where the document is.
    void f1ShowsTheDocumentOrSaysWhereItIs_data() {
        QTest::addColumn<bool>("document");
        QTest::addColumn<int>("launcher");  // its exit status; -1: none
        QTest::addColumn<QString>("why");   // empty: shown
        QTest::newRow("shown") << true << 0 << QString();
        QTest::newRow("missing") << false << 0 << QString("The help document is missing");
        QTest::newRow("no launcher") << true << -1
                                     << QString(
                                            "Nothing could show the help document: the desktop has no "
                                            "launcher (xdg-open)");
        // The launcher starts and receives the path but ends with a non-zero status, so the
        // document counts as opened and a notice is still expected.
        QTest::newRow("no browser") << true << 3
                                    << QString(
                                           "Nothing could show the help document: the desktop has no "
                                           "program to show it");
    }
    void f1ShowsTheDocumentOrSaysWhereItIs() {
        QFETCH(bool, document);
        QFETCH(int, launcher);
        QFETCH(QString, why);
        // The test must not move or delete a document it did not make, so the missing case cannot
        // be staged here.
        if (!document && QFileInfo::exists(m_helpFile)) QSKIP("a help document lies beside the test program");
        // The document beside this test program, for as long as the test runs.
        const bool made = document && !QFileInfo::exists(m_helpFile);
        // An empty file is enough, as the fake launcher notes the path and does not read the
        // document.
        if (made) {
            QVERIFY(QDir().mkpath(QFileInfo(m_helpFile).path()));
            QFile file(m_helpFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const FakeLauncher desktop(launcher < 0 ? std::nullopt : std::optional<int>(launcher));
        QString seen;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, [&] {
            if (seen.isEmpty()) seen = NoticeText();
        });
        sampler.start(20);
        pressF1();
        if (document && launcher >= 0) QTRY_COMPARE(desktop.opened(), m_helpFile.toUtf8());
        if (why.isEmpty()) {
            // Keeps the event loop and the sampler running, so a notice raised by mistake would be
            // caught.
            QTest::qWait(300);  // the launcher's status looked at
        } else {
            QTRY_VERIFY(!seen.isEmpty());
            // The notice has to close by itself. Six seconds are allowed, more than the five
            // QTRY_VERIFY gives by default.
            QTRY_VERIFY_WITH_TIMEOUT(NoticeText().isEmpty(), 6000);
        }
        // Done ahead of the comparisons below, since a failing one returns at once. rmdir removes
        // the folder only if it is empty, so other documents in it stay.
        if (made) {
            QFile::remove(m_helpFile);
            QDir().rmdir(QFileInfo(m_helpFile).path());
        }
        if (why.isEmpty()) {
            QCOMPARE(seen, QString());
            return;
        }
        const QString where = document ? "it is at " : "it belongs at ";
        // The notice and the log join the same two parts differently. For the missing document the
        // notice reads "The help document is missing." with "It belongs at" and the path on a new
        // line; the log has "; it belongs at" on the same line.
        QCOMPARE(seen, why + ".\n" + where.at(0).toUpper() + where.mid(1) + m_helpFile);
        QVERIFY(logged((why + "; " + where + m_helpFile).toStdString()));
    }

    void checklistNamesWhatTheLogFoundFirst() {
        LogCapture log;
        LogMsg(kLogStd, "Found a 'Canon Inc. Canon Digital Camera'");
        LogMsg(kLogError, "Digital-Camera: the camera is held by another program: gvfsd-gphoto2 (pid 42)");
        LogMsg(kLogError, "Can't init Digital-Camera");
        LogMsg(kLogError, "Digital-Camera: the camera is held by another program: gvfsd-gphoto2 (pid 42)");
        // Four lines give one reason: the device name in front is dropped, the repeated line
        // counts once, and neither the "Found" line nor the "Can't init" line adds a reason.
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
