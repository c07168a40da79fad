#include "platform/files/paths.h"

namespace platform::files {
std::string ResolvePath(const std::string& text) { return text; }
std::string RamDirectory() { return {}; }
std::string ProgramDirectory() { return {}; }
}  // namespace platform::files
