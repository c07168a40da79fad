#pragma once
// Volume names of the program's file texts. "RAM:" is the user's own
// volatile, private directory; "PROGDIR:" the directory of the program's
// data. Any other text is used as typed (relative to the working directory).

#include <string>

namespace platform::files {

// The path a file text names, resolved when the file is opened; the text
// itself is shown to the user as written. Creates the RAM: directory
// (0700) on first use. Returns an empty string when RAM: has no usable
// directory (a directory that exists with another owner or open mode).
std::string ResolvePath(const std::string& text);

// The directory "RAM:" stands for (created when missing), or empty.
std::string RamDirectory();
// The directory "PROGDIR:" stands for.
std::string ProgramDirectory();

}  // namespace platform::files
