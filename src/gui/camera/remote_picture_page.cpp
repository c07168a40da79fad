// SPDX-License-Identifier: GPL-3.0-or-later
// The remote window's Picture page: the last picture, the file, the
// camera-button wait and the capture.
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/toolkit/notice_window.h"
#include "core/camera/camera_ops.h"
#include "gui/camera/camera_window.h"
#include "gui/camera/picture_view.h"
#include "gui/camera/remote_page_parts.h"
#include "gui/camera/remote_window.h"
#include "gui/camera/shot_settings.h"
#include "gui/viewfinder/viewfinder_display.h"
#include "core/usb/stop_request.h"
#include "core/log/log.h"
#include "platform/files/paths.h"
#include "gui/toolkit/control_keys.h"

using namespace remote_pages;

namespace {
constexpr int kDoneNoticeSeconds = 1;
constexpr int kErrorNoticeSeconds = 2;

// The Picture page's room where the Video page shows the viewfinder, just
// as large as the framed display, so the window keeps its size; it shows
// the last picture taken.
QFrame* MakeViewfinderRoom(QWidget* page, LastPicture* picture) {
    auto* frame = new QFrame(page);
    frame->setObjectName(QStringLiteral("viewfinderFrame"));
    auto* layout = new QVBoxLayout(frame);
    const int border = frame->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, frame);
    layout->setContentsMargins(border, border, border, border);
    auto* area = new PictureView(picture, frame);
    area->setMinimumSize(kViewfinderWidth, kViewfinderHeight);
    area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(area);
    return frame;
}

// Where a message should point the user: the file the text names, in full.
QString ShownPath(const QString& text) {
    const std::string resolved = platform::files::ResolvePath(QFile::encodeName(text).toStdString());
    const QString path = resolved.empty() ? text : QFile::decodeName(QByteArray::fromStdString(resolved));
    return QFileInfo(path).absoluteFilePath();
}
}  // namespace

uint32_t RemoteControlWindow::mTakeShoot() {
    LogMsg(kLogDebug, "[bgn] mTakeShoot()");
    CameraSession* session = m_record.session;
    toolkit::FileField* field = m_record.pictureFileField;
    // The Video page shoots with the Picture page's settings.
    const bool videoPage = m_record.mode == kVideoMode && m_record.videoShootButton;
    if (!session || (!field && !videoPage) || m_shooting) {
        LogMsg(kLogDebug, "[end] mTakeShoot()");
        return 0;
    }
    QString name = field ? field->text() : shot_settings::FileName();
    if (name.isEmpty()) {
        name = QString::fromLatin1(kDefaultPictureFile);
        if (field)
            field->setText(name);
        else
            shot_settings::SetFileName(name);
    }
    const bool waitForButton =
        field ? m_record.cameraButtonCheck && m_record.cameraButtonCheck->isChecked() : shot_settings::WaitForButton();
    QPointer<QPushButton> shoot = field ? m_record.shootButton : m_record.videoShootButton;
    m_shooting = true;
    {
        toolkit::SleepGuard asleep;
        // The capture needs the camera's viewfinder off; it comes back by
        // itself afterwards, as around a property write.
        QPointer<ViewfinderDisplay> display = m_record.viewfinderDisplay;
        const bool paused = display && display->viewfinder() && display->cameraViewfinderOn();
        if (paused) {
            LogMsg(kLogDebug, "Turning VF off...");
            display->setViewfinder(false);
        }
        bool capture = true;
        if (waitForButton) {
            if (shoot) shoot->setDown(true);
            // The pressed button alone does not tell what the program waits
            // for; the Video page, which has no such line, says it in its
            // status while the viewfinder is paused.
            QPointer<QLabel> hint = field ? m_record.buttonWaitHint : m_record.statusText;
            const QString before = hint ? hint->text() : QString();
            if (hint) hint->setText(QString::fromUtf8(kButtonWaitText));
            const ButtonWait wait = this->waitForButton(shoot);
            if (hint) hint->setText(field ? QString() : before);
            capture = wait == ButtonWait::Pressed;
            if (wait == ButtonWait::NotAnswering && session->usb && session->usb->gone)
                ShowNotice(this, kErrorNoticeSeconds, "Camera disconnected, no shoot taken");
            else if (wait == ButtonWait::NotAnswering)
                ShowNotice(this, kErrorNoticeSeconds, "Camera not answering, no shoot taken");
            else if (wait == ButtonWait::Stopped)
                ShowNotice(this, kDoneNoticeSeconds, "No shoot taken");
        }
        if (capture) {
            const QByteArray file = QFile::encodeName(name);
            std::string written, why;
            const CaptureOutcome outcome = TakeShootCapture(session, file.constData(), &written, &why);
            // Read before the viewfinder comes back, which talks to the camera again.
            const bool gone = session->usb && session->usb->gone;
            const bool silent = !gone && session->usb && session->usb->lastTimedOut;
            // A numbered name is shown with the number it got.
            const QByteArray shown =
                ShownPath(written.empty() ? name : QFile::decodeName(QByteArray::fromStdString(written))).toUtf8();
            if (paused && display) {
                LogMsg(kLogDebug, "Turning VF on...");
                display->setViewfinder(true);
            }
            if (outcome == CaptureOutcome::Completed)
                ShowNotice(this, kDoneNoticeSeconds, "Done. Shoot saved to '%s'", shown.constData());
            else if (outcome == CaptureOutcome::DownloadFailed || outcome == CaptureOutcome::NameRefused)
                ShowNotice(this, kErrorNoticeSeconds, "Error, can't save shoot '%s'%s%s", shown.constData(),
                           why.empty() ? "" : "\n", why.c_str());
            else if ((outcome == CaptureOutcome::PropertyFailed || outcome == CaptureOutcome::CaptureFailed) &&
                     (gone || silent))
                // Not a refusal: no answer came at all.
                ShowNotice(this, kErrorNoticeSeconds, "No shoot taken: %s",
                           gone ? "the camera was disconnected" : "the camera stopped answering");
            else if (outcome == CaptureOutcome::PropertyFailed)
                ShowNotice(this, kErrorNoticeSeconds,
                           "No shoot taken: the camera refused to keep the picture for transfer");
            else if (outcome == CaptureOutcome::CaptureFailed)
                ShowNotice(this, kErrorNoticeSeconds, "No shoot taken: the camera refused to take it");
            else if (outcome == CaptureOutcome::NoHandle && gone)
                ShowNotice(this, kErrorNoticeSeconds, "No shoot saved: the camera was disconnected");
            else if (outcome == CaptureOutcome::NoHandle && silent)
                ShowNotice(this, kErrorNoticeSeconds, "No shoot saved: the camera stopped answering");
            else if (outcome == CaptureOutcome::NoHandle)
                ShowNotice(this, kErrorNoticeSeconds, "No shoot saved: the camera did not hand the picture over");
        } else if (paused && display) {
            LogMsg(kLogDebug, "Turning VF on...");
            display->setViewfinder(true);
        }
    }
    m_shooting = false;
    ClearCameraStop();
    if (shoot) shoot->setDown(false);
    LogMsg(kLogDebug, "[end] mTakeShoot()");
    return 0;
}

namespace {
// Lets the user end the camera-button wait while input is otherwise
// dropped: Escape, or a click on the pressed "Take shoot!" button. Installed
// after the toolkit's own filter, so it sees the events first; what it
// takes is eaten.
class WaitBreaker : public QObject {
public:
    explicit WaitBreaker(QPushButton* shoot) : m_shoot(shoot) { qApp->installEventFilter(this); }
    ~WaitBreaker() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
            break;
        case QEvent::MouseButtonPress: {
            // The busy shield over the window takes the click, not the
            // button: go by where it is.
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (!m_shoot || !m_shoot->isVisible() ||
                !m_shoot->rect().contains(m_shoot->mapFromGlobal(mouse->globalPosition().toPoint())))
                return false;
            break;
        }
        case QEvent::KeyRelease:
        case QEvent::MouseButtonRelease: return m_taken;
        default: return false;
        }
        if (!m_taken) LogMsg(kLogDebug, "Wait for Camera-Button ended by the user");
        m_taken = true;
        RequestCameraStop();
        return true;
    }

private:
    QPointer<QPushButton> m_shoot;
    bool m_taken = false;
};
}  // namespace

ButtonWait RemoteControlWindow::waitForButton(QPushButton* shoot) {
    WaitBreaker breaker(shoot);
    return WaitForCameraButton(m_record.session, [](int ticks) { toolkit::Delay(ticks); });
}

QWidget* RemoteControlWindow::buildPicturePage() {
    auto* page = new QWidget(m_record.pageHolder);
    page->setObjectName(QStringLiteral("picturePage"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);

    column->addWidget(MakeViewfinderRoom(page, m_lastPicture), 1);

    auto* group = new QGroupBox(QStringLiteral("Picture"), page);
    auto* inner = new QVBoxLayout(group);
    auto* grid = new QGridLayout;
    toolkit::FileField* file =
        MakeFileField(QStringLiteral("Select filename"), kDefaultPictureFile, QStringLiteral("pictureFile"), group);
    file->setText(shot_settings::FileName());
    grid->addWidget(MakeLabel(QStringLiteral("Filename"), file->lineEdit(), group), 0, 0);
    grid->addWidget(file, 0, 1);
    grid->setColumnStretch(1, 1);
    inner->addLayout(grid);
    inner->addSpacing(kGap);

    auto* row = new QHBoxLayout;
    auto* wait = new QCheckBox(QStringLiteral("Wait for Camera-Button"), group);
    wait->setObjectName(QStringLiteral("cameraButtonCheck"));
    wait->setChecked(shot_settings::WaitForButton());
    auto* shoot = new QPushButton(QStringLiteral("Take shoot!"), group);
    shoot->setObjectName(QStringLiteral("shootButton"));
    shoot->setToolTip(QStringLiteral("Space"));
    row->addWidget(wait, 1);
    row->addWidget(shoot, 1);
    inner->addLayout(row);
    // The Video page's frame holds a Status row more; room for it here
    // keeps the window's size when the pages change, and the viewfinder
    // room at the picture's own size. It holds what the button wait asks for.
    auto* hint = new QLabel(group);
    hint->setObjectName(QStringLiteral("buttonWaitHint"));
    hint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    {
        StatusLabel status(QStringLiteral("Waiting..."));
        status.setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        const QLabel label(QStringLiteral("Status"));
        // As a widget it brings the layout's gap of its own.
        hint->setFixedHeight(std::max(status.QLabel::sizeHint().height(), label.sizeHint().height()) +
                             std::max(grid->verticalSpacing(), 0) - std::max(inner->spacing(), 0));
    }
    inner->addWidget(hint);
    column->addWidget(group);

    m_record.pictureFileField = file;
    m_record.cameraButtonCheck = wait;
    m_record.shootButton = shoot;
    m_record.buttonWaitHint = hint;

    toolkit::SetControlKey(shoot, QKeySequence(Qt::Key_Space));
    connect(shoot, &QPushButton::clicked, this, [this] { mTakeShoot(); });
    // Return in the name takes the picture, as the button beside it does.
    connect(file->lineEdit(), &QLineEdit::returnPressed, this, [this] { mTakeShoot(); });
    connect(file->lineEdit(), &QLineEdit::textChanged, this,
            [](const QString& text) { shot_settings::SetFileName(text); });
    connect(wait, &QCheckBox::toggled, this, [](bool on) { shot_settings::SetWaitForButton(on); });
    return page;
}
