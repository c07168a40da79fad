// SPDX-License-Identifier: GPL-3.0-or-later
// Time-lapse and bracketing from the remote window on the virtual camera:
// the interval run holds shooting mode once, ends on Stop or a close at
// its next step, and the bracket's writes and restore reach the camera.

#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <functional>

#include "app_fixture.h"
#include "core/camera/bracket.h"
#include "core/camera/shooting_mode.h"
#include "gui/camera/bracket_panel.h"
#include "gui/camera/camera_controls.h"
#include "gui/camera/interval_panel.h"
#include "gui/camera/session_strip.h"
#include "gui/toolkit/file_field.h"
#include "core/camera/camera_ops.h"
#include "log_capture.h"
#include "platform/files/paths.h"
#include "vcam_session.h"

namespace {

constexpr uint16_t kStartShootingMode = 0x9008;
constexpr uint16_t kEndShootingMode = 0x9009;
constexpr uint16_t kSetDevicePropValue = 0x1016;
constexpr uint16_t kInitiateCapture = 0x901A;

vcam::CameraOptions LongTrace() {
    vcam::CameraOptions o = TestCameraOptions();
    o.trace_entries = 1 << 16;
    return o;
}

QStringList RamPictures(const QString& pattern) {
    return QDir(QString::fromStdString(platform::files::RamDirectory())).entryList({pattern}, QDir::Files, QDir::Name);
}

int PropertyWrites(const vcam::VirtualCamera& camera, uint16_t code) {
    int n = 0;
    for (const vcam::TraceEntry& e : camera.trace())
        n += e.note.empty() && e.direction == vcam::TraceEntry::Direction::Received && e.code == kSetDevicePropValue &&
             e.type == static_cast<uint16_t>(vcam::ContainerType::Command) && !e.params.empty() && e.params[0] == code;
    return n;
}

}  // namespace

class SeriesPanelTest : public QObject, AppFixture {
    Q_OBJECT

    IntervalPanel* m_panel = nullptr;

    void openRemote() {
        makeCamera(LongTrace());
        startRemote();
        QVERIFY(m_remote);
        m_panel = m_remote->findChild<IntervalPanel*>("intervalPanel");
        QVERIFY(m_panel);
        showTab("Interval");
        m_remote->record().pictureFileField->setText("RAM:lapse.jpg");
    }
    void showTab(const char* name) {
        auto* tabs = m_remote->findChild<QTabWidget*>("sidePanel");
        QVERIFY(tabs);
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == QLatin1String(name)) tabs->setCurrentIndex(i);
        QVERIFY(tabs->currentWidget()->isVisible());
    }
    template <class T>
    T* child(const char* name) {
        T* w = m_remote->findChild<T*>(name);
        if (!w) qWarning("no %s", name);
        return w;
    }
    // Starts a run of `count` pictures (0: until stopped).
    void startRun(double every, int count) {
        child<QDoubleSpinBox>("intervalEvery")->setValue(every);
        child<QSpinBox>("intervalCount")->setValue(count);
        child<QSpinBox>("intervalMinutes")->setValue(0);
        QTest::mouseClick(child<QPushButton>("intervalStart"), Qt::LeftButton);
        QVERIFY(m_panel->running());
    }
    int taken() const { return m_panel->findChild<QLabel*>("intervalCounts")->text().section(' ', 1, 1).toInt(); }

private slots:
    void init() { setUpApp(); }
    void cleanup() { tearDownApp(); }

    void anIntervalRunTakesItsPicturesInTheWindowsShootingMode() {
        openRemote();
        QCOMPARE(CountCommands(m_vcam->camera(), kStartShootingMode), 1);  // the window's own
        startRun(0.2, 3);
        QTRY_VERIFY_WITH_TIMEOUT(!m_panel->running(), 20000);
        QCOMPARE(m_panel->summary().taken, 3);
        QCOMPARE(m_panel->summary().failures, 0);
        QCOMPARE(m_panel->summary().end, platform::port::IntervalEnd::Done);
        // Numbered, since the name had no %n: none replaced the one before.
        QCOMPARE(RamPictures("lapse*.jpg"), QStringList({"lapse_0001.jpg", "lapse_0002.jpg", "lapse_0003.jpg"}));
        auto* strip = child<SessionStrip>("sessionStrip");
        QVERIFY(strip);
        QCOMPARE(strip->model()->rowCount(), 3);
        QCOMPARE(strip->model()->index(0, 0).data().toString(), QString("lapse_0003.jpg"));
        QCOMPARE(m_panel->findChild<QLabel*>("intervalCounts")->text(), QString::fromUtf8("Taken 3 \u00b7 failed 0"));
        QCOMPARE(CountCommands(m_vcam->camera(), kStartShootingMode), 1);
        QCOMPARE(CountCommands(m_vcam->camera(), kEndShootingMode), 0);
        QVERIFY(m_vcam->camera().inShootingMode());
        m_app->cameraWindow->mCloseRemote();
        QCOMPARE(CountCommands(m_vcam->camera(), kEndShootingMode), 1);

        // Out of shooting mode (the window gone), a run enters it once and
        // leaves it once: as it found it.
        m_app->cameraWindow->mOpenRemote();
        m_remote = remoteWindow();
        m_panel = m_remote->findChild<IntervalPanel*>("intervalPanel");
        showTab("Interval");
        QVERIFY(ExitShootingMode(&m_app->cameraWindow->record().session) == kCameraOk);
        m_vcam->camera().clearTrace();
        startRun(0.2, 2);
        QTRY_VERIFY_WITH_TIMEOUT(!m_panel->running(), 20000);
        QCOMPARE(m_panel->summary().taken - m_panel->summary().failures, 2);
        QCOMPARE(CountCommands(m_vcam->camera(), kStartShootingMode), 1);
        QCOMPARE(CountCommands(m_vcam->camera(), kEndShootingMode), 1);
        QVERIFY(!m_vcam->camera().inShootingMode());
    }

    void stopAndCloseEndTheRunAtItsNextStep() {
        openRemote();
        bool clicked = false;
        {
            // Stop pressed while the run waits for its third picture.
            Poll poll([&] {
                if (!clicked && taken() >= 2) {
                    clicked = true;
                    QTest::mouseClick(child<QPushButton>("intervalStop"), Qt::LeftButton);
                }
            });
            startRun(0.3, 0);
            QTRY_VERIFY_WITH_TIMEOUT(!m_panel->running(), 20000);
        }
        QVERIFY(clicked);
        QCOMPARE(m_panel->summary().end, platform::port::IntervalEnd::Stopped);
        const int shots = m_panel->summary().taken;
        QVERIFY(shots >= 2 && shots <= 3);
        QCOMPARE(CountCommands(m_vcam->camera(), kInitiateCapture), shots);
        QCOMPARE(RamPictures("lapse*.jpg").size(), shots);
        QVERIFY(child<QPushButton>("intervalStart")->isEnabled());
        QVERIFY(m_vcam->camera().inShootingMode());  // the window still holds it
        QCOMPARE(CountCommands(m_vcam->camera(), kEndShootingMode), 0);

        // Closing the window mid-run ends the run, then the window.
        bool closed = false;
        {
            Poll poll([&] {
                if (!closed && m_remote && m_panel->running() && taken() >= shots + 1) {
                    closed = true;
                    m_remote->close();
                }
            });
            startRun(0.3, 0);
            QTRY_VERIFY_WITH_TIMEOUT(!remoteWindow(), 20000);
        }
        m_remote = nullptr;
        QVERIFY(closed);
        QVERIFY(!m_vcam->camera().inShootingMode());
        QCOMPARE(CountCommands(m_vcam->camera(), kEndShootingMode), 1);
        QCOMPARE(CountCommands(m_vcam->camera(), kStartShootingMode), 1);
    }

    // A camera that stops answering is named as the reason, not taken for
    // one that refused.
    void anIntervalPictureLostToASilentCameraSaysSo() {
        openRemote();
        QVERIFY(m_vcam->camera().addFaults("hang"));
        startRun(0.2, 1);
        QTRY_VERIFY_WITH_TIMEOUT(!m_panel->running(), 20000);
        QCOMPARE(m_panel->summary().failures, 1);
        QCOMPARE(m_panel->findChild<QLabel*>("intervalNote")->text(),
                 QString("Picture 1 failed: the camera stopped answering"));
    }

    void aBracketWritesEachValueAndSetsTheOriginalBack() {
        openRemote();
        showTab("Bracket");
        LogCapture log;
        const uint32_t original = *m_vcam->camera().property(kPropExposureCompensation);
        m_vcam->camera().clearTrace();
        child<QComboBox>("bracketCount")->setCurrentIndex(1);  // 5
        child<QSpinBox>("bracketStep")->setValue(1);
        QTest::mouseClick(child<QPushButton>("bracketButton"), Qt::LeftButton);
        QTRY_COMPARE(RamPictures("lapse*.jpg").size(), 5);
        QCOMPARE(PropertyWrites(m_vcam->camera(), kPropExposureCompensation), 6);  // five pictures, one restore
        QCOMPARE(*m_vcam->camera().property(kPropExposureCompensation), original);
        QCOMPARE(CountCommands(m_vcam->camera(), kStartShootingMode), 0);
        QCOMPARE(CountCommands(m_vcam->camera(), kEndShootingMode), 0);
        QVERIFY(log.contains("Bracket: 5 pictures around exposure compensation 0x18"));
        // The panel shows the value the camera has again.
        showTab("Camera");
        auto* controls = child<CameraControls>("cameraControls");
        QVERIFY(controls->control(kPropExposureCompensation));
        QCOMPARE(controls->control(kPropExposureCompensation)->currentText(), QString("0"));

        // A camera without the property: nothing taken, the reason shown.
        showTab("Bracket");
        QVERIFY(m_vcam->camera().addFaults("fail:0x1014:0x200A:1"));
        m_vcam->camera().clearTrace();
        log.clear();
        QTest::mouseClick(child<QPushButton>("bracketButton"), Qt::LeftButton);
        QVERIFY(log.contains("Bracket: the camera has no exposure compensation"));
        QCOMPARE(CountCommands(m_vcam->camera(), kInitiateCapture), 0);
        QCOMPARE(PropertyWrites(m_vcam->camera(), kPropExposureCompensation), 0);
    }

    // A camera that stops answering after the first picture's capture: the
    // bracket ends there instead of waiting out a time-out for each value
    // left and for the restore, and says why.
    void aBracketEndsWithACameraThatStopsAnswering() {
        openRemote();
        showTab("Bracket");
        LogCapture log;
        child<QComboBox>("bracketCount")->setCurrentIndex(2);  // 7
        QVERIFY(m_vcam->camera().addFaults("hang-after:0x901A:1"));
        const auto started = m_vcam->clock().now();
        QTest::mouseClick(child<QPushButton>("bracketButton"), Qt::LeftButton);
        const auto waited = m_vcam->clock().now() - started;
        QVERIFY2(waited < std::chrono::seconds(12), qPrintable(QString::number(waited.count() / 1000) + " ms"));
        QVERIFY(log.contains("Bracket: ended, the camera stopped answering"));
        QVERIFY(RamPictures("lapse*.jpg").isEmpty());
        // The Camera tab keeps its settings, and writes them once the camera is back.
        m_vcam->camera().clearFaults();
        showTab("Camera");
        auto* controls = child<CameraControls>("cameraControls");
        QVERIFY(controls->isVisible() && controls->control(0xD01D));
    }
};

QTEST_MAIN(SeriesPanelTest)
#include "series_panel_test.moc"
