// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Windows and lists with a four-character ID: their geometry or state is
// kept in the settings store (QSettings "Snapdeck"/"Snapdeck", which follows
// XDG_CONFIG_HOME) under that ID, restored when they are created and saved
// when a window is hidden (owners hide a window before destroying it).

#include <QString>

class QHeaderView;
class QWidget;

namespace toolkit {

inline constexpr const char* kSettingsOrganisation = "Snapdeck";
inline constexpr const char* kSettingsApplication = "Snapdeck";

// The four letters of a packed ID such as 0x576C6F67 ("Wlog").
QString IdText(unsigned int id);

// Restores the window's size and position now (if stored) and saves them
// whenever it is hidden.
void RememberGeometry(QWidget* window, unsigned int id);
// The same for a list's column widths.
void RememberColumns(QHeaderView* header, unsigned int id);

}  // namespace toolkit
