// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The last picture taken in this session, from the remote window or a
// script: which file it went to, its size, and a copy decoded to fit where
// it is shown. Decoding runs on a worker thread and follows the download as
// its blocks arrive, so even a large picture is on screen as soon as its
// last block is in, and the window is never held up.

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QThreadPool>
#include <cstdint>
#include <memory>
#include <optional>

struct CameraSession;
class QIODevice;

// A picture read to fit within bound (device pixels; invalid: whole), its
// aspect kept, never enlarged, the camera's orientation applied. image is
// null when the bytes are no picture that can be read; pixelSize is then
// invalid too. Blocks for the read.
struct FittedPicture {
    QImage image;
    QSize pixelSize;  // the whole picture's, as it is shown
};
FittedPicture ReadFittedPicture(const QString& path, QSize bound);
FittedPicture ReadFittedPicture(QIODevice* device, QSize bound);

class LastPicture : public QObject {
    Q_OBJECT
public:
    // Follows the session's downloads (none when session is null).
    explicit LastPicture(CameraSession* session, QObject* parent = nullptr);
    ~LastPicture() override;

    // The download being followed: decoded while it arrives; it becomes the
    // last picture when it ends saved, and is dropped otherwise.
    void downloadStarted(const QString& path, uint64_t bytes);
    void downloadReceived(const unsigned char* data, size_t size);
    void downloadEnded(bool saved);

    bool isEmpty() const { return m_path.isEmpty(); }
    QString path() const { return m_path; }
    uint64_t bytes() const { return m_bytes; }
    // Until the first decode of this picture ends, both are null/invalid.
    QImage image() const { return m_image; }
    QSize pixelSize() const { return m_pixelSize; }
    bool decoding() const { return m_finished != m_generation; }
    // True once a decode of this picture has ended.
    bool decoded() const { return m_decoded; }

    // The largest size the picture is shown at, in device pixels. A larger
    // one than the image was decoded for reads it again.
    void setBound(QSize bound);
    // Shows a picture already on disk in place of the last one (a pick from
    // the session strip); an empty path shows none. A later download takes
    // over again.
    void show(const QString& path);

    struct Stream;

signals:
    // The picture or its decoded image changed.
    void changed();
    // A download ended with the whole picture in its file (absolute path).
    void pictureSaved(const QString& path);

private:
    void decodeFile();
    void accept(uint64_t generation, FittedPicture picture, bool fromStream);
    QSize bound() const;

    QThreadPool m_pool;
    std::shared_ptr<Stream> m_stream;  // the download being followed
    QString m_incomingPath;
    uint64_t m_incomingBytes = 0;
    uint64_t m_streamGeneration = 0;
    std::optional<FittedPicture> m_early;  // the stream's read, done before the download ended
    QString m_path;
    uint64_t m_bytes = 0;
    QImage m_image;
    QSize m_pixelSize;
    QSize m_bound;
    uint64_t m_generation = 0;  // of the newest decode asked for; older ones are dropped
    uint64_t m_finished = 0;    // of the decode whose result is shown
    bool m_decoded = false;
};
