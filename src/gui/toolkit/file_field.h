// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A text field with a file-requester button: the text is kept as the user
// wrote it ("RAM:picture.jpg"); the button opens a modal file requester
// with the given title, starting where the text points.

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace toolkit {

class FileField : public QWidget {
    Q_OBJECT
public:
    FileField(const QString& requesterTitle, bool forSave, QWidget* parent = nullptr);
    QString text() const;
    void setText(const QString& text);
    QLineEdit* lineEdit() const { return m_edit; }
    QToolButton* button() const { return m_button; }

private:
    void choose();
    QString m_title;
    bool m_forSave;
    QLineEdit* m_edit;
    QToolButton* m_button;
};

}  // namespace toolkit
