#include "app/program.h"

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "app/app.h"
#include "app/app_context.h"
#include "app/error_request.h"
#include "app/start_checklist.h"
#include "camera/remote_window.h"
#include "platform/usb/usb_stack.h"
#include "toolkit/display_probe.h"
#include "toolkit/signal_pipe.h"

namespace {
constexpr const char* kServiceMissing = "Can't open %s v%lu";

unsigned long qtMajorVersion() { return strtoul(qVersion(), nullptr, 10); }
}  // namespace

int RunProgram(int argc, char** argv) {
    // 1. Services, in order; the first one missing ends the program.
    const toolkit::DisplayProbe display = toolkit::ProbeDisplay();
    if (!display.ok) {
        ErrorRequest(kServiceMissing, display.plugin.c_str(), toolkit::kQtMinimumVersion);
        return kExitNoService;
    }
    // The program takes no command line; Qt must not read one either.
    int qtArgc = 1;
    char* qtArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("snapdeck"), nullptr};
    auto qt = std::make_unique<QApplication>(qtArgc, qtArgv);
    if (qtMajorVersion() < toolkit::kQtMinimumVersion) {
        ErrorRequest(kServiceMissing, display.plugin.c_str(), toolkit::kQtMinimumVersion);
        return kExitNoService;
    }

    const char* usbName = getenv("SNAPDECK_USB");
    std::unique_ptr<platform::usb::UsbStack> usb = platform::usb::CreateUsbStack(usbName);
    if (!usb || !usb->open()) {
        const char* name = usb ? usb->serviceName() : usbName;
        const unsigned long version = usb ? usb->serviceVersion() : 1;
        ErrorRequest(kServiceMissing, name, version);
        return kExitNoService;
    }

    // 2. The context with the program pool; 3. the classes need no
    // registration; 4. the application object.
    auto context = std::make_unique<app::AppContext>();
    app::SetContext(context.get());
    int code = kExitNoService;
    {
        App application(usb.get());
        if (application.created()) {
            context->application = &application;
            application.remoteFactory = MakeRemoteWindow;
            // Ctrl-C, and the SIGTERM of a logout or a service manager.
            toolkit::SignalPipe ctrlC([&application] {
                application.toolkit()->post([&application] { application.requestQuit(); });
            });
            // 5. The main loop, between the start and stop methods.
            if (!application.mInitApp()) {
                code = kExitInitFailed;
                PrintStartChecklist();
            } else {
                if (!application.quitRequested()) QApplication::exec();
                application.mExitApp();
                code = kExitOk;
            }
            context->application = nullptr;
        }
    }
    // 6. Shutdown: windows went with the application; then the pool, the
    // services.
    app::SetContext(nullptr);
    context.reset();
    usb.reset();
    qt.reset();
    return code;
}
