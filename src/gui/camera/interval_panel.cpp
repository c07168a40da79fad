// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/camera/interval_panel.h"

#include <QApplication>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>
#include <chrono>

#include "core/camera/capture.h"
#include "core/camera/shooting_mode.h"
#include "core/log/log.h"
#include "core/camera/camera_ops.h"
#include "core/usb/camera_session.h"
#include "core/usb/stop_request.h"
#include "gui/camera/remote_page_parts.h"
#include "gui/camera/shot_settings.h"
#include "gui/camera/viewfinder_pause.h"
#include "gui/toolkit/notice_window.h"
#include "gui/toolkit/remembered.h"
#include "gui/toolkit/remote_record.h"
#include "gui/toolkit/toolkit.h"
#include "platform/files/name_tokens.h"
#include "platform/port/port_client.h"

using platform::port::IntervalSpan;
using platform::port::IntervalTime;

namespace {
// Runs a timed series of pictures from a panel. start makes the Clock and posts run through the
// toolkit's gate; run turns the fields into a plan, enters shooting mode if needed and hands
// RunInterval the Clock to wait on, shoot to take a picture and a Report that writes to the
// labels. RunInterval returns when the series is over, so run stays on the stack meanwhile and the
// Clock's nested event loop keeps the window alive. Each way out of run goes through ended, which
// drops the Clock and calls whatever stop has queued.
constexpr int kErrorNoticeSeconds = 2;
constexpr int kRefreshMs = 200;
constexpr double kMinEverySeconds = 0.1;
constexpr double kMaxEverySeconds = 24 * 3600;
constexpr int kMaxCount = 999999;
constexpr int kMaxMinutes = 7 * 24 * 60;

// QSettings cannot be copied; C++17 builds the returned object directly in the caller.
QSettings Store() { return QSettings(toolkit::kSettingsOrganisation, toolkit::kSettingsApplication); }
const QString kEveryKey = QStringLiteral("Wrmt/intervalEvery");
const QString kCountKey = QStringLiteral("Wrmt/intervalCount");
const QString kMinutesKey = QStringLiteral("Wrmt/intervalMinutes");

QString Text(const std::string& text) { return QString::fromStdString(text); }

// The words complete a line such as "Picture 3 failed: it could not be saved". The switch has no
// default, so a compiler can warn about an outcome left out; the last return covers values outside
// the enumeration.
const char* OutcomeText(CaptureOutcome outcome) {
    switch (outcome) {
    case CaptureOutcome::Completed: return "saved";
    case CaptureOutcome::NameRefused: return "the name cannot be saved under";
    case CaptureOutcome::PropertyFailed: return "the camera refused to keep the picture for transfer";
    case CaptureOutcome::CaptureFailed: return "the camera refused to take it";
    case CaptureOutcome::NoHandle: return "the camera did not hand the picture over";
    case CaptureOutcome::DownloadFailed: return "it could not be saved";
    }
    return "failed";
}

// Catches a click on Stop while a picture is being taken, when the
// toolkit drops input: the run then ends after that picture. Installed
// after the toolkit's filter, so it sees the events first.
class StopClick : public QObject {
public:
    // The filter sits on the whole application, so an object of this class should live no longer
    // than the one picture it is made for.
    StopClick(QPushButton* stop, std::function<void()> onClick) : m_stop(stop), m_onClick(std::move(onClick)) {
        qApp->installEventFilter(this);
    }
    ~StopClick() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease) return false;
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // The button is matched by position, because the filter sees the events of the whole
        // application. The QPointer turns null if the button is destroyed meanwhile, and a button
        // that stop has disabled lets clicks pass on.
        if (!m_stop || !m_stop->isVisible() || !m_stop->isEnabled() ||
            !m_stop->rect().contains(m_stop->mapFromGlobal(mouse->globalPosition().toPoint())))
            return false;
        if (event->type() == QEvent::MouseButtonPress) m_onClick();
        return true;
    }

private:
    QPointer<QPushButton> m_stop;
    std::function<void()> m_onClick;
};
}  // namespace

// The runner's time on the event loop: a wait turns the loop until the
// slot or a stop. A wait ended by anything else is the program leaving
// its loops (quit, a signal), which ends the run too.
class IntervalPanel::Clock final : public platform::port::IntervalClock {
public:
    IntervalTime now() override { return std::chrono::steady_clock::now(); }
    // True means the run may go on. A time already past skips the loop, but a stop is still looked
    // at before and after.
    bool sleepUntil(IntervalTime until) override {
        if (stopRequested()) return false;
        // Rounded up so the timer is not set short of the slot: 0.4 ms left becomes 1 ms, where
        // rounding down would give 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now());
        if (left.count() > 0) {
            QEventLoop loop;
            QTimer timer;
            timer.setSingleShot(true);
            timer.setTimerType(Qt::PreciseTimer);
            QObject::connect(&timer, &QTimer::timeout, &loop, [&loop] { loop.exit(kWoken); });
            timer.start(left);
            m_loop = &loop;
            const int how = loop.exec();
            m_loop = nullptr;
            // A plain quit ends the loop with 0, which is neither code, so m_ended is set and the
            // later waits return false at once.
            if (how != kWoken && how != kStopped) m_ended = true;
        }
        return !stopRequested();
    }
    bool stopRequested() override { return m_stop || m_ended || CameraStopRequested(); }
    // The flag alone is enough while a picture is being taken, as the next look at stopRequested
    // finds it. A wait in progress is woken through m_loop, which is null outside the wait.
    void stop() {
        m_stop = true;
        if (m_loop) m_loop->exit(kStopped);
    }

private:
    static constexpr int kWoken = 1;
    static constexpr int kStopped = 2;
    QEventLoop* m_loop = nullptr;
    bool m_stop = false;
    bool m_ended = false;
};

// The run's progress in the panel and the log.
class IntervalPanel::Report final : public platform::port::IntervalReport {
public:
    explicit Report(IntervalPanel* panel) : m_panel(panel) {}
    void shotStarting(int shot) override { m_panel->m_next->setText(QStringLiteral("Taking picture %1").arg(shot)); }
    void shotDone(const platform::port::ShotRecord& record) override {
        // The shot number counts failed pictures too: after picture 5 with 1 failure the label
        // reads 4 taken and 1 failed.
        const int saved = record.shot - record.failures;
        m_panel->m_counts->setText(QStringLiteral("Taken %1 \u00b7 failed %2").arg(saved).arg(record.failures));
        if (record.ok) {
            note(QStringLiteral("Saved %1").arg(Text(record.file)));
        } else {
            note(QStringLiteral("Picture %1 failed: %2").arg(record.shot).arg(Text(record.result.error)));
        }
    }
    void slotSkipped(int slot, IntervalSpan took) override {
        const std::string line =
            "slot " + std::to_string(slot) + " skipped: the last picture took " + platform::port::FormatSpan(took);
        LogMsg(kLogStd, "Interval: %s", line.c_str());
        note(Text(line));
    }
    void waiting(int next, IntervalSpan left) override {
        // The runner counts in steady time, which has no time of day, so the one shown is the
        // present wall time plus what is left: at 14:00:00 with 5 s to go it reads 14:00:05.
        const QDateTime at =
            QDateTime::currentDateTime().addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
        m_panel->m_next->setText(QStringLiteral("Next: picture %1 at %2 (in %3)")
                                     .arg(next)
                                     .arg(at.toString(QStringLiteral("HH:mm:ss")))
                                     .arg(Text(platform::port::FormatSpan(left))));
    }
    IntervalSpan refresh() const override { return std::chrono::milliseconds(kRefreshMs); }
    void finished(const platform::port::IntervalSummary& summary) override {
        // Here too the failures are part of the total: 10 taken with 2 failed and 1 slot skipped
        // gives "8 pictures saved, 2 failed, 1 slot skipped". Skips are named only when there were
        // some.
        const int saved = summary.taken - summary.failures;
        std::string line = std::to_string(saved) + (saved == 1 ? " picture" : " pictures") + " saved, " +
                           std::to_string(summary.failures) + " failed";
        if (summary.skipped)
            line += ", " + std::to_string(summary.skipped) + (summary.skipped == 1 ? " slot" : " slots") + " skipped";
        if (summary.end == platform::port::IntervalEnd::Stopped) line += "; stopped";
        LogMsg(kLogStd, "Interval: %s", line.c_str());
        m_panel->m_next->setText(QStringLiteral("Done: %1").arg(Text(line)));
    }

private:
    void note(const QString& text) {
        m_panel->m_note->setText(text);
        m_panel->m_note->setToolTip(text);
    }
    IntervalPanel* m_panel;
};

IntervalPanel::IntervalPanel(RemoteWindowRecord* record, QWidget* parent) : QWidget(parent), m_record(record) {
    setObjectName(QStringLiteral("intervalPanel"));
    const QSettings store = Store();
    m_every = new QDoubleSpinBox(this);
    m_every->setObjectName(QStringLiteral("intervalEvery"));
    m_every->setRange(kMinEverySeconds, kMaxEverySeconds);
    m_every->setDecimals(1);
    m_every->setSuffix(QStringLiteral(" s"));
    // The range and the decimals are set before the stored value, so a kept value outside the
    // range is pulled to its nearest bound. Without a kept value the field starts at 5 s.
    m_every->setValue(store.value(kEveryKey, 5.0).toDouble());
    m_count = new QSpinBox(this);
    m_count->setObjectName(QStringLiteral("intervalCount"));
    m_count->setRange(0, kMaxCount);
    // Qt shows this text in place of the lowest value, so a 0 in the field reads as no limit.
    m_count->setSpecialValueText(QStringLiteral("no limit"));
    m_count->setValue(store.value(kCountKey, 10).toInt());
    m_minutes = new QSpinBox(this);
    m_minutes->setObjectName(QStringLiteral("intervalMinutes"));
    m_minutes->setRange(0, kMaxMinutes);
    m_minutes->setSuffix(QStringLiteral(" min"));
    m_minutes->setSpecialValueText(QStringLiteral("no limit"));
    m_minutes->setValue(store.value(kMinutesKey, 0).toInt());
    m_start = new QPushButton(QStringLiteral("Start"), this);
    m_start->setObjectName(QStringLiteral("intervalStart"));
    m_stop = new QPushButton(QStringLiteral("Stop"), this);
    m_stop->setObjectName(QStringLiteral("intervalStop"));
    m_next = new remote_pages::StatusLabel(QStringLiteral("Not running"), this);
    m_next->setObjectName(QStringLiteral("intervalNext"));
    m_counts = new QLabel(QStringLiteral("Taken 0 \u00b7 failed 0"), this);
    m_counts->setObjectName(QStringLiteral("intervalCounts"));
    m_note = new remote_pages::StatusLabel(QStringLiteral("Under the Filename, numbered"), this);
    m_note->setObjectName(QStringLiteral("intervalNote"));

    auto* grid = new QGridLayout(this);
    grid->addWidget(remote_pages::MakeLabel(QStringLiteral("Every"), m_every, this), 0, 0);
    grid->addWidget(m_every, 0, 1);
    grid->addWidget(remote_pages::MakeLabel(QStringLiteral("Pictures"), m_count, this), 0, 2);
    grid->addWidget(m_count, 0, 3);
    grid->addWidget(remote_pages::MakeLabel(QStringLiteral("For"), m_minutes, this), 1, 0);
    grid->addWidget(m_minutes, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_start);
    buttons->addWidget(m_stop);
    grid->addLayout(buttons, 1, 2, 1, 2);
    grid->addWidget(m_next, 2, 0, 1, 4);
    grid->addWidget(m_counts, 3, 0, 1, 4);
    grid->addWidget(m_note, 4, 0, 1, 4);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(5, 1);
    showRunning(false);

    connect(m_start, &QPushButton::clicked, this, &IntervalPanel::start);
    connect(m_stop, &QPushButton::clicked, this, [this] { stop(); });
    // Connected after the fields have their stored values, so restoring them does not write them
    // back. From here on each change is stored at once.
    connect(m_every, &QDoubleSpinBox::valueChanged, this, [](double v) { Store().setValue(kEveryKey, v); });
    connect(m_count, &QSpinBox::valueChanged, this, [](int v) { Store().setValue(kCountKey, v); });
    connect(m_minutes, &QSpinBox::valueChanged, this, [](int v) { Store().setValue(kMinutesKey, v); });
}

// Defaulted here, after Clock's definition, because a unique_ptr can destroy its object only where
// the type is complete.
IntervalPanel::~IntervalPanel() = default;

// Asks the run to end and returns without waiting for it. The callback is called at once when
// nothing runs, otherwise from ended; several callers may each queue one, and they are called in
// the order given.
void IntervalPanel::stop(std::function<void()> then) {
    if (!running()) {
        if (then) then();
        return;
    }
    if (then) m_afterRun.push_back(std::move(then));
    if (m_clock) m_clock->stop();
    m_stop->setEnabled(false);
}

void IntervalPanel::showRunning(bool on) {
    m_start->setEnabled(!on);
    m_stop->setEnabled(on);
    for (QWidget* field :
         {static_cast<QWidget*>(m_every), static_cast<QWidget*>(m_count), static_cast<QWidget*>(m_minutes)})
        field->setEnabled(!on);
}

void IntervalPanel::start() {
    if (running()) return;
    // Through the gate, so the run starts once whatever runs now is over;
    // a stop before it has begun ends it at once.
    m_clock = std::make_unique<Clock>();
    showRunning(true);
    // The panel may be destroyed before the posted call comes round; the guarded pointer then
    // makes that call do nothing.
    QPointer<IntervalPanel> self(this);
    auto go = [self] {
        if (self) self->run();
    };
    if (toolkit::Toolkit* tk = toolkit::Toolkit::current())
        tk->post(go);
    else
        go();
}

void IntervalPanel::run() {
    CameraSession* session = m_record->session;
    // Read once for the whole run, so a Filename edited meanwhile counts only for the next one.
    const std::string name = platform::files::NumberedName(QFile::encodeName(shot_settings::FileName()).toStdString());
    platform::port::IntervalPlan plan;
    plan.every = std::chrono::duration_cast<IntervalSpan>(std::chrono::duration<double>(m_every->value()));
    plan.count = m_count->value();
    plan.duration = std::chrono::minutes(m_minutes->value());
    plan.picture = name;
    std::string why;
    if (!session || !session->usb) {
        ShowNotice(window(), kErrorNoticeSeconds, "Interval not started: the camera is disconnected");
        // start has already made the Clock and disabled the fields, so a refusal must go through
        // ended as well, or the panel would stay locked.
        return ended();
    }
    if (!platform::files::CheckPictureName(name, &why)) {
        LogMsg(kLogError, "Cannot save a picture as '%s': %s", name.c_str(), why.c_str());
        ShowNotice(window(), kErrorNoticeSeconds, "Interval not started: can't save pictures as '%s': %s", name.c_str(),
                   why.c_str());
        return ended();
    }
    m_note->setText(QStringLiteral("Saving as %1").arg(Text(name)));
    m_note->setToolTip(m_note->text());
    LogMsg(kLogStd, "Interval: a picture every %s into '%s'", platform::port::FormatSpan(plan.every).c_str(),
           name.c_str());
    // Held by the window as a rule; otherwise held for this run alone.
    bool entered = false;
    if (!session->shootingMode) {
        // The guard covers the entry alone and is gone before RunInterval, so input reaches the
        // window, and its Stop button, between pictures.
        toolkit::SleepGuard asleep;
        if (!RexxEnterShootingMode(session, [](int ticks) { toolkit::Delay(ticks); })) {
            LogMsg(kLogError, "Can't enter shooting-mode");
            ShowNotice(window(), kErrorNoticeSeconds, "Interval not started: the camera did not enter shooting mode");
            return ended();
        }
        entered = true;
    }
    emit runningChanged(true);
    Report report(this);
    // Blocks until the series ends. The runner holds a reference to the Clock all that time, so
    // stop only signals it and the reset is left to ended. The name is captured by reference,
    // which holds because this call outlasts each shoot.
    m_summary = platform::port::RunInterval(
        plan, *m_clock, [this, &name](int) { return shoot(name); }, &report);
    // Only a mode this run entered is left again, and only while the link is there and the session
    // still has it; the camera may have gone during the series.
    if (entered && session->usb && session->shootingMode) {
        toolkit::SleepGuard asleep;
        ExitShootingMode(session);
    }
    ended();
}

platform::port::ShotResult IntervalPanel::shoot(const std::string& name) {
    platform::port::ShotResult result;
    // Starts as failed, so each way out counts as a failure unless the picture was completed.
    result.exit = platform::port::kExitFailed;
    // Looked at afresh for each picture, since the camera may leave during the wait before it.
    CameraSession* session = m_record->session;
    if (!session || !session->usb) {
        result.error = "the camera is disconnected";
        return result;
    }
    std::string written, why;
    CaptureOutcome outcome = CaptureOutcome::NameRefused;
    {
        toolkit::SleepGuard asleep;
        // These objects end in reverse order: the viewfinder pause, then this filter, then the
        // sleep guard. Stop can therefore be clicked until just before input comes back.
        StopClick click(m_stop, [this] { stop(); });
        ViewfinderPause pause(*m_record);
        outcome = TakeShootCapture(session, name.c_str(), &written, &why);
    }
    // A stop asked for during the picture (a close, a signal) ends the run.
    if (CameraStopRequested() && m_clock) m_clock->stop();
    // Cleared only after the stop has reached the Clock, which keeps it in its own flag. Cleared
    // earlier, the request would be lost; left set, it would also end the first wait of the next
    // run.
    ClearCameraStop();
    if (outcome == CaptureOutcome::Completed) {
        result.exit = platform::port::kExitOk;
        result.reply = "OK 1 " + written;  // as the port replies, so the runner names the file
    } else if (outcome != CaptureOutcome::DownloadFailed && outcome != CaptureOutcome::NameRefused &&
               CameraUnreachable(session)) {
        // No answer at all is no refusal.
        result.error = CameraFailureWords(session, 0);
    } else {
        result.error = why.empty() ? OutcomeText(outcome) : std::string(OutcomeText(outcome)) + ": " + why;
    }
    return result;
}

// The Clock goes and the fields come back before anyone is told, so a listener finds the panel
// ready again. The signal with false is sent after a refused start too, without a true before it.
void IntervalPanel::ended() {
    m_clock.reset();
    showRunning(false);
    emit runningChanged(false);
    // The exchange empties the member first, so a callback that queues another one does not
    // disturb the list being walked.
    for (auto& then : std::exchange(m_afterRun, {})) then();
}
