// SPDX-License-Identifier: GPL-3.0-or-later
#include "headless/log_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/file_write.h"

namespace headless {
namespace {
// Far more than one command logs, so the list never drops entries itself
// (which would log that it does); trim() empties it long before.
constexpr size_t kListLimit = 8192;
constexpr size_t kTrimAt = 512;

void WriteAll(int fd, const std::string& line) {
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a full disk or a closed terminal loses the line, not the program
        done += size_t(n);
    }
}
}  // namespace

bool LevelShown(const char* level, LogThreshold threshold) {
    LogThreshold of = LogThreshold::Info;
    if (std::strcmp(level, "debug") == 0) of = LogThreshold::Debug;
    if (std::strcmp(level, "warn") == 0) of = LogThreshold::Warn;
    if (std::strcmp(level, "error") == 0) of = LogThreshold::Error;
    return of >= threshold;
}

LogSink::LogSink(LogThreshold threshold)
    : m_list(std::pmr::get_default_resource(), kListLimit, kListLimit / 2), m_threshold(threshold) {
    m_list.addObserver(this);
    SetLogList(&m_list);
}

LogSink::~LogSink() {
    SetLogList(nullptr);
    m_list.removeObserver(this);
    if (m_fd >= 0) close(m_fd);
}

bool LogSink::openFile(const std::string& path, std::string* error) {
    int dirFd = -1;
    std::string base;
    if (!platform::files::WalkPath(path, &dirFd, &base)) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    const int fd =
        openat(dirFd, base.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    const int openError = errno;
    close(dirFd);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = path + ": " + (fd < 0 ? std::strerror(openError) : "not a regular file");
        if (fd >= 0) close(fd);
        return false;
    }
    // Written to as a file is: a slow disk is waited for.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (m_fd >= 0) close(m_fd);
    m_fd = fd;
    return true;
}

void LogSink::trim() {
    if (m_list.size() >= kTrimAt) m_list.clear();
}

void LogSink::logAppended(size_t index) {
    const LogEntry& entry = m_list.at(index);
    char time[sizeof entry.time], level[sizeof entry.type], text[sizeof entry.text];
    LogFieldPlain(entry.type, level, sizeof level);
    if (!LevelShown(level, m_threshold)) return;
    LogFieldPlain(entry.text, text, sizeof text);
    // Named as --log-level names it.
    const char* shown = std::strcmp(level, "std") == 0 ? "info" : level;
    // One entry a line, as readers of the file take it: a message's own
    // line end is dropped, one inside it (a script's text) becomes a blank.
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    for (char& c : message)
        if (c == '\n' || c == '\r') c = ' ';
    const std::string line =
        std::string(LogFieldPlain(entry.time, time, sizeof time)) + " " + shown + ": " + message + "\n";
    WriteAll(STDERR_FILENO, line);
    if (m_fd >= 0) WriteAll(m_fd, line);
}

}  // namespace headless
