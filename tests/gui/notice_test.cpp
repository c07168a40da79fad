// SPDX-License-Identifier: GPL-3.0-or-later
// The notice window: shown for its seconds with input blocked, then gone;
// notices never overlap; long texts are cut.

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "gui/toolkit/notice_window.h"
#include "gui/toolkit/placement.h"
#include "gui_fixture.h"
#include "gui/toolkit/toolkit.h"

namespace {
// Shows real notices and looks at them while they are up. ShowNotice() returns only when its
// seconds are over, so a timer armed before the call does the looking from the event loop that
// runs inside it, and the captured values are checked after the return. visibleNotices() finds the
// windows by object name among the top-level widgets, leaving out hidden ones. The placement rules
// are also tested as plain arithmetic on made-up screens, with no window involved.
QList<QWidget*> visibleNotices() {
    QList<QWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "NoticeWindow" && w->isVisible()) out << w;
    return out;
}
}  // namespace

class NoticeTest : public QObject {
    Q_OBJECT
    std::unique_ptr<GuiFixture> m_fixture;
    std::unique_ptr<toolkit::Toolkit> m_tk;

private slots:
    void init() {
        m_fixture = std::make_unique<GuiFixture>();
        m_tk = std::make_unique<toolkit::Toolkit>();
    }
    void cleanup() {
        m_tk.reset();
        m_fixture.reset();
    }

    void blocksInputForItsSecondsThenGoes() {
        QPushButton other("Other");
        int clicks = 0;
        connect(&other, &QPushButton::clicked, [&] { ++clicks; });
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        // These start as false, so if the timer never fires or finds no notice, the checks of
        // shown and busy fail.
        bool posted = false, postedDuring = false, shown = false, undecorated = false, busy = false;
        QString text;
        // Posted before the notice opens, yet it must wait: it has not run at 300 ms, and runs
        // once the loop turns again after the notice.
        m_tk->post([&] { posted = true; });
        QTimer::singleShot(300, &other, [&] {
            const auto notices = visibleNotices();
            shown = notices.size() == 1;
            if (shown) {
                text = notices[0]->findChild<QLabel*>("noticeText")->text();
                undecorated = notices[0]->windowFlags().testFlag(Qt::FramelessWindowHint);
            }
            busy = ShowsBusy(&other);
            QTest::mouseClick(&other, Qt::LeftButton);
            postedDuring = posted;
        });
        QElapsedTimer clock;
        clock.start();
        ShowNotice(nullptr, 1, "Done. Shoot saved to '%s'", "RAM:picture.jpg");
        // 20 ms short of the full second, as timers may fire slightly early.
        QVERIFY(clock.elapsed() >= 980);
        QVERIFY(shown);
        QCOMPARE(text, QString("Done. Shoot saved to 'RAM:picture.jpg'"));
        QVERIFY(undecorated);
        QVERIFY(busy);
        QCOMPARE(clicks, 0);
        QVERIFY(!postedDuring);
        QVERIFY(visibleNotices().isEmpty());
        QVERIFY(!m_tk->isAsleep());
        QTRY_VERIFY(posted);
    }

    void noticesNeverOverlap() {
        int most = 0;
        QTimer sampler;
        // Both calls run one after the other inside their own loops while this samples every 20
        // ms. A result of 0 fails too, so the sampler must have seen a notice.
        connect(&sampler, &QTimer::timeout, [&] { most = std::max(most, int(visibleNotices().size())); });
        sampler.start(20);
        ShowNotice(nullptr, 1, "first");
        ShowNotice(nullptr, 1, "second");
        QCOMPARE(most, 1);
    }

    // The notice goes over the screen that holds most of its window, whole
    // within that screen's available area.
    void placementKeepsItWholeOnTheScreenOfItsWindow() {
        const QList<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
        // The lowest 30 pixels are not available, so a 40-pixel notice can start no lower than
        // 1010.
        const QRect panelled(0, 0, 1920, 1050);  // the first one's area below a panel
        struct Row {
            const char* name;
            QRect window;
            int screen;
            // The notice is centred on the window, then pushed into the area. For "past the
            // bottom" the centre is (299, 1099), which puts the notice at (150, 1080), and 1080 is
            // pulled up to 1050 - 40 = 1010. For "at the right edge" 1750 becomes 1920 - 300 =
            // 1620.
            QPoint notice;  // top-left of a 300 x 40 notice
        } rows[] = {
            {"centred", QRect(760, 440, 400, 200), 0, QPoint(810, 520)},
            {"at the right edge, mostly on the first", QRect(1700, 500, 400, 200), 0, QPoint(1620, 580)},
            {"across the edge, mostly on the second", QRect(1800, 500, 400, 200), 1, QPoint(1920, 580)},
            {"past the bottom", QRect(100, 1000, 400, 200), 0, QPoint(150, 1010)},
            {"above the top left", QRect(-350, -180, 400, 200), 0, QPoint(0, 0)},
            {"on no screen, nearest the second", QRect(4000, 300, 400, 200), 1, QPoint(2900, 380)},
        };
        for (const Row& row : rows) {
            // The screen is chosen by its full rectangle, by where most of the window lies: at x
            // 1700, 220 of the 400 columns are on the first screen; at x 1800 only 120 are. The
            // notice is then placed in the available area.
            const int screen = toolkit::ScreenHolding(row.window, screens);
            QVERIFY2(screen == row.screen, row.name);
            const QRect area = screen == 0 ? panelled : screens[1];
            const QPoint at = toolkit::PlaceWithin(QSize(300, 40), row.window.center(), area);
            QVERIFY2(at == row.notice, row.name);
            QVERIFY2(area.contains(QRect(at, QSize(300, 40))), row.name);
        }
        // Larger than the area: its top-left corner stays in it.
        QCOMPARE(toolkit::PlaceWithin(QSize(3000, 40), QPoint(100, 100), screens[1]), QPoint(1920, 81));
        // With no screens the result is -1, which must not be used as an index.
        QCOMPARE(toolkit::ScreenHolding(QRect(0, 0, 10, 10), {}), -1);
    }

    // On the platform itself: windows near each edge and corner.
    void aNoticeNearTheEdgeIsWholeOnScreen_data() {
        QTest::addColumn<QPoint>("corner");  // of the window, in parts of the free room
        QTest::addColumn<QString>("name");   // the file the notice names
        // Wide, so that centred over a window at the edge it would stick out.
        const QString wide(60, 'x');
        QString deep;  // one word wider than the screen
        // Gives 530 characters without a space, still below the 1023 at which a notice is cut, so
        // the whole path can be expected in the text.
        for (int i = 0; i < 60; ++i) deep += "/folder" + QString::number(i);
        QTest::newRow("top left") << QPoint(0, 0) << wide;
        QTest::newRow("right") << QPoint(100, 50) << wide;
        QTest::newRow("bottom right") << QPoint(100, 100) << wide;
        QTest::newRow("bottom") << QPoint(50, 100) << wide;
        QTest::newRow("a path wider than the screen") << QPoint(100, 100) << deep;
    }
    void aNoticeNearTheEdgeIsWholeOnScreen() {
        QFETCH(QPoint, corner);
        QFETCH(QString, name);
        QWidget window;
        window.resize(200, 120);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // The corner is a percentage of the room left beside the window: 0 puts it at the left or
        // top edge, 50 in the middle, and 100 flush with the right or bottom edge.
        window.move(area.left() + (area.width() - 200) * corner.x() / 100,
                    area.top() + (area.height() - 120) * corner.y() / 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // ShowNotice() is given no window below, so the test window is made the active one first.
        QApplication::setActiveWindow(&window);
        QRect shown;
        // Starts as true, and the rectangle above starts empty, so a notice that was never seen
        // cannot pass.
        bool clipped = true;
        QString text;
        QTimer::singleShot(300, [&] {
            if (auto notices = visibleNotices(); !notices.isEmpty()) {
                shown = notices[0]->frameGeometry();
                const auto* label = notices[0]->findChild<QLabel*>("noticeText");
                // Wrapped, the narrowest it can be is its longest word.
                clipped = label->minimumSizeHint().width() > label->width();
                text = label->text();
            }
        });
        ShowNotice(nullptr, 1, "Done. Shoot saved to '%s'", name.toUtf8().constData());
        QVERIFY(!shown.isEmpty());
        QVERIFY(!clipped);
        // The path must wrap with its text unchanged; shortening it to fit would fail here.
        QCOMPARE(text, "Done. Shoot saved to '" + name + "'");
        QVERIFY2(
            window.screen()->availableGeometry().contains(shown),
            qPrintable(QString("%1,%2 %3x%4").arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())));
    }

    void longTextIsCutTo1023Characters() {
        const std::string longText(1500, 'x');
        // Not a possible length, so a notice missed by the timer differs from one with an empty
        // text.
        int length = -1;
        QTimer::singleShot(50, [&] {
            if (auto notices = visibleNotices(); !notices.isEmpty())
                length = int(notices[0]->findChild<QLabel*>("noticeText")->text().size());
        });
        ShowNotice(nullptr, 1, "%s", longText.c_str());
        QCOMPARE(length, 1023);
    }
};

QTEST_MAIN(NoticeTest)
#include "notice_test.moc"
