// SPDX-License-Identifier: GPL-3.0-or-later
// The toolkit layer: sleep and wake, the gate, Delay, control keys, style
// codes and remembered geometry.

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QFileDialog>
#include <QToolButton>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

#include "gui_fixture.h"
#include "gui/toolkit/control_keys.h"
#include "gui/toolkit/file_field.h"
#include "gui/toolkit/remembered.h"
#include "gui/toolkit/style_codes.h"
#include "gui/toolkit/toolkit.h"

namespace {

// A window that counts what reaches it.
class Probe : public QWidget {
public:
    Probe() {
        auto* layout = new QVBoxLayout(this);
        edit = new QLineEdit(this);
        edit->setObjectName("edit");
        button = new QPushButton("&Open", this);
        button->setObjectName("button");
        layout->addWidget(edit);
        layout->addWidget(button);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        // The ampersand in the label gives the button Alt+O from Qt itself. This adds O with no
        // modifier, so `clicks` rises for a mouse press and for the control key alike.
        toolkit::SetControlKey(button, QKeySequence(Qt::Key_O));
        resize(200, 100);
    }
    // A close request as the window system sends it.
    void requestClose() {
        // Marked spontaneous, the event looks like one from outside the program, which a plain
        // `close()` call would not. It goes to the `QWindow`, and `windowHandle()` is null until
        // the native window exists, so the probe must have been shown first. `sendEvent` delivers
        // at once, so callers can check visibility on the next line.
        QCloseEvent ev;
        QSpontaneKeyEvent::setSpontaneous(&ev);
        QApplication::sendEvent(windowHandle(), &ev);
    }
    QLineEdit* edit;
    QPushButton* button;
    // Raised only by the button's `clicked` signal, so input that was dropped leaves it unchanged.
    int clicks = 0;
};

}  // namespace

// Every test slot starts with its own fixture and toolkit, so a sleep count or an open modal
// window left by a failed test cannot leak into the next. The probes live on the slot's stack and
// are gone before `cleanup` runs.
class ToolkitTest : public QObject {
    Q_OBJECT
    std::unique_ptr<GuiFixture> m_fixture;
    // Declared after the fixture so that the toolkit would also go first by default destruction,
    // the order `cleanup` follows explicitly.
    std::unique_ptr<toolkit::Toolkit> m_tk;

private slots:
    void init() {
        m_fixture = std::make_unique<GuiFixture>();
        m_tk = std::make_unique<toolkit::Toolkit>();
    }
    void cleanup() {
        // The reverse of `init`: the toolkit goes while the fixture it was created under still
        // stands.
        m_tk.reset();
        m_fixture.reset();
    }

    void sleepNestsAndDropsInput() {
        Probe w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Two sleeps and one wake leave a count of one, so the program must still be asleep. A
        // plain on/off flag would fail here.
        m_tk->sleep();
        m_tk->sleep();
        m_tk->wake();
        QVERIFY(m_tk->isAsleep());
        QVERIFY(ShowsBusy(&w));
        QTest::mouseClick(w.button, Qt::LeftButton);
        QTest::keyClick(&w, Qt::Key_O);
        w.edit->setFocus();
        QTest::keyClicks(w.edit, "abc");
        // A close request counts as input too: the window has to survive it, as the visibility
        // check below shows.
        w.requestClose();
        QCoreApplication::processEvents();
        QCOMPARE(w.clicks, 0);
        QCOMPARE(w.edit->text(), QString());
        QVERIFY(w.isVisible());

        m_tk->wake();
        QVERIFY(!m_tk->isAsleep());
        QVERIFY(!ShowsBusy(&w));
        // Nothing was queued: dropped input does not arrive after waking.
        QCoreApplication::processEvents();
        QCOMPARE(w.clicks, 0);
        QTest::mouseClick(w.button, Qt::LeftButton);
        QCOMPARE(w.clicks, 1);
        // The same request that was ignored during the sleep now closes the window, which shows
        // that the sleep stopped it and not the way the event was sent.
        w.requestClose();
        QVERIFY(!w.isVisible());
    }

    void windowShownWhileAsleepIsBusyToo() {
        // Sleep begins before the probe exists, so the busy state must be applied when a window
        // appears and not just to those open at the time. The guard is declared first and
        // therefore outlives the probe.
        toolkit::SleepGuard asleep(m_tk.get());
        Probe w;
        w.show();
        QVERIFY(ShowsBusy(&w));
    }

    void modalWindowKeepsItsInput() {
        Probe other;
        other.show();
        Probe modal;
        modal.setObjectName("modal");
        // Called before `show`, so the window is already known as the modal one when it appears
        // and is not marked busy with the others.
        m_tk->beginModal(&modal);
        modal.show();
        QVERIFY(ShowsBusy(&other));
        QVERIFY(!ShowsBusy(&modal));
        QTest::mouseClick(modal.button, Qt::LeftButton);
        QTest::mouseClick(other.button, Qt::LeftButton);
        QCOMPARE(modal.clicks, 1);
        QCOMPARE(other.clicks, 0);
        // Its plain-key shortcut reaches the shortcut object, not a widget.
        QVERIFY(QTest::qWaitForWindowExposed(&modal));
        QApplication::setActiveWindow(&modal);
        modal.button->setFocus();
        QTest::keyClick(&modal, Qt::Key_O);
        // One click from the mouse and one from the O key.
        QCOMPARE(modal.clicks, 2);
        // An open modal window keeps the toolkit from being idle even though nothing called
        // `sleep`; `endModal` has to restore that.
        QVERIFY(!m_tk->isIdle());
        m_tk->endModal(&modal);
        QVERIFY(m_tk->isIdle());
    }

    void gateHoldsCallsUntilIdleThenRunsThemInOrder() {
        QStringList ran;
        m_tk->post([&] { ran << "a"; });
        QVERIFY(ran.isEmpty());  // after the current event, never inside it
        // No event loop has turned since "a" was posted, so that call is still pending and is held
        // along with "b".
        m_tk->sleep();
        m_tk->post([&] { ran << "b"; });
        // Gives the event loop time to run the calls, so an empty list means they were held and
        // not merely that nothing had been processed yet.
        QTest::qWait(30);
        QCOMPARE(ran, QStringList());
        m_tk->wake();
        // Posted when the gate is open again but with "a" and "b" perhaps still waiting: it must
        // not overtake them.
        m_tk->post([&] { ran << "c"; });
        QTRY_COMPARE(ran, (QStringList{"a", "b", "c"}));
    }

    void delayWaitsHoldsTheGateAndDropsInput() {
        Probe w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        bool ranDuring = false, inDelay = true;
        // Copies `inDelay` at the moment the call runs, so `ranDuring` turns true only if the call
        // got through during the wait.
        m_tk->post([&] { ranDuring = inDelay; });
        int timerTicks = 0;
        toolkit::GatedTimer timer(5, [&] { ++timerTicks; });
        timer.start();
        // Fires 40 ms into the 200 ms wait. The click is therefore made while `delay` is running,
        // and the button must not see it.
        QTimer::singleShot(40, &w, [&] { QTest::mouseClick(w.button, Qt::LeftButton); });
        QElapsedTimer clock;
        clock.start();
        m_tk->delay(10);  // 200 ms
        inDelay = false;
        // A unit of the argument is 20 ms, so 10 units make 200 ms; the limit of 190 leaves 10 ms
        // for timer rounding.
        QVERIFY(clock.elapsed() >= 190);
        QCOMPARE(timerTicks, 0);
        QCOMPARE(w.clicks, 0);
        // The held tick runs once, the posted call after the wait.
        QTRY_VERIFY(timerTicks >= 1);
        QVERIFY(!ranDuring);
    }

    void controlKeyIsAPlainKeyButTextFieldsKeepTyping() {
        Probe w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QApplication::setActiveWindow(&w);
        w.button->setFocus();
        QTest::keyClick(w.button, Qt::Key_O);
        QCOMPARE(w.clicks, 1);
        w.edit->setFocus();
        // The edit field has the focus and takes the key as text, so the button's count stays at 1
        // and the letter appears in the field.
        QTest::keyClick(w.edit, Qt::Key_O);
        QCOMPARE(w.clicks, 1);
        QCOMPARE(w.edit->text(), QString("o"));
        w.button->setEnabled(false);
        // Sent to the window and not to the edit field, which would have taken the letter as text
        // and shown nothing about the disabled button.
        QTest::keyClick(&w, Qt::Key_O);
        QCOMPARE(w.clicks, 1);
    }

    void requesterCompleterTakesKeysThenEscapeAndCancelEndIt() {
        // Both names begin with "alp", so typing that offers a list and either entry is a valid
        // pick.
        QDir().mkpath(m_fixture->path("ram"));
        for (const char* name : {"alpha.jpg", "alpine.jpg"}) {
            QFile f(m_fixture->path("ram") + "/" + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        Probe other;
        other.show();
        toolkit::FileField field("Select picture...", true);
        field.setText("RAM:picture.jpg");
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));

        // Typed, picked from the completer list, completer closed with
        // Escape, requester ended with Cancel: each step needs the one
        // before, so they run one per tick.
        int step = 0, waited = 0;
        QString picked, afterEscape;
        // The requester lists the directory on a thread of its own; on a
        // busy machine the list can come after the typing, so type again.
        auto retype = [&](QLineEdit* edit) {
            // Acts on every hundredth call and ignores the rest. The counter is shared by steps 1
            // and 3 and never reset: after 30 waits in step 1, step 3 types again after 70 more.
            if (++waited % 100 != 0) return;
            edit->clear();
            QTest::keyClicks(edit, "alp");
        };
        bool popupShownAgain = false, dialogAfterEscape = false, otherBusy = false;
        // Set up before the button is clicked, because that click returns only when the requester
        // has ended. Returning false asks for another tick, true ends the polling.
        WhenReady([&] {
            auto* dialog = FindWindow<QFileDialog>("fileRequester");
            if (!dialog) return false;
            auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
            QAbstractItemView* popup = edit->completer() ? edit->completer()->popup() : nullptr;
            switch (step) {
            case 0:
                // Typing waits until the requester is both visible and the active modal window;
                // keys sent earlier could be lost.
                if (!dialog->isVisible() || !QApplication::activeModalWidget()) return false;
                QApplication::setActiveWindow(dialog);
                edit->setFocus();
                edit->clear();
                QTest::keyClicks(edit, "alp");
                ++step;
                return false;
            case 1:
                // The comma operator calls `retype` for its effect and then yields false, so the
                // step is tried again on the next tick.
                if (!popup || !popup->isVisible()) return retype(edit), false;
                otherBusy = ShowsBusy(&other);
                QTest::mouseClick(other.button, Qt::LeftButton);
                // Makes a list entry current, which gives the click below a real rectangle to aim
                // at.
                QTest::keyClick(popup, Qt::Key_Down);
                // Return would confirm the requester; a click picks.
                QTest::mouseClick(popup->viewport(), Qt::LeftButton, {},
                                  popup->visualRect(popup->currentIndex()).center());
                ++step;
                return false;
            case 2:
                // The picked text is read only after the list has closed, when the choice has
                // reached the edit field.
                if (popup && popup->isVisible()) return false;
                picked = edit->text();
                edit->clear();
                QTest::keyClicks(edit, "alp");
                ++step;
                return false;
            case 3:
                if (!popup || !popup->isVisible()) return retype(edit), false;
                popupShownAgain = true;
                // Goes to the list and should close that alone. Step 4 checks that the requester
                // is still open and the typed "alp" still there.
                QTest::keyClick(popup, Qt::Key_Escape);
                ++step;
                return false;
            case 4:
                if (popup && popup->isVisible()) return false;
                dialogAfterEscape = dialog->isVisible();
                afterEscape = edit->text();
                if (auto* box = dialog->findChild<QDialogButtonBox*>())
                    QTest::mouseClick(box->button(QDialogButtonBox::Cancel), Qt::LeftButton);
                return true;
            }
            return true;
        });
        field.button()->click();
        QVERIFY2(picked == "alpha.jpg" || picked == "alpine.jpg", qPrintable(picked));
        QVERIFY(popupShownAgain);
        QVERIFY(dialogAfterEscape);
        QCOMPARE(afterEscape, QString("alp"));
        QVERIFY(otherBusy);
        QCOMPARE(other.clicks, 0);
        QCOMPARE(field.text(), QString("RAM:picture.jpg"));  // cancelled
        QVERIFY(m_tk->isIdle());
    }

    void comboListAndMenuInsideAModalWindowTakeTheirKeys() {
        Probe other;
        other.show();
        Probe modal;
        auto* combo = new QComboBox(&modal);
        combo->addItems({"Picture", "Video", "Other"});
        modal.layout()->addWidget(combo);
        // The menu and the combo's list are top-level windows of their own, so the toolkit must
        // let their input through although neither is the window given to `beginModal`.
        QMenu menu;  // parentless, as a shared menu is
        int triggered = 0;
        menu.addAction("First", [&] { ++triggered; });
        menu.addAction("Second", [&] { triggered += 10; });
        m_tk->beginModal(&modal);
        modal.show();
        QVERIFY(QTest::qWaitForWindowExposed(&modal));
        QApplication::setActiveWindow(&modal);

        combo->setFocus();
        combo->showPopup();
        QAbstractItemView* list = combo->view();
        QTRY_VERIFY(list->isVisible());
        // The first item is current after `addItems`, so one Down and Return choose index 1.
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_VERIFY(!list->isVisible());
        QCOMPARE(combo->currentIndex(), 1);

        menu.popup(modal.mapToGlobal(QPoint(10, 10)));
        QTRY_VERIFY(menu.isVisible());
        QTest::keyClick(&menu, Qt::Key_Down);
        QTest::keyClick(&menu, Qt::Key_Down);
        QTest::keyClick(&menu, Qt::Key_Return);
        QTRY_VERIFY(!menu.isVisible());
        // The first Down highlights "First", the second "Second". Exactly 10 means only the second
        // action ran, and once; the first would have added 1.
        QCOMPARE(triggered, 10);
        QTest::mouseClick(other.button, Qt::LeftButton);
        QCOMPARE(other.clicks, 0);
        m_tk->endModal(&modal);
    }

    void aFocusedButtonTakesItsOwnSpace() {
        Probe w;
        auto* check = new QCheckBox("Wait", &w);
        w.layout()->addWidget(check);
        toolkit::SetControlKey(w.button, QKeySequence(Qt::Key_Space));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QApplication::setActiveWindow(&w);
        check->setFocus();
        // Space is both the checkbox's own key and the button's control key here; the focused
        // checkbox must win, and the button must not be clicked as well.
        QTest::keyClick(check, Qt::Key_Space);
        QVERIFY(check->isChecked());
        QCOMPARE(w.clicks, 0);
        QTest::keyClick(check, Qt::Key_Space);
        QVERIFY(!check->isChecked());
        // Anywhere else in the window Space is the button's key.
        w.setFocus();
        QTest::keyClick(&w, Qt::Key_Space);
        QCOMPARE(w.clicks, 1);
        QVERIFY(!check->isChecked());
    }

    void styleCodesSplitIntoRuns() {
        const QString esc(QChar(0x1b));
        // Only the first run's pen, weight and text are compared; later runs are covered by the
        // count. A code that ends the text adds no empty run, as in the "error" row, and an escape
        // with nothing after it stays in the text.
        struct Row {
            QString text;
            int runs;
            toolkit::Pen firstPen;
            bool firstBold;
            QString firstText;
        } rows[] = {
            {"plain", 1, toolkit::Pen::Normal, false, "plain"},
            {esc + "3warn", 1, toolkit::Pen::Shine, false, "warn"},
            {esc + "5debug", 1, toolkit::Pen::Fill, false, "debug"},
            {esc + "berror" + esc + "n", 1, toolkit::Pen::Normal, true, "error"},
            {esc + "bhead" + esc + "nbody", 2, toolkit::Pen::Normal, true, "head"},
            {"", 0, toolkit::Pen::Normal, false, ""},
            {"tail" + esc, 1, toolkit::Pen::Normal, false, "tail" + esc},
        };
        for (const Row& r : rows) {
            auto runs = toolkit::ParseStyleCodes(r.text);
            QCOMPARE(int(runs.size()), r.runs);
            // The empty string yields no runs, so there is no first one to look at.
            if (runs.empty()) continue;
            QCOMPARE(runs[0].pen, r.firstPen);
            QCOMPARE(runs[0].bold, r.firstBold);
            QCOMPARE(runs[0].text, r.firstText);
        }
    }

    void pensAreDistinctAndReadable() {
        const QPalette palette = QApplication::palette();
        const QColor shine = toolkit::PenColor(toolkit::Pen::Shine, palette);
        const QColor fill = toolkit::PenColor(toolkit::Pen::Fill, palette);
        const QColor text = toolkit::PenColor(toolkit::Pen::Normal, palette);
        QVERIFY(shine != fill && shine != text && fill != text);
        // Hues are degrees on the colour circle; 40 apart keeps the two pens from looking like
        // shades of one colour.
        QVERIFY(std::abs(shine.hslHue() - fill.hslHue()) >= 40);
        const QColor base = palette.color(QPalette::Base);
        // Lightness runs from 0 to 255. On a white base of 255 a pen must therefore be below 175,
        // and on a dark base of 30 above 110.
        for (const QColor& c : {shine, fill})
            QVERIFY2(std::abs(c.lightness() - base.lightness()) > 80, qPrintable(c.name()));
    }

    void fileFieldKeepsItsTextAndOpensTheRequesterWhereItPoints() {
        QDir().mkpath(m_fixture->path("ram"));
        toolkit::FileField field("Select picture...", true);
        field.setText("RAM:picture.jpg");
        field.show();
        QString title, dir, name;
        bool fieldBusy = true;
        WhenReady([&] {
            auto* dialog = FindWindow<QFileDialog>("fileRequester");
            if (!dialog) return false;
            title = dialog->windowTitle();
            dir = dialog->directory().absolutePath();
            name = dialog->findChild<QLineEdit*>("fileNameEdit")->text();
            fieldBusy = ShowsBusy(&field);
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText("other.jpg");
            // `accept` is protected in `QFileDialog` but public in `QDialog`. Being virtual, it
            // still runs the file dialog's own version through the cast.
            static_cast<QDialog*>(dialog)->accept();
            return true;
        });
        QCOMPARE(field.text(), QString("RAM:picture.jpg"));  // shown as written
        field.button()->click();
        QCOMPARE(title, QString("Select picture..."));
        QCOMPARE(dir, QDir(m_fixture->path("ram")).absolutePath());
        QCOMPARE(name, QString("picture.jpg"));
        QVERIFY(fieldBusy);
        // An accepted choice replaces the "RAM:" form with the absolute path, whereas text set by
        // the program is kept as written.
        QCOMPARE(field.text(), QDir(m_fixture->path("ram")).absoluteFilePath("other.jpg"));
        QVERIFY(m_tk->isIdle());
    }

    void geometryIsRememberedUnderItsId() {
        constexpr unsigned kId = 0x54657374;  // "Test"
        // The letters are read from the highest byte down: 0x54 is T, and 0x74 the closing t.
        QCOMPARE(toolkit::IdText(kId), QString("Test"));
        {
            QWidget w;
            toolkit::RememberGeometry(&w, kId);
            w.show();
            w.resize(321, 234);
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            // A window manager answers a resize in its own time.
            QTRY_COMPARE(w.size(), QSize(321, 234));
            // Hidden only once the size has settled, so the size remembered is 321 by 234 and not
            // one from before the resize.
            w.hide();
        }
        QWidget again;
        toolkit::RememberGeometry(&again, kId);
        // Checked without showing the window: `RememberGeometry` itself must apply the stored
        // size.
        QCOMPARE(again.size(), QSize(321, 234));
    }
};

// Supplies the `main` that creates the application object the widgets need, then runs each test
// slot between `init` and `cleanup`.
QTEST_MAIN(ToolkitTest)
#include "toolkit_test.moc"
