// SPDX-License-Identifier: GPL-3.0-or-later
// The log window: the saved file byte for byte, the file requester, Clear,
// collecting while hidden, the view following the newest entry.

#include <QFile>
#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QHelpEvent>
#include <QToolTip>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <unistd.h>

#include <QRegularExpression>
#include <regex>

#include "gui_fixture.h"
#include "gui/log/log_model.h"
#include "gui/log/log_window.h"
#include "gui/toolkit/toolkit.h"

namespace {
// Drives a real LogWindow through its buttons, keys and list, then checks what the table shows and
// what bytes the saved file holds. init() builds a new fixture, toolkit and window for each test.
// Entries arrive in two ways: LogMsg() goes through the current log list and stamps the real time,
// while entry() results appended to list() carry a fixed stamp, so that a file can be compared
// exactly. The table learns of appends later, from the event loop, so row counts are polled with
// the QTRY_ macros, while the list itself can be read at once.
const std::string kHeader = "Snapdeck log follows\n------------------------\n\n";
// The date and time that entry() passes, joined by a slash as in the saved file. Change both
// together, or each expected line of savedFileIsExact is wrong.
const char kStamp[] = "18-12-26/20:05:17";

LogEntry entry(int level, const char* message) {
    LogEntry e;
    BuildLogEntry(&e, level, "18-12-26", "20:05:17", message);
    return e;
}

// A file that cannot be opened gives "<missing>" and not an empty string, so a failed comparison
// tells an absent file from an empty one.
std::string readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    return f.readAll().toStdString();
}
}  // namespace

class LogWindowTest : public QObject {
    Q_OBJECT
    std::unique_ptr<GuiFixture> m_fixture;
    std::unique_ptr<toolkit::Toolkit> m_tk;
    std::unique_ptr<LogWindow> m_window;

private slots:
    // QtTest runs this before each test function and before each data row, so no test sees the
    // entries of another.
    void init() {
        m_fixture = std::make_unique<GuiFixture>();
        m_tk = std::make_unique<toolkit::Toolkit>();
        m_window = std::make_unique<LogWindow>(nullptr);
    }
    // The reverse of init(): the window goes first, while the toolkit and the fixture it was
    // created under still exist. A reset() of an already empty pointer does nothing, which
    // destroyingTheWindowWithdrawsTheList relies on.
    void cleanup() {
        m_window.reset();
        m_tk.reset();
        m_fixture.reset();
    }

    void savedFileIsExact_data() {
        QTest::addColumn<QList<int>>("levels");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QByteArray>("expected");
        // The type comes in already padded to five characters. A line feed is added whatever the
        // text ends in, so "SET8 ok\n" is expected to leave a blank line after it.
        auto line = [](const char* type, const char* text) {
            return QByteArray(kStamp) + " - " + type + " - " + text + "\n";
        };
        QTest::newRow("empty log") << QList<int>{} << QStringList{} << QByteArray(kHeader.c_str());
        // The labels are right-aligned: "std" gets two spaces in front, "warn" one, and the two
        // five-letter labels none.
        QTest::newRow("one entry per level")
            << QList<int>{kLogStd, kLogWarn, kLogError, kLogDebug}
            << QStringList{"Camera init ok", "Read error", "Camera init fail", "[bng] mInitCamera()"}
            << QByteArray(kHeader.c_str()) + line("  std", "Camera init ok") + line(" warn", "Read error") +
                   line("error", "Camera init fail") + line("debug", "[bng] mInitCamera()");
        QTest::newRow("message ending in a newline")
            << QList<int>{kLogDebug, kLogStd} << QStringList{"SET8 ok\n", "next"}
            << QByteArray(kHeader.c_str()) + line("debug", "SET8 ok\n") + line("  std", "next");
        // Holds only if the text is written as data. Used as a format, %s and %n would reach for
        // arguments that were not passed.
        QTest::newRow("percent signs are not formats") << QList<int>{kLogError} << QStringList{"100% %s %n"}
                                                       << QByteArray(kHeader.c_str()) + line("error", "100% %s %n");
        // Messages at the length limit, and a log longer than the pieces the
        // file is written in.
        const std::string longest(255, 'x');
        QList<int> levels;
        QStringList messages;
        QByteArray expected(kHeader.c_str());
        // Indexed by level, so the order must follow the values of kLogStd, kLogWarn, kLogError
        // and kLogDebug, 0 to 3.
        const char* const types[] = {"  std", " warn", "error", "debug"};
        for (int i = 0; i < 6000; ++i) {
            // Entries 0, 7, 14 and so on are 255 characters long. As 7 and 4 share no factor, the
            // long text meets each level in turn: entry 0 is std, 7 debug, 14 error, 21 warn. That
            // makes 858 long lines of 284 bytes, over 240 KB before the short ones are counted.
            const std::string text = i % 7 == 0 ? longest : "entry " + std::to_string(i);
            levels << i % 4;
            messages << QString::fromStdString(text);
            expected += line(types[i % 4], text.c_str());
        }
        QTest::newRow("longest messages, a long log") << levels << messages << expected;
    }
    void savedFileIsExact() {
        QFETCH(QList<int>, levels);
        QFETCH(QStringList, messages);
        QFETCH(QByteArray, expected);
        // Appended straight to the list and not through LogMsg(), which would stamp the current
        // time and take the text as a format.
        for (int i = 0; i < levels.size(); ++i)
            m_window->list().append(entry(levels[i], messages[i].toUtf8().constData()));
        const QString path = m_fixture->path("log.txt");
        QVERIFY(m_window->saveTo(path));
        QCOMPARE(QByteArray::fromStdString(readAll(path)), expected);
    }

    void saveReplacesAnExistingFile() {
        const QString path = m_fixture->path("old.txt");
        {
            // The inner scope closes the file, and so flushes its bytes, before the save starts.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Much longer than the header, so a save that wrote over the start without truncating
            // would leave x's behind and fail the comparison.
            f.write(QByteArray(5000, 'x'));
        }
        QVERIFY(m_window->saveTo(path));
        QCOMPARE(readAll(path), kHeader);
        // A file with a second name is written in place, so both names see the log.
        const QString other = m_fixture->path("other.txt");
        // A hard link: both names now lead to the same file. Saving to a new file and renaming it
        // over the first name would leave the second name with the old contents.
        QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);
        LogMsg(kLogStd, "second save");
        QVERIFY(m_window->saveTo(path));
        QCOMPARE(readAll(other), readAll(path));
        // Equal contents alone would also be seen if nothing had been written, so the new entry is
        // looked for as well.
        QVERIFY(readAll(other).find("second save") != std::string::npos);
    }

    // A save that cannot open its file says so in the log, as a picture's does.
    void refusedSaveIsLogged() {
        const QString path = m_fixture->path("missing/log.txt");
        // The size before the save is also the index at which the refusal must turn up.
        const size_t before = m_window->list().size();
        QVERIFY(!m_window->saveTo(path));
        QCOMPARE(m_window->list().size(), before + 1);
        QVERIFY(QString::fromUtf8(m_window->list().at(before).text).contains("Cannot open file " + path));
    }

    void saveButtonAsksForAFileStartingInRam() {
        LogMsg(kLogError, "Camera init fail");
        m_window->show();
        const QString target = m_fixture->path("ram/chosen.log");
        QString startDir, title;
        // Set up before the click, because the click does not return until the requester is
        // closed. The callback returns false while the dialog is not there yet, and true once it
        // has dealt with it.
        WhenReady([&] {
            auto* dialog = FindWindow<QFileDialog>("logFileRequester");
            if (!dialog) return false;
            startDir = dialog->directory().absolutePath();
            title = dialog->windowTitle();
            // The object name that Qt's own file dialog gives its name field; a native dialog
            // would have no such child.
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText("chosen.log");
            // QFileDialog makes accept() protected while QDialog has it public, hence the cast.
            // The call is virtual, so the file dialog's own version still runs.
            static_cast<QDialog*>(dialog)->accept();
            return true;
        });
        m_window->findChild<QPushButton*>("saveButton")->click();
        QCOMPARE(title, QString("Select logfile..."));
        QCOMPARE(startDir, QDir(m_fixture->path("ram")).absolutePath());
        const std::string saved = readAll(target);
        // A pattern and not a fixed string, since LogMsg() stamps the real time. The header has no
        // characters special to a regex, and regex_match must cover the whole file, so a second
        // entry would fail it.
        QVERIFY(std::regex_match(saved, std::regex(kHeader + "\\d\\d-\\d\\d-\\d\\d/\\d\\d:\\d\\d:\\d\\d - error - "
                                                             "Camera init fail\n")));
    }

    void confirmingWithoutANameShowsANotice() {
        m_window->show();
        bool noticeSeen = false;
        WhenReady([&] {
            if (auto* dialog = FindWindow<QFileDialog>("logFileRequester")) {
                // done() closes the requester with an accepted result directly, without the look
                // at the name field that accept() takes first.
                static_cast<QDialog*>(dialog)->done(QDialog::Accepted);  // confirmed with the drawer only
                // False keeps the callback waiting, so that it is still there for the notice that
                // follows the requester.
                return false;
            }
            if (auto* notice = FindWindow<QWidget>("NoticeWindow")) {
                noticeSeen = notice->findChild<QLabel*>("noticeText")->text() == "Need a filename...";
                return true;
            }
            return false;
        });
        // Returns after both windows are gone, so the notice has to be read by the callback above;
        // afterwards there is nothing left to look at.
        m_window->mSaveLog();
        QVERIFY(noticeSeen);
        QVERIFY(QDir(m_fixture->path("ram")).entryList(QDir::Files).isEmpty());
    }

    void cancellingWritesNothing() {
        WhenReady([&] {
            auto* dialog = FindWindow<QFileDialog>("logFileRequester");
            if (dialog) static_cast<QDialog*>(dialog)->reject();
            return dialog != nullptr;
        });
        m_window->mSaveLog();
        QVERIFY(QDir(m_fixture->path("ram")).entryList(QDir::Files).isEmpty());
    }

    void clearEmptiesTheViewAndNewEntriesAppearAgain() {
        m_window->show();
        QTableView* view = m_window->findChild<QTableView*>("logList");
        LogMsg(kLogStd, "one");
        LogMsg(kLogStd, "two");
        QTRY_COMPARE(view->model()->rowCount(), 2);
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // A key shortcut acts only in the active window, so the window is made active before the
        // key is sent.
        QApplication::setActiveWindow(m_window.get());
        QTest::keyClick(m_window.get(), Qt::Key_R);  // Clear's key
        // No polling here: unlike an append, a clear has to reach the model before the call
        // returns.
        QCOMPARE(view->model()->rowCount(), 0);
        QCOMPARE(m_window->list().size(), size_t(0));
        LogMsg(kLogWarn, "three");
        QTRY_COMPARE(view->model()->rowCount(), 1);
        QVERIFY(view->model()->index(0, 2).data().toString().endsWith("three"));
    }

    void closedWindowKeepsCollecting() {
        m_window->show();
        m_window->findChild<QPushButton*>("closeButton")->click();
        QVERIFY(!m_window->isVisible());
        LogMsg(kLogStd, "while hidden");
        m_window->show();
        QTableView* view = m_window->findChild<QTableView*>("logList");
        QTRY_COMPARE(view->model()->rowCount(), 1);
        // The level column shows the bare name, without the padding that the file has.
        QCOMPARE(view->model()->index(0, 1).data().toString(), QString("std"));
    }

    void followsTheNewestOfManyEntries() {
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // No turn of the loop comes between these calls, so the view has to take in the whole
        // burst together. The count expected below also requires the list limit to be at least
        // 100000.
        for (int i = 0; i < 100000; ++i) LogMsg(kLogDebug, "entry %d", i);
        QTableView* view = m_window->findChild<QTableView*>("logList");
        QTRY_COMPARE(view->model()->rowCount(), 100000);
        QScrollBar* bar = view->verticalScrollBar();
        // Before the layout is done, value and maximum can both be 0 and would compare equal;
        // asking for a maximum above 0 rules that out.
        QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());
    }

    void pastTheLimitTheViewAndTheFileKeepTheNewest() {
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // One more than the limit, so the oldest entries are dropped exactly once, by the last
        // append.
        const int total = int(kLogListLimit) + 1;
        for (int i = 0; i < total; ++i) LogMsg(kLogStd, "entry %d", i);
        const LogList& list = m_window->list();
        QTableView* view = m_window->findChild<QTableView*>("logList");
        QAbstractItemModel* model = view->model();
        QTRY_COMPARE(size_t(model->rowCount()), list.size());
        // The last append removes kLogDropChunk entries from a full list, then adds the "Log full"
        // line and itself, hence the 2. With a limit of 10 and a chunk of 4, that is 10 - 4 + 2 =
        // 8.
        QCOMPARE(list.size(), kLogListLimit - kLogDropChunk + 2);
        QCOMPARE(model->index(0, 2).data().toString(), QString("entry %1").arg(kLogDropChunk));
        QVERIFY(model->index(model->rowCount() - 2, 2).data().toString().startsWith("Log full"));
        QCOMPARE(model->index(model->rowCount() - 1, 2).data().toString(), QString("entry %1").arg(total - 1));
        QScrollBar* bar = view->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());

        const QString path = m_fixture->path("big.log");
        QVERIFY(m_window->saveTo(path));
        const QList<QByteArray> lines = QByteArray::fromStdString(readAll(path)).split('\n');
        QCOMPARE(lines.size(), 3 + model->rowCount() + 1);  // header lines, entries, the empty rest
        QVERIFY(lines[3].endsWith(" - entry " + QByteArray::number(qulonglong(kLogDropChunk))));
    }

    // Qt's own checker of the model contract: rows are announced before they
    // go, and what the model says about the rows that stay holds after.
    void theModelKeepsQtsContractWhileDroppingAndClearing_data() {
        QTest::addColumn<int>("turnEvery");  // appends between turns of the loop
        QTest::addColumn<QStringList>("expectedGoing");
        QTest::newRow("a turn after each append") << 1 << QStringList({"0..3", "4..7"});
        // Only two rows were ever announced when the oldest go.
        QTest::newRow("one turn early") << 2 << QStringList({"0..1"});
    }
    // With a limit of 10 and a chunk of 4, append 10 drops entries 0 to 3 and append 13 drops 4 to
    // 7, which leaves "8" in row 0. With a turn after each append the model announces both
    // removals in full. In the other row only entries 0 and 1 have been announced when the first
    // drop comes, so "0..1" goes, and the second drop has no announced rows to take away.
    void theModelKeepsQtsContractWhileDroppingAndClearing() {
        QFETCH(int, turnEvery);
        QFETCH(QStringList, expectedGoing);
        LogList list(std::pmr::get_default_resource(), 10, 4);
        LogModel model(&list);
        // Checks the model on each signal from here on and reports a breach as a test failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // What a view reads of the rows it is told are going.
        QStringList going;
        // Reads the rows inside the signal, where their old texts must still be available although
        // the list is dropping them.
        connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, this, [&](const QModelIndex&, int first, int last) {
            going << model.index(first, LogModel::kText).data().toString() + ".." +
                         model.index(last, LogModel::kText).data().toString();
        });
        LogEntry e;
        for (int i = 0; i < 14; ++i) {
            BuildLogEntry(&e, kLogStd, "18-12-26", "20:05:17", std::to_string(i).c_str());
            list.append(e);
            // Appends are announced at the next turn, together.
            if (turnEvery == 1 || i == 1) model.flushAppends();
            // A failure reported by the tester does not leave this function, so the loop has to
            // stop by itself.
            if (QTest::currentTestFailed()) return;
        }
        QTRY_COMPARE(model.rowCount(), int(list.size()));
        QCOMPARE(going, expectedGoing);
        QCOMPARE(model.index(0, LogModel::kText).data().toString(), QString("8"));
        // Leaves an announcement pending when the list is cleared. Twice the announce interval is
        // waited below, so that a late one would show up as a row.
        list.append(e);
        list.clear();
        QCOMPARE(model.rowCount(), 0);
        QTest::qWait(2 * LogModel::kAnnounceMs);
        QCOMPARE(model.rowCount(), 0);  // the append before the clear stays gone
        list.append(e);
        QTRY_COMPARE(model.rowCount(), 1);
    }

    // The level choice: which rows each level shows, and that new entries
    // obey it.
    void theLevelChoiceFiltersOldAndNewRows() {
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        for (int level : {kLogStd, kLogWarn, kLogError, kLogDebug}) LogMsg(level, "old %d", level);
        auto* view = m_window->findChild<QTableView*>("logList");
        auto* choice = m_window->findChild<QComboBox*>("shownLevel");
        QCOMPARE(choice->currentText(), QString("All"));
        // Strips each escape character along with the one after it, so that only the words are
        // compared.
        auto texts = [&] {
            QStringList out;
            for (int r = 0; r < view->model()->rowCount(); ++r)
                out << view->model()->index(r, 2).data().toString().remove(QRegularExpression("\x1b."));
            return out;
        };
        QTRY_COMPARE(texts(), QStringList({"old 0", "old 1", "old 2", "old 3"}));
        // Picked the way a user does: a click opens the list (a popup window
        // of its own on the X server run), the keys take the last entry.
        QApplication::setActiveWindow(m_window.get());
        QTest::mouseClick(choice, Qt::LeftButton);
        QAbstractItemView* popup = choice->view();
        QTRY_VERIFY(popup->isVisible());
        // End goes to the last entry of the list, which is "Errors".
        QTest::keyClick(popup, Qt::Key_End);
        QTest::keyClick(popup, Qt::Key_Return);
        QTRY_VERIFY(!popup->isVisible());
        QCOMPARE(choice->currentText(), QString("Errors"));
        QTRY_COMPARE(texts(), QStringList({"old 2"}));
        // Each choice shows its level and the more serious ones. Debug has the highest number, 3,
        // yet appears only under "All", so a simple lower bound on the level number would not give
        // these rows.
        const struct {
            const char* name;
            QStringList old, after;
        } rows[] = {
            {"Information", {"old 0", "old 1", "old 2"}, {"new 0", "new 1", "new 2"}},
            {"Warnings", {"old 1", "old 2"}, {"new 1", "new 2"}},
            {"Errors", {"old 2"}, {"new 2"}},
            {"All", {"old 0", "old 1", "old 2", "old 3"}, {"new 0", "new 1", "new 2", "new 3"}},
        };
        // Each pass starts from an empty list and changes the choice after the old entries are
        // logged, so one comparison covers refiltering and the next covers appends under the new
        // choice.
        for (const auto& row : rows) {
            m_window->list().clear();
            for (int level : {kLogStd, kLogWarn, kLogError, kLogDebug}) LogMsg(level, "old %d", level);
            choice->setCurrentText(row.name);
            QTRY_COMPARE(texts(), row.old);
            for (int level : {kLogStd, kLogWarn, kLogError, kLogDebug}) LogMsg(level, "new %d", level);
            QTRY_COMPARE(texts(), row.old + row.after);
        }
    }

    void aClippedRowShowsItsFullTextAsTooltip() {
        m_window->resize(400, 200);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // 227 characters: too wide for the 400-pixel window, but below the 255 that a message may
        // hold, so the tooltip can be expected in full.
        const QString longText = QString("Cannot write file /ram/") + QString(200, 'x') + ".jpg";
        LogMsg(kLogError, "short");
        LogMsg(kLogError, "%s", longText.toUtf8().constData());
        auto* view = m_window->findChild<QTableView*>("logList");
        QTRY_COMPARE(view->model()->rowCount(), 2);
        // The view follows the newest entry, so row 0 is brought back into sight before its
        // rectangle is used.
        view->scrollToTop();
        auto tipAt = [&](int row) {
            QToolTip::hideText();
            const QRect r = view->visualRect(view->model()->index(row, 2));
            // Sent by hand, so there is no hover delay and the answer is known as soon as
            // sendEvent() returns.
            QHelpEvent help(QEvent::ToolTip, r.center(), view->viewport()->mapToGlobal(r.center()));
            QApplication::sendEvent(view->viewport(), &help);
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        QCOMPARE(tipAt(0), QString());  // whole on screen: no tooltip
        QCOMPARE(tipAt(1), longText);
    }

    void aTrailingLineFeedIsDrawnAsNothing() {
        auto* view = m_window->findChild<QTableView*>("logList");
        m_window->list().append(entry(0, "SET16 ok"));
        m_window->list().append(entry(0, "SET16 ok\n"));
        m_window->list().append(entry(2, "PsdRead() Timeout (ioerr 1)"));
        m_window->list().append(entry(2, "PsdRead() Timeout (ioerr 1)\n"));
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        auto cell = [&](int row) {
            const QRect r = view->visualRect(view->model()->index(row, 2));
            return view->viewport()->grab(r).toImage();
        };
        // Rows 0 and 2 are the plain texts, and the row after each is the same text with a line
        // feed. Two null images would compare equal, hence the check in between.
        for (int row : {0, 2}) {
            const QImage plain = cell(row), withLineFeed = cell(row + 1);
            QVERIFY(!plain.isNull());
            QCOMPARE(withLineFeed, plain);
        }
    }

    void eachEntryIsDrawnByTheCameraWaitTurnsWhileAsleep() {
        auto* view = m_window->findChild<QTableView*>("logList");
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // Counts paint events and returns false, so that the viewport still gets them and really
        // draws.
        struct PaintCounter : QObject {
            int paints = 0;
            bool eventFilter(QObject*, QEvent* e) override {
                paints += e->type() == QEvent::Paint;
                return false;
            }
        } counter;
        view->viewport()->installEventFilter(&counter);
        toolkit::SleepGuard asleep(m_tk.get());
        // No turn of the loop in between, as inside a blocking camera call.
        // The turns a camera wait makes, and nothing else, until it is drawn.
        auto waitTurnsUntil = [&](int rows, int paintsAbove) {
            QDeadlineTimer deadline(5000);
            // Goes on until the rows are there and a paint has come since the given count. The
            // deadline turns a view that is never drawn into a failure instead of a hang.
            while (!deadline.hasExpired() && (view->model()->rowCount() < rows || counter.paints <= paintsAbove))
                m_tk->cameraWaitTurn();
            return view->model()->rowCount() == rows && counter.paints > paintsAbove;
        };
        LogMsg(kLogStd, "first");
        QVERIFY(waitTurnsUntil(1, 0));
        // The count so far is the new floor, so a paint made for the first entry cannot pass for
        // one of the second.
        const int afterFirst = counter.paints;
        LogMsg(kLogStd, "Initiating capture...");
        QVERIFY(waitTurnsUntil(2, afterFirst));
        view->viewport()->removeEventFilter(&counter);
    }

    void destroyingTheWindowWithdrawsTheList() {
        m_window.reset();
        QVERIFY(CurrentLogList() == nullptr);
        LogMsg(kLogStd, "dropped");  // must not touch the gone list
    }
};

// The Q_OBJECT class is defined in this .cpp, so its moc output is included at the end, after the
// class.
QTEST_MAIN(LogWindowTest)
#include "log_window_test.moc"
