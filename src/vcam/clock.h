// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Time as the virtual camera sees it. The camera never reads the system
// clock directly, so a test can run every time-out and timer on a manual
// clock that jumps instead of sleeping.

#include <atomic>
#include <chrono>
#include <memory>

namespace vcam {

using Micros = std::chrono::microseconds;

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time since the clock was made.
    virtual Micros now() const = 0;
    // Blocks until now() >= t. A manual clock moves to t at once and
    // returns without waiting.
    virtual void sleepUntil(Micros t) = 0;
};

// The steady system clock; sleepUntil() really sleeps.
class RealClock final : public Clock {
public:
    RealClock();
    Micros now() const override;
    void sleepUntil(Micros t) override;

private:
    std::chrono::steady_clock::time_point m_start;
};

// Virtual time for tests: it stands still until advanced, and a wait (a NAK
// until the pipe's time-out, a paced viewfinder frame) jumps it forward.
// Thread-safe.
class ManualClock final : public Clock {
public:
    Micros now() const override { return Micros(m_now.load()); }
    void sleepUntil(Micros t) override;
    void advance(Micros d) { m_now += d.count(); }

private:
    std::atomic<Micros::rep> m_now{0};
};

std::shared_ptr<Clock> MakeRealClock();
std::shared_ptr<ManualClock> MakeManualClock();

}  // namespace vcam
