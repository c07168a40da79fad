#include "gui/camera/picture_view.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QUrl>

#include "gui/camera/last_picture.h"
#include "gui/camera/remote_window.h"
#include "gui/toolkit/window_host.h"
#include "gui/viewfinder/framing_aids.h"
#include "core/log/log.h"
#include "core/viewfinder/video_writer.h"  // FormatByteSize

namespace {
constexpr int kCaptionGap = 2;
}

PictureView::PictureView(LastPicture* picture, QWidget* parent) : QWidget(parent), m_picture(picture) {
    setObjectName(QStringLiteral("pictureView"));
    setFocusPolicy(Qt::TabFocus);
    if (m_picture) connect(m_picture, &LastPicture::changed, this, &PictureView::pictureChanged);
    pictureChanged();
}

QString PictureView::caption() const {
    if (!m_picture || m_picture->isEmpty()) return {};
    QStringList parts{QFileInfo(m_picture->path()).fileName()};
    const QSize pixels = m_picture->pixelSize();
    if (pixels.isValid()) parts << QString::fromUtf8("%1 \u00d7 %2").arg(pixels.width()).arg(pixels.height());
    parts << QString::fromStdString(FormatByteSize(m_picture->bytes()));
    return parts.join(QString::fromUtf8(" \u00b7 "));
}

QRect PictureView::pictureRect() const {
    const int line = fontMetrics().height() + kCaptionGap;
    return rect().adjusted(0, 0, 0, -line);
}

bool PictureView::openPicture() {
    if (!m_picture || m_picture->isEmpty()) return false;
    const QByteArray shown = QFile::encodeName(m_picture->path());
    if (!QFileInfo::exists(m_picture->path())) {
        LogMsg(kLogError, "Picture %s is gone", shown.constData());
        return false;
    }
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(m_picture->path()))) return true;
    LogMsg(kLogError, "No program to show the picture %s", shown.constData());
    return false;
}

void PictureView::pictureChanged() {
    const bool any = m_picture && !m_picture->isEmpty();
    setToolTip(any ? m_picture->path() : QString());
    setCursor(any ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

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

void PictureView::sendBound() {
    if (m_picture) m_picture->setBound(pictureRect().size() * devicePixelRatioF());
}

void PictureView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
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
    if (!image.isNull()) {
        QSize fit = image.size();
        const QSize room = area.size() * devicePixelRatioF();
        if (fit.width() > room.width() || fit.height() > room.height()) fit = fit.scaled(room, Qt::KeepAspectRatio);
        fit /= devicePixelRatioF();
        QRect target(QPoint(), fit);
        target.moveCenter(area.center());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, image);
        if (showHistogram()) {
            if (m_counted != image.cacheKey()) {
                // Every fifth pixel of the picture as decoded for the page,
                // as on the viewfinder: the shape of the whole picture.
                const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
                CountColours(rgb.constBits(), rgb.width(), rgb.height(), int(rgb.bytesPerLine()), kDisplayColourStep,
                             &m_histogram);
                m_counted = image.cacheKey();
            }
            DrawColourHistogram(painter, target, m_histogram);
        }
    } else if (m_picture->decoded()) {
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(area, Qt::AlignCenter, QStringLiteral("No preview"));
    }
    const QRect line(0, area.bottom() + 1 + kCaptionGap, width(), height() - area.height() - kCaptionGap);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(line, Qt::AlignHCenter | Qt::AlignVCenter,
                     fontMetrics().elidedText(caption(), Qt::ElideMiddle, line.width()));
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

void PictureView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        openPicture();
        return;
    }
    QWidget::keyPressEvent(event);
}
