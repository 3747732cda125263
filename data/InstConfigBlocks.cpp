/*
 * Translates the logger's setup and configuration blocks between big-endian bytes and the fields
 * of CInstConfig, both ways. A decoder works out the layout from the version word, checks the
 * length against it and only then overwrites fields; an encoder fills a zeroed BlockWriter and
 * copies it out as 16-bit words. Both blocks depend on InstrumentModel: channel definitions and
 * the device name prefix are looked up by it, so the identity has to be in place before either
 * block is handled. The encoders change state too, among it SetupVersion, the recording times and
 * CPVersion.
 */
#include "data/ChannelDefTable.h"
#include "data/InstConfig.h"
#include "data/InstrumentCharMap.h"
#include "util/CheckedMath.h"
#include "util/MessageBox.h"
#include "util/ValueCodec.h"

#include <algorithm>
#include <cstring>

namespace RM = RegisterMap;

namespace {

// Registers are two bytes each, so 256 of them make 512 bytes.
constexpr int kBlockBytes = 2 * CInstConfig::kMaxBlockWords;

unsigned Be16(const std::uint8_t *p)
{
    return unsigned(p[0] << 8) | p[1];
}

std::uint32_t Be32(const std::uint8_t *p)
{
    // Each byte is widened before the shift; as a plain int, a first byte of 0x80 or more would be
    // shifted into the sign bit.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Builds a block as bytes in layout order; the logger takes it as 16-bit registers.
class BlockWriter
{
public:
    // Zeroing matters: reserved words, short texts and skipped fields are never written, and rely
    // on reading as 0.
    BlockWriter() { std::memset(m_bytes, 0, sizeof m_bytes); }

    // Keeps the low 16 bits of v, high byte first: 0x1234 is stored as 12 34. Offsets are not
    // checked here, so callers must stay within kBlockBytes.
    void Put16(int at, unsigned v)
    {
        m_bytes[at] = std::uint8_t(v >> 8);
        m_bytes[at + 1] = std::uint8_t(v);
    }
    void Put8(int at, unsigned v) { m_bytes[at] = std::uint8_t(v); }
    // Text longer than the field is cut at width bytes and then has no terminator; shorter text is
    // followed by the zeros from the constructor.
    void PutText(int at, int width, const QByteArray &text)
    {
        const int n = std::min(width, int(text.size()));
        std::memcpy(m_bytes + at, text.constData(), std::size_t(n));
    }
    // Writes 16-bit characters, two bytes each, so the field takes 2 * chars bytes. An embedded
    // zero ends the text.
    void PutWide(int at, int chars, const QString &text)
    {
        for (int k = 0; k < chars && k < text.size(); ++k) {
            if (text.at(k).unicode() == 0)
                break;
            Put16(at + 2 * k, text.at(k).unicode());
        }
    }
    std::uint8_t *Bytes() { return m_bytes; }
    // Joins byte pairs by value, so the registers come out the same whatever the byte order of the
    // PC. The caller's out must hold the given number of words.
    int CopyWords(std::uint16_t *out, int words) const
    {
        for (int k = 0; k < words; ++k)
            out[k] = std::uint16_t((m_bytes[2 * k] << 8) | m_bytes[2 * k + 1]);
        return words;
    }

private:
    std::uint8_t m_bytes[kBlockBytes];
};

QString ReadText(const std::uint8_t *p, int width)
{
    const auto *begin = reinterpret_cast<const char *>(p);
    // A text that fills its field has no zero byte; the search then stops at width and the whole
    // field is taken.
    const auto *end = std::find(begin, begin + width, '\0');
    return DecodeInstrumentText(QByteArray(begin, int(end - begin)));
}

// Empty for a model without a code, so that callers can tell "no prefix" from a lone dash.
QString ModelPrefix(int model)
{
    const QString code = GetInstModelCode(model);
    return code.isEmpty() ? QString() : code + QStringLiteral("-");
}

// Returns false so that a decoder can report the problem and leave in one statement.
bool RejectBlock()
{
    ShowMessageBoxId(Str::k147_FormatoConfiguracionDesconocido, MB_ICONHAND);
    return false;
}

// The instrument-wide settings start at byte 8 in the first format, at 10 once the flags
// byte and control-program version exist.
int ConfigRangeOffset(int version)
{
    return version >= 2 ? 10 : 8;
}

int ConfigBlockBytes(int version)
{
    // The smallest usable length of each version. 70 is 10 header bytes, 4 ranges, 4 units of 4
    // bytes and 4 linearisation records of 10; 342 is the last text at 310 plus its 32 bytes.
    // Below version 4 it is 12 or 14. Versions above 5 are measured, and later read, as version 5.
    if (version >= 5)
        return 342;
    if (version >= 4)
        return 70;
    return ConfigRangeOffset(version) + 4;
}

} // namespace

bool CInstConfig::DecodeSetupBlock(const std::uint8_t *bytes, int length, bool withIdentity)
{
    if (!bytes || length < 2)
        return RejectBlock();
    const int version = int(Be16(bytes));
    // Format 1 has gain and precision per input (4 bytes), format 2 adds the offset and its
    // precision (8 bytes), and format 3 also appends a sample period after the channel rows.
    if (version < 1 || version > 3)
        return RejectBlock();
    // Every length is checked before anything is taken.
    const int inputBytes = version == 1 ? 4 : 8;
    // The fixed part ends at byte 26; this has to hold before the input count at byte 10 may be
    // read.
    if (length < 26)
        return RejectBlock();
    const int inputs = int(Be16(bytes + 10));
    if (inputs > kInputs)
        return RejectBlock();
    // Offsets from counts in the block: computed so that none can wrap.
    int s = 0;
    // s is where the 14 bytes after the input records start, and tableEnd is where the channel
    // rows start. Format 2 with 4 inputs gives s = 26 + 8 * 4 = 58 and tableEnd = 72.
    int tableEnd = 0;
    if (!CheckedMulAdd(26, inputBytes, inputs, s) || !CheckedAdd(s, 14, tableEnd) || length < tableEnd)
        return RejectBlock();
    // The row count is readable only now that the length covers tableEnd. Twelve rows of 8 bytes
    // from 72 end at e = 168; format 3 needs 4 more, 172.
    const int entries = int(Be16(bytes + s + 12));
    int e = 0;
    int end = 0;
    if (!CheckedMulAdd(tableEnd, 8, entries, e) || !CheckedAdd(e, version == 3 ? 4 : 0, end) || length < end)
        return RejectBlock();

    // Rows are appended below, so the old ones have to go first; otherwise block entry c would not
    // be row c.
    FunctionTable.Channels.clear();
    SetupVersion = version;
    if (withIdentity) {
        Filter = bytes[length - 2];
        VersionHigh = bytes[2];
        VersionLow = bytes[3];
        InstrumentModel = std::uint16_t(Be16(bytes + 4));
        SerialNumber = Be32(bytes + 6);
        // Grown only when too short, which keeps the registers already present. EncodeSetupBlock
        // takes the serial number from here, not from SerialNumber.
        if (IdentityRegs.size() <= std::size_t(RM::Dir::SerialLow))
            IdentityRegs.resize(std::size_t(RM::Dir::SerialLow) + 1, 0);
        IdentityRegs[RM::Dir::Version] = std::uint16_t((VersionHigh << 8) | (VersionLow & 0xFF));
        IdentityRegs[RM::Dir::ModelId] = InstrumentModel;
        IdentityRegs[RM::Dir::SerialHigh] = std::uint16_t(SerialNumber >> 16);
        IdentityRegs[RM::Dir::SerialLow] = std::uint16_t(SerialNumber);
        SerialNumberText = GetSerialNumberText();
    }
    NumInputs = inputs;
    // Has to follow the identity: without withIdentity the model set earlier is used, both here
    // and for the channel definitions below.
    FindInstModel(InstrumentModel, ModelRow);
    AlarmCapability = ModelRow.words[kWordAlarmTypeMask];
    SetupWord6 = int(Be16(bytes + 12));
    ChannelCapacity = int(Be16(bytes + 14));
    SetupWord8 = int(Be16(bytes + 16));

    // The start is a signed count of seconds from the logger's epoch, while the end is stored as
    // an unsigned duration after the start.
    const std::int64_t epoch = LoggerEpoch();
    RecordingStartTime = epoch + std::int32_t(Be32(bytes + 18));
    if (RecordingStartTime < 0)
        RecordingStartTime = Now();
    RecordingEndTime = RecordingStartTime + std::int64_t(Be32(bytes + 22));
    if (RecordingEndTime < 0)
        RecordingEndTime = Now();

    for (int k = 0; k < inputs; ++k) {
        const std::uint8_t *p = bytes + 26 + inputBytes * k;
        UserGain[std::size_t(k)] = int(Be16(p));
        UserPrecision[std::size_t(k)] = std::int16_t(Be16(p + 2));
        // Format 1 carries no offsets, so those of an earlier block or the defaults stay in place.
        if (version >= 2) {
            UserOffset[std::size_t(k)] = std::int16_t(Be16(p + 4));
            UserOffsetPrec[std::size_t(k)] = std::int16_t(Be16(p + 6));
        }
    }
    RecordingStartMode = bytes[s];
    SetupByte1 = bytes[s + 1];
    NetworkType = bytes[s + 2];
    RecordingMode = bytes[s + 3];
    FunctionTable.StorageRateWholePart = int(Be32(bytes + s + 6));
    FunctionTable.StorageRateFractPart = int(Be16(bytes + s + 10));

    for (int c = 0; c < entries; ++c) {
        const std::uint8_t *p = bytes + s + 14 + 8 * c;
        // The first byte packs three things: 0xC5 means enabled, Flag6 set and code 5. A block
        // with a single row counts it as enabled whatever its top bit says.
        const int enabled = ((p[0] & 0x80) != 0 || entries == 1) ? 1 : 0;
        const int flag6 = (p[0] & 0x40) != 0 ? 1 : 0;
        const int code = p[0] & 0x3F;
        const int index = p[1];
        int alarmType = p[2];
        const int inclusive = p[3];
        std::int16_t rawHigh = std::int16_t(Be16(p + 4));
        std::int16_t rawLow = std::int16_t(Be16(p + 6));
        const int d = FindChannelDef(code, index, InstrumentModel);
        if (d >= 0) {
            const int conversion = GetChannelDefConversion(d);
            const int bits = GetChannelDefSampleBits(d);
            double high = RawToValue(rawHigh, conversion, c, bits);
            double low = RawToValue(rawLow, conversion, c, bits);
            // A known channel with its alarm off keeps no limits, neither raw nor converted, so
            // stale counts do not show up as values.
            if (alarmType == 0) {
                high = low = 0.0;
                rawHigh = rawLow = 0;
            }
            FunctionTable.AddFunction(code, index, GetChannelDefFlags(d), conversion, alarmType, inclusive,
                                      rawHigh, rawLow, enabled, flag6, high, low);
            // AddFunction has no parameter for the definition row, so the one found above is
            // stored afterwards.
            FunctionTable.Channels.back().DefIndex = d;
        } else {
            // A channel this program does not know: keep what the logger said so that
            // writing the set-up back leaves the entry as it was.
            FunctionTable.AddFunction(code, index, 0, 0, alarmType, inclusive, rawHigh, rawLow, enabled, flag6,
                                      0.0, 0.0);
        }
        // Rows can outnumber inputs, and the per-input arrays have only four entries.
        if (c < kInputs)
            UpdateInputOffset(c);
    }
    UsesSamplePeriod = ModelRow.words[kWordEventModel] == 1 ? 1 : 0;

    if (version == 3) {
        // The period is one word of milliseconds after a reserved word: 2500 becomes 2 s and 500
        // ms.
        const int ms = int(Be16(bytes + e + 2));
        FunctionTable.SampleRateWholePart = ms / 1000;
        FunctionTable.SampleRateFractPart = ms % 1000;
        SampleRateDiffers = (ms / 1000 == FunctionTable.StorageRateWholePart
                             && ms % 1000 == FunctionTable.StorageRateFractPart)
                                ? 0
                                : 1;
    }

    // A block of the right length can still hold unusable values; defaults then replace them and
    // the call still succeeds. All four gains are tested, including those of inputs the block does
    // not carry.
    if (NumInputs > kInputs || ChannelCapacity > 12 || RecordingMode > 3
        || std::any_of(UserGain.begin(), UserGain.end(), [](int g) { return g == 0; }))
        SetDefaults();
    return true;
}

int CInstConfig::EncodeSetupBlock(std::uint16_t *out)
{
    // A version outside 1 to 3, such as the initial -1, is replaced by 2 and stays so. Otherwise
    // the format last decoded is written again.
    if (SetupVersion < 1 || SetupVersion > 3)
        SetupVersion = 2;
    const int version = SetupVersion;
    BlockWriter w;
    w.Put16(0, unsigned(version));
    w.Put16(2, unsigned((VersionHigh << 8) | (VersionLow & 0xFF)));
    w.Put16(4, InstrumentModel);
    if (IdentityRegs.size() > std::size_t(RM::Dir::SerialLow)) {
        w.Put16(6, IdentityRegs[RM::Dir::SerialHigh]);
        w.Put16(8, IdentityRegs[RM::Dir::SerialLow]);
    }
    const int inputs = std::clamp(NumInputs, 0, kInputs);
    w.Put16(10, unsigned(inputs));
    w.Put16(12, unsigned(SetupWord6));
    w.Put16(14, unsigned(ChannelCapacity));
    w.Put16(16, 0);

    // Taken before the times are moved up to the epoch, so the block carries the span that was set
    // and not one shortened by the correction.
    const std::uint32_t duration = std::uint32_t(RecordingEndTime - RecordingStartTime);
    const std::int64_t epoch = LoggerEpoch();
    if (RecordingStartTime < epoch)
        RecordingStartTime = epoch;
    if (RecordingEndTime < epoch)
        RecordingEndTime = RecordingStartTime + duration;
    const std::uint32_t start = std::uint32_t(RecordingStartTime - epoch);
    w.Put16(18, start >> 16);
    w.Put16(20, start & 0xFFFF);
    w.Put16(22, duration >> 16);
    w.Put16(24, duration & 0xFFFF);

    int at = 26;
    for (int k = 0; k < inputs; ++k) {
        w.Put16(at, unsigned(UserGain[std::size_t(k)]) & 0xFFFF);
        w.Put16(at + 2, unsigned(UserPrecision[std::size_t(k)]) & 0xFFFF);
        at += 4;
        if (version >= 2) {
            w.Put16(at, unsigned(UserOffset[std::size_t(k)]) & 0xFFFF);
            w.Put16(at + 2, unsigned(UserOffsetPrec[std::size_t(k)]) & 0xFFFF);
            at += 4;
        }
    }
    w.Put16(at, unsigned(RecordingStartMode & 0xFF) << 8);
    w.Put16(at + 2, (unsigned(NetworkType & 0xFF) << 8) | unsigned(RecordingMode & 0xFF));
    w.Put16(at + 4, 1);
    const auto whole = std::uint32_t(FunctionTable.StorageRateWholePart);
    w.Put16(at + 6, whole >> 16);
    w.Put16(at + 8, whole & 0xFFFF);
    w.Put16(at + 10, unsigned(FunctionTable.StorageRateFractPart) & 0xFFFF);
    // Never more rows than the 256 registers of the block hold.
    const int trailer = version == 3 ? 4 : 0;
    // With format 3 and 4 inputs, at is 58 here, so (512 - 72 - 4) / 8 leaves room for 54 rows.
    // The count written below is the capped one, so it matches the rows that follow.
    const int room = (kBlockBytes - (at + 14) - trailer) / 8;
    const int rows = std::min(int(FunctionTable.Channels.size()), room);
    w.Put16(at + 12, unsigned(rows));
    at += 14;

    for (int c = 0; c < rows; ++c) {
        const int d = GetChannelDefIndex(c);
        const FunctionType &row = FunctionTable.Channels[std::size_t(c)];
        ChannelAlarmType alarm;
        FunctionTable.GetChannelAlarm(c, alarm);
        unsigned first = unsigned(row.FunctionCode) & 0x3F;
        if (d >= 0) {
            // For a known channel bits 7 and 6 both follow Enabled; Flag6 is consulted only for
            // unknown ones.
            if (row.Enabled)
                first |= 0xC0;
            const int bits = GetChannelDefSampleBits(d);
            w.Put8(at, first);
            w.Put8(at + 1, unsigned(row.FunctionIndex));
            w.Put16(at + 2, (unsigned(alarm.AlarmType & 0xFF) << 8) | unsigned(alarm.AlarmInclusive & 0xFF));
            // The limits are converted back from engineering values, so an edited limit reaches
            // the logger without RawHigh or RawLow being updated first.
            w.Put16(at + 4, ValueToRaw(c, bits, alarm.HighLimit));
            w.Put16(at + 6, ValueToRaw(c, bits, alarm.LowLimit));
        } else {
            // Unknown here: written back exactly as it was read.
            first |= (row.Enabled ? 0x80u : 0u) | (row.Flag6 ? 0x40u : 0u);
            w.Put8(at, first);
            w.Put8(at + 1, unsigned(row.FunctionIndex));
            w.Put16(at + 2, (unsigned(alarm.AlarmType & 0xFF) << 8) | unsigned(alarm.AlarmInclusive & 0xFF));
            w.Put16(at + 4, std::uint16_t(alarm.RawHigh));
            w.Put16(at + 6, std::uint16_t(alarm.RawLow));
        }
        at += 8;
    }
    if (version == 3) {
        // The sample period travels with the third format; the reserved word stays 0.
        const int ms = FunctionTable.SampleRateWholePart * 1000 + FunctionTable.SampleRateFractPart;
        // Held to one word, so periods above 65.535 s are written as 65535 ms.
        w.Put16(at + 2, unsigned(std::clamp(ms, 0, 0xFFFF)));
        at += 4;
    }
    return w.CopyWords(out, at / 2);
}

bool CInstConfig::DecodeConfigBlock(const std::uint8_t *bytes, int length)
{
    if (!bytes || length < 2)
        return RejectBlock();
    const int v = int(Be16(bytes));
    if (length < ConfigBlockBytes(v))
        return RejectBlock();

    ConfigVersion = v;
    DateFormat = bytes[2];
    TimeFormat = bytes[3];
    TcType = bytes[4];
    TempUnits = bytes[5];
    Filter = bytes[6];
    DefaultBaseFreq = bytes[7];
    if (v >= 2) {
        EnableCJC = bytes[8] & 0x01;
        InvertPolarity = (bytes[8] & 0x04) != 0 ? 1 : 0;
        CPVersion = bytes[9];
    }
    const int g = ConfigRangeOffset(v);
    for (int k = 0; k < kInputs; ++k) {
        const int range = bytes[g + k];
        // There are six ranges, 0 to 5; a larger number would index past the range tables, so it
        // is read as range 0.
        InputGainChannel[std::size_t(k)] = range > 5 ? 0 : range;
    }
    if (v >= 4) {
        for (int k = 0; k < kInputs; ++k) {
            const QString unit = ReadText(bytes + g + 4 + 4 * k, 4);
            // Cleared first because SetUserUnits is not called for an empty field, which would
            // otherwise leave the former unit standing.
            UserUnits[std::size_t(k)].fill(0);
            if (!unit.isEmpty())
                SetUserUnits(k, unit);
        }
        for (int k = 0; k < kInputs; ++k) {
            const std::uint8_t *p = bytes + g + 20 + 10 * k;
            int low = std::int16_t(Be16(p));
            int high = std::int16_t(Be16(p + 2));
            double displayLow = DecodeScaledValue(p + 4);
            double displayHigh = DecodeScaledValue(p + 7);
            if (low == 0 && high == 0) {
                high = 20;
                displayLow = 0.0;
                displayHigh = 20.0;
            }
            LinearityLow[std::size_t(k)] = low;
            LinearityHigh[std::size_t(k)] = high;
            LinearityDisplayLow[std::size_t(k)] = displayLow;
            LinearityDisplayHigh[std::size_t(k)] = displayHigh;
            if (high == low) {
                // Two equal points give no line; read it as no linearisation at all.
                LinearityScaler[std::size_t(k)] = 1.0;
                LinearityOffset[std::size_t(k)] = 0.0;
            } else {
                // The line through both points: counts 4 and 20 shown as 0 and 100 give a scaler
                // of 100 / 16 = 6.25 and an offset of 100 - 20 * 6.25 = -25, so count 4 yields 0
                // again.
                const double scaler = (displayHigh - displayLow) / double(high - low);
                LinearityScaler[std::size_t(k)] = scaler;
                LinearityOffset[std::size_t(k)] = displayHigh - high * scaler;
            }
        }
    }
    if (v >= 5) {
        // The low byte of the word at 70, read as signed: 0xFF gives -1, which the encoder writes
        // back as 0xFFFF.
        Language = std::int8_t(bytes[71]);
        ConfigWordA = Be16(bytes + 72) == 1 ? 1 : 0;
        ConfigWordB = Be16(bytes + 74) == 1 ? 1 : 0;
        DeviceName = ReadText(bytes + 76, 32);
        // Uses the model known at this moment; if the identity is set only later, the prefix stays
        // in DeviceName.
        const QString prefix = ModelPrefix(InstrumentModel);
        if (!prefix.isEmpty() && DeviceName.startsWith(prefix))
            DeviceName.remove(0, prefix.size());
        SessionName = ReadText(bytes + 108, 42);
        // A loop, so repeated markers go too: "Run%d%d" becomes "Run", and the encoder adds a
        // single marker back.
        while (SessionName.endsWith(QStringLiteral("%d"))) {
            SessionName.chop(2);
            SessionNameNumbered = 1;
        }
        InstrumentName = ReadText(bytes + 214, 32);
        InstrumentLocation = ReadText(bytes + 310, 32);
    }
    return true;
}

int CInstConfig::EncodeConfigBlock(std::uint16_t *out)
{
    CPVersion = 1;
    const int v = ConfigVersion;
    BlockWriter w;
    w.Put16(0, unsigned(v) & 0xFFFF);
    w.Put8(2, DateFormat);
    w.Put8(3, unsigned(TimeFormat));
    w.Put8(4, TcType);
    w.Put8(5, unsigned(TempUnits));
    w.Put8(6, unsigned(Filter));
    w.Put8(7, unsigned(DefaultBaseFreq));
    const int g = ConfigRangeOffset(v);
    if (v >= 2) {
        w.Put8(8, unsigned(InvertPolarity * 4 + EnableCJC));
        w.Put8(9, 1);
    }
    InstModelType model;
    // For a model not in the table the range bytes stay 0.
    if (FindInstModel(InstrumentModel, model) >= 0) {
        for (int k = 0; k < kInputs; ++k)
            w.Put8(g + k, unsigned(InputGainChannel[std::size_t(k)]));
    }
    // The length grows with the version and ends at 12, 14, 70 or 342 bytes, the same sizes
    // ConfigBlockBytes asks for when decoding.
    int bytes = g + 4;
    if (v >= 4) {
        for (int k = 0; k < kInputs; ++k)
            w.PutText(g + 4 + 4 * k, 4, EncodeInstrumentText(GetUserUnits(k).left(4)));
        for (int k = 0; k < kInputs; ++k) {
            const int p = g + 20 + 10 * k;
            w.Put16(p, unsigned(LinearityLow[std::size_t(k)]) & 0xFFFF);
            w.Put16(p + 2, unsigned(LinearityHigh[std::size_t(k)]) & 0xFFFF);
            EncodeScaledValue(w.Bytes(), p + 4, LinearityDisplayLow[std::size_t(k)]);
            EncodeScaledValue(w.Bytes(), p + 7, LinearityDisplayHigh[std::size_t(k)]);
        }
        bytes = 70;
    }
    if (v >= 5) {
        w.Put16(70, unsigned(Language) & 0xFFFF);
        w.Put16(72, ConfigWordA ? 1 : 0);
        w.Put16(74, ConfigWordB ? 1 : 0);
        // The prefix and the numbering marker belong to the block, not to the texts shown.
        QString device = DeviceName;
        const QString prefix = ModelPrefix(InstrumentModel);
        // A name that already starts with the prefix is left alone, so it is not doubled.
        if (!prefix.isEmpty() && !device.startsWith(prefix))
            device.prepend(prefix);
        w.PutText(76, 32, EncodeInstrumentText(device));
        QString session = SessionName;
        if (SessionNameNumbered == 1)
            session += QStringLiteral("%d");
        w.PutText(108, 42, EncodeInstrumentText(session));
        // Name and location are each stored twice, as 32 wide characters (64 bytes) and as 32
        // bytes of instrument text. DecodeConfigBlock reads only the byte form, so both have to be
        // written from the same string.
        w.PutWide(150, 32, InstrumentName);
        w.PutText(214, 32, EncodeInstrumentText(InstrumentName));
        w.PutWide(246, 32, InstrumentLocation);
        w.PutText(310, 32, EncodeInstrumentText(InstrumentLocation));
        bytes = 342;
    }
    return w.CopyWords(out, bytes / 2);
}
