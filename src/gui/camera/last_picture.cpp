// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/camera/last_picture.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QImageReader>
#include <QPointer>
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "core/camera/download.h"
#include "core/usb/camera_session.h"

namespace {
// Until a view says how large it shows the picture.
const QSize kDefaultBound(640, 480);
// Bytes the reader has taken before they are dropped from the stream.
constexpr qint64 kKeepRead = 256 * 1024;
// More than any image format's check reads.
constexpr qint64 kHeadBytes = 64 * 1024;

FittedPicture ReadFitted(QImageReader& reader, QSize bound) {
    FittedPicture out;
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
}  // namespace

FittedPicture ReadFittedPicture(const QString& path, QSize bound) {
    // A device or pipe would block the reader for good.
    if (!QFileInfo(path).isFile()) return {};
    QImageReader reader(path);
    return ReadFitted(reader, bound);
}

FittedPicture ReadFittedPicture(QIODevice* device, QSize bound) {
    QImageReader reader(device, "jpeg");
    return ReadFitted(reader, bound);
}

// The bytes of the download being followed, handed from the GUI thread to
// the worker that decodes them.
struct LastPicture::Stream {
    std::mutex lock;
    std::condition_variable more;
    QByteArray bytes;
    bool ended = false;
    bool saved = false;
};

namespace {

// The stream as the worker's reader sees it: a read waits for the next
// block, and the end of the download is the end of the device.
class StreamDevice final : public QIODevice {
public:
    explicit StreamDevice(std::shared_ptr<LastPicture::Stream> stream) : m_stream(std::move(stream)) {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    // Waits, holding no lock of Qt's, until the stream has a head of bytes
    // or has ended: Qt looks for the format under a lock of its image
    // plugins, and a read that waited there would hold every other image
    // read of the program (the GUI thread's too) until the next block.
    void waitForHead(qint64 bytes) {
        std::unique_lock<std::mutex> hold(m_stream->lock);
        m_stream->more.wait(hold, [&] { return m_stream->ended || m_stream->bytes.size() >= bytes; });
    }

protected:
    qint64 readData(char* data, qint64 max) override {
        std::unique_lock<std::mutex> hold(m_stream->lock);
        m_stream->more.wait(hold, [this] { return m_stream->ended || m_pos < m_stream->bytes.size(); });
        // A download that broke off gives no picture.
        if (m_stream->ended && !m_stream->saved) return -1;
        const qint64 n = std::min<qint64>(max, m_stream->bytes.size() - m_pos);
        if (n <= 0) return -1;
        memcpy(data, m_stream->bytes.constData() + m_pos, size_t(n));
        m_pos += n;
        // What was read goes, so the copy stays about as small as the
        // reader's lag behind the download; in steps that keep the moves
        // cheap.
        if (m_pos >= kKeepRead && 2 * m_pos >= m_stream->bytes.size()) {
            m_stream->bytes.remove(0, m_pos);
            m_pos = 0;
        }
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::shared_ptr<LastPicture::Stream> m_stream;
    qint64 m_pos = 0;
};

// What the session calls during a download; either the session or the
// picture may go first.
class Follower final : public PictureWatcher {
public:
    explicit Follower(LastPicture* picture) : m_picture(picture) {}
    void started(const std::string& path, uint64_t bytes) override {
        if (m_picture) m_picture->downloadStarted(QFile::decodeName(QByteArray::fromStdString(path)), bytes);
    }
    void received(const unsigned char* data, size_t size) override {
        if (m_picture) m_picture->downloadReceived(data, size);
    }
    void ended(bool saved) override {
        if (m_picture) m_picture->downloadEnded(saved);
    }

private:
    QPointer<LastPicture> m_picture;
};

}  // namespace

LastPicture::LastPicture(CameraSession* session, QObject* parent) : QObject(parent) {
    m_pool.setMaxThreadCount(1);
    if (session) session->pictureWatcher = std::make_shared<Follower>(this);
}

LastPicture::~LastPicture() {
    downloadEnded(false);  // a worker waiting for bytes ends
    m_pool.clear();
    m_pool.waitForDone();
}

QSize LastPicture::bound() const { return m_bound.isValid() ? m_bound : kDefaultBound; }

void LastPicture::downloadStarted(const QString& path, uint64_t bytes) {
    downloadEnded(false);
    m_incomingPath = path;
    m_incomingBytes = bytes;
    auto stream = std::make_shared<Stream>();
    m_stream = stream;
    m_early.reset();
    // Its result is taken only if the download ends saved.
    const uint64_t generation = ++m_generation;
    m_streamGeneration = generation;
    const QSize fit = bound();
    m_pool.clear();
    // The destructor waits for the worker, so this outlives the task; a
    // result that comes after it is gone is dropped with its event.
    m_pool.start([this, stream, fit, generation] {
        StreamDevice device(stream);
        device.waitForHead(kHeadBytes);
        FittedPicture picture = ReadFittedPicture(&device, fit);
        QMetaObject::invokeMethod(
            this, [this, generation, picture = std::move(picture)]() mutable { accept(generation, picture, true); },
            Qt::QueuedConnection);
    });
}

void LastPicture::downloadReceived(const unsigned char* data, size_t size) {
    if (!m_stream) return;
    {
        const std::lock_guard<std::mutex> hold(m_stream->lock);
        m_stream->bytes.append(reinterpret_cast<const char*>(data), qsizetype(size));
    }
    m_stream->more.notify_one();
}

void LastPicture::downloadEnded(bool saved) {
    if (!m_stream) return;
    {
        const std::lock_guard<std::mutex> hold(m_stream->lock);
        m_stream->ended = true;
        m_stream->saved = saved;
    }
    m_stream->more.notify_one();
    m_stream.reset();
    const bool streamCounts = m_streamGeneration == m_generation;
    if (!saved) {
        // Whatever the worker makes of it is dropped; the last picture
        // stays, read again if its own read was cut short for the download.
        ++m_generation;
        if (!isEmpty() && !m_decoded)
            decodeFile();
        else
            m_finished = m_generation;
        return;
    }
    m_path = QFileInfo(m_incomingPath).absoluteFilePath();
    m_bytes = m_incomingBytes;
    m_image = QImage();
    m_pixelSize = QSize();
    m_decoded = false;
    if (!streamCounts) {
        decodeFile();  // the stream's read was overtaken
    } else if (m_early) {
        FittedPicture picture = std::move(*m_early);
        m_early.reset();
        accept(m_streamGeneration, std::move(picture), true);
    }
    emit changed();
    emit pictureSaved(m_path);
}

void LastPicture::show(const QString& path) {
    const QString absolute = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    if (absolute == m_path && (m_decoded || decoding())) return;
    m_path = absolute;
    m_bytes = absolute.isEmpty() ? 0 : uint64_t(std::max<qint64>(QFileInfo(absolute).size(), 0));
    m_image = QImage();
    m_pixelSize = QSize();
    m_decoded = false;
    if (absolute.isEmpty()) {
        m_finished = ++m_generation;
    } else {
        decodeFile();
    }
    emit changed();
}

void LastPicture::accept(uint64_t generation, FittedPicture picture, bool fromStream) {
    if (generation != m_generation) return;
    if (fromStream && m_stream) {
        // Read before the download reported its end: it is not the last
        // picture yet.
        m_early = std::move(picture);
        return;
    }
    // What the stream could not read (not a JPEG, say) is tried from the
    // file, with every reader there is.
    if (fromStream && picture.image.isNull()) {
        decodeFile();
        return;
    }
    m_image = std::move(picture.image);
    m_pixelSize = picture.pixelSize;
    m_finished = generation;
    m_decoded = true;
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
    // Back from 100%, a whole picture is not kept for a small view.
    if (wanted.width() > m_image.width() || wanted.height() > m_image.height() ||
        (m_image.width() > 2 * wanted.width() && m_image.height() > 2 * wanted.height()))
        decodeFile();
}

void LastPicture::decodeFile() {
    const uint64_t generation = ++m_generation;
    const QString path = m_path;
    const QSize fit = bound();
    // Only the newest request counts: one still queued is dropped unread.
    m_pool.clear();
    m_pool.start([this, path, fit, generation] {
        FittedPicture picture = ReadFittedPicture(path, fit);
        QMetaObject::invokeMethod(
            this, [this, generation, picture = std::move(picture)]() mutable { accept(generation, picture, false); },
            Qt::QueuedConnection);
    });
}
