// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/program.h"

#include <QApplication>
#include <QThread>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <memory>
#include <utility>

#include "gui/app/app.h"
#include "gui/app/app_context.h"
#include "gui/app/error_request.h"
#include "gui/app/start_checklist.h"
#include "gui/camera/remote_window.h"
#include "core/usb/stop_request.h"
#include "platform/port/command_port.h"
#include "platform/port/port_client.h"
#include "platform/usb/usb_stack.h"
#include "gui/toolkit/display_probe.h"
#include "gui/toolkit/signal_pipe.h"

namespace {
constexpr const char* kServiceMissing = "Can't open %s v%lu";

unsigned long qtMajorVersion() { return strtoul(qVersion(), nullptr, 10); }

// The display can go away between the probe and Qt's own connection, and
// Qt then ends the process from a fatal message. While it connects, that
// is the missing service of the probe.
const char* g_connectingPlugin = nullptr;
QtMessageHandler g_qtHandler = nullptr;

// Qt's X11 plugin ends the process with exit() right after it says that
// its connection to the X server broke (a logout that ends X before its
// signal). It says so while all of Qt is still there, unlike the exit
// handlers, which run after parts of it are gone: the camera is left as a
// signal leaves it there.
App* g_running = nullptr;
constexpr QLatin1StringView kDisplayBroke("The X11 connection broke");

void EndIfDisplayBroke(QtMsgType type, const QString& message) {
    if (type != QtWarningMsg || !g_running || !message.startsWith(kDisplayBroke)) return;
    if (QThread::currentThread() != qApp->thread()) return;
    std::exchange(g_running, nullptr)->endWithoutDisplay();
}

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (g_connectingPlugin) {
        if (type == QtFatalMsg) {
            ErrorRequest(kServiceMissing, g_connectingPlugin, toolkit::kQtMinimumVersion);
            _exit(kExitNoService);
        }
        // The plugin's own account of the failed connection.
        if (context.category && strncmp(context.category, "qt.qpa", 6) == 0) return;
    }
    EndIfDisplayBroke(type, message);
    if (g_qtHandler) g_qtHandler(type, context, message);
}
// A second start: the running instance is asked to show its windows (the
// port's SHOW) before this one ends. Its answer is not waited for long: a
// busy instance runs the request once it is idle.
constexpr int kShowWaitMs = 1000;

void ShowRunningInstance() {
    std::string reply, error;
    platform::port::SendCommand(platform::port::PortPath(), "SHOW", kShowWaitMs, &reply, &error);
}

// The USB stack SNAPDECK_USB names, open; null (the user told) when it
// cannot be had.
std::unique_ptr<platform::usb::UsbStack> OpenUsbStack() {
    const char* usbName = getenv("SNAPDECK_USB");
    std::unique_ptr<platform::usb::UsbStack> usb = platform::usb::CreateUsbStack(usbName);
    if (usb && usb->open()) return usb;
    const char* name = usb ? usb->serviceName() : usbName;
    const unsigned long version = usb ? usb->serviceVersion() : 1;
    ErrorRequest(kServiceMissing, name, version);
    return nullptr;
}

// 5. The main loop, between the start and stop methods; the exit code.
int RunApplication(App& application) {
    if (CameraStopRequested()) application.endOnSignal();  // one came before
    if (!application.mInitApp()) {
        PrintStartChecklist();
        return kExitInitFailed;
    }
    g_running = &application;
    application.exec();
    // From here the shutdown is under way: an exit inside it is not a
    // second one.
    g_running = nullptr;
    application.mExitApp();
    return kExitOk;
}
}  // namespace

int RunProgram(int argc, char** argv, const std::vector<std::string>& qtArgs) {
    // 1. Services, in order; the first one missing ends the program.
    const toolkit::DisplayProbe display = toolkit::ProbeDisplay();
    if (!display.ok) {
        ErrorRequest(kServiceMissing, display.plugin.c_str(), toolkit::kQtMinimumVersion);
        return kExitNoService;
    }
    // Qt reads only its own options; the program's were taken before.
    std::vector<std::string> words{argc > 0 ? argv[0] : "snapdeck"};
    words.insert(words.end(), qtArgs.begin(), qtArgs.end());
    std::vector<char*> qtArgv;
    for (std::string& w : words) qtArgv.push_back(w.data());
    qtArgv.push_back(nullptr);
    // Kept alive with the words for the application's whole life, as Qt wants.
    int qtArgc = int(words.size());
    g_connectingPlugin = display.plugin.c_str();
    g_qtHandler = qInstallMessageHandler(OnQtMessage);
    auto qt = std::make_unique<QApplication>(qtArgc, qtArgv.data());
    g_connectingPlugin = nullptr;
    // From here to the end, so that no signal cuts the start or the
    // shutdown short; before the application exists it only stops camera
    // work.
    App* signalTarget = nullptr;
    auto breaks = std::make_unique<toolkit::SignalPipe>([&signalTarget] {
        if (signalTarget) signalTarget->endOnSignal();
    });
    breaks->ignoreWhenGone();
    if (qtMajorVersion() < toolkit::kQtMinimumVersion) {
        ErrorRequest(kServiceMissing, display.plugin.c_str(), toolkit::kQtMinimumVersion);
        return kExitNoService;
    }

    std::unique_ptr<platform::usb::UsbStack> usb = OpenUsbStack();
    if (!usb) return kExitNoService;

    // 2. The context with the program pool; 3. the classes need no
    // registration; 4. the application object.
    auto context = std::make_unique<app::AppContext>();
    app::SetContext(context.get());
    int code = kExitNoService;
    {
        App::Options options;
        options.waitForCamera = getenv("SNAPDECK_WAIT_FOR_CAMERA") && *getenv("SNAPDECK_WAIT_FOR_CAMERA");
        App application(usb.get(), options);
        if (application.created()) {
            context->application = &application;
            signalTarget = &application;
            code = RunApplication(application);
            context->application = nullptr;
            signalTarget = nullptr;
        } else {
            ShowRunningInstance();
        }
    }
    // 6. Shutdown: windows went with the application; then the pool, the
    // services.
    app::SetContext(nullptr);
    context.reset();
    usb.reset();
    breaks.reset();
    qt.reset();
    return code;
}
