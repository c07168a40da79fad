#pragma once
// The log file: a header, then one line per entry with its fields' style
// codes stripped, "%17s - %5s - %s\n".

#include <string>

#include "core/log/log.h"

std::string FormatLogFile(const LogList& list);
