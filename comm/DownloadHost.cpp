/*
 * Two adapters let a download drive a logger's link: one works straight on a Modbus master, the
 * other looks up the instrument's protocol object on each call and borrows the first adapter for
 * reply handling. After a request, Poll runs the master, and its m_FrameParsed and m_ReplyValid
 * flags say what came in. Both set means a valid reply, the first alone a damaged frame. Taking
 * either clears the flags, so the same frame is not handed out twice.
 */
#include "comm/DownloadHost.h"

#include "comm/InstCommBase.h"
#include "comm/InstCommTsr.h"
#include "comm/InstConnected.h"
#include "comm/ModbusMaster.h"
#include "data/RegisterMap.h"

bool CModbusDownloadLink::IsPortOpen() const { return m_master && m_master->IsOpen(); }

int CModbusDownloadLink::LinkType() const { return m_master ? m_master->GetLinkType() : 0; }

int &CModbusDownloadLink::BusyFlags() { return m_master->m_BusyFlags; }

void CModbusDownloadLink::ResetPollState()
{
    // The cast gives null for a master that is not a CInstCommBase; such a master has just its two
    // reply flags cleared, so an old reply cannot pass for the answer to the next request.
    if (auto *protocol = dynamic_cast<CInstCommBase *>(m_master))
        protocol->ResetPollState();
    m_master->m_FrameParsed = false;
    m_master->m_ReplyValid = false;
}

void CModbusDownloadLink::Poll() { m_master->Poll(); }

void CModbusDownloadLink::SendMemoryReadRequest(uint8_t device, uint32_t address, uint16_t count)
{
    m_master->SendMemoryReadRequest(device, address, count);
}

bool CModbusDownloadLink::TakeBlockReply(DownloadBlockReply &out)
{
    const ModbusReplyType &r = m_master->m_LastReply;
    // A valid reply of another function or sub-function is left alone, with its flags still set.
    if (!m_master->m_FrameParsed || !m_master->m_ReplyValid || r.Function != CModBusMaster::kFnMemory ||
        r.SubFunction != CModBusMaster::kSubBlockRead)
        return false;
    m_master->m_FrameParsed = false;
    m_master->m_ReplyValid = false;
    out.Flag = r.BlockStatus;
    out.Address = r.BlockAddress;
    out.ByteCount = r.BlockCount;
    // This points into the master's last reply and is no copy, so the caller has to use it before
    // a later reply overwrites it.
    out.Data = r.Data;
    // The cap keeps a reader inside the reply's array even when the reported length is larger.
    out.DataLength = qMin<int>(r.BlockDataLength, int(sizeof r.Data));
    out.ReceivedCheck = r.ReceivedLrc;
    out.ComputedCheck = r.ComputedLrc;
    return true;
}

bool CModbusDownloadLink::IsReplyArriving() const { return m_master && m_master->IsReplyArriving(); }

bool CModbusDownloadLink::TakeDamagedFrame()
{
    if (!m_master || !m_master->m_FrameParsed || m_master->m_ReplyValid)
        return false;
    m_master->m_FrameParsed = false;
    return true;
}

CCommPort *CModbusDownloadLink::Port() { return m_master; }

CCommPort *CInstrumentDownloadLink::Port() { return m_instrument.GetInstComm(); }

void CModbusDownloadLink::Reconnect()
{
    if (m_reconnect)
        m_reconnect(m_context);
    else
        ResetPollState();
}

bool CInstrumentDownloadLink::HasProtocol() const { return m_instrument.GetInstComm() != nullptr; }

bool CInstrumentDownloadLink::IsPortOpen() const
{
    return m_instrument.GetInstComm() && m_instrument.GetInstComm()->IsOpen();
}

int CInstrumentDownloadLink::LinkType() const
{
    return m_instrument.GetInstComm() ? m_instrument.GetInstComm()->GetLinkType() : 0;
}

int &CInstrumentDownloadLink::BusyFlags()
{
    CInstCommTsr *comm = m_instrument.GetInstComm();
    // Bits set while there is no protocol object land in m_noFlags and do not carry over to an
    // object that appears later.
    return comm ? comm->m_BusyFlags : m_noFlags;
}

void CInstrumentDownloadLink::ResetPollState()
{
    // A temporary adapter is enough, because the state it resets lives in the master and not in
    // the adapter.
    if (CInstCommTsr *comm = m_instrument.GetInstComm())
        CModbusDownloadLink(comm).ResetPollState();
}

void CInstrumentDownloadLink::Poll()
{
    if (CInstCommTsr *comm = m_instrument.GetInstComm())
        comm->Poll();
}

void CInstrumentDownloadLink::SendMemoryReadRequest(uint8_t device, uint32_t address, uint16_t count)
{
    // While a reconnected logger is identified the line is the identification's: the request
    // goes unanswered and is asked again after the time-out.
    if (CInstCommTsr *comm = m_instrument.GetInstComm(); comm && !comm->IsIdentifying())
        comm->SendMemoryReadRequest(device, address, count);
}

bool CInstrumentDownloadLink::TakeBlockReply(DownloadBlockReply &out)
{
    CInstCommTsr *comm = m_instrument.GetInstComm();
    // The Data pointer in 'out' outlives the temporary adapter, since it refers to the master's
    // own buffer.
    return comm && CModbusDownloadLink(comm).TakeBlockReply(out);
}

bool CInstrumentDownloadLink::IsReplyArriving() const
{
    const CInstCommTsr *comm = m_instrument.GetInstComm();
    return comm && comm->IsReplyArriving();
}

bool CInstrumentDownloadLink::TakeDamagedFrame()
{
    CInstCommTsr *comm = m_instrument.GetInstComm();
    return comm && CModbusDownloadLink(comm).TakeDamagedFrame();
}

void CInstrumentDownloadLink::Reconnect()
{
    // The old link is closed before the new one is opened. The other methods fetch the protocol
    // object anew each time, so this class holds no pointer to it across a reconnect.
    m_instrument.CloseInstrument();
    // A failure shows up as a closed port on a later request, once the logger was identified.
    m_instrument.ConnectInstrument();
}

QString CInstrumentDownloadLink::SerialNumberText() { return m_instrument.GetSerialNumberText(); }

int CInstrumentDownloadLink::PageSize()
{
    CInstCommTsr *comm = m_instrument.GetInstComm();
    // 0 also covers an instrument without a protocol object, so a caller has to treat it as "page
    // size unknown".
    return comm ? comm->DirWord(RegisterMap::Dir::PageSize) : 0;
}
