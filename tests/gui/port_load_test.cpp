// SPDX-License-Identifier: GPL-3.0-or-later
// The command port under a flood of lines while the Video page shows the
// live viewfinder of a virtual camera pacing its frames in real time: the
// frame rate holds, and SHOW from another client is answered at once. The
// figures are printed; the bounds asserted are generous, so that a loaded
// machine does not fail the test.

#include <QComboBox>
#include <QTest>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "gui/app/app.h"
#include "gui/app/port_link.h"
#include "gui/camera/camera_window.h"
#include "gui/camera/remote_window.h"
#include "gui_fixture.h"
#include "platform/port/port_client.h"
#include "platform/usb/virtual_stack.h"
#include "vcam_session.h"

namespace {

constexpr uint16_t kGetViewfinderImage = 0x901D;
using Clock = std::chrono::steady_clock;
constexpr int kBatch = 100;  // lines a flooding client sends at a time

int Connect(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    timeval tv{2, 0};  // no hang if the port stops answering
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Streams `line` without waiting for the answers, which a second thread
// reads and counts, until told to stop; then hangs up.
void Flood(const std::string& path, const std::string& line, const std::atomic<bool>& stop,
           std::atomic<long>& answered) {
    const int fd = Connect(path);
    if (fd < 0) return;
    std::thread reader([&] {
        char buf[8192];
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) answered += long(std::count(buf, buf + n, '\n'));
    });
    std::string batch;
    for (int i = 0; i < kBatch; ++i) batch += line;
    while (!stop)
        if (send(fd, batch.data(), batch.size(), MSG_NOSIGNAL) <= 0) break;
    shutdown(fd, SHUT_RDWR);
    reader.join();
    close(fd);
}

// SHOW on the offscreen platform warns that it cannot raise a window; a
// flood of SHOW would fill the log with that.
QtMessageHandler g_previous = nullptr;
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains(QLatin1String("This plugin does not support"))) return;
    if (g_previous) g_previous(type, context, text);
}

}  // namespace

class PortLoadTest : public QObject {
    Q_OBJECT
    std::unique_ptr<GuiFixture> m_fixture;
    std::shared_ptr<vcam::VirtualBus> m_bus;
    std::unique_ptr<platform::usb::UsbStack> m_stack;
    std::unique_ptr<App> m_app;

    int fetches() { return CountCommands(*m_bus->camera(0), kGetViewfinderImage); }
    // Viewfinder frames per second over `ms` of running the event loop.
    double rate(int ms) {
        const int before = fetches();
        const auto start = Clock::now();
        QTest::qWait(ms);
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        return (fetches() - before) / s;
    }

private slots:
    void initTestCase() { g_previous = qInstallMessageHandler(QuietHandler); }
    void init() {
        m_fixture = std::make_unique<GuiFixture>();
        m_bus = std::make_shared<vcam::VirtualBus>(vcam::MakeRealClock());
        m_bus->addCamera(TestCameraOptions());  // 15 frames a second
        m_stack = platform::usb::CreateVirtualStack(m_bus);
        QVERIFY(m_stack && m_stack->open());
        m_app = std::make_unique<App>(m_stack.get());
        QVERIFY(m_app->created());
        QVERIFY(m_app->port());
        m_app->remoteFactory = MakeRemoteWindow;
        QVERIFY(m_app->mInitApp());
        m_app->cameraWindow->mOpenRemote();
        auto* remote = static_cast<RemoteControlWindow*>(m_app->cameraWindow->record().remoteWindow);
        QVERIFY(remote);
        remote->record().modeChooser->setCurrentIndex(kVideoMode);
        QVERIFY(QTest::qWaitForWindowExposed(remote));
        QTRY_VERIFY(fetches() > 3);
    }
    void cleanup() {
        if (m_app && m_app->cameraWindow) m_app->mExitApp();
        m_app.reset();
        m_stack.reset();
        m_bus.reset();
        m_fixture.reset();
    }

    void aFloodOfLinesLeavesTheViewfinderAndShowAlone() {
        const double quiet = rate(2000);
        const std::string path = m_app->port()->path();

        // Twelve clients streaming lines as fast as they can: refused ones
        // and SHOW.
        std::atomic<bool> stop{false};
        std::atomic<long> answered{0};
        std::atomic<int> finished{0};
        std::vector<std::thread> flood;
        for (int i = 0; i < 12; ++i)
            flood.emplace_back([&, i] {
                Flood(path, i % 2 ? "SHOW\n" : "no such command\n", stop, answered);
                ++finished;
            });
        std::vector<double> showMs;
        std::thread show([&] {
            while (!stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                std::string reply, error;
                const auto t = Clock::now();
                if (!platform::port::SendCommand(path, "SHOW", 5000, &reply, &error)) reply = error;
                showMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
                if (reply != "OK 0") break;
            }
            ++finished;
        });
        QTest::qWait(300);  // the flood under way
        const long answeredBefore = answered;
        const auto floodStart = Clock::now();
        const double flooded = rate(3000);
        const double floodSeconds = std::chrono::duration<double>(Clock::now() - floodStart).count();
        const long lines = answered - answeredBefore;
        stop = true;
        // The threads finish their last exchange while the loop serves them.
        QTRY_COMPARE_WITH_TIMEOUT(finished.load(), 13, 10000);
        for (auto& t : flood) t.join();
        show.join();

        std::sort(showMs.begin(), showMs.end());
        const double showMax = showMs.empty() ? -1 : showMs.back();
        const double showMedian = showMs.empty() ? -1 : showMs[showMs.size() / 2];
        std::printf(
            "viewfinder: %.1f frames/s quiet, %.1f frames/s under 12 flooding clients "
            "(%.0f lines answered/s); SHOW from another client: median %.1f ms, max %.1f ms over %zu\n",
            quiet, flooded, lines / floodSeconds, showMedian, showMax, showMs.size());
        QVERIFY2(flooded >= 0.5 * quiet, qPrintable(QString("%1 vs %2 frames/s").arg(flooded).arg(quiet)));
        QVERIFY(!showMs.empty());
        // A frame is 67 ms; the bound leaves room for a loaded machine.
        QVERIFY2(showMax < 400, qPrintable(QString("SHOW took %1 ms").arg(showMax)));
        QVERIFY(lines > 0);
    }
};

QTEST_MAIN(PortLoadTest)
#include "port_load_test.moc"
