// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/toolkit/style_codes.h"

#include <QAbstractItemModel>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <cmath>

namespace toolkit {

namespace {
// Turns text with embedded ESC codes into coloured and bold output, as HTML for labels or painted
// straight into the cells of an item view. Both ways split the text with ParseStyleCodes and take
// their colours from PenColor, so they agree on the same palette. The delegate works the colours
// out at each paint, while the HTML keeps those of the palette it was made with.
constexpr QChar kEsc(0x1b);
constexpr int kCellPadding = 4;
constexpr double kMinContrast = 4.5;

// Relative luminance, 0 for black to 1 for white; each channel is made linear before the weights
// apply.
double luminance(const QColor& c) {
    auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

// The lighter colour goes on top, so the order of the arguments does not matter: equal colours
// give 1, black and white 1.05 / 0.05 = 21.
double contrast(const QColor& a, const QColor& b) {
    double la = luminance(a), lb = luminance(b);
    if (la < lb) std::swap(la, lb);
    return (la + 0.05) / (lb + 0.05);
}

QColor readableOn(QColor c, const QColor& background) {
    const bool darkBackground = luminance(background) < 0.5;
    // The count ends the search for a colour that cannot reach the contrast: black, for one, stays
    // black however often it is made lighter.
    for (int i = 0; i < 20 && contrast(c, background) < kMinContrast; ++i)
        c = darkBackground ? c.lighter(115) : c.darker(115);
    return c;
}

bool similar(const QColor& a, const QColor& b) {
    int ha = a.hslHue(), hb = b.hslHue();
    // Greys have no hue (-1) and are similar only to other greys.
    if (ha < 0 || hb < 0) return ha == hb;
    int d = std::abs(ha - hb);
    // Hue is a circle: 350 and 10 differ by 340 one way but 20 the other, so they are similar.
    return std::min(d, 360 - d) < 40;
}
}  // namespace

std::vector<StyledRun> ParseStyleCodes(const QString& text) {
    std::vector<StyledRun> runs;
    StyledRun current;
    auto flush = [&] {
        if (!current.text.isEmpty()) runs.push_back(current);
        current.text.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        // An ESC that ends the text has no code after it and is kept as an ordinary character.
        if (text[i] != kEsc || i + 1 >= text.size()) {
            current.text += text[i];
            continue;
        }
        const QChar code = text[++i];
        // The text gathered so far belongs to the old style, so it is stored before the code
        // changes the style. Pen and bold are independent and last until changed; only n resets
        // both.
        flush();
        switch (code.unicode()) {
        case '3': current.pen = Pen::Shine; break;
        case '5': current.pen = Pen::Fill; break;
        case 'b': current.bold = true; break;
        case 'n':
            current.bold = false;
            current.pen = Pen::Normal;
            break;
        default: break;  // other codes (centring) carry no run style
        }
    }
    flush();
    return runs;
}

QColor PenColor(Pen pen, const QPalette& palette) {
    const QColor base = palette.color(QPalette::Base);
    const QColor fill = readableOn(palette.color(QPalette::Highlight), base);
    if (pen == Pen::Fill) return fill;
    if (pen == Pen::Normal) return palette.color(QPalette::Text);
    QColor shine = palette.color(QPalette::LinkVisited);
    if (similar(shine, fill)) shine = palette.color(QPalette::Link);
    // Both link colours were too close to the fill, so the opposite hue is taken: 210 becomes 390
    // % 360 = 30.
    if (similar(shine, fill)) shine = QColor::fromHsl((fill.hslHue() + 180) % 360, 200, 110);
    return readableOn(shine, base);
}

QString StyleCodesToHtml(const QString& text, const QPalette& palette) {
    // One centring code anywhere centres the whole text.
    const bool centred = text.contains(QString(kEsc) + QLatin1Char('c'));
    QString html = centred ? QStringLiteral("<div align=\"center\">") : QStringLiteral("<div>");
    for (const StyledRun& run : ParseStyleCodes(text)) {
        // Escaped before any tag is added, or the tags themselves would be shown as text.
        QString part = run.text.toHtmlEscaped();
        part.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        if (run.pen != Pen::Normal)
            part = QStringLiteral("<span style=\"color:%1\">%2</span>").arg(PenColor(run.pen, palette).name(), part);
        if (run.bold) part = QStringLiteral("<b>%1</b>").arg(part);
        html += part;
    }
    return html + QStringLiteral("</div>");
}

namespace {
bool IsLineBreak(QChar c) {
    // The item delegate hands a line feed on as a line separator.
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator;
}

// A message's own trailing line feed ends the entry; in a one-line row it
// is nothing (it sits before an error entry's closing code). One inside
// the text is a blank.
QString RowText(QString text) {
    qsizetype end = text.size();
    // A closing ESC n is stepped over, so that line breaks just before it are found; only the
    // breaks are removed and the code stays.
    if (end >= 2 && text[end - 2] == kEsc && text[end - 1] == QLatin1Char('n')) end -= 2;
    qsizetype cut = end;
    while (cut > 0 && IsLineBreak(text[cut - 1])) --cut;
    text.remove(cut, end - cut);
    for (QChar& c : text)
        if (IsLineBreak(c)) c = QLatin1Char(' ');
    return text;
}
}  // namespace

void StyleCodeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    painter->save();
    const QRect cell = opt.rect;
    if (opt.features & QStyleOptionViewItem::Alternate)
        painter->fillRect(cell, opt.palette.brush(QPalette::AlternateBase));
    painter->setClipRect(cell);
    int x = cell.left() + kCellPadding;
    const int right = cell.right() - kCellPadding;
    for (const StyledRun& run : ParseStyleCodes(RowText(opt.text))) {
        QFont font = opt.font;
        font.setBold(run.bold);
        const QFontMetrics fm(font);
        const QString& piece = run.text;
        painter->setFont(font);
        painter->setPen(PenColor(run.pen, opt.palette));
        const int width = fm.horizontalAdvance(piece);
        // The rectangle ends at the right padding, so a run too long for the cell is cut there,
        // and the loop then stops.
        painter->drawText(QRect(x, cell.top(), std::max(0, right - x), cell.height()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, piece);
        x += width;
        if (x >= right) break;
    }
    if (index.column() + 1 < index.model()->columnCount(index.parent())) {
        painter->setClipping(false);
        painter->setPen(opt.palette.color(QPalette::Mid));
        painter->drawLine(cell.topRight(), cell.bottomRight());
    }
    painter->restore();
}

QSize StyleCodeDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    QFont bold = opt.font;
    bold.setBold(true);
    // Every run is measured in bold, whatever its style, so the hint does not depend on which
    // parts are bold.
    const QFontMetrics fm(bold);
    int width = 0;
    for (const StyledRun& run : ParseStyleCodes(RowText(opt.text))) width += fm.horizontalAdvance(run.text);
    return {width + 2 * kCellPadding + 1, fm.height() + 4};
}

}  // namespace toolkit
