#pragma once
// What the viewfinder can draw over its picture to help frame a shot: a
// rule-of-thirds grid and the luminance histogram of the current frame.

#include <QRect>

#include "core/viewfinder/luma_histogram.h"

class QPainter;

class FramingAids {
public:
    // A new frame is in the picture: the histogram is counted again when it
    // is next drawn.
    void newFrame() { m_counted = false; }

    // Draws what is asked for over the picture shown in area; rgb is the
    // picture (width x height RGB rows of rowBytes).
    void paint(QPainter& painter, const QRect& area, const uint8_t* rgb, int width, int height, int rowBytes,
               bool grid, bool histogram);

    // The histogram of the picture last drawn with it.
    const LumaHistogram& histogram() const { return m_histogram; }

private:
    LumaHistogram m_histogram{};
    bool m_counted = false;
};

// The grid's lines at a third and two thirds of the area's width and height.
void DrawThirdsGrid(QPainter& painter, const QRect& area);
// The histogram in the area's bottom-left corner, its highest column
// filling the box.
void DrawLumaHistogram(QPainter& painter, const QRect& area, const LumaHistogram& histogram);
