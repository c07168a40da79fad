// SPDX-License-Identifier: GPL-3.0-or-later
// The remote window on the virtual camera: its pages, keys and close path,
// a capture from the Picture page, the camera-button wait, and TakeShoot
// from the port while the window holds shooting mode.

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>
#include <QtTest/qtestspontaneevent.h>
#include <atomic>
#include <numeric>
#include <thread>

#include "gui/app/app.h"
#include "gui/app/app_context.h"
#include "gui/app/port_link.h"
#include "gui/camera/camera_controls.h"
#include "gui/camera/camera_window.h"
#include "gui/camera/last_picture.h"
#include "gui/camera/picture_view.h"
#include "gui/camera/remote_window.h"
#include "gui/camera/session_strip.h"
#include <QAbstractItemModelTester>
#include "app_fixture.h"
#include "gui/log/log_window.h"
#include "log_capture.h"
#include "gui/props/props_window.h"
#include "core/props/prop_catalog.h"
#include "platform/files/paths.h"
#include "platform/port/arg_template.h"
#include "platform/port/port_client.h"
#include "gui/toolkit/file_field.h"
#include "vcam_session.h"
#include "core/viewfinder/video_writer.h"
#include "gui/viewfinder/viewfinder_display.h"

namespace {

constexpr uint16_t kStartShootingMode = 0x9008;
constexpr uint16_t kEndShootingMode = 0x9009;
constexpr uint16_t kViewfinderOn = 0x900B;
constexpr uint16_t kCheckEvent = 0x9013;
constexpr uint16_t kGetViewfinderImage = 0x901D;

// Viewfinder frames the camera sent with their data, as far as its trace
// reaches back.
int ViewfinderFramesServed(const vcam::VirtualCamera& camera) {
    int n = 0;
    for (const vcam::TraceEntry& e : camera.trace())
        if (e.note.empty() && e.direction == vcam::TraceEntry::Direction::Sent &&
            e.type == static_cast<uint16_t>(vcam::ContainerType::Data) && e.code == kGetViewfinderImage)
            ++n;
    return n;
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray Bytes(const std::vector<uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
}

int Count(const LogCapture& log, const std::string& text) {
    const auto texts = log.texts();
    return int(std::count(texts.begin(), texts.end(), text));
}

// The text of the notice shown now, or empty.
QString NoticeText() {
    QWidget* notice = FindWindow<QWidget>(QStringLiteral("NoticeWindow"));
    QLabel* label = notice ? notice->findChild<QLabel*>(QStringLiteral("noticeText")) : nullptr;
    return label ? label->text() : QString();
}

std::vector<std::string> WindowLog(LogWindow* window) {
    std::vector<std::string> out;
    char buf[sizeof(LogEntry::text)];
    for (size_t i = 0; i < window->list().size(); ++i)
        out.emplace_back(LogFieldPlain(window->list().at(i).text, buf, sizeof buf));
    return out;
}

// A command sent from another thread, as a script sends it.
class Client {
public:
    void send(const std::string& path, const std::string& line) {
        m_thread = std::thread([this, path, line] {
            std::string error;
            platform::port::SendCommand(path, line, 20000, &m_reply, &error);
            m_answered = true;
        });
    }
    ~Client() {
        if (m_thread.joinable()) m_thread.join();
    }
    bool answered() const { return m_answered; }
    QString reply() {
        if (m_thread.joinable()) m_thread.join();
        return QString::fromStdString(m_reply);
    }

private:
    std::thread m_thread;
    std::string m_reply;
    std::atomic<bool> m_answered{false};
};

// Stands in for the desktop's viewer.
class Viewer : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

QString RamPath(const char* name) {
    return QString::fromStdString(platform::files::RamDirectory()) + QLatin1Char('/') + QLatin1String(name);
}

}  // namespace

class RemoteWindowTest : public QObject, AppFixture {
    Q_OBJECT

    // The program with its camera session and the remote window open.
    void openRemote(bool withPort = false, const char* faults = "") {
        makeCamera(TestCameraOptions(), faults);
        startRemote(withPort);
        if (!*faults) QVERIFY(m_remote);
    }
    RemoteWindowRecord& rec() { return m_remote->record(); }
    CameraWindowRecord& cameraRecord() { return m_app->cameraWindow->record(); }
    void activate() {
        QVERIFY(QTest::qWaitForWindowExposed(m_remote));
        QApplication::setActiveWindow(m_remote);
        QTRY_VERIFY(m_remote->isActiveWindow());
    }

private slots:
    void init() { setUpApp(); }
    void cleanup() { tearDownApp(); }

    void pageSwitchKeepsTheShotSettingsAndRebuildsTheVideoPage() {
        openRemote();
        QVERIFY(m_remote && m_remote->isVisible());
        QCOMPARE(m_remote->windowTitle(), QString::fromUtf8("Snapdeck \u00b7 Remote"));
        QVERIFY(m_vcam->camera().inShootingMode());
        QVERIFY(m_app->showFpsItem->isEnabled());
        QCOMPARE(rec().mode, kPictureMode);
        QCOMPARE(rec().modeChooser->currentText(), QString("Picture"));
        // The first start shows the default.
        QCOMPARE(rec().pictureFileField->text(), QString("RAM:picture.jpg"));
        QCOMPARE(rec().pictureFileField->lineEdit()->maxLength(), 1023);
        QCOMPARE(rec().pictureFileField->button()->toolTip(), QString("Select filename"));
        QVERIFY(!rec().cameraButtonCheck->isChecked());

        for (int round = 0; round < 2; ++round) {
            const QString typed = QString("typed%1.jpg").arg(round);
            rec().pictureFileField->setText(typed);
            rec().cameraButtonCheck->setChecked(round == 0);
            rec().modeChooser->setCurrentIndex(kVideoMode);
            QCOMPARE(rec().mode, kVideoMode);
            QVERIFY(!rec().pictureFileField && !rec().shootButton && !rec().cameraButtonCheck);
            QVERIFY(rec().viewfinderDisplay && rec().videoShootButton);
            QCOMPARE(rec().videoFileField->text(), QString("RAM:video.yuv"));
            QCOMPARE(rec().videoFileField->lineEdit()->maxLength(), 1023);
            QCOMPARE(rec().videoFileField->button()->toolTip(), QString("Select destination file"));
            QCOMPARE(rec().statusText->text(), QString("Waiting..."));
            auto* vf = rec().currentPage->findChild<QCheckBox*>("viewfinderCheck");
            QVERIFY(vf && vf->isChecked());
            QVERIFY(rec().recordButton->isCheckable() && !rec().recordButton->isChecked());

            rec().videoFileField->setText("typed.yuv");
            vf->setChecked(false);
            rec().modeChooser->setCurrentIndex(kPictureMode);
            QCOMPARE(rec().mode, kPictureMode);
            QVERIFY(!rec().videoFileField && !rec().statusText && !rec().recordButton && !rec().videoShootButton);
            // The Picture page keeps what was typed; the Video page starts afresh.
            QCOMPARE(rec().pictureFileField->text(), typed);
            QCOMPARE(rec().cameraButtonCheck->isChecked(), round == 0);
        }
        // Pages come and go; the camera stays in shooting mode throughout.
        QCOMPARE(CountCommands(m_vcam->camera(), kStartShootingMode), 1);
        QCOMPARE(CountCommands(m_vcam->camera(), kEndShootingMode), 0);
        QVERIFY(m_vcam->camera().inShootingMode());

        // A restart: the settings reach the disk and come back from it.
        rec().cameraButtonCheck->setChecked(true);
        m_app->mExitApp();
        m_remote = nullptr;
        m_app.reset();
        m_vcam.reset();
        QSettings().sync();
        QVERIFY(ReadAll(m_fixture->path("config/Snapdeck/Snapdeck.conf")).contains("pictureFile=typed1.jpg"));
        openRemote();
        QCOMPARE(rec().pictureFileField->text(), QString("typed1.jpg"));
        QVERIFY(rec().cameraButtonCheck->isChecked());
    }

    void pictureFromTheVideoPageWithThePicturePagesName() {
        openRemote();
        const QString file = m_fixture->path("framing.jpg");
        rec().pictureFileField->setText(file);
        rec().modeChooser->setCurrentIndex(kVideoMode);
        QVERIFY(QTest::qWaitForWindowExposed(m_remote));
        QTRY_VERIFY(CountCommands(m_vcam->camera(), kGetViewfinderImage) >= 2);
        LogCapture log;
        QString notice;
        {
            Poll watch([&] {
                if (notice.isEmpty()) notice = NoticeText();
            });
            rec().videoShootButton->click();
        }
        QCOMPARE(notice, QString("Done. Shoot saved to '%1'").arg(file));
        QCOMPARE(ReadAll(file), Bytes(m_vcam->camera().lastPicture()));
        // The viewfinder was paused for the capture and is back by itself,
        // without the camera leaving shooting mode.
        QVERIFY(log.contains("Turning VF off...") && log.contains("Turning VF on..."));
        QCOMPARE(rec().mode, kVideoMode);
        QVERIFY(m_vcam->camera().viewfinderOn());
        QVERIFY(rec().viewfinderDisplay->cameraViewfinderOn());
        QVERIFY(rec().recordButton->isEnabled());
        QCOMPARE(CountCommands(m_vcam->camera(), kStartShootingMode), 1);
        QCOMPARE(CountCommands(m_vcam->camera(), kEndShootingMode), 0);
        m_vcam->camera().clearTrace();
        QTRY_VERIFY(ViewfinderFramesServed(m_vcam->camera()) >= 3);
    }

    void theShortcutShootsWithTheFocusInTheFilename() {
        QVERIFY(!App(nullptr, App::Options{false}).takeShootItem->isEnabled());
        openRemote();
        activate();
        QCOMPARE(m_app->takeShootItem->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_T));
        QVERIFY(m_app->takeShootItem->isEnabled());
        const QString file = m_fixture->path("keyed.jpg");
        QLineEdit* edit = rec().pictureFileField->lineEdit();
        edit->setText(file);
        edit->setFocus();
        QTRY_VERIFY(edit->hasFocus());
        LogCapture log;
        QTest::keyClick(edit, Qt::Key_T, Qt::ControlModifier);
        QCOMPARE(Count(log, "[bgn] mTakeShoot()"), 1);
        QCOMPARE(edit->text(), file);
        QCOMPARE(ReadAll(file), Bytes(m_vcam->camera().lastPicture()));

        // On the Video page too, from the menu's own item.
        rec().modeChooser->setCurrentIndex(kVideoMode);
        m_app->takeShootItem->trigger();
        QCOMPARE(Count(log, "[bgn] mTakeShoot()"), 2);
        QVERIFY(log.contains("Turning VF on..."));

        rec().closeButton->click();
        QTRY_VERIFY(!cameraRecord().remoteWindow);
        m_remote = nullptr;
        QVERIFY(!m_app->takeShootItem->isEnabled());
    }

    void keysWorkLikeClicksButAFocusedFieldKeepsItsTyping() {
        // A capture that stops at once: the keys are under test, not the camera.
        openRemote(false, "fail:0x901A:0x2002:10");
        QVERIFY(m_remote);
        activate();
        LogCapture log;
        // Space on the focused page chooser opens its list and takes no picture.
        rec().modeChooser->setFocus();
        QTest::keyClick(rec().modeChooser, Qt::Key_Space);
        QTRY_VERIFY(rec().modeChooser->view()->isVisible());
        QCOMPARE(Count(log, "[bgn] mTakeShoot()"), 0);
        rec().modeChooser->hidePopup();
        QTRY_VERIFY(!rec().modeChooser->view()->isVisible());
        activate();
        rec().currentPage->setFocus();
        QTest::keyClick(rec().currentPage, Qt::Key_Space);
        QCOMPARE(Count(log, "[bgn] mTakeShoot()"), 1);
        QVERIFY(log.contains("Can't initiating capture"));
        activate();  // the failure's notice had the focus
        QTest::keyClick(rec().modeChooser, Qt::Key_P);
        QCOMPARE(Count(log, "Props init ok"), 1);
        rec().propsWindow->close();
        QTRY_VERIFY(!rec().propsWindow);
        activate();

        QLineEdit* edit = rec().pictureFileField->lineEdit();
        edit->setFocus();
        QTest::keyClicks(edit, " pc");
        QCOMPARE(edit->text(), QString("RAM:picture.jpg pc"));
        QCOMPARE(Count(log, "[bgn] mTakeShoot()"), 1);
        QCOMPARE(Count(log, "[bng] mOpenProps()"), 1);
        QCOMPARE(m_app->toolkit()->pendingCount(), size_t(0));  // no close queued by the "c"

        // The space bar belongs to the Picture page's button only.
        rec().modeChooser->setCurrentIndex(kVideoMode);
        auto* vf = rec().currentPage->findChild<QCheckBox*>("viewfinderCheck");
        vf->setFocus();
        QTest::keyClick(vf, Qt::Key_Space);
        QCOMPARE(Count(log, "[bgn] mTakeShoot()"), 1);
        QVERIFY(!vf->isChecked());
        // With the viewfinder off the record button is locked, its key too.
        QTest::keyClick(vf, Qt::Key_R);
        QVERIFY(!rec().recordButton->isEnabled());
        QCOMPARE(Count(log, "[bng] mRecord()"), 0);
        QVERIFY(!rec().recordButton->isChecked());

        // A rebuilt page's keys work again, with no trace of the old page's.
        rec().modeChooser->setCurrentIndex(kPictureMode);
        rec().currentPage->setFocus();
        QTest::keyClick(rec().currentPage, Qt::Key_Space);
        QCOMPARE(Count(log, "[bgn] mTakeShoot()"), 2);
    }

    // Tab goes down the window: from the chooser through the page (built
    // after the rest of the window, on every page switch), then the side
    // panel, the strip and the buttons.
    void tabGoesFromTheChooserThroughThePageFirst() {
        openRemote();
        for (const int mode : {kPictureMode, kVideoMode, kPictureMode}) {
            rec().modeChooser->setCurrentIndex(mode);
            std::vector<QWidget*> order;  // what Tab reaches after the chooser, once round
            for (QWidget* w = rec().modeChooser->nextInFocusChain(); w != rec().modeChooser; w = w->nextInFocusChain())
                if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(m_remote) && w->isEnabled()) order.push_back(w);
            const auto inPage = [this](QWidget* w) { return rec().currentPage->isAncestorOf(w); };
            const auto pageEnd = std::find_if_not(order.begin(), order.end(), inPage);
            QVERIFY2(pageEnd != order.begin(), qPrintable(order.front()->objectName()));
            QVERIFY(std::none_of(pageEnd, order.end(), inPage));
            QCOMPARE(order.back(), static_cast<QWidget*>(rec().closeButton));
            QVERIFY(std::find(order.begin(), pageEnd,
                              mode == kPictureMode ? rec().shootButton : rec().videoShootButton) != pageEnd);
        }
    }

    void closeGadgetAndCloseButtonTakeTheSameDeferredPath_data() {
        QTest::addColumn<bool>("gadget");
        QTest::newRow("close gadget") << true;
        QTest::newRow("Close button") << false;
    }
    void closeGadgetAndCloseButtonTakeTheSameDeferredPath() {
        QFETCH(bool, gadget);
        openRemote();
        activate();
        LogCapture log;
        if (gadget) {
            QCloseEvent close;
            QSpontaneKeyEvent::setSpontaneous(&close);
            QApplication::sendEvent(m_remote->windowHandle(), &close);
        } else {
            rec().closeButton->click();
        }
        // Not inside the event that asked for it.
        QVERIFY(cameraRecord().remoteWindow == m_remote && m_remote->isVisible());
        QTRY_VERIFY(!cameraRecord().remoteWindow);
        m_remote = nullptr;
        const std::vector<std::string> expected = {"[bng] mCloseRemote()", "[bng] mExitRemote()",
                                                   "Shooting-mode exited", "[end] mExitRemote()",
                                                   "[end] mCloseRemote()"};
        std::vector<std::string> seen;
        for (const std::string& t : log.texts())
            if (std::find(expected.begin(), expected.end(), t) != expected.end()) seen.push_back(t);
        QCOMPARE(seen, expected);
        QVERIFY(!m_vcam->camera().inShootingMode());
        QVERIFY(!m_app->showFpsItem->isEnabled());
        QVERIFY(QSettings().contains("Wrmt/geometry"));
    }

    void refusedShootingModeRemovesTheWindow() {
        openRemote(false, "fail:0x9008:0x2019:1");
        QVERIFY(!m_remote);
        QVERIFY(!m_vcam->camera().inShootingMode());
        QCOMPARE(CountCommands(m_vcam->camera(), kEndShootingMode), 0);
        const std::vector<std::string> log = WindowLog(m_app->logWindow);
        for (const char* text : {"Can't enter shooting-mode", "[end] mInitRemote()", "Remote init fail"})
            QVERIFY2(std::find(log.begin(), log.end(), text) != log.end(), text);
    }

    void captureFromThePicturePage_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");  // where the picture goes, when not typed
        QTest::addColumn<bool>("saved");
        QTest::newRow("empty field: the default name") << QString() << QString() << true;
        QTest::newRow("a directory that does not exist") << QString("missing/shot.jpg") << QString() << false;
        QTest::newRow("a numbered name: the notice names its number")
            << QString("shot_%n.jpg") << QString("shot_0001.jpg") << true;
    }
    void captureFromThePicturePage() {
        QFETCH(QString, typed);
        QFETCH(QString, written);
        QFETCH(bool, saved);
        openRemote();
        const QString typedFile = typed.isEmpty() ? RamPath("picture.jpg") : m_fixture->path(typed);
        const QString file = written.isEmpty() ? typedFile : m_fixture->path(written);
        rec().pictureFileField->setText(typed.isEmpty() ? QString() : typedFile);
        LogCapture log;
        QString notice;
        bool asleep = false;
        {
            Poll watch([&] {
                if (!notice.isEmpty()) return;
                notice = NoticeText();
                asleep = m_app->toolkit()->isAsleep();
            });
            rec().shootButton->click();
        }
        if (saved) {
            QCOMPARE(notice, QString("Done. Shoot saved to '%1'").arg(file));
            QVERIFY(log.contains("Capture completed"));
            QCOMPARE(ReadAll(file), Bytes(m_vcam->camera().lastPicture()));
            QVERIFY(ReadAll(file).startsWith("\xff\xd8"));
        } else {
            QCOMPARE(notice, QString("Error, can't save shoot '%1'\nthe folder %2 does not exist")
                                 .arg(file, QFileInfo(file).path()));
            QVERIFY(log.contains("Capture failed"));
            QVERIFY(!QFile::exists(file));
        }
        QVERIFY(asleep);
        QVERIFY(!m_app->toolkit()->isAsleep());
        QCOMPARE(rec().pictureFileField->text(), typed.isEmpty() ? QString("RAM:picture.jpg") : typedFile);
        QVERIFY(!rec().shootButton->isDown());
        QCOMPARE(log.texts().front(), std::string("[bgn] mTakeShoot()"));
        QCOMPARE(log.texts().back(), std::string("[end] mTakeShoot()"));
        QVERIFY(m_vcam->camera().inShootingMode());
    }

    // A capture the camera refuses says so on the screen, not only in the log.
    void aRefusedCaptureShowsItsReason_data() {
        QTest::addColumn<QString>("faults");
        QTest::addColumn<QString>("notice");
        QTest::newRow("capture setting refused")
            << "fail:0x1016:0x2002:1"
            << "No shoot taken: the camera refused to keep the picture for transfer";
        QTest::newRow("capture refused") << "fail:0x901A:0x2019:1"
                                         << "No shoot taken: the camera refused to take it";
        QTest::newRow("no picture handed over") << "transfer-request:never"
                                                << "No shoot saved: the camera did not hand the picture over";
    }
    void aRefusedCaptureShowsItsReason() {
        QFETCH(QString, faults);
        QFETCH(QString, notice);
        openRemote();
        QVERIFY(m_vcam->camera().addFaults(faults.toStdString()));
        QString shown;
        {
            Poll watch([&] {
                if (shown.isEmpty()) shown = NoticeText();
            });
            rec().shootButton->click();
        }
        QCOMPARE(shown, notice);
    }

    // Return in the Filename field takes the picture; a relative name is
    // shown in full in the notice.
    void returnInTheNameTakesThePictureNamedInFull() {
        openRemote();
        activate();
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_fixture->path("")));
        rec().pictureFileField->setText("relative.jpg");
        QLineEdit* edit = rec().pictureFileField->lineEdit();
        edit->setFocus();
        QString notice;
        {
            Poll watch([&] {
                if (notice.isEmpty()) notice = NoticeText();
            });
            QTest::keyClick(edit, Qt::Key_Return);
        }
        QDir::setCurrent(before);
        QCOMPARE(notice,
                 QString("Done. Shoot saved to '%1'").arg(QDir(m_fixture->path("")).absoluteFilePath("relative.jpg")));
    }

    void cameraButtonWaitHoldsTheButtonDownAndThePortBack() {
        openRemote(true);
        QVERIFY(m_app->port());
        const QString windowFile = m_fixture->path("window.jpg");
        const QString portFile = m_fixture->path("port.jpg");
        rec().pictureFileField->setText(windowFile);
        rec().cameraButtonCheck->setChecked(true);

        Client client;
        bool downWhileWaiting = false, heldBack = false;
        QString hint;
        QTimer::singleShot(150, m_remote, [&] {
            client.send(m_app->port()->path(), "TakeShoot " + platform::port::QuoteArg(portFile.toStdString()));
        });
        QTimer::singleShot(600, m_remote, [&] {
            downWhileWaiting = rec().shootButton->isDown() && m_app->toolkit()->isAsleep();
            hint = rec().buttonWaitHint->text();
            heldBack = CountCommands(m_vcam->camera(), kStartShootingMode) == 1 && !client.answered();
            m_vcam->camera().pressShutterButton();
        });
        rec().shootButton->click();
        QVERIFY(downWhileWaiting);
        QCOMPARE(hint, QString("Press the camera's shutter button (Esc cancels)"));
        QVERIFY(rec().buttonWaitHint->text().isEmpty());
        QVERIFY(heldBack);
        QVERIFY(!rec().shootButton->isDown());
        QCOMPARE(ReadAll(windowFile), Bytes(m_vcam->camera().lastPicture()));

        // Now idle, the command takes its picture in the window's shooting
        // mode: no entry, no exit.
        QTRY_VERIFY_WITH_TIMEOUT(client.answered(), 15000);
        QCOMPARE(client.reply(), QString("OK 1"));
        QCOMPARE(ReadAll(portFile), Bytes(m_vcam->camera().lastPicture()));
        QVERIFY(m_vcam->camera().inShootingMode());
        QCOMPARE(CountCommands(m_vcam->camera(), kStartShootingMode), 1);
        QCOMPARE(CountCommands(m_vcam->camera(), kEndShootingMode), 0);
        QVERIFY(cameraRecord().remoteWindow == m_remote && m_remote->isVisible());
    }

    void takeShootFromThePortLeavesTheVideoPageWorking() {
        openRemote(true);
        rec().modeChooser->setCurrentIndex(kVideoMode);
        QVERIFY(QTest::qWaitForWindowExposed(m_remote));
        QTRY_VERIFY(CountCommands(m_vcam->camera(), kGetViewfinderImage) >= 2);
        const int viewfinderOns = CountCommands(m_vcam->camera(), kViewfinderOn);
        Client client;
        client.send(m_app->port()->path(),
                    "TakeShoot " + platform::port::QuoteArg(m_fixture->path("port.jpg").toStdString()));
        QTRY_VERIFY_WITH_TIMEOUT(client.answered(), 15000);
        QCOMPARE(client.reply(), QString("OK 1"));
        // Taken in the window's shooting mode, the viewfinder left as it was.
        QCOMPARE(CountCommands(m_vcam->camera(), kStartShootingMode), 1);
        QCOMPARE(CountCommands(m_vcam->camera(), kEndShootingMode), 0);
        QCOMPARE(CountCommands(m_vcam->camera(), kViewfinderOn), viewfinderOns);
        QVERIFY(m_vcam->camera().inShootingMode());
        QVERIFY(m_vcam->camera().viewfinderOn());
        QVERIFY(rec().viewfinderDisplay->cameraViewfinderOn());
        // Frames come again: answered with their data and 0x2001.
        m_vcam->camera().clearTrace();
        QTRY_VERIFY(ViewfinderFramesServed(m_vcam->camera()) >= 3);
        QVERIFY(!rec().viewfinderDisplay->stalled());
    }

    // The port's settings, frame and recording beside the Video page: a
    // write pauses its viewfinder and the panel follows; a frame is the
    // page's next one, no second switch; a recording is left to the page.
    void portCommandsWorkBesideTheVideoPage() {
        openRemote(true);
        rec().modeChooser->setCurrentIndex(kVideoMode);
        QVERIFY(QTest::qWaitForWindowExposed(m_remote));
        QTRY_VERIFY(CountCommands(m_vcam->camera(), kGetViewfinderImage) >= 2);
        auto* panel = m_remote->findChild<CameraControls*>("cameraControls");
        QVERIFY(panel && panel->control(0xD013));
        const int viewfinderOns = CountCommands(m_vcam->camera(), kViewfinderOn);
        const std::string path = m_app->port()->path();
        LogCapture log;
        auto ask = [&](const std::string& line) {
            Client client;
            client.send(path, line);
            if (!QTest::qWaitFor([&] { return client.answered(); }, 15000)) return QString("(no reply)");
            return client.reply();
        };
        QCOMPARE(ask("SetSetting \"White Balance\" Daylight"), QString("OK 1 Daylight"));
        QVERIFY(log.contains("Turning VF off...") && log.contains("Turning VF on..."));
        QTRY_COMPARE(panel->control(0xD013)->currentText(), QString("Daylight"));
        const QString frame = m_fixture->path("frame.jpg");
        QCOMPARE(ask("SaveFrame " + platform::port::QuoteArg(frame.toStdString())), QString("OK 1"));
        QCOMPARE(ReadAll(frame).left(2), QByteArray("\xff\xd8"));
        QVERIFY(ask("StartRecord " + platform::port::QuoteArg(m_fixture->path("v.yuv").toStdString()))
                    .startsWith("FAILED 0 a window shows the viewfinder"));
        // The window's shooting mode and viewfinder, as they were.
        QCOMPARE(CountCommands(m_vcam->camera(), kStartShootingMode), 1);
        QCOMPARE(CountCommands(m_vcam->camera(), kEndShootingMode), 0);
        QVERIFY(CountCommands(m_vcam->camera(), kViewfinderOn) <= viewfinderOns + 1);  // the write's pause
        QVERIFY(m_vcam->camera().viewfinderOn());
        QVERIFY(!rec().viewfinderDisplay->stalled());
    }

    // From the Video page the wait says what it waits for in the page's
    // status (the Picture page's hint line is not shown), then gives the
    // status back.
    void theVideoPagesButtonWaitSaysWhatItWaitsFor() {
        openRemote();
        rec().pictureFileField->setText(m_fixture->path("framed.jpg"));
        rec().cameraButtonCheck->setChecked(true);
        rec().modeChooser->setCurrentIndex(kVideoMode);
        const QString status = rec().statusText->text();
        QString hint;
        bool down = false;
        QTimer::singleShot(400, m_remote, [&] {
            hint = rec().statusText->text();
            down = rec().videoShootButton->isDown();
            m_vcam->camera().pressShutterButton();
        });
        rec().videoShootButton->click();
        QCOMPARE(hint, QString("Press the camera's shutter button (Esc cancels)"));
        QVERIFY(down && !rec().videoShootButton->isDown());
        QCOMPARE(rec().statusText->text(), status);
        QCOMPARE(ReadAll(m_fixture->path("framed.jpg")), Bytes(m_vcam->camera().lastPicture()));
    }

    void theUserEndsTheButtonWait_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Escape") << true;
        QTest::newRow("click on the pressed button") << false;
    }
    void theUserEndsTheButtonWait() {
        QFETCH(bool, escape);
        // A camera that answers busy: the wait goes on through it.
        openRemote(false, "fail:0x9013:0x2019:1000");
        activate();
        rec().cameraButtonCheck->setChecked(true);
        LogCapture log;
        QString notice;
        QTimer::singleShot(400, m_remote, [&] {
            if (escape)
                QTest::keyClick(m_remote, Qt::Key_Escape);
            else
                QTest::mouseClick(rec().shootButton, Qt::LeftButton);
        });
        {
            Poll watch([&] {
                if (notice.isEmpty()) notice = NoticeText();
            });
            rec().shootButton->click();
        }
        QCOMPARE(notice, QString("No shoot taken"));
        QVERIFY(CountCommands(m_vcam->camera(), kCheckEvent) >= 3);
        QVERIFY(!log.contains("Camera not answering, stopped waiting for Camera-Button"));
        QVERIFY(!log.contains("Initiating capture..."));
        QCOMPARE(Count(log, "[bgn] mTakeShoot()"), 1);
        QVERIFY(!rec().shootButton->isDown());
        QVERIFY(!m_app->toolkit()->isAsleep());
        // The next capture is not stopped by the old request.
        m_vcam->camera().clearFaults();
        rec().cameraButtonCheck->setChecked(false);
        rec().shootButton->click();
        QVERIFY(log.contains("Capture completed"));
    }

    void statusTextAndPageSwitchesKeepTheWindowsSize() {
        openRemote();
        activate();
        // The camera panel fills in once shooting mode is entered and the
        // window manager may resize after that: measure the settled window.
        QElapsedTimer clock;
        clock.start();
        QSize last = m_remote->size();
        qint64 steadySince = 0;
        while (clock.elapsed() < 5000 && clock.elapsed() - steadySince < 300) {
            QTest::qWait(50);
            if (m_remote->size() != last) {
                last = m_remote->size();
                steadySince = clock.elapsed();
            }
        }
        const QSize before = m_remote->size();
        rec().modeChooser->setCurrentIndex(kVideoMode);
        QApplication::processEvents();
        QCOMPARE(m_remote->size(), before);
        const QString text = QString("Saved 2.4 MB in 21 frames at 14.55 fps. ").repeated(4);
        rec().statusText->setText(text);
        QApplication::processEvents();
        QCOMPARE(m_remote->size(), before);
        rec().modeChooser->setCurrentIndex(kPictureMode);
        QApplication::processEvents();
        QCOMPARE(m_remote->size(), before);
    }

    void cameraThatStopsAnsweringEndsTheButtonWait_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("shown");
        QTest::newRow("silent") << "hang"
                                << "Camera not answering, no shoot taken";
        // %1: the camera's CheckEvents so far, which the fault counts from.
        QTest::newRow("unplugged") << "unplug-after:0x9013:%1"
                                   << "Camera disconnected, no shoot taken";
    }
    void cameraThatStopsAnsweringEndsTheButtonWait() {
        QFETCH(QString, fault);
        QFETCH(QString, shown);
        openRemote();
        rec().cameraButtonCheck->setChecked(true);
        LogCapture log;
        QString notice;
        QTimer::singleShot(300, m_remote, [&] {
            m_vcam->camera().addFaults(fault.arg(CountCommands(m_vcam->camera(), 0x9013) + 1).toStdString());
        });
        {
            Poll watch([&] {
                if (notice.isEmpty()) notice = NoticeText();
            });
            rec().shootButton->click();
        }
        QCOMPARE(notice, shown);
        QVERIFY(log.contains("Camera not answering, stopped waiting for Camera-Button"));
        QVERIFY(!log.contains("Initiating capture..."));
        QVERIFY(!rec().shootButton->isDown());
        QVERIFY(!m_app->toolkit()->isAsleep());
    }

    // Escape while the camera does not answer: the wait on the camera turns
    // the loop, so the key is seen and ends the button wait as a cancel,
    // not after the polls that give up on the camera.
    void escapeEndsTheButtonWaitOnASilentCamera() {
        openRemote();
        activate();
        rec().cameraButtonCheck->setChecked(true);
        QVERIFY(m_vcam->camera().addFaults("hang"));
        LogCapture log;
        QString notice;
        QTimer::singleShot(0, m_remote, [&] { QTest::keyClick(m_remote, Qt::Key_Escape); });
        {
            Poll watch([&] {
                if (notice.isEmpty()) notice = NoticeText();
            });
            rec().shootButton->click();
        }
        QCOMPARE(notice, QString("No shoot taken"));
        QVERIFY(!log.contains("Camera not answering, stopped waiting for Camera-Button"));
        QVERIFY(!rec().shootButton->isDown());
        QVERIFY(!m_app->toolkit()->isAsleep());
    }

    // The picture the Picture page shows now, checked against the file: its
    // caption, and the image read to fit the page's picture area.
    void checkShown(const QString& file) {
        auto* view = rec().currentPage->findChild<PictureView*>("pictureView");
        QVERIFY(view);
        LastPicture* last = cameraRecord().lastPicture;
        const QSize pixels(2048, 1536);
        const uint64_t bytes = uint64_t(QFileInfo(file).size());
        QCOMPARE(last->path(), file);
        QCOMPARE(last->bytes(), bytes);
        QTRY_COMPARE(last->pixelSize(), pixels);
        QTRY_COMPARE(last->image().size(),
                     pixels.scaled(view->pictureRect().size() * view->devicePixelRatioF(), Qt::KeepAspectRatio));
        QCOMPARE(view->caption(), QString::fromUtf8("%1 \u00b7 2048 \u00d7 1536 \u00b7 %2")
                                      .arg(QFileInfo(file).fileName(), QString::fromStdString(FormatByteSize(bytes))));
        QCOMPARE(view->toolTip(), file);
    }

    void theLastPictureIsShownOnThePicturePage() {
        openRemote(true);
        auto* view = rec().currentPage->findChild<PictureView*>("pictureView");
        QVERIFY(view && view->caption().isEmpty());
        // From the window: on screen while the notice still is.
        bool shownWithNotice = false;
        {
            Poll watch([&] {
                if (!NoticeText().isEmpty() && !cameraRecord().lastPicture->image().isNull()) shownWithNotice = true;
            });
            rec().shootButton->click();
        }
        QVERIFY(shownWithNotice);
        checkShown(RamPath("picture.jpg"));

        Viewer viewer;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &viewer, "open");
        QTest::mouseDClick(view, Qt::LeftButton, {}, view->rect().center());
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(viewer.opened, QList<QUrl>{QUrl::fromLocalFile(RamPath("picture.jpg"))});

        // From a script, with the window open; it stays through a page
        // switch and a new remote window.
        const QString portFile = m_fixture->path("port.jpg");
        Client client;
        client.send(m_app->port()->path(), "TakeShoot " + platform::port::QuoteArg(portFile.toStdString()));
        QTRY_VERIFY_WITH_TIMEOUT(client.answered(), 15000);
        QCOMPARE(client.reply(), QString("OK 1"));
        checkShown(portFile);
        rec().modeChooser->setCurrentIndex(kVideoMode);
        rec().modeChooser->setCurrentIndex(kPictureMode);
        checkShown(portFile);
        m_app->cameraWindow->mCloseRemote();
        m_app->cameraWindow->mOpenRemote();
        m_remote = static_cast<RemoteControlWindow*>(cameraRecord().remoteWindow);
        QVERIFY(m_remote);
        checkShown(portFile);

        // A failed capture leaves the last picture shown.
        rec().pictureFileField->setText(m_fixture->path("missing/shot.jpg"));
        rec().shootButton->click();
        checkShown(portFile);
    }

    // The panel beside the pages: a choice made with the keyboard is
    // written, read back from the camera and shown; a refused one is said
    // in the log and on screen; a change on the camera itself shows up.
    void cameraControlsWriteReadBackAndFollowTheCamera() {
        openRemote();
        activate();
        auto* panel = m_remote->findChild<CameraControls*>("cameraControls");
        QVERIFY(panel && panel->isVisible());
        for (const uint16_t code : {0xD01C, 0xD01E, 0xD01D, 0xD013, 0xD01F, 0xD00A, 0xD006, 0xD008, 0xD02A})
            QVERIFY2(panel->control(code) && panel->control(code)->isVisible(), qPrintable(QString::number(code, 16)));
        QComboBox* aperture = panel->control(0xD01D);
        QCOMPARE(aperture->currentText(), QString("2.8"));
        QCOMPARE(panel->control(0xD01C)->currentText(), QString("Auto"));

        LogCapture log;
        aperture->setFocus();
        QTest::keyClick(aperture, Qt::Key_Down);
        QCOMPARE(m_vcam->camera().property(0xD01D), std::optional<uint32_t>(0x23));
        QCOMPARE(aperture->currentText(), QString("3.2"));
        QVERIFY(log.contains("Aperture set to 3.2"));
        QVERIFY(log.contains("Turning VF off...") == false);  // the Picture page has no viewfinder

        // On the Video page the viewfinder pauses for the write and comes back.
        rec().modeChooser->setCurrentIndex(kVideoMode);
        QTRY_VERIFY(CountCommands(m_vcam->camera(), kGetViewfinderImage) >= 2);
        QCOMPARE(panel->control(0xD01D), aperture);  // the same panel on both pages
        aperture->setFocus();
        QTest::keyClick(aperture, Qt::Key_Down);
        QCOMPARE(m_vcam->camera().property(0xD01D), std::optional<uint32_t>(0x25));
        QVERIFY(log.contains("Turning VF off...") && log.contains("Turning VF on..."));
        QVERIFY(m_vcam->camera().viewfinderOn());

        // The camera offers fewer speeds than the catalogue names.
        QVERIFY(m_vcam->camera().setProperty(0xD01C, 0x58));
        m_vcam->camera().changeOnCamera(0xD01C, 0x58);
        QComboBox* iso = panel->control(0xD01C);
        QTRY_COMPARE(iso->currentText(), QString("ISO 400"));
        QString notice;
        {
            Poll watch([&] {
                if (notice.isEmpty()) notice = NoticeText();
            });
            iso->setFocus();
            QTest::keyClick(iso, Qt::Key_Up);  // ISO 200: listed, so written; then Auto is refused below
            QCOMPARE(m_vcam->camera().property(0xD01C), std::optional<uint32_t>(0x50));
            QVERIFY(m_vcam->camera().addFaults("fail:0x1016:0x201C:1"));
            QTest::keyClick(iso, Qt::Key_Down);
        }
        QCOMPARE(notice, QString("Can't set ISO Speed to ISO 400: the camera refused it (0x201C)"));
        QVERIFY(log.contains("Can't set ISO Speed to ISO 400: the camera refused it (0x201C)"));
        QCOMPARE(iso->currentText(), QString("ISO 200"));  // what the camera holds
        QCOMPARE(m_vcam->camera().property(0xD01C), std::optional<uint32_t>(0x50));

        // Dials turned on the camera.
        m_vcam->camera().changeOnCamera(0xD01D, 0x30);
        m_vcam->camera().changeOnCamera(0xD013, 0x03);
        QTRY_COMPARE(aperture->currentText(), QString("5.6"));
        QTRY_COMPARE(panel->control(0xD013)->currentText(), QString("Tungsten"));

        // Gone with the camera's session.
        m_remote->cameraGone();
        QVERIFY(!panel->isVisible() && !panel->control(0xD01D));
        m_remote->cameraBack();
        QVERIFY(panel->isVisible() && panel->control(0xD01D));
        QCOMPARE(panel->control(0xD01D)->currentText(), QString("5.6"));
    }

    // The panel follows the camera twice a second, but not a camera that
    // stopped answering: each ask would wait out a whole time-out and leave
    // the windows asleep for good (a Quit dropped, nothing drawn anew).
    void cameraControlsLeaveASilentCameraAlone() {
        openRemote();
        auto* panel = m_remote->findChild<CameraControls*>("cameraControls");
        QVERIFY(panel && panel->isVisible());
        QVERIFY(m_vcam->camera().addFaults("hang"));
        const auto before = m_vcam->clock().now();
        QTRY_VERIFY(m_vcam->clock().now() > before);  // one poll waited the time-out out
        const auto waited = m_vcam->clock().now();
        QTest::qWait(1500);
        QCOMPARE(m_vcam->clock().now(), waited);
        QVERIFY(!m_app->toolkit()->isAsleep());
        // A write it does not answer says why and keeps the drop-down, which
        // writes again once the camera answers.
        activate();
        QComboBox* aperture = panel->control(0xD01D);
        QVERIFY(aperture);
        QString notice;
        {
            Poll watch([&] {
                if (notice.isEmpty()) notice = NoticeText();
            });
            aperture->setFocus();
            QTest::keyClick(aperture, Qt::Key_Down);
        }
        QCOMPARE(notice, QString("Can't set Aperture to 3.2: the camera stopped answering"));
        QCOMPARE(aperture->currentText(), QString("2.8"));
        m_vcam->camera().clearFaults();
        QTest::keyClick(aperture, Qt::Key_Down);
        QCOMPARE(m_vcam->camera().property(0xD01D), std::optional<uint32_t>(0x23));
        QCOMPARE(panel->control(0xD01D), aperture);
        // Once the camera answers again, what the user asks finds it back,
        // and the panel follows it again.
        m_vcam->camera().clearFaults();
        rec().pictureFileField->setText(QString::fromStdString(platform::files::RamDirectory()) + "/back.jpg");
        rec().shootButton->click();
        m_vcam->camera().changeOnCamera(0xD01D, 0x30);
        QTRY_COMPARE(panel->control(0xD01D)->currentText(), QString("5.6"));
    }

    // The session strip: a picture from the window and one from a script,
    // newest first; a click and the keys show one on the Picture page,
    // Enter opens it; a picture deleted from disk leaves the strip.
    void theSessionStripHoldsTheSessionsPictures() {
        openRemote(true);
        activate();
        auto* strip = m_remote->findChild<SessionStrip*>("sessionStrip");
        QVERIFY(strip && strip->isVisible());
        SessionPictures* pictures = cameraRecord().sessionPictures;
        QAbstractItemModelTester tester(pictures, QAbstractItemModelTester::FailureReportingMode::QtTest);
        LastPicture* last = cameraRecord().lastPicture;

        const QString windowFile = m_fixture->path("window.jpg");
        rec().pictureFileField->setText(windowFile);
        rec().shootButton->click();
        const QString portFile = m_fixture->path("port.jpg");
        Client client;
        client.send(m_app->port()->path(), "TakeShoot " + platform::port::QuoteArg(portFile.toStdString()));
        QTRY_VERIFY_WITH_TIMEOUT(client.answered(), 15000);
        QCOMPARE(client.reply(), QString("OK 1"));
        QCOMPARE(pictures->rowCount(), 2);
        QCOMPARE(pictures->path(0), portFile);
        QCOMPARE(pictures->path(1), windowFile);
        QCOMPARE(strip->currentIndex().row(), 0);
        // The thumbnails are made off the GUI thread and drawn.
        QTRY_VERIFY(!pictures->data(pictures->index(1), Qt::DecorationRole).value<QImage>().isNull());
        QTRY_VERIFY(!pictures->data(pictures->index(0), Qt::DecorationRole).value<QImage>().isNull());

        // A click shows the older one large.
        const QRect older = strip->visualRect(pictures->index(1));
        QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, older.center());
        QCOMPARE(last->path(), windowFile);
        {
            // The one chosen is marked in the strip, not only shown large.
            const QImage item = strip->viewport()->grab(older).toImage();
            const QRgb marks[] = {strip->palette().color(QPalette::Active, QPalette::Highlight).rgb(),
                                  strip->palette().color(QPalette::Inactive, QPalette::Highlight).rgb()};
            int marked = 0;
            for (int y = 0; y < item.height(); ++y)
                for (int x = 0; x < item.width(); ++x)
                    marked += std::count(std::begin(marks), std::end(marks), item.pixel(x, y)) > 0;
            QVERIFY2(marked > item.width() * 2, qPrintable(QString::number(marked)));
        }
        QTRY_COMPARE(last->pixelSize(), QSize(2048, 1536));
        QTRY_VERIFY(last->decoded() && !last->image().isNull());
        auto* view = rec().currentPage->findChild<PictureView*>("pictureView");
        QVERIFY(view);
        {
            // At the window's smallest the caption as drawn keeps clear of the 100% button.
            const QSize before = m_remote->size();
            m_remote->resize(1, 1);
            QTRY_COMPARE(m_remote->size(), m_remote->minimumSizeHint().expandedTo(m_remote->minimumSize()));
            const QRect line = view->captionRect();
            const QString text = view->shownCaption();
            const QRect drawn = view->fontMetrics().boundingRect(line, Qt::AlignCenter, text);
            const QRect button = view->findChild<QToolButton*>("actualSizeButton")->geometry();
            QVERIFY2(!drawn.intersects(button), qPrintable(QString("caption %1,%2 %3x%4 button %5,%6")
                                                               .arg(drawn.x())
                                                               .arg(drawn.y())
                                                               .arg(drawn.width())
                                                               .arg(drawn.height())
                                                               .arg(button.x())
                                                               .arg(button.y())));
            QVERIFY(view->rect().contains(button) && !text.isEmpty());
            m_remote->resize(before);
        }
        // Its histogram, counted from the picture shown as on the viewfinder.
        m_app->showHistogramItem->setChecked(true);
        view->grab();
        const QImage shown = last->image();
        const uint64_t step = kDisplayColourStep;
        const uint64_t samples = ((shown.width() + step - 1) / step) * ((shown.height() + step - 1) / step);
        QCOMPARE(std::accumulate(view->histogram().luma.begin(), view->histogram().luma.end(), uint64_t(0)), samples);
        QCOMPARE(std::accumulate(view->histogram().red.begin(), view->histogram().red.end(), uint64_t(0)), samples);
        m_app->showHistogramItem->setChecked(false);
        // At 100% the whole picture is read and a drag moves it.
        activate();
        QTest::keyClick(m_remote, Qt::Key_1);
        QVERIFY(view->actualSize());
        QTRY_COMPARE(last->image().size(), QSize(2048, 1536));
        view->grab();
        const QPointF centre = view->centre();
        QCOMPARE(centre, QPointF(1024, 768));
        QTest::mousePress(view, Qt::LeftButton, {}, view->pictureRect().center());
        QTest::mouseMove(view, view->pictureRect().center() - QPoint(40, 30));
        QTest::mouseRelease(view, Qt::LeftButton, {}, view->pictureRect().center() - QPoint(40, 30));
        view->grab();
        QCOMPARE(view->centre(), centre + QPointF(40, 30) * view->devicePixelRatioF());
        view->findChild<QToolButton*>("actualSizeButton")->click();
        QVERIFY(!view->actualSize());
        QTRY_VERIFY(last->image().width() < 2048);
        // Keys move through the strip.
        strip->setFocus();
        QTest::keyClick(strip, Qt::Key_Left);
        QCOMPARE(strip->currentIndex().row(), 0);
        QCOMPARE(last->path(), portFile);
        QTest::keyClick(strip, Qt::Key_End);
        QCOMPARE(last->path(), windowFile);

        Viewer viewer;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &viewer, "open");
        QTest::keyClick(strip, Qt::Key_Return);
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(viewer.opened, QList<QUrl>{QUrl::fromLocalFile(windowFile)});

        // Saved again under the same name: one entry, at the front.
        rec().shootButton->click();
        QCOMPARE(pictures->rowCount(), 2);
        QCOMPARE(pictures->path(0), windowFile);

        // Deleted from disk: Enter on it before the strip has seen that
        // says so on screen, not in the log alone; it leaves the strip and
        // the view.
        QVERIFY(QFile::remove(windowFile));
        QCOMPARE(pictures->path(strip->currentIndex().row()), windowFile);
        QString notice;
        {
            Poll watch([&] {
                if (notice.isEmpty()) notice = NoticeText();
            });
            QTest::keyClick(strip, Qt::Key_Return);
        }
        QCOMPARE(notice, QString("Picture %1 is gone").arg(windowFile));
        QTRY_COMPARE(pictures->rowCount(), 1);
        QCOMPARE(pictures->path(0), portFile);
        QCOMPARE(last->path(), portFile);

        // The strip outlives the window: a new one shows the same pictures.
        m_app->cameraWindow->mCloseRemote();
        m_app->cameraWindow->mOpenRemote();
        m_remote = static_cast<RemoteControlWindow*>(cameraRecord().remoteWindow);
        QVERIFY(m_remote);
        strip = m_remote->findChild<SessionStrip*>("sessionStrip");
        QVERIFY(strip && strip->model()->rowCount() == 1);
        QCOMPARE(strip->currentIndex().row(), 0);
    }

    void takeShootWithoutACameraSessionFails() {
        makeCamera();
        makeApp(true);
        QVERIFY(m_app->port());
        LogCapture log;
        Client client;
        client.send(m_app->port()->path(), "TakeShoot /tmp/never.jpg");
        QTRY_VERIFY(client.answered());
        QCOMPARE(client.reply(), QString("FAILED 0"));
        QVERIFY(log.contains("TakeShoot: no camera session"));
        QCOMPARE(CountCommands(m_vcam->camera(), kStartShootingMode), 0);
    }
};

QTEST_MAIN(RemoteWindowTest)
#include "remote_window_test.moc"
