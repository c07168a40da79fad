// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The toolkit's text style codes (ESC 3, ESC 5, ESC b, ESC n, ESC c): pens
// 3 and 5 are drawn as two distinct highlight colours of the palette, b as
// bold; c centres (About text).

#include <QColor>
#include <QString>
#include <QStyledItemDelegate>
#include <vector>

class QPalette;

namespace toolkit {

enum class Pen { Normal, Shine, Fill };  // text, pen 3, pen 5

struct StyledRun {
    QString text;
    Pen pen = Pen::Normal;
    bool bold = false;
};

// Splits a text into runs of one style; the codes themselves are dropped.
std::vector<StyledRun> ParseStyleCodes(const QString& text);

// The colours pens 3 and 5 get on this palette: its highlight colours,
// darkened or lightened until they read well on the base colour.
QColor PenColor(Pen pen, const QPalette& palette);

// The text as Qt rich text (escaped), for labels.
QString StyleCodesToHtml(const QString& text, const QPalette& palette);

// Draws the display texts of a model with their codes interpreted, and a
// vertical bar after every column but the last.
class StyleCodeDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace toolkit
