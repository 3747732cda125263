#include "data/SessionExport.h"

#include "data/ChannelDefTable.h"
#include "data/DataDecode.h"
#include "data/DataDecodeInternal.h"
#include "data/InstConfig.h"
#include "data/RecSession.h"
#include "data/RegisterMap.h"
#include "data/SnxFile.h"
#include "data/WaveformData.h"
#include "util/FilePaths.h"
#include "util/MessageBox.h"
#include "util/ResString.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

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

bool StartsWithNoCase(const QString &text, const char *prefix)
{
    return text.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

// Exception limits as text: one row per line, "type;inclusive;upper;lower;enabled", the
// limits with every digit they need to come back exact.
QString EncodeExceptionLimits(const std::vector<ExceptionLimitType> &limits)
{
    QStringList rows;
    for (const ExceptionLimitType &e : limits) {
        rows << QStringLiteral("%1;%2;%3;%4;%5")
                    .arg(e.ExceptionType)
                    .arg(e.Inclusive)
                    .arg(QString::number(e.UpperLimit, 'g', 17), QString::number(e.LowerLimit, 'g', 17))
                    .arg(e.Enabled);
    }
    return rows.join(QLatin1Char('\n'));
}

// The rows of an "ExceptionLimits" text; false when any row is not one this program wrote.
bool DecodeExceptionLimits(const QString &text, std::vector<ExceptionLimitType> &out)
{
    out.clear();
    for (const QString &row : text.split(QLatin1Char('\n'))) {
        const QStringList f = row.split(QLatin1Char(';'));
        if (f.size() != 5)
            return false;
        bool ok[5] = {};
        ExceptionLimitType e;
        e.ExceptionType = f[0].toInt(&ok[0]);
        e.Inclusive = f[1].toInt(&ok[1]);
        e.UpperLimit = f[2].toDouble(&ok[2]);
        e.LowerLimit = f[3].toDouble(&ok[3]);
        e.Enabled = f[4].toInt(&ok[4]);
        if (!std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; }) || e.ExceptionType < 0
            || e.ExceptionType > 3 || !std::isfinite(e.UpperLimit) || !std::isfinite(e.LowerLimit))
            return false;
        out.push_back(e);
    }
    return true;
}

// The edits an exported file keeps beside the recorded data. Values that do not fit the
// decoded session are passed over: the session then shows what the recorded data hold.
// The edits a save of this program wrote, read before the file's bytes go and applied once
// the session is decoded (they are checked against its channels and points).
struct SessionEdits
{
    QString limits;
    int first = -1;
    int last = -2;
    int included = 0;
    int table = 0;
};

SessionEdits ReadSessionEdits(CSnxFile &file)
{
    SessionEdits edits;
    file.GetString(edits.limits, Key("ExceptionLimits"));
    file.GetInt(edits.first, Key("ReportFirstPoint"), -1);
    file.GetInt(edits.last, Key("ReportLastPoint"), -2);
    file.GetInt(edits.included, Key("ReportIncluded"), 0);
    file.GetInt(edits.table, Key("ReportTable"), 0);
    return edits;
}

void ApplySessionEdits(const SessionEdits &edits, CRecSession &session)
{
    CInstConfig *config = session.GetConfig();
    std::vector<ExceptionLimitType> limits;
    if (!edits.limits.isEmpty() && DecodeExceptionLimits(edits.limits, limits)
        && int(limits.size()) == config->CountEnabledChannels()) {
        for (std::size_t k = 0; k < limits.size(); ++k)
            limits[k].Label = GetChannelDefLabel(config->GetChannelDefIndex(config->GetEnabledChannel(int(k))));
        session.BuildExceptionSpec(limits);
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

bool HasKey(const CSnxFile &file, const char *key)
{
    const QString k = Key(key);
    for (const CSnxFile::sInfo &e : file.GetEntries()) {
        if (e.key == k)
            return true;
    }
    return false;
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
        waveform();
        binary(r.configData, "ConfigData");
        break;
    case SessionFileWriter::RecordingReconfigure:
        file.WriteInt(r.pageSize, Key("PageSize"));
        file.WriteString(version, Key("Version"));
        file.WriteString(r.serialText, Key("SN"));
        file.WriteString(r.instrumentName, Key("InstName"));
        file.WriteString(r.instrumentLocation, Key("InstLoc"));
        waveform();
        binary(r.configData, "ConfigData");
        break;
    }
}

bool SaveSessionFile(const QString &path, SessionFileWriter writer, const SessionFileRecords &records)
{
    if (path.isEmpty())
        return false;
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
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
        out.cancelWriting();
        return false;
    }
    return CommitSaveFile(out);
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
    if (s_eventPointLimit > 0)
        decoder.m_nMaxEventPoints = s_eventPointLimit;
    // A cut image still gives the sessions decoded before the cut: they are kept.
    decode(decoder);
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
        return 2;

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
