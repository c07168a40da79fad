// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Picture page's Filename and "Wait for Camera-Button", kept in the
// settings store: a page switch or a restart rebuilds the page with what
// the user last typed, so later pictures do not silently fall back to the
// default name. The Video page's "Take shoot!" uses the same two.

#include <QString>

namespace shot_settings {

// The name to show; the default picture file until the user typed one.
QString FileName();
void SetFileName(const QString& name);
bool WaitForButton();
void SetWaitForButton(bool on);

}  // namespace shot_settings
