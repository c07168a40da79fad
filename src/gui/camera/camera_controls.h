// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The camera's everyday settings beside the viewfinder: one drop-down each
// for ISO, shutter speed, aperture, white balance, exposure compensation,
// flash, image quality and size, and zoom, with the catalogue's texts. A
// row shows only while the camera lists the property and lets it be set.
// The rows follow the camera: a re-read after each write, and its
// property-changed events polled while nothing else talks to it.

#include <QGroupBox>
#include <QTimer>
#include <cstdint>
#include <vector>

#include "core/camera/prop_setting.h"

struct RemoteWindowRecord;
class QComboBox;
class QFormLayout;
class QLabel;

class CameraControls final : public QGroupBox {
    Q_OBJECT
public:
    // How often the camera's events are looked at.
    static constexpr int kPollMs = 500;

    CameraControls(RemoteWindowRecord* record, QWidget* parent);

    // Asks the camera which of the properties it offers and their values.
    void reload();
    // Every row hidden: the camera is gone, its values with it.
    void clear();
    // The row's drop-down while it is shown, else null.
    QComboBox* control(uint16_t code) const;

private:
    struct Row {
        uint16_t code;
        QLabel* label;
        QComboBox* box;
        PropSetting setting;
    };
    void readRow(Row& row);
    void showValue(Row& row);
    void choose(Row& row, int index);
    void followCamera();

    RemoteWindowRecord* m_record;
    QFormLayout* m_form;
    std::vector<Row> m_rows;
    QTimer m_poll;
};
