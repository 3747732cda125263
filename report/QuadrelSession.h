#pragma once
// The suite's session database as the program writes it: one [Sessions] row per report, one
// [ChannelData] row per exported series, waveform channel or event, and the [DataTypes] list.
// The file is written under a temporary name inside one transaction; only Close commits it
// and gives it its name, so a cancelled or failed export leaves no half-written file.

#include "data/SessionDatabase.h"
#include "data/SessionHeader.h"
#include "util/CTime.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// Bytes per stored sample.
inline constexpr int kQuadrelSampleSize = 4;

// Sample i at bytes 4i..4i+3: little-endian sign-magnitude, bits 0-30 of |v| and the sign
// in bit 31. out must hold 4 x values.size() bytes.
void EncodeSamplePoints(std::span<const int> values, char *out);
QByteArray EncodeSamplePoints(std::span<const int> values);
// The reverse, for readers and tests; a length that is not a multiple of 4 gives nothing.
std::vector<int> DecodeSamplePoints(const QByteArray &bytes);

// [ChannelData]
class CChanDataRecordset : public CTrackedRecordset
{
public:
    explicit CChanDataRecordset(CDaoDatabase *database = nullptr);
    ~CChanDataRecordset() override;

    void AddNew() override;
    QString GetDefaultSQL() override;
    void DoFieldExchange(CDaoFieldExchange *fx) override;

    std::int32_t SessionNumber = 0;
    std::int32_t ChannelNumber = 0;
    QString ChannelName;
    std::int32_t ChannelType = 0;
    COleDateTime StartTime;
    double OffsetTime = 0.0;        // seconds
    double RecordDuration = 0.0;    // seconds
    double SampleMultiplier = 1.0;
    std::int32_t NumberOfSamples = 0;
    QByteArray SamplePoints;
    QString ChannelInfo;
    std::int32_t TraceColor = 0;    // COLORREF 0x00BBGGRR
    QString ChannelUnits;
    std::int32_t ChannelCode = 0;
    std::int32_t ChannelModifier = 0;
    std::int32_t SampleSize = kQuadrelSampleSize;
};

// [DataTypes]
class CChanTypesRecordset : public CDaoRecordset
{
public:
    explicit CChanTypesRecordset(CDaoDatabase *database = nullptr);
    ~CChanTypesRecordset() override;

    QString GetDefaultDBName() override;
    QString GetDefaultSQL() override;
    void DoFieldExchange(CDaoFieldExchange *fx) override;
    void SetDefaultDBName(const QString &path) { m_databasePath = path; }

    std::int32_t ID = 0;
    QString DisplayName;
    std::int32_t TypeNumber = -1;
    std::int32_t CodeNumber = -1;
    std::int32_t ModNumber = -1;

private:
    QString m_databasePath;
};

class CQuadrelSession
{
public:
    // Longest channel name and unit text kept.
    static constexpr int kMaxNameLength = 49;

    CQuadrelSession();
    virtual ~CQuadrelSession();
    CQuadrelSession(const CQuadrelSession &) = delete;
    CQuadrelSession &operator=(const CQuadrelSession &) = delete;

    // 1 the database is open under a temporary name with its [Sessions] row ready; 3 it
    // could not be opened or prepared (message 6012); 4 the template could not be made or
    // copied. A database still open from before is discarded first.
    int CreateDatabase(const QString &path, const QString &templateTitle);
    // True when the template's RevIndex has a row with Name "DataTypes" (case-sensitive);
    // false for a file that cannot be opened or has no RevIndex.
    static bool TemplateHasDataTypes(const QString &templatePath);
    // 1 done or nothing to do, 0 failure.
    int FillDataTypes();

    // One [ChannelData] row with its samples; the session times widen to cover it. False
    // when the row was not stored (then nothing of it counts).
    bool AddChannel(int channelNumber, const QString &name, const QString &units, int code, int modifier, int type,
                    std::span<const int> samples, const QString &channelInfo, int colour, CTime start, double offset,
                    double recordDuration, double multiplier);
    // The same with the samples already encoded (4 x count bytes).
    bool AddEncodedChannel(int channelNumber, const QString &name, const QString &units, int code, int modifier,
                           int type, const QByteArray &samplePoints, int count, const QString &channelInfo, int colour,
                           CTime start, double offset, double recordDuration, double multiplier);
    // The row set-up part of AddChannel (no samples, no channel info).
    bool AddChannelRecord(int channelNumber, const QString &name, const QString &units, int code, int modifier,
                          int type, int colour, CTime start, double offset, double recordDuration,
                          double multiplier);
    // Stores the pending row; when it was stored, counts it and widens StartTime and
    // Duration of the [Sessions] row.
    bool UpdateSessionTimes(int sampleCount, CTime start, double offset, double recordDuration);

    // Writes the [Sessions] row, commits and gives the file its name (a free "_N" variant
    // when that name was taken meanwhile). False, and no file, when any of it failed.
    bool Close();
    // Drops everything written since CreateDatabase and removes the temporary file.
    void Discard();

    bool IsOpen() const { return m_database.IsOpen(); }
    // The name the database gets at Close (after Close: the name it got).
    const QString &GetDatabasePath() const { return m_databasePath; }
    // The file written meanwhile; empty when none is open.
    const QString &GetTemporaryPath() const { return m_temporaryPath; }
    const QString &GetTemplateTitle() const { return m_templateTitle; }
    CSessionHeader &Header() { return m_header; }
    const CChanDataRecordset *ChannelData() const { return m_channelData.get(); }
    bool HasDataTypes() const { return m_hasDataTypes; }
    // Rows refused by the database since CreateDatabase.
    int FailedRows() const { return m_failedRows; }

    // A template file copied in place of the one made from the schema (the suite may ship
    // its own); empty = the schema's.
    void SetTemplateFile(const QString &path) { m_templateFile = path; }

private:
    void CloseAll();
    void RemoveTemporary();
    bool Fail(int result);

    CDaoDatabase m_database;
    std::unique_ptr<CChanDataRecordset> m_channelData;
    std::unique_ptr<CChanTypesRecordset> m_dataTypes;
    QString m_databasePath;
    QString m_temporaryPath;
    bool m_stampPending = true;
    bool m_hasDataTypes = false;
    CSessionHeader m_header;
    QString m_templateTitle;
    QString m_templateFile;
    int m_failedRows = 0;
};
