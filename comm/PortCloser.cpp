/*
 * Turns each handed-over handle into an Entry that Step moves through its phases until the handle
 * can be closed. Add steps a new entry at once and queues it only if it still has to wait. Step
 * leaves the tick of its next turn in due, Schedule arms the one timer for the earliest of these,
 * and Service then steps the whole list. Dongle entries are also woken by a socket notifier and
 * read the connection counters in m_Dongle, which must outlive the closer.
 */
#include "comm/PortCloser.h"

#include "comm/CP210xBT121.h"
#include "comm/SerialDevice.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>

// One pending close. It lives behind a unique_ptr so that its address stays put while the
// notifier's lambda holds a raw pointer to it.
struct CPortCloser::Entry
{
    enum class Kind { Plain, Dongle };
    // Plain: Wait, then Drain. Dongle: Wait, Grace (commands out), Watch (connection_closed).
    enum class Phase { Wait, Drain, Grace, Watch };

    Kind kind = Kind::Plain;
    Phase phase = Phase::Wait;
    std::unique_ptr<CSerialDevice> device = std::make_unique<CSerialDevice>();
    QString path;
    uint32_t start = 0;
    uint32_t delay = 0;
    uint32_t due = 0;
    // Dongle links.
    DongleLink link;
    uint32_t sentAt = 0;
    uint32_t closesBefore = 0;
    std::unique_ptr<CCP210xBT121> codec;
    std::unique_ptr<QSocketNotifier> notifier;
};

CPortCloser::CPortCloser(CDongleShared &dongle) : m_Dongle(dongle)
{
    m_Timer.setSingleShot(true);
    m_Timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_Timer, &QTimer::timeout, &m_Timer, [this] { Service(); });
}

CPortCloser::~CPortCloser() { FinishAll(); }

uint32_t CPortCloser::ConnectionCloses() const
{
    uint32_t sum = 0;
    for (uint32_t n : m_Dongle.connectionCloses)
        sum += n;
    return sum;
}

void CPortCloser::CloseLater(CSerialDevice &device, uint32_t delayMs)
{
    if (!device.IsOpen())
        return;
    auto e = std::make_unique<Entry>();
    e->path = device.Path();
    e->device->Attach(device.Release(), e->path);
    e->start = Now();
    e->delay = delayMs;
    Add(std::move(e));
}

void CPortCloser::CloseDongleLink(CSerialDevice &device, const DongleLink &link, uint32_t delayMs)
{
    auto e = std::make_unique<Entry>();
    e->kind = Entry::Kind::Dongle;
    // No path: a duplicate of the dongle's handle is never taken back; the dongle stays open.
    e->device->Attach(device.Release());
    e->link = link;
    e->start = Now();
    e->delay = delayMs;
    e->codec = std::make_unique<CCP210xBT121>(m_Dongle);
    // Any connection_closed parsed from now on, by whichever port, ends the wait, as any
    // arriving after the close commands did when the close waited in place.
    e->closesBefore = ConnectionCloses();
    // Counted before Add, because without an application Add releases the entry straight away, and
    // Release counts it down again.
    ++m_Dongle.closingLinks;
    Add(std::move(e));
}

void CPortCloser::Add(std::unique_ptr<Entry> entry)
{
    Entry &e = *entry;
    if (Step(e, Now()))
        return;
    if (!QCoreApplication::instance()) {
        // No event loop would ever run the rest.
        if (e.kind == Entry::Kind::Dongle && e.phase == Entry::Phase::Wait)
            SendDongleClose(e);
        Release(e);
        return;
    }
    m_Entries.push_back(std::move(entry));
    // With Service on the stack, its loop still reaches the appended entry (a list keeps its
    // iterators valid) and it calls Schedule itself at the end.
    if (!m_InService)
        Schedule();
}

bool CPortCloser::IsPending(const QString &path) const
{
    return !path.isEmpty() && std::any_of(m_Entries.begin(), m_Entries.end(), [&](const std::unique_ptr<Entry> &e) {
               return e->kind == Entry::Kind::Plain && e->path == path;
           });
}

bool CPortCloser::TakeBack(const QString &path, CSerialDevice &device, int baud)
{
    if (path.isEmpty())
        return false;
    for (auto it = m_Entries.begin(); it != m_Entries.end(); ++it) {
        Entry &e = **it;
        if (e.kind != Entry::Kind::Plain || e.path != path)
            continue;
        // Ownership moves to the caller's device, so the entry is erased with no close of its own.
        // The close stays cancelled even when Resume then fails.
        device.Attach(e.device->Release(), path);
        m_Entries.erase(it);
        if (!m_InService)
            Schedule();
        return device.Resume(baud);
    }
    return false;
}

// Passes through as many phases as the elapsed time allows. False leaves the entry pending with
// due set; true means Release has run and the caller must drop the entry. Calling early is
// harmless.
bool CPortCloser::Step(Entry &e, uint32_t now)
{
    const uint32_t since = TickSince(e.start, now);
    if (e.phase == Entry::Phase::Wait) {
        if (since < e.delay) {
            e.due = e.start + e.delay;
            return false;
        }
        if (e.kind == Entry::Kind::Plain) {
            e.phase = Entry::Phase::Drain;
        } else {
            SendDongleClose(e);
            e.sentAt = now;
        }
    }

    if (e.kind == Entry::Kind::Plain) {
        // The kernel would hold close() until the output has gone; here the timer waits for it.
        const int queued = e.device->OutputQueued();
        // The limit counts from the end of the wait: with a delay of 50 ms, output may drain until
        // 1050 ms after start. A count of zero or less closes at once.
        if (queued > 0 && since < e.delay + kDrainLimitMs) {
            e.due = now + kDrainCheckMs;
            return false;
        }
        if (queued > 0)
            e.device->PurgeOutput();
        Release(e);
        return true;
    }

    const uint32_t sent = TickSince(e.sentAt, now);
    if (e.phase == Entry::Phase::Grace) {
        if (sent < kDongleGraceMs) {
            e.due = e.sentAt + kDongleGraceMs;
            return false;
        }
        e.phase = Entry::Phase::Watch;
        // Reached once, on the step that ends the grace. Replies that came in meanwhile are picked
        // up by ReadDongle below.
        if (QCoreApplication::instance() && e.device->IsOpen()) {
            e.notifier = std::make_unique<QSocketNotifier>(e.device->Handle(), QSocketNotifier::Read);
            Entry *entry = &e;
            QObject::connect(e.notifier.get(), &QSocketNotifier::activated, e.notifier.get(), [this, entry] {
                // Readable with nothing to read: the far end hung up; the rounds go on without it.
                if (entry->device->BytesWaiting() == 0)
                    entry->notifier->setEnabled(false);
                // Tells Release which notifier's signal is running. Service may erase the entry,
                // so nothing after that call may touch it.
                m_Firing = entry->notifier.get();
                Service();
                m_Firing = nullptr;
            });
        }
    }
    ReadDongle(e);
    if (DongleReportedClosed(e) || sent >= kDongleLimitMs) {
        Release(e);
        return true;
    }
    // Rounds lie on a grid from sentAt, so a late wake-up does not push back the later ones: sent
    // = 137 gives round 2 and due at sentAt + 140.
    const uint32_t round = (sent - kDongleGraceMs) / kDongleRoundMs + 1;
    e.due = e.sentAt + std::min(kDongleGraceMs + round * kDongleRoundMs, kDongleLimitMs);
    return false;
}

void CPortCloser::SendDongleClose(Entry &e)
{
    // Leaving Wait here keeps FinishAll from sending the commands a second time.
    e.phase = Entry::Phase::Grace;
    uint8_t out[1024];
    int n = e.codec->BuildCommand(Bgapi::CmdEndpointClose, out, sizeof out, &e.link.endpoint);
    if (n > 0)
        e.device->Write(out, n);
    n = e.codec->BuildCommand(Bgapi::CmdSmDeleteBonding, out, sizeof out, &e.link.bondingHandle);
    if (n > 0)
        e.device->Write(out, n);
}

void CPortCloser::ReadDongle(Entry &e)
{
    uint8_t buffer[1024];
    // Bounded: a dongle that never stops talking cannot keep the thread here.
    for (int chunk = 0; chunk < 64 && e.device->BytesWaiting() > 0; ++chunk) {
        const int got = e.device->Read(buffer, int(sizeof buffer));
        if (got <= 0)
            break;
        e.codec->AppendReceived(buffer, got);
        e.codec->ParseReceived();
    }
}

bool CPortCloser::DongleReportedClosed(const Entry &e) const { return ConnectionCloses() != e.closesBefore; }

// The notifier has to go before Close, as it must not watch a descriptor that is no longer open.
// The entry itself stays for the caller to erase.
void CPortCloser::Release(Entry &e)
{
    if (e.kind == Entry::Kind::Dongle) {
        if (e.notifier && e.notifier.get() == m_Firing) {
            // Its own signal is running: it goes once that has returned.
            e.notifier->setEnabled(false);
            e.notifier.release()->deleteLater();
        }
        e.notifier.reset();
        // Whatever is left for the endpoint belongs to the link just closed.
        if (e.link.endpoint != CCP210xBT121::NoEndpoint) {
            uint8_t sink[256];
            while (e.codec->ReadEndpoint(e.link.endpoint, sink, sizeof sink) > 0) {
            }
        }
        --m_Dongle.closingLinks;
    }
    e.device->Close();
}

void CPortCloser::Service()
{
    // Keeps a nested call from erasing entries under the running loop, which steps each entry, due
    // or not, against one common tick.
    if (m_InService)
        return;
    m_InService = true;
    const uint32_t now = Now();
    for (auto it = m_Entries.begin(); it != m_Entries.end();) {
        if (Step(**it, now))
            it = m_Entries.erase(it);
        else
            ++it;
    }
    m_InService = false;
    Schedule();
}

void CPortCloser::Schedule()
{
    if (m_Entries.empty()) {
        m_Timer.stop();
        return;
    }
    const uint32_t now = Now();
    int wait = INT32_MAX;
    // The signed difference survives tick wrap-around (due 5, now 0xFFFFFFFB gives 10 ms); overdue
    // entries come out negative and are clamped to 0.
    for (const auto &e : m_Entries)
        wait = std::min(wait, std::max(0, int32_t(e->due - now)));
    m_Timer.start(wait);
}

void CPortCloser::FinishAll()
{
    m_Timer.stop();
    for (auto &e : m_Entries) {
        if (e->kind == Entry::Kind::Dongle) {
            if (e->phase == Entry::Phase::Wait)
                SendDongleClose(*e);
            // One bounded read takes in what has already arrived; the module's report is not
            // waited for.
            ReadDongle(*e);
        }
        Release(*e);
    }
    m_Entries.clear();
}
