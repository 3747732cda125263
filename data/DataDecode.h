#pragma once
// Decoder of a logger's memory image: a run of fixed-size blocks holding one or more
// recording sessions (header block, optional names block, data or event blocks). The same
// layout is the "ConfigData" of a session file and the image a PC recording writes.

#include "data/ChannelInfo.h"
#include "data/DataDecodeImage.h"
#include "data/InstConfig.h"
#include "util/CTime.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

// One raw event of an event logger.
struct EventEntryType
{
    int Kind = 0;
    int Channel = 0;
    double Time = 0.0;       // seconds since 2000-01-01 00:00 on the logger's clock, with fraction
    double Fraction = 0.0;   // 0 <= f < 1
    double Duration = 0.0;   // seconds
    std::uint16_t PeriodCount = 0;

    friend bool operator==(const EventEntryType &, const EventEntryType &) = default;
};

inline constexpr int kDataKindSampled = 1;
inline constexpr int kDataKindEvent = 22;

// One channel series of a decoded session.
struct ChannelDataType
{
    CChannelInfo Series;
    int Reserved = 0;
    int FunctionCode = 0;    // 1100 for the derived product; -1 for the 5450 channel 2 event series
    int FunctionIndex = 0;
    int DataKind = kDataKindSampled;
    int ValueWidth = 0;      // bytes per stored value; 16 for an event series
    QString PropertyText;
    QString Name;
    std::vector<EventEntryType> Events;

    ChannelDataType() = default;
    ChannelDataType(const ChannelDataType &) = default;
    ChannelDataType &operator=(const ChannelDataType &) = default;
    // Takes the events over; the source's list is left empty.
    ChannelDataType(ChannelDataType &&other) noexcept;
    ChannelDataType &operator=(ChannelDataType &&other) noexcept;
    ~ChannelDataType() = default;
};

// One decoded session. It owns its configuration; a copy copies the configuration too.
struct ConfigStat
{
    std::unique_ptr<CInstConfig> Config;
    CSessionImage Image;                // the session's bytes as a session file stores them
    QString Name;                       // left empty by the decoder
    std::vector<ChannelDataType> Channels;

    ConfigStat() = default;
    ConfigStat(const ConfigStat &other);
    ConfigStat &operator=(const ConfigStat &other);
    ConfigStat(ConfigStat &&) noexcept = default;
    ConfigStat &operator=(ConfigStat &&) noexcept = default;
    ~ConfigStat() = default;
};

// One decoded sample; only value, maximum and minimum carry anything.
struct DecodedSampleType
{
    int Value = 0;
    std::int16_t Spare1 = 0;
    int Maximum = 0;
    std::int16_t Spare2 = 0;
    int Minimum = 0;
};

// One channel's part of one data record.
struct DecodedRecordType
{
    double Fraction = 0.0;
    double Span = 0.0;        // (count - 1) x sample step
    double Scale = 0.0;
    int Channel = 0;
    int FunctionCode = -1;
    int FunctionIndex = -1;
    int DataKind = kDataKindSampled;
    int ValueWidth = 0;
    CTime Start;
    std::uint32_t Color = 0;
    QString PropertyText;     // at most 253 characters
    QString Label;
    QString Unit;
    std::vector<DecodedSampleType> Samples;
};

// Channel input range of a model in raw counts.
void GetChannelInputRange(int modelId, int channel, int &lower, int &upper);

class CDataDecode
{
public:
    static constexpr int kMaxRecordSets = 1024;
    static constexpr int kMaxChannels = 4;

    // Results of Decode.
    static constexpr int kNothingDone = 0;
    static constexpr int kDecoded = 1;
    static constexpr int kTruncated = 2;
    // The walk stopped before a session whose series would take more than m_maxSeriesBytes.
    static constexpr int kTooLarge = 3;

    CDataDecode();
    virtual ~CDataDecode();
    CDataDecode(const CDataDecode &) = delete;
    CDataDecode &operator=(const CDataDecode &) = delete;

    // 0 when blockSize <= 0 (nothing done), 2 when the image is cut short inside a session,
    // 1 otherwise. Pads the image with zeros to whole blocks.
    int Decode(std::vector<std::uint8_t> &image, int blockSize);
    // The same, taking the image over: a session that spans all of it keeps the image as its
    // own instead of a copy.
    int Decode(std::vector<std::uint8_t> &&image, int blockSize);
    // The same from bytes in place, read as padded with zeros to whole blocks. Each session
    // keeps a copy of its bytes, or, when `file` is given (the stretch these bytes were read
    // from), their place in it.
    int Decode(std::span<const std::uint8_t> image, int blockSize,
               std::shared_ptr<const CFileStretch> file = nullptr);

    // Hands the decoded sessions (each with channels) to the caller.
    std::vector<std::unique_ptr<ConfigStat>> TakeSessions();
    const std::vector<std::unique_ptr<ConfigStat>> &Sessions() const { return m_sessions; }

    // Steps of the walk; each returns the position where the walk goes on (-1: past the end).
    int ParseSessionHeader(int position, const DecodeBytes &image);
    int ParseConfigBlock(int position, const DecodeBytes &image);
    int DecodeDataRecords(int position, CInstConfig *config, const DecodeBytes &image);
    int DecodeEventRecords(int position, CInstConfig *config, const DecodeBytes &image);

    int AppendRecord(DecodedRecordType *record);
    int AppendRecordFields(int channel, const QString &label, const QString &unit, int functionCode,
                           int functionIndex, int dataKind, std::vector<DecodedSampleType> samples,
                           int valueWidth, const QString &propertyText, std::uint32_t color, CTime start,
                           double fraction, double span, double scale);
    void AppendDerivedSeries(int n, int count, const double *scales, const int values[][kMaxRecordSets],
                             CTime start, double span, double fraction);
    int AddEventRecord(int channel, const QString &label, const QString &unit, int functionCode,
                       int functionIndex, int dataKind, int valueWidth, const QString &propertyText,
                       std::uint32_t color, CTime start, double fraction, double duration, double multiplier,
                       double step, CTime base, double baseFraction);

    // Caller-set before Decode (the protocol driver sets them from the connected logger);
    // otherwise the first session header sets them.
    int m_nModelId = 0;
    std::uint32_t m_nSerialNumber = 0;
    std::uint16_t m_nIdentityWord = 0;
    int m_nBlockSize = 0;
    int m_nCurrentSession = 0;
    std::vector<std::unique_ptr<ConfigStat>> m_sessions;
    std::vector<double> m_spans;
    double m_dEventBaseTime = 0.0;
    double m_dEventBaseFraction = 0.0;
    int m_bFirstEventBlock = 0;
    QString m_templatePath;
    // Set by a decode on a worker thread: the event decoder then only notes that the report
    // template settings are wanted, and the caller writes them on its own thread.
    bool m_bDeferProfile = false;
    bool m_bEventTemplateWanted = false;
    // The event report template's settings: read, written back, the template's path returned.
    static QString WriteEventTemplateProfile();

    // Points an event series may reach: a corrupt event time cannot fill memory without end.
    int m_nMaxEventPoints = 1 << 23;
    // Sessions the walk hands over at most (0: all); it stops after the last of them.
    int m_nMaxSessions = 0;
    // Bytes the values of one session's series may take (0: no bound). A session that would
    // take more is known before its series grow: the walk drops it and ends with kTooLarge.
    std::size_t m_maxSeriesBytes = 0;
    bool TooLarge() const { return m_bTooLarge; }

    // The values of one run of records that need at least this many bytes share one arena;
    // from the second size on, its pages are made ready on a second thread as the run is read.
    std::size_t m_arenaFromBytes = std::size_t(1) << 20;
    std::size_t m_readyPagesFromBytes = std::size_t(8) << 20;

    // Progress of the record decoders in percent (0..100); empty = none.
    std::function<void(int percent)> m_progress;
    // Told, as the walk moves on, that the image's bytes before this offset are not read again.
    std::function<void(long long offset)> m_passed;

private:
    ConfigStat *Current();
    int DecodeImageBytes(const DecodeBytes &image, std::vector<std::uint8_t> *owned);
    void FinishSession(ConfigStat &session, int start, int end, const DecodeBytes &image,
                       std::vector<std::uint8_t> *owned);
    void FinishEventSession(CInstConfig &config, double step);
    // False, and the session marked too large, when the current event session's series would
    // pass the byte bound once some series holds `points` points (`opens`: in a series of its own).
    bool EventSeriesFit(long long points, bool opens);
    // The same for a run of sampled records of `channels` channels counted in `plan`.
    bool RecordSeriesFit(const std::vector<long long> &plan, int channels);
    void ReportProgress(int block, int imageLength);
    int m_lastPercent = -1;
    // The arena for the values a plan of series records counts, when they are many enough.
    void MakeArena(const std::vector<long long> &plan, int channels);
    // AppendRecord with the samples given as the series stores them; record's own are not read.
    int AppendRecordValues(const DecodedRecordType &record, std::span<const sMINMAXAVG> values);
    int AppendRecordValues(const DecodedRecordType &record, std::span<const std::int32_t> values);
    // AppendRecord with add(series) putting the record's values into the series it joins.
    // `slot`, when given, gets the place in the session's list of the series the record went to.
    template <typename Add>
    int AppendRecordWith(const DecodedRecordType &record, Add &&add, std::size_t *slot = nullptr);
    // Values of the record the next append starts, when the walk has counted them: its series
    // gets room for them at once.
    long long m_reserveHint = 0;
    // Where the values of the run of records being read get their room, if anywhere.
    std::shared_ptr<CValueArena> m_arena;

    bool m_bVersionReported = false;
    bool m_bTooLarge = false;
    // The file stretch the image being decoded was read from, if any.
    std::shared_ptr<const CFileStretch> m_imageFile;
    // One record's samples on their way into a series; kept to reuse its room.
    std::vector<sMINMAXAVG> m_values;
    // The derived series' record fields of each model and row, made once.
    struct DerivedRecord
    {
        int model = 0;
        int row = 0;
        DecodedRecordType record;
    };
    std::vector<DerivedRecord> m_derivedRecords;
};

// "<model code>-<serial text>-YYYYMMDD-<index + 1>", cut to 259 characters. The serial text
// is the given configuration's; without one, that of a configuration in its default state.
QString MakeDefaultSessionName(int modelId, int sessionIndex, const CInstConfig *config = nullptr);
