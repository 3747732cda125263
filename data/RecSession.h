#pragma once
#include "data/SessionHeader.h"
#include "data/SessionParams.h"
#include "util/CTime.h"
#include "util/SessionProperties.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

struct ConfigStat;
class CDataDecode;
class CFileStretch;
class CInstConfig;
class CWaveformData;

// One per-channel exception limit, as the document keeps it in its profile rows.
struct ExceptionLimitType
{
    QString Label;          // short label of the channel's definition row
    QString SettingName;    // profile value under which the document keeps the row
    int Reserved = 0;
    int ExceptionType = 0;  // 0 above upper, 1 below lower, 2 between, 3 outside
    int Inclusive = 0;      // bit 0: a value equal to a limit counts
    double UpperLimit = 0.0;
    double LowerLimit = 0.0;
    int Enabled = 0;

    bool operator==(const ExceptionLimitType &) const = default;
};

// What a recorded session needs of the document that owns it.
class ISessionOwner
{
public:
    virtual ~ISessionOwner() = default;
    // The operator and site dialog; 2 when the user cancelled.
    virtual int ShowSessionPropertiesDialog(SessionPropertiesType &properties, bool first, bool second) = 0;
};

// One recorded session in memory: decoded data, header, exception limits, waveform
// captures, picture and the names and flags the views, reports and session files use.
class CRecSession
{
public:
    explicit CRecSession(ISessionOwner *owner = nullptr);
    virtual ~CRecSession();
    CRecSession(const CRecSession &) = delete;
    CRecSession &operator=(const CRecSession &) = delete;

    ISessionOwner *GetOwner() const { return m_owner; }

    // Decoded data.
    const ConfigStat *GetSessionData() const { return m_data.get(); }
    ConfigStat *GetSessionData() { return m_data.get(); }
    bool HasSessionData() const { return m_data != nullptr; }
    CInstConfig *GetConfig();
    const CInstConfig *GetConfig() const;
    // Replaces the decoded data by a deep copy of source; the report range becomes all points.
    void SetSessionData(const ConfigStat &source);
    // The same from a pointer; null leaves the session without decoded data.
    void SetSessionData(const ConfigStat *source);
    void ClearSessionData();
    // Takes the decoded data over as it is; the report range becomes all points.
    void TakeSessionData(std::unique_ptr<ConfigStat> data);

    // Names.
    void SetSessionName(const QString &name);
    const QString &GetSessionName() const { return m_sessionName; }
    QString GetModelName() const;
    void GetModelName(QString &out) const { out = GetModelName(); }
    void SetInstrumentName(const QString &name);
    const QString &GetInstrumentName() const { return m_instrumentName; }
    QString GetFileBaseName() const;
    void GetFileBaseName(QString &out) const { out = GetFileBaseName(); }
    QString GetDisplayName();
    void GetDisplayName(QString &out) { out = GetDisplayName(); }
    // The name the display name is made of: the configuration's session name, else its
    // instrument name, without the numbering mark; empty without a configuration.
    QString GetShownSessionName() const;

    // Times of the first channel.
    CTime GetStartTime() const;
    std::int64_t GetEndTime() const;
    std::int64_t GetPointTime(int point) const;
    void GetDatapointTime(CTime &out, int point) const;
    bool FindDatapointTime(CTime &out, int point) const;
    bool FindDatapointTimeAndFraction(CTime &out, double &fraction, int point) const;
    QString GetDurationText() const;
    void GetDurationText(QString &out) const { out = GetDurationText(); }
    void GetStartDateTimeText(QString &date, QString &time) const;
    void GetEndDateTimeText(QString &date, QString &time) const;

    // Exception limits: one row per enabled channel, in enabled-channel order. A list
    // shorter than the enabled channels is refused whole (false, nothing changed).
    bool BuildExceptionSpec(const std::vector<ExceptionLimitType> &limits);
    void GetExceptionLimits(std::vector<ExceptionLimitType> &out) const { out = m_limits; }
    const std::vector<ExceptionLimitType> &GetExceptionLimits() const { return m_limits; }

    // Operator and site texts from the owner's dialog; false (header unchanged) without an
    // owner or when the user cancelled.
    bool ApplySessionProperties(ISessionOwner *owner);

    // Text of one value of channel record `channel` at global point `point`: kind 0 the
    // value, 1 the minimum, 3 the maximum; "Fuera de rango" at or beyond the limits.
    void FormatPointValue(QString &out, unsigned kind, int point, int channel) const;

    // Parameter rows and alarm texts of the session properties list.
    void GetSessionParamsRows(std::vector<SessionParamsRow> &rows);
    void BuildChannelDescription(QStringList &out);
    // What the parameter rows are made of, gathered from the decoded data.
    SessionParamsSource MakeParamsSource();

    // Session file (SessionExport.cpp). ExportSessionFile: 1 written, 0 not (the target is
    // left as it was). LoadSessionData: 1 a session was decoded, 2 none was, 3 the first
    // session's series would take more than kMaxSeriesBytes (nothing of it was made). Only the
    // first session of the image is decoded: it is the one kept.
    int ExportSessionFile(const QString *path);
    int ExportSessionFile(const QString &path) { return ExportSessionFile(&path); }
    int LoadSessionData(std::vector<unsigned char> &configData, const std::vector<unsigned char> &waveform,
                        int pageSize);
    // The same from bytes in place, which the session does not keep: it keeps their place in
    // `file`, the stretch they were read from, or else a copy. `passed` hears of the bytes the
    // decode will not read again.
    int LoadSessionData(std::span<const unsigned char> configData, const std::vector<unsigned char> &waveform,
                        int pageSize, std::shared_ptr<const CFileStretch> file,
                        const std::function<void(long long)> &passed = {});
    static constexpr int kLoadTooLarge = 3;
    // The most the values of a loaded session's series may take. Event series are padded to
    // the end of their last event within it, however long the recording.
    static constexpr std::size_t kMaxSeriesBytes = std::size_t(1) << 30;
    // Points an event series may reach while loading; 0: as many as kMaxSeriesBytes allows.
    // The fuzz target lowers it to keep single runs short.
    static void SetEventPointLimit(int points) { s_eventPointLimit = points; }
    // Block size of the session image: the directory's page size, else the one it was loaded with.
    int GetPageSize() const;

    // Waveform captures, in the order they were added.
    void AddWaveform(const CWaveformData &capture);
    const std::vector<std::unique_ptr<CWaveformData>> &GetWaveforms() const { return m_waveforms; }
    void ClearWaveforms();

    CSessionHeader &Header() { return m_header; }
    const CSessionHeader &Header() const { return m_header; }

    // Plain fields.
    void SetPicturePath(const QString &path) { m_picturePath = path; }
    const QString &GetPicturePath() const { return m_picturePath; }
    void SetRecordFilePath(const QString &path) { m_recordFilePath = path; }
    const QString &GetRecordFilePath() const { return m_recordFilePath; }
    void SetFilePath(const QString &path) { m_filePath = path; }
    const QString &GetFilePath() const { return m_filePath; }
    void SetReportGraphPath(const QString &path) { m_reportGraphPath = path; }
    const QString &GetReportGraphPath() const { return m_reportGraphPath; }
    void SetFirmwareText(const QString &text) { m_firmware = text; }
    const QString &GetFirmwareText() const { return m_firmware; }
    void SetFileVersion(const QString &text) { m_fileVersion = text; }
    const QString &GetFileVersion() const { return m_fileVersion; }
    void SetSessionId(int id) { m_sessionId = id; }
    int GetSessionId() const { return m_sessionId; }
    double GetStoragePeriod() const { return m_storagePeriod; }
    void SetStoragePeriod(double seconds) { m_storagePeriod = seconds; }

    int m_reportFirstPoint = 0;
    int m_reportLastPoint = 0;
    bool m_modified = false;
    bool m_present = false;
    bool m_writtenByThisProgram = false;
    bool m_checked = false;              // takes part in reports of several sessions
    bool m_includePicture = false;
    bool m_includeMeasurementTable = false;
    bool m_exportOptionsSet = false;

private:
    // The captures, then the session `decode` leaves in the decoder.
    int LoadDecoded(const std::vector<unsigned char> &waveform, int pageSize,
                    const std::function<void(CDataDecode &)> &decode);
    // Series of the first channel record, null when there is none.
    const class CChannelInfo *FirstSeries() const;

    static inline int s_eventPointLimit = 0;

    ISessionOwner *m_owner = nullptr;
    std::unique_ptr<ConfigStat> m_data;
    CSessionHeader m_header;
    std::vector<ExceptionLimitType> m_limits;
    QString m_instrumentName;
    std::vector<std::unique_ptr<CWaveformData>> m_waveforms;
    QString m_filePath;
    QString m_recordFilePath;
    QString m_sessionName;
    QString m_fileVersion;
    int m_sessionId = 0;
    double m_storagePeriod = 0.0;
    int m_loadedPageSize = 0;
    QString m_picturePath;
    QString m_reportGraphPath;
    QString m_firmware;
};
