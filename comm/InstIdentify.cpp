// The identification and the RTS pulse as steps: nothing here waits. A single-shot timer ends
// each try and the pulse, and the port's data takes the answer up when it arrives.

#include "comm/InstCommBase.h"
#include "comm/PortReadyWatch.h"

#include "data/RegisterMap.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

namespace RM = RegisterMap;

// The events that drive the steps: only where there is an event loop to deliver them.
class CInstCommBase::CLinkEvents
{
public:
    explicit CLinkEvents(CInstCommBase &comm) : m_Watch([&comm] { comm.IdentifyStep(); })
    {
        m_Timer.setSingleShot(true);
        QObject::connect(&m_Timer, &QTimer::timeout, &m_Timer, [&comm] {
            comm.ServiceRtsPulse();
            // The step arms what is left itself; after an end it touches nothing more.
            if (comm.IsIdentifying())
                comm.IdentifyStep();
            else
                comm.ArmLinkEvents();
        });
    }

    QTimer m_Timer;
    CPortReadyWatch m_Watch;
};

// With the events' class complete here, where the object's life begins and ends.
CInstCommBase::CInstCommBase() : m_Connection(DefaultConnectionParams()) {}

CInstCommBase::CInstCommBase(CCommServices &services)
    : CModBusMaster(services), m_Connection(DefaultConnectionParams())
{
}

CInstCommBase::~CInstCommBase() = default;

void CInstCommBase::IdentifyInstrument(IdentifyEnd done)
{
    m_FrameParsed = m_ReplyValid = false;
    m_RequestStart = RM::kDirectoryAddress;
    m_RequestCount = RM::kDirectoryLength;
    m_RequestFunction = kFnReadRegisters;
    m_IdentifyEnd = std::move(done);
    m_IdentifyPhase = IdentifyPhase::Waiting;
    m_IdentifyTry = 1;
    SetRTS();
    ClrDTR();
    SendReadRegisters(RM::kDeviceAddress, RM::kDirectoryAddress, RM::kDirectoryLength);
    ArmLinkEvents();
}

void CInstCommBase::IdentifyStep()
{
    if (m_IdentifyPhase == IdentifyPhase::Waiting) {
        // Each pass parses one frame: what came before the answer is looked past.
        for (int pass = 0; pass < 8; ++pass) {
            if (IsOpen())
                CModBusMaster::Poll();
            const uint32_t r = CheckReply(RM::kDeviceAddress, kFnReadRegisters, RM::kDirectoryAddress,
                                          RM::kDirectoryLength);
            if (r == 0) {
                m_Config.SetIdentityRegisters(m_LastReply.Data + 1, RM::kDirectoryLength);
                m_FrameParsed = m_ReplyValid = false;
                EndIdentification(m_Config.GetSerialNumberText());
                return;
            }
            if (r > kReplyTimeout || !IsOpen()) {
                if (m_IdentifyTry < kIdentifyTries) {
                    ++m_IdentifyTry;
                    SendReadRegisters(RM::kDeviceAddress, RM::kDirectoryAddress, RM::kDirectoryLength);
                    continue;
                }
                m_IdentifyPhase = IdentifyPhase::RtsPulse;
                PulseRts();
                break;
            }
            if (!m_FrameParsed)
                break;
        }
    }
    if (m_IdentifyPhase == IdentifyPhase::RtsPulse) {
        ServiceRtsPulse();
        if (m_RtsPulsing) {
            ArmLinkEvents();
            return;
        }
        ResetPollState();
        EndIdentification(QString());
        return;
    }
    ArmLinkEvents();
}

void CInstCommBase::EndIdentification(const QString &serial)
{
    m_IdentifyPhase = IdentifyPhase::Idle;
    IdentifyEnd done = std::move(m_IdentifyEnd);
    m_IdentifyEnd = {};
    ArmLinkEvents();
    if (done)
        done(serial);
}

void CInstCommBase::StopLinkEvents()
{
    m_IdentifyPhase = IdentifyPhase::Idle;
    m_IdentifyEnd = {};
    m_RtsPulsing = false;
    ArmLinkEvents();
}

void CInstCommBase::PulseRts()
{
    SetRTS();
    m_RtsPulsing = true;
    m_RtsPulseStart = Now();
    ArmLinkEvents();
}

void CInstCommBase::ServiceRtsPulse()
{
    if (!m_RtsPulsing)
        return;
    if (IsOpen() && TickDelta(m_RtsPulseStart, Now()) < kRtsPulseMs)
        return;
    m_RtsPulsing = false;
    if (IsOpen())
        ClrRTS();
}

uint32_t CInstCommBase::NextTimeoutIn()
{
    uint32_t due = UINT32_MAX;
    if (m_IdentifyPhase == IdentifyPhase::Waiting) {
        // A try ends once more than kReplyTimeout has passed.
        const uint32_t elapsed = GetElapsedSinceSend();
        due = elapsed > kReplyTimeout ? 0 : kReplyTimeout + 1 - elapsed;
    }
    if (m_RtsPulsing) {
        const uint32_t held = TickDelta(m_RtsPulseStart, Now());
        due = std::min(due, held >= kRtsPulseMs ? 0 : kRtsPulseMs - held);
    }
    return due;
}

void CInstCommBase::ArmLinkEvents()
{
    const bool pending = IsIdentifying() || m_RtsPulsing;
    if (!m_LinkEvents) {
        if (!pending || !QCoreApplication::instance())
            return;
        m_LinkEvents = std::make_unique<CLinkEvents>(*this);
    }
    m_LinkEvents->m_Watch.Follow(m_IdentifyPhase == IdentifyPhase::Waiting ? this : nullptr);
    if (!pending) {
        m_LinkEvents->m_Timer.stop();
        return;
    }
    m_LinkEvents->m_Timer.start(int(std::min<uint32_t>(NextTimeoutIn(), 60000)));
}
