// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/files/file_write.h"

#include "platform/files/file_work.h"
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <set>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/files/file_work.h"
#include "platform/files/name_tokens.h"
#include "platform/files/sigpipe_blocked.h"

namespace platform::files {

namespace {

constexpr int kMaxLinks = 40;         // as the kernel's own limit
constexpr size_t kTempBaseMax = 200;  // keeps the temporary name within NAME_MAX
constexpr size_t kTempSuffix = 6;
constexpr int kTempTries = 100;
constexpr int kClaimTries = 10000;  // numbers taken by others meanwhile
// How long a pipe's reader may take nothing before the write gives up, and
// how long it may take for the whole file: the save runs on the thread
// that shows the windows.
constexpr std::chrono::milliseconds kPipeStall{2000};
constexpr std::chrono::milliseconds kPipeTotal{10000};

// A file-size limit makes a write fail with EFBIG instead of killing the
// program with SIGXFSZ. A handler of the program's own stays.
void IgnoreFileSizeSignal() {
    struct sigaction now {};
    if (sigaction(SIGXFSZ, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) signal(SIGXFSZ, SIG_IGN);
}

// A path's parts, in order; "a//b/" gives "a", "", "b", "".
std::deque<std::string> SplitPath(const std::string& path) {
    std::deque<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        const size_t slash = path.find('/', at);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        parts.push_back(path.substr(at, end - at));
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    while (!parts.empty() && parts.back().empty()) parts.pop_back();
    return parts;
}

// A sticky folder that everyone may write to, such as /tmp.
bool SharedFolder(const struct stat& dir) { return (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH); }

// False for what another user has put into a shared folder (neither ours
// nor the folder owner's): writing into it would hand them the picture.
bool Ours(int dirFd, const struct stat& st) {
    if (st.st_uid == geteuid()) return true;
    struct stat ds {};
    if (fstat(dirFd, &ds) != 0) return false;
    return !SharedFolder(ds) || st.st_uid == ds.st_uid;
}

// Room on the disk for `size` bytes of the open file, taken before anything
// of it is overwritten. Where the file system cannot reserve, its free
// space is compared instead.
bool Reserve(int fd, size_t size) {
    if (size == 0) return true;
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
    struct stat st {};
    struct statvfs vfs {};
    if (fstat(fd, &st) != 0 || fstatvfs(fd, &vfs) != 0) return true;  // nothing to judge by
    const unsigned long long have = static_cast<unsigned long long>(st.st_blocks) * 512;
    const unsigned long long free = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
    if (size > have && size - have > free) {
        errno = ENOSPC;
        return false;
    }
    return true;
}

// The permission bits a newly created file would get.
mode_t NewFileMode() {
    mode_t mask = 022;
    if (FILE* f = fopen("/proc/self/status", "re")) {
        char line[128];
        while (fgets(line, sizeof line, f)) {
            unsigned m = 0;
            if (sscanf(line, "Umask: %o", &m) == 1) {
                mask = static_cast<mode_t>(m);
                break;
            }
        }
        fclose(f);
    }
    return 0666 & ~mask;
}

bool WriteAll(int fd, const unsigned char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Writes to a pipe or device opened without blocking, waiting for room at
// most kPipeStall at a time and kPipeTotal in all; ETIMEDOUT when the
// reader does not keep up.
bool WriteAllWaiting(int fd, const unsigned char* bytes, size_t size) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + kPipeTotal;
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n > 0) {
            bytes += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLOUT, 0};
        int ready = 0;
        do {
            if (left.count() <= 0) break;
            ready = poll(&p, 1, static_cast<int>(std::min(kPipeStall, left).count()));
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        if (ready < 0) return false;
        // POLLERR: the reader has gone; the next write says EPIPE.
    }
    return true;
}

bool PwriteAll(int fd, const unsigned char* bytes, size_t size) {
    off_t at = 0;
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, bytes, size, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool SameFile(int fd, const struct stat& seen) {
    struct stat now {};
    return fstat(fd, &now) == 0 && now.st_dev == seen.st_dev && now.st_ino == seen.st_ino;
}

// Opens what `at` names in `dirFd` for writing, only if it is still the file
// that was looked at, without waiting for a FIFO's reader. A FIFO stays
// non-blocking, so that its writer can bound the wait for room.
int OpenExisting(int dirFd, const char* at, const struct stat& seen) {
    const int fd = openat(dirFd, at, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (!SameFile(fd, seen)) {
        ::close(fd);
        errno = EAGAIN;
        return -1;
    }
    if (!S_ISFIFO(seen.st_mode)) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

bool IsTempName(const char* name) {
    const size_t prefix = strlen(kTempPrefix);
    const size_t len = strlen(name);
    if (len < prefix + 1 + 1 + kTempSuffix || strncmp(name, kTempPrefix, prefix) != 0) return false;
    if (name[len - kTempSuffix - 1] != '.') return false;
    for (size_t i = len - kTempSuffix; i < len; ++i)
        if (!((name[i] >= 'a' && name[i] <= 'z') || (name[i] >= 'A' && name[i] <= 'Z') ||
              (name[i] >= '0' && name[i] <= '9')))
            return false;
    return true;
}

std::string RandomSuffix() {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kTempSuffix] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Without the random source the name only has to be new; O_EXCL decides.
        static unsigned counter = 0;
        const unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u + ++counter;
        for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(seed >> (i * 5));
    }
    std::string out;
    for (unsigned char b : bytes) out.push_back(kChars[b % (sizeof kChars - 1)]);
    return out;
}

// Extended attributes or ACLs that a new file would not get again. The
// security label is not one: the system gives each new file its own.
bool HasOwnAttributes(int dirFd, const std::string& base) {
    // Through the folder's descriptor, so that the name means what the walk
    // reached.
    const std::string path = "/proc/self/fd/" + std::to_string(dirFd) + "/" + base;
    const ssize_t size = llistxattr(path.c_str(), nullptr, 0);
    if (size <= 0) return false;
    std::string names(static_cast<size_t>(size), '\0');
    const ssize_t n = llistxattr(path.c_str(), names.data(), names.size());
    if (n < 0) return true;
    for (size_t at = 0; at < static_cast<size_t>(n);) {
        const std::string name(names.c_str() + at);
        if (name != "security.selinux") return true;
        at += name.size() + 1;
    }
    return false;
}

}  // namespace

bool ResolveFinalLinks(const std::string& path, std::string* resolved) {
    int dirFd = -1;
    std::string base;
    if (!WalkPath(path, &dirFd, &base)) return false;
    // The folder's name as the walk reached it, for the caller's messages.
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", dirFd);
    char buf[PATH_MAX];
    const ssize_t n = readlink(proc, buf, sizeof buf - 1);
    ::close(dirFd);
    if (n <= 0) {
        *resolved = path;
        return true;
    }
    const std::string dir(buf, static_cast<size_t>(n));
    *resolved = dir == "/" ? "/" + base : dir + "/" + base;
    return true;
}

bool WalkPath(const std::string& path, int* dirFd, std::string* base) {
    *dirFd = -1;
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    std::deque<std::string> parts = SplitPath(path);
    if (path.back() == '/') {
        errno = EISDIR;
        return false;
    }
    int cur = ::open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (cur < 0) return false;
    auto fail = [&](int error) {
        ::close(cur);
        errno = error;
        return false;
    };
    int hops = 0;
    while (!parts.empty()) {
        const std::string part = std::move(parts.front());
        parts.pop_front();
        if (part.empty() || (part == "." && !parts.empty())) continue;
        const bool last = parts.empty();
        struct stat st {};
        if (fstatat(cur, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && last) {
                *dirFd = cur;
                *base = part;
                return true;
            }
            return fail(errno);
        }
        if (S_ISLNK(st.st_mode)) {
            if (++hops > kMaxLinks) return fail(ELOOP);
            struct stat ds {};
            if (fstat(cur, &ds) != 0) return fail(errno);
            if (SharedFolder(ds) && st.st_uid != geteuid() && st.st_uid != ds.st_uid) return fail(EACCES);
            char buf[PATH_MAX];
            const ssize_t n = readlinkat(cur, part.c_str(), buf, sizeof buf);
            if (n < 0) return fail(errno);
            if (n == 0 || static_cast<size_t>(n) >= sizeof buf) return fail(ENAMETOOLONG);
            const std::string link(buf, static_cast<size_t>(n));
            std::deque<std::string> more = SplitPath(link);
            parts.insert(parts.begin(), more.begin(), more.end());
            if (link[0] == '/') {
                const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (root < 0) return fail(errno);
                ::close(cur);
                cur = root;
            }
            continue;
        }
        if (last) {
            *dirFd = cur;
            *base = part;
            return true;
        }
        if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
        const int next = openat(cur, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return fail(errno == ELOOP ? EAGAIN : errno);
        ::close(cur);
        cur = next;
    }
    // Only "." parts, or a link to a folder: the name is a folder.
    return fail(EISDIR);
}

int RemoveLeftovers(int dirFd) {
    const int listFd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return 0;
    DIR* dir = fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return 0;
    }
    int removed = 0;
    while (const dirent* e = readdir(dir)) {
        if (!IsTempName(e->d_name)) continue;
        const int fd = openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        // Whatever its mode (a save killed after giving it the final one):
        // a write that is still running holds its lock.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1 &&
            flock(fd, LOCK_EX | LOCK_NB) == 0 && unlinkat(dirFd, e->d_name, 0) == 0)
            ++removed;
        ::close(fd);
    }
    closedir(dir);
    return removed;
}

void RemoveLeftoversOnce(int dirFd) {
    // A folder made afresh under an old one's inode number is another
    // folder: its birth time tells them apart where the system keeps it.
    struct statx sx {};
    if (statx(dirFd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx) != 0) return;
    const bool born = sx.stx_mask & STATX_BTIME;
    const std::tuple<unsigned, unsigned, uint64_t, int64_t, uint32_t> key{sx.stx_dev_major, sx.stx_dev_minor,
                                                                          sx.stx_ino, born ? sx.stx_btime.tv_sec : 0,
                                                                          born ? sx.stx_btime.tv_nsec : 0};
    static std::mutex mutex;
    static std::set<std::remove_const_t<decltype(key)>> cleaned;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!cleaned.insert(key).second) return;
    }
    RemoveLeftovers(dirFd);
}

std::string WriteErrorText(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT: return "the disk is full; the old file is kept";
    case EFBIG: return "the file is larger than the file-size limit allows; the old file is kept";
    case ETIMEDOUT: return "the pipe's reader did not take the file in time";
    case EPIPE: return "the pipe's reader has gone";
    case ENXIO: return "nothing reads from the pipe, or it is a socket";
    case EACCES: return "refused: another user's file or link in a shared folder, or no permission";
    default: return std::strerror(error);
    }
}

ReplacingFile::~ReplacingFile() { discard(); }

bool ReplacingFile::open(const std::string& path) { return openAt(path, nullptr); }

bool ReplacingFile::open(NamedFile& name) { return openAt(name.path(), name.numbered() ? &name : nullptr); }

bool ReplacingFile::openAt(const std::string& path, NamedFile* numbered) {
    discard();
    IgnoreFileSizeSignal();
    m_buffer.clear();
    m_tempBytes = 0;
    m_inPlace = false;
    m_regular = true;
    m_exists = false;
    m_numbered = numbered;
    if (!WalkPath(path, &m_dirFd, &m_base)) return false;
    if (m_base.empty() || m_base == "." || m_base == "..") {
        closeAll();
        errno = EISDIR;
        return false;
    }
    if (numbered) {
        // The number is taken by the finished file at commit(): nothing
        // stands under its name before.
        m_mode = NewFileMode();
        if (openTemp()) return true;
        closeAll();
        return false;
    }

    struct stat st {};
    if (fstatat(m_dirFd, m_base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            m_mode = NewFileMode();
            if (openTemp()) return true;
        }
        closeAll();
        return false;
    }
    if (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode)) {
        // A link here appeared after the links were followed.
        closeAll();
        errno = S_ISDIR(st.st_mode) ? EISDIR : ELOOP;
        return false;
    }
    if (!Ours(m_dirFd, st) || S_ISSOCK(st.st_mode)) {
        closeAll();
        errno = S_ISSOCK(st.st_mode) ? ENXIO : EACCES;
        return false;
    }
    return openOver(st);
}

// The name holds a file of ours: a temporary to rename over it where that
// keeps what the file is, else the file itself, written in place.
bool ReplacingFile::openOver(const struct stat& st) {
    m_exists = true;
    m_seen = st;
    m_mode = st.st_mode & 07777;
    m_gid = st.st_gid;

    // A rename gives the name a new file: right only where nothing of the
    // old file's identity (other links, owner, attributes) would be lost.
    const bool renamable =
        S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid() && !HasOwnAttributes(m_dirFd, m_base);
    if (renamable) {
        if (faccessat(m_dirFd, m_base.c_str(), W_OK, AT_EACCESS) != 0) {
            closeAll();
            return false;
        }
        if (openTemp()) return true;
        if (errno != EACCES && errno != EPERM && errno != EROFS) {
            closeAll();
            return false;
        }
    }
    m_fd = OpenExisting(m_dirFd, m_base.c_str(), st);
    if (m_fd < 0) {
        closeAll();
        return false;
    }
    m_inPlace = true;
    m_regular = S_ISREG(st.st_mode);
    return true;
}

bool ReplacingFile::openTemp() {
    RemoveLeftoversOnce(m_dirFd);
    const std::string stem = std::string(kTempPrefix) + m_base.substr(0, kTempBaseMax) + ".";
    for (int i = 0; i < kTempTries; ++i) {
        std::string name = stem + RandomSuffix();
        const int fd = openat(m_dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        // Marks the file as in use, so a cleanup elsewhere leaves it alone.
        flock(fd, LOCK_EX | LOCK_NB);
        m_fd = fd;
        m_temp = std::move(name);
        return true;
    }
    errno = EEXIST;
    return false;
}

bool ReplacingFile::write(const void* bytes, size_t size) {
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    const auto* p = static_cast<const unsigned char*>(bytes);
    if (!m_inPlace) {
        if (WriteAll(m_fd, p, size)) {
            m_tempBytes += size;
            return true;
        }
        // A nearly full disk may hold the new file in place of the old one
        // where it cannot hold both.
        if ((errno != ENOSPC && errno != EDQUOT) || !m_exists || !switchToInPlace()) return false;
    }
    try {
        m_buffer.insert(m_buffer.end(), p, p + size);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
    return true;
}

bool ReplacingFile::switchToInPlace() {
    // What the failed write left in the private file is dropped; the caller
    // adds that piece again.
    const int saved = errno;
    const int target = OpenExisting(m_dirFd, m_base.c_str(), m_seen);
    if (target < 0) {
        errno = saved;
        return false;
    }
    try {
        m_buffer.resize(m_tempBytes);
    } catch (const std::bad_alloc&) {
        ::close(target);
        errno = ENOMEM;
        return false;
    }
    size_t have = 0;
    while (have < m_buffer.size()) {
        const ssize_t n = pread(m_fd, m_buffer.data() + have, m_buffer.size() - have, static_cast<off_t>(have));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(target);
            errno = saved;
            return false;
        }
        have += static_cast<size_t>(n);
    }
    ::close(m_fd);
    unlinkat(m_dirFd, m_temp.c_str(), 0);
    m_temp.clear();
    m_fd = target;
    m_inPlace = true;
    m_regular = true;
    return true;
}

bool ReplacingFile::commit() {
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    // The flush to disk and the rename may take long: the caller's windows
    // repaint meanwhile (file_work.h). The name appears only once the
    // file is whole on disk, and commit() returns only after that.
    const bool ok = RunFileWork([this] { return m_inPlace ? commitInPlace() : commitRename(); });
    const int saved = errno;
    closeAll();
    errno = saved;
    return ok;
}

bool ReplacingFile::commitRename() {
    // Keeps the old file's group where the user may give it; else the new
    // file has the user's group, as any new file would.
    struct stat st {};
    if (m_exists && fstat(m_fd, &st) == 0 && st.st_gid != m_gid) {
        [[maybe_unused]] const int kept = fchown(m_fd, static_cast<uid_t>(-1), m_gid);
    }
    // The final mode before the rename, so the name never shows the private
    // one; a save killed after this leaves a file the cleanup still knows
    // by its name and its free lock.
    if (fchmod(m_fd, m_mode) != 0 || fsync(m_fd) != 0) return false;
    if (m_numbered) {
        if (!claimNumber()) return false;
    } else if (renameat(m_dirFd, m_temp.c_str(), m_dirFd, m_base.c_str()) != 0) {
        return false;
    }
    m_temp.clear();
    // The new name must reach the disk too; some file systems cannot sync
    // a directory, which changes nothing about the file itself.
    const int dir = openat(m_dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        ::close(dir);
    }
    if (m_numbered) m_numbered->settle(m_dirFd);
    return true;
}

// Puts the finished file under the first free number from the one chosen:
// no name ever holds a part of a picture, and no file is overwritten.
bool ReplacingFile::claimNumber() {
    for (int tries = 0; tries < kClaimTries; ++tries) {
        const std::string& name = m_numbered->base();
        if (renameat2(m_dirFd, m_temp.c_str(), m_dirFd, name.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without the flag: a hard link claims the name
            // just as surely, and the private name goes after.
            if (linkat(m_dirFd, m_temp.c_str(), m_dirFd, name.c_str(), 0) == 0) {
                unlinkat(m_dirFd, m_temp.c_str(), 0);
                return true;
            }
        }
        if (errno != EEXIST || !m_numbered->advance()) return false;
    }
    errno = EEXIST;
    return false;
}

bool ReplacingFile::commitInPlace() {
    const unsigned char* bytes = m_buffer.data();
    const size_t size = m_buffer.size();
    bool ok;
    if (m_regular) {
        // The whole length first: a disk too full for it leaves the old
        // file as it was.
        ok = Reserve(m_fd, size) && PwriteAll(m_fd, bytes, size) && ftruncate(m_fd, static_cast<off_t>(size)) == 0 &&
             fsync(m_fd) == 0;
    } else {
        SigpipeBlocked quiet;
        ok = WriteAllWaiting(m_fd, bytes, size);
    }
    const int saved = errno;
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && ok) return false;
    errno = saved;
    return ok;
}

void ReplacingFile::discard() { closeAll(); }

void ReplacingFile::closeAll() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_temp.empty() && m_dirFd >= 0) unlinkat(m_dirFd, m_temp.c_str(), 0);
    m_temp.clear();
    if (m_dirFd >= 0) ::close(m_dirFd);
    m_dirFd = -1;
    m_numbered = nullptr;
    std::vector<unsigned char>().swap(m_buffer);
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
    ReplacingFile file;
    return file.open(path) && file.write(bytes.data(), bytes.size()) && file.commit();
}

int CreateReplacing(const std::string& path, bool* created, std::string* resolved) {
    *created = false;
    IgnoreFileSizeSignal();
    int dirFd = -1;
    std::string base;
    if (!WalkPath(path, &dirFd, &base)) return -1;
    struct DirCloser {
        int fd;
        ~DirCloser() { ::close(fd); }
    } closer{dirFd};
    if (base == "." || base == "..") {
        errno = EISDIR;
        return -1;
    }
    if (resolved) ResolveFinalLinks(path, resolved);
    struct stat st {};
    const bool exists = fstatat(dirFd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    if (exists && (!Ours(dirFd, st) || S_ISSOCK(st.st_mode))) {
        errno = S_ISSOCK(st.st_mode) ? ENXIO : EACCES;
        return -1;
    }
    if (exists && !S_ISREG(st.st_mode)) return OpenExisting(dirFd, base.c_str(), st);

    bool undeletable = false;
    if (exists && unlinkat(dirFd, base.c_str(), 0) != 0) undeletable = errno != ENOENT;
    int fd = openat(dirFd, base.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
        *created = true;
        return fd;
    }
    // Only the very file that could not be deleted is emptied instead; a
    // name that someone filled after the delete is not written to.
    if (errno != EEXIST || !undeletable) return -1;
    fd = OpenExisting(dirFd, base.c_str(), st);
    if (fd < 0) return -1;
    if (ftruncate(fd, 0) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

}  // namespace platform::files
