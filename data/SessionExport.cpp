#include "data/SessionExport.h"

#include "data/ChannelDefTable.h"
#include "data/DataDecode.h"
#include "data/DataDecodeInternal.h"
#include "data/InstConfig.h"
#include "data/RecSession.h"
#include "data/RegisterMap.h"
#include "data/SnxFile.h"
#include "data/WaveformData.h"
#include "util/FileNameBytes.h"
#include "util/FilePaths.h"
#include "util/MessageBox.h"
#include "util/ResString.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace {

constexpr unsigned kMsgCannotSave = 269;
constexpr unsigned kMsgVersion = 308;

const char *const kHeaderKeys[SessionPropertiesType::FieldCount] = {
    "OperatorCompany", "OperatorAddress1", "OperatorAddress2", "OperatorCity", "OperatorEmail",
    "OperatorFax", "OperatorName", "OperatorPhone", "OperatorState", "OperatorZip",
    "SiteName", "SiteContact", "SiteAddress1", "SiteAddress2", "SiteCity",
    "SiteEmail", "SiteFax", "SitePhone", "SiteState", "SiteZip",
    "SiteComments", "SiteCustom",
};

QString Key(const char *text)
{
    return QString::fromLatin1(text);
}

void PutBigEndian16(std::vector<unsigned char> &out, unsigned value)
{
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
    out.push_back(static_cast<unsigned char>(value & 0xFF));
}

unsigned BigEndian16(const std::vector<unsigned char> &data, std::size_t pos)
{
    return unsigned(data[pos]) << 8 | unsigned(data[pos + 1]);
}

// The picture file whole; false when it cannot be opened or read to its end.
bool ReadPictureFile(const QString &path, std::vector<unsigned char> &out)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError || bytes.size() != f.size())
        return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

bool HasKey(const CSnxFile &file, const char *key)
{
    return file.HasKey(Key(key));
}

bool StartsWithNoCase(const QString &text, const char *prefix)
{
    return text.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

// Exception limits as text: one row per line, "type;inclusive;upper;lower;enabled", the
// limits with every digit they need to come back exact. A switched-off row (type -1) is a row
// like any other.
QString LimitNumber(double value)
{
    // The sign of a zero too.
    if (value == 0.0 && std::signbit(value))
        return QStringLiteral("-0");
    return QString::number(value, 'g', 17);
}

QString EncodeExceptionLimits(const std::vector<ExceptionLimitType> &limits)
{
    QString text;
    text.reserve(qsizetype(limits.size()) * 32);
    for (std::size_t k = 0; k < limits.size(); ++k) {
        const ExceptionLimitType &e = limits[k];
        if (k)
            text += QLatin1Char('\n');
        text += QString::number(e.ExceptionType) + QLatin1Char(';') + QString::number(e.Inclusive) + QLatin1Char(';')
                + LimitNumber(e.UpperLimit) + QLatin1Char(';') + LimitNumber(e.LowerLimit)
                + QLatin1Char(';') + QString::number(e.Enabled);
    }
    return text;
}

bool WholeInt(std::string_view field, int &out)
{
    const char *end = field.data() + field.size();
    const auto r = std::from_chars(field.data(), end, out);
    return !field.empty() && r.ec == std::errc() && r.ptr == end;
}

bool WholeDouble(std::string_view field, double &out)
{
    const char *end = field.data() + field.size();
    const auto r = std::from_chars(field.data(), end, out, std::chars_format::general);
    return !field.empty() && r.ec == std::errc() && r.ptr == end && std::isfinite(out);
}

} // namespace

bool ParseExceptionLimitRow(std::string_view row, ExceptionLimitType &e)
{
    std::string_view f[5];
    std::size_t field = 0, start = 0;
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (row[i] != ';')
            continue;
        if (field == 4)
            return false;
        f[field++] = row.substr(start, i - start);
        start = i + 1;
    }
    if (field != 4)
        return false;
    f[4] = row.substr(start);
    ExceptionLimitType r;
    if (!WholeInt(f[0], r.ExceptionType) || !WholeInt(f[1], r.Inclusive) || !WholeDouble(f[2], r.UpperLimit)
        || !WholeDouble(f[3], r.LowerLimit) || !WholeInt(f[4], r.Enabled))
        return false;
    // The kinds the page offers, and -1 for a row switched off there.
    if (r.ExceptionType < -1 || r.ExceptionType > 3 || (r.Enabled != 0 && r.Enabled != 1)
        || (r.ExceptionType == -1 && r.Enabled))
        return false;
    e.ExceptionType = r.ExceptionType;
    e.Inclusive = r.Inclusive;
    e.UpperLimit = r.UpperLimit;
    e.LowerLimit = r.LowerLimit;
    e.Enabled = r.Enabled;
    return true;
}

namespace {

// A stored line as text, its escapes undone.
QString StoredLineText(std::string_view stored)
{
    QString text;
    text.reserve(qsizetype(stored.size()));
    for (std::size_t i = 0; i < stored.size(); ++i) {
        char c = stored[i];
        if (c == '\\' && i + 1 < stored.size()) {
            const char next = stored[i + 1];
            if (next == 'r' || next == 'n' || next == '\\') {
                c = next == 'r' ? '\r' : next == 'n' ? '\n' : '\\';
                ++i;
            }
        }
        text += QLatin1Char(c);
    }
    return text;
}

} // namespace

ExceptionLimitRows ReadExceptionLimitRows(std::span<const unsigned char> stored)
{
    ExceptionLimitRows out;
    // The value as stored: a line ends at an escaped line feed (or a bare one), a text at a NUL.
    // Lines are read in place; escapes other than the line ends can only be in lines that are
    // no rows, whose text is undone for the message alone.
    const auto *b = reinterpret_cast<const char *>(stored.data());
    const std::size_t size = std::size_t(std::find(stored.begin(), stored.end(), 0) - stored.begin());
    if (size == 0)
        return out;
    std::size_t i = 0;
    for (std::size_t index = 0;; ++index) {
        std::size_t j = i, separator = 0;
        for (; j < size; ++j) {
            if (b[j] == '\n') {
                separator = 1;
                break;
            }
            if (b[j] == '\\' && j + 1 < size) {
                if (b[j + 1] == 'n') {
                    separator = 2;
                    break;
                }
                ++j;   // an escaped character is never a line end
            }
        }
        std::string_view row(b + i, std::min(j, size) - i);
        if (row.size() >= 2 && row.substr(row.size() - 2) == "\\r")
            row.remove_suffix(2);
        else if (!row.empty() && row.back() == '\r')
            row.remove_suffix(1);
        // A last line ending is not a row of its own.
        if (separator == 0 && row.empty() && index > 0)
            break;
        ExceptionLimitType e;
        const bool ok = ParseExceptionLimitRow(row, e);
        if (index < ExceptionLimitRows::kKeptRows) {
            out.rows.push_back(e);
            out.readable.push_back(ok);
            if (!ok && out.badTexts.size() < ExceptionLimitRows::kNamedRows)
                out.badTexts.push_back({index, StoredLineText(row), ok});
        } else {
            out.readableLater += ok ? 1 : 0;
            if (out.laterTexts.size() < ExceptionLimitRows::kNamedRows)
                out.laterTexts.push_back({index, StoredLineText(row), ok});
        }
        out.badCount += ok ? 0 : 1;
        ++out.lines;
        if (separator == 0)
            break;
        i = j + separator;
    }
    return out;
}

namespace {

// The edits an exported file keeps beside the recorded data. Values that do not fit the
// decoded session are passed over: the session then shows what the recorded data hold.
// The edits a save of this program wrote, read before the file's bytes go and applied once
// the session is decoded (they are checked against its channels and points).
struct SessionEdits
{
    bool hasLimits = false;
    ExceptionLimitRows limits;
    int first = -1;
    int last = -2;
    int included = 0;
    int table = 0;
};

SessionEdits ReadSessionEdits(CSnxFile &file)
{
    SessionEdits edits;
    edits.hasLimits = HasKey(file, "ExceptionLimits");
    if (edits.hasLimits) {
        const CValueBytes rows = file.GetByteSpan(Key("ExceptionLimits"));
        edits.limits = ReadExceptionLimitRows(rows.Span());
    }
    file.GetInt(edits.first, Key("ReportFirstPoint"), -1);
    file.GetInt(edits.last, Key("ReportLastPoint"), -2);
    file.GetInt(edits.included, Key("ReportIncluded"), 0);
    file.GetInt(edits.table, Key("ReportTable"), 0);
    return edits;
}

// The row of a channel as its recorded alarm gives it.
ExceptionLimitType AlarmLimitRow(CInstConfig &config, int ch)
{
    ChannelAlarmType alarm;
    config.FunctionTable.GetChannelAlarm(ch, alarm);
    ExceptionLimitType e;
    e.ExceptionType = alarm.AlarmType > 0 ? alarm.AlarmType - 1 : 0;
    e.Inclusive = alarm.AlarmInclusive;
    e.UpperLimit = alarm.HighLimit;
    e.LowerLimit = alarm.LowLimit;
    e.Enabled = alarm.AlarmType != 0 ? 1 : 0;
    return e;
}

// The rows that were passed over, named by their line in the key (from 1) and their text: rows
// that cannot be read, and rows beyond the session's channels.
void ReportSkippedLimitRows(const CRecSession &session, const ExceptionLimitRows &limits, int channels)
{
    const std::size_t kept = limits.rows.size();
    std::size_t readableBeyond = limits.readableLater;
    for (std::size_t k = std::size_t(channels); k < kept; ++k)
        readableBeyond += limits.readable[k] ? 1 : 0;
    const std::size_t skipped = limits.badCount + readableBeyond;
    if (skipped == 0)
        return;
    // The first skipped lines in line order: kept ones, then those after them.
    std::vector<ExceptionLimitRows::Line> named;
    std::size_t badSeen = 0;
    for (std::size_t k = 0; k < kept && named.size() < ExceptionLimitRows::kNamedRows; ++k) {
        if (limits.readable[k] && k < std::size_t(channels))
            continue;
        if (limits.readable[k])
            named.push_back({k, EncodeExceptionLimits({limits.rows[k]}), true});
        else if (badSeen < limits.badTexts.size())
            named.push_back(limits.badTexts[badSeen++]);
    }
    for (const ExceptionLimitRows::Line &later : limits.laterTexts)
        if (named.size() < ExceptionLimitRows::kNamedRows)
            named.push_back(later);
    constexpr int kShownChars = 60;
    QString list;
    for (const ExceptionLimitRows::Line &line : named) {
        QString text = line.text;
        if (text.size() > kShownChars)
            text = text.left(kShownChars) + QStringLiteral("...");
        list += FormatResString(line.readable ? Str::k3513_FilaSesionNo : Str::k3511_Fila,
                                {QString::number(line.index + 1), text});
        list += QLatin1Char('\n');
    }
    if (skipped > named.size())
        list += FormatResString(Str::k3512_FilasMas, {QString::number(skipped - named.size())});
    AppMessageBox(FormatResString(Str::k3510_ArchivoContieneFilas,
                                  {session.GetSessionName(), QString::number(skipped), list.trimmed()}),
                  MB_OK | MB_ICONWARNING);
}

void ApplySessionEdits(const SessionEdits &edits, CRecSession &session)
{
    CInstConfig *config = session.GetConfig();
    if (edits.hasLimits && !edits.limits.rows.empty()) {
        // Row k is enabled channel k's; a row that cannot be read leaves that channel its
        // recorded alarm, and the good rows still apply.
        const int channels = std::max(config->CountEnabledChannels(), 0);
        std::vector<ExceptionLimitType> limits;
        limits.reserve(std::size_t(channels));
        bool any = false;
        for (int k = 0; k < channels; ++k) {
            const int ch = config->GetEnabledChannel(k);
            const bool taken = std::size_t(k) < edits.limits.rows.size() && edits.limits.readable[std::size_t(k)];
            limits.push_back(taken ? edits.limits.rows[std::size_t(k)] : AlarmLimitRow(*config, ch));
            limits.back().Label = GetChannelDefLabel(config->GetChannelDefIndex(ch));
            any = any || taken;
        }
        if (any)
            session.BuildExceptionSpec(limits);
        ReportSkippedLimitRows(session, edits.limits, channels);
    }
    const ConfigStat *data = session.GetSessionData();
    const int points = data->Channels.empty() ? 0 : data->Channels.front().Series.GetNumDatapoints();
    // An empty range (last = first - 1) is one the user can have chosen too.
    if (edits.first >= 0 && edits.last >= edits.first - 1 && edits.last < points) {
        session.m_reportFirstPoint = edits.first;
        session.m_reportLastPoint = edits.last;
    }
    session.m_checked = edits.included != 0;
    session.m_includeMeasurementTable = edits.table != 0;
}

// The session's image with its name fields as the session has them now: the session name of
// the file's key, the instrument name and the location, in the configuration block (of a
// format that holds them) and in a names block after the header. Nothing else changes, and an
// image whose header cannot be read is written as it is.
std::vector<unsigned char> ImageWithNames(const std::vector<unsigned char> &image, int blockSize,
                                          const CInstConfig &config, const QString &sessionName)
{
    using namespace datadecode;
    constexpr int kNamesStart = 108, kNamesEnd = 342;   // session name to the location's text
    constexpr int kNamesBlockBytes = 171, kNamesSessionAt = 129;
    std::vector<unsigned char> out = image;
    HeaderLayout h;
    if (blockSize <= 0 || out.empty() || !IsHeaderType(out[0]) || ReadHeaderLayout(out, 0, blockSize, h) != kHeaderValid)
        return out;
    // Names that read back as they are keep their bytes (a logger's own padding included).
    auto same = [&](const CInstConfig &stored) {
        QString name = stored.SessionName;
        if (name.size() > 2 && name.endsWith(QLatin1String("%d")))
            name.chop(2);
        return name == sessionName && stored.InstrumentName == config.InstrumentName
               && stored.InstrumentLocation == config.InstrumentLocation;
    };
    CInstConfig stored;
    if (h.hasConfig && h.configLength >= kNamesEnd && Be16(out, h.configOffset) >= 5
        && stored.DecodeConfigBlock(out.data() + h.configOffset, h.configLength) && !same(stored)) {
        CInstConfig named = config;
        named.ConfigVersion = int(Be16(out, h.configOffset));
        named.SessionName = sessionName;
        std::uint16_t words[CInstConfig::kMaxBlockWords] = {};
        if (named.EncodeConfigBlock(words) * 2 >= kNamesEnd) {
            for (int b = kNamesStart; b < kNamesEnd; ++b)
                out[std::size_t(h.configOffset + b)] = std::uint8_t(b % 2 ? words[b / 2] & 0xFF : words[b / 2] >> 8);
        }
    }
    const std::size_t d = std::size_t(h.end / blockSize + 1) * std::size_t(blockSize);
    const bool namesBlock = d + kNamesBlockBytes <= out.size() && out[d] == kNamesBlock;
    if (namesBlock)
        ReadNamesBlock(out, int(d), blockSize, stored);
    if (namesBlock && !same(stored)) {
        auto wide = [&](std::size_t at, const QString &text) {
            for (int i = 0; i < 32; ++i) {
                const char16_t c = i < text.size() ? text[i].unicode() : 0;
                out[at + 2 * std::size_t(i)] = std::uint8_t(c >> 8);
                out[at + 2 * std::size_t(i) + 1] = std::uint8_t(c & 0xFF);
            }
        };
        wide(d + 1, config.InstrumentName);
        wide(d + 65, config.InstrumentLocation);
        const QByteArray name = sessionName.toLatin1().left(kNamesBlockBytes - kNamesSessionAt);
        for (int k = 0; k < kNamesBlockBytes - kNamesSessionAt; ++k)
            out[d + kNamesSessionAt + std::size_t(k)] = k < name.size() ? std::uint8_t(name[k]) : 0;
    }
    return out;
}

} // namespace

QString SessionHeaderKey(int i)
{
    if (i < 0 || i >= SessionPropertiesType::FieldCount)
        return QString();
    return Key(kHeaderKeys[i]);
}

void WriteSessionRecords(CSnxFile &file, SessionFileWriter writer, const SessionFileRecords &r)
{
    const QString version = r.version.isNull() ? LoadResString(kMsgVersion) : r.version;
    auto binary = [&file](const std::vector<unsigned char> &value, const char *key) {
        file.WriteByteVector(value, Key(key));
    };
    auto waveform = [&]() {
        if (!r.waveform.empty())
            binary(r.waveform, "Waveform");
    };

    switch (writer) {
    case SessionFileWriter::Export:
        file.WriteString(Key(kSessionGenerator), Key("GeneratedBy"));
        file.WriteString(QString::number(r.pageSize), Key("PageSize"));
        file.WriteString(version, Key("Version"));
        file.WriteString(r.serialText, Key("SN"));
        file.WriteString(r.sessionName, Key("SessionName"));
        file.WriteString(r.instrumentName, Key("InstName"));
        file.WriteString(r.instrumentLocation, Key("InstLoc"));
        file.WriteString(r.firmware, Key("InstFirmware"));
        for (int i = 0; i < SessionPropertiesType::FieldCount; ++i)
            file.WriteString(r.properties.Field(i), SessionHeaderKey(i));
        if (!r.exceptionLimits.empty())
            file.WriteString(EncodeExceptionLimits(r.exceptionLimits), Key("ExceptionLimits"));
        file.WriteInt(r.reportFirstPoint, Key("ReportFirstPoint"));
        file.WriteInt(r.reportLastPoint, Key("ReportLastPoint"));
        file.WriteInt(r.reportIncluded ? 1 : 0, Key("ReportIncluded"));
        file.WriteInt(r.reportTable ? 1 : 0, Key("ReportTable"));
        waveform();
        binary(r.configData, "ConfigData");
        if (r.includePicture) {
            file.WriteString(r.imageExt, Key("ImageExt"));
            binary(r.image, "Image");
        }
        break;
    case SessionFileWriter::Download:
        file.WriteString(r.serialText, Key("SN"));
        file.WriteInt(r.pageSize, Key("PageSize"));
        file.WriteString(version, Key("Version"));
        binary(r.configData, "ConfigData");
        break;
    case SessionFileWriter::RecordingButton:
        file.WriteString(r.serialText, Key("SN"));
        file.WriteInt(r.pageSize, Key("PageSize"));
        file.WriteString(r.sessionName, Key("SessionName"));
        file.WriteString(r.instrumentName, Key("InstName"));
        file.WriteString(r.instrumentLocation, Key("InstLoc"));
        file.WriteString(version, Key("Version"));
        // The logger's firmware, which a downloaded session shows too.
        if (!r.firmware.isEmpty())
            file.WriteString(r.firmware, Key("InstFirmware"));
        waveform();
        binary(r.configData, "ConfigData");
        break;
    case SessionFileWriter::RecordingReconfigure:
        file.WriteInt(r.pageSize, Key("PageSize"));
        file.WriteString(version, Key("Version"));
        file.WriteString(r.serialText, Key("SN"));
        file.WriteString(r.instrumentName, Key("InstName"));
        file.WriteString(r.instrumentLocation, Key("InstLoc"));
        if (!r.firmware.isEmpty())
            file.WriteString(r.firmware, Key("InstFirmware"));
        waveform();
        binary(r.configData, "ConfigData");
        break;
    }
}

bool WriteSessionFileTo(QIODevice &out, SessionFileWriter writer, const SessionFileRecords &records)
{
    CSnxFile snx;
    try {
        const qint64 lineLength = qint64(std::strlen(kSessionProgramLine));
        if (out.write(kSessionProgramLine, lineLength) != lineLength)
            throw CSnxFileException("write failed");
        snx.Attach(&out);
        WriteSessionRecords(snx, writer, records);
        snx.Detach();
    } catch (const CSnxFileException &) {
        snx.Detach();
        return false;
    }
    return true;
}

namespace {

// A link is followed to the file it names, which is the one replaced; empty when it names none.
QString SessionFileTarget(const QString &path)
{
    struct stat st {};
    if (::lstat(FileNameToBytes(path).constData(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char *real = ::realpath(FileNameToBytes(path).constData(), nullptr);
    if (!real)
        return QString();
    const QString target = FileNameFromBytes(QByteArray(real));
    std::free(real);
    return target;
}

} // namespace

bool SaveSessionFile(const QString &path, SessionFileWriter writer, const SessionFileRecords &records)
{
    if (path.isEmpty())
        return false;
    // Written beside the file under its own bytes (a name need not be UTF-8), taking its place
    // when whole.
    const QString target = SessionFileTarget(path);
    if (target.isEmpty())
        return false;
    CFileReplacement out(target);
    QIODevice *device = out.Device();
    return device && WriteSessionFileTo(*device, writer, records) && out.Commit();
}

QString PathFindExtension(const QString &path)
{
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot < slash)
        return QString();
    return path.mid(dot);
}

bool IsSafePictureExtension(const QString &ext)
{
    if (ext.size() < 2 || ext.size() > 9 || ext[0] != QLatin1Char('.'))
        return false;
    for (qsizetype i = 1; i < ext.size(); ++i) {
        const char16_t c = ext[i].unicode();
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        if (!ok)
            return false;
    }
    return true;
}

bool WriteSessionPicture(const std::vector<unsigned char> &image, const QString &ext, QString &path)
{
    if (image.empty() || !IsSafePictureExtension(ext))
        return false;
    QString name;
    if (!MakeTempFileName(ext, name))
        return false;
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    const qint64 size = qint64(image.size());
    if (f.write(reinterpret_cast<const char *>(image.data()), size) != size) {
        f.close();
        f.remove();
        return false;
    }
    f.close();
    path = name;
    return true;
}

bool BuildWaveformList(int modelId, const std::vector<std::vector<unsigned char>> &blocks,
                       std::vector<unsigned char> &out)
{
    out.clear();
    if (blocks.size() > std::size_t(kMaxWaveformCaptures))
        return false;
    std::size_t total = 4;
    for (const auto &b : blocks)
        total += b.size();
    out.reserve(total);
    PutBigEndian16(out, unsigned(modelId) & 0xFFFF);
    PutBigEndian16(out, unsigned(blocks.size()));
    for (const auto &b : blocks)
        out.insert(out.end(), b.begin(), b.end());
    return true;
}

bool BuildWaveformList(int modelId, const std::vector<std::unique_ptr<CWaveformData>> &captures,
                       std::vector<unsigned char> &out)
{
    std::vector<std::vector<unsigned char>> blocks;
    blocks.reserve(captures.size());
    for (const auto &c : captures)
        blocks.emplace_back(c->m_rawBlock.begin(), c->m_rawBlock.end());
    return BuildWaveformList(modelId, blocks, out);
}

long long WaveformBlockLength(const std::vector<unsigned char> &data, std::size_t pos)
{
    // Channel count at +2, samples per channel at +4 + 8n.
    if (pos > data.size() || data.size() - pos < 4)
        return -1;
    const long long n = BigEndian16(data, pos + 2);
    const long long countAt = 4 + 8 * n;
    if (countAt + 2 > (long long)(data.size() - pos))
        return -1;
    const long long samples = BigEndian16(data, pos + std::size_t(countAt));
    const long long length = 14 + 8 * n + 2 * n * samples;
    if (length > (long long)(data.size() - pos))
        return -1;
    return length;
}

int CRecSession::GetPageSize() const
{
    const CInstConfig *config = GetConfig();
    const int pageSize = config ? RegisterMap::Word(config->IdentityRegs, RegisterMap::Dir::PageSize) : 0;
    return pageSize > 0 ? pageSize : m_loadedPageSize;
}

bool MakeSessionFileRecords(const CRecSession &session, SessionFileRecords &r)
{
    const CInstConfig *config = session.GetConfig();
    // Without a configuration or a block size the file could not be opened again.
    if (!config || session.GetPageSize() <= 0)
        return false;
    r = SessionFileRecords();
    r.pageSize = session.GetPageSize();
    r.serialText = config->GetSerialNumberText();
    // The decoded data's name, which showing the session and editing its properties keep to the
    // shown one; a session never shown has none yet.
    r.sessionName = session.GetSessionData()->Name;
    if (r.sessionName.isEmpty())
        r.sessionName = session.GetShownSessionName();
    r.instrumentName = config->InstrumentName;
    r.instrumentLocation = config->InstrumentLocation;
    r.firmware = session.GetFirmwareText();
    CopyHeaderToSessionProperties(session.Header(), r.properties);
    r.exceptionLimits = session.GetExceptionLimits();
    r.reportFirstPoint = session.m_reportFirstPoint;
    r.reportLastPoint = session.m_reportLastPoint;
    r.reportIncluded = session.m_checked;
    r.reportTable = session.m_includeMeasurementTable;
    if (!session.GetWaveforms().empty()
        && !BuildWaveformList(config->InstrumentModel, session.GetWaveforms(), r.waveform))
        return false;
    // The names inside the recorded data agree with the file's keys. An image kept in the file it
    // came from is read again; a file changed since cannot give it back.
    std::vector<unsigned char> image;
    if (!session.GetSessionData()->Image.Read(image))
        return false;
    r.configData = ImageWithNames(image, r.pageSize, *config, r.sessionName);
    if (session.m_includePicture) {
        r.includePicture = true;
        r.imageExt = PathFindExtension(session.GetPicturePath());
        // A picture chosen but unreadable is a failed save, not a file without it.
        if (!session.GetPicturePath().isEmpty() && !ReadPictureFile(session.GetPicturePath(), r.image))
            return false;
    }
    return true;
}

int CRecSession::ExportSessionFile(const QString *path)
{
    if (!path)
        return 0;
    // A file the user may not replace is named with the reason, and nothing is written.
    const QString target = SessionFileTarget(*path);
    if (!target.isEmpty() && RefuseReplacement(target))
        return 0;
    SessionFileRecords r;
    if (!MakeSessionFileRecords(*this, r) || !SaveSessionFile(*path, SessionFileWriter::Export, r)) {
        AppMessageBoxId(kMsgCannotSave, MB_OK);
        return 0;
    }
    return 1;
}

int CRecSession::LoadSessionData(std::vector<unsigned char> &configData, const std::vector<unsigned char> &waveform,
                                 int pageSize)
{
    // The decoder takes the image over: a session that spans it keeps it without a copy.
    return LoadDecoded(waveform, pageSize, [&](CDataDecode &decoder) { decoder.Decode(std::move(configData), pageSize); });
}

int CRecSession::LoadSessionData(std::span<const unsigned char> configData, const std::vector<unsigned char> &waveform,
                                 int pageSize, std::shared_ptr<const CFileStretch> file,
                                 const std::function<void(long long)> &passed)
{
    return LoadDecoded(waveform, pageSize, [&](CDataDecode &decoder) {
        if (file)
            decoder.m_passed = passed;
        decoder.Decode(configData, pageSize, std::move(file));
    });
}

int CRecSession::LoadDecoded(const std::vector<unsigned char> &waveform, int pageSize,
                             const std::function<void(CDataDecode &)> &decode)
{
    if (waveform.size() >= 4) {
        const short model = short(BigEndian16(waveform, 0));
        const unsigned n = BigEndian16(waveform, 2);
        std::size_t p = 4;
        for (unsigned i = 0; i < n; ++i) {
            const long long length = WaveformBlockLength(waveform, p);
            if (length < 0)
                break;   // the rest of the list is cut: keep what came before
            CWaveformData capture;
            capture.Reset();
            if (capture.Decode(waveform.data() + p, int(length), model) == 1)
                AddWaveform(capture);
            // A block the capture rejects is skipped, not read again.
            p += std::size_t(length);
        }
    }

    m_data.reset();
    // The block size comes from the file: bound it before it drives the padding.
    if (pageSize <= 0 || pageSize > kMaxSessionPageSize)
        return 2;
    CDataDecode decoder;
    // Only the first session is kept: the walk ends after it. Its series are bounded in bytes,
    // which decides before they grow; the padding of a long event recording is not cut short.
    decoder.m_nMaxSessions = 1;
    decoder.m_maxSeriesBytes = kMaxSeriesBytes;
    decoder.m_nMaxEventPoints = s_eventPointLimit > 0 ? s_eventPointLimit
                                                      : int(std::min<std::size_t>(kMaxSeriesBytes / 4, INT_MAX - 1));
    // A cut image still gives the sessions decoded before the cut: they are kept.
    decode(decoder);
    if (decoder.TooLarge())
        return kLoadTooLarge;
    std::vector<std::unique_ptr<ConfigStat>> sessions = decoder.TakeSessions();
    // The decoder's sessions are ours: the first is taken over instead of copied.
    if (!sessions.empty() && sessions.front())
        TakeSessionData(std::move(sessions.front()));
    if (!m_data || !m_data->Config)
        return 2;
    const CInstConfig &config = *m_data->Config;
    m_storagePeriod = double(std::uint32_t(config.FunctionTable.StorageRateWholePart))
                      + double(std::uint32_t(config.FunctionTable.StorageRateFractPart)) / 65536.0;
    m_loadedPageSize = pageSize;
    return 1;
}

int CheckSessionFileAcceptance(CSnxFile &file)
{
    if (std::size_t(file.GetFileSize()) <= std::strlen(kSessionProgramLine))
        return 623;
    QString app;
    file.GetString(app, Key("AppName"));
    if (StartsWithNoCase(app, "Tsr.exe"))
        return 0;
    if (!StartsWithNoCase(app, "VQ.exe"))
        return 624;
    QString generator;
    file.GetString(generator, Key("GeneratedBy"));
    int pageSize = 10;
    file.GetInt(pageSize, Key("PageSize"), 10);
    return generator == QLatin1String(kSessionGenerator) || pageSize >= 264 ? 0 : 624;
}

int ReadSessionFileInto(CSnxFile &file, CRecSession &session, bool writePicture)
{
    QString text;
    file.GetString(text, Key("Version"));
    session.SetFileVersion(text);
    file.GetString(text, Key("InstFirmware"));
    session.SetFirmwareText(text);
    file.GetString(text, Key("GeneratedBy"));
    session.m_writtenByThisProgram = !text.isEmpty();
    session.m_present = true;

    // Everything the session takes from the file is taken first. The image is decoded where the
    // file's bytes lie and is not kept: the session keeps its place in the file, and the memory
    // of what the decode has passed goes back as it goes.
    CValueBytes stored = file.GetByteSpan(Key("ConfigData"));
    std::shared_ptr<const CFileStretch> stretch =
        stored.empty() ? nullptr : CFileStretch::Of(file.GetFile(), stored.FileOffset(), stored.Span());
    const CValueBytes waveformBytes = file.GetByteSpan(Key("Waveform"));
    const std::vector<unsigned char> waveform = waveformBytes.Copy();
    int pageSize = 10;
    file.GetInt(pageSize, Key("PageSize"), 10);
    QString ext;
    file.GetString(ext, Key("ImageExt"));
    std::vector<unsigned char> image;
    if (writePicture && !ext.isEmpty()) {
        const CValueBytes picture = file.GetByteSpan(Key("Image"));
        image = picture.Copy();
    }
    std::optional<QString> sessionName, instrumentName, instrumentLocation;
    auto optionalText = [&file](const char *key, std::optional<QString> &out) {
        if (HasKey(file, key)) {
            out.emplace();
            file.GetString(*out, Key(key));
        }
    };
    optionalText("SessionName", sessionName);
    optionalText("InstName", instrumentName);
    optionalText("InstLoc", instrumentLocation);
    SessionPropertiesType properties;
    for (int i = 0; i < SessionPropertiesType::FieldCount; ++i)
        file.GetString(properties.Field(i), SessionHeaderKey(i));
    // Only the export writes "ImageExt", and only for a session whose picture goes with it.
    session.m_includePicture = HasKey(file, "ImageExt");
    const SessionEdits edits = ReadSessionEdits(file);
    file.ReleaseValues();

    // An image of exactly two blocks and five bytes counts as holding no session.
    const long long emptySize = 2LL * pageSize + 5;
    if ((long long)stored.size() == emptySize)
        return 2;
    const int loaded = session.LoadSessionData(stored.Span(), waveform, pageSize, std::move(stretch),
                                               [&stored](long long passed) {
                                                   if (passed > 0)
                                                       stored.GiveBackBefore(std::size_t(passed));
                                               });
    stored = CValueBytes();
    if (loaded != 1)
        return loaded == CRecSession::kLoadTooLarge ? loaded : 2;

    // Only a session that is kept gets its picture file.
    if (!image.empty()) {
        QString picture;
        if (WriteSessionPicture(image, ext, picture))
            session.SetPicturePath(picture);
    }

    // The names come from the file when it has them; the download's files carry none, and
    // then those of the image's names block stay.
    ConfigStat *data = session.GetSessionData();
    CInstConfig *config = session.GetConfig();
    if (sessionName)
        data->Name = *sessionName;
    // The name the save wrote is the one the user gave; the recorded data keep the name the
    // logger had. Other writers' files keep showing the recorded one.
    if (session.m_writtenByThisProgram && !data->Name.isEmpty())
        config->SessionName = data->Name;
    if (instrumentName)
        config->InstrumentName = *instrumentName;
    if (instrumentLocation)
        config->InstrumentLocation = *instrumentLocation;
    CopySessionPropertiesToHeader(properties, session.Header());
    if (session.m_writtenByThisProgram)
        ApplySessionEdits(edits, session);
    return 1;
}
