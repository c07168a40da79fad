#include "toolkit/toolkit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "toolkit/busy_shield.h"

namespace toolkit {

namespace {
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
    case QEvent::InputMethod:
        return true;
    case QEvent::Close:
        // Only the window system's close request; the program's own
        // close() calls go through.
        return event->spontaneous();
    default:
        return false;
    }
}

bool isCoverable(const QWidget* w) {
    if (!w->isWindow()) return false;
    const Qt::WindowType type = w->windowType();
    return type != Qt::Popup && type != Qt::ToolTip && type != Qt::Desktop;
}
}  // namespace

Toolkit::Toolkit() : m_previous(g_current), m_shields(new BusyShields(this)) {
    g_current = this;
    qApp->installEventFilter(this);
}

Toolkit::~Toolkit() {
    qApp->removeEventFilter(this);
    if (g_current == this) g_current = m_previous;
}

Toolkit* Toolkit::current() { return g_current; }

void Toolkit::sleep() {
    if (m_sleep++ > 0) return;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && isCoverable(w) && !isExempt(w)) m_shields->cover(w);
    }
}

void Toolkit::wake() {
    if (m_sleep == 0) return;
    if (--m_sleep > 0) return;
    m_shields->removeAll();
    scheduleDrain();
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
    if (ticks <= 0) return;
    ++m_delay;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(ticks * kTickMs);
    loop.exec();
    --m_delay;
    scheduleDrain();
}

void Toolkit::beginModal(QWidget* window) {
    ++m_modal;
    if (window) m_exempt.emplace_back(window);
    sleep();
}

void Toolkit::endModal(QWidget* window) {
    if (window) {
        auto it = std::find(m_exempt.begin(), m_exempt.end(), window);
        if (it != m_exempt.end()) m_exempt.erase(it);
    }
    m_exempt.erase(std::remove(m_exempt.begin(), m_exempt.end(), nullptr), m_exempt.end());
    if (m_modal > 0) --m_modal;
    wake();
    scheduleDrain();
}

bool Toolkit::isExempt(const QWidget* window) const {
    if (!window || m_delay > 0 || m_modal == 0) return false;
    const QWidget* modal = QApplication::activeModalWidget();
    // A popup or child window of an exempt window (a combo box list, a
    // completer) belongs to it.
    for (const QWidget* top = window->window(); top;
         top = top->parentWidget() ? top->parentWidget()->window() : nullptr) {
        if (top == modal) return true;
        for (const auto& e : m_exempt)
            if (e && top == e.data()) return true;
    }
    return false;
}

QWidget* Toolkit::windowOf(QObject* object) const {
    if (object->isWidgetType()) return static_cast<QWidget*>(object)->window();
    if (object->isWindowType()) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowHandle() == object) return w;
        return nullptr;
    }
    if (auto* action = qobject_cast<QAction*>(object)) {
        for (QObject* o : action->associatedObjects())
            if (o->isWidgetType()) return static_cast<QWidget*>(o)->window();
    }
    return nullptr;
}

bool Toolkit::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && m_sleep > 0 && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        if (isCoverable(w) && !isExempt(w) && !(m_modal > 0 && w->isModal())) m_shields->cover(w);
        return false;
    }
    if (!inputBlocked() || !isUserInput(event)) return false;
    QWidget* window = windowOf(watched);
    if (window && isExempt(window)) return false;
    if (event->type() == QEvent::Close) event->ignore();
    return true;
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
