#include "camera/last_picture.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>

#include "usb/camera_session.h"

namespace {
// Until a view says how large it shows the picture.
const QSize kDefaultBound(640, 480);
}  // namespace

FittedPicture ReadFittedPicture(const QString& path, QSize bound) {
    FittedPicture out;
    // A device or pipe would block the reader for good.
    if (!QFileInfo(path).isFile()) return out;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty()) return out;
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize shown = turned ? stored.transposed() : stored;
    if (bound.isValid() && (shown.width() > bound.width() || shown.height() > bound.height())) {
        // The JPEG reader decodes straight at a fraction of the size.
        const QSize fit = shown.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        reader.setScaledSize(turned ? fit.transposed() : fit);
    }
    QImage image;
    if (!reader.read(&image)) return out;
    out.image = std::move(image);
    out.pixelSize = shown;
    return out;
}

LastPicture::LastPicture(CameraSession* session, QObject* parent) : QObject(parent) {
    m_pool.setMaxThreadCount(1);
    // Either may go first: the session's window or this.
    if (session) {
        session->pictureSaved = [self = QPointer<LastPicture>(this)](const std::string& path, uint64_t bytes) {
            if (self) self->taken(QFile::decodeName(QByteArray::fromStdString(path)), bytes);
        };
    }
}

LastPicture::~LastPicture() {
    m_pool.clear();
    m_pool.waitForDone();
}

void LastPicture::taken(const QString& path, uint64_t bytes) {
    m_path = QFileInfo(path).absoluteFilePath();
    m_bytes = bytes;
    m_image = QImage();
    m_pixelSize = QSize();
    m_decoded = false;
    decode();
    emit changed();
}

void LastPicture::setBound(QSize bound) {
    if (bound.isEmpty() || bound == m_bound) return;
    m_bound = bound;
    if (!m_decoded || m_image.isNull()) return;
    // Smaller is served by scaling what is there; larger is read again,
    // up to the picture's own size.
    const QSize wanted = m_pixelSize.width() <= bound.width() && m_pixelSize.height() <= bound.height()
                             ? m_pixelSize
                             : m_pixelSize.scaled(bound, Qt::KeepAspectRatio);
    if (wanted.width() > m_image.width() || wanted.height() > m_image.height()) decode();
}

void LastPicture::decode() {
    const QSize bound = m_bound.isValid() ? m_bound : kDefaultBound;
    const uint64_t generation = ++m_generation;
    const QString path = m_path;
    // Only the newest request counts: one still queued is dropped unread.
    m_pool.clear();
    // The destructor waits for the worker, so this outlives the task; a
    // result that arrives after it is gone is dropped with its event.
    m_pool.start([this, path, bound, generation] {
        FittedPicture picture = ReadFittedPicture(path, bound);
        QMetaObject::invokeMethod(
            this,
            [this, generation, picture = std::move(picture)]() mutable {
                if (generation != m_generation) return;
                m_image = std::move(picture.image);
                m_pixelSize = picture.pixelSize;
                m_finished = generation;
                m_decoded = true;
                emit changed();
            },
            Qt::QueuedConnection);
    });
}
