// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Volume names of the program's file texts. "RAM:" is the user's own
// volatile, private directory; "PROGDIR:" the directory of the program's
// data. Volume names match without regard to case. Any other text is used
// as typed (relative to the working directory).

#include <string>

namespace platform::files {

// The path a file text names, resolved when the file is opened (volume
// names, and "~" through ExpandHome); the text itself is shown to the user
// as written. Creates the RAM: directory
// (0700) on first use. Returns an empty string when RAM: has no usable
// directory (a directory that exists with another owner or open mode).
std::string ResolvePath(const std::string& text);

// A leading "~" or "~user" (alone or before a "/") as a shell expands it:
// the home directory ($HOME for our own, else the user database). A user
// that does not exist leaves the text as it is.
std::string ExpandHome(const std::string& text);

// The directory "RAM:" stands for (created when missing), or empty.
// SNAPDECK_RAM names it when set; otherwise it is RAM inside the runtime
// directory (private_dir.h).
std::string RamDirectory();
// The directory "PROGDIR:" stands for: the executable's own directory when
// it runs inside a build tree (CMakeCache.txt in its folder or above), the
// installed data directory otherwise (<prefix>/share/snapdeck, found from
// the executable's place in <prefix>/bin, else the configured install
// directory).
std::string ProgramDirectory();

// True when the text starts with a volume name ("RAM:", "PROGDIR:").
bool HasVolumeName(const std::string& text);

// The text made absolute against `base` (a directory): volume names and
// absolute paths stay as they are, a leading "~" is expanded. For a client that hands a file text to
// a program with another working directory.
std::string MakeAbsolute(const std::string& text, const std::string& base);

// A path's directory ("." without a slash, "/" for the root) and its last
// name.
std::string DirOf(const std::string& path);
std::string BaseOf(const std::string& path);

}  // namespace platform::files
