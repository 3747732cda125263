#pragma once
// The byte link to one logger: a serial node (virtual COM port or plain port), an FTDI
// USB logger, or an RFCOMM endpoint behind the shared Bluetooth dongle. Whatever the
// transport, received bytes end up in one receive ring that PollPort fills without blocking.

#include "comm/CP210xBT121.h"
#include "comm/CommServices.h"
#include "comm/DeviceList.h"
#include "comm/SerialDevice.h"
#include "util/TickClock.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

enum eLinkType : int {
    ltNone = -1,
    ltComPort = 0, // any value but 1, 2, 3 is a plain COM port
    ltUsbVcp = 1,
    ltUsbD2xx = 2,
    ltBluetooth = 3,
};

// One serial port of the system's port list.
struct PortClassType
{
    QString PortName;   // "COM<n>"
    QString InstanceId; // sysfs device path or by-id name; empty when the list comes from the probe
    QString Text2;
    QString Text3;
    int Value = -1;
};

class CCommPort : public CCP210xBT121
{
public:
    static constexpr int kRingSize = 0x40000;
    static constexpr int kQueueSize = 0x40000;
    static constexpr int kBaudRate = 115200;
    static constexpr int kDongleReadChunk = 1024;

    // A stand-alone port: services of its own (the machine's clock, a dongle state no other
    // port shares, no screen hooks).
    CCommPort();
    // A port of the program: the dongle state and the hooks are the services' (UI thread only).
    explicit CCommPort(CCommServices &services);
    virtual ~CCommPort();
    CCommPort(const CCommPort &) = delete;
    CCommPort &operator=(const CCommPort &) = delete;

    // Port list.
    static void EnumeratePorts(QList<PortClassType> &ports);
    static void ProbeComPorts(QList<PortClassType> &ports);
    // USB devices through the identification tool (DeviceList.cpp), without any wait: done gets
    // the list from the event loop once the tool has ended (never inside this call), and not at
    // all when a context given has gone by then.
    static void FindDevices(CCommServices &services, int mask, QObject *context, DeviceList::DevicesFound done);

    // Opens the transport of the current link kind on port index n (COM number - 1).
    bool Open(int n);
    // Closed for the program at once; the handle itself goes through the services' closer, after
    // the close delay when one was set. true (the handle's own close comes later and cannot
    // fail the call).
    bool Close();
    // The next Close lets the line go ms later: the last frame leaves, the logger finishes, and
    // only then do the lines drop and the handle close. Nothing waits for it here.
    void SetCloseDelay(uint32_t ms) { m_CloseDelayMs = ms; }
    // Moves what has arrived into the ring; the bytes moved.
    int PollPort();
    // Raw read from the transport.
    int ReadPort(uint8_t *buffer, int count);
    // Copies out of the ring.
    int Read(uint8_t *buffer, int count);
    int GetRxCount() const;
    void ClearRxBuffer();
    void SetBluetoothMode(int on);
    // In Bluetooth mode: the module has reported this link's endpoint closing or its connection
    // closed since the link came up.
    bool IsDongleLinkClosed() const;

    void SetRTS();
    void ClrRTS();
    void SetDTR();
    void ClrDTR();

    // Raw write on the COM node or FTDI device (the dongle path wraps frames itself).
    int WritePort(const uint8_t *data, int count);

    bool IsOpen() const { return m_PortIndex >= 0; }
    int GetPortIndex() const { return m_PortIndex; }
    int GetLinkType() const { return m_LinkType; }
    void SetLinkType(int type) { m_LinkType = type; }
    int GetBluetoothMode() const { return m_BluetoothMode; }
    int GetLastPollCount() const { return m_LastPollCount; }
    // The markers of the line operations so far (newest last, at most 256).
    const QStringList &LineLog() const { return m_LineLog; }

    CCommServices &Services() const { return *m_Services; }
    // A clock of this port's own in place of the services' (nullptr: the services' again).
    void SetClock(ITickClock *clock) { m_Clock = clock; }
    ITickClock &Clock() const { return m_Clock ? *m_Clock : m_Services->Clock(); }
    uint32_t Now() const { return Clock().GetTickCount(); }

    // Ring internals, read by the Modbus layer.
    uint8_t *RingData() { return m_Ring.get(); }
    int RingSize() const { return m_RingSize; }
    int &RingRead() { return m_RingRead; }
    int &RingWrite() { return m_RingWrite; }

    // Fields, in the order the design rests on.
    CSerialDevice m_FtDevice;       // FTDI device (its ttyUSB node)
    int m_PortIndex = -1;
    CSerialDevice m_ComDevice;      // COM node, or in Bluetooth mode a duplicate of the dongle handle
    int m_RxQueueSize = kRingSize;
    int m_TxQueueSize = kQueueSize;
    int m_BaudRate = kBaudRate;
    int m_LinkType = 0;
    std::unique_ptr<uint8_t[]> m_Ring;
    int m_RingSize = kRingSize;
    int m_RingWrite = 0;
    int m_RingRead = 0;
    int m_LastPollCount = 0;
    int m_BluetoothMode = 0;
    uint8_t m_PortEndpoint = NoEndpoint; // RFCOMM endpoint of this port, copied from the codec by the Bluetooth set-up
    int m_LastDongleQueue = 0;

protected:
    // Dongle branches (CommPortDongle.cpp).
    // Open step 1: takes the shared dongle handle when this port is to use it; true when done.
    bool OpenSharedDongle(int n);
    // Close step 3: leaves the mode at once; the closer sends endpoint_close and sm_delete_bonding
    // delayMs later and watches for connection_closed.
    void CloseDongleLink(uint32_t delayMs);
    // PollPort step 2 in Bluetooth mode: bytes waiting in this port's endpoint ring.
    int PollDongle();
    // ReadPort in Bluetooth mode: out of this port's endpoint ring.
    int ReadDongle(uint8_t *buffer, int count);
    // Writes one frame as endpoint_send to this port's RFCOMM endpoint.
    int SendDongleFrame(const uint8_t *frame, int length);

private:
    explicit CCommPort(std::unique_ptr<CCommServices> own);
    void LineMarker(const char *marker);
    int FreeSpace() const;

    std::unique_ptr<CCommServices> m_OwnServices;
    CCommServices *m_Services;
    ITickClock *m_Clock = nullptr;
    QStringList m_LineLog;
    uint32_t m_CloseDelayMs = 0;
};

// What the frame does when the device node behind a COM number vanished: the dongle's
// port loses its shared handle and booted flag.
void HandleComPortRemoved(CCommServices &services, int comNumber);
