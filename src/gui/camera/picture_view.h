// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Picture page's picture area: the last picture taken, scaled to fit
// with its aspect kept, and beneath it its file name, pixel size and byte
// size. A double-click (or Enter) opens it in the desktop's image viewer.
// With Show histogram on, the picture's histogram is drawn over it as over
// the viewfinder. At 100% ("1", or the button in the corner) the picture is
// read whole and shown pixel for pixel, moved by dragging or the arrow keys,
// for checking focus.

#include <QPointF>
#include <QPointer>
#include <QWidget>

#include "core/viewfinder/luma_histogram.h"

class LastPicture;

class PictureView final : public QWidget {
    Q_OBJECT
public:
    // picture may be null: the area then stays empty.
    explicit PictureView(LastPicture* picture, QWidget* parent = nullptr);

    // The line beneath the picture; empty before the first picture.
    QString caption() const;
    // The caption as drawn in captionRect(): where it does not fit, the
    // pixel size is left out, then the name shortened in the middle.
    QString shownCaption() const;
    // Where the picture is drawn (the area above the caption line).
    QRect pictureRect() const;
    // Where the caption is drawn: beneath the picture, clear of the 100%
    // button in the corner (by as much on the left, so it stays centred).
    QRect captionRect() const;
    // Opens the picture in the desktop's viewer; false (logged) when there
    // is none or it could not be started.
    bool openPicture();
    bool actualSize() const { return m_actual; }
    void setActualSize(bool on);
    // At 100%: the picture's pixel at the area's centre.
    QPointF centre() const { return m_centre; }
    // The histogram of the picture shown, as last drawn; empty before.
    const ColourHistogram& histogram() const { return m_histogram; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void pictureChanged();
    void sendBound();

    bool showHistogram();
    void panBy(QPointF pixels);
    void placeButton();

    class QToolButton* m_actualButton = nullptr;
    bool m_actual = false;
    QPointF m_centre;
    QSize m_centredFor;  // the picture size m_centre belongs to
    QPoint m_dragFrom;
    bool m_dragging = false;

    QPointer<LastPicture> m_picture;
    ColourHistogram m_histogram;
    qint64 m_counted = 0;  // the cache key of the image counted
    bool m_framingFollowed = false;
};
