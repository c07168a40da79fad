#include "gui/log/log_file.h"

#include <cstdio>

std::string FormatLogFile(const LogList& list) {
    std::string out = "Snapdeck log follows\n------------------------\n\n";
    char time[sizeof(LogEntry::time)], type[sizeof(LogEntry::type)], text[sizeof(LogEntry::text)];
    char line[sizeof time + sizeof type + sizeof text + 16];
    for (size_t i = 0; i < list.size(); ++i) {
        const LogEntry& e = list.at(i);
        int n = snprintf(line, sizeof line, "%17s - %5s - %s\n", LogFieldPlain(e.time, time, sizeof time),
                         LogFieldPlain(e.type, type, sizeof type), LogFieldPlain(e.text, text, sizeof text));
        if (n > 0) out.append(line, std::min<size_t>(size_t(n), sizeof line - 1));
    }
    return out;
}
