// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/camera/shot_settings.h"

#include <QSettings>

#include "gui/camera/remote_window.h"
#include "gui/toolkit/remembered.h"

namespace shot_settings {

namespace {
// Each call opens the settings anew, so no QSettings object outlives the statement that uses it.
QSettings store() { return QSettings(toolkit::kSettingsOrganisation, toolkit::kSettingsApplication); }
// Values are found again under these keys; renaming one makes the remembered value fall back to
// its default.
const QString kFileKey = QStringLiteral("Wrmt/pictureFile");
const QString kWaitKey = QStringLiteral("Wrmt/waitForButton");
}  // namespace

QString FileName() { return store().value(kFileKey, QString::fromLatin1(kDefaultPictureFile)).toString(); }

void SetFileName(const QString& name) { store().setValue(kFileKey, name); }

bool WaitForButton() { return store().value(kWaitKey, false).toBool(); }

void SetWaitForButton(bool on) { store().setValue(kWaitKey, on); }

}  // namespace shot_settings
