// SPDX-License-Identifier: GPL-3.0-or-later
// The camera window's facts about its camera, and a camera that leaves the
// bus and comes back: the window says so, the remote window waits with its
// controls off, and the same camera (not another) gets its session again.

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "gui/app/app.h"
#include "gui/camera/camera_window.h"
#include "gui/camera/remote_window.h"
#include "app_fixture.h"
#include "gui/viewfinder/viewfinder_display.h"
#include "vcam_session.h"

namespace {
const QString kDisconnected = QString::fromUtf8("Disconnected \u2014 waiting for the camera");
}  // namespace

class CameraPresenceTest : public QObject, AppFixture {
    Q_OBJECT

    QString text(const char* name) const {
        auto* label = m_app->cameraWindow->findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QString("(no %1)").arg(name);
    }
    vcam::VirtualCamera& camera() { return m_vcam->camera(0); }
    RemoteControlWindow* remote() { return remoteWindow(); }
    // The camera goes, the window notices, and it comes back.
    void unplugAndReplug() {
        camera().device().unplug();
        QTRY_COMPARE(text("cameraState"), kDisconnected);
        QVERIFY(!m_app->cameraWindow->record().session.usb);
        QVERIFY(!m_app->cameraWindow->record().openRemoteButton->isEnabled());
        camera().device().replug();
    }

private slots:
    void init() {
        setUpApp();
        makeCamera();
    }
    void cleanup() { tearDownApp(); }

    void namesTheCameraAndFollowsShootingMode() {
        startApp();
        // What the virtual camera's DeviceInfo says.
        QCOMPARE(text("cameraManufacturer"), QString("Canon Inc."));
        QCOMPARE(text("cameraModel"), QString("Canon Virtual Camera"));
        QCOMPARE(text("cameraFirmware"), QString("1-1.0.0.0"));
        QCOMPARE(text("cameraSerial"), QString::fromStdString(camera().device().model().serial));
        QCOMPARE(text("cameraLocation"), QString("Bus 1, port 1"));
        QCOMPARE(text("cameraState"), QString("Session open"));
        QCOMPARE(m_app->cameraWindow->mOpenRemote(), 1u);
        QCOMPARE(text("cameraState"), QString("In shooting mode"));
        m_app->cameraWindow->mCloseRemote();
        QCOMPARE(text("cameraState"), QString("Session open"));
        // The labels can be selected and copied, and are never markup.
        auto* model = m_app->cameraWindow->findChild<QLabel*>("cameraModel");
        QCOMPARE(model->textFormat(), Qt::PlainText);
        QVERIFY(model->textInteractionFlags() & Qt::TextSelectableByMouse);
    }

    void idleSessionComesBackWithTheCamera() {
        startApp();
        unplugAndReplug();
        QTRY_COMPARE(text("cameraState"), QString("Session open"));
        QCOMPARE(CountCommands(camera(), 0x1002), 2);
        // A working session: the remote window enters shooting mode.
        QCOMPARE(m_app->cameraWindow->mOpenRemote(), 1u);
        QVERIFY(camera().inShootingMode());
    }

    void viewfinderResumesWithTheCamera() {
        startApp();
        QCOMPARE(m_app->cameraWindow->mOpenRemote(), 1u);
        remote()->record().modeChooser->setCurrentIndex(kVideoMode);
        QTRY_VERIFY(camera().viewfinderOn() && camera().viewfinderFramesServed() > 2);
        camera().device().unplug();
        QTRY_COMPARE(text("cameraState"), kDisconnected);
        // Meanwhile the controls are off, Close is not, and the viewfinder
        // waits instead of giving up on a camera that does not answer.
        QVERIFY(!remote()->record().pageHolder->isEnabled());
        QVERIFY(!remote()->record().modeChooser->isEnabled());
        QVERIFY(remote()->record().closeButton->isEnabled());
        QVERIFY(!remote()->record().viewfinderDisplay->stalled());
        camera().device().replug();
        QTRY_COMPARE(text("cameraState"), QString("In shooting mode"));
        QVERIFY(remote()->record().pageHolder->isEnabled());
        QVERIFY(camera().inShootingMode());
        QTRY_VERIFY(camera().viewfinderOn());
        const uint32_t served = camera().viewfinderFramesServed();
        QTRY_VERIFY(camera().viewfinderFramesServed() > served + 2);
        QCOMPARE(CountCommands(camera(), 0x1002), 2);
    }

    void anotherCameraMeanwhileIsNotTaken() {
        startApp();
        camera().device().unplug();
        QTRY_COMPARE(text("cameraState"), kDisconnected);
        // Same maker and model, another serial number.
        vcam::VirtualCamera& other = m_vcam->bus().addCamera(TestCameraOptions());
        QTest::qWait(2500);  // two looks at the bus, at least
        QCOMPARE(text("cameraState"), kDisconnected);
        QCOMPARE(CountCommands(other, 0x1002), 0);
        QCOMPARE(text("cameraSerial"), QString::fromStdString(camera().device().model().serial));
        camera().device().replug();
        QTRY_COMPARE(text("cameraState"), QString("Session open"));
        QCOMPARE(CountCommands(camera(), 0x1002), 2);
        QCOMPARE(CountCommands(other, 0x1002), 0);
    }

    // Started from the desktop without a camera, the camera window waits
    // with the start checklist, and goes on as at a normal start once one
    // comes: at once when it opens, a few looks later when it first would
    // not.
    void waitsAtStartForACamera_data() {
        QTest::addColumn<QString>("faults");
        QTest::newRow("none at start") << QString();
        QTest::newRow("refused at first") << QString("fail:0x1002:0x2002:3");
    }
    void waitsAtStartForACamera() {
        QFETCH(QString, faults);
        m_vcam = std::make_unique<VcamSession>(TestCameraOptions(), faults.isEmpty() ? 0 : 1);
        if (!faults.isEmpty()) QVERIFY(camera().addFaults(faults.toStdString()));
        App::Options options;
        options.commandPort = false;
        options.waitForCamera = true;
        m_app = std::make_unique<App>(&m_vcam->stack(), options);
        m_context.application = m_app.get();
        m_app->remoteFactory = MakeRemoteWindow;
        QCOMPARE(m_app->mInitApp(), 1u);
        CameraWindow* window = m_app->cameraWindow;
        QVERIFY(window && window->isVisible());
        auto* checklist = window->findChild<QLabel*>("startChecklist");
        QVERIFY(checklist && checklist->isVisible());
        QVERIFY(checklist->text().contains("Snapdeck could not use a camera"));
        QVERIFY(checklist->text().contains("USB cable"));
        QCOMPARE(text("cameraState"), kDisconnected);
        QVERIFY(!window->record().openRemoteButton->isEnabled());

        if (faults.isEmpty()) m_vcam->bus().addCamera(TestCameraOptions());
        QTRY_COMPARE_WITH_TIMEOUT(text("cameraState"), QString("Session open"), 10000);
        QVERIFY(!checklist->isVisible());
        QVERIFY(!window->waitingForCamera());
        QCOMPARE(text("cameraModel"), QString("Canon Virtual Camera"));
        QVERIFY(window->record().openRemoteButton->isEnabled());
        QCOMPARE(window->mOpenRemote(), 1u);
        QCOMPARE(text("cameraState"), QString("In shooting mode"));
    }
};

QTEST_MAIN(CameraPresenceTest)
#include "camera_presence_test.moc"
