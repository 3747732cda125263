#pragma once
// Closes port handles after the line has had its time, without holding up the thread. A port
// hands its open device over and is closed for the program at once; the closer lets the handle
// go later from a single-shot timer: a plain link once the wait before a close has passed and
// its output has left, a link behind the Bluetooth dongle once the module has reported the
// connection closed (or the time for that has run out). A port opened again on the same node
// before its close ran takes its handle back instead.

#include "comm/DongleShared.h"
#include "util/TickClock.h"

#include <QString>
#include <QTimer>

#include <cstdint>
#include <list>
#include <memory>

class CCP210xBT121;
class CSerialDevice;
class QSocketNotifier;

class CPortCloser
{
public:
    // Output still queued when the wait is over is looked at again this often, for at most
    // kDrainLimitMs; what is left then is dropped (the line is stuck) so the close never blocks.
    static constexpr uint32_t kDrainCheckMs = 10;
    static constexpr uint32_t kDrainLimitMs = 1000;
    // A dongle link: after its close commands the module gets kDongleGraceMs, then up to
    // kDongleRounds more periods of kDongleRoundMs to report the connection closed.
    static constexpr uint32_t kDongleGraceMs = 100;
    static constexpr uint32_t kDongleRoundMs = 20;
    static constexpr int kDongleRounds = 5;
    static constexpr uint32_t kDongleLimitMs = kDongleGraceMs + kDongleRounds * kDongleRoundMs;

    // What the close of a dongle link needs to know of it.
    struct DongleLink
    {
        uint8_t endpoint = 0xFF;     // its RFCOMM endpoint (0xFF: none)
        uint8_t bondingHandle = 0;   // bonding of its last connection_opened
    };

    explicit CPortCloser(CDongleShared &dongle);
    // Whatever is still pending is finished at once.
    ~CPortCloser();
    CPortCloser(const CPortCloser &) = delete;
    CPortCloser &operator=(const CPortCloser &) = delete;

    // Takes the device's handle (the device is closed for its owner on return) and closes it
    // delayMs from now, once its output has left.
    void CloseLater(CSerialDevice &device, uint32_t delayMs);
    // Takes the device's handle (a duplicate of the dongle's) and, delayMs from now (at once for
    // 0), writes endpoint_close for the link's endpoint and sm_delete_bonding for its bonding;
    // then watches for connection_closed within the limits above, empties the endpoint's ring
    // and closes the handle.
    void CloseDongleLink(CSerialDevice &device, const DongleLink &link, uint32_t delayMs);
    // A close of the node at 'path' still pending is called off: its handle goes to 'device',
    // set up as an open leaves it (lines low, input dropped; output still leaving is kept).
    // false when no close of that node is pending or the handle cannot be set up.
    bool TakeBack(const QString &path, CSerialDevice &device, int baud);

    // Closes not yet done.
    int Pending() const { return int(m_Entries.size()); }
    // A close of this node is pending.
    bool IsPending(const QString &path) const;

    // The closer's own clock in place of the machine's (a test's manual clock); nullptr: the
    // machine's again. Must outlive the closer.
    void SetClock(ITickClock *clock) { m_Clock = clock; }
    // Runs whatever is due by the clock; the timer and the data-ready notifiers call it.
    void Service();
    // Every pending close now, without the rest of its wait.
    void FinishAll();

private:
    struct Entry;
    uint32_t Now() const { return m_Clock ? m_Clock->GetTickCount() : m_RealClock.GetTickCount(); }
    void Add(std::unique_ptr<Entry> entry);
    // true when the entry is done (and released).
    bool Step(Entry &e, uint32_t now);
    void SendDongleClose(Entry &e);
    void ReadDongle(Entry &e);
    bool DongleReportedClosed(const Entry &e) const;
    void Release(Entry &e);
    void Schedule();
    uint32_t ConnectionCloses() const;

    CDongleShared &m_Dongle;
    CRealTickClock m_RealClock;
    ITickClock *m_Clock = nullptr;
    std::list<std::unique_ptr<Entry>> m_Entries;
    QTimer m_Timer;
    bool m_InService = false;
    QSocketNotifier *m_Firing = nullptr; // the notifier whose signal is being handled
};
