// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the camera window shows about its camera: what the camera says
// about itself, where it is on the bus, and the session's state. Texts from
// the camera are made plain here, so that nothing it sends can style,
// reorder or flood a label.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/usb/camera_session.h"

// Longest camera text shown, in characters; longer ones end in "…".
inline constexpr size_t kCameraTextMax = 64;

struct CameraFacts {
    std::string manufacturer;
    std::string model;
    std::string firmware;  // DeviceInfo's DeviceVersion
    std::string serial;
    std::string location;  // "Bus 1, port 3.2"; empty when the stack cannot tell
};

enum class SessionState { Open, Shooting, Disconnected, NotAnswering };

// "Session open", "In shooting mode", "Disconnected — waiting for the
// camera", "Not answering".
const char* SessionStateText(SessionState state);
// The state of a session: open with its link, in shooting mode, without
// a link (the camera has left the bus), or on the bus with its newest
// transfer timed out (until the camera answers again).
SessionState StateOf(const CameraSession& session);

// UTF-8 text as it may be shown: malformed bytes become U+FFFD, control and
// direction-changing characters are dropped, runs of white space become
// one blank, and the text is cut after max characters.
std::string PlainCameraText(std::string_view text, size_t max = kCameraTextMax);

// The session's DeviceInfo and the link's place on the bus, made plain.
CameraFacts GatherCameraFacts(const CameraSession& session);
