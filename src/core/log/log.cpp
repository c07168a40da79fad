// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/log/log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// LogMsg is called from every layer without a handle to pass, as printf is;
// the list is registered by its owner (the log window, a test's capture).
LogList* g_logList = nullptr;

// Leading and trailing style codes per level; an empty trailing code for the
// levels that only switch a pen.
struct LevelStyle {
    const char* name;
    char lead;  // 0: none
    // Reserves two characters of the field for the ESC and normal code that follow the body.
    bool closeNormal;
};

// Indexed by level number, so the rows must stay in the order of LogLevel.
constexpr LevelStyle kStyles[] = {
    {"std", 0, false},
    {"warn", kLogPen3, false},
    {"error", kLogBold, true},
    {"debug", kLogPen5, false},
};

// Writes lead code, body (cut to max characters) and closing code into
// field; always terminates within size.
void styleField(char* field, size_t size, const LevelStyle& style, const char* body, size_t max) {
    size_t pos = 0;
    if (style.lead) {
        field[pos++] = kLogEsc;
        field[pos++] = style.lead;
    }
    // What remains after the lead code, the terminator and the closing code. For an error text of
    // 260 bytes that is 260 - 2 - 1 - 2 = 255, so a full-length message fits. The subtraction is
    // unsigned, so size must at least cover the codes and the terminator.
    size_t room = size - pos - 1 - (style.closeNormal ? 2 : 0);
    size_t len = strnlen(body, std::min(room, max));
    memcpy(field + pos, body, len);
    pos += len;
    if (style.closeNormal) {
        field[pos++] = kLogEsc;
        field[pos++] = kLogNormal;
    }
    field[pos] = '\0';
}

}  // namespace

// The bounds let one drop make room for both the note and the new entry while at least one old
// entry survives. A limit of 1 becomes 3 and the chunk 2: three entries shrink to one, then grow
// to three again. m_limit must stay declared before m_dropChunk, which is computed from it.
LogList::LogList(std::pmr::memory_resource* pool, size_t limit, size_t dropChunk)
    : m_entries(pool),
      m_limit(std::max<size_t>(limit, 3)),
      m_dropChunk(std::clamp<size_t>(dropChunk, 2, m_limit - 1)) {}

void LogList::append(const LogEntry& entry) {
    if (m_entries.size() >= m_limit) {
        dropFront(m_dropChunk);
        // The note goes through push(), not append(), so it cannot start another drop.
        if (!m_dropLogged) {
            m_dropLogged = true;
            char message[kLogMessageMax + 1];
            snprintf(message, sizeof message, kLogDroppedText, m_limit);
            LogEntry note;
            BuildLogEntryNow(&note, kLogStd, message);
            push(note);
        }
    }
    push(entry);
}

void LogList::push(const LogEntry& entry) {
    m_entries.push_back(entry);
    // Observers are told after the insertion, so the entry at the index is already readable. They
    // must not add or remove observers from a callback, as that would invalidate this loop.
    for (LogObserver* o : m_observers) o->logAppended(m_entries.size() - 1);
}

void LogList::dropFront(size_t count) {
    // Clamped before the first notification, so both calls report the number really removed.
    count = std::min(count, m_entries.size());
    for (LogObserver* o : m_observers) o->logDroppingFront(count);
    m_entries.erase(m_entries.begin(), m_entries.begin() + static_cast<std::ptrdiff_t>(count));
    for (LogObserver* o : m_observers) o->logDroppedFront(count);
}

void LogList::clear() {
    for (LogObserver* o : m_observers) o->logClearing();
    m_entries.clear();
    m_entries.shrink_to_fit();
    // Lets the next fill of the list log its note again.
    m_dropLogged = false;
    for (LogObserver* o : m_observers) o->logCleared();
}

void LogList::addObserver(LogObserver* observer) { m_observers.push_back(observer); }

void LogList::removeObserver(LogObserver* observer) {
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

// Keeps the bare pointer, so the owner must withdraw the list before destroying it.
void SetLogList(LogList* list) { g_logList = list; }
LogList* CurrentLogList() { return g_logList; }

void BuildLogEntry(LogEntry* entry, int level, const char* date, const char* time, const char* message) {
    const LevelStyle& style = kStyles[(level >= 0 && level <= 3) ? level : 0];
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%s/%s", date, time);
    styleField(entry->time, sizeof entry->time, style, stamp, sizeof stamp);
    styleField(entry->type, sizeof entry->type, style, style.name, sizeof entry->type);
    styleField(entry->text, sizeof entry->text, style, message, kLogMessageMax);
}

void BuildLogEntryNow(LogEntry* entry, int level, const char* message) {
    // One clock reading for both texts.
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char date[16], clock[16];
    strftime(date, sizeof date, "%d-%m-%y", &local);
    strftime(clock, sizeof clock, "%H:%M:%S", &local);
    BuildLogEntry(entry, level, date, clock, message);
}

void LogMsg(int level, const char* format, ...) {
    LogList* list = g_logList;
    if (!list) return;

    char message[kLogMessageMax + 1];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);

    LogEntry entry;
    BuildLogEntryNow(&entry, level, message);
    list->append(entry);
}

const char* LogFieldPlain(const char* field, char* buffer, size_t size) {
    if (field[0] == kLogEsc && field[1] != '\0') field += 2;
    size_t len = strnlen(field, size - 1);
    // Runs on the length already cut to size - 1, so buffer must be large enough to hold the
    // closing code for it to be recognised. A buffer as large as the field is enough.
    if (len >= 2 && field[len - 2] == kLogEsc && field[len - 1] == kLogNormal) len -= 2;
    memcpy(buffer, field, len);
    buffer[len] = '\0';
    return buffer;
}
