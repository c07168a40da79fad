// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The log without a window: every entry at or above the threshold goes to
// standard error and, when asked, is appended to a log file as a line of
// time, level and text. The list LogMsg appends to is registered for the
// sink's life and kept short, since nothing shows it.

#include <string>

#include "core/log/log.h"
#include "headless/options.h"

namespace headless {

class LogSink : public LogObserver {
public:
    explicit LogSink(LogThreshold threshold);
    ~LogSink() override;
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    // Opens the file for appending (made 0600 when new). Its name is walked
    // as every file the program writes, so another user's link cannot
    // redirect it; only a regular file is taken. False with *error.
    bool openFile(const std::string& path, std::string* error);
    // Lets go of the entries written so far; the loop calls it between
    // turns.
    void trim();

    void logAppended(size_t index) override;
    void logCleared() override {}
    void logDroppedFront(size_t) override {}

private:
    LogList m_list;
    LogThreshold m_threshold;
    int m_fd = -1;
};

// Whether an entry of this level ("std", "warn", "error", "debug") passes.
bool LevelShown(const char* level, LogThreshold threshold);

}  // namespace headless
