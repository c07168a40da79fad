// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's own port commands as both sides know them: the program
// registers them with their handlers, snapdeck-cmd parses their arguments
// to make file names absolute before sending.

namespace platform::port {

struct KnownCommand {
    const char* name;
    const char* argTemplate;
    const char* fileKeyword;  // the argument that names a file, or null
};

inline constexpr KnownCommand kTakeShoot = {"TakeShoot", "PICTURE/A", "PICTURE"};

// Holds the camera in shooting mode for a series of TakeShoots: entered
// once (unless held already), kept while the next command comes within
// SECONDS, left at Hold 0 or when they pass.
inline constexpr KnownCommand kHold = {"Hold", "SECONDS/A/N", nullptr};
inline constexpr long kMaxHoldSeconds = 24 * 3600;

// Exposure bracketing: COUNT pictures (3, 5 or 7; 3 when not given) at STEP
// (1 when not given) of the camera's exposure-compensation values apart
// around the current one, into a %n PICTURE; the value is set back after.
inline constexpr KnownCommand kBracket = {"Bracket", "PICTURE/A,COUNT/K/N,STEP/K/N", "PICTURE"};

inline constexpr KnownCommand kKnownCommands[] = {kTakeShoot, kHold, kBracket};

// The result text of a TakeShoot that failed because the camera is off the
// bus ("FAILED 0 camera disconnected"), so that a client can say so.
inline constexpr const char* kCameraDisconnected = "camera disconnected";

}  // namespace platform::port
