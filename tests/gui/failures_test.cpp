// SPDX-License-Identifier: GPL-3.0-or-later
// Every failure on screen: a capture, a download, a recording and a
// property write that fail each show a notice with the reason in plain
// words, and the log has it too. The virtual camera's faults provoke them.

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include "app_fixture.h"
#include "gui/camera/remote_window.h"
#include "gui/props/props_model.h"
#include "gui/props/props_window.h"
#include "gui/toolkit/file_field.h"
#include "log_capture.h"
#include "vcam_session.h"

namespace {
// Drives the remote window through a shot, a recording or a property write that is bound to fail,
// then checks the notice on screen and the line in the log. The data function gives a row per
// failure: the act, the faults to inject, the target file and the two texts expected. QTest runs
// init and cleanup around every row. The test body opens the window first, adds the faults next
// and clicks last, while a timer keeps the first notice text it sees.
constexpr uint16_t kShutterSpeed = 0xD01E;
constexpr uint16_t kGetViewfinderImage = 0x901D;

QString NoticeText() {
    // A notice that exists but is hidden does not count. An empty string stands for no notice,
    // which is what the sampler in the test relies on.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "NoticeWindow" && w->isVisible())
            if (auto* label = w->findChild<QLabel*>("noticeText")) return label->text();
    return QString();
}

enum class Act { Shoot, Record, SetProperty };
}  // namespace

// QTest keeps column values in variants, so the enum needs a meta type before it can be a column.
// The macro specialises a Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Act)

class FailuresTest : public QObject, AppFixture {
    Q_OBJECT
    RemoteWindowRecord& rec() { return m_remote->record(); }

    // The shutter speed's next value, written through the properties window.
    void setShutterSpeed() {
        PropsWindow* props = editProperty(kShutterSpeed, 1);
        // On failure this leaves the helper alone, not the test that called it: the test is marked
        // failed but goes on to wait for a notice.
        QVERIFY(props);
        props->record().setButton->click();
    }

private slots:
    void init() { setUpApp(); }
    void cleanup() { tearDownApp(); }

    void eachFailureShowsItsReason_data() {
        QTest::addColumn<Act>("act");
        QTest::addColumn<QString>("faults");  // added once the remote window is open
        QTest::addColumn<QString>("file");    // for the picture or the video; %1 the run's folder
        QTest::addColumn<QString>("notice");  // %1 the file
        QTest::addColumn<QString>("logged");
        // Shared by the four rows where saving fails. %1 stays open here and is filled in with the
        // file's path by the test body.
        const QString saveFailed = "Error, can't save shoot '%1'\n";
        // The refusal code 0x2019 is not expected in the notice, whereas the property row below
        // expects its 0x2005 to be quoted.
        QTest::newRow("capture refused") << Act::Shoot << "fail:0x901A:0x2019:1"
                                         << "%1/p.jpg"
                                         << "No shoot taken: the camera refused to take it"
                                         << "Can't initiating capture";
        QTest::newRow("no picture handed over") << Act::Shoot << "transfer-request:never"
                                                << "%1/p.jpg"
                                                << "No shoot saved: the camera did not hand the picture over"
                                                << "Capture timed out!";
        QTest::newRow("camera left mid-capture") << Act::Shoot << "unplug-after:0x901A:1"
                                                 << "%1/p.jpg"
                                                 << "No shoot saved: the camera was disconnected"
                                                 << "Capture failed: the camera was disconnected";
        // The test creates the run folder but not "gone" beneath it, so the path itself causes the
        // failure. %2 is the run folder, since the notice names the folder as well as the file.
        QTest::newRow("folder missing") << Act::Shoot << ""
                                        << "%1/gone/p.jpg" << saveFailed + "the folder %2/gone does not exist"
                                        << "Capture failed";
        QTest::newRow("block refused") << Act::Shoot << "fail-block:1"
                                       << "%1/p.jpg" << saveFailed + "the camera refused part of the picture (0x2002)"
                                       << "Shoot not saved: the camera refused part of the picture (0x2002)";
        QTest::newRow("block short") << Act::Shoot << "short-block:2"
                                     << "%1/p.jpg" << saveFailed + "the camera sent part of the picture short"
                                     << "Shoot not saved: the camera sent part of the picture short";
        QTest::newRow("camera silent mid-download") << Act::Shoot << "hang-after:0x901B:1"
                                                    << "%1/p.jpg" << saveFailed + "the camera stopped answering"
                                                    << "Shoot not saved: the camera stopped answering";
        // No answer at all is no refusal; nor does a silent camera get asked
        // for its picture a hundred times over, a time-out each.
        QTest::newRow("camera silent at capture") << Act::Shoot << "hang"
                                                  << "%1/p.jpg"
                                                  << "No shoot taken: the camera stopped answering"
                                                  << "Can't set propval 0xD029 to 3";
        // The silence starts after the capture command here, so the notice says "saved", not
        // "taken" as in the row above, where the camera is silent from the outset.
        QTest::newRow("camera silent after capture") << Act::Shoot << "hang-after:0x901A:1"
                                                     << "%1/p.jpg"
                                                     << "No shoot saved: the camera stopped answering"
                                                     << "Capture failed: the camera stopped answering";
        QTest::newRow("recording into a missing folder") << Act::Record << ""
                                                         << "%1/gone/v.yuv"
                                                         << "Recording failed: its folder does not exist"
                                                         << "Recording failed: its folder does not exist";
        QTest::newRow("property write refused") << Act::SetProperty << "fail:0x1016:0x2005:1"
                                                << ""
                                                << "Can't set 0xD01E - Shutter Speed: the camera refused it (0x2005)"
                                                << "Can't set 0xD01E - Shutter Speed: the camera refused it (0x2005)";
    }
    void eachFailureShowsItsReason() {
        QFETCH(Act, act);
        QFETCH(QString, faults);
        QFETCH(QString, file);
        QFETCH(QString, notice);
        QFETCH(QString, logged);
        makeCamera();
        startRemote();
        QVERIFY(m_remote);
        const QString folder = m_fixture->path("run");
        QVERIFY(QDir().mkpath(folder));
        const QString path = file.arg(folder);
        if (act == Act::Record) {
            rec().modeChooser->setCurrentIndex(kVideoMode);
            QVERIFY(QTest::qWaitForWindowExposed(m_remote));
            // A recording takes its size from a frame shown.
            QTRY_VERIFY(CountCommands(m_vcam->camera(), kGetViewfinderImage) >= 2);
            rec().videoFileField->setText(path);
        } else if (act == Act::Shoot) {
            rec().pictureFileField->setText(path);
        }
        // Added after the remote window is up and, for a recording, after frames have been shown.
        // Earlier, a fault such as "hang" would strike the start-up traffic instead of the act
        // under test.
        QVERIFY(m_vcam->camera().addFaults(faults.toStdString()));
        LogCapture log;
        QString seen;
        QTimer sampler;
        // Polls every 20 ms in whichever event loop is running, including one nested inside a
        // click, and keeps the first text even if the notice closes again. The string is declared
        // before the timer, so it outlives the lambda that refers to it.
        connect(&sampler, &QTimer::timeout, [&] {
            if (seen.isEmpty()) seen = NoticeText();
        });
        sampler.start(20);
        const auto started = m_vcam->clock().now();
        if (act == Act::Shoot) rec().shootButton->click();
        if (act == Act::Record) rec().recordButton->click();
        if (act == Act::SetProperty) setShutterSpeed();
        QTRY_VERIFY(!seen.isEmpty());
        // A camera that does not answer is given up on after a time-out or
        // two, not asked again and again, the windows asleep meanwhile.
        QVERIFY(m_vcam->clock().now() - started < std::chrono::seconds(12));
        // Both markers are replaced in one call, so a percent sign in the path is not taken for a
        // marker. For the missing folder, %1 becomes run/gone/p.jpg and %2 becomes run, each with
        // its full path in front.
        QCOMPARE(seen, notice.arg(path, folder));
        QVERIFY2(log.contains(logged.arg(path).toStdString()), qPrintable(logged));
    }
};

QTEST_MAIN(FailuresTest)
#include "failures_test.moc"
