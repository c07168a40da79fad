// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The toolkit layer over Qt: application sleep and wake, the "one thing at a
// time" gate with the deferred-method queue, and the timed Delay.
//
// While the application sleeps (or a Delay runs) user input (mouse, keys,
// close requests) is dropped, not queued; painting goes on. While it sleeps,
// waits or shows a modal requester, the program's timers, port requests and
// deferred calls are held back and run in order once it is idle again.
// One Toolkit exists while the program runs; the newest one is current.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QEventLoop;
class QWidget;
class BusyShields;

namespace toolkit {

class WindowGoneWatch;

// An object whose methods can be sent by identifier (deferred queue).
class MethodObject {
public:
    virtual ~MethodObject() = default;
    // Runs the method; returns its result (0 for an unknown identifier).
    virtual uint32_t doMethod(uint32_t method, intptr_t arg) = 0;
};

class Toolkit : public QObject {
    Q_OBJECT
public:
    Toolkit();
    ~Toolkit() override;
    Toolkit(const Toolkit&) = delete;
    Toolkit& operator=(const Toolkit&) = delete;

    static Toolkit* current();

    // Sleep requests nest; the application wakes when every sleep has been
    // matched by a wake.
    void sleep();
    void wake();
    bool isAsleep() const { return m_sleep > 0; }

    // True when nothing but the main loop runs: awake, not in a Delay or
    // notice, no modal requester shown.
    bool isIdle() const { return m_sleep == 0 && m_delay == 0 && m_modal == 0 && m_cameraWait == 0; }
    bool inputBlocked() const { return m_sleep > 0 || m_delay > 0; }

    // Runs fn after the current event, once the application is idle; calls
    // run in the order they were posted.
    void post(std::function<void()> fn);
    // The deferred-method queue: sends method to target later (skipped when
    // the target is gone by then). guard is the target's QObject.
    void pushMethod(QObject* guard, MethodObject* target, uint32_t method, intptr_t arg = 0);
    size_t pendingCount() const { return m_queue.size(); }

    // Waits ticks x 20 ms. Windows keep painting; input is dropped; the gate
    // stays shut for the whole wait.
    void delay(int ticks);

    // One turn of the loop while a camera transfer waits (called once per
    // silent slice): windows repaint, input is dropped, the gate stays
    // shut. Awake (a viewfinder frame), the first kAwakeSilentTurns - 1
    // calls do nothing; from then on the application sleeps until the
    // transfer is over. ended: the transfer is over; what the turns held
    // runs once the application is idle.
    void cameraWaitTurn(bool ended = false);
    static constexpr int kAwakeSilentTurns = 2;
    // One turn of the loop during long camera work while the application
    // sleeps (a download's progress), as a camera wait turns it: windows
    // repaint, input is dropped, the gate stays shut. Awake, nothing.
    void busyTurn();
    bool inCameraWait() const { return m_cameraWait > 0; }
    // Called when a close request or Ctrl+Q is dropped during a camera
    // wait: the program ends the camera's work and then does what was
    // asked. window is where it was asked.
    void setBusyRequestHandler(std::function<void(QWidget* window, bool quit)> handler) {
        m_busyRequest = std::move(handler);
    }

    // Marks a modal requester as shown: the application sleeps, the window
    // (and whatever Qt's active modal widget is) keeps its input and normal
    // cursor. Nest with endModal().
    void beginModal(QWidget* window = nullptr);
    void endModal(QWidget* window = nullptr);

    // True when input to this window passes while the application sleeps:
    // during a modal requester, the requester and everything that belongs
    // to it (Qt's active modal widget, windows parented or transient to it,
    // the popups, completers, menus and message boxes it opens).
    bool isExempt(const QWidget* window) const;

    // A modal loop that a quit request ends (the About window): while one
    // is registered, takeQuit() runs the newest one's end and returns true.
    void pushQuitTaker(QObject* owner, std::function<void()> end);
    void popQuitTaker(QObject* owner);
    bool hasQuitTaker() const { return !m_quitTakers.empty(); }
    bool takeQuit();

    // Ends whatever runs, for a shutdown that cannot wait: closes popups
    // and modal requesters, ends the About window's loop and every Delay,
    // and from then on a Delay returns at once. The caller then leaves the
    // main loop.
    void unwind();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleDrain();
    void drain();
    // The busy pointer while asleep, and its end.
    void showBusy();
    void clearBusy();
    QWidget* windowOf(QObject* object, const QEvent* event) const;
    bool belongsTo(const QWidget* window, const QWidget* owner) const;

    Toolkit* m_previous;  // the one before, back when this goes
    int m_sleep = 0;
    int m_delay = 0;
    int m_modal = 0;
    int m_cameraWait = 0;
    int m_silentTurns = 0;      // silent slices of the current awake transfer
    bool m_waitSleeps = false;  // asleep for an awake transfer's silence
    bool m_busyCursor = false;  // the application's override pointer is set
    std::function<void(QWidget*, bool)> m_busyRequest;
    bool m_drainScheduled = false;
    bool m_unwinding = false;
    struct QuitTaker {
        QPointer<QObject> owner;
        std::function<void()> end;
    };
    std::vector<QuitTaker> m_quitTakers;
    std::vector<QEventLoop*> m_delayLoops;
    std::deque<std::function<void()>> m_queue;
    std::vector<QPointer<QWidget>> m_exempt;
    BusyShields* m_shields;
    std::unique_ptr<WindowGoneWatch> m_windowGone;
};

// RAII sleep.
class SleepGuard {
public:
    explicit SleepGuard(Toolkit* tk = Toolkit::current()) : m_tk(tk) {
        if (m_tk) m_tk->sleep();
    }
    ~SleepGuard() {
        if (m_tk) m_tk->wake();
    }
    SleepGuard(const SleepGuard&) = delete;
    SleepGuard& operator=(const SleepGuard&) = delete;

private:
    Toolkit* m_tk;
};

// RAII modal requester scope.
class ModalGuard {
public:
    explicit ModalGuard(QWidget* window = nullptr) : m_window(window) {
        if (Toolkit* tk = Toolkit::current()) tk->beginModal(window);
    }
    ~ModalGuard() {
        if (Toolkit* tk = Toolkit::current()) tk->endModal(m_window);
    }
    ModalGuard(const ModalGuard&) = delete;
    ModalGuard& operator=(const ModalGuard&) = delete;

private:
    QWidget* m_window;
};

// A timer of the program: its handler runs only while the application is
// idle; a tick that falls in a busy time runs once when it is idle again.
class GatedTimer : public QObject {
    Q_OBJECT
public:
    GatedTimer(int intervalMs, std::function<void()> handler, QObject* parent = nullptr);
    void start() { m_timer.start(); }
    void stop() { m_timer.stop(); }
    bool isActive() const { return m_timer.isActive(); }

private:
    void tick();
    QTimer m_timer;
    std::function<void()> m_handler;
    bool m_pending = false;
};

// Delay through the current toolkit.
void Delay(int ticks);
inline constexpr int kTickMs = 20;  // one tick of 1/50 s

}  // namespace toolkit
