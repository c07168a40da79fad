// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A document shown by the desktop's program for it, with word back when
// nothing showed it: no launcher, or a launcher that found no program or
// whose program failed.

#include <QString>
#include <functional>
#include <string>

namespace toolkit {

// Hands `path` (absolute) to the desktop's launcher. `failed` gets the
// reason in plain words, at once when no launcher starts, else once the
// application is idle after the launcher ended unsuccessfully within a few
// seconds. A launcher that is still running by then is taken to show it.
void OpenDocument(const QString& path, std::function<void(const std::string& reason)> failed);

}  // namespace toolkit
