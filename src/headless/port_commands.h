// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The port's commands as the headless program serves them.

#include <vector>

#include "headless/loop_host.h"
#include "platform/port/command_port.h"

namespace headless {

std::vector<platform::port::Command> CommandTable(LoopHost& host);

}  // namespace headless
