// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/toolkit/toolkit.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QShortcutEvent>
#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "gui/toolkit/busy_shield.h"
#include "gui/toolkit/window_gone.h"

namespace toolkit {

namespace {
// The sleep gate and Delay are reached from core's long loops through
// function objects and from every window; each Toolkit puts the one before
// back when it goes, so a test's own leaves nothing behind.
Toolkit* g_current = nullptr;

bool isUserInput(const QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::InputMethod: return true;
    case QEvent::Close:
        // Only the window system's close request; the program's own
        // close() calls go through.
        return event->spontaneous();
    default: return false;
    }
}

bool isShortcutEvent(const QEvent* event) {
    return event->type() == QEvent::Shortcut || event->type() == QEvent::ShortcutOverride;
}

// Ctrl+Q as it comes from a real keyboard: Qt asks the focused widget
// (ShortcutOverride) and then hands the key to the Quit item as a
// Shortcut, so no KeyPress is seen for it; a key sent to a widget directly
// is a KeyPress.
bool isQuitKey(const QEvent* event) {
    const QKeyCombination quit(Qt::ControlModifier, Qt::Key_Q);
    if (event->type() == QEvent::Shortcut)
        return static_cast<const QShortcutEvent*>(event)->key() == QKeySequence(quit);
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)
        return static_cast<const QKeyEvent*>(event)->keyCombination() == quit;
    return false;
}

// A plain Space typed into a focused button, check box or combo box (which
// opens its list with it).
bool isOwnSpace(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ShortcutOverride ||
        !(qobject_cast<QAbstractButton*>(watched) || qobject_cast<QComboBox*>(watched)))
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    return key->key() == Qt::Key_Space && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

QWidget* widgetOfWindow(const QWindow* handle) {
    if (!handle) return nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowHandle() == handle) return w;
    return nullptr;
}

bool isCoverable(const QWidget* w) {
    if (!w->isWindow()) return false;
    const Qt::WindowType type = w->windowType();
    return type != Qt::Popup && type != Qt::ToolTip && type != Qt::Desktop;
}
}  // namespace

Toolkit::Toolkit()
    : m_previous(g_current), m_shields(new BusyShields(this)), m_windowGone(std::make_unique<WindowGoneWatch>()) {
    g_current = this;
    qApp->installEventFilter(this);
}

Toolkit::~Toolkit() {
    clearBusy();
    qApp->removeEventFilter(this);
    if (g_current == this) g_current = m_previous;
}

Toolkit* Toolkit::current() { return g_current; }

void Toolkit::sleep() {
    if (m_sleep++ > 0) return;
    showBusy();
}

void Toolkit::wake() {
    if (m_sleep == 0) return;
    if (--m_sleep > 0) return;
    clearBusy();
    scheduleDrain();
}

void Toolkit::showBusy() {
    // With nothing exempt, one pointer for the whole application: covering
    // each window would repaint them all, a full log window costing more
    // than a picture's camera work, twice for every sleep.
    if (m_modal == 0) {
        if (!m_busyCursor) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        m_busyCursor = true;
        return;
    }
    // A modal requester keeps its own pointer: the other windows are covered.
    if (m_busyCursor) QGuiApplication::restoreOverrideCursor();
    m_busyCursor = false;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && isCoverable(w) && !isExempt(w)) m_shields->cover(w);
    }
}

void Toolkit::clearBusy() {
    if (m_busyCursor) QGuiApplication::restoreOverrideCursor();
    m_busyCursor = false;
    m_shields->removeAll();
}

void Toolkit::post(std::function<void()> fn) {
    m_queue.push_back(std::move(fn));
    scheduleDrain();
}

void Toolkit::pushMethod(QObject* guard, MethodObject* target, uint32_t method, intptr_t arg) {
    QPointer<QObject> alive(guard);
    post([alive, target, method, arg] {
        if (alive) target->doMethod(method, arg);
    });
}

void Toolkit::scheduleDrain() {
    if (m_drainScheduled || m_queue.empty() || !isIdle()) return;
    m_drainScheduled = true;
    QMetaObject::invokeMethod(this, &Toolkit::drain, Qt::QueuedConnection);
}

void Toolkit::drain() {
    m_drainScheduled = false;
    // One call per turn of the loop, so each runs after the event before
    // it has been handled completely.
    if (!isIdle() || m_queue.empty()) return;
    std::function<void()> fn = std::move(m_queue.front());
    m_queue.pop_front();
    fn();
    scheduleDrain();
}

void Toolkit::delay(int ticks) {
    if (ticks <= 0 || m_unwinding) return;
    ++m_delay;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(ticks * kTickMs);
    m_delayLoops.push_back(&loop);
    loop.exec();
    std::erase(m_delayLoops, &loop);
    --m_delay;
    scheduleDrain();
}

void Toolkit::cameraWaitTurn(bool ended) {
    if (ended) {
        m_silentTurns = 0;
        if (m_waitSleeps) {
            m_waitSleeps = false;
            wake();
        }
        scheduleDrain();
        return;
    }
    // Awake (a viewfinder frame), a camera that answers within a frame's
    // time leaves the loop as it was, so no key press is lost. One silent
    // for longer would freeze the windows: they sleep for the rest of the
    // wait, as for any camera work, so nothing re-enters the camera.
    if (m_sleep == 0) {
        if (++m_silentTurns < kAwakeSilentTurns) return;
        m_waitSleeps = true;
        sleep();
    }
    busyTurn();
}

void Toolkit::busyTurn() {
    if (m_sleep == 0) return;
    ++m_cameraWait;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    --m_cameraWait;
}

void Toolkit::beginModal(QWidget* window) {
    ++m_modal;
    if (window) m_exempt.emplace_back(window);
    sleep();
    showBusy();  // asleep before, the pointer was the application's
}

void Toolkit::endModal(QWidget* window) {
    if (window) {
        auto it = std::find(m_exempt.begin(), m_exempt.end(), window);
        if (it != m_exempt.end()) m_exempt.erase(it);
    }
    m_exempt.erase(std::remove(m_exempt.begin(), m_exempt.end(), nullptr), m_exempt.end());
    if (m_modal > 0) --m_modal;
    wake();
    if (m_sleep > 0 && m_modal == 0) {
        m_shields->removeAll();
        showBusy();
    }
    scheduleDrain();
}

bool Toolkit::belongsTo(const QWidget* window, const QWidget* owner) const {
    // Up through parents and transient parents: a dialog's message box, a
    // combo box's list, a completer popup the window system ties to it.
    for (int depth = 0; window && depth < 64; ++depth) {
        if (window == owner) return true;
        if (const QWidget* parent = window->parentWidget()) {
            window = parent->window();
        } else {
            const QWindow* handle = window->windowHandle();
            window = handle ? widgetOfWindow(handle->transientParent()) : nullptr;
        }
    }
    return false;
}

bool Toolkit::isExempt(const QWidget* window) const {
    if (!window || m_delay > 0 || m_modal == 0) return false;
    const QWidget* top = window->window();
    if (const QWidget* modal = QApplication::activeModalWidget(); modal && belongsTo(top, modal)) return true;
    for (const auto& e : m_exempt)
        if (e && belongsTo(top, e.data())) return true;
    // Popups and tooltips take input only while they are open, and nothing
    // but the requester could have opened one now: a parentless completer
    // list or a submenu belongs to it too.
    const Qt::WindowType type = top->windowType();
    return type == Qt::Popup || type == Qt::ToolTip;
}

QWidget* Toolkit::windowOf(QObject* object, const QEvent* event) const {
    if (auto* action = qobject_cast<QAction*>(object)) {
        // A shared action fires for the window it was typed in.
        QWidget* first = nullptr;
        for (QObject* o : action->associatedObjects()) {
            if (!o->isWidgetType()) continue;
            QWidget* w = static_cast<QWidget*>(o)->window();
            if (w == QApplication::activeWindow()) return w;
            if (!first) first = w;
        }
        if (first) return first;
    }
    // A shortcut, a completer or a window handle: the window of the first
    // widget or window up its parents.
    for (QObject* o = object; o; o = o->parent()) {
        if (o->isWidgetType()) return static_cast<QWidget*>(o)->window();
        if (o->isWindowType()) {
            if (QWidget* w = widgetOfWindow(static_cast<QWindow*>(o))) return w;
        }
    }
    // Qt matches shortcuts in the active window only.
    return isShortcutEvent(event) ? QApplication::activeWindow() : nullptr;
}

bool Toolkit::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && m_sleep > 0 && m_modal > 0 && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        if (isCoverable(w) && !isExempt(w) && !w->isModal()) m_shields->cover(w);
        return false;
    }
    if (!isUserInput(event)) return false;
    if (inputBlocked()) {
        QWidget* window = windowOf(watched, event);
        if (!window || !isExempt(window)) {
            if (event->type() == QEvent::Close) event->ignore();
            if (m_cameraWait > 0 && m_busyRequest) {
                const bool close = event->type() == QEvent::Close && window;
                const bool quit = isQuitKey(event);
                if (close || quit) m_busyRequest(window, quit);
            }
            return true;
        }
    }
    if (isOwnSpace(watched, event)) {
        // Claimed before the window's Space key: the key press then
        // reaches the button, which toggles or clicks itself.
        event->accept();
        return true;
    }
    return false;
}

void Toolkit::pushQuitTaker(QObject* owner, std::function<void()> end) {
    m_quitTakers.push_back({owner, std::move(end)});
}

void Toolkit::popQuitTaker(QObject* owner) {
    std::erase_if(m_quitTakers, [owner](const QuitTaker& t) { return !t.owner || t.owner == owner; });
}

bool Toolkit::takeQuit() {
    std::erase_if(m_quitTakers, [](const QuitTaker& t) { return !t.owner; });
    if (m_quitTakers.empty()) return false;
    std::function<void()> end = m_quitTakers.back().end;
    if (end) end();
    return true;
}

void Toolkit::unwind() {
    m_unwinding = true;
    for (int guard = 0; guard < 16; ++guard) {
        QWidget* popup = QApplication::activePopupWidget();
        if (!popup) break;
        popup->close();
    }
    for (auto it = m_quitTakers.rbegin(); it != m_quitTakers.rend(); ++it)
        if (it->owner && it->end) it->end();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(w);
        if (dialog && dialog->isVisible() && dialog->isModal()) dialog->reject();
    }
    for (QEventLoop* loop : m_delayLoops) loop->quit();
}

GatedTimer::GatedTimer(int intervalMs, std::function<void()> handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)) {
    m_timer.setInterval(intervalMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &GatedTimer::tick);
}

void GatedTimer::tick() {
    Toolkit* tk = Toolkit::current();
    if (!tk || tk->isIdle()) {
        m_handler();
        return;
    }
    if (m_pending) return;
    m_pending = true;
    QPointer<GatedTimer> self(this);
    tk->post([self] {
        if (!self) return;
        self->m_pending = false;
        if (self->m_timer.isActive()) self->m_handler();
    });
}

void Delay(int ticks) {
    if (Toolkit* tk = Toolkit::current()) tk->delay(ticks);
}

}  // namespace toolkit
