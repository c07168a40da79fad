// SPDX-License-Identifier: GPL-3.0-or-later
// The notice window: shown for its seconds with input blocked, then gone;
// notices never overlap; long texts are cut.

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>

#include "gui/toolkit/notice_window.h"
#include "gui_fixture.h"
#include "gui/toolkit/toolkit.h"

namespace {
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
        bool posted = false, postedDuring = false, shown = false, undecorated = false, busy = false;
        QString text;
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
        connect(&sampler, &QTimer::timeout, [&] { most = std::max(most, int(visibleNotices().size())); });
        sampler.start(20);
        ShowNotice(nullptr, 1, "first");
        ShowNotice(nullptr, 1, "second");
        QCOMPARE(most, 1);
    }

    void longTextIsCutTo1023Characters() {
        const std::string longText(1500, 'x');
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
