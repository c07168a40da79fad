// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/camera/remote_page_parts.h"

#include <QLineEdit>
#include <QPainter>
#include <QStyle>

#include "gui/camera/remote_window.h"  // kMaxFileNameLength

namespace remote_pages {
// Makes the named file fields and buddy labels the remote window's pages are laid out from, and
// paints the status label by hand, so that its text is cut to the width the layout gave it.
toolkit::FileField* MakeFileField(const QString& requesterTitle, const char* text, const QString& name,
                                  QWidget* parent) {
    auto* field = new toolkit::FileField(requesterTitle, true, parent);
    field->setObjectName(name);
    // The edit inside is named after its field: "videoFile" gives "videoFileEdit".
    field->lineEdit()->setObjectName(name + QStringLiteral("Edit"));
    field->lineEdit()->setMaxLength(kMaxFileNameLength);
    field->setText(QString::fromLatin1(text));
    return field;
}

QLabel* MakeLabel(const QString& text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

void StatusLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    // Elided afresh at each paint: text() keeps the whole string, and a wider label shows more of
    // it again.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, int(QStyle::visualAlignment(layoutDirection(), alignment())), palette(),
                          isEnabled(), shown, foregroundRole());
}
}  // namespace remote_pages
