// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/toolkit/display_probe.h"

#include <QByteArray>
#include <QDir>
#include <QLibraryInfo>
#include <QStringList>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace toolkit {

namespace {

// Settles which Qt platform plugin to use by trying candidates in order of preference. Each must
// have an installed plugin library and, for xcb and wayland, a display server that accepts a
// connection. The first to pass is written back to the environment, where Qt reads it later. When
// none passes, the environment stays as it was and the first candidate's name is reported with ok
// false.
std::string env(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
}

// Connects to a Unix socket path; true when something listens there.
bool socketAnswers(const std::string& path) {
    sockaddr_un addr = {};
    // The path must leave room for a terminating zero, which the zeroed struct supplies: where
    // sun_path has 108 bytes, the longest path accepted is 107.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size());
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// Through libxcb itself, which the xcb plugin uses: it knows every form a
// DISPLAY can take (local, TCP, abstract sockets, authorisation).
bool xcbAnswers() {
    if (env("DISPLAY").empty()) return false;
    void* lib = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connectFn = reinterpret_cast<Connect>(dlsym(lib, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(dlsym(lib, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(lib, "xcb_disconnect"));
    bool ok = false;
    if (connectFn && hasError && disconnect) {
        void* c = connectFn(nullptr, nullptr);
        // xcb_connect returns an object even when the connection failed, so the error check
        // decides, and the object has to be released either way.
        ok = c && hasError(c) == 0;
        if (c) disconnect(c);
    }
    dlclose(lib);
    return ok;
}

bool waylandAnswers() {
    std::string name = env("WAYLAND_DISPLAY");
    if (name.empty()) return false;
    // An absolute name is the socket path itself; a plain one such as "wayland-0" lies in the
    // runtime directory.
    if (name[0] == '/') return socketAnswers(name);
    std::string runtime = env("XDG_RUNTIME_DIR");
    if (runtime.empty()) return false;
    return socketAnswers(runtime + "/" + name);
}

bool pluginInstalled(const std::string& name) {
    QStringList dirs;
    const QByteArray extra = qgetenv("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!extra.isEmpty()) dirs << QString::fromLocal8Bit(extra);
    dirs << QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
    // The wildcard allows for plugins whose file name goes on after the platform name: "wayland"
    // also finds libqwayland-generic.so.
    const QString pattern = QStringLiteral("libq%1*.so").arg(QString::fromStdString(name));
    for (const QString& d : dirs)
        if (!QDir(d).entryList({pattern}, QDir::Files).isEmpty()) return true;
    return false;
}

bool reachable(const std::string& plugin) {
    if (!pluginInstalled(plugin)) return false;
    if (plugin == "xcb") return xcbAnswers();
    if (plugin.rfind("wayland", 0) == 0) return waylandAnswers();
    // offscreen, minimal, vnc, linuxfb, eglfs: no display server to reach.
    return true;
}

}  // namespace

DisplayProbe ProbeDisplay() {
    std::vector<std::string> candidates;
    const std::string wanted = env("QT_QPA_PLATFORM");
    if (!wanted.empty()) {
        // "name[:options];name..." as Qt reads it.
        size_t start = 0;
        // For "xcb;wayland" (11 characters) the entries start at 0 and 4; the next start is 12,
        // past the size, which ends the loop. Empty entries are skipped.
        while (start <= wanted.size()) {
            size_t end = wanted.find(';', start);
            if (end == std::string::npos) end = wanted.size();
            std::string entry = wanted.substr(start, end - start);
            std::string name = entry.substr(0, entry.find(':'));
            if (!name.empty()) candidates.push_back(entry);
            start = end + 1;
        }
    } else {
        if (env("XDG_SESSION_TYPE") == "wayland" && !env("WAYLAND_DISPLAY").empty()) candidates.push_back("wayland");
        candidates.push_back("xcb");
    }
    DisplayProbe result;
    for (const std::string& entry : candidates) {
        std::string name = entry.substr(0, entry.find(':'));
        // Keeps the first choice as the name to report if no candidate is reachable.
        if (result.plugin.empty()) result.plugin = name;
        if (reachable(name)) {
            result.plugin = name;
            result.ok = true;
            // The whole entry goes back, so options after the colon still reach Qt.
            setenv("QT_QPA_PLATFORM", entry.c_str(), 1);
            break;
        }
    }
    // No candidate at all, as when the variable holds just ";".
    if (result.plugin.empty()) result.plugin = "xcb";
    return result;
}

}  // namespace toolkit
