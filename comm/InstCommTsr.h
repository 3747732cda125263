#pragma once
// The protocol object actually created for a logger: the poll cycle's state machine and the
// memory read on top of the shared protocol base.

#include "comm/InstCommBase.h"

// What the decode of a read memory image works from: its own copy of the image and of the
// logger's words, taken on the UI thread, so that the decode can run on a worker.
struct MemoryDecodeInput
{
    std::vector<uint8_t> image;
    int model = 0;
    uint32_t serial = 0;
    uint16_t identityWord = 0;
    uint16_t pageSize = 0;
    bool recording = false;
    QString imagePath; // where the image is kept for the user
};

// What it gives back for the UI thread to take.
struct DecodedMemory
{
    int result = 0;
    std::vector<std::unique_ptr<ConfigStat>> sessions;
    std::vector<SessionSummaryType> summaries;
    QString savedPath; // native, empty when the image could not be kept
    bool eventTemplateWanted = false;
};

class CInstCommTsr : public CInstCommBase
{
public:
    CInstCommTsr();
    explicit CInstCommTsr(CCommServices &services);
    ~CInstCommTsr() override;

    void ClosePort() override;
    void WaitBeforeClose() override;
    void Poll() override;
    void StartMeasurementRead() override;
    void StartPollCycle() override;
    void PollStep() override;
    void TriggerWaveformCapture() override;

    // Display side for the live channel just appended with this unit.
    int ChooseDisplaySide(const QString &unit) const;
    // Appends live channel i built from the configuration: no record yet.
    CChannelInfo &CreateLiveChannel(int i);

    // Memory read and decoding (bodies with the memory read, InstCommMemory.cpp).
    int ReadMemory();
    // The three steps below in a row, on the calling thread.
    int DecodeMemory();
    MemoryDecodeInput PrepareMemoryDecode();
    // No member, no widget, no profile: safe on a worker. Progress in percent (0..100).
    static DecodedMemory DecodeMemoryImage(MemoryDecodeInput input, const std::function<void(int)> &progress = {});
    // UI thread: the session list and, for an image not decoded whole, its message.
    int TakeDecodedMemory(DecodedMemory decoded);

private:
    // One step per state, on the reply to the current request.
    void StepDirectory();
    void StepFirstStatus();
    void StepSetup();
    void StepCaptureTriggered();
    void StepCaptureWait();
    void StepCaptureRead();
    void StepStatus();
    void StepTableHeader();
    void StepChannelWords();
    void StepRecords();
    void ReadStatus(int nextState);
    // Header handling of a live table: true when the cycle goes on.
    bool TakeTableHeader();
    // A chunk of count registers (whole units) whose answer cannot be taken for one still owed.
    int ChunkOfOwnShape(int start, int count, int unit) const;
    // Asks for the next chunk (whole units) of a block read in chunks: false when none is left.
    bool ReadNextChunk(int unit = 1);
    void OpenLiveRecords(int count, CTime start, double fraction);
    // Channels 0 to n - 1 made anew, each with a record at the table's first record.
    void BuildLiveChannels(int n);
    void DecodeRecords();

    // The set-up block as its chunks came in: one frame carries at most 127 registers, and a
    // block may be 256 words long.
    std::vector<uint8_t> m_SetupBytes;
    // The series get a new record, starting then, before the next value the cycle decodes.
    bool m_OpenRecordPending = false;
    // The channels of a new configuration are built before the next value the cycle decodes.
    bool m_RebuildWithRecords = false;
    CTime m_OpenRecordTime;
    double m_OpenRecordFraction = 0.0;
};
