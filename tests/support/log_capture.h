// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Registers a log list for the lifetime of the object, so a test can assert
// the exact lines that were logged.

#include <string>
#include <vector>

#include "core/log/log.h"

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Message texts without style codes, oldest first.
    std::vector<std::string> texts() const;
    // Messages of one level.
    std::vector<std::string> texts(int level) const;
    bool contains(const std::string& text) const;
    const LogList& list() const { return m_list; }
    void clear() { m_list.clear(); }

private:
    LogList m_list;
    LogList* m_previous;
};
