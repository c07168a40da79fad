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

inline constexpr KnownCommand kKnownCommands[] = {kTakeShoot};

// The result text of a TakeShoot that failed because the camera is off the
// bus ("FAILED 0 camera disconnected"), so that a client can say so.
inline constexpr const char* kCameraDisconnected = "camera disconnected";

}  // namespace platform::port
