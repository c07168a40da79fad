// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the viewfinder can draw over its picture to help frame a shot: a
// rule-of-thirds grid and the histogram of the current frame (red, green,
// blue and brightness, with marks where highlights or shadows clip).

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
    void paint(QPainter& painter, const QRect& area, const uint8_t* rgb, int width, int height, int rowBytes, bool grid,
               bool histogram);

    // The histogram of the picture last drawn with it.
    const ColourHistogram& histogram() const { return m_histogram; }

private:
    ColourHistogram m_histogram;
    bool m_counted = false;
};

// The grid's lines at a third and two thirds of the area's width and height.
void DrawThirdsGrid(QPainter& painter, const QRect& area);
// The histogram in the area's bottom-left corner, its highest column
// filling the box: brightness filled, the channels as lines over it, and a
// mark at the box's right or left edge when highlights or shadows clip.
void DrawColourHistogram(QPainter& painter, const QRect& area, const ColourHistogram& histogram);
