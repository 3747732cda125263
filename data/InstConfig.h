#pragma once
#include "data/InstModelTable.h"
#include "data/RegisterMap.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <climits>
#include <cstdint>
#include <vector>

class CProjectArchive;
class QIODevice;

// One channel slot of the logger's setup block.
struct FunctionType
{
    int DefIndex = -1;        // row of ChannelDefTable; -1 = not looked up yet (or unknown)
    int FunctionCode = 0;     // 6 bits as stored; negative marks a row to be dropped
    int FunctionIndex = 0;
    int DefFlags = 0;
    int Conversion = 0;       // ChannelConversion
    int AlarmType = 0;        // 0 off, 1 above, 2 below, 3 between, 4 outside
    int AlarmInclusive = 0;
    std::int16_t RawHigh = 0;
    std::int16_t RawLow = 0;
    double HighLimit = 0.0;
    double LowLimit = 0.0;
    int Enabled = 0;
    int Flag6 = 0;
};

// The alarm of one channel as the configuration pages see it.
struct ChannelAlarmType
{
    int AlarmType = 0;
    int AlarmInclusive = 0;
    std::int16_t RawHigh = 0;
    std::int16_t RawLow = 0;
    double HighLimit = 0.0;
    double LowLimit = 0.0;
};

// A math channel; nothing fills these yet, they only travel with the configuration.
struct MathFuncType
{
    int Values[5] = {0, 0, 0, 0, 0};
    QString Texts[2];
};

struct FunctionTableType
{
    std::vector<FunctionType> Channels;
    std::vector<MathFuncType> MathFunctions;
    int StorageRateWholePart = 10;
    int StorageRateFractPart = 0;   // 1/65536 s
    int SampleRateWholePart = 1;
    int SampleRateFractPart = 0;    // ms

    void AddFunction(int code, int index, int flags, int conversion, int alarmType, int inclusive,
                     std::int16_t rawHigh, std::int16_t rawLow, int enabled, int flag6, double high,
                     double low);
    // Zeros when c is not a row.
    void GetChannelAlarm(int c, ChannelAlarmType &out) const;
    // mode 1: thermocouple type and unit into every row; mode 2: the definition row of each
    // input's range. With rangePerInput, row r < 4 takes rangePerInput[r] instead of range.
    void ApplyInputType(int model, int mode, int tcType, int tempUnits, int range,
                        const std::array<int, 4> *rangePerInput = nullptr);
    // The NumChannels, Channel and rate keys of a configuration file; Load is false when
    // the file's row count cannot be used.
    void Save(CProjectArchive &archive) const;
    bool Load(CProjectArchive &archive);
};

// CInstConfig::SampleToValue of one channel with the configuration's constants taken once,
// for a run of samples; its results are SampleToValue's exactly.
class CSampleConversion
{
public:
    int Convert(int sample) const { return m_kind == kAsIs ? AddCounts(sample, m_offsetCounts) : ConvertScaled(sample); }
    // Whether Convert only adds counts, and how many.
    bool AddsCountsOnly(int &offset) const
    {
        offset = m_offsetCounts;
        return m_kind == kAsIs;
    }
    // a + b held to the int range: a saturated result (an over-range value) stays saturated.
    static int AddCounts(int a, int b)
    {
        const long long sum = static_cast<long long>(a) + b;
        return sum > INT_MAX ? INT_MAX : sum < INT_MIN ? INT_MIN : static_cast<int>(sum);
    }

private:
    friend class CInstConfig;
    enum Kind { kAsIs, kEventInverted, kSensor, kThermocouple, kThermocoupleMv, kFlexProbe,
                kDc100mV, kDc1V, kDc10V, kDcCurrent };
    int ConvertScaled(int sample) const;

    Kind m_kind = kAsIs;
    int m_conversion = 0;
    double m_x = 0.0;         // the scale factor
    double m_decimals = 1.0;  // sensors: 10^d of the input's first range
    double m_offset = 0.0;    // linearisation offset
    int m_offsetCounts = 0;   // user offset in counts, 0 where the model adds none
};

// Everything known about one logger's set-up and state.
class CInstConfig
{
public:
    static constexpr int kInputs = 4;
    static constexpr int kRanges = 6;
    static constexpr int kIdentityWords = RegisterMap::kDirectoryLength;
    static constexpr int kMinStatusWords = RegisterMap::kStatusMinLength;
    static constexpr int kMaxBlockWords = 256;
    static constexpr int kModelVoltAmp = 5450;  // has a derived VA channel at index 2
    static constexpr std::int64_t kDefaultWindow = 259200;  // 3 days

    FunctionTableType FunctionTable;
    std::vector<std::uint16_t> IdentityRegs;
    std::vector<std::uint16_t> StatusRegs;
    std::vector<std::uint16_t> AuxRegs;
    std::vector<std::uint8_t> MemoryImage;
    std::uint16_t VersionHigh = 0;
    std::uint16_t VersionLow = 0;
    std::uint16_t InstrumentModel = 0;
    std::uint32_t SerialNumber = 0;
    int FirmwareVersion = 0;
    int SetupVersion = -1;
    int ConfigVersion = 0;
    int SetupWord6 = 4;
    int ChannelCapacity = 12;
    std::int64_t RecordingStartTime = 0;
    std::int64_t RecordingEndTime = 0;
    int NumInputs = 0;
    int RangesPerInput = 0;
    std::array<int, kInputs> UserGain{};
    std::array<int, kInputs> UserPrecision{};
    std::array<int, kInputs> UserOffset{};
    std::array<int, kInputs> UserOffsetPrec{};
    std::array<int, kInputs> InputOffsetCounts{};
    std::array<std::array<char16_t, 6>, kInputs> UserUnits{};
    std::array<int, kInputs> InputGainChannel{};
    std::array<std::array<int, kRanges>, kInputs> RangeTableA{};
    std::array<std::array<int, kRanges>, kInputs> RangeTableB{};
    std::array<std::array<int, kRanges>, kInputs> RangeTableC{};
    std::array<std::array<int, kRanges>, kInputs> RangeScaleCode{};
    std::array<int, kInputs> LinearityLow{};
    std::array<int, kInputs> LinearityHigh{};
    std::array<double, kInputs> LinearityDisplayLow{};
    std::array<double, kInputs> LinearityDisplayHigh{};
    std::array<double, kInputs> LinearityOffset{};
    std::array<double, kInputs> LinearityScaler{};
    int SetupWord8 = 1;
    int SurgeThreshold = 5;
    int SagThreshold = 5;
    int ThdFormat = 0;
    int SetupByte1 = 0;
    int NetworkType = 0;
    int RecordingMode = 0;        // 0 start/stop, 1 FIFO, 2 XRM, 3 alarm
    int RecordingStartMode = 0;   // 0 normal, 1 synchronous
    int BatteryCentivolts = 0;
    std::uint16_t DateFormat = 0;
    int TimeFormat = 0;
    std::uint16_t TcType = 0;     // J K T N E R S B
    int TempUnits = 0;            // 0 degC, 1 degF, 2 K, 3 mV
    int Filter = 0;               // 1 none, 2 fast, 4 normal, 8 long
    int DefaultBaseFreq = 0;
    int EnableCJC = 0;
    int CPVersion = 0;
    std::uint8_t InvertPolarity = 0;
    std::uint8_t ConfigWordA = 1;
    std::uint8_t ConfigWordB = 0;
    QString DeviceName;           // without the "<model code>-" prefix the block carries
    QString SessionName;
    int SessionNameNumbered = 0;
    QString InstrumentName;
    QString InstrumentLocation;
    QByteArray FirmwareText;
    int PollFlag = 0;
    std::int64_t InstrumentClock = 0;
    std::int64_t ClockOffset = 0;
    int Language = 0;
    std::uint16_t RemoteMode = 0xFFFF;
    std::uint8_t SampleRateDiffers = 0;
    InstModelType ModelRow{};
    std::uint8_t UsesSamplePeriod = 0;   // the event model: the period is a sampling period
    int SessionCount = 0;
    std::uint16_t AutoPowerOff = 0;
    // Kept for the views and dialogs; refreshed whenever the identity changes.
    QString SerialNumberText;
    int AlarmCapability = 0;             // alarm-type mask of the model; 0 = no alarm settings
    std::uint8_t MinMaxRecording = 0;
    int ScalingMode = 0;                 // 2 = fixed 0..1000 and 0..100 ranges
    int UserScaling = 0;

    CInstConfig();
    virtual ~CInstConfig();
    CInstConfig(const CInstConfig &other) = default;
    CInstConfig &operator=(const CInstConfig &other) = default;

    void SetDefaults();
    void CopyFrom(const CInstConfig &other);
    void SetStorageRate(int whole, int fraction);
    std::uint32_t GetStatusSeconds() const;
    bool IsRecordingActive() const;

    // Seconds of the PC clock; tests replace it to pin "now".
    using NowFunction = std::int64_t (*)();
    static void SetNowFunction(NowFunction f);  // null restores the system clock
    static std::int64_t Now();
    // 2000-01-01 00:00:00 local time, the logger's epoch, as seconds since 1970.
    static std::int64_t LoggerEpoch();

    // Setup and configuration blocks. Decoders check the length first; a block they cannot
    // use shows message 147 and changes nothing (false). Encoders fill at most 256 words.
    bool DecodeSetupBlock(const std::uint8_t *bytes, int length, bool withIdentity);
    int EncodeSetupBlock(std::uint16_t *out);
    bool DecodeConfigBlock(const std::uint8_t *bytes, int length);
    int EncodeConfigBlock(std::uint16_t *out);

    // Conversions between counts and engineering values.
    double GetUserGain(int i) const;
    void SetUserGain(double g, int i);
    double GetChannelScaleFactor(int c, int conversion) const;
    void UpdateInputOffset(int i);
    double RawToValue(std::int16_t count, int conversion, int c, int sampleBits) const;
    std::uint16_t ValueToRaw(int c, int sampleBits, double value);
    int SampleToValue(double x, int c, int sample);
    // SampleToValue's constants of channel c; throws where SampleToValue would.
    CSampleConversion GetSampleConversion(double x, int c) const;
    int ValueToSample(double x, int c, int seriesValue);
    int ScaleSensorSample(int i, int count, int conversion) const;
    int ScaleThermocoupleSample(int c, int count, int conversion, double x) const;
    int TemperatureToMillivolts(int c, int seriesValue, int conversion, double x) const;
    double GetThermocoupleMax(int c) const;
    double GetThermocoupleMin(int c) const;
    bool IsThermocoupleOutOfRange(double v, int c) const;
    void GetConversionUnit(int c, QString &unit, int &kind);
    void ConvertAlarmLimits();

    // Memory, period and serial texts.
    unsigned GetMemorySize() const;
    unsigned GetMemoryUsed() const;
    void EstimateMemoryUse(int &freeBytes, int &neededBytes, int &totalBytes, int &pageSize) const;
    void FormatStorageInterval(QString &out) const;
    QString GetSerialNumberText() const;
    void GetSerialNumberText(QString &out) const { out = GetSerialNumberText(); }

    // Configuration text file (".qdc"). A file that cannot be used shows its message and
    // leaves the configuration as it was (false).
    bool SaveConfigText(QIODevice *file) const;
    bool LoadConfigText(QIODevice *file);

    // Channel rows.
    void SetChannelAlarm(int c, const ChannelAlarmType &alarm);
    int GetChannelDefIndex(int c);
    int GetChannelFunctionCode(int c) const;
    int GetChannelFunctionIndex(int c) const;
    double GetChannelScale(int c) const;
    int CountEnabledChannels() const;
    int GetEnabledChannel(int n) const;
    QString GetChannelUnit(int c, bool definitionUnit);
    void GetChannelUnit(QString &out, int c, int definitionUnit) { out = GetChannelUnit(c, definitionUnit != 0); }
    QString GetUserUnits(int i) const;
    void SetUserUnits(int i, const QString &text);
    int GetChannelPrecision(int c);
    int AdjustPrecisionForGain(int i, int n) const;
    void UpdateLinearity();
    int CompareChannelSetup(CInstConfig &other);
    void GetChannelDescriptions(QStringList &out);
    void GetChannelListTexts(QStringList &out);

    // Identity, status and instrument-information registers (big-endian word pairs).
    void SetIdentityRegisters(const std::uint8_t *bytes, int wordCount);
    void SetIdentityWords(const std::vector<std::uint16_t> &words);
    void SetStatusRegisters(const std::uint8_t *bytes, int wordCount);
    void SetStatusWords(const std::vector<std::uint16_t> &words);
    bool DecodeInstrumentInfo(const std::uint8_t *bytes, int length);
    int CheckFirmwareCompatibility() const;

private:
    bool IsRow(int c) const { return c >= 0 && c < int(FunctionTable.Channels.size()); }
    const FunctionType &Row(int c) const;
    void RefreshIdentity();
    double RangeFactor(int input) const;
    double InputLinearityOffset(int c) const;
    double InputLinearityScaler(int c) const;
    int DefinitionConversion(int c);
    int DefinitionSampleBits(int c);
    QString ChannelText(int c, bool markDisabled);
};
