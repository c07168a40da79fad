// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// SIGTERM, SIGINT and SIGHUP for a loop that sleeps in poll(): each sets
// the camera stop request (so camera work in progress ends at its next
// step) and writes a byte to a self-pipe the loop watches.

namespace headless {

// Blocks the three signals; the program's first step, so that one sent at
// any time is held until the handler is there.
void BlockBreakSignals();

class BreakSignals {
public:
    // Installs the handler and unblocks the signals (one held meanwhile is
    // delivered now). Only one instance at a time.
    BreakSignals();
    // Ignores the signals from now on, so that one in the last moments of
    // the shutdown cannot end it with its own status.
    ~BreakSignals();
    BreakSignals(const BreakSignals&) = delete;
    BreakSignals& operator=(const BreakSignals&) = delete;

    bool ok() const { return m_read >= 0; }
    // Readable once a signal has come.
    int fd() const { return m_read; }
    // Takes the bytes; true when a signal came.
    bool take();

private:
    int m_read = -1;
};

}  // namespace headless
