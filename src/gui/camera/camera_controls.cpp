// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/camera/camera_controls.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>

#include "core/camera/camera_ops.h"
#include "core/camera/shooting_mode.h"
#include "core/log/log.h"
#include "core/props/prop_catalog.h"
#include "core/usb/camera_facts.h"
#include "gui/toolkit/notice_window.h"
#include "gui/camera/remote_window.h"
#include "gui/toolkit/toolkit.h"

namespace {
constexpr int kErrorNoticeSeconds = 2;
constexpr int kEventsPerPoll = 8;

// ISO, shutter speed, aperture, white balance, exposure compensation,
// flash, image quality, image size, zoom: in the order a photographer
// reaches for them.
constexpr uint16_t kCodes[] = {0xD01C, 0xD01E, 0xD01D, 0xD013, 0xD01F, 0xD00A, 0xD006, 0xD008, 0xD02A};

PropCatalog::ValueTable TableFor(uint16_t code) {
    const PropCatalog::WriteWidth width = PropCatalog::writeWidth(code);
    return PropCatalog::valueTable(
        code, width == PropCatalog::WriteWidth::Bits8 ? PropCatalog::TableKind::Bits8 : PropCatalog::TableKind::Bits16);
}

// Bytes the catalogue writes for the property.
size_t WriteBytes(uint16_t code) {
    switch (PropCatalog::writeWidth(code)) {
    case PropCatalog::WriteWidth::Bits8: return 1;
    case PropCatalog::WriteWidth::Bits16: return 2;
    default: return 0;
    }
}

// The record's index holding value, or -1: a value the catalogue does not
// name is not shown as another one.
int IndexOf(const PropCatalog::ValueTable& table, uint32_t value) {
    for (size_t i = 0; i < table.records.size(); ++i)
        if (table.records[i].value == value) return int(i);
    return -1;
}
}  // namespace

CameraControls::CameraControls(RemoteWindowRecord* record, QWidget* parent)
    : QGroupBox(QStringLiteral("Camera"), parent), m_record(record) {
    setObjectName(QStringLiteral("cameraControls"));
    m_form = new QFormLayout(this);
    m_form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    for (const uint16_t code : kCodes) {
        auto* box = new QComboBox(this);
        box->setObjectName(QString::asprintf("control%04X", code));
        for (const char* label : PropCatalog::choiceLabels(code)) box->addItem(QString::fromUtf8(label));
        box->setPlaceholderText(QString::fromLatin1(PropCatalog::kUnknownValue));
        auto* label = new QLabel(QString::fromUtf8(PropCatalog::propertyName(code)), this);
        label->setBuddy(box);
        m_form->addRow(label, box);
        m_rows.push_back({code, label, box, {}});
    }
    for (Row& row : m_rows) {
        const uint16_t code = row.code;
        connect(row.box, &QComboBox::activated, this, [this, code](int index) {
            for (Row& r : m_rows)
                if (r.code == code) choose(r, index);
        });
    }
    clear();
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, &CameraControls::followCamera);
}

void CameraControls::clear() {
    m_poll.stop();
    for (Row& row : m_rows) {
        row.setting = PropSetting{};
        m_form->setRowVisible(row.box, false);
    }
    setVisible(false);
}

void CameraControls::reload() {
    CameraSession* session = m_record->session;
    // Asking a camera that just let a transfer time out costs two more and
    // would empty the panel; it keeps what it shows until the camera answers.
    if (session && session->usb && !session->usb->gone && session->usb->lastTimedOut) return;
    std::vector<uint16_t> listed;
    if (!session || !ReadSupportedProperties(session, &listed)) {
        clear();
        return;
    }
    bool any = false;
    for (Row& row : m_rows) {
        row.setting = PropSetting{};
        if (std::find(listed.begin(), listed.end(), row.code) != listed.end()) readRow(row);
        const bool shown = row.setting.settable;
        m_form->setRowVisible(row.box, shown);
        any = any || shown;
    }
    setVisible(any);
    if (any) m_poll.start();
}

QComboBox* CameraControls::control(uint16_t code) const {
    for (const Row& row : m_rows)
        if (row.code == code) return row.setting.settable ? row.box : nullptr;
    return nullptr;
}

void CameraControls::readRow(Row& row) {
    PropSetting setting;
    if (ReadPropSetting(m_record->session, row.code, &setting) != kCameraOk) setting = PropSetting{};
    // A camera that reports another width than the catalogue writes would
    // be sent a value nobody chose; the properties window explains it.
    if (setting.width != WriteBytes(row.code)) setting.settable = false;
    row.setting = setting;
    showValue(row);
}

void CameraControls::showValue(Row& row) {
    const QSignalBlocker quiet(row.box);
    row.box->setCurrentIndex(row.setting.value ? IndexOf(TableFor(row.code), *row.setting.value) : -1);
}

void CameraControls::choose(Row& row, int index) {
    CameraSession* session = m_record->session;
    const PropCatalog::ValueTable table = TableFor(row.code);
    if (!session || !row.setting.settable || index < 0 || size_t(index) >= table.records.size()) return;
    const uint32_t value = PropCatalog::valueAt(table, index);
    const char* name = PropCatalog::propertyName(row.code);
    const char* valueName = PropCatalog::valueName(table, value);
    uint16_t rc = kCameraOk;
    {
        toolkit::SleepGuard asleep;
        ViewfinderSwitch* vf = m_record->viewfinderSwitch;
        const bool restart = PropCatalog::pausesViewfinder(row.code) && vf && vf->viewfinder();
        if (restart) {
            LogMsg(kLogDebug, "Turning VF off...");
            vf->setViewfinder(false);
        }
        rc = WritePropSetting(session, row.setting, value);
        if (rc == kCameraOk) CheckEvent2(session);
        if (restart && m_record->viewfinderSwitch == vf) {
            LogMsg(kLogDebug, "Turning VF on...");
            vf->setViewfinder(true);
        }
        // What the camera holds now, whatever it made of the write. A camera
        // that did not answer would only cost another time-out, and the row
        // would lose the setting it still offers: it keeps what it showed.
        if (rc != kCameraOk && CameraUnreachable(session))
            showValue(row);
        else
            readRow(row);
    }
    if (rc == kCameraOk) {
        LogMsg(kLogStd, "%s set to %s", name, valueName);
        return;
    }
    const std::string why = CameraFailureWords(session, rc);
    LogMsg(kLogError, "Can't set %s to %s: %s", name, valueName, why.c_str());
    ShowNotice(window(), kErrorNoticeSeconds, "Can't set %s to %s: %s", name, valueName, why.c_str());
}

void CameraControls::followCamera() {
    // A wait or a capture polls the events itself and needs every one.
    toolkit::Toolkit* tk = toolkit::Toolkit::current();
    CameraSession* session = m_record->session;
    if (!session || (tk && tk->isAsleep()) || !isVisible()) return;
    // A camera that stopped answering would cost a whole time-out twice a
    // second, leaving the windows asleep for good; the next thing the user
    // asks of it finds out whether it is back.
    if (StateOf(*session) != SessionState::Open && StateOf(*session) != SessionState::Shooting) return;
    for (const uint16_t code : PollChangedProperties(session, kEventsPerPoll))
        for (Row& row : m_rows)
            if (row.code == code && row.setting.settable) readRow(row);
}
