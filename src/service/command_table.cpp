// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/command_table.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/camera/bracket.h"
#include "core/camera/camera_ops.h"
#include "core/camera/capture.h"
#include "core/log/log.h"
#include "core/usb/camera_facts.h"
#include "core/usb/camera_session.h"
#include "core/usb/stop_request.h"
#include "platform/port/commands.h"
#include "service/port_viewfinder.h"
#include "service/series_hold.h"
#include "service/settings.h"

namespace service {
namespace {

using platform::port::Reply;
using platform::port::Request;

// The session for the command `name`, which the log names when there is
// none; *disconnected, when given, is set when the camera is off the bus.
CameraSession* OpenSession(Host& host, const char* name, bool* disconnected = nullptr) {
    std::string why;
    CameraSession* session = host.session(&why);
    if (!session) LogMsg(kLogError, "%s: %s", name, why.c_str());
    // A starts-with test on the host's own wording: rfind with position 0 can match only at the
    // front. The words in host.session() and this prefix have to change together, or TakeShoot
    // stops telling a script that the camera is off the bus. Any other reason sets the flag to
    // false.
    if (!session && disconnected) *disconnected = why.rfind("the camera is disconnected", 0) == 0;
    return session;
}

// TakeShoot: with the camera idle, one whole cycle from normal mode through
// shooting mode and back; held in shooting mode (by a window or a series),
// the picture alone. 1 when it was written, else 0; *written is the name it
// was saved under; *disconnected is set when it failed for a camera that is
// off the bus.
uint32_t RexxTakeShoot(SeriesHold& series, const std::string& picture, std::string* written, bool* disconnected) {
    CameraSession* session = OpenSession(series.host(), platform::port::kTakeShoot.name, disconnected);
    if (!session) return 0;
    uint32_t result = 0;
    {
        // The guard lives to the end of this inner block, so it is gone again before
        // ClearCameraStop and renew run.
        const auto busy = series.host().busy();
        result = series.inShootingMode(session, picture.c_str(),
                                       [&] { return RexxCapture(session, picture.c_str(), written); });
    }
    ClearCameraStop();
    // Looked at only after a failure, so a picture that was written counts as a success even if
    // the camera has left since. OpenSession accepts a null pointer for this flag; here it is
    // written through unchecked, so callers must pass one.
    if (!result && session->usb && session->usb->gone) *disconnected = true;
    series.renew();
    return result;
}

// Bracket: RunBracket in shooting mode as TakeShoot has it.
BracketResult RexxBracket(SeriesHold& series, const std::string& picture, int count, int step) {
    BracketResult result;
    // Preset for the two ways out in which RunBracket is never called: no session, or a mode that
    // could not be entered. RunBracket's own result replaces the whole record.
    result.refused = true;
    CameraSession* session = OpenSession(series.host(), platform::port::kBracket.name);
    if (!session) return result;
    {
        const auto busy = series.host().busy();
        series.inShootingMode(session, picture.c_str(), [&] {
            result = RunBracket(session, picture.c_str(), count, step);
            // This value only satisfies the callback's type. The full result leaves through the
            // captured reference, and what inShootingMode returns is dropped.
            return uint32_t(result.saved);
        });
    }
    ClearCameraStop();
    series.renew();
    return result;
}

// Hold SECONDS: the series' hold taken or renewed; Hold 0 ends it.
uint32_t RexxHold(SeriesHold& series, long seconds) {
    // Needs no session, so a hold can be ended while the camera is away. Ending one that is not
    // active also counts as done and gives 1.
    if (seconds == 0) {
        if (series.active()) series.end();
        return 1;
    }
    CameraSession* session = OpenSession(series.host(), platform::port::kHold.name);
    if (!session) {
        // The hold stands, so that the run's pictures are held once the camera is back.
        series.begin(nullptr, int(seconds));
        // The script hears a failure although the hold was recorded above: 0 says that the camera
        // is not held now, not that the request was forgotten.
        return 0;
    }
    // Unlike in the picture commands, this guard lasts to the return, so it covers ClearCameraStop
    // too.
    const auto busy = series.host().busy();
    const bool in = series.begin(session, int(seconds));
    ClearCameraStop();
    return in ? 1 : 0;
}

// Turns the outcome into a reply. Asked for a.jpg and saved as a.jpg, the text is empty; saved as
// a-1.jpg, the text is a-1.jpg. On failure only a camera off the bus gets words of its own.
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
    // Left-out arguments become 3 pictures and a step of 1. Both stay long until the call below
    // clamps them to 0 to 99, so that narrowing to int cannot change the value.
    const long count = args.at(1).given ? args.at(1).number : 3;
    const long step = args.at(2).given ? args.at(2).number : 1;
    const BracketResult result =
        RexxBracket(series, args.at(0).text, int(std::clamp(count, 0L, 99L)), int(std::clamp(step, 0L, 99L)));
    // The files, in the order they were taken, as words of a command line.
    std::string files;
    // The space goes in front of each word but the first, so the list has none at either end and
    // an empty result gives an empty string.
    for (const std::string& file : result.files) files += (files.empty() ? "" : " ") + platform::port::QuoteArg(file);
    // Compared with the count as asked for, not as clamped: a count of 120 runs as 99, and 99
    // saved pictures still reply with Failure(99) and their files. The files taken are reported
    // either way.
    const bool all = !result.refused && result.restored && result.saved == count;
    request.reply(all ? Reply::Success(result.saved, files) : Reply::Failure(result.saved, files));
}

// The range is checked while the value is still a long, because RexxHold narrows it to int.
void HoldCommand(SeriesHold& series, const Request& request) {
    const long seconds = request.args().at(0).number;
    if (seconds < 0 || seconds > platform::port::kMaxHoldSeconds) {
        request.reply(Reply::Failure(0, "SECONDS must be 0 to " + std::to_string(platform::port::kMaxHoldSeconds)));
        return;
    }
    request.reply(RexxHold(series, seconds) ? Reply::Success(1) : Reply::Failure(0));
}

// What the commands share: the series' hold and the port's viewfinder.
struct PortState {
    // The handler keeps a pointer to this object, so a PortState must stay where it was built;
    // CommandTable makes one on the heap and shares it.
    explicit PortState(Host& host) : series(host), viewfinder(host) {
        viewfinder.setEndedHandler([this] { series.unpin(); });
    }
    Host& host() { return series.host(); }
    // Declared before the viewfinder and therefore destroyed after it: the ended handler calls
    // series.unpin(), and the series must still exist for as long as the viewfinder does.
    SeriesHold series;
    PortViewfinder viewfinder;
};
using State = std::shared_ptr<PortState>;

// Runs `work` on the open session in shooting mode, as TakeShoot does;
// false, with *reply saying why, when there is no session or the mode could
// not be entered.
bool InShootingMode(PortState& port, const char* picture, Reply* reply,
                    const std::function<void(CameraSession*)>& work) {
    std::string why;
    CameraSession* session = port.host().session(&why);
    if (!session) {
        *reply = Reply::Failure(0, why);
        return false;
    }
    // Set by the callback itself, since this alone shows that the work was started. A true return
    // does not mean that the work succeeded: the callback reports that through what it captured,
    // and *reply is left alone here.
    bool ran = false;
    {
        const auto busy = port.host().busy();
        port.series.inShootingMode(session, picture, [&] {
            ran = true;
            work(session);
            return uint32_t(1);
        });
    }
    ClearCameraStop();
    port.series.renew();
    if (!ran && CameraUnreachable(session))
        *reply = Reply::Failure(0, CameraFailureWords(session, 0));
    else if (!ran)
        *reply = Reply::Failure(
            0, picture ? "nothing was taken (the log says why)" : "the camera did not enter shooting mode");
    return ran;
}

// Null means that the refusal has already been sent, so the caller just returns and must not reply
// again. This comes before any session is asked for.
const PropCatalog::PropInfo* SettingNamed(const Request& request) {
    const PropCatalog::PropInfo* info = FindSetting(request.args().at(0).text);
    if (!info)
        request.reply(Reply::Refused("no setting is named '" + request.args().at(0).text +
                                     "' (snapdeck-cmd settings lists them)"));
    return info;
}

void GetSettingCommand(PortState& port, const Request& request) {
    const PropCatalog::PropInfo* info = SettingNamed(request);
    if (!info) return;
    // Filled on every path, so the result of InShootingMode can be ignored: it writes the reply
    // when the work did not run, and the callback writes it otherwise.
    Reply reply;
    InShootingMode(port, nullptr, &reply, [&](CameraSession* session) {
        SettingState state;
        const uint16_t rc = ReadSetting(session, info->code, &state);
        if (rc == kCameraOk)
            reply = Reply::Success(1, platform::port::QuoteArg(state.value));
        else if (CameraUnreachable(session))
            reply = Reply::Failure(0, CameraFailureWords(session, rc));
        else
            reply = Reply::Failure(0, std::string("the camera does not offer ") + info->name);
    });
    request.reply(reply);
}

void SetSettingCommand(PortState& port, const Request& request) {
    const PropCatalog::PropInfo* info = SettingNamed(request);
    if (!info) return;
    const std::string& text = request.args().at(1).text;
    // A value that cannot be right is turned down before the camera is put into shooting mode for
    // it.
    if (const std::string why = RefusedValue(*info, text); !why.empty()) return request.reply(Reply::Refused(why));
    Reply reply;
    InShootingMode(port, nullptr, &reply, [&](CameraSession* session) {
        // As the property editor has it: the live picture stops around the write.
        const auto paused = info->pausesViewfinder ? port.host().pauseViewfinder() : nullptr;
        // Only a successful write is quoted and announced to the host; a failure's words go out as
        // they are. The pause taken above lasts until the callback returns, so it spans the
        // announcement as well.
        reply = WriteSetting(session, *info, text);
        if (!reply.ok) return;
        reply.result = platform::port::QuoteArg(reply.result);
        port.host().settingWritten(info->code);
    });
    request.reply(reply);
}

// Lists what can be read and skips the rest. With 10 codes, of which 1 is unknown to the catalogue
// and 2 fail on a camera that still answers, the reply is Success(7) with 7 entries. A camera that
// cannot be reached turns the whole reply into a failure, and the entries gathered so far are
// dropped.
void SettingsCommand(PortState& port, const Request& request) {
    Reply reply;
    InShootingMode(port, nullptr, &reply, [&](CameraSession* session) {
        std::vector<uint16_t> codes;
        if (!ReadSupportedProperties(session, &codes)) {
            reply = Reply::Failure(0, "the camera did not say which settings it has");
            return;
        }
        std::string words;
        long count = 0;
        for (const uint16_t code : codes) {
            SettingState state;
            if (!PropCatalog::isKnown(code)) continue;
            if (const uint16_t rc = ReadSetting(session, code, &state); rc != kCameraOk) {
                // A camera that went silent or left would cost a time-out per
                // setting, and the list would lack the rest without a word.
                if (CameraUnreachable(session)) {
                    reply = Reply::Failure(0, CameraFailureWords(session, rc));
                    return;
                }
                continue;
            }
            words += (words.empty() ? "" : " ") + SettingWords(state);
            ++count;
        }
        reply = Reply::Success(count, words);
    });
    request.reply(reply);
}

// Answers without entering shooting mode. The record and the open session are separate and either
// may be null: with a record but no session the reply says "connected no" and still gives the
// model, the picture count and the last name. Empty facts fall back to the names kept with the
// record's camera.
std::string StatusWords(PortState& port) {
    using platform::port::QuoteArg;
    const CameraSession* record = port.host().cameraRecord();
    const CameraSession* open = port.host().session(nullptr);
    CameraFacts facts;
    if (record) facts = GatherCameraFacts(*record);
    if (record && record->camera && facts.model.empty()) facts.model = PlainCameraText(record->camera->productName);
    if (record && record->camera && facts.serial.empty()) facts.serial = PlainCameraText(record->camera->serial);
    auto yes = [](bool b) { return b ? "yes" : "no"; };
    return "model " + QuoteArg(facts.model) + " serial " + QuoteArg(facts.serial) + " connected " + yes(open) +
           " shooting " + yes(open && open->shootingMode) + " pictures " +
           std::to_string(record ? record->picturesSaved : 0) + " last " +
           QuoteArg(record ? record->lastPicture : std::string()) + " recording " + yes(port.viewfinder.recording()) +
           " video " + QuoteArg(port.viewfinder.recording() ? port.viewfinder.file() : std::string());
}

// How long SaveFrame waits for the frame a window's viewfinder fetches next.
constexpr std::chrono::seconds kShownFrameWait{5};

// SaveFrame while a window shows the viewfinder: its next frame, saved; the
// reply comes with it.
void SaveShownFrame(PortState& port, const Request& request) {
    // A copy, because the frame callback can run after this function has returned.
    const std::string picture = request.args().at(0).text;
    if (!PictureNameUsable(picture.c_str()))
        return request.reply(Reply::Failure(0, "nothing was taken (the log says why)"));
    struct Pending {
        Request request;
        std::unique_ptr<OneShot> timer;
    };
    // The frame callback owns this state and the timer only watches it. The timer is itself a
    // member of Pending, so a strong pointer in its handler would make a cycle that never frees
    // either.
    auto pending = std::make_shared<Pending>();
    pending->request = request;
    pending->timer = port.host().oneShot([weak = std::weak_ptr<Pending>(pending)] {
        if (auto p = weak.lock()) p->request.reply(Reply::Failure(0, "the window's viewfinder sent no frame in time"));
    });
    // Started before the frame is asked for, so a callback that comes at once finds a running
    // timer to stop.
    pending->timer->start(kShownFrameWait);
    const bool taken = port.host().takeShownFrame([pending, picture](const unsigned char* jpeg, uint32_t size) {
        // Whichever comes first, frame or time-out, gives the one reply. A frame that arrives
        // after the time-out is dropped before anything is written to disk.
        if (pending->request.replied()) return;
        pending->timer->stop();
        if (!jpeg)
            return pending->request.reply(Reply::Failure(0, "the window's viewfinder ended before a frame came"));
        std::string written;
        if (!SaveFrameFile(picture, std::string(reinterpret_cast<const char*>(jpeg), size), &written))
            return pending->request.reply(Reply::Failure(0, "cannot write " + picture));
        pending->request.reply(Reply::Success(1, written != picture ? written : std::string()));
    });
    if (!taken)
        request.reply(
            Reply::Failure(0, "the window's viewfinder is paused or stopped: switch VF on, or leave its Video page"));
}

void SaveFrameCommand(PortState& port, const Request& request) {
    const std::string& picture = request.args().at(0).text;
    if (port.host().viewfinderShown()) return SaveShownFrame(port, request);
    std::string jpeg;
    uint16_t code = kCameraOk;
    Reply reply;
    if (!InShootingMode(port, picture.c_str(), &reply,
                        [&](CameraSession* session) { code = port.viewfinder.grab(session, &jpeg); }))
        return request.reply(reply);
    // InShootingMode returned true because the work ran, not because a frame came, so the grab's
    // own code is checked here.
    if (code != kCameraOk) {
        LogMsg(kLogError, "SaveFrame: no viewfinder frame came (0x%04X)", code);
        // Asked for afresh, and possibly null by now. The camera counts as lost when the code says
        // it gave no answer or when the session's USB side is marked gone.
        const CameraSession* session = port.host().session(nullptr);
        const bool lost = CameraGaveNoAnswer(code) || (session && session->usb && session->usb->gone);
        return request.reply(Reply::Failure(
            0, lost ? CameraFailureWords(session, code, "") : std::string("the camera sent no viewfinder frame")));
    }
    // Written only now, after InShootingMode has let go of its busy guard, so a slow disk does not
    // keep the camera busy.
    std::string written;
    if (!SaveFrameFile(picture, jpeg, &written)) return request.reply(Reply::Failure(0, "cannot write " + picture));
    request.reply(Reply::Success(1, written != picture ? written : std::string()));
}

void StartRecordCommand(PortState& port, const Request& request) {
    if (port.viewfinder.recording())
        return request.reply(Reply::Failure(0, "already recording to " + port.viewfinder.file()));
    if (port.host().viewfinderShown())
        return request.reply(
            Reply::Failure(0, "a window shows the viewfinder: record with its button, or leave its Video page"));
    Reply reply;
    std::string why;
    const CameraSession* before = port.host().session(nullptr);
    // Has to be asked before InShootingMode, which may itself change whether the series holds the
    // camera. The answer, inverted, goes to pin.
    const bool held = before && port.series.held(before);
    if (!InShootingMode(port, nullptr, &reply, [&](CameraSession* session) {
            why = port.viewfinder.start(session, request.args().at(0).text);
            // Pinned only once the recording runs; a failed start leaves the series unpinned. Such
            // a failure travels in why, while reply is used only when the work never ran.
            if (why.empty()) port.series.pin(!held);
        }))
        return request.reply(reply);
    // As TakeShoot's: a numbered or dated name comes back as the file it became.
    const std::string& file = port.viewfinder.file();
    request.reply(why.empty() ? Reply::Success(1, file != request.args().at(0).text ? platform::port::QuoteArg(file)
                                                                                    : std::string())
                              : Reply::Failure(0, why));
}

void StopRecordCommand(PortState& port, const Request& request) {
    if (!port.viewfinder.recording()) return request.reply(Reply::Failure(0, "not recording"));
    std::string status;
    {
        const auto busy = port.host().busy();
        port.viewfinder.stop(&status);
        // Undoes StartRecord's pin. The ended handler set in PortState does the same when the
        // viewfinder reports its end.
        port.series.unpin();
    }
    ClearCameraStop();
    request.reply(
        Reply::Success(1, platform::port::QuoteArg(port.viewfinder.file()) + " " + platform::port::QuoteArg(status)));
}

}  // namespace

// One PortState serves the whole table: each handler holds a share of it, so it lives as long as
// the last of them. The host is kept by reference and must outlive them all.
std::vector<platform::port::Command> CommandTable(Host& host) {
    namespace port = platform::port;
    auto state = std::make_shared<PortState>(host);
    // A plain pointer into the shared state; the lambdas that use it also capture state, which
    // keeps it valid.
    SeriesHold* series = &state->series;
    auto on = [state](void (*handler)(PortState&, const Request&)) {
        return [state, handler](Request r) { handler(*state, r); };
    };
    return {
        {port::kTakeShoot.name, port::kTakeShoot.argTemplate,
         [state, series](Request r) { TakeShootCommand(*series, r); }},
        {port::kBracket.name, port::kBracket.argTemplate, [state, series](Request r) { BracketCommand(*series, r); }},
        {port::kHold.name, port::kHold.argTemplate, [state, series](Request r) { HoldCommand(*series, r); }},
        {port::kGetSetting.name, port::kGetSetting.argTemplate, on(GetSettingCommand)},
        {port::kSetSetting.name, port::kSetSetting.argTemplate, on(SetSettingCommand)},
        {port::kSettings.name, port::kSettings.argTemplate, on(SettingsCommand)},
        {port::kSaveFrame.name, port::kSaveFrame.argTemplate, on(SaveFrameCommand)},
        {port::kStatus.name, port::kStatus.argTemplate,
         [state](Request r) { r.reply(Reply::Success(1, StatusWords(*state))); }},
        {port::kStartRecord.name, port::kStartRecord.argTemplate, on(StartRecordCommand)},
        {port::kStopRecord.name, port::kStopRecord.argTemplate, on(StopRecordCommand)},
    };
}

}  // namespace service
