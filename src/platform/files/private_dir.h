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
// (absolute) runtime directory, snapdeck-<uid> under $TMPDIR or /tmp. With
// `create` it is made when missing. Returns an empty string when it is
// missing (and not to be created) or fails the checks.
std::string RuntimeDirectory(bool create = true, std::string* error = nullptr);

}  // namespace platform::files
