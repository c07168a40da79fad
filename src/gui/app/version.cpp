// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/version.h"

#include "gui/app/version_text.h"

namespace app {

namespace {
// Kept even though nothing reads it but a search of the file.
[[gnu::used]] const char kVersionCookie[] = "\0$VER: Snapdeck " SNAPDECK_VERSION_TEXT;
}  // namespace

const char* VersionText() { return SNAPDECK_VERSION_TEXT; }
const char* VersionCookie() { return kVersionCookie + 1; }

}  // namespace app
