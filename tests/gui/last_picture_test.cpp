// Reading the last picture to fit the Picture page: scaled down with its
// aspect kept, never up, and files that are no picture (or would block the
// reader) shown without one.

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <sys/stat.h>

#include "camera/last_picture.h"
#include "gui_fixture.h"

class LastPictureTest : public QObject {
    Q_OBJECT
    std::unique_ptr<GuiFixture> m_fixture;

    QString jpeg(const QString& name, QSize size) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QPainter(&image).fillRect(0, 0, size.width() / 2, size.height(), Qt::yellow);
        const QString path = m_fixture->path(name);
        if (!image.save(path, "JPEG")) return {};
        return path;
    }

private slots:
    void init() { m_fixture = std::make_unique<GuiFixture>(); }
    void cleanup() { m_fixture.reset(); }

    void picturesAreReadToFit_data() {
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<QSize>("bound");
        QTest::addColumn<QSize>("read");
        QTest::newRow("larger, same aspect") << QSize(2048, 1536) << QSize(320, 240) << QSize(320, 240);
        QTest::newRow("wider than the room") << QSize(2000, 500) << QSize(320, 240) << QSize(320, 80);
        QTest::newRow("taller than the room") << QSize(600, 1200) << QSize(320, 240) << QSize(120, 240);
        QTest::newRow("smaller: not enlarged") << QSize(200, 100) << QSize(320, 240) << QSize(200, 100);
    }
    void picturesAreReadToFit() {
        QFETCH(QSize, stored);
        QFETCH(QSize, bound);
        QFETCH(QSize, read);
        const QString path = jpeg("p.jpg", stored);
        QVERIFY(!path.isEmpty());
        const FittedPicture picture = ReadFittedPicture(path, bound);
        QCOMPARE(picture.pixelSize, stored);
        QCOMPARE(picture.image.size(), read);
        // The colours survive: left yellow, right cyan.
        const QColor left = picture.image.pixelColor(read.width() / 4, read.height() / 2);
        QVERIFY(left.red() > 200 && left.green() > 200 && left.blue() < 60);
    }

    void whatIsNoPictureGivesNone() {
        QFile junk(m_fixture->path("raw.cr2"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(5000, 'x'));
        junk.close();
        const QString fifo = m_fixture->path("pipe.jpg");
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        for (const QString& path : {junk.fileName(), fifo, m_fixture->path("missing.jpg")}) {
            const FittedPicture picture = ReadFittedPicture(path, QSize(320, 240));
            QVERIFY2(picture.image.isNull() && !picture.pixelSize.isValid(), qPrintable(path));
        }
    }

    void theNewestPictureWinsAndALargerRoomReadsAgain() {
        LastPicture last(nullptr);
        QSignalSpy changes(&last, &LastPicture::changed);
        last.setBound(QSize(320, 240));
        last.taken(jpeg("a.jpg", QSize(1600, 1200)), 1111);
        last.taken(jpeg("b.jpg", QSize(800, 800)), 2222);
        QVERIFY(last.decoding());
        QTRY_VERIFY(last.decoded());
        QVERIFY(!last.decoding());
        QCOMPARE(last.path(), m_fixture->path("b.jpg"));
        QCOMPARE(last.bytes(), uint64_t(2222));
        QCOMPARE(last.pixelSize(), QSize(800, 800));
        QCOMPARE(last.image().size(), QSize(240, 240));
        // Let a stale result arrive, if one were still coming.
        QTest::qWait(50);
        QCOMPARE(last.image().size(), QSize(240, 240));
        last.setBound(QSize(200, 200));  // smaller: scaled from what is there
        QVERIFY(!last.decoding());
        last.setBound(QSize(1000, 600));
        QTRY_COMPARE(last.image().size(), QSize(600, 600));
        QVERIFY(changes.count() >= 3);
    }
};

QTEST_MAIN(LastPictureTest)
#include "last_picture_test.moc"
