// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A capture needs the camera's viewfinder off: it is switched off for the
// scope's life and comes back by itself afterwards, as around a property
// write. Nothing happens when no viewfinder is running.

#include <QPointer>

#include "core/log/log.h"
#include "gui/toolkit/remote_record.h"
#include "gui/viewfinder/viewfinder_display.h"

class ViewfinderPause {
public:
    explicit ViewfinderPause(const RemoteWindowRecord& record) : m_display(record.viewfinderDisplay) {
        m_paused = m_display && m_display->viewfinder() && m_display->cameraViewfinderOn();
        if (!m_paused) return;
        LogMsg(kLogDebug, "Turning VF off...");
        m_display->setViewfinder(false);
    }
    ~ViewfinderPause() {
        if (!m_paused || !m_display) return;
        LogMsg(kLogDebug, "Turning VF on...");
        m_display->setViewfinder(true);
    }
    ViewfinderPause(const ViewfinderPause&) = delete;
    ViewfinderPause& operator=(const ViewfinderPause&) = delete;

private:
    QPointer<ViewfinderDisplay> m_display;
    bool m_paused = false;
};
