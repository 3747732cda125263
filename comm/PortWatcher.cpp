/*
 * Polls a map of COM numbers to node paths with stat and turns each path that fails it into one
 * removal: flag, services call, signal. The timer and direct callers both go through CheckNow, so
 * either can deliver it.
 */
#include "comm/PortWatcher.h"

#include "comm/CommPort.h"
#include "comm/PortMap.h"

#include <sys/stat.h>

CPortWatcher::CPortWatcher(CCommServices &services, QObject *parent) : QObject(parent), m_Services(services)
{
    connect(&m_Timer, &QTimer::timeout, this, [this] { CheckNow(); });
}

void CPortWatcher::Watch(int comNumber, const QString &path)
{
    const QString p = path.isEmpty() ? CPortMap::DevicePath(comNumber) : path;
    if (!p.isEmpty())
        m_Watched.insert(comNumber, p);
}

void CPortWatcher::Unwatch(int comNumber) { m_Watched.remove(comNumber); }

void CPortWatcher::Start(int intervalMs)
{
    if (intervalMs <= 0) {
        m_Timer.stop();
        return;
    }
    m_Timer.start(intervalMs);
}

QList<int> CPortWatcher::CheckNow()
{
    QList<int> gone;
    for (auto it = m_Watched.cbegin(); it != m_Watched.cend(); ++it) {
        struct stat st {};
        // stat follows a symlink: a link whose target went counts as gone.
        if (::stat(it.value().toLocal8Bit().constData(), &st) != 0)
            gone.append(it.key());
    }
    // Handled after the scan, since changing m_Watched would invalidate its iterator. Unwatching
    // first keeps a slot that calls CheckNow from reporting the port twice.
    for (int com : gone) {
        m_Watched.remove(com);
        m_DeviceRemoved = true;
        HandleComPortRemoved(m_Services, com);
        emit portRemoved(com);
    }
    return gone;
}
