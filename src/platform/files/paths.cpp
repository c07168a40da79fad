// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/files/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/files/private_dir.h"

#ifndef SNAPDECK_DATADIR
#define SNAPDECK_DATADIR "/usr/local/share/snapdeck"
#endif
#ifndef SNAPDECK_DATADIR_FROM_BINDIR
#define SNAPDECK_DATADIR_FROM_BINDIR "../share/snapdeck"
#endif

namespace platform::files {
namespace {

// Both volume names are stored in capitals because StartsWithNoCase folds only the text it is
// given.
constexpr std::string_view kRamVolume = "RAM:";
constexpr std::string_view kProgDirVolume = "PROGDIR:";

// Only `text` is folded, and only for ASCII a to z, so `prefix` must be written in capitals:
// "ram:x" matches "RAM:", while a prefix of "ram:" would match nothing.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        const unsigned char a = text[i], b = prefix[i];
        if ((a >= 'a' && a <= 'z' ? a - 32 : a) != b) return false;
    }
    return true;
}

// "dir" for an empty name, "dir/name" otherwise; empty when dir is.
std::string Join(const std::string& dir, std::string_view name) {
    // An empty directory means the volume could not be resolved. Passing it on as an empty path
    // keeps "RAM:a.jpg" from becoming "/a.jpg" at the root.
    if (dir.empty()) return {};
    if (name.empty()) return dir;
    return dir + "/" + std::string(name);
}

// The home directory of `user` (ours when empty), or nothing.
std::optional<std::string> HomeOf(const std::string& user) {
    // $HOME counts only for our own home and only when it is not empty; a named user is looked up
    // in the user database.
    if (user.empty()) {
        if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
    }
    passwd entry{};
    passwd* found = nullptr;
    // The strings that `entry` points to live in this buffer, so the directory is copied out
    // before returning. An entry too large for it makes the call fail, which reads as no home.
    std::string buf(16384, '\0');
    const int rc = user.empty() ? getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found)
                                : getpwnam_r(user.c_str(), &entry, buf.data(), buf.size(), &found);
    // A user that does not exist gives rc 0 with `found` null, so both need testing.
    if (rc != 0 || !found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
    return std::string(found->pw_dir);
}

// Resolves links and "..", and fails when the path does not exist, so a result also tells that
// something is there.
std::optional<std::string> RealPath(const std::string& path) {
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf)) return std::nullopt;
    return std::string(buf);
}

// A build tree is a folder holding CMakeCache.txt, at or above `dir`. Found
// at run time: a build folder compiled in would make each build's binary
// differ from the next.
bool InBuildTree(std::string dir) {
    struct stat st {};
    // For "/usr/local/bin" the folders tried are that one, "/usr/local" and "/usr"; the last cut
    // leaves an empty string, which ends the loop.
    while (!dir.empty()) {
        if (stat((dir + "/CMakeCache.txt").c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
        const size_t slash = dir.rfind('/');
        if (slash == std::string::npos) break;
        dir.resize(slash);
    }
    return false;
}

}  // namespace

std::string RamDirectory() {
    if (const char* ram = std::getenv("SNAPDECK_RAM"); ram && *ram) {
        // The user chose this one; it only has to be a directory.
        const std::string dir = ram;
        // A directory left by an earlier run is fine, but EEXIST also comes back for a plain file,
        // so the stat below decides. It follows links, so a link to a directory is accepted here.
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
        struct stat st {};
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
        return dir;
    }
    // The runtime directory must be made first, since EnsurePrivateDirectory creates one level
    // only.
    const std::string runtime = RuntimeDirectory(true);
    if (runtime.empty()) return {};
    const std::string dir = runtime + "/RAM";
    return EnsurePrivateDirectory(dir) ? dir : std::string();
}

std::string ProgramDirectory() {
    const std::optional<std::string> exe = RealPath("/proc/self/exe");
    if (!exe) return SNAPDECK_DATADIR;
    const std::string exeDir = exe->substr(0, exe->rfind('/'));
    if (InBuildTree(exeDir)) return exeDir;
    struct stat st {};
    // With the default setting, a binary in /opt/snap/bin gives /opt/snap/share/snapdeck. RealPath
    // fails when that is missing, and the configured directory is returned instead.
    if (std::optional<std::string> data = RealPath(exeDir + "/" + SNAPDECK_DATADIR_FROM_BINDIR);
        data && stat(data->c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return *data;
    return SNAPDECK_DATADIR;
}

std::string ExpandHome(const std::string& text) {
    if (text.empty() || text[0] != '~') return text;
    const size_t slash = text.find('/');
    // "~bob/x" has its slash at 4 and gives "bob"; "~/x" gives an empty name, which HomeOf takes
    // as ourselves.
    const std::string user = text.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const std::optional<std::string> home = HomeOf(user);
    if (!home) return text;
    return *home + (slash == std::string::npos ? std::string() : text.substr(slash));
}

std::string ResolvePath(const std::string& text) {
    if (StartsWithNoCase(text, kRamVolume))
        return Join(RamDirectory(), std::string_view(text).substr(kRamVolume.size()));
    if (StartsWithNoCase(text, kProgDirVolume))
        return Join(ProgramDirectory(), std::string_view(text).substr(kProgDirVolume.size()));
    return ExpandHome(text);
}

bool HasVolumeName(const std::string& text) {
    return StartsWithNoCase(text, kRamVolume) || StartsWithNoCase(text, kProgDirVolume);
}

std::string MakeAbsolute(const std::string& text, const std::string& base) {
    if (text.empty() || text[0] == '/' || HasVolumeName(text)) return text;
    // ExpandHome returns the text unchanged when there is no "~" or the user is unknown, so
    // "~nobody/x" without such a user is joined to `base` like any relative name.
    if (const std::string home = ExpandHome(text); home != text) return home;
    // An empty `base` leaves the text relative, and a `base` ending in a slash, such as "/", gets
    // no second one.
    if (base.empty() || base.back() == '/') return base + text;
    return base + "/" + text;
}

std::string DirOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // For "/x" the cut below would leave an empty string, so the root is returned by name.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace platform::files
