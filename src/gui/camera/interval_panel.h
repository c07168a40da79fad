// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Time-lapse beside the remote window's pages: a picture every so many
// seconds, for so many pictures or minutes, through the runner that
// snapdeck-cmd --every uses. The camera stays in shooting mode for the
// whole run (entered once and left once when the window does not hold it
// already), the pictures go under the Picture page's Filename, numbered,
// and the runner waits on the event loop, so the windows stay usable
// between pictures.

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/port/interval_run.h"

struct RemoteWindowRecord;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;

class IntervalPanel final : public QWidget {
    Q_OBJECT
public:
    IntervalPanel(RemoteWindowRecord* record, QWidget* parent);
    ~IntervalPanel() override;

    bool running() const { return m_clock != nullptr; }
    // Ends the run at its next step: after the picture being taken, or at
    // once while it waits. `then` runs once the run is over (at once when
    // none runs).
    void stop(std::function<void()> then = {});
    // The last run's summary (for the tests and the report line).
    const platform::port::IntervalSummary& summary() const { return m_summary; }

signals:
    void runningChanged(bool running);

private:
    class Clock;
    class Report;
    void start();
    void run();
    platform::port::ShotResult shoot(const std::string& name);
    void showRunning(bool on);
    void ended();

    RemoteWindowRecord* m_record;
    QDoubleSpinBox* m_every;
    QSpinBox* m_count;
    QSpinBox* m_minutes;
    QPushButton* m_start;
    QPushButton* m_stop;
    QLabel* m_next;
    QLabel* m_counts;
    QLabel* m_note;
    std::unique_ptr<Clock> m_clock;  // while a run goes on
    platform::port::IntervalSummary m_summary;
    std::vector<std::function<void()>> m_afterRun;
};
