// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Directories that only this user may use: the runtime directory that holds
// the command port and "RAM:". A directory found there is used only when it
// is a real directory (not a link), owned by the effective user and closed to
// group and others; anything else is refused, never repaired, since someone
// else may already have had access to it.

#include <string>

namespace platform::files {

// Creates `path` (one level, mode 0700) when missing, then checks it as
// above. Returns true when it can be used; false with a reason in *error
// (when given) otherwise. Does not block.
bool EnsurePrivateDirectory(const std::string& path, std::string* error = nullptr);

// Checks `path` as above without creating it.
bool IsPrivateDirectory(const std::string& path, std::string* error = nullptr);

// The program's runtime directory: $XDG_RUNTIME_DIR/Snapdeck, or, without an
// (absolute) runtime directory, snapdeck-<uid> under $TMPDIR or /tmp. A
// runtime directory that is a symbolic link, not a directory, not the
// user's own or writable by group or others is not used either: then the
// one under the temporary location is, and *note (when given) says why.
// With `create` it is made when missing. Returns an empty string when it is
// missing (and not to be created) or fails the checks.
std::string RuntimeDirectory(bool create = true, std::string* error = nullptr, std::string* note = nullptr);

// snapdeck-<uid> under $TMPDIR, or under /tmp when that is unset or its
// path leaves fewer than `room` bytes (a slash, the names below it and the
// terminating NUL) in a socket address. Checked (and with `create` made) as above; empty when unusable.
std::string TemporaryPrivateDirectory(size_t room = 0, bool create = true, std::string* error = nullptr);

}  // namespace platform::files
