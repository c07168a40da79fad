// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/files/private_dir.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform::files {
namespace {

// Bytes of a socket address's path, with its terminating NUL.
constexpr size_t kSocketPathRoom = sizeof(sockaddr_un::sun_path);

// Callers may pass null when they do not want the reason.
void SetError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// An environment variable that names an absolute directory, or empty.
std::string AbsoluteEnvDir(const char* name) {
    const char* value = std::getenv(name);
    // A relative value is treated as unset, since its meaning would change with the working
    // directory.
    if (!value || value[0] != '/') return {};
    return value;
}

// Why the desktop's runtime directory cannot hold ours, or empty. Our own
// directory inside it is checked as well, but a base that others can write
// to lets them swap that directory for theirs.
std::string UnsafeRuntimeBase(const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself rather than its target, which is what lets the next test see
    // a symbolic link.
    if (lstat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (!S_ISDIR(st.st_mode)) return "not a directory";
    if (st.st_uid != geteuid()) return "owned by another user";
    // Only the write bits of group and others matter here: 0755 passes, 0775 is refused.
    if ((st.st_mode & 022) != 0) return "writable by other users";
    return {};
}

}  // namespace

bool IsPrivateDirectory(const std::string& path, std::string* error) {
    struct stat st {};
    // With lstat a symbolic link fails the directory test below, even when it points to a
    // directory that would pass.
    if (lstat(path.c_str(), &st) != 0) {
        SetError(error, path + ": " + std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        SetError(error, path + ": not a directory");
        return false;
    }
    if (st.st_uid != geteuid()) {
        SetError(error, path + ": owned by another user");
        return false;
    }
    // Stricter than the test of the runtime base: any bit for group or others refuses the
    // directory, so 0700 passes and 0750 does not.
    if ((st.st_mode & 077) != 0) {
        SetError(error, path + ": open to other users");
        return false;
    }
    return true;
}

bool EnsurePrivateDirectory(const std::string& path, std::string* error) {
    // EEXIST is no failure yet: whatever already has the name is judged by the check below, which
    // a directory just made goes through as well.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        SetError(error, path + ": " + std::strerror(errno));
        return false;
    }
    return IsPrivateDirectory(path, error);
}

std::string TemporaryPrivateDirectory(size_t room, bool create, std::string* error) {
    const std::string leaf = "/snapdeck-" + std::to_string(geteuid());
    std::string tmp = AbsoluteEnvDir("TMPDIR");
    // A `room` of 0 skips the length test. On Linux, where the address path has 108 bytes,
    // "/snapdeck-1000" takes 14, so with a room of 20 a $TMPDIR of up to 74 bytes is kept and a
    // longer one gives way to /tmp.
    if (tmp.empty() || (room && tmp.size() + leaf.size() + room > kSocketPathRoom)) tmp = "/tmp";
    const std::string dir = tmp + leaf;
    const bool ok = create ? EnsurePrivateDirectory(dir, error) : IsPrivateDirectory(dir, error);
    return ok ? dir : std::string();
}

std::string RuntimeDirectory(bool create, std::string* error, std::string* note) {
    // The temporary location is used only when the base is unset, relative or unfit. If the base
    // is fine but our own directory in it fails its check, the result is empty and nothing else is
    // tried.
    if (std::string runtime = AbsoluteEnvDir("XDG_RUNTIME_DIR"); !runtime.empty()) {
        const std::string why = UnsafeRuntimeBase(runtime);
        if (why.empty()) {
            const std::string dir = runtime + "/Snapdeck";
            const bool ok = create ? EnsurePrivateDirectory(dir, error) : IsPrivateDirectory(dir, error);
            return ok ? dir : std::string();
        }
        const std::string dir = TemporaryPrivateDirectory(0, create, error);
        // *note is written only on this path, so a caller can tell a refused base from an unset
        // one. It is filled even when the fallback failed too.
        if (note)
            *note = "XDG_RUNTIME_DIR " + runtime + " not used (" + why + "), using " +
                    (dir.empty() ? std::string("no directory") : dir);
        return dir;
    }
    return TemporaryPrivateDirectory(0, create, error);
}

}  // namespace platform::files
