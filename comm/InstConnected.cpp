// One known instrument: its link, its state, its configuration run and its record lines
// (their format is AddressBookRecord's).

#include "comm/InstConnected.h"
#include "comm/AddressBookRecord.h"
#include "comm/InstCommTsr.h"
#include "data/RegisterMap.h"
#include "data/InstModelTable.h"
#include "data/RecSession.h"
#include "util/MessageBox.h"
#include "util/ResString.h"

#include <QIODevice>

namespace {

// Packs "major.minor" into one word, major in the high byte: "3.7" gives 3 * 256 + 7 = 775. Text
// without a dot gets minor 0. A minor above 255 would carry into the major byte.
void ParseVersionPair(QStringView part, std::uint16_t &out)
{
    const int dot = part.indexOf(u'.');
    // The whole part goes in, dot included, so the major number relies on ReadNumber stopping at
    // the dot.
    const int major = AddressBook::ReadNumber(part);
    const int minor = dot >= 0 ? AddressBook::ReadNumber(part.mid(dot + 1)) : 0;
    out = std::uint16_t(major * 256 + minor);
}

} // namespace

CInstConnected::CInstConnected(IInstrumentDocument *doc) : m_pDoc(doc) {}

CInstConnected::CInstConnected(CCommServices &services, IInstrumentDocument *doc)
    : m_pDoc(doc), m_Services(services)
{
}

// Closes the port directly: no close delay is set and no state change is made, so the document is
// not notified from an object being destroyed.
CInstConnected::~CInstConnected()
{
    if (m_pInstComm)
        m_pInstComm->ClosePort();
}

// Takes ownership of the link and drops the previous one. After a null, ConnectInstrument creates
// a fresh object.
void CInstConnected::SetInstComm(std::unique_ptr<CInstCommTsr> comm)
{
    // A connection end reported to another owner has no business here.
    if (comm)
        comm->SetConnectionEndHandler({});
    m_pInstComm = std::move(comm);
}

bool CInstConnected::IsPortOpen() const
{
    return m_pInstComm && m_pInstComm->IsOpen();
}

// True means the port is open, not that the logger has answered: identification may still be
// running. Code that needs its outcome goes through WhenConnected.
bool CInstConnected::ConnectInstrument()
{
    if (!m_pInstComm)
        m_pInstComm = std::make_unique<CInstCommTsr>(Services());
    if (!m_pInstComm->IsOpen()) {
        CInstCommTsr &comm = *m_pInstComm;
        comm.SetLinkType(comm.m_Connection.Type);
        // Set before the port is opened, so that an end reported while it is opening already
        // reaches EndConnect.
        comm.SetConnectionEndHandler([this] { EndConnect(); });
        comm.OpenConnection(comm.m_Connection);
        if (!comm.IsOpen()) {
            // Sets the closed state and also answers the waiters, which get false.
            EndConnect();
            return false;
        }
        // A cable link is identified on its own events: the entry shows it connecting till then.
        if (comm.IsIdentifying())
            ChangeState(csConnecting);
        else
            EndConnect();
        return true;
    }
    ChangeState(csConnecting);
    return true;
}

bool CInstConnected::IsConnecting() const
{
    return m_pInstComm && m_pInstComm->IsIdentifying();
}

// Outside an identification the callback runs at once, before this call returns; otherwise it is
// queued until EndConnect. Callers must be ready for both orders.
void CInstConnected::WhenConnected(std::function<void(bool open)> then)
{
    if (!IsConnecting()) {
        then(IsPortOpen());
        return;
    }
    m_ConnectWaiters.push_back(std::move(then));
}

// Settles the state from the port as it is now, then answers the waiters, so that each callback
// already sees the final state.
void CInstConnected::EndConnect()
{
    ChangeState(IsPortOpen() ? csIdle : csClosed);
    // Each waiter runs once; one may start another connection and add waiters of its own.
    std::vector<std::function<void(bool)>> waiters;
    // The member is empty before the first callback runs, so a waiter that queues another one
    // cannot invalidate the loop below.
    waiters.swap(m_ConnectWaiters);
    // The port is asked again for each waiter, since an earlier one may have closed it.
    for (auto &then : waiters)
        then(IsPortOpen());
}

void CInstConnected::CloseInstrument()
{
    if (m_pInstComm) {
        // Has to come before ClosePort, because it only sets the delay that the closing is to use.
        m_pInstComm->WaitBeforeClose();
        m_pInstComm->ClosePort();
    }
    ChangeState(csClosed);
}

void CInstConnected::SetConnectionState(int state)
{
    ChangeState(state);
}

// An unchanged state returns early and notifies nobody. The image also depends on the port, so
// callers open or close it before they change the state.
void CInstConnected::ChangeState(int state)
{
    if (state == m_ConnectionState)
        return;
    // Stored before the notification, because GetStateImage and the views read the member.
    m_ConnectionState = state;
    if (m_pDoc) {
        m_pDoc->SetInstrumentStateImage(m_nInstrumentId, GetStateImage());
        m_pDoc->NotifyViews(nullptr, ViewHint::InstrumentsChanged, ViewHintPayload {this});
    }
}

// Gives 2 for closed, 1 for a link at work, and 0 for the rest, such as connecting or waiting for
// a reply. A closed port wins over whatever state is stored.
int CInstConnected::GetStateImage() const
{
    if (!IsPortOpen() || m_ConnectionState == csClosed)
        return 2;
    switch (m_ConnectionState) {
    case csIdle:
    case csCommunicating:
    case csReadingSessionList:
        return 1;
    default:
        return 0;
    }
}

QString CInstConnected::GetStateText() const
{
    if (!IsPortOpen())
        return LoadResString(Str::k2381_Cerrado);
    switch (m_ConnectionState) {
    case csIdle: return LoadResString(Str::k2373_Espera);
    case csCommunicating: return LoadResString(Str::k2383_Comunicando);
    case csNoCommunication: return LoadResString(Str::k2380_NingunaComunicacion);
    case csConnecting: return LoadResString(Str::k2386_Conectando);
    case csReadingSessionList: return LoadResString(Str::k2404_LeyendoListaSesiones);
    case csWaitingReply: return LoadResString(Str::k2384_EsperandoRespuestaInstrumento);
    case csClosed: return LoadResString(Str::k2381_Cerrado);
    default: return QString();
    }
}

// The link object must exist. The command area has no fixed address: its base comes from the
// directory words, so nothing can be written until those are held. With a base of 4000, offset 3
// would go to register 4003.
bool CInstConnected::WriteCommandRegister(int offset, std::uint16_t value)
{
    CInstCommTsr &comm = *m_pInstComm;
    if (comm.m_Config.IdentityRegs.size() <= size_t(RegisterMap::Dir::CommandAddress))
        return false;
    OperationRequest request;
    request.Operation = InstOperation::WriteRegisters;
    request.Address = comm.DirWord(RegisterMap::Dir::CommandAddress) + offset;
    request.Values = {value};
    request.StatusText = LoadResString(Str::k2359_EstaEstableciendoConexion);
    return comm.RunOperation(request) == IDOK;
}

// When the link is still being identified, the result is false and the real outcome goes to
// deferredDone later. In every other case the return value is the outcome and deferredDone is not
// called.
bool CInstConnected::ConfigureInstrument(int mode, std::function<void(bool configured)> deferredDone)
{
    if (!IsPortOpen()) {
        ConnectInstrument();
        if (!IsPortOpen()) {
            ChangeState(csClosed);
            return false;
        }
    }
    if (IsConnecting()) {
        // The sheet opens once the logger was identified, on the outcome of its link.
        WhenConnected([this, mode, done = std::move(deferredDone)](bool open) {
            // With the link closed the second call is skipped, so a failed identification does not
            // start another connection from here.
            const bool configured = open && ConfigureInstrument(mode);
            if (done)
                done(configured);
        });
        return false;
    }
    CInstCommTsr &comm = *m_pInstComm;
    // A runner set on this object takes precedence over the shared one from the services.
    IConfigSheetRunner *runner = m_SheetRunner ? m_SheetRunner : Services().configSheetRunner;
    if (!runner) {
        CCommServices::ReportMissing(QStringLiteral("hoja de configuración"));
        return false;
    }

    CInstConfig sheetConfig;
    // The sheet edits a copy, so a cancelled sheet leaves the link's configuration untouched.
    sheetConfig.CopyFrom(comm.m_Config);
    ConfigSheetOutcome outcome;
    comm.m_BusyFlags |= BusyFlags::Configuring;
    ChangeState(csIdle);

    comm.OnConfigureBegin();
    const bool accepted = runner->RunConfigSheet(*this, mode, sheetConfig, outcome);
    comm.OnConfigureEnd();

    // Clears only the Configuring bit and keeps the other flags. Every return from here on has to
    // run it, or the link stays marked as busy.
    auto endBusy = [&] { comm.m_BusyFlags &= ~BusyFlags::Configuring; };
    if (!accepted) {
        endBusy();
        m_LastConfigTime = comm.Now();
        return false;
    }

    if (m_pDoc)
        m_pDoc->StopSaveToPc(*this);
    // Past this test the document is known to exist, which is why the code below uses it
    // unchecked. This suspension spans the whole transfer and is matched by the last
    // ResumePolling, or by the one in an early return.
    if (!m_pDoc || !m_pDoc->SuspendPolling()) {
        endBusy();
        return false;
    }

    bool sent = false;
    if (comm.IsOpen()) {
        comm.m_Config.CopyFrom(sheetConfig);
        // An inner suspension around the transfer. When it is refused, the single ResumePolling
        // below releases the outer one.
        if (!m_pDoc->SuspendPolling()) {
            m_pDoc->ResumePolling();
            endBusy();
            return false;
        }
        const int configured = comm.SendConfiguration(&sheetConfig);
        m_pDoc->ResumePolling();

        // A configuration the logger did not take is a failure, and nothing is started on it.
        sent = configured == IDOK;
        // StartNow takes precedence over Scheduled. A scheduled start alone writes neither command
        // and leaves the result true.
        if (sent) {
            if (outcome.StartNow)
                sent = WriteCommandRegister(RegisterMap::Command::Recording, RegisterMap::Command::RecordingStart);
            else if (!outcome.Scheduled)
                sent = WriteCommandRegister(RegisterMap::Command::Recording, RegisterMap::Command::RecordingStop);
        }
        if (sent) {
            // The live channels of the old set-up stay on show until those of the new one are read.
            comm.RequestLiveRebuild();
            // The logger has already taken the configuration here, so a refusal still returns
            // true, without the live restart.
            if (!m_pDoc->SuspendPolling()) {
                m_pDoc->ResumePolling();
                endBusy();
                return true;
            }
            // The remote mode is written only if the restart succeeded; either failure makes the
            // result false.
            sent = WriteCommandRegister(RegisterMap::Command::RestartLive, 1) &&
                   WriteCommandRegister(RegisterMap::Command::RemoteMode, sheetConfig.RemoteMode);
            m_pDoc->ResumePolling();
            SyncNamesFromConfig();
            m_pDoc->NotifyViews(nullptr, ViewHint::InstrumentsChanged, ViewHintPayload {this});
            m_pDoc->SaveAddressBook();
        }
    }

    m_LastConfigTime = comm.Now();
    endBusy();
    m_pDoc->ResumePolling();
    return sent;
}

// A name made only of spaces counts as missing and gives way to model and serial number. A real
// name is returned untrimmed.
QString CInstConnected::GetInstrumentName() const
{
    if (!m_pInstComm)
        return QString();
    const QString &name = m_pInstComm->m_Connection.DevName;
    return name.trimmed().isEmpty() ? GetIdentityName() : name;
}

QString CInstConnected::GetIdentityName() const
{
    if (!m_pInstComm)
        return QString();
    const CInstCommTsr &comm = *m_pInstComm;
    // Before the logger has answered, the serial number the list remembers.
    QString serial = comm.m_Connection.Serial;
    // The serial number is taken from the directory words only when enough of them are held to
    // include it.
    if (comm.m_Config.IdentityRegs.size() > std::size_t(RegisterMap::Dir::SerialLow))
        serial = comm.m_Config.GetSerialNumberText();
    // Trimming removes the stray space when the model code or the serial number is empty.
    return (GetInstModelCode(comm.m_Config.InstrumentModel) + u' ' + serial).trimmed();
}

// Renames only when the listed serial number matches that of the configuration held, so a name
// cannot land on another logger's entry. Nothing is sent to the logger here.
void CInstConnected::SetInstrumentName(const QString &name)
{
    if (!m_pInstComm)
        return;
    CInstCommTsr &comm = *m_pInstComm;
    if (comm.m_Connection.Serial != comm.m_Config.GetSerialNumberText() || comm.m_Connection.DevName == name)
        return;
    // Both copies change together: SyncNamesFromConfig would otherwise put the old configuration
    // name back into the list.
    comm.m_Config.InstrumentName = name;
    comm.m_Connection.DevName = name;
    if (m_pDoc) {
        m_pDoc->NotifyViews(nullptr, ViewHint::InstrumentsChanged, ViewHintPayload {this});
        m_pDoc->SaveAddressBook();
    }
}

void CInstConnected::SetInstrumentLocation(const QString &location)
{
    if (!m_pInstComm)
        return;
    CInstCommTsr &comm = *m_pInstComm;
    if (comm.m_Connection.Serial != comm.m_Config.GetSerialNumberText() ||
        comm.m_Connection.InstLocation == location)
        return;
    comm.m_Config.InstrumentLocation = location;
    comm.m_Connection.InstLocation = location;
    if (m_pDoc) {
        m_pDoc->NotifyViews(nullptr, ViewHint::InstrumentsChanged, ViewHintPayload {this});
        m_pDoc->SaveAddressBook();
    }
}

// Brings the list entry in line with the configuration. The location is copied even when empty,
// while an empty name keeps the listed one and passes it to the configuration. The serial copied
// here is what the two setters above compare.
void CInstConnected::SyncNamesFromConfig()
{
    if (!m_pInstComm)
        return;
    CInstCommTsr &comm = *m_pInstComm;
    comm.m_Connection.InstLocation = comm.m_Config.InstrumentLocation;
    if (!comm.m_Config.InstrumentName.isEmpty())
        comm.m_Connection.DevName = comm.m_Config.InstrumentName;
    else
        comm.m_Config.InstrumentName = comm.m_Connection.DevName;
    comm.m_Connection.Serial = comm.m_Config.GetSerialNumberText();
    if (m_pDoc)
        m_pDoc->SaveAddressBook();
}

// Fills the remembered serial number on first use; a value already there is returned without
// looking at the configuration.
QString CInstConnected::GetSerialNumberText()
{
    if (!m_pInstComm)
        return QString();
    CInstCommTsr &comm = *m_pInstComm;
    if (comm.m_Connection.Serial.isEmpty())
        comm.m_Connection.Serial = comm.m_Config.GetSerialNumberText();
    return comm.m_Connection.Serial;
}

// Splits at the first semicolon: "1.2;3.4" gives main 258 and second 772. Without a semicolon,
// second is set to 0.
void CInstConnected::ParseFirmwareVersions(const QString &firmware, std::uint16_t &main, std::uint16_t &second)
{
    const int semicolon = firmware.indexOf(u';');
    const QStringView text(firmware);
    ParseVersionPair(semicolon >= 0 ? text.left(semicolon) : text, main);
    if (semicolon >= 0)
        ParseVersionPair(text.mid(semicolon + 1), second);
    else
        second = 0;
}

void CInstConnected::ParseFirmwareVersions(std::uint16_t &main, std::uint16_t &second) const
{
    ParseFirmwareVersions(m_pInstComm ? m_pInstComm->m_Connection.Firmware : QString(), main, second);
}

// Without a link, out keeps whatever the caller had in it.
void CInstConnected::GetConnectionParams(ConnectionParamsType &out) const
{
    if (m_pInstComm)
        out = m_pInstComm->m_Connection;
}

QString CInstConnected::GetLinkTypeText() const
{
    if (!m_pInstComm)
        return QString();
    const int type = m_pInstComm->m_Connection.Type;
    if (type == 1 || type == 2)
        return LoadResString(Str::k871_USB);
    if (type == 3)
        return LoadResString(Str::k872_Bluetooth);
    return LoadResString(Str::k299_COM);
}

QString CInstConnected::GetRecordingStatusText() const
{
    if (!m_pInstComm)
        return QString();
    CInstCommTsr &comm = *m_pInstComm;
    // Pending is judged by the logger's clock, not the PC's. A start time equal to the clock is no
    // longer pending.
    if (comm.GetRecordingStartTime().GetTime() > comm.m_Config.InstrumentClock)
        return LoadResString(Str::k2338_Pendiente);
    return LoadResString(comm.IsRecording() ? Str::k2336_Activo : Str::k2335_Inactivo);
}

// Cuts at the first dash, so "A-B-C" gives "A" and a leading dash gives an empty text. A name
// without a dash is not used at all: the model code stands in.
QString CInstConnected::GetShortName() const
{
    if (!m_pInstComm)
        return QString();
    const QString &name = m_pInstComm->m_Connection.DevName;
    const int dash = name.indexOf(u'-');
    if (dash >= 0)
        return name.left(dash);
    return GetInstModelCode(m_pInstComm->m_Config.InstrumentModel);
}

int CInstConnected::SetCurrentSession(const ConfigStat &session)
{
    m_CurrentSession = session;
    return int(m_CurrentSession.Channels.size());
}

// An open link refreshes the firmware text first; a closed one writes the remembered text. Without
// a link object no line is written.
void CInstConnected::WriteAddressBookEntry(QIODevice &file)
{
    if (!m_pInstComm)
        return;
    CInstCommTsr &comm = *m_pInstComm;
    if (comm.IsOpen())
        comm.GetFirmwareVersion(comm.m_Connection.Firmware);
    file.write(AddressBook::Encode(comm.m_Connection));
}

void CInstConnected::ParseAddressBookLine(const QString &line, ConnectionParamsType &record)
{
    AddressBook::ParseLine(line, record);
}
