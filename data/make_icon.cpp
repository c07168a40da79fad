// Draws Snapdeck's program icon (a camera with a remote-control wave) into
// the PNG file named on the command line.

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>

// Paints fixed shapes in pixel coordinates on a transparent 256 by 256 image, back to front, so
// that later shapes cover earlier ones, then encodes the image. Pen and brush carry over from one
// shape to the next until they are set again. The exit code is 2 for a wrong argument count, 1
// when saving fails and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <icon.png>\n", argv[0]);
        return 2;
    }
    constexpr int kSize = 256;
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // Body.
    QLinearGradient body(0, 70, 0, 220);
    body.setColorAt(0, QColor(0x5a, 0x60, 0x6b));
    body.setColorAt(1, QColor(0x2b, 0x2f, 0x36));
    p.setPen(QPen(QColor(0x1d, 0x20, 0x25), 4));
    p.setBrush(body);
    QPainterPath hump;
    // The hump reaches down to y 92 and the body starts at 76, so the body drawn next hides its
    // lower edge.
    hump.addRoundedRect(QRectF(70, 52, 80, 40), 10, 10);
    p.drawPath(hump);
    p.drawRoundedRect(QRectF(20, 76, 216, 148), 24, 24);

    // Shutter button and flash window.
    p.setBrush(QColor(0xd9, 0x3b, 0x30));
    p.setPen(QPen(QColor(0x80, 0x20, 0x1a), 3));
    p.drawRoundedRect(QRectF(176, 62, 36, 18), 6, 6);
    p.setBrush(QColor(0xf4, 0xf1, 0xe4));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(38, 94, 34, 20), 4, 4);

    // Lens.
    const QPointF centre(132, 152);
    p.setBrush(QColor(0x16, 0x18, 0x1c));
    p.setPen(QPen(QColor(0xb8, 0xbe, 0xc8), 6));
    p.drawEllipse(centre, 58, 58);
    QRadialGradient glass(centre + QPointF(-14, -16), 52);
    glass.setColorAt(0, QColor(0x7f, 0xc4, 0xff));
    glass.setColorAt(0.45, QColor(0x23, 0x6e, 0xc2));
    glass.setColorAt(1, QColor(0x0b, 0x1f, 0x3d));
    p.setPen(Qt::NoPen);
    p.setBrush(glass);
    p.drawEllipse(centre, 42, 42);
    p.setBrush(QColor(255, 255, 255, 170));
    p.drawEllipse(centre + QPointF(-16, -18), 10, 8);

    // Remote-control waves.
    p.setBrush(Qt::NoBrush);
    const QPointF button(194, 62);
    p.setPen(QPen(QColor(0x3d, 0xa5, 0x5d), 7, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i) {
        const double r = 26 + 13 * i;
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock:
        // this runs from 20 to 70 degrees, up and to the right.
        p.drawArc(QRectF(button.x() - r, button.y() - r, 2 * r, 2 * r), 20 * 16, 50 * 16);
    }
    // The painter has to let go of the image before it is saved.
    p.end();
    return image.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
