// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/start_checklist.h"

#include <unistd.h>

#include <cstring>

#include "core/log/log.h"
#include "platform/files/paths.h"

namespace {
// The prefix under which the USB code logs why it could not use a camera.
constexpr const char* kReasonPrefix = "Digital-Camera: ";
}  // namespace

std::string StartChecklist(const std::vector<std::string>& found, const std::string& helpFile) {
    std::string text = "Snapdeck could not use a camera. Check that:\n";
    // Each reason must come without a newline of its own, as CameraReasons leaves it, because the
    // line end is added here.
    for (const std::string& reason : found) text += "  * (the log says) " + reason + "\n";
    text +=
        "  * the camera is switched on and in its PC (playback) mode;\n"
        "  * its USB cable is plugged in at both ends (try another port or cable);\n"
        "  * you may use it: the udev rule 70-snapdeck.rules is installed, then\n"
        "    unplug and replug the camera;\n"
        "  * no other program holds it (a photo import or file manager that has\n"
        "    mounted it): close that program or unmount the camera.\n"
        "To try Snapdeck without a camera: snapdeck --virtual\n";
    if (!helpFile.empty()) text += "Help: " + helpFile + "\n";
    return text;
}

// Keeps the order of the log, so the earliest reason is named first. A log with no matching entry
// gives an empty list.
std::vector<std::string> CameraReasons(const LogList& log) {
    std::vector<std::string> reasons;
    const size_t prefix = std::strlen(kReasonPrefix);
    for (size_t i = 0; i < log.size(); ++i) {
        char plain[sizeof(LogEntry::text)];
        const char* text = LogFieldPlain(log.at(i).text, plain, sizeof plain);
        // The prefix counts only at the very start. A shorter text differs at its terminator and
        // is skipped, so text + prefix below never points past the end.
        if (std::strncmp(text, kReasonPrefix, prefix) != 0) continue;
        std::string reason(text + prefix);
        while (!reason.empty() && reason.back() == '\n') reason.pop_back();
        // Compared after the newlines are cut, so "busy\n" and "busy" are listed once. An entry
        // holding nothing but the prefix is dropped as empty.
        bool seen = false;
        for (const std::string& r : reasons) seen = seen || r == reason;
        if (!seen && !reason.empty()) reasons.push_back(reason);
    }
    return reasons;
}

void PrintStartChecklist() {
    if (!isatty(STDERR_FILENO)) return;
    const LogList* log = CurrentLogList();
    // Without a current log list the reasons are empty and the general points are still printed.
    const std::string text = StartChecklist(log ? CameraReasons(*log) : std::vector<std::string>{},
                                            platform::files::ResolvePath("PROGDIR:Docs/Snapdeck.html"));
    std::fputs(text.c_str(), stderr);
}
