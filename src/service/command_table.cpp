// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/command_table.h"

#include <algorithm>
#include <memory>
#include <string>

#include "core/camera/bracket.h"
#include "core/camera/capture.h"
#include "core/log/log.h"
#include "core/usb/camera_session.h"
#include "core/usb/stop_request.h"
#include "platform/port/commands.h"
#include "service/series_hold.h"

namespace service {
namespace {

using platform::port::Reply;
using platform::port::Request;

// *disconnected, when given, is set when the camera is off the bus.
CameraSession* OpenSession(Host& host, bool* disconnected = nullptr) {
    std::string why;
    CameraSession* session = host.session(&why);
    if (!session) LogMsg(kLogError, "TakeShoot: %s", why.c_str());
    if (!session && disconnected) *disconnected = why.rfind("the camera is disconnected", 0) == 0;
    return session;
}

// TakeShoot: with the camera idle, one whole cycle from normal mode through
// shooting mode and back; held in shooting mode (by a window or a series),
// the picture alone. 1 when it was written, else 0; *written is the name it
// was saved under; *disconnected is set when it failed for a camera that is
// off the bus.
uint32_t RexxTakeShoot(SeriesHold& series, const std::string& picture, std::string* written, bool* disconnected) {
    CameraSession* session = OpenSession(series.host(), disconnected);
    if (!session) return 0;
    uint32_t result = 0;
    {
        const auto busy = series.host().busy();
        result = series.inShootingMode(session, picture.c_str(),
                                       [&] { return RexxCapture(session, picture.c_str(), written); });
    }
    ClearCameraStop();
    if (!result && session->usb && session->usb->gone) *disconnected = true;
    series.renew();
    return result;
}

// Bracket: RunBracket in shooting mode as TakeShoot has it.
BracketResult RexxBracket(SeriesHold& series, const std::string& picture, int count, int step) {
    BracketResult result;
    result.refused = true;
    CameraSession* session = OpenSession(series.host());
    if (!session) return result;
    {
        const auto busy = series.host().busy();
        series.inShootingMode(session, picture.c_str(), [&] {
            result = RunBracket(session, picture.c_str(), count, step);
            return uint32_t(result.saved);
        });
    }
    ClearCameraStop();
    series.renew();
    return result;
}

// Hold SECONDS: the series' hold taken or renewed; Hold 0 ends it.
uint32_t RexxHold(SeriesHold& series, long seconds) {
    if (seconds == 0) {
        if (series.active()) series.end();
        return 1;
    }
    CameraSession* session = OpenSession(series.host());
    if (!session) {
        // The hold stands, so that the run's pictures are held once the camera is back.
        series.begin(nullptr, int(seconds));
        return 0;
    }
    const auto busy = series.host().busy();
    const bool in = series.begin(session, int(seconds));
    ClearCameraStop();
    return in ? 1 : 0;
}

void TakeShootCommand(SeriesHold& series, const Request& request) {
    const std::string& picture = request.args().at(0).text;
    std::string written;
    bool disconnected = false;
    const uint32_t result = RexxTakeShoot(series, picture, &written, &disconnected);
    // A numbered or dated name tells the script which file it got.
    request.reply(result ? Reply::Success(1, written != picture ? written : std::string())
                         : Reply::Failure(0, disconnected ? platform::port::kCameraDisconnected : ""));
}

void BracketCommand(SeriesHold& series, const Request& request) {
    const auto& args = request.args();
    const long count = args.at(1).given ? args.at(1).number : 3;
    const long step = args.at(2).given ? args.at(2).number : 1;
    const BracketResult result =
        RexxBracket(series, args.at(0).text, int(std::clamp(count, 0L, 99L)), int(std::clamp(step, 0L, 99L)));
    // The files, in the order they were taken, as words of a command line.
    std::string files;
    for (const std::string& file : result.files) files += (files.empty() ? "" : " ") + platform::port::QuoteArg(file);
    const bool all = !result.refused && result.restored && result.saved == count;
    request.reply(all ? Reply::Success(result.saved, files) : Reply::Failure(result.saved, files));
}

void HoldCommand(SeriesHold& series, const Request& request) {
    const long seconds = request.args().at(0).number;
    if (seconds < 0 || seconds > platform::port::kMaxHoldSeconds) {
        request.reply(Reply::Failure(0, "SECONDS must be 0 to " + std::to_string(platform::port::kMaxHoldSeconds)));
        return;
    }
    request.reply(RexxHold(series, seconds) ? Reply::Success(1) : Reply::Failure(0));
}

}  // namespace

std::vector<platform::port::Command> CommandTable(Host& host) {
    namespace port = platform::port;
    auto series = std::make_shared<SeriesHold>(host);
    return {
        {port::kTakeShoot.name, port::kTakeShoot.argTemplate, [series](Request r) { TakeShootCommand(*series, r); }},
        {port::kBracket.name, port::kBracket.argTemplate, [series](Request r) { BracketCommand(*series, r); }},
        {port::kHold.name, port::kHold.argTemplate, [series](Request r) { HoldCommand(*series, r); }},
    };
}

}  // namespace service
