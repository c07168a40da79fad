// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/toolkit/file_field.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>

#include "platform/files/paths.h"
#include "gui/toolkit/toolkit.h"

namespace toolkit {

// Pairs an editable line with a button that opens a modal file dialog. choose() resolves the typed
// text to a real path just to decide where the dialog starts. Accepting a file replaces the text
// with the path the dialog returned; cancelling leaves the user's wording untouched.
FileField::FileField(const QString& requesterTitle, bool forSave, QWidget* parent)
    : QWidget(parent),
      m_title(requesterTitle),
      m_forSave(forSave),
      m_edit(new QLineEdit(this)),
      m_button(new QToolButton(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    row->addWidget(m_edit, 1);
    row->addWidget(m_button);
    m_button->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    m_button->setToolTip(requesterTitle);
    // Tab reaches the button, but a click leaves the keyboard focus where it was.
    m_button->setFocusPolicy(Qt::TabFocus);
    connect(m_button, &QToolButton::clicked, this, &FileField::choose);
}

QString FileField::text() const { return m_edit->text(); }
void FileField::setText(const QString& text) { m_edit->setText(text); }

void FileField::choose() {
    const QString resolved = QString::fromStdString(platform::files::ResolvePath(m_edit->text().toStdString()));
    QFileDialog dialog(window(), m_title);
    dialog.setObjectName(QStringLiteral("fileRequester"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(m_forSave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving may name a file that does not exist yet; opening may not.
    dialog.setFileMode(m_forSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!resolved.isEmpty()) {
        QFileInfo info(resolved);
        // "/a/b.jpg" starts the dialog in /a with b.jpg preselected; a directory is opened itself,
        // with nothing preselected.
        dialog.setDirectory(info.isDir() ? resolved : info.absolutePath());
        if (!info.isDir()) dialog.selectFile(info.fileName());
    }
    int result;
    {
        ModalGuard modal(&dialog);
        result = dialog.exec();
    }
    if (result == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        m_edit->setText(dialog.selectedFiles().first());
}

}  // namespace toolkit
