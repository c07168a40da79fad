#include "platform/files/name_tokens.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "platform/files/file_write.h"
#include "platform/files/paths.h"

namespace platform::files {
namespace {

constexpr int kDefaultWidth = 4;
constexpr size_t kMaxDigits = 18;            // fits a uint64_t with room to count on
constexpr uint64_t kMaxNumber = 999999999999999999ull;
constexpr int kClaimTries = 10000;           // numbers taken by others meanwhile

// A name split at its number: head, the number, tail.
struct Parsed {
    std::string head;
    std::string tail;
    int width = 0;
    bool numbered = false;
    bool tokens = false;
};

void AppendTwo(std::string* out, int value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", value);
    *out += buf;
}

// False (EINVAL) for a second %n or a %n in a directory part.
bool Parse(const std::string& text, const std::tm& when, Parsed* p) {
    for (size_t i = 0; i < text.size();) {
        std::string* out = p->numbered ? &p->tail : &p->head;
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
                errno = EINVAL;
                return false;
            }
            p->numbered = true;
            p->width = width;
        } else if (c == '%') {
            *out += '%';
        } else if (c == 'Y') {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%04d", when.tm_year + 1900);
            *out += buf;
        } else if (c == 'm') {
            AppendTwo(out, when.tm_mon + 1);
        } else if (c == 'd') {
            AppendTwo(out, when.tm_mday);
        } else if (c == 'H') {
            AppendTwo(out, when.tm_hour);
        } else if (c == 'M') {
            AppendTwo(out, when.tm_min);
        } else if (c == 'S') {
            AppendTwo(out, when.tm_sec);
        } else {
            *out += text[i++];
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

// The number a directory entry carries when it is prefix + digits + tail,
// with the digits as Digits() writes them; 0 when it is no such name.
uint64_t NumberOf(std::string_view name, const std::string& prefix, const std::string& tail, int width) {
    if (name.size() <= prefix.size() + tail.size() || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - tail.size()) != tail)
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
    const int listFd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return false;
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

}  // namespace

bool HasNameTokens(const std::string& text) {
    Parsed p;
    const std::tm when{};
    return !Parse(text, when, &p) || p.tokens;
}

std::tm LocalTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm when{};
    localtime_r(&now, &when);
    return when;
}

NamedFile::~NamedFile() { release(); }

void NamedFile::release() {
    if (m_claimFd >= 0) ::close(m_claimFd);
    m_claimFd = -1;
    if (m_claimed && !m_kept && m_dirFd >= 0) {
        // Only the very empty file made here: the writer may have put the
        // picture in its place, or written into it.
        struct stat st{};
        if (fstatat(m_dirFd, m_base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == m_dev &&
            st.st_ino == m_ino && S_ISREG(st.st_mode) && st.st_size == 0)
            unlinkat(m_dirFd, m_base.c_str(), 0);
    }
    if (m_dirFd >= 0) ::close(m_dirFd);
    m_dirFd = -1;
    m_claimed = false;
    m_kept = false;
    m_base.clear();
    m_text.clear();
    m_path.clear();
}

int NamedFile::takeFd() {
    const int fd = m_claimFd;
    m_claimFd = -1;
    return fd;
}

bool NamedFile::resolve(const std::string& text, const std::tm& when) {
    release();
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
    const std::string prefix = base.substr(0, base.size() - p.tail.size() - 1);
    const std::string dir = DirOf(sample);
    m_dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_dirFd < 0) return false;
    uint64_t highest = 0;
    if (!HighestNumber(m_dirFd, prefix, p.tail, p.width, &highest)) {
        const int saved = errno;
        release();
        errno = saved;
        return false;
    }
    uint64_t number = highest + 1;
    for (int tries = 0; tries < kClaimTries && number <= kMaxNumber; ++tries, ++number) {
        const std::string digits = Digits(number, p.width);
        const std::string name = prefix + digits + p.tail;
        const int fd = openat(m_dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;  // another capture took it first
            const int saved = errno;
            release();
            errno = saved;
            return false;
        }
        struct stat st{};
        fstat(fd, &st);
        m_claimFd = fd;
        m_claimed = true;
        m_dev = st.st_dev;
        m_ino = st.st_ino;
        m_base = name;
        m_text = p.head + digits + p.tail;
        m_path = dir + "/" + name;
        return true;
    }
    release();
    errno = number > kMaxNumber ? ERANGE : EEXIST;
    return false;
}

int CreateNamed(const std::string& text, const std::tm& when, bool* created, std::string* resolved) {
    *created = false;
    NamedFile file;
    if (!file.resolve(text, when)) return -1;
    if (!file.claimed()) return CreateReplacing(file.path(), created, resolved);
    *created = true;
    if (resolved) *resolved = file.path();
    file.keep();
    return file.takeFd();
}

}  // namespace platform::files
