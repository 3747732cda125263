/*
 * Reads and writes an instrument setup as keyed text entries, and holds the number parsers and
 * formatters this needs. Saving writes a section heading and then one entry per setting, with the
 * channel table and the per-input values in between. Loading works in stages: series, model,
 * times, plain settings, channel table, input count and per-input values, and a failed check ends
 * it with a message. Both the table and the whole setup are read into local copies that replace
 * the live data only after the last check, so a refused file changes nothing. The parsers never
 * fail: text without a number gives 0, and numbers out of range give the nearest limit, infinity
 * or zero.
 */
#include "data/ConfigText.h"

#include "data/ChannelDefTable.h"
#include "data/InstModelTable.h"
#include "data/ProjectArchive.h"
#include "util/LocalZone.h"
#include "util/MessageBox.h"
#include "util/ResString.h"

#include <QByteArray>
#include <QFileDevice>
#include <QIODevice>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

namespace ConfigText {
namespace {

// Takes the same six characters as C's isspace in the "C" locale. QChar::isSpace would also take
// Unicode spaces such as the no-break space; here those end the blank run, and the number then
// reads as 0.
bool IsBlank(QChar c)
{
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\v' || u == '\f' || u == '\r';
}

// ASCII digits only: the callers subtract '0' or narrow the character to char, which would go
// wrong for the other decimal digits that Unicode knows.
bool IsDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

bool StartsWithNoCase(QStringView text, qsizetype at, const char *word)
{
    return text.mid(at).startsWith(QLatin1String(word), Qt::CaseInsensitive);
}

} // namespace

// Works like C's strtoll in base 10: skips blanks, takes one optional sign and then digits up to
// the first other character, so " -12abc" gives -12. Text without digits gives 0; too large a
// number gives the limit on its side.
long long ParseLong(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    constexpr long long kMax = std::numeric_limits<long long>::max();
    unsigned long long v = 0;
    bool overflow = false;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        const unsigned d = text[i].unicode() - '0';
        // Tests before multiplying, so v never passes kMax. With v at 922337203685477580 a digit 7
        // still fits and gives exactly kMax, while an 8 sets overflow. The flag stays set, so
        // digits that follow cannot bring the result back into range.
        if (v > (static_cast<unsigned long long>(kMax) - d) / 10)
            overflow = true;
        else
            v = v * 10 + d;
    }
    // The smallest long long is one further from zero than kMax, so its own digits count as
    // overflow too; with a minus sign they still give the right value here.
    if (overflow)
        return negative ? std::numeric_limits<long long>::min() : kMax;
    return negative ? -static_cast<long long>(v) : static_cast<long long>(v);
}

// Goes through the 64-bit parser and then clamps, so 3000000000 gives 2147483647 rather than a
// wrapped negative number.
int ParseInt(QStringView text)
{
    const long long v = ParseLong(text);
    return int(std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Copies the accepted characters into a plain ASCII number and lets Qt convert that, so the result
// does not depend on the system's decimal sign. With commaPoint a comma is also taken as the
// decimal point: "1,5" gives 1.5, and without it 1. Characters after the number are ignored.
double ParseDouble(QStringView text, bool commaPoint)
{
    qsizetype i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    QByteArray number;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        number.append(char(text[i].unicode()));
        ++i;
    }
    // Must be settled before any digit is appended, while the buffer holds at most the sign.
    const bool negative = number == "-";
    // Only the start of the word is compared, so "INF" and "infinity" both match. FormatLimit
    // writes these words, and they have to be caught before the digit check below turns them into
    // 0.
    if (StartsWithNoCase(text, i, "inf"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (StartsWithNoCase(text, i, "nan"))
        return std::numeric_limits<double>::quiet_NaN();

    // Counts digits on both sides of the point, so ".5" and "5." are numbers while "." or a lone
    // sign gives 0.0.
    int digits = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i, ++digits)
        number.append(char(text[i].unicode()));
    if (i < text.size() && (text[i] == QLatin1Char('.') || (commaPoint && text[i] == QLatin1Char(',')))) {
        number.append('.');
        for (++i; i < text.size() && IsDigit(text[i]); ++i, ++digits)
            number.append(char(text[i].unicode()));
    }
    if (digits == 0)
        return 0.0;
    // An exponent counts only when digits follow its sign.
    if (i < text.size() && (text[i] == QLatin1Char('e') || text[i] == QLatin1Char('E'))) {
        // Looks ahead with its own index and buffer, so an exponent without digits leaves the
        // number as it was: "5e+" gives 5.
        qsizetype j = i + 1;
        QByteArray exponent("e");
        if (j < text.size() && (text[j] == QLatin1Char('-') || text[j] == QLatin1Char('+')))
            exponent.append(char(text[j++].unicode()));
        if (j < text.size() && IsDigit(text[j])) {
            for (; j < text.size() && IsDigit(text[j]); ++j)
                exponent.append(char(text[j].unicode()));
            number.append(exponent);
        }
    }
    bool ok = false;
    const double v = number.toDouble(&ok);
    if (ok)
        return v;
    // Out of range: the C conversion gives the signed infinity or zero.
    const qsizetype e = number.indexOf('e');
    // The exponent's sign tells the two failures apart: "1e-400" is too small and gives zero,
    // "1e400" is too large and gives infinity. Either keeps the sign of the number.
    const bool tiny = e >= 0 && number.at(e + 1) == '-';
    if (tiny)
        return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
}

// Text of an alarm limit with six decimals and always a point, never a comma, since commas
// separate the fields of a channel line. Limits are read back in float precision, so anything
// beyond the float range is written as infinity: the largest double becomes "inf".
QString FormatLimit(double value)
{
    // NaN has to be caught first, as both range comparisons below are false for it.
    if (std::isnan(value))
        return QStringLiteral("nan");
    constexpr double kFloatMax = std::numeric_limits<float>::max();
    if (value > kFloatMax)
        return QStringLiteral("inf");
    if (value < -kFloatMax)
        return QStringLiteral("-inf");
    return QString::fromLatin1(QByteArray::number(value, 'f', 6));
}

// Nine fields separated by commas, in the order ParseChannelLine expects: code, index, flags,
// alarm type, inclusive flag, high limit, low limit, enabled, Flag6. The two must be changed
// together. The cut at the end is the same length limit FunctionTableType::Load puts on reading a
// line.
QString FormatChannelLine(const FunctionType &row)
{
    QString line = QStringLiteral("%1,%2,%3,%4,%5,")
                       .arg(row.FunctionCode)
                       .arg(row.FunctionIndex)
                       .arg(row.DefFlags)
                       .arg(row.AlarmType)
                       .arg(row.AlarmInclusive);
    line += FormatLimit(row.HighLimit);
    line += QLatin1Char(',');
    line += FormatLimit(row.LowLimit);
    line += QStringLiteral(",%1,%2").arg(row.Enabled).arg(row.Flag6);
    return line.left(kMaxChannelChars);
}

// Reverse of FormatChannelLine. Fields missing at the end read as 0, and further fields are
// ignored unless there are exactly eleven.
FunctionType ParseChannelLine(QStringView line)
{
    QList<QStringView> fields = line.split(QLatin1Char(','));
    // These two own the joined text that the views in fields point to, so they must live as long
    // as fields and cannot move into the block below.
    QString high;
    QString low;
    // Eleven fields mean that both limits were written with a decimal comma and fell apart in the
    // split. In "1,2,0,3,1,10,500000,-5,250000,1,0" fields 5 and 6 join to "10.500000", 7 and 8 to
    // "-5.250000", and the last two move to places 7 and 8.
    if (fields.size() == 11) {
        high = fields[5].toString() + QLatin1Char('.') + fields[6].toString();
        low = fields[7].toString() + QLatin1Char('.') + fields[8].toString();
        fields = {fields[0], fields[1], fields[2], fields[3], fields[4], high, low, fields[9], fields[10]};
    }
    auto field = [&fields](int k) { return k < fields.size() ? fields[k] : QStringView(); };

    FunctionType row;
    // The line does not carry these four, so they get neutral values; LoadConfigText looks up
    // Conversion afterwards.
    row.DefIndex = -1;
    row.Conversion = 0;
    row.RawHigh = 0;
    row.RawLow = 0;
    row.FunctionCode = ParseInt(field(0));
    row.FunctionIndex = ParseInt(field(1));
    row.DefFlags = ParseInt(field(2));
    row.AlarmType = ParseInt(field(3));
    row.AlarmInclusive = ParseInt(field(4));
    // Rounded to single precision, so a limit of 0.1 is held as the float nearest to it, about
    // 0.100000001.
    row.HighLimit = double(float(ParseDouble(field(5))));
    row.LowLimit = double(float(ParseDouble(field(6))));
    row.Enabled = ParseInt(field(7)) != 0 ? 1 : 0;
    row.Flag6 = ParseInt(field(8)) != 0 ? 1 : 0;
    return row;
}

// True when a time survives the way to local calendar fields and MakeLocalTime accepts those
// fields again. The first comparison catches times that do not fit the platform's time_t.
bool IsReadableTime(qint64 time)
{
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm local{};
    if (qint64(t) != time || !LocalZone::ToTm(time, local))
        return false;
    // Only success matters here; the rebuilt time itself is not compared. std::tm counts years
    // from 1900 and months from 0, hence the added amounts.
    qint64 back = 0;
    return CProjectArchive::MakeLocalTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                          local.tm_min, local.tm_sec, back);
}

} // namespace ConfigText

using namespace ConfigText;

namespace {

// The input number counted from 1 after the key's name: UserGain1 .. UserGain4.
QString InputKey(const char *name, int n)
{
    return QLatin1String(name) + QString::number(n);
}

// Writes the fixed kUnsetTime text for a time that could not be turned into calendar fields and
// back, so the key is present in either case.
void WriteConfigTime(CProjectArchive &archive, qint64 time, const QString &key)
{
    if (IsReadableTime(time))
        archive.WriteTime(time, key);
    else
        archive.WriteString(QString::fromUtf16(kUnsetTime), key);
}

// Keeps the per-input loops of saving and loading inside the arrays, whatever NumInputs says: a
// negative count gives no inputs, a large one gives kInputs.
int InputsInFile(int numInputs)
{
    return std::clamp(numInputs, 0, CInstConfig::kInputs);
}

void ShowUnusableFile(const QIODevice *file)
{
    // The cast gives null for a device that is not a file, such as a memory buffer; the message
    // then shows an empty name.
    const auto *named = qobject_cast<const QFileDevice *>(file);
    QString text = LoadResString(kMsgUnusableData);
    text.replace(QLatin1String("%s"), named ? named->fileName() : QString());
    ShowMessageBox(text, QString(), MB_ICONEXCLAMATION);
}

// Entry readers: a value is taken only when its key is there (and, for the integers, not empty).
class EntryReader
{
public:
    explicit EntryReader(CProjectArchive &archive) : m_archive(archive) {}

    bool Text(const QString &key, QString &out, int maxChars = 0x7FFFFFFF)
    {
        return m_archive.TakeEntryText(key, out, maxChars) != 0;
    }
    bool NonEmpty(const QString &key, QString &out) { return Text(key, out) && !out.isEmpty(); }

    void Int(const char *key, int &member) { Int(QLatin1String(key), member); }
    void Int(const QString &key, int &member)
    {
        QString value;
        if (NonEmpty(key, value))
            member = ParseInt(value);
    }
    void Word(const char *key, std::uint16_t &member) { Word(QLatin1String(key), member); }
    void Word(const QString &key, std::uint16_t &member)
    {
        QString value;
        // Keeps the low 16 bits only: 70000 becomes 4464 and -1 becomes 65535.
        if (NonEmpty(key, value))
            member = std::uint16_t(ParseInt(value));
    }
    void Flag(const char *key, std::uint8_t &member) { Flag(QLatin1String(key), member); }
    void Flag(const QString &key, std::uint8_t &member)
    {
        QString value;
        if (NonEmpty(key, value))
            member = ParseInt(value) != 0 ? 1 : 0;
    }

private:
    CProjectArchive &m_archive;
};

} // namespace

// Writes the row count first, as Load needs it to know how many rows to take. The rows all share
// the key "Channel", so their order alone tells them apart.
void FunctionTableType::Save(CProjectArchive &archive) const
{
    archive.WriteInt(int(Channels.size()), QStringLiteral("NumChannels"));
    for (const FunctionType &row : Channels)
        archive.WriteString(FormatChannelLine(row), QStringLiteral("Channel"));
    archive.WriteLong(StorageRateWholePart, QStringLiteral("StorageRateWholePart"));
    archive.WriteLong(StorageRateFractPart, QStringLiteral("StorageRateFractPart"));
    archive.WriteLong(SampleRateWholePart, QStringLiteral("SampleRateWholePart"));
    archive.WriteLong(SampleRateFractPart, QStringLiteral("SampleRateFractPart"));
}

// Returns false only for a count above kMaxRows, checked before memory is reserved. Rows and rates
// are gathered in locals and stored at the end, so a refused table keeps its old contents.
bool FunctionTableType::Load(CProjectArchive &archive)
{
    QString value;
    archive.TakeEntryText(QStringLiteral("NumChannels"), value);
    // An empty text or a negative number counts as no rows.
    const int count = std::max(0, ParseInt(value));
    if (count > kMaxRows)
        return false;

    std::vector<FunctionType> rows;
    rows.reserve(std::size_t(count));
    for (int r = 0; r < count; ++r) {
        archive.TakeEntryText(QStringLiteral("Channel"), value, kMaxChannelChars);
        rows.push_back(ParseChannelLine(value));
    }

    // Starts from the present rates, so a rate whose key is absent stays. Unlike the EntryReader
    // integers, a key with an empty value sets the rate to 0.
    int rates[4] = {StorageRateWholePart, StorageRateFractPart, SampleRateWholePart, SampleRateFractPart};
    const char *const keys[4] = {"StorageRateWholePart", "StorageRateFractPart", "SampleRateWholePart",
                                 "SampleRateFractPart"};
    for (int k = 0; k < 4; ++k) {
        if (archive.TakeEntryText(QLatin1String(keys[k]), value))
            rates[k] = ParseInt(value);
    }

    Channels = std::move(rows);
    StorageRateWholePart = rates[0];
    StorageRateFractPart = rates[1];
    SampleRateWholePart = rates[2];
    SampleRateFractPart = rates[3];
    return true;
}

// Returns false for a null file or when a write failed; errors are asked for once, after the last
// entry. Keys must match those in LoadConfigText, and the series, model and input count written
// here are what loading checks against.
bool CInstConfig::SaveConfigText(QIODevice *file) const
{
    if (!file)
        return false;
    CProjectArchive archive(file);
    archive.WriteChars(QStringLiteral("[") + QString::fromUtf16(kSectionName) + QStringLiteral("]\r\n"));
    archive.WriteString(QString::fromUtf16(kSeries), QStringLiteral("InstrumentSeries"));
    WriteConfigTime(archive, RecordingStartTime, QStringLiteral("RecordingStartTime"));
    WriteConfigTime(archive, RecordingEndTime, QStringLiteral("RecordingEndTime"));
    archive.WriteInt(NetworkType, QStringLiteral("NetworkType"));
    archive.WriteInt(RecordingMode, QStringLiteral("RecordingMode"));
    archive.WriteInt(SurgeThreshold, QStringLiteral("SurgeThreshold"));
    archive.WriteInt(SagThreshold, QStringLiteral("SagThreshold"));
    archive.WriteInt(ThdFormat, QStringLiteral("ThdFormat"));
    archive.WriteInt(RecordingStartMode, QStringLiteral("RecordingStartMode"));
    archive.WriteWord(InstrumentModel, QStringLiteral("InstrumentModel"));
    archive.WriteWord(DateFormat, QStringLiteral("DateFormat"));
    archive.WriteInt(TimeFormat, QStringLiteral("TimeFormat"));
    archive.WriteInt(Language, QStringLiteral("Language"));
    archive.WriteWord(RemoteMode, QStringLiteral("RemoteMode"));
    archive.WriteWord(TcType, QStringLiteral("TcType"));
    archive.WriteInt(TempUnits, QStringLiteral("TempUnits"));
    archive.WriteInt(Filter, QStringLiteral("Filter"));
    archive.WriteInt(DefaultBaseFreq, QStringLiteral("DefaultBaseFreq"));
    archive.WriteInt(EnableCJC, QStringLiteral("EnableCJC"));
    archive.WriteInt(CPVersion, QStringLiteral("CPVersion"));
    archive.WriteInt(InvertPolarity, QStringLiteral("InvertPolarity"));
    archive.WriteWord(AutoPowerOff, QStringLiteral("AutoPowerOff"));
    FunctionTable.Save(archive);
    // Writes the count as it is, while the loop below is held to the array size.
    archive.WriteInt(NumInputs, QStringLiteral("NumInputs"));
    // The per-input arrays hold four inputs; a larger count cannot come back anyway.
    for (int n = 1; n <= InputsInFile(NumInputs); ++n) {
        const std::size_t i = std::size_t(n - 1);
        archive.WriteInt(InputGainChannel[i], InputKey("InputGainChannel", n));
        archive.WriteInt(UserGain[i], InputKey("UserGain", n));
        archive.WriteInt(UserPrecision[i], InputKey("UserPrecision", n));
        archive.WriteInt(UserOffset[i], InputKey("UserOffset", n));
        archive.WriteInt(UserOffsetPrec[i], InputKey("UserOffsetPrec", n));
        archive.WriteString(GetUserUnits(n - 1), InputKey("UserUnits", n));
        archive.WriteInt(LinearityLow[i], InputKey("LinearityLow", n));
        archive.WriteInt(LinearityHigh[i], InputKey("LinearityHigh", n));
        archive.WriteDouble(LinearityDisplayLow[i], InputKey("LinearityDisplayLow", n));
        archive.WriteDouble(LinearityDisplayHigh[i], InputKey("LinearityDisplayHigh", n));
        archive.WriteDouble(LinearityOffset[i], InputKey("LinearityOffset", n));
        archive.WriteDouble(LinearityScaler[i], InputKey("LinearityScaler", n));
    }
    return !archive.HasWriteError();
}

// Returns true only when the whole file was accepted. Apart from a null file, each refusal shows a
// message first, so callers need not show another.
bool CInstConfig::LoadConfigText(QIODevice *file)
{
    if (!file)
        return false;
    CProjectArchive archive(file);
    archive.ReadNextSection();   // the first section, whatever its name
    EntryReader read(archive);

    QString series;
    read.Text(QStringLiteral("InstrumentSeries"), series, kMaxSeriesChars);
    if (series != QString::fromUtf16(kSeries)) {
        QString text = LoadResString(kMsgOtherSeries);
        text.replace(QLatin1String("%1"), series);
        ShowMessageBox(text, QString(), MB_ICONEXCLAMATION);
        return false;
    }

    // Everything goes into a copy first, so a file turned down halfway leaves no trace.
    CInstConfig work(*this);

    QString value;
    const bool hasModel = read.Text(QStringLiteral("InstrumentModel"), value);
    const std::uint16_t fileModel = std::uint16_t(ParseInt(value));
    // A setup without a model yet takes the file's model, and its channel capacity and input count
    // from the model table. That count is set here because the NumInputs check further down
    // compares against it. A setup that has a model accepts only files of the same model.
    if (hasModel && work.InstrumentModel == 0) {
        work.InstrumentModel = fileModel;
        FindInstModel(fileModel, work.ModelRow);
        work.ChannelCapacity = work.ModelRow.words[kWordChannelCount];
        work.NumInputs = work.ModelRow.words[kWordInputCount];
    }
    if (!hasModel || fileModel != work.InstrumentModel) {
        ShowMessageBoxId(kMsgOtherModel, MB_ICONEXCLAMATION);
        return false;
    }

    qint64 start = work.RecordingStartTime;
    qint64 end = work.RecordingEndTime;
    if (!archive.ReadTime(start, QStringLiteral("RecordingStartTime"))
        || !archive.ReadTime(end, QStringLiteral("RecordingEndTime"))) {
        ShowUnusableFile(file);
        return false;
    }
    work.RecordingStartTime = start;
    work.RecordingEndTime = end;

    read.Int("NetworkType", work.NetworkType);
    read.Int("RecordingMode", work.RecordingMode);
    read.Int("SurgeThreshold", work.SurgeThreshold);
    read.Int("SagThreshold", work.SagThreshold);
    read.Int("ThdFormat", work.ThdFormat);
    read.Int("RecordingStartMode", work.RecordingStartMode);
    read.Word("DateFormat", work.DateFormat);
    read.Int("TimeFormat", work.TimeFormat);
    read.Int("Language", work.Language);
    read.Word("RemoteMode", work.RemoteMode);
    read.Word("TcType", work.TcType);
    read.Int("TempUnits", work.TempUnits);
    read.Int("Filter", work.Filter);
    read.Int("DefaultBaseFreq", work.DefaultBaseFreq);
    read.Int("EnableCJC", work.EnableCJC);
    read.Int("CPVersion", work.CPVersion);
    read.Flag("InvertPolarity", work.InvertPolarity);
    read.Word("AutoPowerOff", work.AutoPowerOff);
    read.Text(QStringLiteral("NumReports"), value);   // written by older versions; not used

    work.FunctionTable.Channels.clear();
    if (!work.FunctionTable.Load(archive)) {
        ShowUnusableFile(file);
        return false;
    }
    // The file does not carry the conversion; scaling and the alarm limits sent to the logger
    // need it, so it comes from the model's channel definition as when the setup is read.
    for (FunctionType &row : work.FunctionTable.Channels) {
        // A row whose definition is not found keeps the Conversion of 0 from ParseChannelLine and
        // does not fail the load.
        const int d = FindChannelDef(row.FunctionCode, row.FunctionIndex, work.InstrumentModel);
        if (d >= 0)
            row.Conversion = GetChannelDefConversion(d);
    }

    const bool hasInputs = read.Text(QStringLiteral("NumInputs"), value);
    // The count in the file is only compared, never stored: a file with 4 inputs is refused by a
    // setup with 2. All that was read up to here sits in the copy and is dropped with it.
    if (!hasInputs || ParseInt(value) != work.NumInputs) {
        ShowMessageBoxId(kMsgOtherModel, MB_ICONEXCLAMATION);
        return false;
    }

    for (int n = 1; n <= InputsInFile(work.NumInputs); ++n) {
        const std::size_t i = std::size_t(n - 1);
        read.Int(InputKey("InputGainChannel", n), work.InputGainChannel[i]);
        read.Int(InputKey("UserGain", n), work.UserGain[i]);
        read.Int(InputKey("UserPrecision", n), work.UserPrecision[i]);
        read.Int(InputKey("UserOffset", n), work.UserOffset[i]);
        read.Int(InputKey("UserOffsetPrec", n), work.UserOffsetPrec[i]);
        read.Text(InputKey("UserUnits", n), value, kMaxUnitChars);
        // Cleared first, so a short unit leaves no characters of a longer one behind it: "V" over
        // "kPa" must not become "VPa".
        work.UserUnits[i].fill(0);
        for (int k = 0; k < kMaxUnitChars && k < value.size(); ++k)
            work.UserUnits[i][std::size_t(k)] = value.at(k).unicode();
        read.Int(InputKey("LinearityLow", n), work.LinearityLow[i]);
        read.Int(InputKey("LinearityHigh", n), work.LinearityHigh[i]);
        double *const doubles[4] = {&work.LinearityDisplayLow[i], &work.LinearityDisplayHigh[i],
                                    &work.LinearityOffset[i], &work.LinearityScaler[i]};
        const char *const names[4] = {"LinearityDisplayLow", "LinearityDisplayHigh", "LinearityOffset",
                                      "LinearityScaler"};
        for (int k = 0; k < 4; ++k) {
            // Each of these entries holds a single number, so a decimal comma can be accepted
            // here, unlike in a channel line. A key that is present but empty sets 0.0, whereas
            // the integers above would keep their value.
            if (read.Text(InputKey(names[k], n), value))
                *doubles[k] = ParseDouble(value, true);
        }
    }
    // Reset on every successful load; neither saving nor loading has a key for it.
    work.UsesSamplePeriod = 0;

    *this = work;
    return true;
}
