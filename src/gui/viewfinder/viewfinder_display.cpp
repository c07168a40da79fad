// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/viewfinder/viewfinder_display.h"

#include <QAction>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <chrono>

#include "core/usb/camera_session.h"
#include "gui/toolkit/window_host.h"
#include "gui/toolkit/method_ids.h"
#include "core/camera/camera_ops.h"
#include "core/log/log.h"
#include "core/viewfinder/video_recorder.h"
#include "core/viewfinder/video_writer.h"
#include "gui/toolkit/file_field.h"
#include "gui/toolkit/notice_window.h"
#include "gui/viewfinder/viewfinder_feed.h"

namespace {
// As soon as the loop is idle again; the camera paces the frames.
constexpr int kTickIntervalMs = 1;
constexpr int kRateMarginRight = 2;
constexpr int kRateBaseline = 14;
// How often the label is looked at between frames, so that it decays and
// says "stale" while no frames come.
constexpr int kLabelRefreshMs = 250;
constexpr int kErrorNoticeSeconds = 2;
// Fetches in a row that got no answer at all (each one blocks for the
// transfer time-out) before the display stops asking.
constexpr int kMaxSilentFetches = 3;
// Fetches in a row that the camera refused (out of shooting mode, say):
// it answers at once, so asking on would spin as fast as the bus goes.
constexpr int kMaxRefusedFetches = 5;

using Clock = std::chrono::steady_clock;

constexpr char kNotAnsweringText[] = "Camera not answering";
constexpr char kRefusedText[] = "Viewfinder refused by the camera";
constexpr char kWaitingText[] = "Waiting...";
const QString kStartLabel = QStringLiteral("Start &Record");
const QString kStopLabel = QStringLiteral("Stop &Record");
}  // namespace

ViewfinderDisplay::ViewfinderDisplay(QWidget* parent)
    : QWidget(parent),
      m_tick(new toolkit::GatedTimer(
          kTickIntervalMs, [this] { mNextFrame(); }, this)),
      m_feed(std::make_unique<ViewfinderFeed>()),
      m_labelTimer(new QTimer(this)) {
    // Not gated: the label goes on while the application sleeps.
    m_labelTimer->setInterval(kLabelRefreshMs);
    connect(m_labelTimer, &QTimer::timeout, this, &ViewfinderDisplay::refreshLabel);
    setObjectName(QStringLiteral("viewfinderDisplay"));
    setMinimumSize(ViewfinderFeed::kWidth, ViewfinderFeed::kHeight);
    setMaximumSize(kMaxWidth, kMaxHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The picture covers the whole area: nothing to fill beneath it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

ViewfinderDisplay::~ViewfinderDisplay() {
    if (m_remote && m_remote->viewfinderSwitch == this) m_remote->viewfinderSwitch = nullptr;
}

uint32_t ViewfinderDisplay::doMethod(uint32_t method, intptr_t arg) {
    switch (method) {
    case ids::mInitDisplay: return mInitDisplay();
    case ids::mExitDisplay: return mExitDisplay();
    case ids::mNextFrame: return mNextFrame();
    case ids::mRecord: return mRecord(arg != 0);
    case ids::aRemote: setRemote(reinterpret_cast<RemoteWindowRecord*>(arg)); return 0;
    case ids::aViewfinder: setViewfinder(arg != 0); return 0;
    }
    return 0;
}

void ViewfinderDisplay::setRemote(RemoteWindowRecord* remote) {
    if (m_remote && m_remote->viewfinderSwitch == this) m_remote->viewfinderSwitch = nullptr;
    m_remote = remote;
    // The property editor pauses the viewfinder through the record.
    if (m_remote) m_remote->viewfinderSwitch = this;
    // A paused picture shows a framing aid as soon as it is switched.
    if (toolkit::WindowHost* host = m_remote ? m_remote->application : nullptr) host->repaintOnFramingChange(this);
}

CameraSession* ViewfinderDisplay::session() const { return m_remote ? m_remote->session : nullptr; }

toolkit::FramingOptions ViewfinderDisplay::framing() const {
    toolkit::WindowHost* host = m_remote ? m_remote->application : nullptr;
    return host ? host->framing() : toolkit::FramingOptions{};
}

bool ViewfinderDisplay::showFps() const { return framing().fps; }
bool ViewfinderDisplay::showGrid() const { return framing().grid; }
bool ViewfinderDisplay::showHistogram() const { return framing().histogram; }

bool ViewfinderDisplay::switchCamera(bool on) {
    CameraSession* s = session();
    if (s && SwitchViewfinder(s, on) == kCameraOk) {
        LogMsg(kLogDebug, on ? "VF enabled" : "VF disabled");
        if (on)
            m_stateFlags |= kViewfinderOnFlag;
        else
            m_stateFlags &= ~kViewfinderOnFlag;
        return true;
    }
    LogMsg(kLogError, on ? "Can't enable VF" : "Can't disable VF");
    return false;
}

void ViewfinderDisplay::setStatus(const std::string& text) {
    if (!m_remote || !m_remote->statusText) return;
    const QString full = QString::fromStdString(text);
    // The label shows as much as fits; the tooltip has it all.
    m_remote->statusText->setText(full);
    m_remote->statusText->setToolTip(full);
}

void ViewfinderDisplay::setRecordButton(bool recording) {
    if (!m_remote) return;
    if (QPushButton* button = m_remote->recordButton) {
        const QSignalBlocker quiet(button);
        button->setChecked(recording);
        button->setText(recording ? kStopLabel : kStartLabel);
    }
    // The file cannot change under an open recording.
    if (m_remote->videoFileField) m_remote->videoFileField->setEnabled(!recording);
}

uint32_t ViewfinderDisplay::mInitDisplay() {
    LogMsg(kLogDebug, "[bng] mInitDisplay()");
    if (!cameraViewfinderOn()) switchCamera(true);
    LogMsg(kLogDebug, "[end] mInitDisplay()");
    return 1;
}

uint32_t ViewfinderDisplay::mExitDisplay() {
    LogMsg(kLogDebug, "[bng] mExitDisplay()");
    if (m_feed->recording()) {
        m_feed->endRecording();
        setRecordButton(false);
    }
    if (cameraViewfinderOn()) switchCamera(false);
    // The page goes next: nothing may reach the remote window through the
    // record from here on.
    if (m_remote && m_remote->viewfinderSwitch == this) m_remote->viewfinderSwitch = nullptr;
    m_remote = nullptr;
    m_tick->stop();
    m_labelTimer->stop();
    LogMsg(kLogDebug, "[end] mExitDisplay()");
    return 0;
}

void ViewfinderDisplay::restartCamera() {
    m_stateFlags &= ~kViewfinderOnFlag;
    resumeFetching();
    if (m_wanted) switchCamera(true);
}

void ViewfinderDisplay::resumeFetching() {
    m_meter.restart(Clock::now());
    m_stalled = false;
    m_silentFetches = 0;
    m_refusedFetches = 0;
}

uint32_t ViewfinderDisplay::mNextFrame() {
    // Paused or stopped: the last picture stays. Repainting it every
    // millisecond would only burn the processor; a switch or an expose
    // redraws it.
    if (!m_wanted || m_stalled) return 0;
    // The camera has left the bus; its return restarts the viewfinder.
    if (CameraSession* s = session(); s && (!s->usb || s->usb->gone)) return 0;
    ViewfinderFeed::Record record;
    std::string status;
    uint16_t code = 0;
    const ViewfinderFeed::Frame frame = m_feed->fetch(session(), &record, &status, &code);
    // One that does not answer would freeze the window for a time-out on
    // every tick; one that refuses would be asked as fast as the bus goes.
    const bool silent = CameraGaveNoAnswer(code);
    m_silentFetches = silent ? m_silentFetches + 1 : 0;
    m_refusedFetches = code != kCameraOk && !silent ? m_refusedFetches + 1 : 0;
    if (m_silentFetches >= kMaxSilentFetches || m_refusedFetches >= kMaxRefusedFetches) {
        m_stalled = true;
        // The last rate no longer describes anything.
        update();
        if (silent) {
            LogMsg(kLogError, "Camera not answering, viewfinder stopped (switch VF off and on to retry)");
            setStatus(kNotAnsweringText);
        } else {
            LogMsg(kLogError,
                   "Camera refuses the viewfinder (0x%04X), viewfinder stopped (switch VF off and on to retry)",
                   unsigned(code));
            setStatus(kRefusedText);
        }
        return 0;
    }
    if (record != ViewfinderFeed::Record::kNothing) setStatus(status);
    if (record == ViewfinderFeed::Record::kFailed) {
        setRecordButton(false);
        recordingFailed();
    }
    if (frame == ViewfinderFeed::Frame::kShown) {
        m_aids.newFrame();
        measureRate();
        update();
    }
    return 0;
}

uint32_t ViewfinderDisplay::mRecord(bool start) {
    LogMsg(kLogDebug, "[bng] mRecord()");
    QString name;
    if (m_remote && m_remote->videoFileField) {
        name = m_remote->videoFileField->text();
        if (name.isEmpty()) {
            name = QString::fromLatin1(kDefaultVideoFile);
            m_remote->videoFileField->setText(name);
        }
    } else {
        name = QString::fromLatin1(kDefaultVideoFile);
    }
    {
        toolkit::SleepGuard asleep;
        std::string status;
        if (start) {
            LogMsg(kLogDebug, "Starting record");
            const bool open = m_feed->startRecording(QFile::encodeName(name).toStdString(), &status);
            setStatus(status);
            setRecordButton(open);
            if (!open) recordingFailed();
        } else {
            LogMsg(kLogDebug, "Stoping record");
            // A stop with nothing open (after a failed start or an exit)
            // leaves the status as it is.
            if (m_feed->stopRecording(&status)) setStatus(status);
            setRecordButton(false);
            if (status == kRecordingFailedText) recordingFailed();
        }
    }
    LogMsg(kLogDebug, "[end] mRecord()");
    return 0;
}

void ViewfinderDisplay::setViewfinder(bool on) {
    m_wanted = on;
    // Switching it on again is the way to try a stopped viewfinder anew;
    // the status no longer says why it stopped.
    if (on && m_stalled) setStatus(kWaitingText);
    if (on) resumeFetching();
    QPushButton* button = m_remote ? m_remote->recordButton : nullptr;
    if (on != cameraViewfinderOn() && switchCamera(on) && button) button->setEnabled(on);
    update();
}

bool ViewfinderDisplay::recording() const { return m_feed->recording(); }

double ViewfinderDisplay::rateSum() const { return m_feed->rateSum(); }

QImage ViewfinderDisplay::picture() const {
    return QImage(m_feed->picture(), ViewfinderFeed::kWidth, ViewfinderFeed::kHeight, ViewfinderFeed::kRowBytes,
                  QImage::Format_RGB888)
        .copy();
}

QSize ViewfinderDisplay::sizeHint() const { return {ViewfinderFeed::kWidth, ViewfinderFeed::kHeight}; }

QSize ViewfinderDisplay::minimumSizeHint() const { return sizeHint(); }

void ViewfinderDisplay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QImage image(m_feed->picture(), ViewfinderFeed::kWidth, ViewfinderFeed::kHeight, ViewfinderFeed::kRowBytes,
                       QImage::Format_RGB888);
    // The frame keeps its shape, centred; the bars beside it are black.
    const QRect area = pictureArea();
    if (area != rect()) {
        const QRegion bars = QRegion(rect()).subtracted(area);
        for (const QRect& bar : bars) painter.fillRect(bar, Qt::black);
    }
    if (area.size() == image.size()) {
        painter.drawImage(area.topLeft(), image);
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(area, image);
    }
    m_aids.paint(painter, area, m_feed->picture(), ViewfinderFeed::kWidth, ViewfinderFeed::kHeight,
                 ViewfinderFeed::kRowBytes, showGrid(), showHistogram());
    m_paintedLabel = showFps() ? rateText() : QString();
    if (m_paintedLabel.isEmpty()) return;
    painter.setPen(Qt::white);
    const int width = QFontMetrics(painter.font()).horizontalAdvance(m_paintedLabel);
    painter.drawText(area.right() + 1 - width - kRateMarginRight, area.top() + kRateBaseline, m_paintedLabel);
}

QRect ViewfinderDisplay::pictureArea() const {
    const QSize shown = QSize(ViewfinderFeed::kWidth, ViewfinderFeed::kHeight).scaled(size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
}

void ViewfinderDisplay::measureRate() {
    // Per new frame, not per paint: an expose or a resize would otherwise
    // add huge rates and spoil the recording's average.
    const Clock::time_point now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - m_previousMeasure).count();
    const double rate = elapsed > 0 ? 1.0 / elapsed : 0.0;
    m_previousMeasure = now;
    m_feed->addRate(rate);
    m_meter.frame(now);
}

void ViewfinderDisplay::recordingFailed() {
    const std::string why = m_feed->recordingFailure();
    LogMsg(kLogError, "Recording failed: %s", why.c_str());
    ShowNotice(this, kErrorNoticeSeconds, "Recording failed: %s", why.c_str());
}

ViewfinderState ViewfinderDisplay::state() const {
    if (!m_wanted) return ViewfinderState::Paused;
    if (m_stalled) return ViewfinderState::Stopped;
    const CameraSession* s = session();
    if (!s || !s->usb || s->usb->gone) return ViewfinderState::CameraGone;
    return ViewfinderState::Live;
}

QString ViewfinderDisplay::rateText() const { return QString::fromStdString(m_meter.label(state(), Clock::now())); }

void ViewfinderDisplay::refreshLabel() {
    if (showFps() && rateText() != m_paintedLabel) update();
}

void ViewfinderDisplay::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_meter.restart(Clock::now());
    m_tick->start();
    m_labelTimer->start();
}

void ViewfinderDisplay::hideEvent(QHideEvent* event) {
    m_tick->stop();
    m_labelTimer->stop();
    QWidget::hideEvent(event);
}
