// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Exposure bracketing beside the remote window's pages: 3, 5 or 7
// pictures at the camera's own exposure-compensation values around the
// current one, so many places apart, under the Picture page's Filename,
// numbered; the value is set back afterwards (RunBracket).

#include <QWidget>
#include <functional>

struct RemoteWindowRecord;
class QComboBox;
class QPushButton;
class QSpinBox;

class BracketPanel final : public QWidget {
    Q_OBJECT
public:
    // cameraChanged: called after a bracket, when the camera's settings
    // are to be read again.
    BracketPanel(RemoteWindowRecord* record, std::function<void()> cameraChanged, QWidget* parent);

    // Takes the bracket; blocks (asleep) until it is over and its notice
    // gone.
    void take();

private:
    RemoteWindowRecord* m_record;
    std::function<void()> m_cameraChanged;
    QComboBox* m_count;
    QSpinBox* m_step;
    QPushButton* m_take;
};
