// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcam/clock.h"

#include <thread>

namespace vcam {

// Real time is counted from the clock's construction, so now() and sleepUntil() share m_start as
// zero; manual time is a single atomic counter.
RealClock::RealClock() : m_start(std::chrono::steady_clock::now()) {}

Micros RealClock::now() const { return std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now() - m_start); }

void RealClock::sleepUntil(Micros t) { std::this_thread::sleep_until(m_start + t); }

void ManualClock::sleepUntil(Micros t) {
    auto cur = m_now.load();
    // A failed exchange reloads cur, so a concurrent advance() is not overwritten, and a t already
    // past changes nothing.
    while (cur < t.count() && !m_now.compare_exchange_weak(cur, t.count())) {}
}

std::shared_ptr<Clock> MakeRealClock() { return std::make_shared<RealClock>(); }
std::shared_ptr<ManualClock> MakeManualClock() { return std::make_shared<ManualClock>(); }

}  // namespace vcam
