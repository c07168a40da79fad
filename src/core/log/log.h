// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The log core: LogMsg, the one logging call of the program, and the log
// list it appends to. The list belongs to the log window, which registers it
// with SetLogList() when it is created and withdraws it when it goes; while
// none is registered LogMsg drops its message.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory_resource>
#include <vector>

enum LogLevel : int {
    kLogStd = 0,
    kLogWarn = 1,
    kLogError = 2,
    kLogDebug = 3,
};

// Style codes of the log list: ESC followed by one character.
inline constexpr char kLogEsc = '\x1b';
inline constexpr char kLogPen3 = '3';  // shine pen (warn)
inline constexpr char kLogPen5 = '5';  // fill pen (debug)
inline constexpr char kLogBold = 'b';
inline constexpr char kLogNormal = 'n';

inline constexpr size_t kLogMessageMax = 255;

// One entry, fixed size. The text field holds up to 255 message characters
// and, beside them, the level's style codes (up to four characters) and the
// terminator, so a message at the limit keeps all 255 characters.
struct LogEntry {
    char time[32];
    char type[16];
    char text[kLogMessageMax + 4 + 1];
};

// Receives the list's changes, on the thread that logs. A removal is told
// twice, before the entries go (still readable) and after, as Qt's models
// need it. After logDroppedFront(count) the entry that was at index count is
// at index 0.
class LogObserver {
public:
    virtual ~LogObserver() = default;
    virtual void logAppended(size_t index) = 0;
    virtual void logClearing() {}
    virtual void logCleared() = 0;
    virtual void logDroppingFront(size_t /*count*/) {}
    virtual void logDroppedFront(size_t count) = 0;
};

// How many entries the list keeps (a day of interval shooting logs about a
// million). When an append would pass it, the oldest kLogDropChunk entries go
// at once, so the views follow one removal per chunk, not one per entry.
inline constexpr size_t kLogListLimit = 100000;
inline constexpr size_t kLogDropChunk = 10000;

// The ordered list of entries, oldest first, holding at most limit entries
// (the newest). Entries never change once added. The first time old entries
// are dropped an std entry says so, once per list until it is cleared.
class LogList {
public:
    explicit LogList(std::pmr::memory_resource* pool = std::pmr::get_default_resource(), size_t limit = kLogListLimit,
                     size_t dropChunk = kLogDropChunk);

    size_t size() const { return m_entries.size(); }
    size_t limit() const { return m_limit; }
    const LogEntry& at(size_t index) const { return m_entries[index]; }
    void append(const LogEntry& entry);
    void clear();

    void addObserver(LogObserver* observer);
    void removeObserver(LogObserver* observer);

private:
    void push(const LogEntry& entry);
    void dropFront(size_t count);

    std::pmr::deque<LogEntry> m_entries;
    std::vector<LogObserver*> m_observers;
    size_t m_limit;
    size_t m_dropChunk;
    bool m_dropLogged = false;
};

inline constexpr const char* kLogDroppedText = "Log full at %zu entries: the oldest are dropped from now on";

// Registers the list LogMsg appends to (null withdraws it).
void SetLogList(LogList* list);
LogList* CurrentLogList();

// Appends one entry built from the level and the printf-style message, cut
// to 255 characters. Returns at once when no list is registered. A level
// outside 0..3 is logged as std.
void LogMsg(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Builds the entry LogMsg would append, from a date text (dd-mm-yy) and a
// time text (hh:mm:ss). Exposed for tests and the benchmark.
void BuildLogEntry(LogEntry* entry, int level, const char* date, const char* time, const char* message);

// The same, stamped with the clock's local date and time now.
void BuildLogEntryNow(LogEntry* entry, int level, const char* message);

// Field text without its style codes (the leading code, and the trailing
// normal code of error entries), as the log file writes it.
const char* LogFieldPlain(const char* field, char* buffer, size_t size);
