#pragma once
// The last picture taken in this session, from the remote window or a
// script: which file it went to, its size, and a copy decoded to fit where
// it is shown. Decoding runs on a worker thread, so a large picture never
// holds up the window.

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QThreadPool>
#include <cstdint>

struct CameraSession;

// A picture file read to fit within bound (device pixels), its aspect kept
// and the camera's orientation applied. image is null when the file cannot
// be read as a picture; pixelSize is then invalid too. Blocks for the read.
struct FittedPicture {
    QImage image;
    QSize pixelSize;  // the whole picture's, as it is shown
};
FittedPicture ReadFittedPicture(const QString& path, QSize bound);

class LastPicture : public QObject {
    Q_OBJECT
public:
    // Listens to the session's saved pictures until it goes.
    explicit LastPicture(CameraSession* session, QObject* parent = nullptr);
    ~LastPicture() override;

    // A picture was saved to path (bytes long): it becomes the last one and
    // is decoded at the current bound.
    void taken(const QString& path, uint64_t bytes);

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
    // one than the image was decoded for decodes it again.
    void setBound(QSize bound);

signals:
    // The picture or its decoded image changed.
    void changed();

private:
    void decode();

    QThreadPool m_pool;
    QString m_path;
    uint64_t m_bytes = 0;
    QImage m_image;
    QSize m_pixelSize;
    QSize m_bound;
    uint64_t m_generation = 0;  // of the newest decode asked for; older ones are dropped
    uint64_t m_finished = 0;    // of the decode whose result is shown
    bool m_decoded = false;
};
