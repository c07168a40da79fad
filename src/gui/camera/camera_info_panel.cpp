// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/camera/camera_info_panel.h"

#include <QFormLayout>
#include <QLabel>

namespace {
// Shows what the camera says about itself and the session's state as a form of labels. The
// constructor makes the value labels, each starting as a dash and owned by the panel. After that
// setFacts rewrites the fact rows together and setState the state row alone, so either can be
// called without the other.
const QString kUnknown = QString::fromUtf8("\u2014");

QLabel* MakeValue(QWidget* parent, const char* name) {
    auto* label = new QLabel(kUnknown, parent);
    label->setObjectName(QString::fromLatin1(name));
    // The camera's texts are shown as they are, never as markup.
    label->setTextFormat(Qt::PlainText);
    // Set before the focus policy, because QLabel adjusts its focus policy when these flags
    // change.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setFocusPolicy(Qt::ClickFocus);  // stays out of the window's key cycle
    return label;
}

// Empty text puts the dash back, so a fact from an earlier call cannot linger in its row.
void Show(QLabel* label, const std::string& text) {
    label->setText(text.empty() ? kUnknown : QString::fromStdString(text));
}
}  // namespace

CameraInfoPanel::CameraInfoPanel(QWidget* parent)
    : QWidget(parent),
      m_manufacturer(MakeValue(this, "cameraManufacturer")),
      m_model(MakeValue(this, "cameraModel")),
      m_firmware(MakeValue(this, "cameraFirmware")),
      m_serial(MakeValue(this, "cameraSerial")),
      m_location(MakeValue(this, "cameraLocation")),
      m_state(MakeValue(this, "cameraState")) {
    setObjectName(QStringLiteral("cameraInfo"));
    auto* form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->addRow(QStringLiteral("Manufacturer:"), m_manufacturer);
    form->addRow(QStringLiteral("Model:"), m_model);
    form->addRow(QStringLiteral("Firmware:"), m_firmware);
    form->addRow(QStringLiteral("Serial number:"), m_serial);
    form->addRow(QStringLiteral("USB:"), m_location);
    form->addRow(QStringLiteral("State:"), m_state);
}

void CameraInfoPanel::setFacts(const CameraFacts& facts) {
    Show(m_manufacturer, facts.manufacturer);
    Show(m_model, facts.model);
    Show(m_firmware, facts.firmware);
    Show(m_serial, facts.serial);
    Show(m_location, facts.location);
}

void CameraInfoPanel::setState(SessionState state) {
    // The camera window's timers call this several times a second, so the label is written only
    // when the wording changes, which leaves a user's selection standing.
    const QString text = QString::fromUtf8(SessionStateText(state));
    if (m_state->text() != text) m_state->setText(text);
}
