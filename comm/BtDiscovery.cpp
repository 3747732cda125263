/*
 * Finds Bluetooth devices through the dongle's module as a state machine that moves on with the
 * calls of Step. A step first takes the arrived bytes into the codec and parses them; then the
 * current state looks in the codec's packet list for the answer it waits for, or gives up on time.
 * After the reset the machine loops between inquiries and name requests until Cancel, and m_Found
 * is kept from one round to the next. Start has to come before the first Step, since it opens the
 * port and sets the state's time.
 */
#include "comm/BtDiscovery.h"

#include "comm/CommPort.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>

namespace {

// One CCommPort serves as both the port and its codec, so the bytes read here are parsed by the
// same object that builds the commands.
class CCommPortDiscovery : public IBtDiscoveryPort
{
public:
    explicit CCommPortDiscovery(CCommServices &services) : m_Port(services) {}
    CCP210xBT121 &Codec() override { return m_Port; }
    bool Open(int index) override { return m_Port.Open(index); }
    void Close() override { m_Port.Close(); }
    int PollPort() override { return m_Port.PollPort(); }
    int Read(uint8_t *buffer, int count) override { return m_Port.Read(buffer, count); }
    void Write(const uint8_t *data, int count) override { m_Port.WritePort(data, count); }
    void SetRTS() override { m_Port.SetRTS(); }
    void SetDTR() override { m_Port.SetDTR(); }
    void ClrDTR() override { m_Port.ClrDTR(); }

private:
    CCommPort m_Port;
};

} // namespace

std::unique_ptr<IBtDiscoveryPort> MakeDongleDiscoveryPort(CCommServices &services)
{
    return std::make_unique<CCommPortDiscovery>(services);
}

CBtDiscovery::CBtDiscovery(std::unique_ptr<IBtDiscoveryPort> port, ITickClock &clock)
    : m_Port(std::move(port)), m_Clock(clock)
{
    // The received list is shared with other port objects and ResetAll also frees the endpoint
    // rings, so data a link has not read yet would be gone after this.
    m_Port->Codec().ResetAll();
}

CBtDiscovery::~CBtDiscovery()
{
    // After a cancel the port has been closed by Step already, so Close must bear a second call.
    m_Port->Close();
}

QString CBtDiscovery::DecodeName(const char *bytes, int length)
{
    if (!bytes || length <= 0)
        return QString();
    // Stops at the first zero byte, or at length when there is none, so the bytes need no
    // terminator.
    const QByteArray raw(bytes, int(strnlen(bytes, size_t(length))));
    // Names are stored as bytes; read them as unsigned, never as negative code points.
    QString text = QString::fromUtf8(raw);
    // An invalid sequence decodes to the replacement character. The bytes 43 61 66 E9 are not
    // valid UTF-8, for example, and are read again as Latin-1, "Café".
    if (text.contains(QChar::ReplacementCharacter))
        text = QString::fromLatin1(raw);
    return text.left(kMaxName);
}

void CBtDiscovery::Start(int dongleIndex)
{
    m_Port->Open(dongleIndex);
    const uint32_t now = m_Clock.GetTickCount();
    if (m_Resume) {
        m_State = m_Resume->state;
        // Dates the state back by the time already spent: paused after 300 ms and started at tick
        // 10000, it counts from 9700.
        m_StateTick = now - m_Resume->elapsed;
        m_Resume.reset();
    }
    // This overrides a resumed state too: a machine paused in Inquiry goes through WaitConnectable
    // to a new inquiry, with its found devices kept.
    if (m_Port->Codec().IsDongleBooted())
        m_State = EState::WaitConnectable;
}

void CBtDiscovery::Pause()
{
    // A second Pause must not replace the time saved by the first, and a cancelled machine keeps
    // the state it had before the cancel.
    if (m_Resume || m_State == EState::Cancelling || m_State == EState::Stopped)
        return;
    m_Resume = Resume {m_State, Elapsed()};
}

void CBtDiscovery::Cancel()
{
    // Comes before GoTo, so that a later Start resumes the interrupted state and not Cancelling.
    Pause();
    Send(Bgapi::CmdGapCancelDiscovery, nullptr);
    GoTo(EState::Cancelling, m_Clock.GetTickCount());
}

void CBtDiscovery::GoTo(EState state, uint32_t now)
{
    m_State = state;
    m_StateTick = now;
}

void CBtDiscovery::Send(uint32_t key, const void *params)
{
    BtModule::Send(*m_Port, key, params);
}

void CBtDiscovery::SendDiscoveryMode()
{
    const uint8_t mode = 2;
    Send(Bgapi::CmdGapSetDiscoveryMode, &mode);
}

int CBtDiscovery::FirstUnnamed() const
{
    for (size_t i = 0; i < m_Found.size(); ++i)
        if (m_Found[i].name.isEmpty())
            return int(i);
    return -1;
}

void CBtDiscovery::Report(int index)
{
    if (m_OnFound)
        m_OnFound(index);
}

void CBtDiscovery::AskOrDiscover(uint32_t now, bool sendMode)
{
    // Left at -1 when every device has a name, which TakeRemoteName tests after this call.
    m_AskIndex = FirstUnnamed();
    if (m_AskIndex >= 0) {
        GoTo(EState::AskName, now);
        return;
    }
    GoTo(EState::Discover, now);
    if (sendMode)
        SendDiscoveryMode();
}

void CBtDiscovery::TakeDiscoveries()
{
    // Every result the codec holds: several may arrive between two ticks (the module sends an
    // inquiry's results in a burst), and each must be looked at.
    for (const DiscoveryResultType &d : m_Port->Codec().Discoveries()) {
        const auto known = std::find_if(m_Found.begin(), m_Found.end(), [&d](const sBtFoundType &f) {
            return std::equal(f.address.begin(), f.address.end(), d.address);
        });
        // The stored length is the first result's; a later name replaced the text only.
        const QString name = DecodeName(d.name, int(sizeof d.name) - 1);
        if (known != m_Found.end()) {
            // A later result of the inquiry may bring the name the first one lacked.
            if (known->name.isEmpty() && !name.isEmpty()) {
                known->name = name;
                Report(int(known - m_Found.begin()));
            }
            continue;
        }
        sBtFoundType f;
        std::copy(d.address, d.address + 6, f.address.begin());
        f.name = name;
        m_Found.push_back(f);
        Report(int(m_Found.size()) - 1);
    }
}

void CBtDiscovery::TakeRemoteName(const BgapiPacketType &p, uint32_t now)
{
    // The length byte is held to what the packet carries after its 9 leading bytes: a byte of 20
    // in a 19-byte payload gives 10.
    const int length = std::min<int>(p.payload[8], std::max(0, int(p.length) - 9));
    char name[257] = {};
    std::memcpy(name, p.payload + 9, size_t(std::max(0, length)));
    for (size_t i = 0; i < m_Found.size(); ++i) {
        if (std::equal(m_Found[i].address.begin(), m_Found[i].address.end(), p.payload + 2)) {
            const QString text = DecodeName(name, length);
            if (!text.isEmpty()) {
                m_Found[i].name = text;
                Report(int(i));
            }
            break;
        }
    }
    // Must run before the test below, because it renews m_AskIndex.
    AskOrDiscover(now, true);
    if (m_AskIndex < 0)
        m_DiscoveryLength = kLaterDiscoveryLength;
}

void CBtDiscovery::Step()
{
    if (m_Busy || m_State == EState::Stopped)
        return;
    // Found handlers run inside the step, and a timer tick served meanwhile would otherwise handle
    // the same state twice.
    m_Busy = true;
    const uint32_t now = m_Clock.GetTickCount();
    const uint32_t elapsed = TickSince(m_StateTick, now);
    CCP210xBT121 &codec = m_Port->Codec();
    BtModule::TakeReceived(*m_Port);
    codec.ParseReceived();

    BgapiPacketType packet;
    switch (m_State) {
    case EState::ResetStart:
        m_Reset.Begin(*m_Port);
        GoTo(EState::ResetHold, now);
        break;
    case EState::ResetHold:
        if (CBtModuleReset::HoldOver(elapsed)) {
            m_Reset.Release(*m_Port);
            GoTo(EState::WaitBoot, now);
        }
        break;
    case EState::WaitBoot:
        if (CBtModuleReset::BootTimedOut(elapsed)) {
            GoTo(EState::ResetStart, now);
            break;
        }
        if (!m_Reset.Booted(*m_Port))
            break;
        {
            const uint8_t mode[3] = {1, 1, 0};
            Send(Bgapi::CmdGapSetMode, mode);
        }
        // The connectable wait goes on counting from the start of the boot wait.
        m_State = EState::WaitConnectable;
        // A boot that took 1200 ms has used up the 1000 ms of the next wait, so the inquiry starts
        // in this same tick.
        [[fallthrough]];
    case EState::WaitConnectable:
        // A refusal is waited out: the inquiry goes ahead without the answer.
        if (elapsed < kConnectableWaitMs
            && !(codec.CopyPacket(Bgapi::CmdGapSetMode, packet) && packet.Result() == 0))
            break;
        m_Port->SetRTS();
        SendDiscoveryMode();
        GoTo(EState::Discover, now);
        break;
    case EState::Discover: {
        // Drops the end event of the previous inquiry, which Inquiry would otherwise take for the
        // end of the new one.
        codec.ClearReceived();
        BgapiGapDiscoverParams p;
        p.timeout = uint8_t(m_DiscoveryLength);
        p.value = 0;
        Send(Bgapi::CmdGapDiscover, &p);
        GoTo(EState::WaitDiscoverAnswer, now);
        break;
    }
    case EState::WaitDiscoverAnswer:
        if (elapsed > kAnswerTimeoutMs)
            GoTo(EState::Discover, now);
        else if (codec.FindPacket(Bgapi::CmdGapDiscover) >= 0)
            GoTo(EState::Inquiry, now);
        break;
    case EState::Inquiry:
        // The inquiry's own time and one unit more; the module's end of it may be lost.
        if (elapsed > uint32_t(m_DiscoveryLength + 1) * kInquiryUnitMs) {
            // Reached after 6 * 1280 = 7680 ms with the first length of 5, and after 11520 ms with
            // the later length of 8.
            AskOrDiscover(now, false);
            break;
        }
        // Precedes the check for the end, so that results parsed in the same tick are listed
        // before a nameless device is looked for.
        TakeDiscoveries();
        if (codec.FindPacket(Bgapi::EvtGapDiscoveryComplete) >= 0)
            AskOrDiscover(now, true);
        break;
    case EState::AskName:
        if (m_AskIndex < 0 || m_AskIndex >= int(m_Found.size())) {
            GoTo(EState::Discover, now);
            break;
        }
        // An older name event left in the list would end the wait for this device's name.
        codec.ClearReceived();
        Send(Bgapi::CmdGapGetRemoteName, m_Found[size_t(m_AskIndex)].address.data());
        GoTo(EState::WaitNameAnswer, now);
        break;
    case EState::WaitNameAnswer:
        if (elapsed > kAnswerTimeoutMs)
            GoTo(EState::AskName, now);
        else if (codec.FindPacket(Bgapi::CmdGapGetRemoteName) >= 0)
            GoTo(EState::WaitName, now);
        break;
    case EState::WaitName:
        if (elapsed > kNameTimeoutMs)
            GoTo(EState::AskName, now);
        else if (codec.CopyPacket(Bgapi::EvtGapRemoteName, packet))
            TakeRemoteName(packet, now);
        break;
    case EState::Cancelling:
        if (codec.FindPacket(Bgapi::EvtGapDiscoveryComplete) >= 0 || elapsed >= kCancelWaitMs) {
            m_Port->Close();
            m_State = EState::Stopped;
        }
        break;
    case EState::Stopped:
        break;
    }
    // A stopped machine returns at the top of Step, so the test below holds just in the tick that
    // closed the port.
    m_Busy = false;
    // Told once the step is over: the handler may open the link on the dongle at once.
    if (m_State == EState::Stopped && m_OnStopped)
        m_OnStopped();
}
