#include "ReferenceDecode.h"

#include "ReferenceDecodeInternal.h"
#include "data/InstModelTable.h"
#include "data/RegisterMap.h"
#include "util/MessageBox.h"
#include "util/ResString.h"
#include "util/StreamString.h"

#include <QDate>

#include <cmath>
#include <stdexcept>
#include <utility>

namespace refdecode {


using namespace refdatadecode;

ChannelDataType::ChannelDataType(ChannelDataType &&other) noexcept
    : Series(other.Series), Reserved(other.Reserved), FunctionCode(other.FunctionCode),
      FunctionIndex(other.FunctionIndex), DataKind(other.DataKind), ValueWidth(other.ValueWidth),
      PropertyText(other.PropertyText), Name(other.Name), Events(std::move(other.Events))
{
    other.Events.clear();
}

ChannelDataType &ChannelDataType::operator=(ChannelDataType &&other) noexcept
{
    if (this != &other) {
        Series = other.Series;
        Reserved = other.Reserved;
        FunctionCode = other.FunctionCode;
        FunctionIndex = other.FunctionIndex;
        DataKind = other.DataKind;
        ValueWidth = other.ValueWidth;
        PropertyText = other.PropertyText;
        Name = other.Name;
        Events = std::move(other.Events);
        other.Events.clear();
    }
    return *this;
}

ConfigStat::ConfigStat(const ConfigStat &other)
    : Config(other.Config ? std::make_unique<CInstConfig>(*other.Config) : nullptr), Image(other.Image),
      Name(other.Name), Channels(other.Channels)
{
}

ConfigStat &ConfigStat::operator=(const ConfigStat &other)
{
    if (this != &other) {
        Config = other.Config ? std::make_unique<CInstConfig>(*other.Config) : nullptr;
        Image = other.Image;
        Name = other.Name;
        Channels = other.Channels;
    }
    return *this;
}

void GetChannelInputRange(int modelId, int channel, int &lower, int &upper)
{
    lower = -2147483647 - 1;
    upper = 2147483647;
    auto set = [&](int lo, int hi) {
        lower = lo;
        upper = hi;
    };
    switch (modelId) {
    case 5207: case 5208: case 5244: case 5213: case 5271: case 5742: case 5732: set(-11000, 11000); break;
    case 5305: case 5306: set(-1, 6600); break;
    case 5357: set(-9600, 9600); break;
    case 5276: set(-9350, 9350); break;
    case 5450:
        if (channel == 0)
            set(-11000, 11000);
        else if (channel == 1)
            set(-6600, 6600);
        break;
    case 5452:
        if (channel == 0 || channel == 1)
            set(-6600, 6600);
        else if (channel == 2 || channel == 3)
            set(-11000, 11000);
        break;
    case 5470: case 5620: set(-6600, 6600); break;
    default: break;
    }
}

CDataDecode::CDataDecode() = default;

// Sessions still held are owned here and go with the decoder; the ones handed out are the caller's.
CDataDecode::~CDataDecode() = default;

std::vector<std::unique_ptr<ConfigStat>> CDataDecode::TakeSessions()
{
    std::vector<std::unique_ptr<ConfigStat>> out;
    out.swap(m_sessions);
    return out;
}

ConfigStat *CDataDecode::Current()
{
    if (m_sessions.empty())
        return nullptr;
    return m_sessions.back().get();
}

void CDataDecode::ReportProgress(int block, int imageLength)
{
    if (!m_progress || m_nBlockSize <= 0)
        return;
    const int blocks = imageLength / m_nBlockSize;
    int p = blocks > 0 ? int(double(block) / blocks * 100.0) : 100;
    m_progress(p < 0 ? 0 : (p > 100 ? 100 : p));
}

int CDataDecode::Decode(std::vector<std::uint8_t> &&image, int blockSize)
{
    m_bOwnsImage = true;
    const int result = Decode(image, blockSize);
    m_bOwnsImage = false;
    return result;
}

int CDataDecode::Decode(std::vector<std::uint8_t> &image, int blockSize)
{
    if (blockSize <= 0)
        return kNothingDone;
    m_nBlockSize = blockSize;
    const std::size_t b = std::size_t(blockSize);
    const std::size_t padded = (image.size() + b - 1) / b * b;
    // Offsets are ints throughout; an image beyond that is not a logger memory.
    if (padded > std::size_t(0x7FFFFFFF) - 4 * b)
        return kTruncated;
    image.resize(padded, 0);
    const int L = int(padded);
    const int B = blockSize;
    m_nCurrentSession = 0;
    m_bVersionReported = false;
    if (L == 0)
        return kDecoded;

    int pos = 0;
    while (pos < L) {
        m_sessions.push_back(std::make_unique<ConfigStat>());
        // Room for every channel and the derived one: a series is copied when its list grows.
        m_sessions.back()->Channels.reserve(std::size_t(kMaxChannels) + 1);
        const int start = pos;
        const int t = image[std::size_t(pos)];
        int next = pos + B;
        if (IsHeaderType(t)) {
            if (L - pos < 2 * B) {
                m_sessions.pop_back();
                return kTruncated;
            }
            HeaderLayout h;
            const int shape = ReadHeaderLayout(image, pos, B, h);
            if (shape == kHeaderTruncated) {
                m_sessions.pop_back();
                return kTruncated;
            }
            if (shape == kHeaderValid)
                next = ParseSessionHeader(pos, image);
        }
        if (next == -1) {
            m_sessions.pop_back();
            return kTruncated;
        }
        // The walk always moves on, whatever a corrupt session reports.
        if (next <= start)
            next = start + B;
        ConfigStat *session = m_sessions.back().get();
        if (session->Channels.empty()) {
            m_sessions.pop_back();
        } else {
            FinishSession(*session, start, next > L ? L : next, image);
            ++m_nCurrentSession;
        }
        pos = next;
    }
    return kDecoded;
}

int CDataDecode::ParseSessionHeader(int position, std::vector<std::uint8_t> &image)
{
    const int L = int(image.size());
    if (m_nModelId == 0 && position >= 0 && position + 15 <= L) {
        const unsigned version = Be16(image, position + 3);
        if (version < 1 || version > 3) {
            // One box per image: a corrupt memory must not bring up one per block.
            if (!m_bVersionReported)
                ShowMessageBoxId(Str::k147_FormatoConfiguracionDesconocido, MB_ICONSTOP);
            m_bVersionReported = true;
        } else {
            m_nModelId = int(Be16(image, position + 7));
            m_nSerialNumber = Be32(image, position + 9);
            m_nIdentityWord = std::uint16_t(Be16(image, position + 13));
        }
    }
    return ParseConfigBlock(position, image);
}

int CDataDecode::ParseConfigBlock(int position, std::vector<std::uint8_t> &image)
{
    ConfigStat *session = Current();
    if (!session)
        return position + m_nBlockSize;
    const int L = int(image.size());
    const int B = m_nBlockSize;
    HeaderLayout h;
    const HeaderShape shape = ReadHeaderLayout(image, position, B, h);
    if (shape == kHeaderTruncated)
        return -1;
    if (shape == kHeaderNot)
        return position + B;

    session->Config = std::make_unique<CInstConfig>();
    CInstConfig &config = *session->Config;
    std::vector<std::uint16_t> words(std::size_t(CInstConfig::kIdentityWords), 0);
    words[RegisterMap::Dir::ModelId] = std::uint16_t(m_nModelId);
    words[RegisterMap::Dir::SerialHigh] = std::uint16_t(m_nSerialNumber >> 16);
    words[RegisterMap::Dir::SerialLow] = std::uint16_t(m_nSerialNumber & 0xFFFF);
    words[RegisterMap::Dir::Firmware] = m_nIdentityWord;
    config.SetIdentityWords(words);

    const std::vector<std::uint8_t> setup(image.begin() + h.setupOffset,
                                          image.begin() + h.setupOffset + h.setupLength);
    if (h.hasConfig) {
        config.DecodeConfigBlock(image.data() + h.configOffset, h.configLength);
    } else {
        for (int &r : config.InputGainChannel)
            r = 0;
    }
    if (h.inputs == 0 || h.inputs > 4)
        return h.inputsOffset + 2;

    struct Descriptor
    {
        int w1, w2, w3;
    };
    Descriptor descriptors[4];
    for (int j = 0; j < h.inputs; ++j) {
        const int p = h.inputsOffset + 2 + 6 * j;
        descriptors[j] = {int(Be16(image, p)), int(Be16(image, p + 2)), int(Be16(image, p + 4))};
    }
    config.DecodeSetupBlock(setup.data(), int(setup.size()), true);
    if (m_nModelId == 0)
        m_nModelId = config.InstrumentModel;
    for (int j = 0; j < h.inputs; ++j) {
        const int k = config.GetEnabledChannel(j);
        // Only the four inputs have range tables.
        if (k < 0 || k >= CInstConfig::kInputs)
            continue;
        for (int r = 0; r < CInstConfig::kRanges; ++r) {
            config.RangeTableA[std::size_t(k)][std::size_t(r)] = descriptors[j].w1;
            config.RangeTableB[std::size_t(k)][std::size_t(r)] = descriptors[j].w2;
            config.RangeTableC[std::size_t(k)][std::size_t(r)] = descriptors[j].w3;
            config.RangeScaleCode[std::size_t(k)][std::size_t(r)] = descriptors[j].w3;
        }
    }
    config.ConvertAlarmLimits();

    // The data starts at the block after the one holding the header's last byte, however
    // many blocks the header runs over; the record decoders start one block after what they get.
    const int D = (h.end / B + 1) * B;
    if (D >= L)
        return DecodeDataRecords(D - 1, &config, image);
    const int lead = image[std::size_t(D)];
    if ((lead & 0x0F) == 4)
        return DecodeEventRecords(D - 1, &config, image);
    if (lead == kNamesBlock) {
        ReadNamesBlock(image, D, B, config);
        const long long after = (long long)D + B;
        if (after < L && (image[std::size_t(after)] & 0x0F) == 4)
            return DecodeEventRecords(D + B - 1, &config, image);
        return DecodeDataRecords(D + B - 1, &config, image);
    }
    return DecodeDataRecords(D - 1, &config, image);
}

void CDataDecode::FinishSession(ConfigStat &session, int start, int end, std::vector<std::uint8_t> &image)
{
    CInstConfig *config = session.Config.get();
    if (config) {
        if (config->IdentityRegs.size() <= std::size_t(RegisterMap::Dir::PageSize))
            config->IdentityRegs.resize(std::size_t(CInstConfig::kIdentityWords), 0);
        config->IdentityRegs[RegisterMap::Dir::PageSize] = std::uint16_t(m_nBlockSize);
    }
    // The whole of the session's blocks, so that a stored session decodes back unchanged.
    // A session that spans an image handed over takes it whole; nothing is read after it.
    if (m_bOwnsImage && start == 0 && std::size_t(end) == image.size())
        session.Image = std::move(image);
    else if (end > start)
        session.Image.assign(image.begin() + start, image.begin() + end);

    if (config && config->RecordingMode == 1) {
        for (ChannelDataType &channel : session.Channels)
            JoinContinuingRecords(channel.Series);
        if (!session.Channels.empty() && session.Channels[0].Series.GetNumRecords() > 0) {
            CTime t;
            double f = 0.0;
            session.Channels[0].Series.GetStartTimeOfRecord(t, f, 0);
            config->RecordingStartTime = t.GetTime();
        }
    }

    // Room reserved for records that ended early goes back.
    for (ChannelDataType &channel : session.Channels)
        channel.Series.ReleaseSpareValues();

    for (ChannelDataType &channel : session.Channels) {
        if (!config)
            break;
        const int c = channel.Series.GetChannelNumber();
        try {
            channel.Series.SetPrecisionExp(config->GetChannelPrecision(c));
        } catch (const std::out_of_range &) {
            channel.Series.SetPrecisionExp(0);
        }
        ChannelAlarmType alarm;
        config->FunctionTable.GetChannelAlarm(c, alarm);
        int type = alarm.AlarmType;
        if (type > 3)
            type = 3;
        if (type < 0)
            type = 0;
        channel.Series.SetAlarmValues(eAlarmType(type), alarm.LowLimit, alarm.HighLimit);
    }
}

QString MakeDefaultSessionName(int modelId, int sessionIndex, const CInstConfig *config)
{
    const QString code = GetInstModelCode(modelId);
    QString serial;
    if (config) {
        serial = config->GetSerialNumberText();
    } else {
        const CInstConfig fresh;
        serial = fresh.GetSerialNumberText();
    }
    const QDate today = QDate::currentDate();
    QString text = code + QStringLiteral("-") + serial + QStringLiteral("-")
                   + QString::asprintf("%04d%02d%02d", today.year(), today.month(), today.day())
                   + QStringLiteral("-") + QString::number(sessionIndex + 1);
    if (text.size() > 259)
        text.truncate(259);
    return text;
}

namespace refdatadecode {

HeaderShape ReadHeaderLayout(const std::vector<std::uint8_t> &image, int pos, int blockSize, HeaderLayout &h)
{
    const long long L = (long long)image.size();
    const long long B = blockSize;
    if (pos < 0 || pos >= L || B <= 0)
        return kHeaderTruncated;
    const int type = image[std::size_t(pos)];
    if (pos + 3LL > L)
        return kHeaderTruncated;
    const long long la = Be16(image, pos + 1);
    if (la > B)
        return kHeaderNot;
    long long p = pos + 3LL + la;
    h.setupOffset = pos + 3;
    h.setupLength = int(la);
    h.hasConfig = (type & 0x10) != 0;
    if (h.hasConfig) {
        if (p + 2 > L)
            return kHeaderTruncated;
        const long long lb = Be16(image, p);
        if (lb > B)
            return kHeaderNot;
        h.configOffset = int(p + 2);
        h.configLength = int(lb);
        p += 2 + lb;
    }
    if (p + 2 > L)
        return kHeaderTruncated;
    h.inputsOffset = int(p);
    h.inputs = int(Be16(image, p));
    if (h.inputs < 1 || h.inputs > 4) {
        h.end = int(p + 2);
        return kHeaderBadInputs;
    }
    const long long e = p + 2 + 6LL * h.inputs;
    if (e > L)
        return kHeaderTruncated;
    h.end = int(e);
    return kHeaderValid;
}

void ReadNamesBlock(const std::vector<std::uint8_t> &image, int at, int blockSize, CInstConfig &config)
{
    // Only the names block's own bytes; a short block reads as zeros past its end.
    std::vector<unsigned char> block(171, 0);
    for (int k = 0; k < 171 && k < blockSize; ++k)
        block[std::size_t(k)] = std::uint8_t(Byte(image, (long long)at + k));
    auto untilNul = [](QString s) {
        const qsizetype z = s.indexOf(QChar(0));
        if (z >= 0)
            s.truncate(z);
        return s;
    };
    unsigned p = 1;
    config.InstrumentName = untilNul(ReadBigEndianText32(block, p));
    config.InstrumentLocation = untilNul(ReadBigEndianText32(block, p));
    QByteArray name;
    for (int k = 129; k < 171 && block[std::size_t(k)] != 0; ++k)
        name.append(char(block[std::size_t(k)]));
    config.SessionName = QString::fromLatin1(name);
}

void JoinContinuingRecords(CChannelInfo &series)
{
    const double step = series.GetSampleStep();
    bool joined = true;
    while (joined) {
        joined = false;
        const int n = series.GetNumRecords();
        for (int e = 0; e < n && !joined; ++e) {
            CTime te;
            double fe = 0.0;
            series.GetStartTimeOfRecord(te, fe, e);
            const int had = series.GetNumPointsInRecord(e);
            // The slot after record e's last point; a record that starts there, to the header's
            // rounding of 1/65536 s a point (never more than 1/64 of the step), goes on in e.
            const double next = double(te.GetTime()) + fe + double(had) * step;
            const double rounding = double(had + 2) / 65536.0;
            for (int i = 0; i < n; ++i) {
                if (i == e)
                    continue;
                CTime ti;
                double fi = 0.0;
                series.GetStartTimeOfRecord(ti, fi, i);
                const double off = std::fabs(double(ti.GetTime()) + fi - next);
                if (off <= rounding && off <= step / 64.0) {
                    series.SwapRecords(e, i);
                    series.MergeRecords(i, e);
                    joined = true;
                    break;
                }
            }
        }
    }
}

} // namespace refdatadecode

} // namespace refdecode
