#pragma once
// Runs a device search to its end, for tests that look at its list at once.

#include "comm/CommPort.h"
#include "comm/CommServices.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>

#include <optional>

inline QList<DevType> ScanDevices(CCommServices &services, int mask)
{
    QObject waiting;
    std::optional<QList<DevType>> found;
    CCommPort::FindDevices(services, mask, &waiting, [&found](const QList<DevType> &devices) { found = devices; });
    QDeadlineTimer deadline(20000);
    while (!found && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return found.value_or(QList<DevType> {});
}
