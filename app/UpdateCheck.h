#pragma once
// The check for newer software and firmware: the versions text of the update server, read once
// per run, the software offer, and the firmware checks of the manual command, of start-up and
// of a newly added instrument.

#include "app/UpdateCP.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class CInstConnected;
class CTsxDoc;

// "[Firmware]" lines in file order: (model key, "a.b.c.d;page;").
using FirmwareVersionList = std::vector<std::pair<QString, QString>>;

// What one versions text says.
struct VersionsTextData
{
    QString LatestProgram;    // "[Software]" Tsr
    QString LatestSuite;      // "[Software]" Quadrel
    QString Installer;        // "[Setup]" product key
    QString Updater;          // "[Setup]" UpdateQD
    FirmwareVersionList Firmware;
};

// The server path of the edition's versions text.
QString VersionsTextPath(int distType);
// Parses an 8-bit versions text (lines cut at LF, then CR; keys of at most 62 characters,
// values of at most 638).
VersionsTextData ParseVersionsText(const QByteArray &text, const QString &productKey);

// The same as the text arrives, a block at a time: only the line under way is held (its first
// 4095 characters), so no block costs more than its own length.
class VersionsTextParser
{
public:
    explicit VersionsTextParser(QString productKey) : m_productKey(std::move(productKey)) {}
    void Feed(QByteArrayView bytes);
    // What the text said, its last line included.
    VersionsTextData Finish();

private:
    void TakeLine();

    QString m_productKey;
    QString m_section;
    QByteArray m_line;
    VersionsTextData m_data;
};

// The firmware key of a model: its own code for the models with their own firmware, else "Ts2".
QString FirmwareKeyOfModel(int modelId);
// The server's two versions of a "a.b.c.d;..." value: a * 256 + b and c * 256 + d.
void ParseServerFirmware(const QString &value, std::uint16_t &main, std::uint16_t &second);
// The connected instruments whose firmware is older than the list's entry for their key;
// an instrument whose key the list does not name is no candidate. keys gets each listed
// instrument's key. 2 when the list is empty, 1 when names were listed, 0 otherwise.
int GetFirmwareUpdateCandidates(const CTsxDoc &doc, const FirmwareVersionList &list, QStringList &names,
                                QStringList *keys = nullptr);

class CUpdateCheck : public QObject
{
    Q_OBJECT
public:
    // The server the versions text is read from, and the only one updates are taken from.
    static inline const QString kDefaultServer = QStringLiteral("https://www.morvane.com");
    // At most this much of a firmware page address is opened.
    static constexpr int kFirmwarePageLimit = 254;
    // Distinct firmware pages one answer opens at most.
    static constexpr int kMostFirmwarePages = 8;
    // The versions text is a few lines; a longer one is refused unread past this.
    static constexpr qint64 kVersionsTextLimit = 1024 * 1024;
    // A read of it ends by then, however the server drips.
    static constexpr int kCheckDeadlineMs = 60000;

    explicit CUpdateCheck(QObject *parent = nullptr);

    // The program's one check, kept by the application object.
    static CUpdateCheck &ForApplication();

    UpdateCP &Component() { return m_component; }
    const UpdateCP &Component() const { return m_component; }
    void SetDocument(CTsxDoc *doc) { m_doc = doc; }
    void SetServer(const QUrl &base);
    // The time a transfer may stand still, for the versions text and the updater download.
    void SetTransferTimeout(int ms);
    // The whole time a read of the versions text may take.
    void SetCheckDeadline(int ms) { m_deadlineMs = ms; }
    // 2 the transfer edition; else the control panel (0: the application's).
    void SetEdition(int distType) { m_edition = distType; }
    // The firmware dialog with these names; returns IDOK when the pages are to be opened.
    using FirmwareDialogRunner = std::function<int(const QStringList &names)>;
    void SetFirmwareDialogRunner(FirmwareDialogRunner runner) { m_runFirmwareDialog = std::move(runner); }

    // None of the checks waits: each reads the server from the event loop and does the rest,
    // and then done, once the reply came (at once when nothing is to be read). A check asked for
    // while a read is under way joins that read. Nothing is called once this check has gone.
    using Done = std::function<void(bool)>;
    using Then = std::function<void()>;

    // Reads the versions text unless it was read already (with firmware lines); false with
    // message 2456 when it could not be read. The start-up checks and the offer for an added
    // instrument show that message as a notice, once a run.
    void CheckForUpdates(Done done);
    // Start-up's software check, done(offered); a failed read is not tried again by start-up's
    // firmware check.
    void CheckSoftwareAtStart(Done done = {});
    // Help > Actualización.
    void OnHelpCheckUpdates(Then done = {});
    void CheckFirmwareUpdatesAtStart(Then done = {});
    // The firmware of an instrument just added. With a document, the instrument is looked up by
    // its id once the text was read (it may have been removed meanwhile).
    void OfferFirmwareUpdate(CInstConnected *instrument, Then done = {});
    // A read of the versions text is under way.
    bool IsReading() const { return !m_waiting.empty(); }

    const QString &LatestProgramVersion() const { return m_latestProgram; }
    const QString &LatestSuiteVersion() const { return m_latestSuite; }
    const FirmwareVersionList &FirmwareVersions() const { return m_firmware; }
    bool UpdaterLaunched() const { return m_component.UpdaterLaunched(); }
    // Network reads made so far.
    int Reads() const { return m_reads; }

private:
    // done(read); joins a read under way.
    void ReadVersionsText(Done done);
    // CheckForUpdates for the checks the user did not ask for: a failure is a notice, once a run.
    void ReadForAutomaticCheck(Done done);
    // The manual check's firmware part, once the software offer is settled.
    void AfterHelpOffer(bool offered);
    void OfferFirmwareFor(CInstConnected *instrument);
    // What waited for start-up's software check.
    void RunAfterStartUpRead();
    int Edition() const;
    int RunFirmwareDialog(const QStringList &names);
    // Opens each distinct page of the entries with one of these keys.
    void OpenFirmwarePages(const QStringList &keys, int limit);

    UpdateCP m_component;
    QPointer<CTsxDoc> m_doc;
    QUrl m_server;
    int m_edition = 0;
    int m_deadlineMs = kCheckDeadlineMs;
    FirmwareDialogRunner m_runFirmwareDialog;
    QString m_latestProgram;
    QString m_latestSuite;
    FirmwareVersionList m_firmware;
    bool m_startUpAttempted = false;
    bool m_startUpRead = false;
    bool m_startUpPending = false;
    bool m_helpPending = false;
    std::vector<Then> m_afterStartUpRead;
    bool m_failureNoticeShown = false;
    int m_reads = 0;
    // Who waits for the read under way.
    std::vector<Done> m_waiting;
};
