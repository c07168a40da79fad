// SPDX-License-Identifier: GPL-3.0-or-later
#include "headless/loop_host.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "core/usb/stop_request.h"

namespace headless {
namespace {
// Keeps the deferred work of a single-threaded loop in two lists, posted calls and living timers.
// runDue() works through both, calls first, and sleepMs() reads the same lists to tell when there
// is work next. Timers enter and leave their list by themselves, so host and timers may be
// destroyed in either order.
constexpr std::chrono::milliseconds kTick{20};
}

class LoopHost::Timer final : public service::OneShot {
public:
    Timer(LoopHost* host, std::function<void()> fired) : m_host(host), m_fired(std::move(fired)) {
        m_host->m_timers.push_back(this);
    }
    ~Timer() override {
        if (m_host) std::erase(m_host->m_timers, this);
    }
    void start(std::chrono::milliseconds after) override { m_due = Clock::now() + after; }
    void stop() override { m_due.reset(); }
    bool active() const override { return m_due.has_value(); }

    LoopHost* m_host;  // null once the host has gone
    std::function<void()> m_fired;
    std::optional<Clock::time_point> m_due;
};

LoopHost::~LoopHost() {
    // Cuts the link, so that a timer outliving the host does not reach into the destroyed list
    // from its destructor.
    for (Timer* t : m_timers) t->m_host = nullptr;
}

void LoopHost::pause(int ticks) {
    for (int i = 0; i < ticks && !CameraStopRequested(); ++i) std::this_thread::sleep_for(kTick);
}

std::unique_ptr<service::OneShot> LoopHost::oneShot(std::function<void()> fired) {
    return std::make_unique<Timer>(this, std::move(fired));
}

bool LoopHost::runDue() {
    bool ran = false;
    // Only what was posted before this turn: a call that posts again runs
    // at the next.
    for (size_t n = m_posted.size(); n > 0 && !m_posted.empty(); --n) {
        // Taken out of the queue before it runs, since the call may itself post.
        std::function<void()> fn = std::move(m_posted.front());
        m_posted.pop_front();
        fn();
        ran = true;
    }
    const Clock::time_point now = Clock::now();
    // A timer's call may start, stop or destroy timers: each is looked up
    // again before it fires.
    const std::vector<Timer*> timers = m_timers;
    for (Timer* t : timers) {
        if (std::find(m_timers.begin(), m_timers.end(), t) == m_timers.end()) continue;
        if (!t->m_due || *t->m_due > now) continue;
        // Disarmed before the call, so that the call can start the same timer again.
        t->m_due.reset();
        t->m_fired();
        ran = true;
    }
    return ran;
}

int LoopHost::sleepMs() const {
    if (!m_posted.empty()) return 0;
    std::optional<Clock::time_point> first;
    for (const Timer* t : m_timers)
        if (t->m_due) first = first ? std::min(*first, *t->m_due) : *t->m_due;
    if (!first) return -1;
    // Rounded up: 0.4 ms left gives 1. Rounding down would give 0 and keep the loop turning
    // without work until the timer is due.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*first - Clock::now());
    return int(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace headless
