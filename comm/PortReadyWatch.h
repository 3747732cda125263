#pragma once
// Calls a function as soon as bytes wait on a port's device, so that an answer is taken up
// when it arrives rather than at the next timer tick. Nothing waits: the event loop reports
// the device readable. A timer step calls Follow() again, which also picks up a new handle
// after the port was reopened.

#include <QObject>

#include <functional>
#include <memory>

class CCommPort;
class QSocketNotifier;

class CPortReadyWatch
{
public:
    explicit CPortReadyWatch(std::function<void()> onReady);
    ~CPortReadyWatch();
    CPortReadyWatch(const CPortReadyWatch &) = delete;
    CPortReadyWatch &operator=(const CPortReadyWatch &) = delete;

    // Watches this port's current handle (nullptr or a closed port: nothing).
    void Follow(CCommPort *port);
    bool Watching() const { return m_fd >= 0; }

private:
    void Fired();
    static int HandleOf(const CCommPort *port);

    std::function<void()> m_onReady;
    CCommPort *m_port = nullptr;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
