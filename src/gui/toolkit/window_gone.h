// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A modal window whose native window is destroyed from outside (xdotool
// windowclose, a window manager or compositor that crashed) never closes on
// its own: Qt keeps waiting in its loop for a window that no longer exists,
// and the program stays asleep. On X, the destruction is noticed and the
// window cancelled as if its user had closed it: a dialog is rejected,
// anything else is sent a close. Errors X then reports for the window id
// that is gone are not passed on as Qt's warnings.

#include <QAbstractNativeEventFilter>
#include <cstdint>
#include <vector>

namespace toolkit {

class WindowGoneWatch final : public QAbstractNativeEventFilter {
public:
    WindowGoneWatch();
    ~WindowGoneWatch() override;
    WindowGoneWatch(const WindowGoneWatch&) = delete;
    WindowGoneWatch& operator=(const WindowGoneWatch&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void windowDestroyed(uint32_t window);
    std::vector<uint32_t> m_gone;  // native ids of windows destroyed from outside
};

}  // namespace toolkit
