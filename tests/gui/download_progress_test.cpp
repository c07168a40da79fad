// SPDX-License-Identifier: GPL-3.0-or-later
// Long camera work on screen: a download's bar in the remote window moves
// while the picture comes, for the window's capture and a script's alike,
// and the camera window says "Not answering" once a transfer times out,
// until the camera answers again.

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <set>
#include <thread>

#include "app_fixture.h"
#include "gui/app/port_link.h"
#include "gui/camera/download_bar.h"
#include "gui/toolkit/file_field.h"
#include "platform/files/paths.h"
#include "platform/port/port_client.h"

namespace {

QString RamPath(const char* name) {
    return QString::fromStdString(platform::files::RamDirectory()) + QLatin1Char('/') + QLatin1String(name);
}

// What the bar showed while a capture ran: the values it was drawn with.
struct Seen {
    std::set<int> values;
    QStringList texts;
    int paints = 0;
};

class PaintCounter : public QObject {
public:
    PaintCounter(QProgressBar* bar, Seen* seen) : m_bar(bar), m_seen(seen) { bar->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && m_bar->isVisible()) {
            ++m_seen->paints;
            m_seen->values.insert(m_bar->value());
            if (!m_seen->texts.contains(m_bar->text())) m_seen->texts << m_bar->text();
        }
        return false;
    }

private:
    QProgressBar* m_bar;
    Seen* m_seen;
};

// The text of the notice shown now, or empty.
QString NoticeText() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("NoticeWindow") && w->isVisible())
            if (auto* label = w->findChild<QLabel*>(QStringLiteral("noticeText"))) return label->text();
    return {};
}

}  // namespace

class DownloadProgressTest : public QObject, AppFixture {
    Q_OBJECT
    RemoteWindowRecord& rec() { return m_remote->record(); }
    QProgressBar* bar() { return m_remote->findChild<QProgressBar*>(QStringLiteral("downloadBar")); }
    QString cameraState() { return m_app->cameraWindow->findChild<QLabel*>(QStringLiteral("cameraState"))->text(); }

private slots:
    void init() { setUpApp(); }
    void cleanup() { tearDownApp(); }

    void theTextsGiveBytesAndRate() {
        QCOMPARE(DownloadBar::progressText(0, 2685460, 0), QString("0.00 KB of 2.6 MB"));
        QCOMPARE(DownloadBar::progressText(1000000, 8000000, 2), QString("976.56 KB of 7.6 MB, 488.28 KB/s"));
    }

    // Every block is late, in real time: the bar is drawn again and again,
    // moving on, and gone once the picture is in.
    void theBarMovesWhileAPictureComes() {
        vcam::CameraOptions options = TestCameraOptions();
        options.picture_bytes = 60000;  // six blocks
        makeCamera(options, "", true);
        startRemote(true);
        QVERIFY(m_remote && bar());
        QVERIFY(QTest::qWaitForWindowExposed(m_remote));
        QVERIFY(!bar()->isVisible());
        int blocksSoFar = 0;
        for (const bool script : {false, true}) {
            // Blocks 2 to 5 of this picture, counted over the camera's life.
            for (int block = 2; block <= 5; ++block)
                QVERIFY(m_vcam->camera().addFaults(
                    QString("delay:0x901B:150:%1").arg(blocksSoFar + block).toStdString().c_str()));
            blocksSoFar += 6;
            Seen seen;
            PaintCounter counter(bar(), &seen);
            const QString file = RamPath(script ? "script.jpg" : "window.jpg");
            // The name shows only the whole picture, and the notice comes after.
            bool partSeen = false, noticeFirst = false;
            QTimer watch;
            connect(&watch, &QTimer::timeout, [&] {
                const qint64 size = QFileInfo(file).size();
                if (QFileInfo::exists(file) && size != 60000) partSeen = true;
                if (!NoticeText().isEmpty() && !QFileInfo::exists(file)) noticeFirst = true;
            });
            watch.start(5);
            if (script) {
                std::atomic<bool> answered{false};
                std::string reply;
                const std::string path = m_app->port()->path();
                std::thread client([&] {
                    std::string error;
                    platform::port::SendCommand(path, "TakeShoot " + file.toStdString(), 20000, &reply, &error);
                    answered = true;
                });
                QTRY_VERIFY_WITH_TIMEOUT(answered, 20000);
                client.join();
                QCOMPARE(QString::fromStdString(reply), QString("OK 1"));
            } else {
                rec().pictureFileField->setText(file);
                rec().shootButton->click();
            }
            QTRY_VERIFY(!bar()->isVisible());
            QVERIFY2(seen.values.size() >= 3, qPrintable(seen.texts.join(" | ")));
            QVERIFY2(seen.texts.last().contains(" of 58.59 KB, "), qPrintable(seen.texts.join(" | ")));
            QVERIFY(QFile::exists(file));
            QVERIFY(!partSeen);
            QVERIFY(!noticeFirst);
        }
    }

    // A transfer that times out: the camera window says so, and goes back
    // once the camera answers again.
    void aTimedOutTransferShowsNotAnswering() {
        startRemote();
        QVERIFY(m_remote);
        QTRY_COMPARE(cameraState(), QString("In shooting mode"));
        QVERIFY(m_vcam->camera().addFaults("hang-after:0x901B:1"));
        rec().pictureFileField->setText(RamPath("lost.jpg"));
        rec().shootButton->click();
        QTRY_COMPARE(cameraState(), QString("Not answering"));
        m_vcam->camera().clearFaults();
        rec().pictureFileField->setText(RamPath("saved.jpg"));
        rec().shootButton->click();
        QVERIFY(QFile::exists(RamPath("saved.jpg")));
        QTRY_COMPARE(cameraState(), QString("In shooting mode"));
    }
};

QTEST_MAIN(DownloadProgressTest)
#include "download_progress_test.moc"
