#pragma once
// Ctrl-C for the event loop: SIGINT, and SIGTERM (a logout, a service
// manager) alike, is turned into a readable byte on a self-pipe, so the
// loop handles it as an ordinary event and the program ends the normal way.

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace toolkit {

class SignalPipe : public QObject {
    Q_OBJECT
public:
    // Installs the SIGINT and SIGTERM handler; onBreak runs on the GUI
    // thread for each break. Only one instance at a time.
    explicit SignalPipe(std::function<void()> onBreak, QObject* parent = nullptr);
    ~SignalPipe() override;
    bool ok() const { return m_ok; }

private:
    void readable();
    std::function<void()> m_onBreak;
    QSocketNotifier* m_notifier = nullptr;
    bool m_ok = false;
};

}  // namespace toolkit
