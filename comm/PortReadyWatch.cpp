#include "comm/PortReadyWatch.h"

#include "comm/CommPort.h"

#include <QCoreApplication>
#include <QSocketNotifier>

CPortReadyWatch::CPortReadyWatch(std::function<void()> onReady) : m_onReady(std::move(onReady)) {}

CPortReadyWatch::~CPortReadyWatch() = default;

int CPortReadyWatch::HandleOf(const CCommPort *port)
{
    if (!port || !port->IsOpen())
        return -1;
    return port->GetLinkType() == ltUsbD2xx ? port->m_FtDevice.Handle() : port->m_ComDevice.Handle();
}

void CPortReadyWatch::Follow(CCommPort *port)
{
    m_port = port;
    const int fd = QCoreApplication::instance() ? HandleOf(port) : -1;
    if (fd != m_fd || (fd >= 0 && !m_notifier)) {
        // Quiet before it goes: a nested loop (a modal dialog) may run before its deletion.
        if (m_notifier) {
            m_notifier->setEnabled(false);
            m_notifier.release()->deleteLater();
        }
        m_fd = fd;
        if (fd >= 0) {
            m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { Fired(); });
        }
    }
    if (m_notifier && !m_notifier->isEnabled())
        m_notifier->setEnabled(true);
}

void CPortReadyWatch::Fired()
{
    if (!m_notifier)
        return;
    m_notifier->setEnabled(false);
    if (m_onReady)
        m_onReady();
    // Bytes the handler left where they are (it was busy, or has no use for them now) would
    // report the device readable again at once: the watch waits for the next Follow() then.
    if (!m_notifier)
        return;
    if (m_fd != HandleOf(m_port)) {
        // The port was closed or reopened meanwhile: this notifier's handle is gone.
        m_notifier.release()->deleteLater();
        m_fd = -1;
        return;
    }
    const CSerialDevice &device = m_port->GetLinkType() == ltUsbD2xx ? m_port->m_FtDevice : m_port->m_ComDevice;
    m_notifier->setEnabled(device.BytesWaiting() == 0);
}
