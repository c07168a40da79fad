// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/files/name_tokens.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <tuple>

#include "platform/files/file_write.h"
#include "platform/files/paths.h"

namespace platform::files {
namespace {

constexpr int kDefaultWidth = 4;
constexpr size_t kMaxDigits = 18;  // fits a uint64_t with room to count on
constexpr uint64_t kMaxNumber = 999999999999999999ull;
constexpr int kClaimTries = 10000;  // numbers taken by others meanwhile

// Stands for "any digit" in a name's form: a file name never holds it.
constexpr char kAnyDigit = '\0';

// A name split at its number: head, the number, tail; and their forms, the
// same texts with each digit of a date value as kAnyDigit.
struct Parsed {
    std::string head;
    std::string tail;
    std::string headForm;
    std::string tailForm;
    int width = 0;
    bool numbered = false;
    bool twice = false;  // a second %n refused it
    bool tokens = false;
};

// False (EINVAL) for a second %n or a %n in a directory part.
bool Parse(const std::string& text, const std::tm& when, Parsed* p) {
    for (size_t i = 0; i < text.size();) {
        std::string* out = p->numbered ? &p->tail : &p->head;
        std::string* form = p->numbered ? &p->tailForm : &p->headForm;
        // A date value: its digits, and as many of any digit in the form.
        auto value = [&](int number, int digits) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%0*d", digits, number);
            *out += buf;
            form->append(std::strlen(buf), kAnyDigit);
        };
        const char c = i + 1 < text.size() && text[i] == '%' ? text[i + 1] : '\0';
        int width = 0;
        size_t length = 2;
        if (c == 'n') {
            width = kDefaultWidth;
        } else if (c >= '3' && c <= '9' && i + 2 < text.size() && text[i + 2] == 'n') {
            width = c - '0';
            length = 3;
        }
        if (width) {
            if (p->numbered) {
                p->twice = true;
                errno = EINVAL;
                return false;
            }
            p->numbered = true;
            p->width = width;
        } else if (c == '%') {
            *out += '%';
            *form += '%';
        } else if (c == 'Y') {
            value(when.tm_year + 1900, 4);
        } else if (c == 'm') {
            value(when.tm_mon + 1, 2);
        } else if (c == 'd') {
            value(when.tm_mday, 2);
        } else if (c == 'H') {
            value(when.tm_hour, 2);
        } else if (c == 'M') {
            value(when.tm_min, 2);
        } else if (c == 'S') {
            value(when.tm_sec, 2);
        } else {
            *out += text[i];
            *form += text[i++];
            continue;
        }
        p->tokens = true;
        i += length;
    }
    if (p->numbered && p->tail.find('/') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    return true;
}

std::string Digits(uint64_t number, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llu", width, static_cast<unsigned long long>(number));
    return buf;
}

// True when `text` is of `form`: the same characters, any digit where the
// form has kAnyDigit.
bool OfForm(std::string_view text, std::string_view form) {
    if (text.size() != form.size()) return false;
    for (size_t i = 0; i < form.size(); ++i) {
        if (form[i] == kAnyDigit ? text[i] < '0' || text[i] > '9' : text[i] != form[i]) return false;
    }
    return true;
}

// The number a directory entry carries when it is prefix + digits + tail
// (forms: any date values), with the digits as Digits() writes them; 0 when
// it is no such name.
uint64_t NumberOf(std::string_view name, const std::string& prefix, const std::string& tail, int width) {
    if (name.size() <= prefix.size() + tail.size() || !OfForm(name.substr(0, prefix.size()), prefix) ||
        !OfForm(name.substr(name.size() - tail.size()), tail))
        return 0;
    const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - tail.size());
    if (digits.size() < static_cast<size_t>(width) || digits.size() > kMaxDigits) return 0;
    if (digits.size() > static_cast<size_t>(width) && digits[0] == '0') return 0;
    uint64_t value = 0;
    for (char d : digits) {
        if (d < '0' || d > '9') return 0;
        value = value * 10 + static_cast<uint64_t>(d - '0');
    }
    return value;
}

// The highest number in use in the directory, 0 for none.
bool HighestNumber(int dirFd, const std::string& prefix, const std::string& tail, int width, uint64_t* highest) {
    const int listFd = dup(dirFd);
    if (listFd < 0) return false;
    lseek(listFd, 0, SEEK_SET);
    DIR* dir = fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return false;
    }
    *highest = 0;
    while (const dirent* e = readdir(dir)) {
        const uint64_t n = NumberOf(e->d_name, prefix, tail, width);
        if (n > *highest) *highest = n;
    }
    closedir(dir);
    return true;
}

// The last number this process gave a name of one form in a directory, and
// the directory as that save left it. A directory that still looks the same
// has had nothing added since, so the number after it is free.
struct Form {
    dev_t dev;
    ino_t ino;
    std::string prefix, tail;
    int width;
    bool operator<(const Form& o) const {
        return std::tie(dev, ino, prefix, tail, width) < std::tie(o.dev, o.ino, o.prefix, o.tail, o.width);
    }
};
struct Mark {
    uint64_t number;
    timespec mtime, ctime;
    off_t size;
};
std::mutex g_formsMutex;
std::map<Form, Mark> g_forms;

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool Remembered(const struct stat& dir, const std::string& prefix, const std::string& tail, int width,
                uint64_t* number) {
    std::lock_guard<std::mutex> lock(g_formsMutex);
    const auto it = g_forms.find(Form{dir.st_dev, dir.st_ino, prefix, tail, width});
    if (it == g_forms.end()) return false;
    const Mark& m = it->second;
    if (!SameTime(m.mtime, dir.st_mtim) || !SameTime(m.ctime, dir.st_ctim) || m.size != dir.st_size) return false;
    *number = m.number;
    return true;
}

void Remember(const struct stat& dir, const std::string& prefix, const std::string& tail, int width, uint64_t number) {
    std::lock_guard<std::mutex> lock(g_formsMutex);
    g_forms[Form{dir.st_dev, dir.st_ino, prefix, tail, width}] = Mark{number, dir.st_mtim, dir.st_ctim, dir.st_size};
}

}  // namespace

bool HasNameTokens(const std::string& text) {
    Parsed p;
    const std::tm when{};
    return !Parse(text, when, &p) || p.tokens;
}

std::string NumberedName(const std::string& text) {
    Parsed p;
    if (!Parse(text, std::tm{}, &p) || p.numbered) return text;
    // "RAM:x.jpg" has its name after the volume's colon.
    const size_t slash = text.find_last_of("/:");
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = text.rfind('.');
    // A leading dot starts a hidden name, not an extension.
    const size_t at = dot != std::string::npos && dot > base ? dot : text.size();
    return text.substr(0, at) + "_%n" + text.substr(at);
}

bool CheckPictureName(const std::string& text, std::string* why) {
    Parsed p;
    if (!Parse(text, LocalTimeNow(), &p)) {
        *why = p.twice ? "it holds %n twice" : "%n belongs in the file's own name, not in a folder";
        return false;
    }
    const std::string path = ResolvePath(p.numbered ? p.head + "0" + p.tail : p.head);
    if (path.empty()) {
        *why = "RAM: has no usable directory";
        return false;
    }
    struct stat st {};
    if (BaseOf(path).empty() || (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
        *why = "it names a folder, not a file";
        return false;
    }
    const std::string dir = DirOf(path);
    if (stat(dir.c_str(), &st) != 0) {
        *why = errno == ENOENT ? "the folder " + dir + " does not exist"
                               : "the folder " + dir + " cannot be reached: " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = dir + " is not a folder";
        return false;
    }
    if (faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        // A plain name's existing file can still be written where it stands.
        const int folder = errno;
        if (!p.numbered && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return true;
        *why = "the folder " + dir + " cannot be written: " + std::strerror(folder);
        return false;
    }
    return true;
}

std::tm LocalTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm when{};
    localtime_r(&now, &when);
    return when;
}

bool NamedFile::resolve(const std::string& text, const std::tm& when) {
    m_numbered = false;
    m_number = 0;
    m_width = 0;
    m_text.clear();
    m_path.clear();
    m_base.clear();
    Parsed p;
    if (!Parse(text, when, &p)) return false;
    if (!p.numbered) {
        m_text = p.head;
        m_path = ResolvePath(m_text);
        if (m_path.empty()) {
            errno = ENOENT;
            return false;
        }
        return true;
    }

    // The directory and the name's own head come from the resolved path,
    // so that volume names ("RAM:%n.jpg") split as any other name.
    const std::string sample = ResolvePath(p.head + "0" + p.tail);
    if (sample.empty()) {
        errno = ENOENT;
        return false;
    }
    const std::string base = BaseOf(sample);
    m_numbered = true;
    m_head = p.head;
    m_tail = p.tail;
    m_width = p.width;
    m_prefix = base.substr(0, base.size() - p.tail.size() - 1);
    // The number counts over the name's form, whatever dates it holds.
    m_prefixForm = p.headForm.size() >= m_prefix.size() &&
                           OfForm(m_prefix, std::string_view(p.headForm).substr(p.headForm.size() - m_prefix.size()))
                       ? p.headForm.substr(p.headForm.size() - m_prefix.size())
                       : m_prefix;
    m_tailForm = p.tailForm;
    m_dir = DirOf(sample);
    int dirFd = -1;
    std::string ignored;
    if (!WalkPath(m_dir + "/.", &dirFd, &ignored)) return false;
    const int listFd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int saved = errno;
    struct stat st {};
    const bool seen = fstat(dirFd, &st) == 0;
    ::close(dirFd);
    if (listFd < 0) {
        errno = saved;
        return false;
    }
    uint64_t highest = 0;
    const bool known = seen && Remembered(st, m_prefixForm, m_tailForm, m_width, &highest);
    const bool listed = known || HighestNumber(listFd, m_prefixForm, m_tailForm, m_width, &highest);
    const int listError = errno;
    ::close(listFd);
    if (!listed) {
        errno = listError;
        return false;
    }
    if (highest >= kMaxNumber) {
        errno = ERANGE;
        return false;
    }
    setNumber(highest + 1);
    return true;
}

void NamedFile::setNumber(uint64_t number) {
    m_number = number;
    const std::string digits = Digits(number, m_width);
    m_base = m_prefix + digits + m_tail;
    m_text = m_head + digits + m_tail;
    m_path = m_dir + "/" + m_base;
}

bool NamedFile::advance() {
    if (!m_numbered || m_number >= kMaxNumber) {
        errno = ERANGE;
        return false;
    }
    setNumber(m_number + 1);
    return true;
}

void NamedFile::settle(int dirFd) {
    struct stat st {};
    if (m_numbered && fstat(dirFd, &st) == 0) Remember(st, m_prefixForm, m_tailForm, m_width, m_number);
}

int NamedFile::create() {
    if (!m_numbered) {
        errno = EINVAL;
        return -1;
    }
    int dirFd = -1;
    std::string ignored;
    if (!WalkPath(m_dir + "/.", &dirFd, &ignored)) return -1;
    for (int tries = 0; tries < kClaimTries; ++tries) {
        const int fd = openat(dirFd, m_base.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            settle(dirFd);
            ::close(dirFd);
            return fd;
        }
        // EEXIST: another capture took it first.
        if (errno != EEXIST || !advance()) break;
    }
    const int saved = errno;
    ::close(dirFd);
    errno = saved;
    return -1;
}

int CreateNamed(const std::string& text, const std::tm& when, bool* created, std::string* resolved) {
    *created = false;
    NamedFile file;
    if (!file.resolve(text, when)) return -1;
    if (!file.numbered()) return CreateReplacing(file.path(), created, resolved);
    const int fd = file.create();
    if (fd < 0) return -1;
    *created = true;
    if (resolved) *resolved = file.path();
    return fd;
}

}  // namespace platform::files
