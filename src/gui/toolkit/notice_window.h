// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// ShowNotice and its window: a short message in a small undecorated window,
// shown for a number of seconds while the application sleeps, then gone.
// Nothing is recorded in the log.

#include <QWidget>

class QLabel;

class NoticeWindow : public QWidget {
    Q_OBJECT
public:
    // aNoticeText: the text to show (a null text shows an empty window).
    explicit NoticeWindow(const char* text);
    // mShowNotice: opens the window and returns after the given seconds;
    // the window stays open. Input stays blocked, painting goes on.
    uint32_t mShowNotice(int seconds);

private:
    QLabel* m_label;
};

// Formats the text (cut to 1023 characters), puts the application to sleep,
// shows it for `seconds` and wakes the application when it has gone. The
// object only serves to find the application; it may be null. Calls never
// overlap: the wait holds back everything but painting.
void ShowNotice(QObject* object, int seconds, const char* format, ...) __attribute__((format(printf, 3, 4)));
