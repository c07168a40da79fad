// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the last picture to fit the Picture page: scaled down with its
// aspect kept, never up, and files that are no picture (or would block the
// reader) shown without one.

#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <sys/stat.h>

#include <QAbstractItemModelTester>

#include "gui/camera/last_picture.h"
#include "gui/camera/picture_view.h"
#include "gui/camera/session_strip.h"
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

    // A download of the file's bytes, saved.
    static void deliver(LastPicture& last, const QString& path) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        last.downloadStarted(path, uint64_t(bytes.size()));
        last.downloadReceived(reinterpret_cast<const uchar*>(bytes.constData()), size_t(bytes.size()));
        last.downloadEnded(true);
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

    // The line beneath the picture where it does not fit: the pixel size
    // goes first (whole, never cut to "20... x 1536"), then the name is
    // shortened in the middle; the bytes stay while there is room.
    void theCaptionGivesWayInItsOrder_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("pixels");
        QTest::addColumn<bool>("bytes");
        QTest::addColumn<bool>("nameWhole");
        QTest::newRow("fits") << "p_0001.jpg" << 320 << true << true << true;
        QTest::newRow("name kept, size left out") << "x_20261221_0001.jpg" << 320 << false << true << true;
        QTest::newRow("long name shortened")
            << "catalogue_page_with_a_long_descriptive_name_0001.jpg" << 320 << false << true << false;
        QTest::newRow("narrow") << "catalogue_page_with_a_long_descriptive_name_0001.jpg" << 120 << false << false
                                << false;
    }
    void theCaptionGivesWayInItsOrder() {
        QFETCH(QString, name);
        QFETCH(int, width);
        QFETCH(bool, pixels);
        QFETCH(bool, bytes);
        QFETCH(bool, nameWhole);
        LastPicture last(nullptr);
        deliver(last, jpeg(name, QSize(640, 480)));
        QTRY_VERIFY(last.decoded());
        PictureView view(&last);
        view.resize(width, 260);
        const QString whole = view.caption();
        const QString size = QString::fromUtf8("640 \u00d7 480");
        QVERIFY(whole.startsWith(name + QString::fromUtf8(" \u00b7 ") + size));
        const QString byteText = whole.mid(whole.lastIndexOf(QString::fromUtf8(" \u00b7 ")));
        const QString shown = view.shownCaption();
        QCOMPARE(shown.contains(size), pixels);
        QVERIFY2(pixels || !shown.contains(QChar(0x00d7)), qPrintable(shown));
        QCOMPARE(shown.endsWith(byteText), bytes);
        QCOMPARE(shown.startsWith(name), nameWhole);
        QVERIFY2(view.fontMetrics().horizontalAdvance(shown) <= view.captionRect().width(), qPrintable(shown));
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
        deliver(last, jpeg("a.jpg", QSize(1600, 1200)));
        deliver(last, jpeg("b.jpg", QSize(800, 800)));
        QVERIFY(last.decoding());
        QTRY_VERIFY(last.decoded());
        QVERIFY(!last.decoding());
        QCOMPARE(last.path(), m_fixture->path("b.jpg"));
        QCOMPARE(last.bytes(), uint64_t(QFileInfo(m_fixture->path("b.jpg")).size()));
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

    // A download followed block by block: read from its bytes while they
    // come (the file named is never read here, it does not exist), taken
    // only when it ends saved.
    void downloadsAreReadAsTheyArrive() {
        LastPicture last(nullptr);
        last.setBound(QSize(320, 240));
        QFile file(jpeg("first.jpg", QSize(1600, 1200)));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const auto feed = [&](const QString& name, qsizetype upTo, bool end, bool saved) {
            last.downloadStarted(m_fixture->path(name), uint64_t(bytes.size()));
            for (qsizetype at = 0; at < upTo; at += 10000)
                last.downloadReceived(reinterpret_cast<const uchar*>(bytes.constData()) + at,
                                      size_t(std::min<qsizetype>(10000, upTo - at)));
            if (end) last.downloadEnded(saved);
        };
        feed("never-written.jpg", bytes.size(), false, false);
        QTest::qWait(50);
        QVERIFY(last.isEmpty());  // not before the download ends
        last.downloadEnded(true);
        QCOMPARE(last.path(), m_fixture->path("never-written.jpg"));
        QTRY_VERIFY(last.decoded());
        QCOMPARE(last.image().size(), QSize(320, 240));
        QCOMPARE(last.pixelSize(), QSize(1600, 1200));

        // Broken off halfway: the last picture stays as it was.
        feed("broken.jpg", bytes.size() / 2, true, false);
        QVERIFY(!last.decoding());
        QTest::qWait(50);
        QCOMPARE(last.path(), m_fixture->path("never-written.jpg"));
        QCOMPARE(last.image().size(), QSize(320, 240));

        // Bytes that are no JPEG are read from the file, by its own reader.
        QImage png(QSize(100, 50), QImage::Format_RGB32);
        png.fill(Qt::red);
        QVERIFY(png.save(m_fixture->path("shot.png"), "PNG"));
        QFile pngFile(m_fixture->path("shot.png"));
        QVERIFY(pngFile.open(QIODevice::ReadOnly));
        const QByteArray pngBytes = pngFile.readAll();
        last.downloadStarted(m_fixture->path("shot.png"), uint64_t(pngBytes.size()));
        last.downloadReceived(reinterpret_cast<const uchar*>(pngBytes.constData()), size_t(pngBytes.size()));
        last.downloadEnded(true);
        QTRY_VERIFY(last.decoded());
        QCOMPARE(last.image().size(), QSize(100, 50));
    }

    // Going away while a download is followed ends its reader.
    void goingAwayMidDownloadDoesNotHang() {
        auto last = std::make_unique<LastPicture>(nullptr);
        last->downloadStarted(m_fixture->path("x.jpg"), 50000);
        const QByteArray start("\xff\xd8\xff", 3);
        last->downloadReceived(reinterpret_cast<const uchar*>(start.constData()), 3);
        QTest::qWait(20);
        last.reset();
    }

    // Pictures deleted from disk leave the session's list, found by a
    // listing of their folder off the GUI thread; scattered ones and a
    // run of neighbours alike.
    void picturesGoneFromTheirFolderLeaveTheList() {
        SessionPictures pictures(nullptr);
        QAbstractItemModelTester tester(&pictures, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QStringList paths;
        for (int i = 0; i < 8; ++i) {
            paths << m_fixture->path(QString("s%1.jpg").arg(i));
            QFile file(paths.back());
            QVERIFY(file.open(QIODevice::WriteOnly));
            pictures.add(paths.back());
        }
        for (int i : {0, 2, 3, 4, 7}) QVERIFY(QFile::remove(paths[i]));
        pictures.checkFolders();
        QTRY_COMPARE(pictures.rowCount(), 3);
        QCOMPARE(pictures.path(0), paths[6]);
        QCOMPARE(pictures.path(1), paths[5]);
        QCOMPARE(pictures.path(2), paths[1]);
    }
};

QTEST_MAIN(LastPictureTest)
#include "last_picture_test.moc"
