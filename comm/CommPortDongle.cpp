// The Bluetooth-dongle branches of the port: the shared dongle handle, the endpoint rings
// and the BGAPI wrapping of frames.

#include "comm/CommPort.h"

#include <unistd.h>

bool CCommPort::OpenSharedDongle(int n)
{
    const bool useShared = m_BluetoothMode ? Shared().SharedDonglePort >= 0
                                           : (Shared().SharedDonglePort != -1 && n == Shared().SharedDonglePort);
    if (!useShared || Shared().SharedDongleHandle < 0)
        return false;
    const int fd = ::dup(Shared().SharedDongleHandle);
    if (fd < 0)
        return false;
    m_ComDevice.Attach(fd);
    m_PortIndex = Shared().SharedDonglePort;
    return true;
}

// The endpoint this port talks through: its own once the set-up bound it, else the codec's.
static uint8_t LinkEndpoint(uint8_t portEndpoint, uint8_t codecEndpoint)
{
    return portEndpoint != CCP210xBT121::NoEndpoint ? portEndpoint : codecEndpoint;
}

void CCommPort::CloseDongleLink(uint32_t delayMs)
{
    CPortCloser::DongleLink link;
    link.endpoint = LinkEndpoint(m_PortEndpoint, m_RfcommEndpoint);
    link.bondingHandle = m_BondingHandle;
    // The closer writes the close commands on this port's duplicate of the dongle's handle and
    // sees the link's last reports through a codec of its own, so this port may open again at once.
    m_Services->Closer().CloseDongleLink(m_ComDevice, link, delayMs);
    ClearRxBuffer();
    SetBluetoothMode(0);
}

int CCommPort::PollDongle()
{
    const int queued = m_ComDevice.BytesWaiting();
    if (queued > 0) {
        if (queued < kDongleReadChunk && queued != m_LastDongleQueue) {
            // Still growing: read once it settles or reaches a full chunk.
            m_LastDongleQueue = queued;
        } else {
            m_LastDongleQueue = 0;
            uint8_t buffer[kDongleReadChunk];
            const int got = m_ComDevice.Read(buffer, kDongleReadChunk);
            if (got > 0) {
                AppendReceived(buffer, got);
                ParseReceived();
            }
        }
    }
    // Another port on the shared dongle may already have parsed this port's data,
    // so the endpoint ring counts even when the dongle has nothing new.
    return GetEndpointUnread(LinkEndpoint(m_PortEndpoint, m_RfcommEndpoint));
}

int CCommPort::ReadDongle(uint8_t *buffer, int count)
{
    return ReadEndpoint(LinkEndpoint(m_PortEndpoint, m_RfcommEndpoint), buffer, count);
}

int CCommPort::SendDongleFrame(const uint8_t *frame, int length)
{
    const uint8_t endpoint = LinkEndpoint(m_PortEndpoint, m_RfcommEndpoint);
    if (endpoint == NoEndpoint || !frame || length <= 0)
        return 0;
    // Frames longer than one packet's payload go out as several endpoint_send commands.
    const std::vector<uint8_t> stream = BuildEndpointSendStream(endpoint, frame, length);
    if (stream.empty())
        return 0;
    return m_ComDevice.Write(stream.data(), int(stream.size()));
}

void CCommPort::SetBluetoothMode(int on)
{
    if ((on != 0) != (m_BluetoothMode != 0)) {
        m_BluetoothMode = on ? 1 : 0;
        Shared().DongleUsers += on ? 1 : -1;
        // From here on a close report of the module for this link means the link is gone.
        if (on)
            WatchLink(LinkEndpoint(m_PortEndpoint, m_RfcommEndpoint));
        else
            StopWatchingLink();
    }
    if (on) {
        if (Shared().SharedDongleHandle < 0 && m_ComDevice.IsOpen())
            Shared().SharedDongleHandle = ::dup(m_ComDevice.Handle());
        if (Shared().SharedDonglePort == -1)
            Shared().SharedDonglePort = m_PortIndex;
        m_LastDongleQueue = 0;
    }
}

bool CCommPort::IsDongleLinkClosed() const { return m_BluetoothMode != 0 && LinkReportedClosed(); }

void HandleComPortRemoved(CCommServices &services, int comNumber) { services.Dongle().PortRemoved(comNumber); }
