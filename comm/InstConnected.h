#pragma once
// One known instrument: an entry of the document's instrument list, a node of the navigation
// tree and one record of the instrument-list file. It owns the instrument's protocol object.

#include "comm/CommServices.h"
#include "comm/ConnectionParams.h"
#include "comm/ViewHint.h"
#include "data/DataDecode.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CInstCommTsr;
class CInstConfig;
class CRecSession;
class CInstConnected;
class QIODevice;

enum eConnectionState : int {
    csIdle = 0,
    csCommunicating = 1,
    csNoCommunication = 2,
    csConnecting = 3,
    csReadingSessionList = 4,
    csWaitingReply = 5,
    csClosed = 6,
};

// What an instrument entry needs of the document that owns it.
class IInstrumentDocument
{
public:
    virtual ~IInstrumentDocument() = default;
    // True when the periodic polling is suspended; each true is matched by one ResumePolling.
    virtual bool SuspendPolling() = 0;
    virtual void ResumePolling() = 0;
    // sender identifies the view that caused the change (never dereferenced); nullptr = none.
    virtual void NotifyViews(const void *sender, ViewHint hint, const ViewHintPayload &payload) = 0;
    virtual void SaveAddressBook() = 0;
    // The tree icon of an instrument; does nothing while there is no main frame or tree.
    virtual void SetInstrumentStateImage(int instrumentId, int image) = 0;
    // Ends the entry's live recording to the PC (written, not opened) before the logger is
    // reconfigured.
    virtual void StopSaveToPc(CInstConnected &entry) = 0;
};

// What the configuration sheet hands back.
struct ConfigSheetOutcome
{
    bool StartNow = false;      // the recording page's start-now flag
    bool Scheduled = false;     // the recording page's schedule flag
};

// Runs the configuration sheet modally on a copy of the logger's configuration.
class IConfigSheetRunner
{
public:
    virtual ~IConfigSheetRunner() = default;
    // True on OK; 'config' then holds the edited configuration.
    virtual bool RunConfigSheet(CInstConnected &entry, int mode, CInstConfig &config,
                                ConfigSheetOutcome &outcome) = 0;
};

class CInstConnected
{
public:
    // A stand-alone entry: services of its own, no configuration sheet.
    explicit CInstConnected(IInstrumentDocument *doc = nullptr);
    // An entry of the program: its protocol object and its configuration sheet are the services'.
    explicit CInstConnected(CCommServices &services, IInstrumentDocument *doc = nullptr);
    ~CInstConnected();
    CInstConnected(const CInstConnected &) = delete;
    CInstConnected &operator=(const CInstConnected &) = delete;

    // Creates the protocol object when missing and opens the link when it is closed; false when
    // it did not open. A cable link is then identified without waiting (the entry shows
    // "Conectando"); its end leaves the port open ("Espera") or closed.
    bool ConnectInstrument();
    // True while the link opened by ConnectInstrument is being identified.
    bool IsConnecting() const;
    // Runs 'then' with whether the port is open once the connection under way has its outcome
    // (at once when none is under way). Waiters go with the entry.
    void WhenConnected(std::function<void(bool open)> then);
    void CloseInstrument();
    void SetConnectionState(int state);
    int GetConnectionState() const { return m_ConnectionState; }
    int GetStateImage() const;
    QString GetStateText() const;
    void GetStateText(QString &out) const { out = GetStateText(); }
    // mode 0: the full sheet; otherwise the recording set-up only. True when the logger took
    // the new configuration. A link that has to be identified first returns false at once; the
    // sheet follows the identification, and 'deferredDone' then gets whether the logger took it.
    bool ConfigureInstrument(int mode, std::function<void(bool configured)> deferredDone = {});
    // One checked single-register write of the command block under the operation dialog.
    bool WriteCommandRegister(int offset, std::uint16_t value);

    // The name the user gave the logger; where it has none, what identifies it (GetIdentityName).
    QString GetInstrumentName() const;
    // Model code and serial number, as far as they are known.
    QString GetIdentityName() const;
    void SetInstrumentName(const QString &name);
    void SetInstrumentLocation(const QString &location);
    void SyncNamesFromConfig();
    QString GetSerialNumberText();
    void GetSerialNumberText(QString &out) { out = GetSerialNumberText(); }
    void ParseFirmwareVersions(std::uint16_t &main, std::uint16_t &second) const;
    static void ParseFirmwareVersions(const QString &firmware, std::uint16_t &main, std::uint16_t &second);
    void GetConnectionParams(ConnectionParamsType &out) const;
    QString GetLinkTypeText() const;
    void GetLinkTypeText(QString &out) const { out = GetLinkTypeText(); }
    QString GetRecordingStatusText() const;
    void GetRecordingStatusText(QString &out) const { out = GetRecordingStatusText(); }
    QString GetShortName() const;
    void GetShortName(QString &out) const { out = GetShortName(); }
    // The current session becomes a copy of the decoded one, configuration included, so it
    // stays valid whatever becomes of the decoded list. Returns its channel count.
    int SetCurrentSession(const ConfigStat &session);
    // The views' form: a null session leaves the current one as it is and gives 0.
    int SetCurrentSession(const ConfigStat *session) { return session ? SetCurrentSession(*session) : 0; }

    // The record lines of this entry (AddressBook::Encode), the firmware refreshed first from an open link.
    void WriteAddressBookEntry(QIODevice &file);
    // One key line of a record, in file order (AddressBook::ParseLine).
    static void ParseAddressBookLine(const QString &line, ConnectionParamsType &record);

    CCommServices &Services() const { return m_Services.Get(); }
    // A sheet runner of this entry's own in place of the services'.
    void SetSheetRunner(IConfigSheetRunner *runner) { m_SheetRunner = runner; }
    IInstrumentDocument *GetDocument() const { return m_pDoc; }
    CInstCommTsr *GetInstComm() const { return m_pInstComm.get(); }
    // Adopts a protocol object made elsewhere (the wizard, the list loader).
    void SetInstComm(std::unique_ptr<CInstCommTsr> comm);
    bool IsPortOpen() const;

    // Fields, in order.
    IInstrumentDocument *m_pDoc = nullptr;
    int m_nInstrumentId = 0;
    ConfigStat m_CurrentSession;
    int m_ConnectionState = csConnecting;
    std::uint32_t m_LastConfigTime = 0;
    std::unique_ptr<CInstCommTsr> m_pInstComm;
    int m_ModbusAddress = 1;
    std::uint8_t m_RecordingToPc = 0;          // 1 while a live recording to the PC runs
    std::unique_ptr<CRecSession> m_pRecSession; // the live recording, while one runs
    int m_Paused = 0;                          // the live view's pause of this instrument

private:
    void ChangeState(int state);
    // The outcome of ConnectInstrument: the state, then the waiters.
    void EndConnect();

    CCommServicesRef m_Services;
    IConfigSheetRunner *m_SheetRunner = nullptr;
    std::vector<std::function<void(bool)>> m_ConnectWaiters;
};
