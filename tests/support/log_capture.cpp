// SPDX-License-Identifier: GPL-3.0-or-later
#include "log_capture.h"

#include <algorithm>
#include <cstring>

namespace {
// Entries typed "std" carry their level as a word; the others carry it in the byte after the
// escape character. A type that fits neither form yields -1, so it matches none of the levels a
// caller can ask for.
int levelOf(const LogEntry& e) {
    if (strcmp(e.type, "std") == 0) return kLogStd;
    if (e.type[0] == kLogEsc) {
        switch (e.type[1]) {
        case kLogPen3: return kLogWarn;
        case kLogBold: return kLogError;
        case kLogPen5: return kLogDebug;
        }
    }
    return -1;
}
}  // namespace

// The list current at construction is remembered and put back by the destructor, so nested
// captures must end in reverse order.
LogCapture::LogCapture() : m_previous(CurrentLogList()) { SetLogList(&m_list); }
LogCapture::~LogCapture() { SetLogList(m_previous); }

std::vector<std::string> LogCapture::texts() const { return texts(-1); }

std::vector<std::string> LogCapture::texts(int level) const {
    std::vector<std::string> out;
    char buf[sizeof(LogEntry::text)];
    for (size_t i = 0; i < m_list.size(); ++i) {
        const LogEntry& e = m_list.at(i);
        // A negative level switches the filter off.
        if (level >= 0 && levelOf(e) != level) continue;
        out.emplace_back(LogFieldPlain(e.text, buf, sizeof buf));
    }
    return out;
}

bool LogCapture::contains(const std::string& text) const {
    auto all = texts();
    return std::find(all.begin(), all.end(), text) != all.end();
}
