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

// A camera setting by the catalogue's name ("ISO Speed", any case) or code
// ("0xD01C"): GetSetting answers its value as the catalogue writes it,
// SetSetting takes one of those texts (a text setting any text, Unix Time
// "now") and answers the value the camera then holds; Settings lists every
// setting the camera offers as words: name, value, "rw" or "ro", and the
// values it offers joined by "|".
inline constexpr KnownCommand kGetSetting = {"GetSetting", "NAME/A", nullptr};
inline constexpr KnownCommand kSetSetting = {"SetSetting", "NAME/A,VALUE/A", nullptr};
inline constexpr KnownCommand kSettings = {"Settings", "", nullptr};
inline constexpr char kChoiceSeparator = '|';

// The current viewfinder frame into PICTURE, as the camera sent it (a JPEG).
inline constexpr KnownCommand kSaveFrame = {"SaveFrame", "PICTURE/A", "PICTURE"};

// The camera's state as pairs of words: model, serial, connected, shooting,
// pictures, last, recording.
inline constexpr KnownCommand kStatus = {"Status", "", nullptr};

// A recording of the viewfinder into FILE (a file or a named pipe), until
// StopRecord.
inline constexpr KnownCommand kStartRecord = {"StartRecord", "FILE/A", "FILE"};
inline constexpr KnownCommand kStopRecord = {"StopRecord", "", nullptr};

inline constexpr KnownCommand kKnownCommands[] = {kTakeShoot, kHold,      kBracket, kGetSetting,  kSetSetting,
                                                  kSettings,  kSaveFrame, kStatus,  kStartRecord, kStopRecord};

// The result text of a TakeShoot that failed because the camera is off the
// bus ("FAILED 0 camera disconnected"), so that a client can say so.
inline constexpr const char* kCameraDisconnected = "camera disconnected";

}  // namespace platform::port
