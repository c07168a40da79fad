// SPDX-License-Identifier: GPL-3.0-or-later
#include "headless/headless.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/log/log.h"
#include "core/usb/stop_request.h"
#include "headless/break_signals.h"
#include "headless/camera_keeper.h"
#include "headless/log_sink.h"
#include "headless/loop_host.h"
#include "platform/port/command_port.h"
#include "platform/port/port_name.h"
#include "platform/usb/usb_stack.h"
#include "service/command_table.h"

namespace headless {
namespace {

// The USB stack SNAPDECK_USB names, open; null (told on stderr) when it
// cannot be had.
std::unique_ptr<platform::usb::UsbStack> OpenUsbStack() {
    const char* name = std::getenv("SNAPDECK_USB");
    std::unique_ptr<platform::usb::UsbStack> usb = platform::usb::CreateUsbStack(name);
    if (usb && usb->open()) return usb;
    std::fprintf(stderr, "snapdeck: Can't open %s v%lu\n", usb ? usb->serviceName() : name,
                 usb ? usb->serviceVersion() : 1ul);
    return nullptr;
}

// The port with its commands; false (told on stderr) when it cannot serve.
bool OpenPort(platform::port::CommandPort& port, LoopHost& host, bool* quit) {
    using platform::port::CommandPort;
    port.setOwner("headless");
    port.setWarningHandler([](const std::string& text) { LogMsg(kLogWarn, "%s", text.c_str()); });
    const CommandPort::OpenResult opened = port.open();
    for (const std::string& note : port.notes()) LogMsg(kLogWarn, "%s", note.c_str());
    if (opened == CommandPort::OpenResult::InstanceRunning) {
        std::fprintf(stderr, "snapdeck: %s\n", platform::port::AlreadyRunningText(port.runningOwner()).c_str());
        return false;
    }
    if (opened == CommandPort::OpenResult::Failed) {
        // Without its port the program has nothing to do.
        std::fprintf(stderr, "snapdeck: the command port cannot be opened: %s\n", port.error().c_str());
        return false;
    }
    // HIDE and SHOW have no window to act on; scripts written for the
    // desktop program still get their "OK 0".
    port.addBuiltins([quit] { *quit = true; }, [] {}, [] {});
    for (platform::port::Command& command : service::CommandTable(host)) port.addCommand(std::move(command));
    LogMsg(kLogStd, "Command port: %s", port.path().c_str());
    return true;
}

struct Loop {
    BreakSignals& signals;
    platform::port::CommandPort& port;
    platform::usb::UsbStack& usb;
    CameraKeeper& camera;
    LoopHost& host;
    LogSink& log;
    bool quit = false;

    int sleepMs() const {
        // Flushing the replies may have read the next request: its
        // descriptor need not be readable again.
        if (port.hasPending() && !port.busy()) return 0;
        int ms = host.sleepMs();
        auto least = [&ms](int other) { ms = ms < 0 ? other : std::min(ms, other); };
        if (const std::optional<int> retry = camera.retryInMs()) least(*retry);
        // A stack that cannot tell of changes is looked at as the desktop program does.
        if (usb.changeFd() < 0) least(kCameraWatchMs);
        return ms;
    }

    // One turn: sleeps until something is to be done, does it. False at the end.
    bool turn() {
        log.trim();
        pollfd fds[3] = {{signals.fd(), POLLIN, 0}, {port.fd(), POLLIN, 0}, {usb.changeFd(), POLLIN, 0}};
        const int ready = poll(fds, usb.changeFd() < 0 ? 2 : 3, sleepMs());
        if (ready < 0 && errno != EINTR) {
            LogMsg(kLogError, "poll: %s", std::strerror(errno));
            return false;
        }
        if (fds[0].revents && signals.take()) {
            LogMsg(kLogStd, "Ending on a signal");
            return false;
        }
        bool worked = false;
        if (fds[1].revents) port.handleEvents();
        worked |= host.runDue();
        while (!quit && port.runNext()) worked = true;
        // The replies of the handlers that ran go out now.
        if (worked) port.handleEvents();
        if (quit) return false;
        if (worked || ready == 0 || (ready > 0 && fds[2].revents)) camera.look();
        return true;
    }
};

}  // namespace

int RunHeadless(const Options& options) {
    LogSink log(options.logLevel);
    BreakSignals signals;
    std::string error;
    if (!options.logFile.empty() && !log.openFile(options.logFile, &error)) {
        std::fprintf(stderr, "snapdeck: cannot open the log file %s\n", error.c_str());
        return kExitUsage;
    }
    if (!signals.ok()) {
        std::fprintf(stderr, "snapdeck: no signal pipe: %s\n", std::strerror(errno));
        return kExitUsage;
    }
    std::unique_ptr<platform::usb::UsbStack> usb = OpenUsbStack();
    if (!usb) return kExitUsage;
    CameraKeeper camera(*usb, options.serial);
    LoopHost host(camera);
    auto port = std::make_unique<platform::port::CommandPort>(platform::port::PortNameFor(options.serial));
    Loop loop{signals, *port, *usb, camera, host, log};
    if (!OpenPort(*port, host, &loop.quit)) return kExitUsage;
    LogMsg(kLogStd, "Snapdeck runs headless, pid %ld", long(getpid()));
    if (!CameraStopRequested()) camera.look();
    while (loop.turn()) {}
    // As the desktop program leaves it: the port's commands end their
    // recording and switch the viewfinder off as they go, with the socket;
    // then out of shooting mode, the session closed.
    HoldCameraStop();
    port.reset();
    camera.close();
    ReleaseCameraStop();
    LogMsg(kLogStd, "Snapdeck ends");
    return 0;
}

}  // namespace headless
