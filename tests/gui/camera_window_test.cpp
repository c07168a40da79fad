// SPDX-License-Identifier: GPL-3.0-or-later
// The camera window and its PTP session on the virtual camera: opening
// the session (with the camera's odd answers), Open Remote, closing.

#include <QFile>
#include <QPushButton>

#include "gui/app/app.h"
#include "gui/toolkit/method_ids.h"
#include "gui/camera/camera_window.h"
#include "fake_remote.h"
#include "gui_fixture.h"
#include "gui/log/log_window.h"
#include "platform/usb/usb_stack.h"

namespace {
// Gives the trace lines that begin with prefix, in file order. A file that can't be opened gives
// an empty list, so a count of zero does not prove that the camera received nothing.
QStringList traceLines(const QString& path, const QString& prefix) {
    QFile f(path);
    QStringList out;
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(prefix.toLatin1())) out << QString::fromLatin1(line);
    return out;
}

// Copies the log oldest index first, so positions in the result can be compared to check the order
// of events. Each text becomes a QString before the next pass reuses buf.
QStringList logTexts(LogWindow* window) {
    QStringList out;
    char buf[sizeof(LogEntry::text)];
    for (size_t i = 0; i < window->list().size(); ++i)
        out << QString::fromUtf8(LogFieldPlain(window->list().at(i).text, buf, sizeof buf));
    return out;
}
}  // namespace

class CameraWindowTest : public QObject {
    Q_OBJECT
    std::unique_ptr<GuiFixture> m_fixture;
    // Declared before m_app, which holds a raw pointer to it, so that destruction in reverse order
    // also ends the app first.
    std::unique_ptr<platform::usb::UsbStack> m_usb;
    std::unique_ptr<App> m_app;
    QString m_trace;

    // Builds the app but leaves mInitApp() to the test, which can still change the app first. A
    // failed QVERIFY in here returns from this helper only, not from the calling test.
    void start(const char* faults) {
        m_trace = m_fixture->path("trace.txt");
        // The trace and fault settings have to be in the environment before the virtual stack is
        // created and opened.
        qputenv("SNAPDECK_VIRTUAL_TRACE", m_trace.toLocal8Bit());
        qputenv("SNAPDECK_VIRTUAL_FAULTS", faults);
        m_usb = platform::usb::CreateUsbStack("virtual");
        QVERIFY(m_usb->open());
        m_app = std::make_unique<App>(m_usb.get(), App::Options{false});
        FakeRemote::install(m_app.get());
    }

private slots:
    void init() {
        m_fixture = std::make_unique<GuiFixture>();
        qputenv("SNAPDECK_VIRTUAL_CAMERAS", "1");
    }
    // Runs after a failed test too, so faults never reach the next one. The app goes before the
    // USB stack it points to.
    void cleanup() {
        m_app.reset();
        m_usb.reset();
        qunsetenv("SNAPDECK_VIRTUAL_FAULTS");
        qunsetenv("SNAPDECK_VIRTUAL_TRACE");
        m_fixture.reset();
    }

    // A fault reads fail:operation:response:count, and 0x1002 is OpenSession. The last column
    // counts every request sent, across attempts and repeats.
    void openSessionAnswers_data() {
        QTest::addColumn<QByteArray>("faults");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<int>("openSessionRequests");
        QTest::newRow("ok at once") << QByteArray() << true << 1;
        QTest::newRow("session already open") << QByteArray("fail:0x1002:0x201E:1") << true << 1;
        // 0x2004 is repeated within one attempt: four refusals and the accepted fifth request make
        // 5.
        QTest::newRow("invalid transaction id, repeated") << QByteArray("fail:0x1002:0x2004:4") << true << 5;
        // 0x2002 ends an attempt, and there are three attempts: two refusals and one success make
        // 3 requests, while a third refusal gives up.
        QTest::newRow("two failed attempts, then ok") << QByteArray("fail:0x1002:0x2002:2") << true << 3;
        QTest::newRow("three failed attempts") << QByteArray("fail:0x1002:0x2002:3") << false << 3;
        // Each attempt repeats on 0x2004 at most ten times.
        QTest::newRow("invalid transaction id for ever") << QByteArray("fail:0x1002:0x2004:1000") << false << 33;
    }
    void openSessionAnswers() {
        QFETCH(QByteArray, faults);
        QFETCH(bool, opens);
        QFETCH(int, openSessionRequests);
        start(faults.constData());
        QCOMPARE(bool(m_app->mInitApp()), opens);
        QCOMPARE(traceLines(m_trace, "recv CMD 0x1002").size(), openSessionRequests);
        const QStringList log = logTexts(m_app->logWindow);
        QVERIFY(log.contains(opens ? "Camera init ok" : "Camera init fail"));
        // A failed start leaves no camera window behind, so the checks below, and mExitApp(),
        // apply only when the session opened.
        QCOMPARE(m_app->cameraWindow != nullptr, opens);
        if (opens) {
            QVERIFY(m_app->cameraWindow->isVisible());
            QVERIFY(m_app->cameraWindow->record().session.usb);
            m_app->mExitApp();
        }
    }

    void openRemoteKeyOpensOneRemoteWindow() {
        start("");
        QVERIFY(m_app->mInitApp());
        CameraWindow* w = m_app->cameraWindow;
        QCOMPARE(w->windowTitle(), QString::fromUtf8("Snapdeck \u00b7 Camera"));
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QApplication::setActiveWindow(w);
        QTest::keyClick(w, Qt::Key_O);
        QCOMPARE(FakeRemote::created, 1);
        QVERIFY(w->record().remoteWindow && w->record().remoteWindow->isVisible());
        // The second request comes by the button while the window is already open, and the count
        // of created windows must stay at 1.
        w->findChild<QPushButton*>("openRemoteButton")->click();
        QCOMPARE(FakeRemote::created, 1);
        const QStringList log = logTexts(m_app->logWindow);
        QCOMPARE(log.filter("fake mChangeMode 0").size(), 1);
        QVERIFY(log.contains("Remote init ok"));
        m_app->mExitApp();
    }

    void quittingClosesTheRemoteWindowBeforeTheSession() {
        start("");
        QVERIFY(m_app->mInitApp());
        QCOMPARE(m_app->cameraWindow->mOpenRemote(), 1u);
        m_app->mExitApp();
        // The camera window object outlives mExitApp(), so its record can still be read here.
        QVERIFY(!m_app->cameraWindow->record().remoteWindow);
        QVERIFY(!m_app->cameraWindow->record().session.usb);
        const QStringList log = logTexts(m_app->logWindow);
        const int exitRemote = log.indexOf("fake mExitRemote");
        // indexOf gives -1 for a missing entry. The first test catches a missing mExitRemote, and
        // a missing end entry fails the comparison, since no index is below -1.
        QVERIFY(exitRemote >= 0 && exitRemote < log.indexOf("[end] mExitCamera()"));
        // 0x1003 is CloseSession, which must reach the camera exactly once.
        QCOMPARE(traceLines(m_trace, "recv CMD 0x1003").size(), 1);
    }

    void remoteWindowDeferredCloseGoesThroughTheQueue() {
        start("");
        QVERIFY(m_app->mInitApp());
        CameraWindow* w = m_app->cameraWindow;
        QCOMPARE(w->mOpenRemote(), 1u);
        m_app->toolkit()->pushMethod(w, w, ids::mCloseRemote);
        QVERIFY(w->record().remoteWindow);  // not inside the current event
        // The queued call runs only when events are processed, which QTRY_VERIFY does while it
        // waits.
        QTRY_VERIFY(!w->record().remoteWindow);
        QVERIFY(!m_app->showFpsItem->isEnabled());
        m_app->mExitApp();
    }

    void aRemoteWindowThatCannotBeMadeOpensNothing() {
        start("");
        // Replaces the factory before mOpenRemote() needs it; a null result must come back as 0
        // and leave the record without a remote window.
        m_app->remoteFactory = [](CameraWindow*, CameraWindowRecord*) -> RemoteWindow* { return nullptr; };
        QVERIFY(m_app->mInitApp());
        QCOMPARE(m_app->cameraWindow->mOpenRemote(), 0u);
        QVERIFY(!m_app->cameraWindow->record().remoteWindow);
        QVERIFY(!m_app->showFpsItem->isEnabled());
        m_app->mExitApp();
    }
};

QTEST_MAIN(CameraWindowTest)
#include "camera_window_test.moc"
