#include "comm/ui/InstConfigSheetRunner.h"

#include "comm/CommPort.h"
#include "comm/InstCommTsr.h"
#include "comm/OperationHost.h"
#include "comm/ui/ConfigPageRecording.h"
#include "data/RegisterMap.h"
#include "util/MessageBox.h"
#include "util/ResString.h"

CInstConnectedSheetLink::CInstConnectedSheetLink(CInstConnected &entry) : m_entry(entry)
{
    if (CInstCommTsr *comm = Comm())
        m_busyAtStart = (comm->m_BusyFlags & BusyFlags::Configuring) != 0;
}

CInstCommTsr *CInstConnectedSheetLink::Comm() const { return m_entry.GetInstComm(); }

CInstConfig &CInstConnectedSheetLink::InstrumentConfig()
{
    CInstCommTsr *comm = Comm();
    return comm ? comm->m_Config : m_empty;
}

bool CInstConnectedSheetLink::IsRecording()
{
    CInstCommTsr *comm = Comm();
    return comm && comm->IsRecording() != 0;
}

int CInstConnectedSheetLink::GetRecordingState()
{
    CInstCommTsr *comm = Comm();
    return comm ? comm->GetRecordingState() : 0;
}

std::int64_t CInstConnectedSheetLink::GetRecordingStartTime()
{
    CInstCommTsr *comm = Comm();
    return comm ? comm->GetRecordingStartTime().GetTime() : 0;
}

QString CInstConnectedSheetLink::DeviceName()
{
    CInstCommTsr *comm = Comm();
    return comm ? comm->m_Connection.DevName : QString();
}

bool CInstConnectedSheetLink::IsPortOpen() { return m_entry.IsPortOpen(); }

bool CInstConnectedSheetLink::ConnectInstrument() { return m_entry.ConnectInstrument(); }

bool CInstConnectedSheetLink::IsConnecting() { return m_entry.IsConnecting(); }

void CInstConnectedSheetLink::WhenConnected(std::function<void()> then)
{
    m_entry.WhenConnected([then = std::move(then)](bool) { then(); });
}

bool CInstConnectedSheetLink::SuspendPolling()
{
    IInstrumentDocument *doc = m_entry.GetDocument();
    return !doc || doc->SuspendPolling();
}

void CInstConnectedSheetLink::ResumePolling()
{
    if (IInstrumentDocument *doc = m_entry.GetDocument())
        doc->ResumePolling();
}

void CInstConnectedSheetLink::SetConfigBusy(bool busy)
{
    CInstCommTsr *comm = Comm();
    if (!comm)
        return;
    // The entry holds the bit for the whole sheet; giving it back is the entry's business.
    if (busy || m_busyAtStart)
        comm->m_BusyFlags |= BusyFlags::Configuring;
    else
        comm->m_BusyFlags &= ~BusyFlags::Configuring;
}

void CInstConnectedSheetLink::SendKeepAlive()
{
    CInstCommTsr *comm = Comm();
    if (!comm || !comm->IsOpen())
        return;
    // A poll cycle that was running when the sheet opened is finished first; its traffic keeps
    // the link awake, and a request of ours would take the place of its own.
    if (comm->m_CycleRunning && comm->m_PollState > 0)
        return;
    if (comm->GetLinkType() != ltBluetooth) {
        comm->ClrRTS();
        comm->SetDTR();
    }
    comm->SendReadRegisters(1, 0, 1);
}

bool CInstConnectedSheetLink::SendConfiguration()
{
    CInstCommTsr *comm = Comm();
    return comm && comm->SendConfiguration(nullptr) == IDOK;
}

bool CInstConnectedSheetLink::WriteCommandRegister(int offset, std::uint16_t value)
{
    CInstCommTsr *comm = Comm();
    if (!comm || comm->m_Config.IdentityRegs.size() <= std::size_t(RegisterMap::Dir::CommandAddress))
        return false;
    OperationRequest request;
    request.Operation = InstOperation::WriteRegisters;
    request.Address = comm->DirWord(RegisterMap::Dir::CommandAddress) + offset;
    request.Values = {value};
    request.StatusText = LoadResString(Str::k2359_EstaEstableciendoConexion);
    return comm->RunOperation(request) == IDOK;
}

bool CInstConnectedSheetLink::RunConnectOperation()
{
    CInstCommTsr *comm = Comm();
    if (!comm)
        return false;
    OperationRequest request;
    request.Operation = InstOperation::Connect;
    return comm->RunOperation(request) == IDOK;
}

bool CInstConnectedSheetLink::SetInstrumentDateTime(ClockLanded landed)
{
    // The document's command: its questions, the gate, and a clock taken after the gate opened.
    return setDateTime ? setDateTime(std::move(landed)) : false;
}

bool CInstConnectedSheetLink::EraseInstrumentMemory()
{
    return eraseMemory ? eraseMemory() : false;
}

bool CInstConfigSheetRunner::RunConfigSheet(CInstConnected &entry, int mode, CInstConfig &config,
                                            ConfigSheetOutcome &outcome)
{
    CInstConnectedSheetLink link(entry);
    if (setDateTime)
        link.setDateTime = [this, &entry](IConfigSheetLink::ClockLanded landed) {
            return setDateTime(entry, std::move(landed));
        };
    if (eraseMemory)
        link.eraseMemory = [this, &entry] { return eraseMemory(entry); };
    CInstCommTsr *comm = entry.GetInstComm();
    CConfigInstSheet sheet(&link, mode != 0 ? 1 : 0, comm ? &comm->Clock() : nullptr);
    sheet.SetModalDriver(modalDriver);
    if (sheet.DoModal() != IDOK)
        return false;
    config.CopyFrom(sheet.Config());
    // CopyFrom may leave the remote-mode word alone; the sheet's copy decides it.
    config.RemoteMode = sheet.Config().RemoteMode;
    outcome.StartNow = sheet.m_pageRecording->m_bStartNow != 0;
    outcome.Scheduled = sheet.m_pageRecording->m_bSchedule != 0;
    return true;
}
