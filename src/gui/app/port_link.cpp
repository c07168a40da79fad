#include "app/port_link.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include "toolkit/toolkit.h"

namespace {
constexpr int kBusyRetryMs = 50;

// The program's own commands. TakeShoot ("PICTURE/A") joins here with the
// remote capture; until then the port has its built-ins only.
std::vector<platform::port::Command> CommandTable() { return {}; }
}  // namespace

PortLink::PortLink(QObject* parent) : QObject(parent) {}

PortLink::~PortLink() { delete m_notifier; }

platform::port::CommandPort::OpenResult PortLink::open(const Builtins& builtins) {
    const auto result = m_port.open();
    if (result != platform::port::CommandPort::OpenResult::Opened) return result;
    m_port.addBuiltins(builtins.quit, builtins.hide, builtins.show);
    for (auto& command : CommandTable()) m_port.addCommand(std::move(command));
    m_notifier = new QSocketNotifier(m_port.fd(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &PortLink::readable);
    return result;
}

void PortLink::readable() {
    // Reading and refusing never run a handler, so they go on even while
    // the application is busy; clients get their refusals at once.
    m_port.handleEvents();
    runWhenIdle();
}

void PortLink::runWhenIdle() {
    if (m_runPosted || !m_port.hasPending()) return;
    if (m_port.busy()) {
        // A handler has not answered yet; look again shortly.
        QTimer::singleShot(kBusyRetryMs, this, &PortLink::runWhenIdle);
        return;
    }
    toolkit::Toolkit* tk = toolkit::Toolkit::current();
    if (!tk) return;
    m_runPosted = true;
    QPointer<PortLink> self(this);
    tk->post([self] {
        if (!self) return;
        self->m_runPosted = false;
        self->m_port.runNext();
        // Replies of handlers that answered go out now.
        self->m_port.handleEvents();
        self->runWhenIdle();
    });
}
