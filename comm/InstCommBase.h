#pragma once
// The protocol object: everything the program holds about the link to one logger - its
// configuration and register images, the live channel series, the last waveform capture, the
// sessions decoded from its memory and the connection record. It opens and identifies the
// logger, reconnects it, and runs the poll cycle that brings its live values in.

#include "comm/ConnectionParams.h"
#include "comm/ModbusMaster.h"
#include "comm/OperationHost.h"
#include "data/ChannelDefTable.h"
#include "data/ChannelInfo.h"
#include "data/DataDecode.h"
#include "data/InstConfig.h"
#include "data/WaveformData.h"
#include "util/CTime.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Bits of the port's busy word (CModBusMaster::m_BusyFlags): while it is not 0 the frame, the
// real-time view and the download manager leave the logger alone.
namespace BusyFlags {
inline constexpr int Configuring = 0x0001;  // the configuration sheet is open or its configuration is being sent
inline constexpr int Downloading = 0x0002;  // the download manager transfers from this logger
} // namespace BusyFlags

// One row of the list of sessions found in the logger's memory.
struct SessionSummaryType
{
    QString Number;        // "%04d"
    CTime Start;           // the session configuration's recording start
    CTime End;             // time of the last point of the session's first channel
    int Size = 0;          // bytes of the session's memory image
    int InProgress = 0;    // 1 for the session the logger is still recording
    int Spare1 = 0;
    std::uint8_t Spare2 = 0;
};

// States of the poll cycle.
namespace PollState {
inline constexpr int Idle = 0;
inline constexpr int CaptureTriggered = 1;  // the capture trigger was written
inline constexpr int CaptureWait = 2;       // status word 9 read until the capture is ready
inline constexpr int CaptureRead = 3;       // waveform chunks
inline constexpr int Status = 4;            // status before the live table
inline constexpr int TableHeader = 5;       // the live table's 9 header words
inline constexpr int ChannelWords = 6;      // the per-channel words after the header
inline constexpr int Records = 7;           // chunks of new records
inline constexpr int Directory = 8;         // the 43-word directory (identity check)
inline constexpr int FirstStatus = 15;      // status after the identity check
inline constexpr int Setup = 19;            // the set-up block
} // namespace PollState

class CInstCommBase : public CModBusMaster
{
public:
    static constexpr int kDefaultReplyWait = 200;       // ms, the add-instrument wizard's per-request wait
    static constexpr uint32_t kReplyTimeout = 250;      // ms before a request counts as unanswered
    static constexpr int kIdentifyTries = 6;
    static constexpr int kMaxResends = 5;
    static constexpr uint32_t kRtsPulseMs = 250;
    static constexpr uint32_t kCloseWaitMs = 110;
    static constexpr int kWaveformBufferSize = 1024;    // bytes
    static constexpr int kWaveformChunk = 80;           // registers
    static constexpr int kRecordChunkLimit = 120;       // registers
    static constexpr int kSetupBlockLimit = 512;        // registers of the set-up block the poll cycle reads at most
    static constexpr int kMaxRecordPoints = 20480;
    static constexpr uint32_t kCaptureTriggerLimit = 2000;
    static constexpr uint32_t kCaptureReadyLimit = 1000;
    static constexpr int kReconnectAfterResends = 20;   // the views reconnect beyond this

    // The end of an identification: the serial text, empty when no logger answered.
    using IdentifyEnd = std::function<void(const QString &serial)>;

    // Phases of the identification.
    enum class IdentifyPhase { Idle, Waiting, RtsPulse };

    // A stand-alone protocol object (its own services: no operation host).
    CInstCommBase();
    explicit CInstCommBase(CCommServices &services);
    ~CInstCommBase() override;

    // Opening, identification, reconnection.
    virtual int OpenConnection(ConnectionParamsType record);
    virtual int OpenPort(int n);
    virtual void ClosePort() = 0;
    // Called right before ClosePort: that close keeps the line kCloseWaitMs longer (the port's
    // close delay). It returns at once; the wait is the closer's timer.
    virtual void WaitBeforeClose() = 0;
    virtual void ResetPollState();
    // Services the port and steps a running poll cycle (hides the master's Poll on purpose).
    virtual void Poll() = 0;
    virtual int ReservedOp1(int) { return 1; }
    virtual int Reconnect();
    virtual int WriteRegisterAndReconnect(int reg, int value);
    virtual int ReservedOp2(int) { return -1; }
    virtual void ReservedOp3(int) {}
    virtual void OnConfigureBegin() {}
    virtual void OnConfigureEnd() {}
    // Starts the identification and returns at once: the directory is asked for up to 6 times,
    // each answer taken when the port reports data, each try ended by a single-shot time-out;
    // after the last one RTS is pulsed. 'done' is called at the end (not when superseded).
    virtual void IdentifyInstrument(IdentifyEnd done = {});
    virtual int ReservedOp4() { return 0; }
    virtual int ClearChannelData();
    // The live channels are built anew from the configuration at the next table header.
    void RequestLiveRebuild() { m_LiveRebuildPending = true; }
    virtual void StartMeasurementRead() = 0;
    virtual void StartPollCycle() = 0;
    virtual void PollStep() = 0;
    virtual void TriggerWaveformCapture() = 0;

    int RefreshChannelColors() const { return int(m_Channels.size()); }

    // Commands and state queries (bodies with the instrument commands, InstCommCommands.cpp).
    // IDOK when the logger took the clock.
    int SetInstrumentClock(uint32_t seconds);
    int EraseMemory(int reg, int value);
    int SendConfiguration(CInstConfig *unused);
    CTime GetRecordingStartTime();
    void GetRemainingTimeText(QString &out);
    QString GetRecordingTimeText(QString &value);
    int IsRecording();
    int GetRecordingState();
    void GetFirmwareVersion(QString &out);
    int GetAlarmState();
    const char16_t *GetChannelLabel(int channel);
    void GetChannelUnit(QString &out, int channel, int flag);
    void GetChannelDescriptions(QStringList &out);
    int GetSessionCount();

    // Poll-cycle helpers.
    void UpdateRecordSize();
    void UpdateDerivedChannel();
    // The channel-definition row of channel number i (the table's first row when none matches).
    ChannelDefType ChannelDefinition(int i) const;

    // The operation dialog (or the scripted host of a test) that runs the long exchanges: the
    // services' unless this object was given one of its own.
    void SetOperationHost(IOperationHost *host) { m_OperationHost = host; }
    IOperationHost *OperationHost() const { return m_OperationHost ? m_OperationHost : Services().operationHost; }
    // IDABORT, reported, when there is no host to run it.
    int RunOperation(const OperationRequest &request);

    // RTS high now and low 250 ms later (ServiceRtsPulse, run by a single-shot timer and by
    // Poll): wakes a logger that stopped answering, without holding up the caller.
    void PulseRts();
    bool IsRtsPulsing() const { return m_RtsPulsing; }
    // Ends the pulse once its time is up.
    void ServiceRtsPulse();

    // One step of the identification: takes what the port holds, resends or pulses on a
    // time-out. The port's data and a single-shot timer run it; tests call it with their clock.
    void IdentifyStep();
    bool IsIdentifying() const { return m_IdentifyPhase != IdentifyPhase::Idle; }
    IdentifyPhase GetIdentifyPhase() const { return m_IdentifyPhase; }
    // Directory requests sent by the identification running or last run.
    int IdentifyTries() const { return m_IdentifyTry; }
    // Milliseconds from now to the next time-out step of the identification or the pulse.
    uint32_t NextTimeoutIn();
    // Called when a connection opened by OpenConnection has its outcome (the cable link's
    // identification ended, the port closed when no logger or another one answered).
    void SetConnectionEndHandler(std::function<void()> handler) { m_ConnectionEnd = std::move(handler); }

    // The live channel whose number is n, null when none.
    CChannelInfo *FindLiveChannel(int number);
    // The number of channel rows of the configuration.
    int ChannelRows() const { return int(m_Config.FunctionTable.Channels.size()); }
    // Directory word n (0 when the directory is shorter).
    uint16_t DirWord(int n) const;
    uint16_t StatusWord(int n) const;
    // Register words of the last fn 3 reply.
    std::vector<uint16_t> ReplyWords(int count) const;

    // Fields after the master's, in order.
    int m_ReplyWait = kDefaultReplyWait;
    std::vector<CChannelInfo> m_Channels;
    CInstConfig m_Config;
    CWaveformData m_Waveform;
    std::vector<std::unique_ptr<ConfigStat>> m_Sessions;
    std::vector<SessionSummaryType> m_SessionSummaries;
    ConnectionParamsType m_Connection;

    // Poll cycle.
    int m_PollState = PollState::Idle;
    int m_RetryCount = 0;
    int m_CycleRunning = 0;
    int m_RequestStart = 0;
    int m_RequestCount = 0;
    uint8_t m_RequestFunction = kFnReadRegisters;
    int m_RegistersRemaining = 0;
    std::vector<uint16_t> m_WriteValues;
    int m_WaveformEnabled = 1;
    std::array<uint8_t, kWaveformBufferSize> m_WaveformBuffer {};
    int m_WaveformFill = 0;
    uint32_t m_StepTick = 0;
    int m_LiveChannelCount = 0;       // N of the last header
    int m_LiveRecordCount = 0;        // R of the last header
    double m_StoragePeriod = 0.0;     // s
    double m_FirstFraction = 0.0;     // s
    CTime m_FirstRecordTime;
    int m_LiveMode = 0;
    int m_PreviousLiveMode = 0;
    int m_RecordsRead = 0;
    int m_RegistersPerRecord = 0;
    int m_ResendCount = 0;

    // What the views read besides: replies taken by the cycle, fresh capture and fresh live values.
    int m_ReplyCount = 0;
    int m_WaveformNewData = 0;
    int m_LiveNewData = 0;
    // The second busy word the wait-for-idle operation clears.
    int m_BusyWord2 = 0;
    // The live table start (first-record time + fraction) the records read so far belong to.
    CTime m_TableStartTime;
    double m_TableStartFraction = 0.0;
    bool m_TableKnown = false;
    // A new configuration was taken: the next table header builds the live channels anew. Until
    // then the old ones stay as they are, for the views to go on showing.
    bool m_LiveRebuildPending = false;
    // Counts the times the live channels were built, so that a view sees a new set in one step.
    int m_LiveBuilds = 0;
    // Set once "Instrument has changed" was shown; cleared when the same logger answers again
    // or the link is made anew. Another logger is never taken over by the cycle itself.
    int m_IdentityChanged = 0;

protected:
    void SendCurrentRead();
    void SendCurrentWrite();
    void ResendCurrent();

    IOperationHost *m_OperationHost = nullptr;
    bool m_InPollStep = false;

private:
    class CLinkEvents;
    void EndIdentification(const QString &serial);
    // Drops a running identification (its end is not reported) and a pulse under way.
    void StopLinkEvents();
    // Arms the single-shot timer and the port watch for what is pending.
    void ArmLinkEvents();

    IdentifyPhase m_IdentifyPhase = IdentifyPhase::Idle;
    int m_IdentifyTry = 0;
    IdentifyEnd m_IdentifyEnd;
    bool m_RtsPulsing = false;
    uint32_t m_RtsPulseStart = 0;
    std::function<void()> m_ConnectionEnd;
    std::unique_ptr<CLinkEvents> m_LinkEvents;
};
