// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/viewfinder/framing_aids.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace {
// The histogram box: a quarter of the picture's width, within these bounds,
// and half as high as wide.
constexpr int kBoxMinWidth = 64;
constexpr int kBoxMaxWidth = 256;
constexpr int kBoxMargin = 6;
// Levels drawn as one column: as many columns as the box has room for, each
// over enough counts to be steady.
constexpr int kLevelsPerColumn = 4;
// kLumaLevels has to be a multiple of kLevelsPerColumn: with a remainder, the top levels would
// land in a column past the end of the arrays.
constexpr int kColumns = kLumaLevels / kLevelsPerColumn;
const QColor kBoxBackground(0, 0, 0, 128);
const QColor kBoxFill(255, 255, 255, 150);
const QColor kRedLine(255, 80, 80, 220);
const QColor kGreenLine(80, 230, 80, 220);
const QColor kBlueLine(100, 140, 255, 230);
// The clipping marks: a bar at the clipped end of the scale.
constexpr int kClipMark = 3;
const QColor kClipHighlights(255, 40, 40);
const QColor kClipShadows(40, 120, 255);
// A light line with a dark one beside it shows on bright and dark scenes.
const QColor kGridLight(255, 255, 255, 150);
const QColor kGridDark(0, 0, 0, 90);
}  // namespace

// The pixels are read only when the histogram is asked for and not yet counted for this frame, so
// repainting a paused picture reuses the earlier counts. The grid goes first and the histogram box
// lies over it.
void FramingAids::paint(QPainter& painter, const QRect& area, const uint8_t* rgb, int width, int height, int rowBytes,
                        bool grid, bool histogram) {
    if (grid) DrawThirdsGrid(painter, area);
    if (!histogram) return;
    if (!m_counted) {
        CountColours(rgb, width, height, rowBytes, kDisplayColourStep, &m_histogram);
        m_counted = true;
    }
    DrawColourHistogram(painter, area, m_histogram);
}

void DrawThirdsGrid(QPainter& painter, const QRect& area) {
    painter.save();
    // Smoothed, a one-pixel line on whole coordinates would spread over two pixels and blur into
    // its dark neighbour.
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (int i = 1; i <= 2; ++i) {
        // Multiplying before dividing keeps the rounding small: an area 320 wide gets its lines at
        // 106 and 213, where 320 / 3 * 2 would give 212.
        const int x = area.left() + area.width() * i / 3;
        const int y = area.top() + area.height() * i / 3;
        painter.setPen(kGridDark);
        painter.drawLine(x + 1, area.top(), x + 1, area.bottom());
        painter.drawLine(area.left(), y + 1, area.right(), y + 1);
        painter.setPen(kGridLight);
        painter.drawLine(x, area.top(), x, area.bottom());
        painter.drawLine(area.left(), y, area.right(), y);
    }
    painter.restore();
}

namespace {
// Adds to what is there, so the caller passes zeroed columns. Levels 0 to 3 go to column 0, 4 to 7
// to column 1.
void Columns(const LumaHistogram& histogram, uint32_t (&columns)[kColumns]) {
    for (int v = 0; v < kLumaLevels; ++v) columns[v / kLevelsPerColumn] += histogram[v];
}

// highest must not be 0, as the heights are divided by it. Closed, the outline runs along the
// box's bottom edge for filling; open, it starts at the first column's point, with no upright
// stroke at the left.
QPainterPath Curve(const QRect& box, const uint32_t (&columns)[kColumns], uint32_t highest, bool closed) {
    QPainterPath shape(QPointF(box.left(), box.bottom() + 1));
    for (int c = 0; c < kColumns; ++c) {
        const qreal x = box.left() + (c + 0.5) * box.width() / kColumns;
        // y grows downwards, and the highest column stops two pixels below the box's top. In a box
        // 64 high it rises 62 pixels, one with half its count 31.
        const qreal y = box.bottom() + 1 - qreal(columns[c]) * (box.height() - 2) / highest;
        if (c == 0 && !closed)
            shape.moveTo(x, y);
        else
            shape.lineTo(x, y);
    }
    if (closed) {
        shape.lineTo(box.right() + 1, box.bottom() + 1);
        shape.closeSubpath();
    }
    return shape;
}
}  // namespace

void DrawColourHistogram(QPainter& painter, const QRect& area, const ColourHistogram& histogram) {
    // An area 320 wide gives a box of 80 x 40; one 200 wide would give 50 and is raised to 64.
    const int w = std::clamp(area.width() / 4, kBoxMinWidth, kBoxMaxWidth);
    const int h = w / 2;
    const QRect box(area.left() + kBoxMargin, area.bottom() + 1 - kBoxMargin - h, w, h);
    // The minimum width can exceed a small area: below 70 x 38 pixels no box fits with its margin,
    // and nothing is drawn.
    if (!area.contains(box)) return;
    uint32_t luma[kColumns] = {}, red[kColumns] = {}, green[kColumns] = {}, blue[kColumns] = {};
    Columns(histogram.luma, luma);
    Columns(histogram.red, red);
    Columns(histogram.green, green);
    Columns(histogram.blue, blue);
    // One scale for all four curves, so their heights can be compared with each other.
    uint32_t highest = 0;
    for (const auto* c : {&luma, &red, &green, &blue})
        highest = std::max(highest, *std::max_element(*c, *c + kColumns));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(box, kBoxBackground);
    // With no pixels counted only the background shows, and Curve is never given a zero to divide
    // by.
    if (highest > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(kBoxFill);
        painter.drawPath(Curve(box, luma, highest, true));
        painter.setBrush(Qt::NoBrush);
        const std::pair<const uint32_t(*)[kColumns], QColor> channels[] = {
            {&red, kRedLine}, {&green, kGreenLine}, {&blue, kBlueLine}};
        for (const auto& [columns, colour] : channels) {
            painter.setPen(QPen(colour, 1.5));
            painter.drawPath(Curve(box, *columns, highest, false));
        }
        const Clipping clip = FindClipping(histogram);
        painter.setRenderHint(QPainter::Antialiasing, false);
        if (clip.highlights)
            painter.fillRect(QRect(box.right() - kClipMark + 1, box.top(), kClipMark, box.height()), kClipHighlights);
        if (clip.shadows) painter.fillRect(QRect(box.left(), box.top(), kClipMark, box.height()), kClipShadows);
    }
    painter.restore();
}
