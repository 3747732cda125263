/*
 * Opens, polls, reads and closes one serial port, which may be a plain tty device, an FTDI D2XX
 * device or a link through the Bluetooth dongle. PollPort moves waiting bytes from the active
 * source into a ring buffer, and Read takes them out again, so Read returns nothing that a poll
 * has not fetched first. Writes bypass the ring. Closing hands the device handle to the port
 * closer in the services object, and Open asks that closer for the handle back before opening the
 * node again. The dongle state belongs to the services object too, so ports built on the same
 * services share it.
 */
#include "comm/CommPort.h"

#include "comm/FtdiDevices.h"
#include "comm/PortMap.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <utility>
#include <sys/ioctl.h>

namespace {
// The busy indication for the rest of an open, when the user interface installed one.
class BusyScope
{
public:
    explicit BusyScope(const CCommServices &services) : m_Indicator(services.busyIndicator)
    {
        if (m_Indicator)
            m_Indicator(true);
    }
    ~BusyScope()
    {
        if (m_Indicator)
            m_Indicator(false);
    }
    // A copy would send a second "off" from its own destructor.
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    // A copy: an indicator replaced during the open still gets its "off".
    const std::function<void(bool)> m_Indicator;
};
} // namespace

CCommPort::CCommPort() : CCommPort(std::make_unique<CCommServices>()) {}

// The base class is initialised before any member, so own is still valid when Dongle() is called
// and is moved from only afterwards. m_Services reads m_OwnServices, so it has to stay declared
// after it.
CCommPort::CCommPort(std::unique_ptr<CCommServices> own)
    : CCP210xBT121(own->Dongle()), m_Ring(new uint8_t[kRingSize]()), m_OwnServices(std::move(own)),
      m_Services(m_OwnServices.get())
{
}

// The services are borrowed and must outlive the port, because the destructor's Close() may still
// use their closer.
CCommPort::CCommPort(CCommServices &services)
    : CCP210xBT121(services.Dongle()), m_Ring(new uint8_t[kRingSize]()), m_Services(&services)
{
}

CCommPort::~CCommPort()
{
    Close();
}

void CCommPort::EnumeratePorts(QList<PortClassType> &ports)
{
    ports.clear();
    const QList<CPortMap::Node> nodes = CPortMap::ScanSystem();
    QList<int> seen;
    for (const CPortMap::Node &n : nodes) {
        // The first node with a given COM number wins; later duplicates and nodes without a
        // positive number are dropped.
        if (n.comNumber <= 0 || seen.contains(n.comNumber))
            continue;
        seen.append(n.comNumber);
        PortClassType p;
        p.PortName = QStringLiteral("COM%1").arg(n.comNumber);
        // A stable key that merely repeats the device path identifies nothing more, so the system
        // device is used instead.
        p.InstanceId = n.stableKey != n.devPath ? n.stableKey : n.sysDevice;
        ports.append(p);
    }
    // Explicit entries (a pseudo-terminal, a symlink) join the list while their node exists.
    const QMap<int, QString> fixed = CPortMap::ExplicitEntries();
    for (auto it = fixed.cbegin(); it != fixed.cend(); ++it) {
        if (seen.contains(it.key()) || !QFileInfo::exists(it.value()))
            continue;
        seen.append(it.key());
        PortClassType p;
        p.PortName = QStringLiteral("COM%1").arg(it.key());
        p.InstanceId = it.value();
        ports.append(p);
    }
    // Last resort when neither the scan nor the explicit entries gave a port; entries found by
    // probing get no InstanceId.
    if (ports.isEmpty())
        ProbeComPorts(ports);
}

void CCommPort::ProbeComPorts(QList<PortClassType> &ports)
{
    ports.clear();
    for (int k = 1; k <= CPortMap::MaxComNumber; ++k) {
        const QString path = CPortMap::DevicePath(k);
        if (path.isEmpty() || !QFileInfo::exists(path))
            continue;
        PortClassType p;
        p.PortName = QStringLiteral("COM%1").arg(k);
        ports.append(p);
    }
}

// n is zero-based while COM numbers start at 1: n = 2 opens COM3. A port that is still open is
// closed first, unless the shared dongle takes the request.
bool CCommPort::Open(int n)
{
    // A delay left from earlier use is dropped here, before the Close() below could apply it.
    m_CloseDelayMs = 0;
    if (OpenSharedDongle(n))
        return true;
    BusyScope busy(*m_Services);
    if (IsOpen())
        Close();
    if (n < 0 || n >= CPortMap::MaxComNumber)
        return false;

    if (m_LinkType == ltUsbD2xx) {
        const QList<FtdiDeviceInfo> devices = FtdiDevices::List();
        for (int i = 0; i < devices.size(); ++i) {
            if (devices[i].comNumber != n + 1)
                continue;
            // The closer is asked by device path, but FtdiDevices::Open takes the index in the
            // list just read, not the COM number.
            if (!m_Services->Closer().TakeBack(devices[i].devPath, m_FtDevice, m_BaudRate)
                && !FtdiDevices::Open(i, m_FtDevice, m_BaudRate))
                return false;
            m_PortIndex = n;
            return true;
        }
        return false;
    }

    const QString path = CPortMap::DevicePath(n + 1);
    // A close of this node still pending: the handle comes back instead of a second open of a
    // node the first still holds exclusively.
    if (path.isEmpty() || (!m_Services->Closer().TakeBack(path, m_ComDevice, m_BaudRate)
                           && !m_ComDevice.Open(path, m_BaudRate))) {
        m_PortIndex = -1;
        return false;
    }
    m_PortIndex = n;
    return true;
}

bool CCommPort::Close()
{
    // The delay serves one close only; it is reset even when the port turns out not to be open.
    const uint32_t delay = std::exchange(m_CloseDelayMs, 0);
    if (!IsOpen())
        return true;
    CPortCloser &closer = m_Services->Closer();
    if (m_LinkType == ltUsbD2xx)
        closer.CloseLater(m_FtDevice, delay);
    if (m_BluetoothMode)
        CloseDongleLink(delay);
    else
        closer.CloseLater(m_ComDevice, delay);
    m_PortIndex = -1;
    return true;
}

// With a ring of 8, read at 6 and write at 2, four bytes are unread and 6 - 2 - 1 = 3 are free.
int CCommPort::FreeSpace() const
{
    // One slot stays free: a ring filled to the last byte would read as empty.
    if (m_RingRead > m_RingWrite)
        return m_RingRead - m_RingWrite - 1;
    return m_RingSize - (m_RingWrite - m_RingRead) - 1;
}

int CCommPort::PollPort()
{
    if (!IsOpen())
        return 0;
    int available = 0;
    if (m_BluetoothMode)
        available = PollDongle();
    else if (m_LinkType == ltUsbD2xx)
        available = m_FtDevice.BytesWaiting();
    else
        available = m_ComDevice.BytesWaiting();

    int free = FreeSpace();
    if (free <= 0) {
        // Nobody has read the ring for a long time: what it holds is stale, the new bytes are not.
        m_RingRead = m_RingWrite = 0;
        free = FreeSpace();
    }
    int n = std::min(available, free);
    if (n <= 0) {
        m_LastPollCount = 0;
        return 0;
    }
    int moved = 0;
    while (moved < n) {
        // A chunk stops at the physical end of the ring. With size 8, write index 6 and n = 5, the
        // loop reads 2 bytes, wraps to 0 and reads the other 3.
        const int chunk = std::min(n - moved, m_RingSize - m_RingWrite);
        const int got = ReadPort(m_Ring.get() + m_RingWrite, chunk);
        if (got <= 0)
            break;
        m_RingWrite = (m_RingWrite + got) % m_RingSize;
        moved += got;
        // A short read means the source has no more for now, so the rest waits for the next poll.
        if (got < chunk)
            break;
    }
    m_LastPollCount = moved;
    return moved;
}

int CCommPort::ReadPort(uint8_t *buffer, int count)
{
    if (m_BluetoothMode)
        return ReadDongle(buffer, count);
    if (m_LinkType == ltUsbD2xx)
        return m_FtDevice.Read(buffer, count);
    return m_ComDevice.Read(buffer, count);
}

// Unlike ReadPort there is no Bluetooth case: the bytes go to the device unchanged, so any packet
// framing must already be in data.
int CCommPort::WritePort(const uint8_t *data, int count)
{
    if (m_LinkType == ltUsbD2xx)
        return m_FtDevice.Write(data, count);
    return m_ComDevice.Write(data, count);
}

int CCommPort::GetRxCount() const
{
    if (m_RingRead > m_RingWrite)
        return m_RingSize - m_RingRead + m_RingWrite;
    return m_RingWrite - m_RingRead;
}

// Hands out at most what is buffered and never waits; a negative count is treated as 0.
int CCommPort::Read(uint8_t *buffer, int count)
{
    const int n = std::min(std::max(count, 0), GetRxCount());
    for (int i = 0; i < n; ++i) {
        buffer[i] = m_Ring[m_RingRead];
        m_RingRead = (m_RingRead + 1) % m_RingSize;
    }
    return n;
}

void CCommPort::ClearRxBuffer()
{
    // Equal indices alone make the ring empty; bytes still waiting in the device are not touched.
    m_RingRead = m_RingWrite = 0;
    std::memset(m_Ring.get(), 0, size_t(m_RingSize));
}

void CCommPort::LineMarker(const char *marker)
{
    qCDebug(lcSerialLines, "%s", marker);
    m_LineLog.append(QString::fromLatin1(marker));
    // Each call adds one entry, so removing one is enough to hold the log at 256.
    if (m_LineLog.size() > 256)
        m_LineLog.removeFirst();
}

// A pseudo-terminal has no modem lines: the ioctl fails there, which is harmless.
void CCommPort::SetRTS()
{
    LineMarker("<<<<<<<<<<<<SETRTS>>>>>>>>>>>>>\n");
    // On a D2XX link the marker is still logged, but no modem line is changed.
    if (m_LinkType != ltUsbD2xx)
        m_ComDevice.SetLines(TIOCM_RTS, true);
}

void CCommPort::ClrRTS()
{
    LineMarker("<<<<<<<<<<<<CLRRTS>>>>>>>>>>>>>\n");
    if (m_LinkType != ltUsbD2xx)
        m_ComDevice.SetLines(TIOCM_RTS, false);
}

void CCommPort::SetDTR()
{
    LineMarker("<<<<<<<<<<<<SETDTR>>>>>>>>>>>>>\n");
    if (m_LinkType != ltUsbD2xx)
        m_ComDevice.SetLines(TIOCM_DTR, true);
}

void CCommPort::ClrDTR()
{
    LineMarker("<<<<<<<<<<<<CLRDTR>>>>>>>>>>>>>\n");
    if (m_LinkType != ltUsbD2xx)
        m_ComDevice.SetLines(TIOCM_DTR, false);
}
