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
};

QTEST_MAIN(CameraPresenceTest)
#include "camera_presence_test.moc"
