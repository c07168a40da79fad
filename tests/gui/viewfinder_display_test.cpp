// SPDX-License-Identifier: GPL-3.0-or-later
// The viewfinder display on the remote window's Video page, against the
// virtual camera serving frames as fast as they are asked for: frames
// fetched and painted, the VF switch, recording to a YUV4MPEG2 file, the
// exit during a recording, and frames the camera fails to deliver.

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QScreen>
#include <QTimer>
#include <atomic>
#include <optional>
#include <thread>
#include <QTreeView>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gui/app/app.h"
#include "gui/app/port_link.h"
#include "gui/camera/camera_window.h"
#include "gui/camera/remote_window.h"
#include "app_fixture.h"
#include "log_capture.h"
#include "silent_camera.h"
#include "platform/files/paths.h"
#include "platform/port/port_client.h"
#include "gui/props/props_model.h"
#include "gui/props/props_window.h"
#include "gui/toolkit/file_field.h"
#include "vcam_session.h"
#include "core/viewfinder/luma_histogram.h"
#include "gui/viewfinder/viewfinder_display.h"

namespace {

constexpr uint16_t kViewfinderOn = 0x900B;
constexpr uint16_t kViewfinderOff = 0x900C;
constexpr uint16_t kGetViewfinderImage = 0x901D;
constexpr qint64 kHeaderBytes = 48;
constexpr qint64 kFrameFileBytes = 6 + 320 * 240 * 3 / 2;

bool IsBlack(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(0, 0, 0)) return false;
    return true;
}

// The commands the camera received, in order.
std::vector<uint16_t> Commands(const vcam::VirtualCamera& camera) {
    std::vector<uint16_t> codes;
    for (const vcam::TraceEntry& e : camera.trace())
        if (e.note.empty() && e.direction == vcam::TraceEntry::Direction::Received &&
            e.type == static_cast<uint16_t>(vcam::ContainerType::Command))
            codes.push_back(e.code);
    return codes;
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString RamPath(const char* name) {
    return QString::fromStdString(platform::files::RamDirectory()) + QLatin1Char('/') + QLatin1String(name);
}

// The rate in a recording's header: "14.79 fps" is "1479:100".
QByteArray RateOf(const QByteArray& file) {
    const qsizetype start = 21, end = file.indexOf(" X", start);
    return end > start ? file.mid(start, end - start) : QByteArray();
}

// A whole YUV4MPEG2 file of n 320 x 240 frames with the given rate.
void CheckVideoFile(const QByteArray& file, const QByteArray& rate, qint64 frames) {
    QCOMPARE(qint64(file.size()), kHeaderBytes + frames * kFrameFileBytes);
    QCOMPARE(file.left(21), QByteArray("YUV4MPEG2 W320 H240 F"));
    QCOMPARE(RateOf(file), rate);
    QCOMPARE(file.mid(39, kHeaderBytes - 39), QByteArray(" Ip A0:0\n"));
    for (qint64 i = 0; i < frames; ++i)
        QCOMPARE(file.mid(kHeaderBytes + i * kFrameFileBytes, 6), QByteArray("FRAME\n"));
}

}  // namespace

class ViewfinderTest : public QObject, AppFixture {
    Q_OBJECT
    std::unique_ptr<LogCapture> m_log;  // from the switch to the Video page on

    // The remote window open on the Video page.
    void openVideo(const char* faults = "", vcam::ViewfinderFormat format = vcam::ViewfinderFormat::Yuv422) {
        vcam::CameraOptions options = TestCameraOptions();
        options.fps = 0;
        options.viewfinder_format = format;
        makeCamera(options, faults);
        startRemote();
        QVERIFY(m_remote);
        m_log = std::make_unique<LogCapture>();
        rec().modeChooser->setCurrentIndex(kVideoMode);
        QVERIFY(display());
        QVERIFY(QTest::qWaitForWindowExposed(m_remote));
    }
    RemoteWindowRecord& rec() { return m_remote->record(); }
    ViewfinderDisplay* display() { return rec().viewfinderDisplay; }
    QCheckBox* vfCheck() { return rec().currentPage->findChild<QCheckBox*>("viewfinderCheck"); }
    int fetches() { return CountCommands(m_vcam->camera(), kGetViewfinderImage); }
    // Lets the frame tick run until n more frames were fetched (counted by
    // the camera: at full speed the trace holds only the newest ones).
    void runFrames(int n) {
        const uint64_t until = m_vcam->camera().viewfinderFramesServed() + uint64_t(n);
        QTRY_VERIFY(m_vcam->camera().viewfinderFramesServed() >= until);
        QApplication::processEvents();  // the last frame's paint
    }
    int recordedFrames() {
        const QString text = rec().statusText->text();
        return text.startsWith("Recording... ") ? text.size() : 0;
    }

private slots:
    void init() { setUpApp(); }
    void cleanup() {
        tearDownApp();
        m_log.reset();
    }

    void framesAreFetchedAndPaintedWithTheirRate_data() {
        QTest::addColumn<int>("format");
        QTest::newRow("colour") << int(vcam::ViewfinderFormat::Yuv422);
        QTest::newRow("grey") << int(vcam::ViewfinderFormat::Grey);
    }
    void framesAreFetchedAndPaintedWithTheirRate() {
        QFETCH(int, format);
        openVideo("", vcam::ViewfinderFormat(format));
        QVERIFY(m_vcam->camera().viewfinderOn());
        QCOMPARE(CountCommands(m_vcam->camera(), kViewfinderOn), 1);
        QVERIFY(m_log->contains("VF enabled"));
        QVERIFY(rec().viewfinderSwitch == display());

        runFrames(5);
        const QImage picture = display()->picture();
        QVERIFY(!IsBlack(picture));
        if (format == int(vcam::ViewfinderFormat::Grey)) {
            const QRgb p = picture.pixel(160, 120);
            QVERIFY(qRed(p) == qGreen(p) && qGreen(p) == qBlue(p));
        }
        QVERIFY(QRegularExpression("^\\d+\\.\\d\\d fps$").match(display()->rateText()).hasMatch());
        QVERIFY(display()->rateSum() > 0);

        // At its default size the picture is painted 1:1, the rate over it
        // only while Show FPS is on.
        QCOMPARE(display()->size(), QSize(320, 240));
        const auto painted = [this] { return display()->grab().toImage().convertToFormat(QImage::Format_RGB888); };
        QVERIFY(painted() != display()->picture());
        m_app->mSetShowFps(0);
        QCOMPARE(painted(), display()->picture());
        m_app->mSetShowFps(1);

        // The display follows the window: bigger, it scales the picture up.
        m_remote->resize(m_remote->width() + 200, m_remote->height() + 150);
        QTRY_VERIFY(display()->width() > 320 && display()->height() > 240);
        QVERIFY(display()->width() <= 1280 && display()->height() <= 960);
        const QImage shown = display()->grab().toImage();
        QVERIFY(!IsBlack(shown));

        // A window of another shape keeps the frame's: 4:3, centred, black
        // bars beside it.
        m_app->mSetShowFps(0);
        m_remote->resize(m_remote->width() + 300, m_remote->height());
        QTRY_VERIFY(display()->width() * 3 > display()->height() * 4 + 60);
        const QRect area = display()->pictureArea();
        QVERIFY(qAbs(area.width() * 3 - area.height() * 4) <= 4);
        QCOMPARE(area.center().x(), display()->rect().center().x());
        const QImage wide = painted();
        QVERIFY(IsBlack(wide.copy(0, 0, area.left(), wide.height())));
        QVERIFY(IsBlack(wide.copy(area.right() + 1, 0, wide.width() - area.right() - 1, wide.height())));
        QVERIFY(!IsBlack(wide.copy(area)));
        m_app->mSetShowFps(1);

        // Only new frames are measured: a repaint adds no rate to the sum.
        const double sum = display()->rateSum();
        display()->repaint();
        QCOMPARE(display()->rateSum(), sum);
        display()->mNextFrame();
        QVERIFY(display()->rateSum() > sum);
    }

    void framingAidsAreDrawnOverThePicture() {
        openVideo();
        runFrames(3);
        m_app->mSetShowFps(0);
        const auto painted = [this] { return display()->grab().toImage().convertToFormat(QImage::Format_RGB888); };
        QCOMPARE(display()->size(), QSize(320, 240));
        // Pixels that differ from the picture, as painted now.
        const auto changed = [&](const QRect& where) {
            const QImage shown = painted();
            const QImage picture = display()->picture();
            int n = 0;
            for (int y = where.top(); y <= where.bottom(); ++y)
                for (int x = where.left(); x <= where.right(); ++x) n += shown.pixel(x, y) != picture.pixel(x, y);
            return n;
        };
        QCOMPARE(changed(display()->rect()), 0);

        m_app->showGridItem->trigger();
        QVERIFY(changed(QRect(106, 0, 1, 240)) > 200);  // the line at a third of the width
        QVERIFY(changed(QRect(0, 160, 320, 1)) > 250);  // and at two thirds of the height
        QCOMPARE(changed(QRect(20, 20, 60, 60)), 0);
        m_app->showGridItem->trigger();

        m_app->showHistogramItem->trigger();
        const QImage shown = painted();
        ColourHistogram expected;
        const QImage picture = display()->picture();
        CountColours(picture.constBits(), picture.width(), picture.height(), int(picture.bytesPerLine()),
                     kDisplayColourStep, &expected);
        QCOMPARE(display()->histogram(), expected.luma);
        QCOMPARE(display()->colourHistogram().red, expected.red);
        QCOMPARE(display()->colourHistogram().blue, expected.blue);
        uint64_t total = 0;
        for (uint32_t n : expected.luma) total += n;
        QCOMPARE(total, uint64_t(54 * 40));  // every sixth pixel of every sixth row
        QVERIFY(shown != picture);
        QCOMPARE(changed(QRect(100, 0, 220, 150)), 0);  // only its corner box
        QVERIFY(changed(QRect(0, 200, 80, 40)) > 1000);
        // A new frame, a new count.
        runFrames(2);
        painted();
        const QImage next = display()->picture();
        CountColours(next.constBits(), next.width(), next.height(), int(next.bytesPerLine()), kDisplayColourStep,
                     &expected);
        QCOMPARE(display()->histogram(), expected.luma);
    }

    void viewfinderOffStopsFetchingAndKeepsThePicture() {
        openVideo();
        runFrames(3);
        const QImage last = display()->picture();
        QVERIFY(rec().recordButton->isEnabled());

        vfCheck()->setChecked(false);
        QVERIFY(!m_vcam->camera().viewfinderOn());
        QVERIFY(!rec().recordButton->isEnabled());
        const int before = fetches();
        for (int i = 0; i < 20; ++i) display()->mNextFrame();
        QTest::qWait(20);
        QCOMPARE(fetches(), before);
        QCOMPARE(display()->picture(), last);
        // The same value again sends nothing to the camera.
        display()->setViewfinder(false);
        QCOMPARE(CountCommands(m_vcam->camera(), kViewfinderOff), 1);

        vfCheck()->setChecked(true);
        QVERIFY(m_vcam->camera().viewfinderOn());
        QVERIFY(rec().recordButton->isEnabled());
        QCOMPARE(CountCommands(m_vcam->camera(), kViewfinderOn), 2);
        runFrames(2);
    }

    // The label says why no frames come: paused (as for a capture or a
    // property write), stale while the application is held, the camera gone.
    void rateLabelSaysWhyNoFramesCome() {
        openVideo();
        runFrames(3);
        const QRegularExpression rate("^\\d+\\.\\d\\d fps$");
        QVERIFY2(rate.match(display()->rateText()).hasMatch(), qPrintable(display()->rateText()));
        display()->setViewfinder(false);
        QCOMPARE(display()->rateText(), QString("paused"));
        display()->setViewfinder(true);
        runFrames(2);
        QVERIFY2(rate.match(display()->rateText()).hasMatch(), qPrintable(display()->rateText()));
        {
            toolkit::SleepGuard held;
            toolkit::Delay(60);
            QCOMPARE(display()->rateText(), QString("stale"));
        }
        // Counted over the camera's life: the next frame is its last.
        QVERIFY(m_vcam->camera().addFaults("unplug-after:0x901D:" + std::to_string(fetches() + 1)));
        QTRY_COMPARE(display()->rateText(), QString("camera gone"));
    }

    void recordingWritesAVideoFileAndReportsIt() {
        openVideo();
        runFrames(1);
        rec().videoFileField->setText("");
        rec().recordButton->click();
        QCOMPARE(rec().videoFileField->text(), QString("RAM:video.yuv"));
        QCOMPARE(rec().statusText->text(), QString("Recording... 0.05 KB"));
        QCOMPARE(rec().recordButton->text(), QString("Stop &Record"));
        QVERIFY(rec().recordButton->isChecked() && display()->recording());
        QVERIFY(!rec().videoFileField->isEnabled());

        QTRY_VERIFY(rec().statusText->text() != QString("Recording... 0.05 KB"));
        runFrames(3);
        rec().recordButton->click();
        QVERIFY(!display()->recording());
        QCOMPARE(rec().recordButton->text(), QString("Start &Record"));
        QVERIFY(rec().videoFileField->isEnabled());

        const QRegularExpressionMatch summary =
            QRegularExpression("^Saved (\\d+\\.\\d\\d KB|\\d+\\.\\d MB) in (\\d+) frames at (\\d+\\.\\d\\d) fps\\.$")
                .match(rec().statusText->text());
        QVERIFY2(summary.hasMatch(), qPrintable(rec().statusText->text()));
        const qint64 frames = summary.captured(2).toLongLong();
        QVERIFY(frames >= 3);
        const QByteArray file = ReadAll(RamPath("video.yuv"));
        // The measured average as a fraction in hundredths, as the status
        // shows it.
        const QByteArray rate = RateOf(file);
        const QList<QByteArray> parts = rate.split(':');
        QCOMPARE(parts.size(), 2);
        QCOMPARE(QString::number(parts[0].toDouble() / parts[1].toDouble(), 'f', 2), summary.captured(3));
        CheckVideoFile(file, rate, frames);

        // A second stop (the button released again) touches nothing.
        const QString shown = rec().statusText->text();
        display()->mRecord(false);
        QCOMPARE(rec().statusText->text(), shown);
        QCOMPARE(ReadAll(RamPath("video.yuv")), file);
    }

    void aFileThatCannotBeCreatedReleasesTheButton() {
        openVideo();
        runFrames(1);
        rec().videoFileField->setText(m_fixture->path("no/such/dir/video.yuv"));
        rec().recordButton->click();
        QCOMPARE(rec().statusText->text(), QString("Recording failed!"));
        QVERIFY(!rec().recordButton->isChecked() && !display()->recording());
        QCOMPARE(rec().recordButton->text(), QString("Start &Record"));
        QVERIFY(rec().videoFileField->isEnabled());
    }

    void leavingTheVideoPageEndsTheRecording_data() {
        QTest::addColumn<bool>("closeWindow");
        QTest::newRow("Picture page") << false;
        QTest::newRow("window closed") << true;
    }
    void leavingTheVideoPageEndsTheRecording() {
        QFETCH(bool, closeWindow);
        openVideo();
        runFrames(1);
        rec().recordButton->click();
        QVERIFY(display()->recording());
        QTRY_VERIFY(rec().statusText->text() != QString("Recording... 0.05 KB"));
        if (closeWindow) {
            m_app->cameraWindow->mCloseRemote();
            QVERIFY(!m_app->cameraWindow->record().remoteWindow);
            m_remote = nullptr;
        } else {
            rec().modeChooser->setCurrentIndex(kPictureMode);
            QVERIFY(!rec().viewfinderDisplay && !rec().viewfinderSwitch);
        }
        QVERIFY(!m_vcam->camera().viewfinderOn());
        QCOMPARE(CountCommands(m_vcam->camera(), kViewfinderOff), 1);
        // Whole frames, and the rate measured while they were recorded, not
        // the provisional one.
        const QByteArray file = ReadAll(RamPath("video.yuv"));
        QVERIFY(file.size() >= kHeaderBytes + kFrameFileBytes);
        const QByteArray rate = RateOf(file);
        QVERIFY2(QRegularExpression("^[1-9]\\d*:(1|2|4|5|10|20|25|50|100)$").match(QString(rate)).hasMatch(), rate);
        QVERIFY(rate != "10:1");
        CheckVideoFile(file, rate, (file.size() - kHeaderBytes) / kFrameFileBytes);
    }

    // A player that stops reading the pipe: the viewfinder keeps fetching
    // while the recording waits for it, until the writer gives up.
    void aStalledPipeReaderDoesNotHoldTheViewfinder() {
        openVideo();
        runFrames(1);
        const QByteArray fifo = QFile::encodeName(m_fixture->path("player.y4m"));
        QCOMPARE(mkfifo(fifo.constData(), 0600), 0);
        const int reader = open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        rec().videoFileField->setText(QFile::decodeName(fifo));
        rec().recordButton->click();
        QVERIFY(display()->recording());
        const int before = fetches();
        QTRY_VERIFY_WITH_TIMEOUT(fetches() >= before + 20, 10000);
        QVERIFY(display()->recording());
        QTRY_VERIFY_WITH_TIMEOUT(!display()->recording(), 10000);
        QCOMPARE(rec().statusText->text(), QString("Recording failed!"));
        runFrames(3);
        close(reader);
    }

    void failedFetchesAreSkipped() {
        // Fewer refusals in a row than stop the display.
        openVideo("fail:0x901D:0x2002:4");
        runFrames(6);
        QCOMPARE(rec().statusText->text(), QString("Waiting..."));
        QVERIFY(m_log->texts(kLogError).empty());
        QVERIFY(!display()->stalled());
        QVERIFY(!IsBlack(display()->picture()));
    }

    void aPropertyWriteThatNeedsItPausesTheLiveViewfinder() {
        constexpr uint16_t kShutterSpeed = 0xD01E;
        constexpr uint16_t kSetDevicePropValue = 0x1016;
        openVideo();
        PropsWindow* props = editProperty(kShutterSpeed, 1);
        QVERIFY(props);
        m_vcam->camera().clearTrace();
        props->record().setButton->click();

        std::vector<uint16_t> seen;
        for (uint16_t code : Commands(m_vcam->camera()))
            if (code == kViewfinderOff || code == kSetDevicePropValue || code == kViewfinderOn) seen.push_back(code);
        QCOMPARE(seen, std::vector<uint16_t>({kViewfinderOff, kSetDevicePropValue, kViewfinderOn}));
        QVERIFY(display()->viewfinder() && m_vcam->camera().viewfinderOn());
        QVERIFY(rec().recordButton->isEnabled());
        runFrames(2);
    }

    void aCameraThatStopsAnsweringStopsTheFetching() {
        openVideo("hang-after:0x901D:2");
        const std::string stopped = "Camera not answering, viewfinder stopped (switch VF off and on to retry)";
        QTRY_VERIFY(m_log->contains(stopped));
        QCOMPARE(fetches(), 2);
        QCOMPARE(rec().statusText->text(), QString("Camera not answering"));
        QVERIFY(!IsBlack(display()->picture()));
        QCOMPARE(display()->rateText(), QString("stopped"));  // no stale rate over the last picture
        // Every unanswered request waits out the time-out: no more are sent.
        const auto waited = m_vcam->clock().now();
        for (int i = 0; i < 10; ++i) display()->mNextFrame();
        QCOMPARE(m_vcam->clock().now(), waited);
        // VF off and on asks again.
        vfCheck()->setChecked(false);
        vfCheck()->setChecked(true);
        m_log->clear();
        const auto switched = m_vcam->clock().now();
        display()->mNextFrame();
        QVERIFY(m_vcam->clock().now() > switched);
        for (int i = 0; i < 2; ++i) display()->mNextFrame();
        QVERIFY(m_log->contains(stopped));
    }

    // A camera that does not answer turns the loop (timers fire, windows
    // repaint) while what the program holds back stays held; a frame of its
    // own (awake) puts the windows to sleep for the silence, so input is
    // dropped and nothing reaches the camera meanwhile, and wakes them after.
    void aSilentCameraTurnsTheLoopAndHoldsTheRest() {
        // In real time: a wait on the virtual clock passes in no time at all,
        // before the loop has anything to do.
        vcam::CameraOptions options = TestCameraOptions();
        options.fps = 0;
        makeCamera(options, "", true);
        startRemote();
        QVERIFY(m_remote);
        rec().modeChooser->setCurrentIndex(kVideoMode);
        QVERIFY(display());
        runFrames(1);
        toolkit::Toolkit* tk = m_app->toolkit();
        for (bool asleep : {true, false}) {
            // The next frame is answered late: silent for eight slices.
            const std::string late = "delay:0x901D:400:" + std::to_string(fetches() + 1);
            QVERIFY(m_vcam->camera().addFaults(late.c_str()));
            bool turned = false, ran = false, blocked = false;
            QTimer::singleShot(0, [&] {
                turned = true;
                blocked = tk->inputBlocked();
            });
            tk->post([&] { ran = true; });
            {
                std::optional<toolkit::SleepGuard> sleeping;
                if (asleep) sleeping.emplace();
                display()->mNextFrame();
                QCOMPARE(tk->isAsleep(), asleep);
            }
            QVERIFY(turned);
            QVERIFY(blocked);
            QVERIFY(!ran);
            QTRY_VERIFY(ran);
        }
    }

    // A viewfinder frame that waits on a camera gone silent, in real time:
    // a window uncovered meanwhile is drawn again (on an X server, its
    // pixels), and a script's SHOW is held until the exchange ends, then
    // answered.
    void aSilentCameraDuringTheViewfinderFreezesNothing() {
        vcam::CameraOptions options = TestCameraOptions();
        options.fps = 0;
        makeCamera(options, "", true);
        startRemote(true);
        QVERIFY(m_remote && m_app->port());
        rec().modeChooser->setCurrentIndex(kVideoMode);
        QVERIFY(display() && QTest::qWaitForWindowExposed(m_remote));
        runFrames(3);
        const QRect area(display()->mapToGlobal(QPoint(0, 0)), display()->size());
        const BesideTheSilence seen = RunBesideTheSilence(area, m_app->port()->path(), [&] {
            QVERIFY(m_vcam->camera().addFaults("hang"));
            display()->mNextFrame();
            m_vcam->camera().clearFaults();
        });
        VerifyNothingFroze(seen, area);
        QVERIFY(!m_app->toolkit()->isAsleep());
    }

    void aCameraThatKeepsRefusingStopsTheFetching() {
        openVideo("fail:0x901D:0x2005:1000");
        const std::string stopped =
            "Camera refuses the viewfinder (0x2005), viewfinder stopped (switch VF off and on to retry)";
        QTRY_VERIFY(m_log->contains(stopped));
        QCOMPARE(fetches(), 5);
        QCOMPARE(rec().statusText->text(), QString("Viewfinder refused by the camera"));
        QCOMPARE(rec().statusText->toolTip(), QString("Viewfinder refused by the camera"));
        // It stays stopped: the tick no longer asks.
        QTest::qWait(50);
        QCOMPARE(fetches(), 5);
        // VF off and on asks again, and stops again while it refuses.
        m_log->clear();
        vfCheck()->setChecked(false);
        vfCheck()->setChecked(true);
        QTRY_VERIFY(m_log->contains(stopped));
        QCOMPARE(fetches(), 10);
        // Once the camera gives frames again, so does the display.
        m_vcam->camera().clearFaults();
        vfCheck()->setChecked(false);
        vfCheck()->setChecked(true);
        runFrames(3);
        QVERIFY(rec().statusText->text() != QString("Viewfinder refused by the camera"));
    }

    void viewfinderThatCannotBeSwitchedOnStillFetches() {
        openVideo("fail:0x900B:0x2002:1");
        QVERIFY(m_log->contains("Can't enable VF"));
        QVERIFY(!display()->cameraViewfinderOn());
        QVERIFY(display()->viewfinder());
        // It still asks for frames; five refusals in a row stop it, and it
        // asks no more until VF is switched off and on.
        QTRY_VERIFY(!m_log->texts(kLogError).empty() &&
                    m_log->texts(kLogError).back() ==
                        "Camera refuses the viewfinder (0x2019), viewfinder stopped (switch VF off and on to retry)");
        QCOMPARE(fetches(), 5);
        for (int i = 0; i < 20; ++i) QTest::qWait(10);
        QCOMPARE(fetches(), 5);
    }
};

QTEST_MAIN(ViewfinderTest)
#include "viewfinder_display_test.moc"
