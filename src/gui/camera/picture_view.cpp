// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/camera/picture_view.h"

#include <QDesktopServices>
#include <algorithm>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QToolButton>
#include <QStyleOptionFocusRect>
#include <QUrl>

#include "gui/camera/last_picture.h"
#include "gui/camera/remote_window.h"
#include "gui/toolkit/control_keys.h"
#include "gui/toolkit/window_host.h"
#include "gui/viewfinder/framing_aids.h"
#include "core/log/log.h"
#include "gui/toolkit/notice_window.h"
#include "core/viewfinder/video_writer.h"  // FormatByteSize

namespace {
// Logical pixels left between the picture area and the line below it, and between the caption and
// the 100% button.
constexpr int kCaptionGap = 2;
constexpr int kErrorNoticeSeconds = 2;
const QString kCaptionSeparator = QString::fromUtf8(" \u00b7 ");
}  // namespace

// Tab gives the view keyboard focus, which the arrow and Return keys need. The button must exist
// before pictureChanged() runs, because that enables or disables it; the direct call at the end
// sets the first state, also when there is no picture object.
PictureView::PictureView(LastPicture* picture, QWidget* parent) : QWidget(parent), m_picture(picture) {
    setObjectName(QStringLiteral("pictureView"));
    setFocusPolicy(Qt::TabFocus);
    m_actualButton = new QToolButton(this);
    m_actualButton->setObjectName(QStringLiteral("actualSizeButton"));
    m_actualButton->setText(QStringLiteral("100%"));
    m_actualButton->setToolTip(QStringLiteral("Show at 100% (1)"));
    m_actualButton->setCheckable(true);
    m_actualButton->setAutoRaise(true);
    // A click on the button leaves the focus where it is, so arrow keys go on panning a view that
    // has it.
    m_actualButton->setFocusPolicy(Qt::NoFocus);
    toolkit::SetControlKey(m_actualButton, QKeySequence(Qt::Key_1));
    connect(m_actualButton, &QToolButton::toggled, this, &PictureView::setActualSize);
    if (m_picture) connect(m_picture, &LastPicture::changed, this, &PictureView::pictureChanged);
    pictureChanged();
}

// Both the button's toggled signal and direct calls end up here. The early return makes a repeated
// request harmless, and the blocker keeps setChecked() from calling back into this method.
void PictureView::setActualSize(bool on) {
    if (on == m_actual) return;
    m_actual = on;
    {
        const QSignalBlocker quiet(m_actualButton);
        m_actualButton->setChecked(on);
    }
    // An invalid size matches no picture, so the next paint at 100% starts from the middle.
    m_centredFor = QSize();
    setCursor(on ? Qt::OpenHandCursor : Qt::PointingHandCursor);
    sendBound();
    update();
}

// Moves the point shown at the middle of the view, counted in pixels of the whole picture. No
// limit is applied here: paintEvent() clamps the sum and stores it back.
void PictureView::panBy(QPointF pixels) {
    m_centre += pixels;
    update();
}

void PictureView::placeButton() {
    const QSize hint = m_actualButton->sizeHint();
    m_actualButton->setGeometry(width() - hint.width(), height() - hint.height(), hint.width(), hint.height());
}

QString PictureView::caption() const {
    if (!m_picture || m_picture->isEmpty()) return {};
    QStringList parts{QFileInfo(m_picture->path()).fileName()};
    const QSize pixels = m_picture->pixelSize();
    // The size is unknown until a decode has succeeded; till then the caption is just name and
    // bytes.
    if (pixels.isValid()) parts << QString::fromUtf8("%1 \u00d7 %2").arg(pixels.width()).arg(pixels.height());
    parts << QString::fromStdString(FormatByteSize(m_picture->bytes()));
    return parts.join(kCaptionSeparator);
}

QString PictureView::shownCaption() const {
    const QString whole = caption();
    const int room = captionRect().width();
    const QFontMetrics metrics = fontMetrics();
    if (whole.isEmpty() || metrics.horizontalAdvance(whole) <= room) return whole;
    // Which picture it is matters most, then its bytes; the pixel size,
    // as a rule the same all session, gives way first, never cut in two.
    const QString name = QFileInfo(m_picture->path()).fileName();
    const QString bytes = kCaptionSeparator + QString::fromStdString(FormatByteSize(m_picture->bytes()));
    // With 200 pixels of room and 60 for the bytes, the name gets 140. If not even three letters
    // and an ellipsis fit in what is left, the bytes go too and the name has the whole room.
    const int left = room - metrics.horizontalAdvance(bytes);
    if (left >= metrics.horizontalAdvance(name.left(3) + QChar(0x2026)))
        return metrics.elidedText(name, Qt::ElideMiddle, left) + bytes;
    return metrics.elidedText(name, Qt::ElideMiddle, room);
}

// The area above the caption line, which is as high as the taller of text and button. In a view
// 300 high with text of 16 and a button of 24, the line takes 26 and the picture 274.
QRect PictureView::pictureRect() const {
    const int line =
        std::max(fontMetrics().height(), m_actualButton ? m_actualButton->sizeHint().height() : 0) + kCaptionGap;
    return rect().adjusted(0, 0, 0, -line);
}

QRect PictureView::captionRect() const {
    const QRect area = pictureRect();
    // The button's width is kept clear on both sides, though it stands only on the right, so the
    // caption stays centred under the picture.
    const int clear = m_actualButton->sizeHint().width() + kCaptionGap;
    return QRect(clear, area.bottom() + 1 + kCaptionGap, std::max(width() - 2 * clear, 0),
                 height() - area.height() - kCaptionGap);
}

bool PictureView::openPicture() {
    if (!m_picture || m_picture->isEmpty()) return false;
    // Kept in a named variable because the messages below use its constData() pointer.
    const QByteArray shown = QFile::encodeName(m_picture->path());
    if (!QFileInfo::exists(m_picture->path())) {
        LogMsg(kLogError, "Picture %s is gone", shown.constData());
        ShowNotice(window(), kErrorNoticeSeconds, "Picture %s is gone", shown.constData());
        return false;
    }
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(m_picture->path()))) return true;
    LogMsg(kLogError, "No program to show the picture %s", shown.constData());
    ShowNotice(window(), kErrorNoticeSeconds, "No program to show the picture %s", shown.constData());
    return false;
}

void PictureView::pictureChanged() {
    const bool any = m_picture && !m_picture->isEmpty();
    setToolTip(any ? m_picture->path() : QString());
    setCursor(!any ? Qt::ArrowCursor : m_actual ? Qt::OpenHandCursor : Qt::PointingHandCursor);
    m_actualButton->setEnabled(any);
    // The whole picture is read for 100%.
    if (m_actual) sendBound();
    update();
}

// Besides answering whether the histogram is on, this signs the view up once for repaints when the
// framing aids change. That waits until the view is inside a remote window with a host; before
// that the answer is false.
bool PictureView::showHistogram() {
    auto* remote = qobject_cast<RemoteControlWindow*>(window());
    toolkit::WindowHost* host = remote ? remote->record().application : nullptr;
    if (!host) return false;
    if (!m_framingFollowed) {
        host->repaintOnFramingChange(this);
        m_framingFollowed = true;
    }
    return host->framing().histogram;
}

// Bounds are in device pixels: an area of 400 by 274 at a ratio of 2 asks for 800 by 548. At 100%
// with the size still unknown, the view's own size serves until a decode reports it.
void PictureView::sendBound() {
    if (!m_picture) return;
    const QSize whole = m_picture->pixelSize();
    if (m_actual && whole.isValid())
        m_picture->setBound(whole);
    else
        m_picture->setBound(pictureRect().size() * devicePixelRatioF());
}

void PictureView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeButton();
    sendBound();
}

void PictureView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    showHistogram();  // repainted when it is switched
    sendBound();
}

void PictureView::paintEvent(QPaintEvent*) {
    if (!m_picture || m_picture->isEmpty()) return;
    QPainter painter(this);
    const QRect area = pictureRect();
    const QImage image = m_picture->image();
    const QSize whole = m_picture->pixelSize();
    if (!image.isNull() && m_actual && whole.isValid()) {
        // Pixel for pixel; a smaller read stands in until the whole one is in.
        const qreal dpr = devicePixelRatioF();
        // Only a change of size recentres, so the next picture of the same size opens at the same
        // spot, handy for comparing details.
        if (m_centredFor != whole) {
            m_centre = QPointF(whole.width() / 2.0, whole.height() / 2.0);
            m_centredFor = whole;
        }
        const QSizeF room = QSizeF(area.size()) * dpr;
        const auto clampAxis = [](qreal c, qreal size, qreal view) {
            return size <= view ? size / 2 : std::clamp(c, view / 2, size - view / 2);
        };
        // For a picture 6000 wide in a view of 800, the centre stays within 400 to 5600; one 600
        // wide is held at 300. Storing the result keeps pans beyond an edge from adding up.
        m_centre = QPointF(clampAxis(m_centre.x(), whole.width(), room.width()),
                           clampAxis(m_centre.y(), whole.height(), room.height()));
        // Puts m_centre at the middle of the area. The target takes the whole picture's size, so a
        // smaller read is stretched over the same place.
        const QPointF topLeft = QPointF(area.center()) - m_centre / dpr;
        const QRectF target(topLeft, QSizeF(whole) / dpr);
        painter.save();
        // The target can be far larger than the area and would otherwise cover the caption.
        painter.setClipRect(area);
        painter.drawImage(target, image);
        painter.restore();
    } else if (!image.isNull()) {
        QSize fit = image.size();
        const QSize room = area.size() * devicePixelRatioF();
        // Only ever shrinks. An image of 1600 by 1200 in room for 800 by 548 becomes 730 by 548,
        // then 365 by 274 logical pixels at a ratio of 2.
        if (fit.width() > room.width() || fit.height() > room.height()) fit = fit.scaled(room, Qt::KeepAspectRatio);
        fit /= devicePixelRatioF();
        QRect target(QPoint(), fit);
        target.moveCenter(area.center());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, image);
        if (showHistogram()) {
            // Counted once per decoded image; repaints for focus or size reuse the result.
            if (m_counted != image.cacheKey()) {
                // The viewfinder's sample of the picture as decoded for
                // the page: the shape of the whole picture.
                const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
                CountColours(rgb.constBits(), rgb.width(), rgb.height(), int(rgb.bytesPerLine()), kDisplayColourStep,
                             &m_histogram);
                m_counted = image.cacheKey();
            }
            DrawColourHistogram(painter, target, m_histogram);
        }
    } else if (m_picture->decoded()) {
        // The decode ended without an image. While one is still running, the area stays blank
        // above the caption.
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(area, Qt::AlignCenter, QStringLiteral("No preview"));
    }
    const QRect line = captionRect();
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(line, Qt::AlignHCenter | Qt::AlignVCenter, shownCaption());
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

void PictureView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        openPicture();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void PictureView::mousePressEvent(QMouseEvent* event) {
    if (m_actual && event->button() == Qt::LeftButton) {
        m_dragging = true;
        m_dragFrom = event->position().toPoint();
        setCursor(Qt::ClosedHandCursor);
        return;
    }
    QWidget::mousePressEvent(event);
}

void PictureView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging) return QWidget::mouseMoveEvent(event);
    const QPoint now = event->position().toPoint();
    // The centre moves against the pointer, so the picture follows the hand: 10 logical pixels to
    // the left at a ratio of 2 add 20 to the centre.
    panBy(QPointF(m_dragFrom - now) * devicePixelRatioF());
    m_dragFrom = now;
}

void PictureView::mouseReleaseEvent(QMouseEvent* event) {
    if (m_dragging && event->button() == Qt::LeftButton) {
        m_dragging = false;
        // The mode can be switched by key during a drag, so the cursor is chosen anew.
        setCursor(m_actual ? Qt::OpenHandCursor : Qt::PointingHandCursor);
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// Return and Enter open the picture in either mode; arrows are taken only at 100% and otherwise go
// on to the base class.
void PictureView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        openPicture();
        return;
    }
    if (m_actual) {
        // A tenth of the view a step.
        const qreal x = pictureRect().width() * devicePixelRatioF() / 10;
        const qreal y = pictureRect().height() * devicePixelRatioF() / 10;
        switch (event->key()) {
        case Qt::Key_Left: panBy({-x, 0}); return;
        case Qt::Key_Right: panBy({x, 0}); return;
        case Qt::Key_Up: panBy({0, -y}); return;
        case Qt::Key_Down: panBy({0, y}); return;
        default: break;
        }
    }
    QWidget::keyPressEvent(event);
}
