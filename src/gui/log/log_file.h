// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The log file: a header, then one line per entry with its fields' style
// codes stripped, "%17s - %5s - %s\n".

#include <string>

#include "core/log/log.h"
#include "platform/files/file_write.h"

std::string FormatLogFile(const LogList& list);

// Writes the log file's text into file, formatted and written in pieces, so
// that no copy of the whole text is held. Blocks for the writes; false
// (errno set) as soon as one fails. The caller opens and commits the file.
bool WriteLogFile(const LogList& list, platform::files::ReplacingFile* file);
