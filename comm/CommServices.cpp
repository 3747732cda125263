#include "comm/CommServices.h"

#include "util/MessageBox.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcCommServices, "tsr.comm.services")

CCommServices::CCommServices() : m_Clock(&m_RealClock) {}

CCommServices::CCommServices(ITickClock &clock) : m_Clock(&clock) {}

void CCommServices::ReportMissing(const QString &service)
{
    qCCritical(lcCommServices).noquote() << "missing service:" << service;
    AppMessageBox(QStringLiteral("Error interno: falta el servicio «%1».").arg(service), MB_OK | MB_ICONERROR);
}
