// SPDX-License-Identifier: GPL-3.0-or-later
// The properties window and its editor on the virtual camera: what the list
// shows, a device information that does not come, writes that reach the
// camera or are refused, the viewfinder pause, and the close paths.

#include <QCloseEvent>
#include <QDateTime>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTreeView>
#include <QtTest/qtestspontaneevent.h>
#include <cstdlib>
#include <cstring>

#include "gui/app/app.h"
#include "gui/app/app_context.h"
#include "gui/toolkit/method_ids.h"
#include "gui/camera/camera_controls.h"
#include "gui/camera/camera_window.h"
#include "gui/camera/remote_window.h"
#include "app_fixture.h"
#include "log_capture.h"
#include "gui/props/props_model.h"
#include "gui/props/props_window.h"
#include "core/usb/camera_session.h"
#include "vcam_session.h"

namespace {

// Drives the properties window the way a user does, mostly through button clicks, and checks the
// outcome in the widgets, the window record, the log and the virtual camera's own values and
// command trace. The init and cleanup slots build and tear down the program around each test.
// openRemote brings up the remote window; openProps adds the properties window and then clears the
// trace, so commands counted after it start from zero. A write then goes through edit, which
// selects an entry and opens its editor, a change to the edit control, and a click on the set
// button. The tests share m_remote, which has to be set to null once a test has closed that
// window.
constexpr uint16_t kGetDeviceInfo = 0x1001;
constexpr uint16_t kSetDevicePropValue = 0x1016;
constexpr uint16_t kCheckEvent = 0x9013;

// The container type matters as much as the code: in PTP the data phase of an operation carries
// the same operation code as its command, so matching on the code alone would count one write
// twice.
bool IsCommand(const vcam::TraceEntry& e, uint16_t code) {
    return e.note.empty() && e.direction == vcam::TraceEntry::Direction::Received &&
           e.type == static_cast<uint16_t>(vcam::ContainerType::Command) && e.code == code;
}

// Counts log entries equal to the whole text, so an entry that only contains it adds nothing.
int Count(const LogCapture& log, const std::string& text) {
    const auto texts = log.texts();
    return int(std::count(texts.begin(), texts.end(), text));
}

// Sends the close event to the native window and marks it spontaneous, since an event built in
// code does not count as coming from the window system. The window must have been shown before,
// because windowHandle() is null until a native window exists.
void Close(QWidget* window) {
    QCloseEvent close;
    QSpontaneKeyEvent::setSpontaneous(&close);
    QApplication::sendEvent(window->windowHandle(), &close);
}

// The viewfinder as a display would offer it; records what the editor did
// and whether the write had been sent at that moment.
// The text of the notice shown now, or empty.
QString NoticeText() {
    // Empty stands both for no notice window and for a notice without its label, so callers that
    // poll keep asking until the text is not empty.
    QWidget* notice = FindWindow<QWidget>(QStringLiteral("NoticeWindow"));
    QLabel* label = notice ? notice->findChild<QLabel*>(QStringLiteral("noticeText")) : nullptr;
    return label ? label->text() : QString();
}

// Keeps a reference to the camera and is handed to the remote window by address, so the window's
// record must let go of it before it is destroyed.
class FakeViewfinder : public ViewfinderSwitch {
public:
    FakeViewfinder(vcam::VirtualCamera& camera, bool on) : m_camera(camera), on(on) {}
    bool viewfinder() const override { return on; }
    void setViewfinder(bool state) override {
        on = state;
        // The number comes from the camera's trace and so counts from its last clearing. A pause
        // ahead of the first write reads "off after 0 writes", and the return after that write
        // reads "on after 1 writes".
        calls.push_back(std::string(state ? "on" : "off") + " after " +
                        std::to_string(CountCommands(m_camera, kSetDevicePropValue)) + " writes");
    }
    vcam::VirtualCamera& m_camera;
    bool on;
    std::vector<std::string> calls;
};

}  // namespace

// QObject has to be the first base for moc. QtTest runs the private slots as tests, once for each
// row of a matching _data slot, while the helpers above them are plain methods and are not run by
// themselves.
class PropsWindowTest : public QObject, AppFixture {
    Q_OBJECT

    void openRemote() {
        startRemote();
        QVERIFY(m_remote);
    }
    // The remote window with its properties window open.
    void openProps() {
        openRemote();
        // A failed QVERIFY returns only from the method it stands in. Without this check a failure
        // in openRemote would go on to the next line with a null m_remote.
        if (QTest::currentTestFailed()) return;
        m_remote->record().propsButton->click();
        QVERIFY(props());
        // Drops the commands that opening the windows caused, so that tests can compare write
        // counts with fixed numbers.
        m_vcam->camera().clearTrace();
    }
    // Read from the record on every call, so it turns null as soon as the window leaves the
    // record. model() and list() dereference it and may be used only while the window is open.
    PropsWindow* props() { return m_remote ? m_remote->record().propsWindow : nullptr; }
    PropsModel& model() { return *props()->model(); }
    QTreeView* list() { return props()->record().list; }
    // Gives -1 for a property that is not listed. Rows are looked up by code so that tests don't
    // depend on the camera's order.
    int rowOf(uint16_t code) {
        for (size_t i = 0; i < model().size(); ++i)
            if (model().entry(int(i))->desc().code() == code) return int(i);
        return -1;
    }
    QString cell(int row, int column) { return model().index(row, column).data().toString(); }
    void select(int row) { list()->setCurrentIndex(model().index(row, 0)); }
    // Selects the property and opens its editor with the Edit button.
    void edit(uint16_t code) {
        const int row = rowOf(code);
        QVERIFY(row >= 0);
        select(row);
        // click() does nothing on a disabled button, so for a read-only entry the check below
        // fails instead of an editor being forced open.
        props()->record().editButton->click();
        QVERIFY(props()->record().editor);
    }
    // Needs an open editor whose control is a drop-down. It only moves the choice, matched by the
    // exact label; nothing is written until the set button is clicked.
    void choose(const QString& label) {
        auto* box = qobject_cast<QComboBox*>(props()->record().editControl);
        QVERIFY(box);
        const int i = box->findText(label);
        QVERIFY2(i >= 0, qPrintable(label));
        box->setCurrentIndex(i);
    }

private slots:
    void init() { setUpApp(); }
    void cleanup() { tearDownApp(); }

    void listShowsTheKnownPropertiesInTheCamerasOrder() {
        openRemote();
        // Created after the remote window is up, so it holds only what opening the properties
        // window logs.
        LogCapture log;
        m_remote->record().propsButton->click();
        QVERIFY(props());
        QCOMPARE(props()->windowTitle(), QString::fromUtf8("Snapdeck \u00b7 Properties"));
        QVERIFY(props()->isVisible());
        QVERIFY(log.contains("Props init ok"));
        QVERIFY(log.contains("[end] mInitProps()"));
        QVERIFY(!m_app->toolkit()->isAsleep());

        // The camera's order, without 0x5001, 0xD045, 0xD02E, 0xD02F, 0xD029.
        const std::vector<uint16_t> expected = {0xD032, 0xD033, 0xD034, 0xD006, 0xD008, 0xD00A, 0xD001,
                                                0xD00C, 0xD010, 0xD011, 0xD012, 0xD013, 0xD01C, 0xD01D,
                                                0xD01E, 0xD01F, 0xD02A, 0xD040, 0xD041};
        std::vector<uint16_t> listed;
        for (size_t i = 0; i < model().size(); ++i) listed.push_back(model().entry(int(i))->desc().code());
        QCOMPARE(listed, expected);

        QStringList headings;
        for (int c = 0; c < PropsModel::kColumns; ++c)
            headings << model().headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        QCOMPARE(headings, QStringList({"Code", "Current value", "Datatype", "Setable"}));

        struct Row {
            uint16_t code;
            const char* texts[4];
        };
        const Row rows[] = {
            {0xD032, {"0xD032 - Camera Model", "Canon Virtual Camera", "str", "n"}},
            {0xD034, {"0xD034 - Unix Time", "", "uint32", "y"}},
            {0xD01C, {"0xD01C - ISO Speed", "Auto", "uint16", "y"}},
            {0xD01E, {"0xD01E - Shutter Speed", "1/30", "uint16", "y"}},
            {0xD01F, {"0xD01F - Exp Compensation", "0", "uint8", "y"}},
        };
        for (const Row& r : rows) {
            const int row = rowOf(r.code);
            // An empty expected text skips the cell. The value of 0xD034 is a time, so it is left
            // out here and checked separately below.
            for (int c = 0; c < PropsModel::kColumns; ++c)
                if (*r.texts[c]) QCOMPARE(cell(row, c), QString::fromUtf8(r.texts[c]));
        }
        const QString time = cell(rowOf(0xD034), PropsModel::kValue);
        QVERIFY2(time.endsWith(" 2026") || time.endsWith(" 2025"), qPrintable(time));

        // A read-only entry disables Edit, and neither Edit nor a double
        // click opens anything for it.
        QVERIFY(props()->record().editButton->isEnabled());
        select(rowOf(0xD032));
        QVERIFY(!props()->record().editButton->isEnabled());
        // Called directly because the disabled button would swallow a click. 0 means that no
        // editor was opened; an editor that is already open gives 1.
        QCOMPARE(props()->mOpenEditProp(), 0u);
        QVERIFY(!props()->record().editor);
        // Going back to a setable entry must enable the button again, so the state follows the
        // selection and does not stick.
        select(rowOf(0xD01C));
        QVERIFY(props()->record().editButton->isEnabled());
    }

    void everyClickOnAnEntryChecksIt() {
        openProps();
        // Mouse events are aimed at positions from the list's layout, so the window has to be on
        // screen first.
        QVERIFY(QTest::qWaitForWindowExposed(props()));
        const auto at = [&](uint16_t code) { return list()->visualRect(model().index(rowOf(code), 0)).center(); };
        LogCapture log;
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, at(0xD032));
        QCOMPARE(Count(log, "[bgn] mCheckEditProp()"), 1);
        QVERIFY(!props()->record().editButton->isEnabled());
        // Again on the entry already chosen, then a double click on it.
        const int pause = QApplication::doubleClickInterval() + 50;  // two clicks, not a double click
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, at(0xD032), pause);
        QCOMPARE(Count(log, "[bgn] mCheckEditProp()"), 2);
        // A double click as the window system delivers it: press, release,
        // double click, release.
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, at(0xD032), pause);
        QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, at(0xD032));
        QTest::mouseRelease(list()->viewport(), Qt::LeftButton, {}, at(0xD032));
        // The single click makes this the third check. How many more the double click adds is left
        // open, so only a lower bound is tested.
        QVERIFY(Count(log, "[bgn] mCheckEditProp()") >= 3);
        // Equal counts show that each check that began also ran to its end.
        QCOMPARE(Count(log, "[bgn] mCheckEditProp()"), Count(log, "[end] mCheckEditProp()"));
        QVERIFY(!props()->record().editor);
        // A key that moves to another entry checks that one.
        const int before = Count(log, "[bgn] mCheckEditProp()");
        list()->setFocus();
        // Up on the first row would not move the selection and no check would follow, so the key
        // is Down when the entry is at the top.
        QTest::keyClick(list(), rowOf(0xD032) == 0 ? Qt::Key_Down : Qt::Key_Up);
        QCOMPARE(Count(log, "[bgn] mCheckEditProp()"), before + 1);
    }

    // The camera's text crosses as UCS-2 and shows in the list and the
    // editor as it was written.
    void theOwnersTextShowsAsTheCameraHoldsIt() {
        // Not openProps: the text has to be in the camera before the properties window opens and
        // reads the values.
        openRemote();
        // The text is UTF-8 written as hex escapes. Such an escape takes in every hex digit that
        // follows it, so when changing the text, don't let a digit or a letter from a to f come
        // straight after one.
        const char* owner = "J\xC3\xBCrgen \xCE\xA9 \xE6\x9D\xB1\xE4\xBA\xAC";
        QVERIFY(m_vcam->camera().setPropertyText(0xD033, owner));
        m_remote->record().propsButton->click();
        QVERIFY(props());
        QCOMPARE(cell(rowOf(0xD033), PropsModel::kValue), QString::fromUtf8(owner));
        edit(0xD033);
        auto* field = qobject_cast<QLineEdit*>(props()->record().editControl);
        QVERIFY(field);
        QCOMPARE(field->text(), QString::fromUtf8(owner));
    }

    // An owner typed into the editor reaches the camera, the list, and a
    // properties window opened afresh, which reads it back from the camera.
    void anOwnerNameIsWrittenAndReadBack() {
        openProps();
        const char* owner = "Ana \xC3\x96zt\xC3\xBCrk \xE6\x9D\xB1";
        edit(0xD033);
        auto* field = qobject_cast<QLineEdit*>(props()->record().editControl);
        QVERIFY(field);
        field->setText(QString::fromUtf8(owner));
        LogCapture log;
        props()->record().setButton->click();
        QVERIFY(log.contains("SETstring ok\n"));
        QCOMPARE(m_vcam->camera().propertyText(0xD033).value_or(""), std::string(owner));
        QCOMPARE(cell(rowOf(0xD033), PropsModel::kValue), QString::fromUtf8(owner));
        // Called directly so that the window is gone when it returns. With the old window still
        // open, the click below would only bring it to the front and nothing would be read from
        // the camera.
        m_remote->mCloseProps();
        m_remote->record().propsButton->click();
        QVERIFY(props());
        QCOMPARE(cell(rowOf(0xD033), PropsModel::kValue), QString::fromUtf8(owner));
    }

    void deviceInfoIsAskedTwiceBeforeGivingUp_data() {
        QTest::addColumn<int>("failures");
        QTest::newRow("answered at the second attempt") << 1;
        QTest::newRow("not answered") << 2;
    }
    void deviceInfoIsAskedTwiceBeforeGivingUp() {
        QFETCH(int, failures);
        openRemote();
        // Leaves only the requests that the click below causes.
        m_vcam->camera().clearTrace();
        QVERIFY(m_vcam->camera().addFaults("fail:0x1001:0x2002:" + std::to_string(failures)));
        LogCapture log;
        m_remote->record().propsButton->click();
        // Two in both rows: with one failure the second request is answered, with two the second
        // is refused as well and no third follows.
        QCOMPARE(CountCommands(m_vcam->camera(), kGetDeviceInfo), 2);
        QVERIFY(!m_app->toolkit()->isAsleep());
        if (failures == 1) {
            QVERIFY(props());
            // The same 19 entries that the first test lists by code.
            QCOMPARE(model().size(), size_t(19));
            QVERIFY(log.contains("Props init ok"));
        } else {
            QVERIFY(!props());
            // The record being empty is not enough; no window may be left over outside it either.
            QVERIFY(!FindWindow<QWidget>("PropsWindow"));
            QCOMPARE(log.texts(kLogError),
                     std::vector<std::string>({"Can't get device info (ptp_getdeviceinfo())", "Props init fail"}));
            QVERIFY(!log.contains("[end] mInitProps()"));
            // A later try starts afresh.
            m_remote->record().propsButton->click();
            // The fault was set for two refusals and both are used up, so this request is answered
            // at once.
            QVERIFY(props());
        }
    }

    // A camera that stops answering while its properties are read: the
    // rest are not asked for (a time-out each), and the notice says why.
    void aCameraThatStopsAnsweringIsNotAskedForTheRest() {
        openRemote();
        // Silent once the list of properties has come (its counts run from
        // its start).
        const int asked = CountCommands(m_vcam->camera(), kGetDeviceInfo);
        QVERIFY(m_vcam->camera().addFaults("hang-after:0x1001:" + std::to_string(asked + 1)));
        QString notice;
        const auto before = m_vcam->clock().now();
        {
            Poll watch([&] {
                if (notice.isEmpty()) notice = NoticeText();
            });
            m_remote->record().propsButton->click();
            // Waits inside the block because the watcher that picks up the notice lives only as
            // long as the block.
            QTRY_VERIFY(!notice.isEmpty());
        }
        // Measured on the camera's own clock. A single time-out may pass; asking for each
        // remaining property would add one more apiece.
        QVERIFY(m_vcam->clock().now() - before <= std::chrono::milliseconds(kNakTimeoutMs));
        QCOMPARE(notice, QString("Can't show the camera's properties: the camera is not answering"));
        QVERIFY(!props());
        QVERIFY(!m_app->toolkit()->isAsleep());
    }

    void aChosenValueReachesTheCameraAndTheList_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("dataLength");  // header + packed value
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QString>("shown");
        // 14 is the 12-byte container header plus a 2-byte value.
        QTest::newRow("16-bit ISO 400") << 0xD01C << "ISO 400" << 0x58 << 14 << "SET16 ok\n"
                                        << "ISO 400";
        // 13 is the 12-byte header plus a single byte, so sending this value as 16 bits would fail
        // the row.
        QTest::newRow("8-bit Superfine") << 0xD006 << "Superfine" << 0x05 << 13 << "SET8 ok\n"
                                         << "Superfine";
        // The drop-downs and the list write this value differently, so the label chosen is not the
        // text expected in the list.
        QTest::newRow("Shutter Speed label") << 0xD01E << "1 3" << 0x35 << 14 << "SET16 ok\n"
                                             << "1\"3";
    }
    void aChosenValueReachesTheCameraAndTheList() {
        QFETCH(int, code);
        QFETCH(QString, label);
        QFETCH(int, value);
        QFETCH(int, dataLength);
        QFETCH(QString, logged);
        QFETCH(QString, shown);
        openProps();
        // Kept to show that the write does not land on the entry selected at the time of the
        // click.
        const uint32_t zoom = *m_vcam->camera().property(0xD02A);
        edit(uint16_t(code));
        QCOMPARE(props()->record().editor->windowTitle(), QString::fromUtf8("Snapdeck \u00b7 Edit Propertie"));
        QCOMPARE(props()->record().codeText->text(), QString::fromStdString(PropCatalog::nameText(uint16_t(code))));
        choose(label);
        // The list's selection moves on; the editor still writes its own entry.
        select(rowOf(0xD02A));
        m_vcam->camera().clearTrace();
        LogCapture log;
        props()->record().setButton->click();

        QCOMPARE(*m_vcam->camera().property(uint16_t(code)), uint32_t(value));
        QCOMPARE(*m_vcam->camera().property(0xD02A), zoom);
        QVERIFY(log.contains(logged.toStdString()));
        // The write, its data phase at the reported width, then the event polls.
        const std::vector<vcam::TraceEntry> trace = m_vcam->camera().trace();
        auto set =
            std::find_if(trace.begin(), trace.end(), [](const auto& e) { return IsCommand(e, kSetDevicePropValue); });
        QVERIFY(set != trace.end());
        QCOMPARE(set->params, std::vector<uint32_t>({uint32_t(code)}));
        // The entry right after the command is its data phase.
        QCOMPARE(int((set + 1)->length), dataLength);
        QCOMPARE(std::count_if(set, trace.end(), [](const auto& e) { return IsCommand(e, kCheckEvent); }), 2);
        QVERIFY(log.contains("[end] CheckEvent2()"));

        QVERIFY(!props()->record().editor);
        QCOMPARE(cell(rowOf(uint16_t(code)), PropsModel::kValue), shown);
        // The remote window's Camera tab shows it too, although the write's
        // own event poll took the change event that tab follows.
        auto* panel = m_remote->findChild<CameraControls*>("cameraControls");
        QVERIFY(panel && panel->control(uint16_t(code)));
        QCOMPARE(panel->control(uint16_t(code))->currentText(), label);
        QCOMPARE(log.texts().back(), std::string("[end] mSetProp()"));
        QVERIFY(!m_app->toolkit()->isAsleep());
    }

    void refusedWritesKeepTheOldValue() {
        openProps();
        // The camera says no.
        QVERIFY(m_vcam->camera().addFaults("fail:0x1016:0x201C:1"));
        edit(0xD01C);
        choose("ISO 400");
        LogCapture log;
        props()->record().setButton->click();
        QVERIFY(log.contains("SET16 fail (0x201c)\n"));
        QCOMPARE(*m_vcam->camera().property(0xD01C), 0u);
        QCOMPARE(cell(rowOf(0xD01C), PropsModel::kValue), QString("Auto"));
        // The event polls belong to a write that succeeded; a refused one must not start them.
        QVERIFY(!log.contains("[bgn] CheckEvent2()"));
        QVERIFY(!props()->record().editor);

        // A camera that reports an 8-bit property as 16 bits gets nothing.
        PropDesc beep(0xD001, 0x0004 /* uint16 */, true);
        beep.storeValue(1, 2);
        // From here the list holds only the made-up entry, which is why row 0 is selected below.
        model().beginFill();
        model().append(beep);
        model().endFill();
        select(0);
        props()->record().editButton->click();
        QVERIFY(props()->record().editor);
        // The refused write above is already in the trace, so the later count is compared with
        // this one and not with zero.
        const int writes = CountCommands(m_vcam->camera(), kSetDevicePropValue);
        log.clear();
        props()->record().setButton->click();
        QCOMPARE(CountCommands(m_vcam->camera(), kSetDevicePropValue), writes);
        QCOMPARE(log.texts(kLogError),
                 std::vector<std::string>(
                     {"Can't set 0xD001 - Beep Mode: the camera reports it as uint16, not as an 8-bit value"}));
        QCOMPARE(*m_vcam->camera().property(0xD001), 1u);
        QVERIFY(!props()->record().editor);
    }

    void unixTimeIsSentOnlyWhenAsked() {
        openProps();
        // Starting from zero makes a written time easy to tell from the old value.
        m_vcam->camera().setProperty(0xD034, 0);
        // The order matters because the trace is not cleared between rounds: the unpressed round
        // expects 0 writes and the pressed one 1 in total.
        for (bool pressed : {false, true}) {
            edit(0xD034);
            auto* toggle = qobject_cast<QPushButton*>(props()->record().editControl);
            QVERIFY(toggle && toggle->isCheckable());
            QCOMPARE(toggle->text(), QString("Set &from Computer"));
            toggle->setChecked(pressed);
            LogCapture log;
            // Taken before the click, so a time sent by the click can be equal or later but not
            // earlier.
            const qint64 before = QDateTime::currentSecsSinceEpoch();
            props()->record().setButton->click();
            QVERIFY(!props()->record().editor);
            QCOMPARE(CountCommands(m_vcam->camera(), kSetDevicePropValue), pressed ? 1 : 0);
            QCOMPARE(log.contains("SETtime ok"), pressed);
            if (pressed) QVERIFY(int64_t(*m_vcam->camera().property(0xD034)) >= before);
        }
    }

    void theViewfinderPausesAroundWritesThatNeedIt_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("paused");
        QTest::newRow("Shutter Speed, viewfinder on") << 0xD01E << true << true;
        QTest::newRow("Zoom, viewfinder on") << 0xD02A << true << false;
        QTest::newRow("Beep Mode, viewfinder on") << 0xD001 << true << false;
        // With the viewfinder already off there is nothing to pause, and the write must not turn
        // it on afterwards.
        QTest::newRow("Shutter Speed, viewfinder off") << 0xD01E << false << false;
    }
    void theViewfinderPausesAroundWritesThatNeedIt() {
        QFETCH(int, code);
        QFETCH(bool, running);
        QFETCH(bool, paused);
        openProps();
        FakeViewfinder vf(m_vcam->camera(), running);
        m_remote->record().viewfinderSwitch = &vf;
        edit(uint16_t(code));
        auto* box = qobject_cast<QComboBox*>(props()->record().editControl);
        box->setCurrentIndex(1);
        LogCapture log;
        props()->record().setButton->click();
        // Comes before every comparison: a failed QCOMPARE returns at once and would leave the
        // window holding the address of a destroyed local.
        m_remote->record().viewfinderSwitch = nullptr;
        QCOMPARE(CountCommands(m_vcam->camera(), kSetDevicePropValue), 1);
        // For a paused write the order is off, write, on, which the write counts 0 and 1 prove.
        // Without a pause the switch is not touched at all.
        QCOMPARE(vf.calls, paused ? std::vector<std::string>({"off after 0 writes", "on after 1 writes"})
                                  : std::vector<std::string>());
        QCOMPARE(log.contains("Turning VF off..."), paused);
        QCOMPARE(log.contains("Turning VF on..."), paused);
        QCOMPARE(vf.on, running);
    }

    void secondRequestsBringTheOpenWindowsToTheFront() {
        openProps();
        PropsWindow* first = props();
        LogCapture log;
        m_remote->record().propsButton->click();
        QCOMPARE(props(), first);
        QCOMPARE(Count(log, "Proporties already open..."), 1);
        // The window is only raised; its list is not read from the camera again.
        QVERIFY(!log.contains("[bgn] mInitProps()"));

        edit(0xD01C);
        QWidget* editor = props()->record().editor;
        QCOMPARE(props()->mOpenEditProp(), 1u);
        QCOMPARE(props()->record().editor, editor);
        QCOMPARE(Count(log, "Edit Proporties already open..."), 1);
        int editors = 0;
        // topLevelWidgets() includes hidden windows, so a second editor that was created but not
        // shown would be counted too.
        for (QWidget* w : QApplication::topLevelWidgets()) editors += w->objectName() == "EditPropWindow";
        QCOMPARE(editors, 1);
    }

    void closingGoesThroughTheDeferredPath_data() {
        QTest::addColumn<bool>("gadget");
        QTest::newRow("close gadget") << true;
        QTest::newRow("Close button") << false;
    }
    void closingGoesThroughTheDeferredPath() {
        QFETCH(bool, gadget);
        openProps();
        // A QPointer turns null when its object is destroyed, which lets the checks below tell a
        // window that is closing from one that is gone.
        QPointer<PropsWindow> window = props();
        // The editor's own close: gone at once from the record, destroyed
        // once its event is over.
        edit(0xD01C);
        QPointer<QWidget> editor = props()->record().editor;
        if (gadget)
            Close(editor);
        else
            props()->record().editorCloseButton->click();
        QVERIFY(!props()->record().editor && !props()->record().editControl);
        // Deletion happens only when the event loop runs, so this waits for it instead of checking
        // once.
        QTRY_VERIFY(!editor);

        // The window's close, with an editor open again.
        edit(0xD01C);
        editor = props()->record().editor;
        LogCapture log;
        if (gadget)
            Close(window);
        else
            window->record().closeButton->click();
        // Right after the request the window still exists and is still in the record, because it
        // must not be destroyed inside the event that asked for the close.
        QVERIFY(window && m_remote->record().propsWindow == window);
        QTRY_VERIFY(!window);
        QVERIFY(!m_remote->record().propsWindow);
        QVERIFY(!editor);
        // The whole log is compared, so a second pass through the close, or any other line caused
        // by the open editor, fails the test.
        QCOMPARE(log.texts(), std::vector<std::string>({"[bng] mCloseProps()", "[end] mCloseProps()"}));
        QVERIFY(QSettings().contains("Wpro/geometry"));
        QVERIFY(QSettings().contains("Wedi/geometry"));
        // Shooting mode belongs to the remote window, so closing the properties window must leave
        // it on.
        QVERIFY(m_vcam->camera().inShootingMode());
    }

    void closingTheRemoteWindowClosesThePropertiesWindow() {
        openProps();
        QPointer<PropsWindow> window = props();
        edit(0xD01C);
        QPointer<QWidget> editor = props()->record().editor;
        LogCapture log;
        // Called directly, so both windows have to be gone on return and the check below does not
        // wait.
        m_app->cameraWindow->mCloseRemote();
        // The window is destroyed, and m_remote would otherwise be left dangling.
        m_remote = nullptr;
        QVERIFY(!window && !editor);
        const auto texts = log.texts();
        const auto closed = std::find(texts.begin(), texts.end(), "[end] mCloseProps()");
        const auto left = std::find(texts.begin(), texts.end(), "Shooting-mode exited");
        // Both lines must be present before their positions mean anything. The properties window
        // has to finish closing before the camera leaves shooting mode.
        QVERIFY(closed != texts.end() && left != texts.end() && closed < left);
    }
};

QTEST_MAIN(PropsWindowTest)
#include "props_window_test.moc"
