/*
 * Brings up a Bluetooth link one tick at a time, with no call that waits for an answer. Outside
 * the wait for closing links, a tick feeds the port's bytes to the codec, deals with the module's
 * events as they are parsed, and then runs the code of the current step. A request step sends a
 * command and hands over to a waiting step, which looks for the answer in the codec's received
 * list from a remembered position on. Step, clock, retry count and the choice of pairing code live
 * in the shared step object, so event handling and steps steer each other through it.
 */
#include "comm/InstOpsBonding.h"

#include "comm/CommPort.h"
#include "util/AppProfile.h"
#include "util/MessageBox.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cstring>

// The threshold is info, so the qCDebug lines below stay silent until a logging rule enables debug
// output for this category.
Q_LOGGING_CATEGORY(lcBonding, "tsr.comm.bonding", QtInfoMsg)

CCP210xBT121 &CCommPortBonding::Codec() { return m_Port; }
int CCommPortBonding::PollPort() { return m_Port.PollPort(); }
int CCommPortBonding::RingCount() { return m_Port.GetRxCount(); }
int CCommPortBonding::Read(uint8_t *buffer, int count) { return m_Port.Read(buffer, count); }
void CCommPortBonding::Write(const uint8_t *data, int count) { m_Port.WritePort(data, count); }
void CCommPortBonding::SetRTS() { m_Port.SetRTS(); }
void CCommPortBonding::SetDTR() { m_Port.SetDTR(); }
void CCommPortBonding::ClrDTR() { m_Port.ClrDTR(); }
void CCommPortBonding::ClearRxBuffer() { m_Port.ClearRxBuffer(); }

void CCommPortBonding::EmptyRing()
{
    // Both positions go to 0 together, which is what makes the ring empty; the fill is skipped
    // while the ring has no storage.
    m_Port.RingRead() = 0;
    m_Port.RingWrite() = 0;
    if (m_Port.RingData())
        std::memset(m_Port.RingData(), 0, size_t(m_Port.RingSize()));
}

void CCommPortBonding::StartBluetoothMode()
{
    // The endpoint is in place before the mode goes on, so Bluetooth mode starts with the codec's
    // endpoint and not with an earlier one.
    m_Port.m_PortEndpoint = m_Port.m_RfcommEndpoint;
    m_Port.SetBluetoothMode(1);
}

int CInstOpsBonding::FirstStep(IBondingPort &port)
{
    // A booted module skips not only the reset and the wait for its boot but also the GAP mode
    // request of steps 46 and 47.
    if (port.Codec().IsDongleBooted()) {
        port.SetRTS();
        return kStepBondable;
    }
    return kStepReset;
}

namespace {

QByteArray PairingCode(const char *entry, const char *fallback)
{
    // Latin-1 gives one byte per character, so the size test below counts characters: "951" or
    // "95170" in the settings yields the fallback. The fallback itself is not tested and has to be
    // four characters long.
    QByteArray code = TsrProfile().GetProfileString(QStringLiteral("InstTsr"), QString::fromLatin1(entry),
                                                    QString::fromLatin1(fallback)).toLatin1();
    // The module takes exactly four characters; a damaged setting falls back to the default.
    if (code.size() != 4)
        code = QByteArray(fallback);
    return code;
}

} // namespace

QByteArray CInstOpsBonding::FirstPairingCode() { return PairingCode("FirstPairingCode", "9517"); }
QByteArray CInstOpsBonding::SecondPairingCode() { return PairingCode("SecondPairingCode", "8073"); }

void CInstOpsBonding::Send(uint32_t key, const void *params)
{
    BtModule::Send(m_Port, key, params);
}

void CInstOpsBonding::Request(uint32_t key, const void *params)
{
    // A refusal from an earlier try must not answer this one.
    m_RequestMark = m_Port.Codec().ReceivedPackets().size();
    Send(key, params);
}

bool CInstOpsBonding::FindSince(uint32_t key, size_t mark, BgapiPacketType &packet) const
{
    // Starting at the smaller of mark and size keeps a stale mark inside the list: mark 7 with 3
    // packets starts at 3 and finds nothing. The packet is copied out, so it outlives a later
    // clear of the list; without a match it is left untouched.
    const auto &list = m_Port.Codec().ReceivedPackets();
    for (size_t i = std::min(mark, list.size()); i < list.size(); ++i) {
        if (list[i].Key() == key) {
            packet = list[i];
            return true;
        }
    }
    return false;
}

void CInstOpsBonding::SetStep(int step)
{
    // Timeouts are measured from here, so a step change and its clock restart belong together. The
    // retry count is left alone; a step that succeeds sets it to 0 itself.
    m_Steps.m_Step = step;
    m_Steps.RestartClock();
}

void CInstOpsBonding::Fail(int step)
{
    // The limit is tested at the start of a later tick: the fifth failure in a row still sets its
    // step, but the run is cancelled before that step sends anything.
    ++m_Steps.m_Retries;
    SetStep(step);
}

void CInstOpsBonding::EmptyAll()
{
    m_Port.Codec().ClearReceived();
    m_Port.EmptyRing();
    // The marks are positions in the list just cleared, so they return to 0 with it; otherwise the
    // next packets would lie before them and be missed.
    m_RequestMark = m_HoldMark = 0;
}

void CInstOpsBonding::ClampMarks()
{
    const size_t n = m_Port.Codec().ReceivedPackets().size();
    m_RequestMark = std::min(m_RequestMark, n);
    m_HoldMark = std::min(m_HoldMark, n);
}

void CInstOpsBonding::BondingStep()
{
    // An event branch that returns leaves the current step for the next tick. One that breaks out
    // of the loop lets the switch run at once, so a changed pairing code leads to a new RFCOMM
    // open in the same tick.
    CCP210xBT121 &codec = m_Port.Codec();
    // A link of the dongle still closing ends first: its last reports (endpoint closing,
    // connection closed) are its own, not this link's, and its close commands go out before
    // anything of this link. The closer reads the dongle meanwhile; its time is bounded.
    if ((m_Steps.m_Step == kStepReset || m_Steps.m_Step == kStepBondable) && codec.Shared().closingLinks > 0) {
        // Restarting the clock on each such tick keeps the wait for the closer out of this run's
        // own timeouts.
        m_Steps.RestartClock();
        return;
    }
    m_Port.PollPort();
    if (m_Port.RingCount() > 0) {
        uint8_t bytes[1024];
        const int n = m_Port.Read(bytes, int(sizeof bytes));
        if (n > 0)
            codec.AppendReceived(bytes, n);
    }
    if (m_Steps.m_Retries >= kMaxRetries) {
        m_Steps.Finish(IDCANCEL);
        return;
    }

    // This has to come before the parsing: once the marks are no larger than the list, whatever is
    // parsed now lies at or behind them and can be found.
    ClampMarks();
    const size_t before = m_Port.Codec().ReceivedPackets().size();
    const std::vector<unsigned> keys = codec.ParseReceived();
    // Packets that arrived in this tick, by position in the list.
    const auto &list = m_Port.Codec().ReceivedPackets();
    // Moves forward only, so two events of one key get their own packets: with 4 packets before
    // and keys A, B, A, the matches are positions 4, 5 and 6. It would be meaningless after a
    // clear, which is why the branches that call EmptyAll return.
    size_t next = before;
    for (unsigned key : keys) {
        BgapiPacketType packet;
        // The packet this key stands for: the next one of that key added in this tick.
        bool found = false;
        for (size_t i = next; i < list.size(); ++i) {
            if (list[i].Key() == key) {
                packet = list[i];
                next = i + 1;
                found = true;
                break;
            }
        }
        // The module waits for the endpoint to be closed from this side. Only step 54 falls back
        // to a new RFCOMM open; at the other steps the step stays and just its clock starts over.
        // Each closing counts as a retry, which bounds the repetition.
        if (key == Bgapi::EvtEndpointClosing && found) {
            const uint8_t endpoint = packet.payload[2];
            Send(Bgapi::CmdEndpointClose, &endpoint);
            EmptyAll();
            ++m_Steps.m_Retries;
            if (m_Steps.m_Step == kStepRfcommOpened)
                m_Steps.m_Step = kStepRfcommOpen;
            m_Steps.RestartClock();
            return;
        }
        // Does not need the packet itself, because the address answered is the one this run is
        // linking to.
        if (key == Bgapi::EvtSmPinCodeRequest) {
            const QByteArray code = m_Steps.m_SecondCode ? SecondPairingCode() : FirstPairingCode();
            BgapiPinCodeParams p;
            p.address = m_Steps.m_BtAddress;
            // Points into the bytes of code, which therefore has to live until Send has returned.
            p.pin = reinterpret_cast<const uint8_t *>(code.constData());
            p.length = uint8_t(code.size());
            // The rfcomm_open response may have come in this same tick: the clear below must
            // not lose it.
            if (m_Steps.m_Step == kStepRfcommOpenWait && Answered(Bgapi::CmdRfcommOpen, packet))
                m_Steps.m_Step = kStepRfcommOpened;
            EmptyAll();
            Send(Bgapi::CmdSmEnterPinCode, &p);
            // Remembered because a later bonding failure is judged by the code that was really
            // sent, not by the one selected next.
            m_PinSent = m_Steps.m_SecondCode ? PinSent::Second : PinSent::First;
            m_Steps.RestartClock();
            return;
        }
        if (key == Bgapi::EvtSmBondingFailed && found) {
            // The first code may have been the wrong one: the second gets its try, as after a
            // refused PIN answer (which may have come already). Any other failed bonding is
            // final; the module will not link without it.
            qCDebug(lcBonding, "bonding failed, reason 0x%04x", unsigned(packet.payload[1] | packet.payload[2] << 8));
            if (m_PinSent == PinSent::First) {
                if (!m_Steps.m_SecondCode) {
                    m_Steps.m_SecondCode = 1;
                    m_Steps.m_Step = kStepRfcommOpen;
                    ++m_Steps.m_Retries;
                    m_Steps.RestartClock();
                    break;
                }
                // The refused PIN answer has already switched to the second code and counted the
                // retry, so this failure of the first code is passed over and not counted twice.
                continue;
            }
            m_Steps.Finish(IDCANCEL);
            return;
        }
        if (key == Bgapi::CmdSmEnterPinCode && found) {
            if (packet.Result() != 0) {
                // A refusal of the second code comes here too: the second code stays selected and
                // is tried again until the retries run out.
                m_Steps.m_SecondCode = 1;
                m_Steps.m_Step = kStepRfcommOpen;
                ++m_Steps.m_Retries;
                m_Steps.RestartClock();
                break;
            }
            m_Steps.m_Retries = 0;
            continue;
        }
        // Confirmed without asking the user; the connection number is the first payload byte of
        // the event.
        if (key == Bgapi::EvtSmConfirmPasskey && found) {
            BgapiPasskeyParams p;
            p.connection = packet.payload[0];
            p.passkey = 1;
            Send(Bgapi::CmdSmPasskeyConfirm, &p);
            m_Steps.RestartClock();
            return;
        }
    }

    BgapiPacketType packet;
    switch (m_Steps.m_Step) {
    case kStepReset:
        m_Reset.Begin(m_Port);
        m_RequestMark = m_HoldMark = 0;
        SetStep(kStepResetWait);
        break;
    case kStepResetWait:
        if (CBtModuleReset::HoldOver(m_Steps.GetElapsedMs())) {
            m_Reset.Release(m_Port);
            m_RequestMark = m_HoldMark = 0;
            SetStep(kStepInitialized);
        }
        break;
    case kStepInitialized:
        if (m_Reset.Booted(m_Port)) {
            m_Steps.m_Retries = 0;
            SetStep(kStepGapMode);
        } else if (CBtModuleReset::BootTimedOut(m_Steps.GetElapsedMs())) {
            Fail(kStepReset);
        }
        break;
    case kStepGapMode: {
        const uint8_t mode[3] = {1, 1, 0};
        Request(Bgapi::CmdGapSetMode, mode);
        SetStep(kStepGapModeWait);
        break;
    }
    case kStepGapModeWait:
        if (m_Steps.GetElapsedMs() > 1000)
            Fail(kStepGapMode);
        if (Answered(Bgapi::CmdGapSetMode, packet)) {
            if (packet.Result() != 0) {
                Fail(kStepGapMode);
            } else {
                m_Steps.m_Retries = 0;
                const uint8_t bondable = 1;
                // The command of step 48 is sent from here, so that step is entered only by a
                // module that was already booted or for a retry.
                Request(Bgapi::CmdSmSetBondableMode, &bondable);
                SetStep(kStepBondableWait);
            }
        }
        break;
    case kStepBondable: {
        const uint8_t bondable = 1;
        Request(Bgapi::CmdSmSetBondableMode, &bondable);
        SetStep(kStepBondableWait);
        break;
    }
    case kStepBondableWait:
        // The timeout is tested before the answer, here and in the other 2 s waits: an answer
        // first seen after the limit is not used, and the repeated request puts the mark behind
        // it.
        if (m_Steps.GetElapsedMs() > 2000) {
            qCDebug(lcBonding, "TIMEOUT, going back to setting bond mode");
            Fail(kStepBondable);
        } else if (Answered(Bgapi::CmdSmSetBondableMode, packet)) {
            if (packet.Result() != 0) {
                Fail(kStepBondable);
            } else {
                m_Steps.m_Retries = 0;
                SetStep(kStepSmConfigure);
            }
        }
        break;
    case kStepSmConfigure: {
        const uint8_t config[2] = {0x00, 0x04};
        Request(Bgapi::CmdSmConfigure, config);
        SetStep(kStepSmConfigureWait);
        break;
    }
    case kStepSmConfigureWait:
        if (m_Steps.GetElapsedMs() > 2000) {
            qCDebug(lcBonding, "TIMEOUT, going back to sm configure");
            Fail(kStepSmConfigure);
        } else if (Answered(Bgapi::CmdSmConfigure, packet)) {
            if (packet.length != 2 || packet.Result() != 0) {
                // Sent again on the next tick, which is the pause the module needs.
                Fail(kStepSmConfigure);
            } else {
                m_Steps.m_Retries = 0;
                SetStep(kStepRfcommOpen);
            }
        }
        break;
    case kStepRfcommOpen: {
        BgapiRfcommOpenParams p;
        p.address = m_Steps.m_BtAddress;
        p.destination = 0;
        p.uuid[0] = 0x01;
        p.uuid[1] = 0x11;
        Request(Bgapi::CmdRfcommOpen, &p);
        // Only bonding and connection events after this open may extend its time; those of an
        // earlier try lie before the mark.
        m_HoldMark = m_RequestMark;
        SetStep(kStepRfcommOpenWait);
        break;
    }
    case kStepRfcommOpenWait:
        if (m_Steps.GetElapsedMs() > 2000) {
            qCDebug(lcBonding, "TIMEOUT, going back to rfcomm open");
            Fail(kStepRfcommOpen);
        } else if (Answered(Bgapi::CmdRfcommOpen, packet)) {
            // A refusal is the module's last word on this link: no RfcommOpened will follow,
            // so the run ends now rather than after five waits for it.
            if (packet.Result() != 0) {
                qCDebug(lcBonding, "rfcomm_open refused: 0x%04x", unsigned(packet.Result()));
                m_Steps.Finish(IDCANCEL);
                return;
            }
            // The request mark stays at the open command, so an RfcommOpened event that arrived
            // together with this response is still found in step 54.
            SetStep(kStepRfcommOpened);
        }
        break;
    case kStepRfcommOpened:
        if (m_Steps.GetElapsedMs() > 6000) {
            qCDebug(lcBonding, "TIMEOUT, going back to rfcomm open");
            Fail(kStepRfcommOpen);
            break;
        }
        if (FindSince(Bgapi::EvtRfcommOpened, m_RequestMark, packet)) {
            m_Port.StartBluetoothMode();
            m_Steps.m_Retries = 0;
            SetStep(kStepDone);
            break;
        }
        // Bonding or the connection coming up gives the link a fresh 6 s, once per event.
        while (FindSince(Bgapi::EvtSmBonded, m_HoldMark, packet) ||
               FindSince(Bgapi::EvtConnectionOpened, m_HoldMark, packet)) {
            // The mark goes behind the last event of either kind, which ends the loop. With the
            // mark at 3, Bonded at 4 and ConnectionOpened at 6, it becomes 7 and the clock
            // restarts once.
            size_t last = m_HoldMark;
            for (size_t i = m_HoldMark; i < list.size(); ++i)
                if (list[i].Key() == Bgapi::EvtSmBonded || list[i].Key() == Bgapi::EvtConnectionOpened)
                    last = i;
            m_HoldMark = last + 1;
            m_Steps.RestartClock();
        }
        break;
    case kStepDone:
        // What is left of the set-up traffic is dropped before success is reported, so the next
        // user of the port does not start with it.
        codec.ClearReceived();
        m_Port.ClearRxBuffer();
        m_Steps.Finish(IDOK);
        break;
    default:
        break;
    }
}
