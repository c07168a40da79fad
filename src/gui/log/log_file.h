#pragma once
// The log file: a header, then one line per entry with its fields' style
// codes stripped, "%17s - %5s - %s\n".

#include <string>

#include "core/log/log.h"

std::string FormatLogFile(const LogList& list);

// Writes the log file to path, replacing what was there only once it is
// complete (platform::files::ReplacingFile). Formats and writes it in
// pieces, so no copy of the whole text is held. Blocks for the write and
// sync; false (errno set) when the file could not be written.
bool SaveLogFile(const LogList& list, const std::string& path);
