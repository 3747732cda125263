// Instrument commands (clock, erase, configuration) and the state queries answered from the
// register images last read.

#include "comm/InstCommBase.h"
#include "data/ChannelDefTable.h"
#include "data/RegisterMap.h"
#include "util/DateTimeText.h"
#include "util/MessageBox.h"
#include "util/ResString.h"

#include <QLoggingCategory>

#include <algorithm>

namespace {

// Directory words the commands need: the command block address (word 12) for the clock, the
// status address (word 10) for the erase progress.
constexpr int kClockMinDirectory = 13;
constexpr int kEraseMinDirectory = 11;
constexpr int kPageWordsMinDirectory = 26;
constexpr int kStatusTimesMin = 21;

CTime LoggerBase()
{
    return CTime(CInstConfig::LoggerEpoch());
}

CTime BasePlus(uint16_t high, uint16_t low)
{
    return LoggerBase() + std::int64_t(std::int32_t(RegisterMap::Join32(high, low)));
}

QString ErasePercentText(int percent)
{
    return QString::asprintf(LoadResString(Str::k219_Completado).toUtf8().constData(), percent);
}

} // namespace

int CInstCommBase::SetInstrumentClock(uint32_t seconds)
{
    // A logger never identified has no command block address: nothing to write to.
    if (int(m_Config.IdentityRegs.size()) < kClockMinDirectory) {
        qCWarning(lcModbus) << "clock not set: the directory holds" << m_Config.IdentityRegs.size() << "words";
        return IDCANCEL;
    }
    OperationRequest request;
    request.Operation = InstOperation::WriteRegisters;
    request.Address = DirWord(RegisterMap::Dir::CommandAddress) + RegisterMap::Command::Clock;
    request.Values = {uint16_t(seconds >> 16), uint16_t(seconds & 0xFFFF), 0};
    request.StatusText = LoadResString(Str::k2359_EstaEstableciendoConexion);
    const int written = RunOperation(request);
    // The live series restart: their times no longer fit the new clock.
    ClearChannelData();
    return written;
}

int CInstCommBase::EraseMemory(int reg, int value)
{
    if (int(m_Config.IdentityRegs.size()) < kEraseMinDirectory) {
        qCWarning(lcModbus) << "erase refused: the directory holds" << m_Config.IdentityRegs.size() << "words";
        return IDCANCEL;
    }

    OperationRequest write;
    write.Operation = InstOperation::WriteRegisters;
    write.Address = reg;
    write.Values = {uint16_t(value)};
    write.StatusText = LoadResString(Str::k2359_EstaEstableciendoConexion);
    const int written = RunOperation(write);
    // Without the guard word the logger erases nothing; following its progress would only wait.
    if (written != IDOK)
        return written;

    OperationRequest progress;
    progress.Operation = InstOperation::EraseProgress;
    if (int(m_Config.IdentityRegs.size()) >= kPageWordsMinDirectory)
        progress.Units = uint16_t(DirWord(RegisterMap::Dir::MemoryPages) >> 8);
    progress.StatusText = ErasePercentText(0);
    SendReadRegisters(RegisterMap::kDeviceAddress,
                      uint16_t(DirWord(RegisterMap::Dir::StatusAddress) + RegisterMap::Status::EraseProgress), 1);
    m_FrameParsed = false;
    m_ReplyValid = false;
    const int erased = RunOperation(progress);

    // The directory is read again whatever the erase came to, so the views see the logger as it is.
    OperationRequest connect;
    connect.Operation = InstOperation::Connect;
    connect.StatusText = LoadResString(Str::k2359_EstaEstableciendoConexion);
    const int connected = RunOperation(connect);
    return erased != IDOK ? erased : connected;
}

int CInstCommBase::SendConfiguration(CInstConfig * /*unused*/)
{
    auto &rows = m_Config.FunctionTable.Channels;
    rows.erase(std::remove_if(rows.begin(), rows.end(), [](const FunctionType &f) { return f.FunctionCode < 0; }),
               rows.end());

    OperationRequest request;
    request.Operation = InstOperation::SendConfiguration;
    request.FirstStep = 13;
    request.StatusText = LoadResString(Str::k2359_EstaEstableciendoConexion);
    m_FrameParsed = false;
    m_ReplyValid = false;
    SendReadRegisters(RegisterMap::kDeviceAddress, RegisterMap::kDirectoryAddress, RegisterMap::kDirectoryLength);
    return RunOperation(request);
}

CTime CInstCommBase::GetRecordingStartTime()
{
    const CTime base = LoggerBase();
    const auto &status = m_Config.StatusRegs;
    if (int(status.size()) < kStatusTimesMin)
        return base;
    const uint32_t v = RegisterMap::Join32(status[RegisterMap::Status::StartHigh], status[RegisterMap::Status::StartLow]);
    if (v == RegisterMap::kTimeNotSet)
        return CTime(1990, 1, 1, 0, 0, 0);
    return base + std::int64_t(std::int32_t(v));
}

void CInstCommBase::GetRemainingTimeText(QString &out)
{
    out.clear();
    const auto &s = m_Config.StatusRegs;
    if (int(s.size()) < kStatusTimesMin)
        return;
    using namespace RegisterMap::Status;
    const CTime clock = BasePlus(s[ClockHigh], s[ClockLow]);
    CTime start = BasePlus(s[StartHigh], s[StartLow]);
    CTime end = start + std::int64_t(std::int32_t(RegisterMap::Join32(s[DurationHigh], s[DurationLow])));
    // A recording started at once has no programmed start in the status: its window is the
    // one the set-up gave it, not one that ended before 2000.
    if (RegisterMap::Join32(s[StartHigh], s[StartLow]) == RegisterMap::kTimeNotSet) {
        start = CTime(m_Config.RecordingStartTime);
        end = CTime(m_Config.RecordingEndTime);
    }
    if (clock < start)
        out = LoadResString(Str::k189_EsperandoComenzar);
    else if (clock > end || !m_Config.IsRecordingActive())
        out = LoadResString(Str::k2337_Parado);
    else
        out = FormatElapsedSeconds(unsigned((end - clock).GetTimeSpan()));
}

QString CInstCommBase::GetRecordingTimeText(QString &value)
{
    const CTime start = GetRecordingStartTime();
    if (start.GetTime() <= m_Config.InstrumentClock) {
        GetRemainingTimeText(value);
        return LoadResString(Str::k274_Restante);
    }
    value = FormatElapsedSeconds(unsigned(start.GetTime() - m_Config.InstrumentClock));
    return LoadResString(Str::k273_Comenzara);
}

int CInstCommBase::IsRecording()
{
    return m_Config.IsRecordingActive() ? 1 : 0;
}

int CInstCommBase::GetRecordingState()
{
    if (GetRecordingStartTime().GetTime() > m_Config.InstrumentClock)
        return 2;
    return IsRecording() ? 1 : 0;
}

void CInstCommBase::GetFirmwareVersion(QString &out)
{
    const uint16_t w = DirWord(RegisterMap::Dir::Firmware);
    if (int(m_Config.IdentityRegs.size()) > RegisterMap::Dir::Firmware && w != 0)
        out = QString::asprintf("%d.%02d", w >> 8, w & 0xFF);
    else
        out = m_Connection.Firmware;
}

int CInstCommBase::GetAlarmState()
{
    const auto &s = m_Config.StatusRegs;
    if (int(s.size()) > RegisterMap::Status::Alarm)
        return s[RegisterMap::Status::Alarm] & 0xFF;
    return 0;
}

const char16_t *CInstCommBase::GetChannelLabel(int channel)
{
    if (channel < 0 || channel >= ChannelRows())
        return nullptr;
    int code = m_Config.GetChannelFunctionCode(channel);
    int index = m_Config.GetChannelFunctionIndex(channel);
    if (m_Config.InstrumentModel == CInstConfig::kModelVoltAmp && channel == 2) {
        code = -1;
        index = -1;
    }
    // The text lives until the next call on this thread, as callers copy it at once.
    thread_local QString label;
    label = GetChannelDefLabel(FindChannelDef(code, index, m_Config.InstrumentModel));
    return reinterpret_cast<const char16_t *>(label.utf16());
}

void CInstCommBase::GetChannelUnit(QString &out, int channel, int flag)
{
    m_Config.GetChannelUnit(out, channel, flag);
}

void CInstCommBase::GetChannelDescriptions(QStringList &out)
{
    m_Config.GetChannelListTexts(out);
}

int CInstCommBase::GetSessionCount()
{
    return m_Config.SessionCount;
}
