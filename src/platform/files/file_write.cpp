#include "platform/files/file_write.h"
#include "platform/files/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

namespace platform::files {

namespace {

constexpr int kMaxLinks = 40;          // as the kernel's own limit
constexpr size_t kTempBaseMax = 200;   // keeps the temporary name within NAME_MAX
constexpr size_t kTempSuffix = 6;
constexpr int kTempTries = 100;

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
    struct stat now{};
    return fstat(fd, &now) == 0 && now.st_dev == seen.st_dev && now.st_ino == seen.st_ino;
}

// Opens what `at` names in `dirFd` for writing, only if it is still the file
// that was looked at, without waiting for a FIFO's reader.
int OpenExisting(int dirFd, const char* at, const struct stat& seen) {
    const int fd = openat(dirFd, at, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (!SameFile(fd, seen)) {
        ::close(fd);
        errno = EAGAIN;
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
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
bool HasOwnAttributes(const std::string& path) {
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
    std::string p = path;
    for (int hops = 0;; ++hops) {
        struct stat st{};
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *resolved = p;
            return true;
        }
        if (hops >= kMaxLinks) {
            errno = ELOOP;
            return false;
        }
        const std::string dir = DirOf(p);
        struct stat ds{};
        if (stat(dir.c_str(), &ds) != 0) return false;
        const bool shared = (ds.st_mode & S_ISVTX) && (ds.st_mode & S_IWOTH);
        if (shared && st.st_uid != geteuid() && st.st_uid != ds.st_uid) {
            errno = EACCES;
            return false;
        }
        char buf[PATH_MAX];
        const ssize_t n = readlink(p.c_str(), buf, sizeof buf);
        if (n < 0) return false;
        if (static_cast<size_t>(n) >= sizeof buf || n == 0) {
            errno = ENAMETOOLONG;
            return false;
        }
        const std::string link(buf, static_cast<size_t>(n));
        p = link[0] == '/' ? link : dir + "/" + link;
    }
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
        struct stat st{};
        // A write that is still running holds its lock.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1 &&
            (st.st_mode & 07777) == 0600 && flock(fd, LOCK_EX | LOCK_NB) == 0 && unlinkat(dirFd, e->d_name, 0) == 0)
            ++removed;
        ::close(fd);
    }
    closedir(dir);
    return removed;
}

ReplacingFile::~ReplacingFile() { discard(); }

bool ReplacingFile::open(const std::string& path) {
    discard();
    m_buffer.clear();
    m_tempBytes = 0;
    m_inPlace = false;
    m_regular = true;
    m_exists = false;
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    std::string target;
    if (!ResolveFinalLinks(path, &target)) return false;
    m_base = BaseOf(target);
    if (m_base.empty() || m_base == "." || m_base == "..") {
        errno = EISDIR;
        return false;
    }
    const std::string dir = DirOf(target);
    m_dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_dirFd < 0) m_dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_dirFd < 0) return false;

    struct stat st{};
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
        errno = S_ISDIR(st.st_mode) ? EISDIR : ELOOP;
        closeAll();
        return false;
    }
    m_exists = true;
    m_seen = st;
    m_mode = st.st_mode & 07777;
    m_gid = st.st_gid;

    // A rename gives the name a new file: right only where nothing of the
    // old file's identity (other links, owner, attributes) would be lost.
    const std::string full = dir + "/" + m_base;
    const bool renamable = S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid() &&
                           !HasOwnAttributes(full);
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
    RemoveLeftovers(m_dirFd);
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
    const bool ok = m_inPlace ? commitInPlace() : commitRename();
    closeAll();
    return ok;
}

bool ReplacingFile::commitRename() {
    // Keeps the old file's group where the user may give it; else the new
    // file has the user's group, as any new file would.
    struct stat st{};
    if (m_exists && fstat(m_fd, &st) == 0 && st.st_gid != m_gid) {
        [[maybe_unused]] const int kept = fchown(m_fd, static_cast<uid_t>(-1), m_gid);
    }
    if (fchmod(m_fd, m_mode) != 0 || fsync(m_fd) != 0) return false;
    if (renameat(m_dirFd, m_temp.c_str(), m_dirFd, m_base.c_str()) != 0) return false;
    m_temp.clear();
    // The new name must reach the disk too; some file systems cannot sync
    // a directory, which changes nothing about the file itself.
    fsync(m_dirFd);
    return true;
}

bool ReplacingFile::commitInPlace() {
    const unsigned char* bytes = m_buffer.data();
    const size_t size = m_buffer.size();
    bool ok;
    if (m_regular)
        ok = PwriteAll(m_fd, bytes, size) && ftruncate(m_fd, static_cast<off_t>(size)) == 0 && fsync(m_fd) == 0;
    else
        ok = WriteAll(m_fd, bytes, size);
    const int fd = m_fd;
    m_fd = -1;
    ok = ::close(fd) == 0 && ok;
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
    std::vector<unsigned char>().swap(m_buffer);
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
    ReplacingFile file;
    return file.open(path) && file.write(bytes.data(), bytes.size()) && file.commit();
}

int CreateReplacing(const std::string& path, bool* created, std::string* resolved) {
    *created = false;
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    std::string target;
    if (!ResolveFinalLinks(path, &target)) return -1;
    if (resolved) *resolved = target;
    struct stat st{};
    const bool exists = lstat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    if (exists && !S_ISREG(st.st_mode)) return OpenExisting(AT_FDCWD, target.c_str(), st);

    bool undeletable = false;
    if (exists && unlink(target.c_str()) != 0) undeletable = errno != ENOENT;
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
        *created = true;
        return fd;
    }
    // Only the very file that could not be deleted is emptied instead; a
    // name that someone filled after the delete is not written to.
    if (errno != EEXIST || !undeletable) return -1;
    fd = OpenExisting(AT_FDCWD, target.c_str(), st);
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
