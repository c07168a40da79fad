// SPDX-License-Identifier: GPL-3.0-or-later
// vcam-umockdev: puts the virtual bus that the SNAPDECK_VIRTUAL_* variables
// describe on an emulated USB bus and runs a command against it, so that
// a program on libusb (Snapdeck itself, lsusb) talks to the virtual
// cameras as to real ones. Their shutter-button timer is off unless
// button= (or SNAPDECK_VIRTUAL_BUTTON) sets it.
//
//   vcam-umockdev [--] command [args...]
//
// Exit status: the command's, 128 + signal when it was killed, 126 when it
// could not be started, 77 when umockdev cannot be set up.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "usbfs_bridge.h"
#include "vcam/virtual_bus.h"

namespace {

constexpr int kCannotRun = 126;
constexpr int kUnavailable = 77;
constexpr const char* kPreload = "libumockdev-preload.so.0";

void PrependPreload() {
    const char* old = getenv("LD_PRELOAD");
    if (old && strstr(old, "libumockdev-preload")) return;
    std::string value = kPreload;
    if (old && *old) value += std::string(" ") + old;
    setenv("LD_PRELOAD", value.c_str(), 1);
    std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
    if (asan.find("verify_asan_link_order") == std::string::npos)
        setenv("ASAN_OPTIONS", (asan.empty() ? "" : asan + ":").append("verify_asan_link_order=0").c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    if (first < argc && strcmp(argv[first], "--") == 0) ++first;
    if (first >= argc) {
        fprintf(stderr, "usage: %s [--] command [args...]\n", argv[0]);
        return 2;
    }
    // The testbed lives in a directory of this run's own.
    std::string base = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
    std::string dir = base + "/vcam-umockdev-XXXXXX";
    if (!mkdtemp(dir.data())) {
        perror("vcam-umockdev: mkdtemp");
        return kUnavailable;
    }
    setenv("TMPDIR", dir.c_str(), 1);

    int status = 0;
    {
        // Other hosts meet the cameras here: nobody presses their shutter
        // buttons unless button= or SNAPDECK_VIRTUAL_BUTTON asks for it.
        vcam::CameraOptions defaults;
        defaults.button_seconds = 0;
        std::shared_ptr<vcam::VirtualBus> bus = vcam::VirtualBus::FromEnvironment(defaults);
        std::unique_ptr<snapdeck_test::UsbfsBridge> bridge;
        try {
            bridge = std::make_unique<snapdeck_test::UsbfsBridge>();
            for (vcam::VirtualDevice* device : bus->devices()) bridge->add(*device);
        } catch (const std::exception& e) {
            fprintf(stderr, "vcam-umockdev: %s\n", e.what());
            std::filesystem::remove_all(dir);
            return kUnavailable;
        }
        PrependPreload();
        unsetenv("SNAPDECK_USB");  // the program's default: libusb
        pid_t pid = fork();
        if (pid == 0) {
            execvp(argv[first], argv + first);
            fprintf(stderr, "vcam-umockdev: cannot run %s: %s\n", argv[first], strerror(errno));
            _exit(kCannotRun);
        }
        if (pid < 0) {
            perror("vcam-umockdev: fork");
            status = kCannotRun;
        } else {
            // Signals meant for the command reach it through the terminal's
            // process group; this process only waits for it.
            signal(SIGINT, SIG_IGN);
            int wstatus = 0;
            while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {}
            status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return status;
}
