#pragma once
// Notices serial device nodes that vanished (an unplugged USB logger or dongle) by checking
// the watched nodes periodically, and raises the removal the frame handles.

#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

class CCommServices;

class CPortWatcher : public QObject
{
    Q_OBJECT
public:
    // A removal of the dongle's node goes to the services' dongle state.
    explicit CPortWatcher(CCommServices &services, QObject *parent = nullptr);

    // Watches the node of a COM number (the mapped path when none is given).
    void Watch(int comNumber, const QString &path = {});
    void Unwatch(int comNumber);
    bool IsWatching(int comNumber) const { return m_Watched.contains(comNumber); }

    // One check: the COM numbers whose node is gone (each reported once, then unwatched).
    QList<int> CheckNow();
    // Periodic checks; 0 stops them.
    void Start(int intervalMs = 500);
    void Stop() { m_Timer.stop(); }

    // Set by a removal, cleared by whoever drops the instruments of vanished ports.
    bool DeviceRemoved() const { return m_DeviceRemoved; }
    void ClearDeviceRemoved() { m_DeviceRemoved = false; }

signals:
    void portRemoved(int comNumber);

private:
    CCommServices &m_Services;
    QMap<int, QString> m_Watched;
    QTimer m_Timer;
    bool m_DeviceRemoved = false;
};
