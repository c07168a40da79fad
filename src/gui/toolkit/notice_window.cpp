// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/toolkit/notice_window.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <cstdarg>
#include <cstdio>

#include "gui/toolkit/placement.h"
#include "gui/toolkit/toolkit.h"

namespace {
// Shows a printf-style message in a frameless window over one of the application's own and holds
// the caller until the time is up. ShowNotice formats the text on the stack, puts the application
// to sleep and runs a NoticeWindow that lives only for that call. The constructor settles text,
// wrapping and size before it places the window, because the placement centres it by its current
// size.
constexpr size_t kNoticeBuffer = 1024;
constexpr int kMargin = 4;
// Delay is given fiftieths of a second: 3 seconds are 150 ticks.
constexpr int kTicksPerSecond = 50;
constexpr double kMaxScreenShare = 0.8;

// The window the notice is about: the active one, else any visible one.
QWidget* anchorWindow() {
    if (QWidget* w = QApplication::activeWindow()) return w;
    // Reached when no window of the application is active. The type test passes over dialogs,
    // popups and tool windows, the name test another notice.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowType() == Qt::Window && w->objectName() != QLatin1String("NoticeWindow"))
            return w;
    return nullptr;
}
}  // namespace

NoticeWindow::NoticeWindow(const char* text)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus), m_label(new QLabel(this)) {
    setObjectName(QStringLiteral("NoticeWindow"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(QStringLiteral("Snapdeck"));
    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Plain);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(kMargin + 6, kMargin + 4, kMargin + 6, kMargin + 4);
    inner->addWidget(m_label);
    m_label->setObjectName(QStringLiteral("noticeText"));
    // Without this QLabel guesses the format, and a message containing tags would be shown as rich
    // text.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setText(text ? QString::fromUtf8(text) : QString());

    QWidget* anchor = anchorWindow();
    if (QScreen* screen = toolkit::ScreenOf(anchor)) {
        const QRect area = screen->availableGeometry();
        const int maxWidth = int(area.width() * kMaxScreenShare);
        if (m_label->sizeHint().width() > maxWidth) {
            // A path is one long word: it may break after each '/', or it
            // would run past the window's edge.
            m_label->setText(m_label->text().replace(QLatin1Char('/'), QStringLiteral("/\u200b")));
            m_label->setWordWrap(true);
            m_label->setFixedWidth(maxWidth);
        }
    }
    adjustSize();
    toolkit::PlaceOver(this, anchor);
}

uint32_t NoticeWindow::mShowNotice(int seconds) {
    show();
    raise();
    toolkit::Delay(seconds * kTicksPerSecond);
    return 0;
}

void ShowNotice(QObject*, int seconds, const char* format, ...) {
    char text[kNoticeBuffer];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);

    // Declared before the notice, so it is destroyed after it: the application wakes only once the
    // window is gone.
    toolkit::SleepGuard asleep;
    NoticeWindow notice(text);
    notice.mShowNotice(seconds);
    notice.hide();
}
