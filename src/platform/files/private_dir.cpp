#include "platform/files/private_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform::files {
namespace {

void SetError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// An environment variable that names an absolute directory, or empty.
std::string AbsoluteEnvDir(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return {};
    return value;
}

}  // namespace

bool IsPrivateDirectory(const std::string& path, std::string* error) {
    struct stat st {};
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
    if ((st.st_mode & 077) != 0) {
        SetError(error, path + ": open to other users");
        return false;
    }
    return true;
}

bool EnsurePrivateDirectory(const std::string& path, std::string* error) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        SetError(error, path + ": " + std::strerror(errno));
        return false;
    }
    return IsPrivateDirectory(path, error);
}

std::string RuntimeDirectory(bool create, std::string* error) {
    std::string dir;
    if (std::string runtime = AbsoluteEnvDir("XDG_RUNTIME_DIR"); !runtime.empty()) {
        dir = runtime + "/Snapdeck";
    } else {
        std::string tmp = AbsoluteEnvDir("TMPDIR");
        if (tmp.empty()) tmp = "/tmp";
        dir = tmp + "/snapdeck-" + std::to_string(geteuid());
    }
    const bool ok = create ? EnsurePrivateDirectory(dir, error) : IsPrivateDirectory(dir, error);
    return ok ? dir : std::string();
}

}  // namespace platform::files
