// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/camera/bracket_panel.h"

#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "core/camera/bracket.h"
#include "core/camera/capture.h"
#include "core/camera/shooting_mode.h"
#include "core/log/log.h"
#include "core/usb/camera_session.h"
#include "core/usb/stop_request.h"
#include "gui/camera/remote_page_parts.h"
#include "gui/camera/shot_settings.h"
#include "gui/camera/viewfinder_pause.h"
#include "gui/toolkit/notice_window.h"
#include "gui/toolkit/remote_record.h"
#include "gui/toolkit/toolkit.h"
#include "platform/files/name_tokens.h"

namespace {
constexpr int kDoneNoticeSeconds = 1;
constexpr int kErrorNoticeSeconds = 2;
}  // namespace

BracketPanel::BracketPanel(RemoteWindowRecord* record, std::function<void()> cameraChanged, QWidget* parent)
    : QWidget(parent), m_record(record), m_cameraChanged(std::move(cameraChanged)) {
    setObjectName(QStringLiteral("bracketPanel"));
    m_count = new QComboBox(this);
    m_count->setObjectName(QStringLiteral("bracketCount"));
    // The number is stored as the item's data as well as its text; take() reads the data, so the
    // wording can change without affecting the count.
    for (int count : {3, 5, 7}) m_count->addItem(QString::number(count), count);
    m_step = new QSpinBox(this);
    m_step->setObjectName(QStringLiteral("bracketStep"));
    m_step->setRange(1, kMaxBracketStep);
    m_step->setToolTip(QStringLiteral("Places apart in the camera's list of exposure compensation values"));
    m_take = new QPushButton(QStringLiteral("Bracket"), this);
    m_take->setObjectName(QStringLiteral("bracketButton"));

    auto* column = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    column->addLayout(row);
    auto* hint = new QLabel(
        QStringLiteral("Around the current exposure compensation, under the Filename numbered; the value is set back "
                       "afterwards."),
        this);
    hint->setWordWrap(true);
    hint->setEnabled(false);  // a hint, drawn as one
    column->addWidget(hint);
    column->addStretch(1);
    row->addWidget(m_count);
    row->addWidget(remote_pages::MakeLabel(QStringLiteral("pictures, step"), m_step, this));
    row->addWidget(m_step);
    row->addStretch(1);
    row->addWidget(m_take);
    connect(m_take, &QPushButton::clicked, this, &BracketPanel::take);
}

// Runs in three stages: the checks and the name, the camera work under the sleep guard, then one
// notice for the outcome. The notice waits until the guard's block has closed, which is why result
// is declared outside it.
void BracketPanel::take() {
    CameraSession* session = m_record->session;
    if (!session || !session->usb) {
        ShowNotice(window(), kErrorNoticeSeconds, "No bracket taken: the camera is disconnected");
        return;
    }
    const int count = m_count->currentData().toInt();
    const std::string name = platform::files::NumberedName(QFile::encodeName(shot_settings::FileName()).toStdString());
    BracketResult result;
    {
        toolkit::SleepGuard asleep;
        // The window holds shooting mode as a rule; otherwise for this bracket alone.
        const bool entered =
            !session->shootingMode && RexxEnterShootingMode(session, [](int ticks) { toolkit::Delay(ticks); });
        // Tests the session's mode, not entered, because entered is also false when the mode was
        // already on and the bracket can go ahead.
        if (session->shootingMode) {
            // Lives only in this branch, so the pause is over before shooting mode is left below.
            const ViewfinderPause pause(*m_record);
            result = RunBracket(session, name.c_str(), count, m_step->value());
        } else {
            result.refused = true;
            result.why = "the camera did not enter shooting mode";
        }
        // Leaves the mode only if this call entered it; a mode held by the window stays on. The
        // connection is tested again because it can be lost during the bracket.
        if (entered && session->usb && session->shootingMode) ExitShootingMode(session);
    }
    // A stop asked for during the bracket ends with it and does not carry over to the next camera
    // work.
    ClearCameraStop();
    // Also reached after a refusal, though not after the early return for a disconnected camera.
    if (m_cameraChanged) m_cameraChanged();
    if (result.refused) {
        ShowNotice(window(), kErrorNoticeSeconds, "No bracket taken: %s", result.why.c_str());
    } else if (result.saved == count && result.restored) {
        // Reached only when every picture was saved, at least 3 with the counts offered.
        ShowNotice(window(), kDoneNoticeSeconds, "Bracket of %d saved, the last as '%s'", count,
                   result.files.back().c_str());
    } else {
        // Covers a short bracket as well as a full one whose value was not restored. With 2 of 5
        // saved, restored false and why "x" it reads "Bracket: 2 of 5 pictures saved; the exposure
        // compensation was not set back: x".
        ShowNotice(window(), kErrorNoticeSeconds, "Bracket: %d of %d pictures saved%s%s%s", result.saved, count,
                   result.restored ? "" : "; the exposure compensation was not set back",
                   result.why.empty() ? "" : ": ", result.why.c_str());
    }
}
