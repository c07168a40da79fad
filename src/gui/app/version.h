// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's version text, "1.3 [<cpu>-linux] (<dd.mm.yyyy>)", and its
// version cookie "$VER: Snapdeck 1.3 [...] (...)", which stays in the binary
// so that `strings` finds it.

namespace app {

const char* VersionText();
const char* VersionCookie();

}  // namespace app
