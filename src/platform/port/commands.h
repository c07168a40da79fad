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

}  // namespace platform::port
