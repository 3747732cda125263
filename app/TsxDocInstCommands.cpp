// The Instrument menu: each command works on the instrument selected in the tree, offers to
// save a live recording it would cut short, holds the poll gate while it talks to the logger,
// and hands the work to the instrument entry and its protocol object.

#include "app/TsxDoc.h"

#include "app/UpdateCheck.h"
#include "comm/InstCommTsr.h"
#include "comm/ui/AddInstSheet.h"
#include "comm/ui/ConnectionFinishPage.h"
#include "comm/ui/DateTimeDlg.h"
#include "comm/ui/InstConfigSheetRunner.h"
#include "data/RegisterMap.h"
#include "util/MessageBox.h"
#include "util/ResString.h"

#include <QDateTime>
#include <QTimer>

#include <memory>

namespace {

// Opens the gate again on every way out of a command, once, when it was granted.
class GateHold
{
public:
    GateHold(IInstrumentDocument &doc, bool granted) : m_doc(doc), m_granted(granted) {}
    ~GateHold() { Release(); }
    GateHold(const GateHold &) = delete;
    GateHold &operator=(const GateHold &) = delete;
    bool Granted() const { return m_granted; }
    void Take(bool granted) { m_granted = m_granted || granted; }
    void Release()
    {
        if (m_granted) {
            m_granted = false;
            m_doc.ResumePolling();
        }
    }

private:
    IInstrumentDocument &m_doc;
    bool m_granted;
};

bool UsableState(const CInstConnected &entry)
{
    const int state = entry.GetConnectionState();
    return state == csIdle || state == csCommunicating;
}

// A recording runs, or one is set to start later.
bool RecordingRunsOrWaits(CInstCommTsr &comm)
{
    return comm.IsRecording() != 0 || comm.GetRecordingStartTime().GetTime() > comm.m_Config.InstrumentClock;
}

// The wizard's view of the document: the new entry is the document's but stays out of the map
// until the command decides what becomes of it.
class AddInstrumentRun : public IAddInstDocument
{
public:
    explicit AddInstrumentRun(CTsxDoc &doc) : m_doc(doc) {}

    IAddInstConnection *NewInstrument() override
    {
        entry = m_doc.NewInstrumentEntry();
        m_link = std::make_unique<CWizardInstrument>(*entry);
        return m_link.get();
    }
    void DiscardInstrument(IAddInstConnection *) override
    {
        m_link.reset();
        entry.reset(); // closes the link the wizard opened
    }
    void AcceptInstrument(IAddInstConnection *, const ConnectionParamsType &record) override
    {
        accepted = true;
        this->record = record;
    }
    int CountInstrumentsWithSerial(const QString &serial) override
    {
        int count = 0;
        for (const auto &[id, known] : m_doc.Instruments())
            count += known->GetSerialNumberText() == serial ? 1 : 0;
        return count;
    }

    std::unique_ptr<CInstConnected> entry;
    bool accepted = false;
    ConnectionParamsType record;

private:
    CTsxDoc &m_doc;
    std::unique_ptr<CWizardInstrument> m_link;
};

// Before the link goes, a recording to the PC is dropped, or saved and opened, as the user
// answers the question. False when the command must stop: cancelled, or the recording was
// not written (then it and its link stay).
bool SettleRecordingToPc(CTsxDoc &doc, CInstConnected &entry, unsigned question)
{
    if (entry.m_RecordingToPc != 1)
        return true;
    const int answer = AppMessageBoxId(question, MB_YESNOCANCEL | MB_ICONERROR);
    if (answer == IDNO) {
        doc.StopRealtimeRecordingWithoutSaving(entry);
        return true;
    }
    if (answer != IDYES)
        return false;
    const QString written = doc.StopRealtimeRecordingWithSaving(entry);
    if (written.isEmpty())
        return false;
    doc.OpenSessionFile(written);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Selection and enabled states.

CInstConnected *CTsxDoc::GetSelectedInstrument() const
{
    if (!m_pTree || !m_pTree->IsInstrumentSelected())
        return nullptr;
    return FindInstrument(m_pTree->GetSelectedInstrumentId());
}

bool CTsxDoc::CanReconnectInstrument() const
{
    const CInstConnected *entry = GetSelectedInstrument();
    return entry && !entry->IsPortOpen();
}

bool CTsxDoc::CanDisconnectInstrument() const
{
    const CInstConnected *entry = GetSelectedInstrument();
    return entry && entry->IsPortOpen();
}

bool CTsxDoc::CanConfigureInstrument() const
{
    const CInstConnected *entry = GetSelectedInstrument();
    return entry && entry->IsPortOpen() && UsableState(*entry);
}

bool CTsxDoc::CanSetInstrumentDateTime() const
{
    const CInstConnected *entry = GetSelectedInstrument();
    CInstCommTsr *comm = entry ? entry->GetInstComm() : nullptr;
    return comm && !m_pendingClock && UsableState(*entry) && !RecordingRunsOrWaits(*comm);
}

bool CTsxDoc::CanDownload() const
{
    return GetSelectedInstrument() && m_pInstrumentViews && m_pInstrumentViews->HasSelectedStoredSession();
}

bool CTsxDoc::CanEraseInstrumentMemory() const
{
    const CInstConnected *entry = GetSelectedInstrument();
    CInstCommTsr *comm = entry ? entry->GetInstComm() : nullptr;
    return comm && comm->IsRecording() == 0 && comm->m_Config.GetMemoryUsed() != 0;
}

bool CTsxDoc::CanRunInstrumentCommand(int commandId) const
{
    switch (commandId) {
    case kCmdAddInstrument: return CanAddInstrument();
    case kCmdRemoveInstrument: return CanRemoveInstrument();
    case kCmdStatus: return CanShowInstrumentStatus();
    case kCmdReconnect: return CanReconnectInstrument();
    case kCmdDisconnect: return CanDisconnectInstrument();
    case kCmdConfigure: return CanConfigureInstrument();
    case kCmdStartRecording: return CanStartRecording();
    case kCmdSetDateTime: return CanSetInstrumentDateTime();
    case kCmdDownload: return CanDownload();
    case kCmdEraseMemory: return CanEraseInstrumentMemory();
    default: return false;
    }
}

QString CTsxDoc::RecordingCommandText() const
{
    const CInstConnected *entry = GetSelectedInstrument();
    CInstCommTsr *comm = entry ? entry->GetInstComm() : nullptr;
    if (comm) {
        const int state = comm->GetRecordingState();
        if (state == 1)
            return LoadResString(Str::k2378_PararRegistro);
        if (state == 2 || comm->GetRecordingStartTime().GetTime() > comm->m_Config.InstrumentClock)
            return LoadResString(Str::k2377_CancelarRegistro);
    }
    return LoadResString(Str::k2390_IniciarRegistro);
}

// ---------------------------------------------------------------------------------------------
// Live recordings in the way of a command.

QString CTsxDoc::StopRealtimeRecordingWithSaving(CInstConnected &entry)
{
    if (entry.m_RecordingToPc != 1 || !m_pInstrumentViews)
        return QString();
    const QString recordPath = entry.m_pRecSession ? entry.m_pRecSession->GetRecordFilePath() : QString();
    const QString written = m_pInstrumentViews->StopRecordingAndWrite(entry, false);
    // Until the file is written the recording runs on, and its path stays in use.
    if (!written.isEmpty())
        RemoveRealtimeRecordingFile(recordPath.isEmpty() ? written : recordPath);
    return written;
}

void CTsxDoc::StopRealtimeRecordingWithoutSaving(CInstConnected &entry)
{
    if (entry.m_RecordingToPc != 1 && !entry.m_pRecSession)
        return;
    if (entry.m_pRecSession)
        RemoveRealtimeRecordingFile(entry.m_pRecSession->GetRecordFilePath());
    if (m_pInstrumentViews)
        m_pInstrumentViews->DiscardRecording(entry);
    entry.m_RecordingToPc = 0;
    entry.m_pRecSession.reset();
}

bool CTsxDoc::QueryStopRealtimeRecording(CInstConnected *entry)
{
    if (!entry || entry->m_RecordingToPc != 1)
        return false;
    const int answer = AppMessageBoxId(Str::k408_ThisOperationWill, MB_YESNOCANCEL | MB_ICONWARNING);
    if (answer == IDYES) {
        // A recording that could not be written goes on: the caller must not cut it short.
        return StopRealtimeRecordingWithSaving(*entry).isEmpty();
    }
    if (answer == IDNO) {
        StopRealtimeRecordingWithoutSaving(*entry);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The commands.

int CTsxDoc::RunAddInstrumentSheet(CAddInstSheet &sheet) { return sheet.exec(); }

int CTsxDoc::RunDateTimeDialog(CDateTimeDlg &dialog) { return dialog.DoModal(); }

void CTsxDoc::OfferFirmwareUpdate(CInstConnected *entry)
{
    CUpdateCheck &check = CUpdateCheck::ForApplication();
    check.SetDocument(this);
    check.OfferFirmwareUpdate(entry);
}

void CTsxDoc::OnInstrumentAdd()
{
    GateHold gate(*this, false);
    if (CInstConnected *selected = GetSelectedInstrument()) {
        if (selected->GetInstComm()) {
            gate.Take(SuspendPollingFor(selected));
            if (!gate.Granted())
                return;
        }
        if (selected->m_RecordingToPc == 1 &&
            AppMessageBoxId(Str::k407_RealTimeRecording, MB_YESNO | MB_ICONWARNING) != IDYES)
            return;
    }

    AddInstrumentRun run(*this);
    RunAddInstrumentWizard(Services(), run, m_pMainFrame.data(),
                           [this](CAddInstSheet &sheet) { return RunAddInstrumentSheet(sheet); });
    if (!run.accepted || !run.entry)
        return;

    const QString serial = run.entry->GetSerialNumberText();
    for (const auto &[id, known] : m_Instruments) {
        if (serial.isEmpty() || known->GetSerialNumberText() != serial)
            continue;
        // The same logger again: the known entry takes the new link settings, on its own link.
        ConnectionParamsType record = run.entry->GetInstComm() ? run.entry->GetInstComm()->m_Connection : run.record;
        run.entry.reset();
        if (!known->GetInstComm())
            known->SetInstComm(std::make_unique<CInstCommTsr>(Services()));
        known->GetInstComm()->m_Connection = record;
        if (!known->IsPortOpen())
            known->ConnectInstrument();
        ViewHintPayload payload;
        payload.instrument = known.get();
        payload.id = id;
        NotifyViews(nullptr, ViewHint::ShowInstrumentStatus, payload);
        SaveAddressBook();
        return;
    }

    CInstConnected *entry = InsertInstrument(std::move(run.entry));
    if (CInstCommTsr *comm = entry->GetInstComm()) {
        entry->SetInstrumentName(comm->m_Connection.DevName);
        entry->SetInstrumentLocation(comm->m_Connection.InstLocation);
    }
    SaveAddressBook();
    NotifyViews(nullptr, ViewHint::InstrumentsChanged, ViewHintPayload {});
    ViewHintPayload payload;
    payload.instrument = entry;
    payload.id = entry->m_nInstrumentId;
    NotifyViews(nullptr, ViewHint::ShowInstrumentStatus, payload);
    entry->SyncNamesFromConfig();
    if (m_CheckNewFirmware)
        OfferFirmwareUpdate(entry);
}

void CTsxDoc::OnInstrumentDisconnect()
{
    CInstConnected *entry = GetSelectedInstrument();
    if (!entry || !entry->GetInstComm() || !entry->IsPortOpen())
        return;
    GateHold gate(*this, SuspendPollingFor(entry));
    if (!gate.Granted())
        return;
    if (!SettleRecordingToPc(*this, *entry, Str::k468_RegistrandoTiempoReal))
        return;
    entry->CloseInstrument();
    m_ManualDisconnect = 1;
}

void CTsxDoc::OnInstrumentRemove()
{
    CInstConnected *entry = GetSelectedInstrument();
    if (!entry) {
        AppMessageBoxId(Str::k296_NoHaSeleccionado, MB_OK);
        return;
    }
    if (QueryStopRealtimeRecording(entry))
        return;
    if (AppMessageBoxId(Str::k2371_EstaSeguroDesea, MB_YESNO | MB_ICONSTOP) != IDYES)
        return;
    // Removing the entry would take an unwritten recording with it.
    if (!SettleRecordingToPc(*this, *entry, Str::k469_RegistrandoTiempoReal))
        return;
    const int id = entry->m_nInstrumentId;
    if (m_pInstrumentViews)
        m_pInstrumentViews->DetachInstrument(id);
    if (m_pDownloadDlg) {
        if (CInstCommTsr *comm = entry->GetInstComm(); comm && comm->m_Connection.Serial.isEmpty())
            comm->m_Connection.Serial = comm->m_Config.GetSerialNumberText();
        m_pDownloadDlg->RemoveInstrumentEntries(entry->GetSerialNumberText());
    }
    RemoveInstrument(entry);
    SaveAddressBook();
}

void CTsxDoc::OnInstrumentReconnect()
{
    CInstConnected *entry = GetSelectedInstrument();
    if (!entry)
        return;
    GateHold gate(*this, SuspendPollingFor(entry));
    // Refused with a link in hand: the user gave up waiting for a transfer that still holds it.
    if (!gate.Granted() && entry->GetInstComm())
        return;
    if (!entry->IsPortOpen())
        entry->ConnectInstrument();
    auto finish = [this, entry](GateHold &gate) {
        if (entry->IsPortOpen()) {
            // A protocol object made just now is gated before the directory is read through it.
            if (!gate.Granted()) {
                gate.Take(SuspendPollingFor(entry));
                if (!gate.Granted())
                    return;
            }
            entry->GetInstComm()->Reconnect();
            entry->SyncNamesFromConfig();
            m_ManualDisconnect = 0;
            return;
        }
        const int portNum = entry->GetInstComm() ? entry->GetInstComm()->m_Connection.PortNum : -1;
        ShowMessageBox(QString::asprintf(LoadResString(Str::k876_NoPuedeAbrir).toUtf8().constData(), portNum + 1),
                       LoadResString(Str::k877_ErrorComunicacion), MB_OK | MB_ICONERROR);
    };
    if (entry->IsConnecting()) {
        // The logger is identified first, on its own events: the rest follows its outcome.
        gate.Release();
        entry->WhenConnected([this, finish](bool) {
            GateHold later(*this, false);
            finish(later);
        });
        return;
    }
    finish(gate);
}

bool CTsxDoc::ConfigureSelectedInstrument()
{
    CInstConnected *entry = GetSelectedInstrument();
    if (!entry || QueryStopRealtimeRecording(entry))
        return false;
    // The live channels are built again from the new configuration, also when the sheet had to
    // wait for the logger's identification.
    const int id = entry->m_nInstrumentId;
    auto rebuild = [this, id](bool configured) {
        CInstConnected *configuredEntry = configured ? FindInstrument(id) : nullptr;
        if (!configuredEntry)
            return;
        // The old channels stay until the next table header builds the new ones.
        if (CInstCommTsr *comm = configuredEntry->GetInstComm())
            comm->RequestLiveRebuild();
        if (m_pInstrumentViews)
            m_pInstrumentViews->RebuildLiveChannels(id);
    };
    const bool configured = entry->ConfigureInstrument(0, rebuild);
    rebuild(configured);
    return configured;
}

void CTsxDoc::OnInstrumentStartRecording()
{
    CInstConnected *entry = GetSelectedInstrument();
    if (!entry || QueryStopRealtimeRecording(entry))
        return;
    entry->ConfigureInstrument(1);
}

bool CTsxDoc::SetInstrumentDateTime() { return SetInstrumentDateTime(GetSelectedInstrument()); }

// What one clock write waits with: the entry, what the dialog chose, the second it was asked in
// and the gate it holds.
struct CTsxDoc::PendingClockWrite
{
    int instrumentId = 0;
    bool syncWithComputer = false;
    std::int64_t date = 0;
    std::int64_t time = 0;
    qint64 askedSecond = 0;
    ClockWriteDone done;
};

qint64 CTsxDoc::ClockMs() const { return m_msClock ? m_msClock() : QDateTime::currentMSecsSinceEpoch(); }

bool CTsxDoc::SetInstrumentDateTime(CInstConnected *entry, ClockWriteDone done)
{
    if (!entry || m_pendingClock || QueryStopRealtimeRecording(entry))
        return false;
    CDateTimeDlg dialog(m_pMainFrame.data());
    dialog.m_date = dialog.m_time = CInstConfig::Now();
    dialog.m_bSyncWithComputer = 0;
    if (RunDateTimeDialog(dialog) != IDOK)
        return false;
    CInstCommTsr *comm = entry->GetInstComm();
    if (!comm)
        return false;
    if (RecordingRunsOrWaits(*comm)) {
        AppMessageBoxId(Str::k2411_NoPuedeAjustar, MB_OK);
        return false;
    }
    // Nothing sent is no success.
    if (!comm->IsOpen())
        return false;
    // The gate may wait for a transfer: the clock value is taken once it is open, so the
    // logger is not set late by that wait. It stays closed until the write went out.
    if (!SuspendPollingFor(entry))
        return false;
    auto pending = std::make_shared<PendingClockWrite>();
    pending->instrumentId = entry->m_nInstrumentId;
    pending->syncWithComputer = dialog.m_bSyncWithComputer != 0;
    pending->date = dialog.m_date;
    pending->time = dialog.m_time;
    pending->askedSecond = ClockMs() / 1000;
    pending->done = std::move(done);
    m_pendingClock = std::move(pending);
    // The logger starts its second when the write lands: it goes out as the PC's next one begins.
    const qint64 now = ClockMs();
    QTimer::singleShot(int(1000 - now % 1000), Qt::PreciseTimer, this, &CTsxDoc::OnClockSecond);
    return true;
}

void CTsxDoc::OnClockSecond()
{
    if (!m_pendingClock)
        return;
    const qint64 now = ClockMs();
    // A timer that came early waits out the rest of the second; one a whole second late is sent
    // at once, with the second that has begun.
    if (now / 1000 == m_pendingClock->askedSecond && now % 1000 < 999) {
        QTimer::singleShot(int(1000 - now % 1000), Qt::PreciseTimer, this, &CTsxDoc::OnClockSecond);
        return;
    }
    const std::shared_ptr<PendingClockWrite> pending = std::move(m_pendingClock);
    m_pendingClock.reset();
    bool written = false;
    CInstConnected *entry = FindInstrument(pending->instrumentId);
    CInstCommTsr *comm = entry ? entry->GetInstComm() : nullptr;
    if (comm && comm->IsOpen()) {
        QDateTime when;
        if (pending->syncWithComputer) {
            // The second that has just begun (a timer up to a millisecond early still names it).
            when = QDateTime::fromMSecsSinceEpoch((now + 1) / 1000 * 1000);
        } else {
            const QDate date = QDateTime::fromSecsSinceEpoch(pending->date).date();
            const QTime time = QDateTime::fromSecsSinceEpoch(pending->time).time();
            when = QDateTime(date, QTime(time.hour(), time.minute(), time.second()));
        }
        const std::int64_t seconds = when.toSecsSinceEpoch() - CInstConfig::LoggerEpoch();
        if (seconds >= 0 && seconds <= std::int64_t(UINT32_MAX) && comm->SetInstrumentClock(std::uint32_t(seconds)) == IDOK) {
            comm->m_Config.InstrumentClock = when.toSecsSinceEpoch();
            written = true;
            // The logger's live table would go on with records taken before the write, timed
            // from the new clock: it starts again, whichever window set the clock.
            entry->WriteCommandRegister(RegisterMap::Command::RestartLive, 1);
        }
    }
    ResumePolling();
    if (pending->done)
        pending->done(written);
}

void CTsxDoc::OnInstrumentDownload()
{
    CDownloadDlg *downloads = EnsureDownloadManager();
    if (GetSelectedInstrument()) {
        // Only the recorded-sessions view knows which stored session is meant.
        if (m_pInstrumentViews)
            m_pInstrumentViews->DownloadSelectedStoredSession();
        return;
    }
    if (downloads) {
        downloads->showNormal();
        downloads->raise();
        downloads->activateWindow();
    }
}

void CTsxDoc::OnInstrumentStatus()
{
    CInstConnected *entry = GetSelectedInstrument();
    if (!entry)
        return;
    ViewHintPayload payload;
    payload.instrument = entry;
    payload.id = entry->m_nInstrumentId;
    NotifyViews(nullptr, ViewHint::ShowInstrumentStatus, payload);
}

std::uint8_t CTsxDoc::EraseInstrumentMemory() { return EraseInstrumentMemory(GetSelectedInstrument()); }

std::uint8_t CTsxDoc::EraseInstrumentMemory(CInstConnected *entry)
{
    if (AppMessageBoxId(Str::k2178_EstaSeguroDesea, MB_YESNO | MB_ICONWARNING) != IDYES) {
        m_EraseDone = 0;
        return 0;
    }
    if (QueryStopRealtimeRecording(entry))
        return 0;
    GateHold gate(*this, SuspendPollingFor(entry));
    if (!gate.Granted()) {
        m_EraseDone = 0;
        return 0;
    }
    if (!entry->IsPortOpen()) {
        entry->ConnectInstrument();
        // A link that would not open erased nothing.
        if (!entry->IsPortOpen()) {
            entry->CloseInstrument();
            m_EraseDone = 0;
            return 0;
        }
    }
    auto erase = [this, entry] {
        CInstCommTsr *comm = entry->GetInstComm();
        const int erased = comm->EraseMemory(
            comm->DirWord(RegisterMap::Dir::CommandAddress) + RegisterMap::Command::EraseGuard, RegisterMap::kEraseGuardWord);
        entry->SyncNamesFromConfig();
        m_EraseDone = erased == IDOK ? 1 : 0;
        return m_EraseDone;
    };
    m_EraseDone = 0;
    if (entry->IsConnecting()) {
        // The logger is identified first, on its own events; the erase follows on an open link
        // (m_EraseDone tells the views then), under a hold of its own.
        gate.Release();
        entry->WhenConnected([this, entry, erase](bool open) {
            GateHold later(*this, open && SuspendPollingFor(entry));
            if (later.Granted())
                erase();
        });
        return 0;
    }
    return erase();
}

// ---------------------------------------------------------------------------------------------
// The configuration sheet's General page reaches the same two commands for its entry.

void CTsxDoc::InstallSheetHooks(bool install)
{
    auto *runner = dynamic_cast<CInstConfigSheetRunner *>(m_services ? m_services->configSheetRunner : nullptr);
    if (!runner)
        return;
    if (install) {
        // The write lands within the second; the sheet's page reads the clock back from the entry
        // when it has.
        runner->setDateTime = [this](CInstConnected &entry, IConfigSheetLink::ClockLanded landed) {
            return SetInstrumentDateTime(&entry, std::move(landed));
        };
        runner->eraseMemory = [this](CInstConnected &entry) { return EraseInstrumentMemory(&entry) == 1; };
    } else {
        runner->setDateTime = nullptr;
        runner->eraseMemory = nullptr;
    }
}
