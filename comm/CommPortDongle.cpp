// The Bluetooth-dongle branches of the port: the shared dongle handle, the endpoint rings
// and the BGAPI wrapping of frames.

#include "comm/CommPort.h"

#include <chrono>
#include <thread>

#include <unistd.h>

namespace {

// Busy waits of the close sequence run on real time, whatever clock the port was given,
// so a stopped test clock cannot hang them.
void WaitMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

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

void CCommPort::CloseDongleLink()
{
    const uint8_t endpoint = LinkEndpoint(m_PortEndpoint, m_RfcommEndpoint);
    // Only a connection_closed that arrives after our close counts, not one of an earlier link.
    const size_t seenBefore = ReceivedPackets().size();
    uint8_t out[1024];
    int n = BuildCommand(Bgapi::CmdEndpointClose, out, sizeof out, &endpoint);
    if (n > 0)
        m_ComDevice.Write(out, n);
    n = BuildCommand(Bgapi::CmdSmDeleteBonding, out, sizeof out, &m_BondingHandle);
    if (n > 0)
        m_ComDevice.Write(out, n);

    WaitMs(100);
    for (int round = 0; round < 5; ++round) {
        PollPort();
        const auto &list = ReceivedPackets();
        bool closed = false;
        for (size_t i = std::min(seenBefore, list.size()); i < list.size() && !closed; ++i)
            closed = list[i].Key() == Bgapi::EvtConnectionClosed;
        if (closed)
            break;
        WaitMs(20);
    }
    ClearRxBuffer();
    // Whatever is left for this endpoint belongs to the link just closed.
    if (endpoint != NoEndpoint) {
        uint8_t sink[256];
        while (ReadEndpoint(endpoint, sink, sizeof sink) > 0) {
        }
    }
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
