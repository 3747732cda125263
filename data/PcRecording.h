#pragma once
// A recording of live values on the PC: the sample sets of the live series since they were
// last cleared (what the chart shows at the press of the save button, and what comes after),
// kept safe in an append-only journal beside the session file as they come in, and written
// at the stop as a session file whose "ConfigData" is the memory image of the logger's
// recorded format. A journal left by a recording that never stopped (the
// program died) is turned into its session file at the next start, when the user agrees.

#include "data/PcRecordingImage.h"
#include "data/SessionExport.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CWaveformData;

// The texts of the session file, taken from the live configuration at the start.
struct PcRecordingNames
{
    QString serialText;
    QString sessionName;
    QString instrumentName;
    QString instrumentLocation;
    // The logger's firmware version as the session shows it ("1.05"); empty when unknown.
    QString firmware;
};

// Everything a journal holds.
struct PcRecordingJournalData
{
    QString sessionPath;
    PcRecordingNames names;
    PcImageLayout layout;
    PcSlotStore sets;
    std::vector<std::vector<unsigned char>> waveforms;
    bool torn = false;   // an entry at its end was cut short (the program died while writing it)
};

// The journal file: a start entry with the layout and the names, then entries of sample sets,
// captures and path changes, each with its length and a checksum, so that a half-written last
// entry is recognised and left out.
class CPcRecordingJournal
{
public:
    static QString PathFor(const QString &sessionPath);

    CPcRecordingJournal() = default;
    ~CPcRecordingJournal();
    CPcRecordingJournal(const CPcRecordingJournal &) = delete;
    CPcRecordingJournal &operator=(const CPcRecordingJournal &) = delete;

    bool Create(const QString &path, const QString &sessionPath, const PcRecordingNames &names,
                const PcImageLayout &layout);
    // Sets `from` to the end of the store, in one entry.
    bool AppendSets(const PcSlotStore &sets, int from);
    bool AppendWaveform(const std::vector<unsigned char> &block);
    bool AppendSessionPath(const QString &sessionPath);
    bool IsOpen() const { return m_file.isOpen(); }
    const QString &Path() const { return m_path; }
    void Close();
    // Closes and deletes the file; true when it is gone.
    bool Remove();

    // False when the file cannot be read or its start entry is not usable.
    static bool Read(const QString &path, PcRecordingJournalData &out);
    static bool Parse(const QByteArray &bytes, PcRecordingJournalData &out);

private:
    bool AppendEntry(char type, const std::vector<std::uint8_t> &payload);

    QFile m_file;
    QString m_path;
    qint64 m_good = 0;   // end of the last whole entry
};

// The journals of recordings that have not been stopped, kept in the profile so that the next
// start finds them. The list is read once; removals go in one write of the profile.
QStringList PendingRecordingJournals();
void RegisterRecordingJournal(const QString &path);
void UnregisterRecordingJournal(const QString &path);
void UnregisterRecordingJournals(const QStringList &paths);

class CPcRecording
{
public:
    enum class StartResult { Started, AlreadyRecording, LayoutRefused, JournalFailed };
    enum class StopResult { Saved, NotRecording, NoData, WriteFailed };

    CPcRecording();
    // A recording still running keeps its journal: it is recovered at the next start.
    ~CPcRecording();
    CPcRecording(const CPcRecording &) = delete;
    CPcRecording &operator=(const CPcRecording &) = delete;

    // Starts recording the live series, with the values they hold already; `sessionPath` is
    // the file the stop writes (the journal goes beside it).
    StartResult Start(const CInstConfig &config, const std::vector<CChannelInfo> &live, const QString &sessionPath);
    PcImageStatus LayoutStatus() const { return m_layoutStatus; }
    bool IsRecording() const { return m_recording; }

    // Takes the values the live series gained since the last call (after a poll cycle); a
    // series that was cleared or restarted is taken again from its beginning. A record still
    // growing gives the sets every row has reached; with `all` (before the stop) every set of
    // channel 0, rows that lag behind it missing. Returns the sets taken.
    int TakeNewLiveValues(const std::vector<CChannelInfo> &live, bool all = false);
    // One sample set: rows 0..N-1 (missing rows and kNoValue are kept as over range). A set
    // that does not come after the last one is refused (false).
    bool AddLiveSampleSet(CTime start, double fraction, const std::vector<int> &values);
    // The live series were cleared (the clock was set): the next values are new records.
    void LiveSeriesCleared();
    // The capture shown on screen; one the recording holds already is not added again
    // (false): the one added last, or the logger's same capture (time and samples) read anew.
    bool AddWaveform(const CWaveformData &capture);

    // Writes the session file and ends the recording. On WriteFailed the recording goes on
    // untouched (journal included), so the stop can be tried again, to another path too.
    StopResult StopAndSave(SessionFileWriter writer = SessionFileWriter::RecordingButton);
    // Ends the recording and throws what was recorded away, journal included.
    void StopWithoutSaving();

    const QString &RecordFilePath() const { return m_sessionPath; }
    void SetRecordFilePath(const QString &path);
    const PcRecordingNames &Names() const { return m_names; }

    int SetCount() const { return m_image.Slots().Count(); }
    int RefusedSets() const { return m_refused; }
    int InexactValues() const { return m_image.InexactValues(); }
    int WaveformCount() const { return int(m_waveforms.size()); }
    // The last journal write failed: what came since is only in memory until a write succeeds.
    bool JournalFailed() const { return m_journalFailed; }
    QString JournalPath() const { return m_journal->Path(); }
    const CPcMemoryImage &Image() const { return m_image; }

private:
    void JournalNewSets();
    bool MoveJournal(const QString &sessionPath);
    void Reset();

    bool m_recording = false;
    PcImageStatus m_layoutStatus = PcImageStatus::Ok;
    CPcMemoryImage m_image;
    std::unique_ptr<CPcRecordingJournal> m_journal = std::make_unique<CPcRecordingJournal>();
    QString m_sessionPath;
    PcRecordingNames m_names;
    std::vector<std::vector<unsigned char>> m_waveforms;
    int m_lastStamp = 0;
    int m_journaled = 0;
    int m_refused = 0;
    bool m_journalFailed = false;
    bool m_newRun = true;
    int m_cursorRecord = 0;
    int m_cursorPoint = 0;
};

// Writes the session file of a recording from its layout, sets and captures; false when the
// image has no set or the file cannot be written.
bool WritePcRecordingFile(const QString &path, SessionFileWriter writer, const PcRecordingNames &names,
                          CPcMemoryImage &image, const std::vector<std::vector<unsigned char>> &waveforms);

// Why a journal found at start is not recovered. Only a plain file of this user's is read, and
// only into the session file whose name it bears (its own name without ".journal", in its own
// folder): the folder may be one other users can write.
enum class PcJournalRefusal { None, NotAFile, OtherOwner, OtherTarget };

// Unfinished recordings at start: the user decides for each one.
struct PcRecoveryInfo
{
    QString journalPath;
    QString sessionPath;
    PcRecordingNames names;
    int sets = 0;
    CTime start;          // first set
    CTime end;            // last set
    bool torn = false;
    PcJournalRefusal refusal = PcJournalRefusal::None;
};

enum class RecoveryChoice { Recover, Discard, Later };

class IRecordingRecoveryHost
{
public:
    virtual ~IRecordingRecoveryHost() = default;
    virtual RecoveryChoice AskRecovery(const PcRecoveryInfo &info) = 0;
    // The session file of a recovered journal could not be written; the journal stays.
    virtual void RecoveryFailed(const PcRecoveryInfo &info) { (void)info; }
    // A journal that is not recovered (info.refusal tells why); it stays where it is.
    virtual void RecoveryRefused(const PcRecoveryInfo &info) { (void)info; }
};

// The journals of the list as they are on disk, found without asking anything, so that it can
// run on a worker: those that are gone, and the others with what the question shows.
struct PcJournalSurvey
{
    QStringList missing;
    std::vector<PcRecoveryInfo> found;   // refused ones too, with their refusal
};
// A set `stop` ends the look early (what was looked at so far is given).
PcJournalSurvey SurveyRecordingJournals(const QStringList &journals, const std::atomic<bool> *stop = nullptr);

// Reads a journal for its recovery: a plain file of this user's, opened without following a
// link, naming its own session file. Missing: nothing there. It is read in pieces, up to
// kMaxRecoverableJournalBytes (a longer one is Unreadable); a set `stop` ends the read between
// pieces, as Unreadable.
enum class PcJournalOpen { Read, Missing, Refused, Unreadable };
constexpr qint64 kMaxRecoverableJournalBytes = qint64(1) << 30;
PcJournalOpen ReadRecoverableJournal(const QString &path, PcRecordingJournalData &out, PcJournalRefusal &why,
                                     const std::atomic<bool> *stop = nullptr);

// Asks about each surveyed journal; a recovered one becomes its session file (listed in
// `recovered`, for the document to open) and is deleted, a discarded one is deleted, one left
// for later stays. A journal that cannot be read is kept and not asked about; a refused one is
// told to the host, left where it is and dropped from the list, as the missing ones are (in one
// write of the profile). Returns the number recovered.
int RecoverSurveyedRecordings(IRecordingRecoveryHost &host, QStringList &recovered, const PcJournalSurvey &survey);
int RecoverPcRecordings(IRecordingRecoveryHost &host, QStringList &recovered,
                        const QStringList &journals = PendingRecordingJournals());
