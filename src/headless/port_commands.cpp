// SPDX-License-Identifier: GPL-3.0-or-later
#include "headless/port_commands.h"

#include "core/camera/capture.h"
#include "core/log/log.h"
#include "core/usb/stop_request.h"
#include "platform/port/commands.h"

namespace headless {

// Builds the port's table, here with one command whose handler gets the session from the host,
// runs the shooting cycle with the host's pause() as its wait, and replies on success and failure
// alike. The handler keeps a reference to the host, which must therefore outlive the table.
std::vector<platform::port::Command> CommandTable(LoopHost& host) {
    using platform::port::Reply;
    using platform::port::Request;
    return {
        {platform::port::kTakeShoot.name, platform::port::kTakeShoot.argTemplate,
         [&host](Request request) {
             const std::string& picture = request.args().at(0).text;
             std::string why, written;
             CameraSession* session = host.session(&why);
             uint32_t result = 0;
             if (!session)
                 LogMsg(kLogError, "TakeShoot: %s", why.c_str());
             else
                 result = RexxTakeShootCycle(
                     session, picture.c_str(), [&host](int ticks) { host.pause(ticks); }, &written);
             // Cleared after failures too: a request left standing would end the next command's
             // pauses at once.
             ClearCameraStop();
             request.reply(result ? Reply::Success(1, written != picture ? written : std::string())
                                  : Reply::Failure(0));
         }},
    };
}

}  // namespace headless
