// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's own port commands (platform/port/commands.h) with their
// handlers, the same in every program that serves the port. Each handler
// runs on the host's thread when the program is idle and replies once.

#include <vector>

#include "platform/port/command_port.h"
#include "service/host.h"

namespace service {

// The commands, working through `host`, which must outlive them.
std::vector<platform::port::Command> CommandTable(Host& host);

}  // namespace service
