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
constexpr int kColumns = kLumaLevels / kLevelsPerColumn;
const QColor kBoxBackground(0, 0, 0, 128);
const QColor kBoxFill(255, 255, 255, 190);
// A light line with a dark one beside it shows on bright and dark scenes.
const QColor kGridLight(255, 255, 255, 150);
const QColor kGridDark(0, 0, 0, 90);
}  // namespace

void FramingAids::paint(QPainter& painter, const QRect& area, const uint8_t* rgb, int width, int height,
                        int rowBytes, bool grid, bool histogram) {
    if (grid) DrawThirdsGrid(painter, area);
    if (!histogram) return;
    if (!m_counted) {
        CountLuma(rgb, width, height, rowBytes, kDisplayLumaStep, &m_histogram);
        m_counted = true;
    }
    DrawLumaHistogram(painter, area, m_histogram);
}

void DrawThirdsGrid(QPainter& painter, const QRect& area) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (int i = 1; i <= 2; ++i) {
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

void DrawLumaHistogram(QPainter& painter, const QRect& area, const LumaHistogram& histogram) {
    const int w = std::clamp(area.width() / 4, kBoxMinWidth, kBoxMaxWidth);
    const int h = w / 2;
    const QRect box(area.left() + kBoxMargin, area.bottom() + 1 - kBoxMargin - h, w, h);
    if (!area.contains(box)) return;
    uint32_t columns[kColumns] = {};
    for (int v = 0; v < kLumaLevels; ++v) columns[v / kLevelsPerColumn] += histogram[v];
    const uint32_t highest = *std::max_element(std::begin(columns), std::end(columns));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(box, kBoxBackground);
    if (highest > 0) {
        // One point per column, across the box; heights relative to the
        // highest column.
        QPainterPath shape(QPointF(box.left(), box.bottom() + 1));
        for (int c = 0; c < kColumns; ++c) {
            const qreal x = box.left() + (c + 0.5) * box.width() / kColumns;
            const qreal y = box.bottom() + 1 - qreal(columns[c]) * (box.height() - 2) / highest;
            shape.lineTo(x, y);
        }
        shape.lineTo(box.right() + 1, box.bottom() + 1);
        shape.closeSubpath();
        painter.setPen(Qt::NoPen);
        painter.setBrush(kBoxFill);
        painter.drawPath(shape);
    }
    painter.restore();
}
