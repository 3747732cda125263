// The poll cycle: one Modbus request per state, moved on by the reply to it.

#include "comm/InstCommTsr.h"

#include "data/RegisterMap.h"
#include "data/QuantityColorTable.h"
#include "data/RangeOptionTable.h"
#include "data/RecordContinuation.h"
#include "util/MessageBox.h"

#include <QLoggingCategory>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace RM = RegisterMap;

Q_LOGGING_CATEGORY(lcPoll, "tsr.comm.poll", QtInfoMsg)

namespace {

constexpr int kModelThermocouple = 5538;
constexpr int kWaveformRegisters = CInstCommBase::kWaveformBufferSize / 2;

int ToInt(double v)
{
    if (!std::isfinite(v))
        return v < 0 ? INT_MIN : INT_MAX;
    if (v >= double(INT_MAX))
        return INT_MAX;
    if (v <= double(INT_MIN))
        return INT_MIN;
    return int(v);
}

// Keeps a flag set for the length of a step, so that a nested message loop cannot step again.
struct StepGuard
{
    explicit StepGuard(bool &flag) : m_flag(flag) { m_flag = true; }
    ~StepGuard() { m_flag = false; }
    bool &m_flag;
};

} // namespace

void CInstCommTsr::PollStep()
{
    if (m_InPollStep)
        return;
    StepGuard guard(m_InPollStep);

    const uint32_t r = CheckReply(RM::kDeviceAddress, m_RequestFunction, uint16_t(m_RequestStart),
                                  uint16_t(m_RequestCount));
    if (r > kReplyTimeout) {
        if (++m_RetryCount <= kMaxResends) {
            ++m_ResendCount;
            ResendCurrent();
        } else {
            PulseRts();
            // What was sent stays owed: a late answer may still come, and must find its request.
            ResetPollState();
        }
        return;
    }
    if (r > 0)
        return;

    m_ResendCount = 0;
    ++m_ReplyCount;
    switch (m_PollState) {
    case PollState::Directory: StepDirectory(); break;
    case PollState::FirstStatus: StepFirstStatus(); break;
    case PollState::Setup: StepSetup(); break;
    case PollState::CaptureTriggered: StepCaptureTriggered(); break;
    case PollState::CaptureWait: StepCaptureWait(); break;
    case PollState::CaptureRead: StepCaptureRead(); break;
    case PollState::Status: StepStatus(); break;
    case PollState::TableHeader: StepTableHeader(); break;
    case PollState::ChannelWords: StepChannelWords(); break;
    case PollState::Records: StepRecords(); break;
    default: ResetPollState(); break;
    }
    // One reply moves the cycle once.
    m_FrameParsed = m_ReplyValid = false;
}

void CInstCommTsr::ReadStatus(int nextState)
{
    m_RequestStart = DirWord(RM::Dir::StatusAddress);
    m_RequestCount = DirWord(RM::Dir::StatusLength);
    m_PollState = nextState;
    m_RetryCount = 0;
    SendCurrentRead();
}

void CInstCommTsr::StepDirectory()
{
    const std::vector<uint16_t> w = ReplyWords(RM::kDirectoryLength);
    if (!RM::IsSupportedTableFormat(RM::Word(w, RM::Dir::TableFormat))) {
        // End the cycle before the box: its nested loop keeps the frame timer running.
        ResetPollState();
        ClosePort();
        ShowMessageBox(QStringLiteral("Invalid table format"), QString(), MB_OK);
        return;
    }
    // Compared with the directory words stored last, not with the identity fields: the
    // information block read on a connect sets those too, and may name them otherwise.
    const std::vector<uint16_t> &stored = m_Config.IdentityRegs;
    const bool known = stored.size() >= size_t(RM::Dir::SerialLow + 1);
    bool same = true;
    for (int word : {RM::Dir::Version, RM::Dir::ModelId, RM::Dir::SerialHigh, RM::Dir::SerialLow})
        same = same && RM::Word(w, word) == RM::Word(stored, word);
    if (known && !same) {
        // Another logger: keep the identity and configuration of the one we know; only a new
        // connection (which reads the configuration again) may take the new one over.
        ResetPollState();
        if (!m_IdentityChanged) {
            m_IdentityChanged = 1;
            ShowMessageBox(QStringLiteral("Instrument has changed"), QString(), MB_OK);
        }
        return;
    }
    m_IdentityChanged = 0;
    m_Config.SetIdentityRegisters(m_LastReply.Data + 1, RM::kDirectoryLength);
    ReadStatus(PollState::FirstStatus);
}

void CInstCommTsr::StepFirstStatus()
{
    m_Config.SetStatusRegisters(m_LastReply.Data + 1, m_RequestCount);
    // A block longer than a chunk is read in chunks, as the live records are.
    const int total = std::min<int>(DirWord(RM::Dir::SetupLength), kSetupBlockLimit);
    m_SetupBytes.clear();
    m_RequestStart = DirWord(RM::Dir::SetupAddress);
    m_RequestCount = ChunkOfOwnShape(m_RequestStart, std::min(total, kRecordChunkLimit), 1);
    m_RegistersRemaining = total - m_RequestCount;
    m_PollState = PollState::Setup;
    m_RetryCount = 0;
    SendCurrentRead();
}

bool CInstCommTsr::ReadNextChunk(int unit)
{
    if (m_RegistersRemaining < 1)
        return false;
    m_RequestStart += m_RequestCount;
    m_RequestCount = ChunkOfOwnShape(m_RequestStart, std::min(m_RequestCount, m_RegistersRemaining), unit);
    SendCurrentRead();
    m_RegistersRemaining -= m_RequestCount;
    return true;
}

void CInstCommTsr::StepSetup()
{
    const int bytes = std::min<int>(2 * m_RequestCount, m_LastReply.Data[0]);
    m_SetupBytes.insert(m_SetupBytes.end(), m_LastReply.Data + 1, m_LastReply.Data + 1 + std::max(bytes, 0));
    if (ReadNextChunk())
        return;
    m_Config.DecodeSetupBlock(m_SetupBytes.data(), int(m_SetupBytes.size()), false);
    if (DirWord(RM::Dir::WaveformLength) != 0 && m_WaveformEnabled) {
        TriggerWaveformCapture();
        m_PollState = PollState::CaptureTriggered;
        m_RetryCount = 0;
        m_StepTick = Now();
        return;
    }
    ReadStatus(PollState::Status);
}

void CInstCommTsr::StepCaptureTriggered()
{
    if (TickDelta(m_StepTick, Now()) > kCaptureTriggerLimit) {
        ResetPollState();
        return;
    }
    m_RequestStart = DirWord(RM::Dir::StatusAddress) + RM::Status::Capture;
    m_RequestCount = 1;
    m_StepTick = Now();
    m_PollState = PollState::CaptureWait;
    m_RetryCount = 0;
    SendCurrentRead();
}

void CInstCommTsr::StepCaptureWait()
{
    if ((m_LastReply.Register(0) >> 8) != 0) {
        // The buffer holds 512 registers: a longer capture is cut to what fits.
        const int total = std::min<int>(DirWord(RM::Dir::WaveformLength), kWaveformRegisters);
        m_RequestStart = DirWord(RM::Dir::WaveformAddress);
        m_RequestCount = ChunkOfOwnShape(m_RequestStart, std::min(kWaveformChunk, total), 1);
        m_RegistersRemaining = total - m_RequestCount;
        m_WaveformFill = 0;
        m_PollState = PollState::CaptureRead;
        m_RetryCount = 0;
        SendCurrentRead();
        return;
    }
    if (TickDelta(m_StepTick, Now()) > kCaptureReadyLimit) {
        qCDebug(lcPoll, "\nUnable to get waveform data\n\n");
        ReadStatus(PollState::Status);
        return;
    }
    SendCurrentRead();
}

void CInstCommTsr::StepCaptureRead()
{
    const int bytes = std::min<int>({2 * m_RequestCount, m_LastReply.Data[0], kWaveformBufferSize - m_WaveformFill});
    if (bytes > 0) {
        std::memcpy(m_WaveformBuffer.data() + m_WaveformFill, m_LastReply.Data + 1, size_t(bytes));
        m_WaveformFill += bytes;
    }
    if (ReadNextChunk())
        return;
    if (m_Waveform.Decode(m_WaveformBuffer.data(), m_WaveformFill, short(m_Config.InstrumentModel)) == 1)
        m_WaveformNewData = 1;
    ReadStatus(PollState::Status);
}

void CInstCommTsr::StepStatus()
{
    const std::vector<uint16_t> w = ReplyWords(m_RequestCount);
    if (m_Config.StatusRegs.size() < w.size())
        m_Config.StatusRegs.resize(w.size(), 0);
    std::copy(w.begin(), w.end(), m_Config.StatusRegs.begin());
    if (StatusWord(RM::Status::LiveMode) == 0) {
        ResetPollState();
        return;
    }
    StartMeasurementRead();
}

void CInstCommTsr::StepTableHeader()
{
    if (!TakeTableHeader())
        return;
    const int n = m_LiveChannelCount;
    m_RequestStart += RM::Live::HeaderLength;
    m_RequestCount = n;
    m_RegistersRemaining = n;
    m_PollState = PollState::ChannelWords;
    m_RetryCount = 0;
    SendCurrentRead();
    m_RegistersRemaining -= n;
}

void CInstCommTsr::StepChannelWords()
{
    const int n = m_LiveChannelCount;
    if (n <= 0 || m_RegistersPerRecord <= 0) {
        ResetPollState();
        return;
    }
    m_PollState = PollState::Records;
    m_RetryCount = 0;
    m_RequestStart = m_RequestStart + n + m_RecordsRead * m_RegistersPerRecord;
    const int fresh = m_LiveRecordCount - m_RecordsRead;
    if (fresh <= 0) {
        ResetPollState();
        return;
    }
    // Records count as read once their chunk is in: a cycle that ends early reads them next time.
    m_RegistersRemaining = fresh * m_RegistersPerRecord;
    const int whole = m_RegistersPerRecord * (kRecordChunkLimit / m_RegistersPerRecord);
    m_RequestCount = ChunkOfOwnShape(m_RequestStart, std::min(std::max(whole, m_RegistersPerRecord), m_RegistersRemaining),
                                     m_RegistersPerRecord);
    SendCurrentRead();
    m_RegistersRemaining -= m_RequestCount;
}

void CInstCommTsr::StepRecords()
{
    DecodeRecords();
    if (m_RegistersPerRecord > 0)
        m_RecordsRead += m_RequestCount / m_RegistersPerRecord;
    UpdateDerivedChannel();
    if (ReadNextChunk(m_RegistersPerRecord))
        return;
    ResetPollState();
    m_LiveNewData = 1;
}

int CInstCommTsr::ChunkOfOwnShape(int start, int count, int unit) const
{
    // After a resend the copy not answered yet is still owed: a chunk of its size would have
    // an answer that looks the same, so the chunk is made one unit smaller when it can be.
    if (count > unit && ReadShapeOwed(uint16_t(start), uint16_t(count)))
        return count - unit;
    return count;
}

bool CInstCommTsr::TakeTableHeader()
{
    const std::vector<uint16_t> w = ReplyWords(RM::Live::HeaderLength);
    const int n = RM::Word(w, RM::Live::ChannelCount);
    const int records = RM::Word(w, RM::Live::RecordCount);
    m_LiveChannelCount = n;
    m_LiveRecordCount = records;
    m_StoragePeriod = double(RM::Join32(RM::Word(w, RM::Live::PeriodHigh), RM::Word(w, RM::Live::PeriodLow))) +
                      RM::Word(w, RM::Live::PeriodFraction) / 65536.0;
    m_FirstFraction = RM::Word(w, RM::Live::FirstFraction) / 65536.0;
    const int32_t offset =
        int32_t(RM::Join32(RM::Word(w, RM::Live::FirstTimeHigh), RM::Word(w, RM::Live::FirstTimeLow)));
    m_FirstRecordTime = CTime(CInstConfig::LoggerEpoch() + offset);

    m_OpenRecordPending = false;
    m_RebuildWithRecords = false;
    if (n <= 0) {
        ResetPollState();
        return false;
    }
    if (n != ChannelRows()) {
        m_Config.PollFlag = 1;
        ResetPollState();
        return false;
    }

    // A table that starts elsewhere than the one read so far (or shrank) was restarted by the
    // logger: its records are counted from 0 again and go into new records of the series.
    const bool restarted = m_TableKnown && (m_FirstRecordTime.GetTime() != m_TableStartTime.GetTime() ||
                                            m_FirstFraction != m_TableStartFraction || records < m_RecordsRead);
    if (restarted)
        m_RecordsRead = 0;
    m_TableStartTime = m_FirstRecordTime;
    m_TableStartFraction = m_FirstFraction;
    m_TableKnown = true;

    if (m_LiveRebuildPending && !m_Channels.empty() && !m_Config.PollFlag) {
        // The channels of the new set-up are made together with their first values: until the
        // table has some, the old ones stay on show as they are.
        UpdateRecordSize();
        m_RecordsRead = 0;
        m_RebuildWithRecords = true;
        return true;
    }
    if (m_Config.PollFlag || m_Channels.empty() || m_LiveRebuildPending) {
        BuildLiveChannels(n);
        return true;
    }
    if (m_Channels.front().GetNumRecords() > 0) {
        // Where the first record this cycle takes (the table's record m_RecordsRead) lies
        // against the series' newest point decides whether the series' record goes on.
        const CChannelInfo &series = m_Channels.front();
        const int last = series.GetNumRecords() - 1;
        const int points = series.GetNumPointsInRecord(last);
        CTime take = m_FirstRecordTime;
        double takeFraction = m_FirstFraction;
        const double ahead = double(m_RecordsRead) * m_StoragePeriod + m_FirstFraction;
        if (std::isfinite(ahead) && std::fabs(ahead) < 1e12) {
            const double whole = std::floor(ahead);
            take = CTime(m_FirstRecordTime.GetTime() + std::int64_t(whole));
            takeFraction = ahead - whole;
        }
        if (points > 0) {
            CTime t;
            double f = 0.0;
            series.GetDatapointTime(t, f, series.GetNumDatapoints() - 1);
            const double gap = double(take.GetTime() - t.GetTime()) + takeFraction - f;
            // It goes on only when it falls on the next point's own time: the series' grid gives
            // every later point its time, so a table that starts off that grid, early or late by
            // any amount, starts a record of its own.
            const bool continues = recordjoin::ContinuesRecord(m_StoragePeriod, gap, m_StoragePeriod, points);
            m_OpenRecordPending = !continues || points > kMaxRecordPoints;
        } else {
            // A record made for a table that started again before it got a value: the values
            // go into one that starts where they do.
            CTime t;
            double f = 0.0;
            series.GetStartTimeOfRecord(t, f, last);
            m_OpenRecordPending = t.GetTime() != take.GetTime() || f != takeFraction;
        }
        // The record opens with its first value: a cycle that ends before any leaves none empty,
        // and the next header decides again.
        m_OpenRecordTime = take;
        m_OpenRecordFraction = takeFraction;
        return true;
    }
    if (records > 0) {
        for (int i = 0; i < n && i < int(m_Channels.size()); ++i) {
            CChannelInfo &c = m_Channels[size_t(i)];
            c.AddNewRecord(m_FirstRecordTime, m_FirstFraction);
            c.SetPrecisionExp(m_Config.GetChannelPrecision(i));
            c.SetSide(ChooseDisplaySide(c.GetUnit()));
        }
    }
    return true;
}

void CInstCommTsr::BuildLiveChannels(int n)
{
    // The old series go and the new ones come within this one step.
    m_Channels.clear();
    for (int i = 0; i < n; ++i) {
        CChannelInfo &c = CreateLiveChannel(i);
        c.AddNewRecord(m_FirstRecordTime, m_FirstFraction);
    }
    m_LiveRebuildPending = false;
    ++m_LiveBuilds;
    UpdateRecordSize();
    // The new series start at the table's first record, so that is where reading starts.
    m_RecordsRead = 0;
}

void CInstCommTsr::OpenLiveRecords(int count, CTime start, double fraction)
{
    for (int u = 0; u < count; ++u) {
        if (!FindLiveChannel(u))
            CreateLiveChannel(u);
        if (u >= int(m_Channels.size()))
            break;
        CChannelInfo &c = m_Channels[size_t(u)];
        c.AddNewRecord(start, fraction);
        c.SetPrecisionExp(m_Config.GetChannelPrecision(u));
    }
    UpdateRecordSize();
}

CChannelInfo &CInstCommTsr::CreateLiveChannel(int i)
{
    const ChannelDefType def = ChannelDefinition(i);
    const QString unit = m_Config.GetChannelUnit(i, false);
    const double scale = m_Config.GetChannelScaleFactor(i, -1);
    int upper = 0, lower = 0;
    if (m_Config.InstrumentModel == kModelThermocouple) {
        if (scale != 0.0) {
            upper = ToInt(m_Config.GetThermocoupleMax(i) / scale);
            lower = ToInt(m_Config.GetThermocoupleMin(i) / scale);
        }
    } else {
        int rawLow = 0, rawHigh = 0;
        GetChannelInputRange(m_Config.InstrumentModel, i, rawLow, rawHigh);
        upper = m_Config.SampleToValue(0.0, i, rawHigh);
        lower = m_Config.SampleToValue(0.0, i, rawLow);
    }
    const QString label = def.label ? QString::fromUtf16(def.label) : QString();
    m_Channels.emplace_back(i, GetQuantityColorByLabel(label), m_StoragePeriod, scale, unit, upper, lower);
    CChannelInfo &c = m_Channels.back();
    c.SetPrecisionExp(m_Config.GetChannelPrecision(i));
    c.SetSide(ChooseDisplaySide(unit));
    ChannelAlarmType alarm;
    m_Config.FunctionTable.GetChannelAlarm(i, alarm);
    c.SetAlarmValues(eAlarmType(std::clamp(alarm.AlarmType, 0, 3)), alarm.LowLimit, alarm.HighLimit);
    return c;
}

void CInstCommBase::UpdateRecordSize()
{
    int bits = 0;
    for (int j = 0; j < m_LiveChannelCount; ++j)
        bits += ChannelDefinition(j).sampleBits;
    int bytes = bits / 8;
    if (bytes & 1)
        ++bytes;
    m_RegistersPerRecord = bytes / 2;
}

void CInstCommTsr::DecodeRecords()
{
    const int p = m_RegistersPerRecord;
    if (p <= 0)
        return;
    const int n = m_LiveChannelCount;
    std::vector<int> widths;
    for (int j = 0; j < n; ++j)
        widths.push_back(std::clamp(ChannelDefinition(j).sampleBits / 8, 0, 4));
    const uint8_t *data = m_LastReply.Data + 1;
    const int available = m_LastReply.Data[0];
    const int records = m_RequestCount / p;
    if (records > 0 && m_RebuildWithRecords) {
        m_RebuildWithRecords = false;
        BuildLiveChannels(n);
    }
    if (records > 0 && m_OpenRecordPending) {
        m_OpenRecordPending = false;
        OpenLiveRecords(n, m_OpenRecordTime, m_OpenRecordFraction);
    }
    int pos = 0;
    for (int rec = 0; rec < records; ++rec) {
        int recordBytes = 0;
        for (int j = 0; j < n; ++j) {
            const int w = widths[size_t(j)];
            if (pos + w > available)
                return;
            uint32_t raw = 0;
            for (int k = 0; k < w; ++k)
                raw = raw << 8 | data[pos + k];
            if (w > 0 && w < 4 && (raw & (1u << (8 * w - 1))))
                raw |= ~0u << (8 * w);
            pos += w;
            recordBytes += w;
            const int value = m_Config.SampleToValue(0.0, j, int32_t(raw));
            if (CChannelInfo *c = FindLiveChannel(j))
                c->AddValue(value);
        }
        if (recordBytes & 1)
            ++pos;
    }
}

void CInstCommBase::UpdateDerivedChannel()
{
    if (m_Channels.empty())
        return;
    DerivedQuantityType row {};
    if (FindDerivedQuantity(0, m_Config.InstrumentModel, row) >= kDerivedQuantityCount)
        return;
    if (row.second & 1)
        for (const FunctionType &f : m_Config.FunctionTable.Channels)
            if (!f.Enabled)
                return;
    const int n = ChannelRows();
    if (n < 2 || int(m_Channels.size()) < 2)
        return;
    const double s0 = m_Config.GetChannelScaleFactor(0, -1);
    const double s1 = m_Config.GetChannelScaleFactor(1, -1);
    if (int(m_Channels.size()) <= n) {
        int rawLow = 0, rawHigh = 0;
        GetChannelInputRange(m_Config.InstrumentModel, n, rawLow, rawHigh);
        const QString label = row.label ? QString::fromUtf16(row.label) : QString();
        const QString unit = row.unit ? QString::fromUtf16(row.unit) : QString();
        // The product is sampled with its inputs: a fixed 1 s step would misplace every point
        // of a table kept at any other period.
        m_Channels.emplace_back(n, GetQuantityColorByLabel(label), m_Channels[0].GetSampleStep(), s0 * s1, unit,
                                rawHigh, rawLow);
        CChannelInfo &d = m_Channels.back();
        d.AddNewRecord(m_FirstRecordTime, m_FirstFraction);
        d.SetSide(0);
        d.SetPrecisionExp(m_Config.GetChannelPrecision(n));
    }
    const CChannelInfo &a = m_Channels[0];
    const CChannelInfo &b = m_Channels[1];
    CChannelInfo &d = m_Channels[size_t(n)];
    const double product = s0 * s1;
    for (int k = 0; k < a.GetNumRecords(); ++k) {
        if (d.GetNumRecords() <= k) {
            CTime t;
            double f = 0.0;
            a.GetStartTimeOfRecord(t, f, k);
            d.AddNewRecord(t, f);
        }
        if (d.GetNumRecords() != k + 1)
            continue; // values only ever join the last record
        const int points = std::min(a.GetNumPointsInRecord(k), k < b.GetNumRecords() ? b.GetNumPointsInRecord(k) : 0);
        for (int p = d.GetNumPointsInRecord(k); p < points; ++p) {
            const double x = a.GetValueInRecord(p, k);
            const double y = b.GetValueInRecord(p, k);
            const double v = product != 0.0 ? x * s0 * y * s1 / product : x * y;
            d.AddValue(ToInt(v));
        }
    }
}
