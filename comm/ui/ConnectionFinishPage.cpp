/*
 * Opens the chosen link and identifies the logger behind it in small steps driven by timer ticks.
 * StartConnection opens the port and arms the run state; OnTimer then lets AwaitOpening see the
 * link's own identification through before IdentifyStep sets the port lines and reads directory,
 * status, command and firmware, one request at a time. Replies are stored in the protocol object's
 * m_Config, which Evaluate finally judges and copies into the record. The page keeps no pointer to
 * that object but asks the sheet's instrument for it on each use, so it can be absent until a link
 * is started.
 */
#include "comm/ui/ConnectionFinishPage.h"

#include "comm/CommPort.h"
#include "comm/InstCommTsr.h"
#include "comm/InstConnected.h"
#include "data/InstModelTable.h"
#include "data/RegisterMap.h"
#include "util/MessageBox.h"
#include "util/ResString.h"
#include "util/TickClock.h"
#include "util/ui/HelpLayer.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace RM = RegisterMap;

namespace {

// True when 'deadline' lies behind 'now' (wrap-safe for deadlines within 24 days).
bool Passed(uint32_t deadline, uint32_t now) { return int32_t(now - deadline) > 0; }

} // namespace

// Reuses the entry's protocol object if there is one, closing its port first. Otherwise a new one
// is handed over to the entry, which then owns it, and the raw pointer is fetched again.
int CWizardInstrument::StartConnection(ConnectionParamsType &record)
{
    CInstCommTsr *comm = m_Entry.GetInstComm();
    if (comm && comm->IsOpen())
        comm->ClosePort();
    if (!comm) {
        m_Entry.SetInstComm(std::make_unique<CInstCommTsr>(m_Entry.Services()));
        comm = m_Entry.GetInstComm();
    }
    if (comm->IsOpen())
        comm->ClosePort();
    comm->SetLinkType(record.Type);
    // The page takes the identification's end on its own ticks: the entry's state stays.
    comm->SetConnectionEndHandler({});
    comm->OpenConnection(record);
    // An open port counts as success here even while the logger has yet to answer; AwaitOpening
    // handles a port that closes afterwards.
    return comm->IsOpen() ? 1 : 0;
}

void CWizardInstrument::CloseConnection()
{
    // The entry is the document's: its protocol object stays, only the link goes, so that Back
    // and another Next open it afresh.
    if (CInstCommTsr *comm = m_Entry.GetInstComm())
        comm->ClosePort();
}

CInstCommBase *CWizardInstrument::Comm() { return m_Entry.GetInstComm(); }

void CWizardInstrument::SetNames(const QString &name, const QString &location)
{
    m_Entry.SetInstrumentName(name);
    m_Entry.SetInstrumentLocation(location);
}

CConnectionFinishPage::CConnectionFinishPage(QWidget *parent) : QWizardPage(parent)
{
    SetHelpContext(this, 0x20000 + 352);
    setTitle(LoadResString(CAddInstSheet::kCaptionId));
    setFinalPage(true);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Este Asistente le ayuda a agregar un instrumento a su red Tessaro® II."), this));
    layout->addWidget(new QLabel(QStringLiteral("Usted desea comunicar con un instrumento conectado a este equipo o a una red."), this));
    m_StatusLabel = new QLabel(QStringLiteral("Estado"), this);
    m_StatusLabel->setObjectName(QString::number(kStatusId));
    m_StatusLabel->setWordWrap(true);
    layout->addWidget(m_StatusLabel);
    layout->addStretch();
}

// The timer is a child of the page and dies with it; stopping it first means no tick reaches a
// half-destroyed page.
CConnectionFinishPage::~CConnectionFinishPage() { OnDestroy(); }

CInstCommBase *CConnectionFinishPage::Comm() const
{
    IAddInstConnection *instrument = m_pSheet ? m_pSheet->Instrument() : nullptr;
    return instrument ? instrument->Comm() : nullptr;
}

// Deadlines are set and tested on the protocol object's clock, so a test that moves that clock by
// hand moves the page's timeouts too.
uint32_t CConnectionFinishPage::Now() const
{
    CInstCommBase *comm = Comm();
    return comm ? comm->Now() : m_RealClock.GetTickCount();
}

bool CConnectionFinishPage::TimerRunning() const { return m_Timer && m_Timer->isActive(); }

void CConnectionFinishPage::ShowStatus()
{
    if (m_StatusLabel)
        m_StatusLabel->setText(m_StatusText);
}

// completeChanged makes the wizard ask isComplete again, which is what enables or disables Finish;
// it is emitted on a real change only.
void CConnectionFinishPage::SetButtons(int buttons)
{
    if (m_WizardButtons == buttons)
        return;
    m_WizardButtons = buttons;
    emit completeChanged();
}

QString CConnectionFinishPage::ComposeShowAllName(const QString &modelCode, const QString &description,
                                                  const QString &serial)
{
    return QStringLiteral("%1, %2 Logger (SN %3)").arg(modelCode, description, serial);
}

int CConnectionFinishPage::StartConnection()
{
    m_RunState = RunIdle;
    m_Step = StepLines;
    m_LinesPhase = LinesUnset;
    m_RequestsSent = 0;
    // Without a protocol object this reading comes from m_RealClock, so the deadline is taken
    // again below once the link is open.
    m_OverallDeadline = Now() + kOverallWait;
    SetButtons(1);
    IAddInstConnection *instrument = m_pSheet ? m_pSheet->Instrument() : nullptr;
    if (instrument && m_pRecord && instrument->StartConnection(*m_pRecord) == 1) {
        // Opening can take long (the Bluetooth set-up runs its own dialog): the 20 s are the
        // identification's, counted from the open link.
        m_OverallDeadline = Now() + kOverallWait;
        m_StatusText = LoadResString(kMsgOpening);
        if (m_Created)
            ShowStatus();
        // Ticks have an effect only from here on, since OnTimer does nothing while the state is
        // RunIdle.
        m_RunState = RunIdentifying;
        return 1;
    }
    AppMessageBoxId(kMsgCannotOpen, MB_ICONEXCLAMATION);
    if (m_Created)
        ShowStatus();
    return 0;
}

// The timer keeps running across Back and Next; the idle state is what makes its ticks harmless
// once the port is closed.
void CConnectionFinishPage::CloseConnection()
{
    m_RunState = RunIdle;
    m_Step = StepLines;
    m_LinesPhase = LinesUnset;
    SetButtons(1);
    if (IAddInstConnection *instrument = m_pSheet ? m_pSheet->Instrument() : nullptr)
        instrument->CloseConnection();
}

void CConnectionFinishPage::OnInitDialog()
{
    if (m_Created) {
        // Back and Next again: StartConnection has set the deadline and the text already.
        ShowStatus();
        return;
    }
    if (m_UseTimer) {
        m_Timer = new QTimer(this);
        m_Timer->setInterval(m_TimerPeriod);
        connect(m_Timer, &QTimer::timeout, this, [this] { OnTimer(); });
        m_Timer->start();
    }
    // m_RunState is left alone, so a link that StartConnection opened before the page was first
    // shown goes on being identified.
    m_Created = 1;
    m_OverallDeadline = Now() + kOverallWait;
    m_StatusText = LoadResString(kMsgOpening);
    ShowStatus();
}

void CConnectionFinishPage::OnTimer()
{
    if (m_RunState == RunIdentifying && !AwaitOpening())
        return;
    if (m_RunState == RunIdentifying)
        IdentifyStep();
    // A link the dongle reported closed will bring no answer: no need to wait the 20 s out.
    const CInstCommBase *comm = Comm();
    const bool closed = comm && comm->IsDongleLinkClosed();
    // The state is tested again because Evaluate may just have ended the run, and its result text
    // must not be replaced by the no-answer text. With the deadline at 21000, a tick at 21000 is
    // still in time and one at 21001 is late.
    if (m_RunState == RunIdentifying && (closed || Passed(m_OverallDeadline, Now()))) {
        m_RunState = RunIdle;
        m_StatusText = LoadResString(kMsgNoAnswer);
        ShowStatus();
    }
}

bool CConnectionFinishPage::AwaitOpening()
{
    CInstCommBase *comm = Comm();
    // The port's events step the identification; a tick may as well.
    if (comm && comm->IsIdentifying())
        comm->IdentifyStep();
    // Asked a second time because the step above may have just ended the identification.
    if (comm && comm->IsIdentifying()) {
        // The 20 s are the page's own, counted from the link opened and identified.
        m_OverallDeadline = Now() + kOverallWait;
        return false;
    }
    if (comm && comm->IsOpen())
        return true;
    // No logger answered there, or another one: the link did not open after all.
    m_RunState = RunIdle;
    // The state is idle by now, so a tick arriving while the message is up does not show a second
    // one.
    AppMessageBoxId(kMsgCannotOpen, MB_ICONEXCLAMATION);
    ShowStatus();
    if (QWizard *sheet = wizard(); sheet && sheet->currentPage() == this)
        sheet->back();
    return false;
}

void CConnectionFinishPage::OnDestroy()
{
    if (m_Timer)
        m_Timer->stop();
}

// Start and count are kept for a repeat of the request and for TakeReply's length check. The flags
// are cleared before sending, so that an older frame is not taken for the answer. The caller must
// have checked that a protocol object exists.
void CConnectionFinishPage::SendRequest(int start, int count)
{
    CInstCommBase *comm = Comm();
    m_RegStart = start;
    m_RegCount = count;
    comm->m_FrameParsed = comm->m_ReplyValid = false;
    comm->SendReadRegisters(m_DeviceAddress, uint16_t(start), uint16_t(count));
    m_ReplyDeadline = Now() + uint32_t(comm->m_ReplyWait);
    ++m_RequestsSent;
}

bool CConnectionFinishPage::TakeReply()
{
    CInstCommBase *comm = Comm();
    if (!comm->m_FrameParsed)
        return false;
    const ModbusReplyType &r = comm->m_LastReply;
    // The first data byte of a read reply is its byte count, two per register: a request for 10
    // registers accepts only a reply that reports 20.
    const bool ok = comm->m_ReplyValid && comm->m_ReplyIsCurrent && r.Address == m_DeviceAddress
                    && r.Function == CModBusMaster::kFnReadRegisters && r.Data[0] == 2 * m_RegCount;
    // A frame that is not the answer is dropped too, so that the next one can be looked at.
    comm->m_FrameParsed = comm->m_ReplyValid = false;
    return ok;
}

void CConnectionFinishPage::CompleteStep(int next)
{
    m_Step = next;
    m_StatusText += QStringLiteral(" .");
    ShowStatus();
}

void CConnectionFinishPage::IdentifyStep()
{
    CInstCommBase *comm = Comm();
    if (!comm)
        return;
    // Polled before the step looks for a reply, so that a frame completed here is used on the same
    // tick. The qualified call runs the master's own Poll even where a derived class overrides it.
    comm->CModBusMaster::Poll();
    CInstConfig &cfg = comm->m_Config;

    if (m_Step == StepLines) {
        // The lines are set, then held on the page's ticks: nothing waits in a tick.
        const uint32_t now = Now();
        switch (m_LinesPhase) {
        case LinesUnset:
            comm->SetRTS();
            comm->ClrDTR();
            m_LinesTick = now;
            m_LinesPhase = LinesDongleWait;
            return;
        case LinesDongleWait:
            // With the lines set at 1000, ticks up to 1249 return here and 1250 goes on. On the
            // dongle's port the request leaves at once; elsewhere the lines are swapped and held
            // another 100 ms, so it leaves at 1350 at the earliest.
            if (TickDelta(m_LinesTick, now) < kDongleLinesWait)
                return;
            if (comm->GetPortIndex() != comm->Shared().SharedDonglePort) {
                comm->ClrRTS();
                comm->SetDTR();
                m_LinesTick = now;
                m_LinesPhase = LinesPortWait;
                return;
            }
            break;
        case LinesPortWait:
            if (TickDelta(m_LinesTick, now) < kPortLinesWait)
                return;
            break;
        default:
            break;
        }
        m_LinesPhase = LinesUnset;
        SendRequest(RM::kDirectoryAddress, RM::kDirectoryLength);
        CompleteStep(StepDirectory);
        return;
    }
    // No request is pending in this step, so it is handled before TakeReply; falling through would
    // end up repeating the firmware request.
    if (m_Step == StepEvaluate) {
        Evaluate();
        return;
    }

    // The step stays as it is until its answer arrives. Repeats are not counted: the overall
    // deadline in OnTimer is what ends them.
    if (!TakeReply()) {
        if (Passed(m_ReplyDeadline, Now()))
            SendRequest(m_RegStart, m_RegCount);
        return;
    }

    const ModbusReplyType &reply = comm->m_LastReply;
    // The block lengths come from the logger itself, so they are checked before one is used as the
    // register count of a request.
    const auto blockFits = [](int length) { return length >= 1 && length <= RM::kMaxReadRegisters; };
    switch (m_Step) {
    case StepDirectory: {
        // Data + 1 skips the byte count. The directory has to be stored before the DirWord calls
        // below, which look up the next blocks' addresses and lengths in it.
        cfg.SetIdentityRegisters(reply.Data + 1, m_RegCount);
        const int length = comm->DirWord(RM::Dir::StatusLength);
        if (!blockFits(length) || !blockFits(comm->DirWord(RM::Dir::CommandLength))) {
            // A directory whose blocks cannot be read is no logger of ours: say so now
            // rather than ask for ever.
            m_Step = StepEvaluate;
            Evaluate(true);
            return;
        }
        SendRequest(comm->DirWord(RM::Dir::StatusAddress), length);
        CompleteStep(StepStatus);
        break;
    }
    case StepStatus:
        cfg.SetStatusRegisters(reply.Data + 1, m_RegCount);
        // This length was checked together with the status length when the directory arrived.
        SendRequest(comm->DirWord(RM::Dir::CommandAddress), comm->DirWord(RM::Dir::CommandLength));
        CompleteStep(StepCommand);
        break;
    case StepCommand:
        cfg.AuxRegs.assign(std::size_t(m_RegCount), 0);
        for (int i = 0; i < m_RegCount; ++i)
            cfg.AuxRegs[std::size_t(i)] = reply.Register(i);
        SendRequest(comm->DirWord(RM::Dir::InfoAddress) + RM::Info::FirmwareText, RM::Info::FirmwareTextWords);
        CompleteStep(StepFirmware);
        break;
    case StepFirmware:
        // Copies the full fixed length, zero bytes included, so the text no longer depends on the
        // reply buffer that later frames reuse.
        cfg.FirmwareText = QByteArray(reinterpret_cast<const char *>(reply.Data + 1), RM::Info::FirmwareTextBytes);
        CompleteStep(StepEvaluate);
        break;
    default:
        break;
    }
}

void CConnectionFinishPage::Evaluate(bool invalid)
{
    // Going idle first ends the run whatever the verdict. The rejecting return below leaves the
    // buttons at Back only, as StartConnection set them.
    m_RunState = RunIdle;
    m_Step = StepLines;
    m_LinesPhase = LinesUnset;
    CInstCommBase *comm = Comm();
    CInstConfig &cfg = comm->m_Config;
    InstModelType row{};
    const int index = FindInstModel(cfg.InstrumentModel, row);
    if (invalid || !RM::IsSupportedTableFormat(comm->DirWord(RM::Dir::TableFormat)) || index < 0) {
        AppMessageBoxId(kMsgNotValid, MB_ICONEXCLAMATION);
        m_StatusText = LoadResString(kMsgNotValid);
        ShowStatus();
        return;
    }

    IAddInstDocument *doc = m_pSheet ? m_pSheet->Document() : nullptr;
    if (doc && m_pRecord) {
        ConnectionParamsType &record = *m_pRecord;
        cfg.ModelRow = row;
        record.Serial = cfg.GetSerialNumberText();
        if (cfg.IdentityRegs.size() > std::size_t(RM::Dir::Firmware)) {
            // High byte is the major number, low byte the minor, both printed in decimal: 0x020A
            // gives "2.10".
            const int word = comm->DirWord(RM::Dir::Firmware);
            record.Firmware = QStringLiteral("%1.%2").arg(word >> 8).arg(word & 0xFF);
        } else {
            record.Firmware = QStringLiteral("0.0");
        }
        // A name such as "COM7" says nothing about the logger, so it is replaced; other names
        // stay. The serial must already be in the record, as it becomes part of the new name.
        if (record.DevName.startsWith(QLatin1String("COM")))
            record.DevName = ComposeShowAllName(QString::fromUtf16(row.modelCode),
                                                QString::fromUtf16(row.description), record.Serial);
        cfg.InstrumentName = record.DevName;
        // The protocol object keeps the record the entry is saved from.
        comm->m_Connection.DevName = record.DevName;
        comm->m_Connection.Serial = record.Serial;
        comm->m_Connection.Firmware = record.Firmware;
        if (doc->CountInstrumentsWithSerial(record.Serial) > 0) {
            // A logger the document knows already: it merges the entry, nothing to finish.
            ShowStatus();
            m_pSheet->accept();
            // Returning here keeps SetNames from running for a logger that is already in the
            // document.
            return;
        }
    }

    // The one place where Finish becomes available, reached only with a supported table format and
    // a known model.
    SetButtons(kButtonsBackFinish);
    if (IAddInstConnection *instrument = m_pSheet ? m_pSheet->Instrument() : nullptr)
        instrument->SetNames(comm->m_Connection.DevName, comm->m_Connection.InstLocation);
    m_StatusText = LoadResString(kMsgIdentified);
    ShowStatus();
}
