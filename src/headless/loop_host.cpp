// SPDX-License-Identifier: GPL-3.0-or-later
#include "headless/loop_host.h"

#include <algorithm>
#include <thread>

#include "core/usb/stop_request.h"

namespace headless {
namespace {
constexpr std::chrono::milliseconds kTick{20};
}

void LoopHost::pause(int ticks) {
    for (int i = 0; i < ticks && !CameraStopRequested(); ++i) std::this_thread::sleep_for(kTick);
}

void LoopHost::Timer::start(std::chrono::milliseconds after) { m_due = Clock::now() + after; }

LoopHost::Timer& LoopHost::timer(std::function<void()> fired) {
    m_timers.push_back(Timer(std::move(fired)));
    return m_timers.back();
}

bool LoopHost::runDue() {
    bool ran = false;
    // Only what was posted before this turn: a call that posts again runs
    // at the next.
    for (size_t n = m_posted.size(); n > 0 && !m_posted.empty(); --n) {
        std::function<void()> fn = std::move(m_posted.front());
        m_posted.pop_front();
        fn();
        ran = true;
    }
    const Clock::time_point now = Clock::now();
    for (Timer& t : m_timers) {
        if (!t.m_due || *t.m_due > now) continue;
        t.m_due.reset();
        t.m_fired();
        ran = true;
    }
    return ran;
}

int LoopHost::sleepMs() const {
    if (!m_posted.empty()) return 0;
    std::optional<Clock::time_point> first;
    for (const Timer& t : m_timers)
        if (t.m_due) first = first ? std::min(*first, *t.m_due) : *t.m_due;
    if (!first) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*first - Clock::now());
    return int(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace headless
