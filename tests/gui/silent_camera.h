// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A camera exchange that waits on a camera gone silent, in real time, with
// the rest of the desktop going on beside it: a window laid over an area of
// the program's and taken away again, and a script's SHOW sent meanwhile.
// What a frozen program would show: the area still covered after the
// cover went (on an X server, its pixels), and SHOW answered inside the
// exchange or never.

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/port/port_client.h"

// Pixels of the colour on the screen within the area.
inline int ScreenPixels(const QRect& area, QRgb colour) {
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if ((shot.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) ++n;
    return n;
}

struct BesideTheSilence {
    bool onX = false;
    bool heldWhileWaiting = false;  // SHOW not answered while the exchange ran
    int coveredPixels = -1;         // the cover's colour in the area, while it lay there
    int uncoveredPixels = -1;       // and once it was gone, the exchange still waiting
    std::string reply;              // SHOW's, once answered
    bool answered = false;
};

// Runs the exchange, which must wait on the camera for more than three
// seconds, with a cover over the area from 0.3 s to 1.5 s and SHOW sent
// to the port at `portPath` at 0.3 s; waits up to 10 s after the exchange
// for SHOW's answer.
inline BesideTheSilence RunBesideTheSilence(const QRect& area, const std::string& portPath,
                                            const std::function<void()>& exchange) {
    BesideTheSilence seen;
    seen.onX = QGuiApplication::platformName() == QLatin1String("xcb");
    const QRgb magenta = qRgb(255, 0, 255);
    std::atomic<bool> answered{false};
    std::thread client;
    bool waiting = true;
    auto* cover =
        new QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus);
    cover->setAttribute(Qt::WA_ShowWithoutActivating);
    cover->setAutoFillBackground(true);
    QPalette palette = cover->palette();
    palette.setColor(QPalette::Window, magenta);
    cover->setPalette(palette);
    cover->setGeometry(area);
    QTimer::singleShot(300, [&] {
        cover->show();
        client = std::thread([&] {
            std::string error;
            platform::port::SendCommand(portPath, "SHOW", 20000, &seen.reply, &error);
            answered = true;
        });
    });
    QTimer::singleShot(1500, [&] {
        if (seen.onX) seen.coveredPixels = ScreenPixels(area, magenta);
        cover->hide();
    });
    QTimer::singleShot(2800, [&] {
        if (seen.onX) seen.uncoveredPixels = ScreenPixels(area, magenta);
        seen.heldWhileWaiting = waiting && !answered;
    });
    QElapsedTimer clock;
    clock.start();
    exchange();
    waiting = false;
    // The timers above have all fired, even after an exchange that ended early.
    while (clock.elapsed() < 3000 || (client.joinable() && !answered && clock.elapsed() < 13000)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (client.joinable()) client.join();
    seen.answered = answered;
    delete cover;
    return seen;
}

// The windows kept repainting over the area and SHOW waited for the
// exchange, then got its answer.
inline void VerifyNothingFroze(const BesideTheSilence& seen, const QRect& area) {
    QVERIFY2(seen.heldWhileWaiting, "the loop did not turn, or SHOW ran inside the camera's exchange");
    QVERIFY(seen.answered);
    QCOMPARE(QString::fromStdString(seen.reply), QString("OK 0"));
    if (seen.onX) {
        QVERIFY2(seen.coveredPixels > area.width() * area.height() / 2,
                 qPrintable(QString::number(seen.coveredPixels)));
        // A picture may hold a few pixels of the cover's colour itself.
        QVERIFY2(seen.uncoveredPixels < area.width() * area.height() / 100,
                 qPrintable(QString::number(seen.uncoveredPixels)));
    }
}
