// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The camera window's upper area: what the camera says about itself, where
// it is on the bus, and the session's state, as a plain form of labels the
// user can select and copy.

#include <QWidget>

#include "core/usb/camera_facts.h"

class QLabel;

class CameraInfoPanel final : public QWidget {
    Q_OBJECT
public:
    explicit CameraInfoPanel(QWidget* parent = nullptr);

    // Empty facts show as "—" (a camera that does not say).
    void setFacts(const CameraFacts& facts);
    void setState(SessionState state);

private:
    QLabel* m_manufacturer;
    QLabel* m_model;
    QLabel* m_firmware;
    QLabel* m_serial;
    QLabel* m_location;
    QLabel* m_state;
};
