#pragma once
// A configuration of a known model and a link that records what the sheet asks of it.

#include "comm/ui/ConfigInstSheet.h"
#include "data/InstConfig.h"
#include "tools/fixtures/MemoryImageBuilder.h"

#include <vector>

namespace sheet_test {

// Pages of 4096 bytes, 2 bytes a value, no page header.
inline CInstConfig MakeModelConfig(int model, int rows, int pages = 100, int usedPages = 0,
                                   int firmware = 0x010B)
{
    CInstConfig c;
    const fixture::SetupBlock setup = fixture::MakeSetup(unsigned(model), 0x00012345, rows, 10);
    const std::vector<std::uint8_t> bytes = setup.Build();
    c.DecodeSetupBlock(bytes.data(), int(bytes.size()), true);
    std::vector<std::uint16_t> id(43, 0);
    id[1] = 0x0102;
    id[2] = std::uint16_t(model);
    id[3] = 0x0001;
    id[4] = 0x2345;
    id[7] = std::uint16_t(firmware);
    id[12] = 0x0100;
    id[24] = std::uint16_t(pages);
    id[25] = 4096;
    id[28] = 0;
    id[31] = 2;
    c.SetIdentityWords(id);
    std::vector<std::uint16_t> status(21, 0);
    status[7] = std::uint16_t(usedPages);
    c.SetStatusWords(status);
    return c;
}

class FakeLink : public IConfigSheetLink
{
public:
    CInstConfig config;
    bool recording = false;
    int state = 0;
    std::int64_t startTime = 0;
    bool portOpen = true;
    bool refuseSuspend = false;
    bool connectOk = true;
    CInstConfig readBack;      // what a Read brings
    bool eraseOk = true;
    int suspends = 0, resumes = 0, keepAlives = 0, sends = 0, connects = 0, clockSets = 0;
    std::vector<std::pair<int, int>> commandWrites;
    std::vector<bool> busy;

    CInstConfig &InstrumentConfig() override { return config; }
    bool IsRecording() override { return recording; }
    int GetRecordingState() override { return state; }
    std::int64_t GetRecordingStartTime() override { return startTime; }
    QString DeviceName() override { return QStringLiteral("Logger-7"); }
    bool IsPortOpen() override { return portOpen; }
    bool ConnectInstrument() override { portOpen = true; return true; }
    bool SuspendPolling() override
    {
        if (refuseSuspend)
            return false;
        ++suspends;
        return true;
    }
    void ResumePolling() override { ++resumes; }
    void SetConfigBusy(bool b) override { busy.push_back(b); }
    void SendKeepAlive() override { ++keepAlives; }
    bool SendConfiguration() override { ++sends; return true; }
    bool WriteCommandRegister(int offset, std::uint16_t value) override
    {
        commandWrites.emplace_back(offset, value);
        return true;
    }
    bool RunConnectOperation() override
    {
        ++connects;
        if (connectOk)
            config.CopyFrom(readBack);
        return connectOk;
    }
    // The write lands when the test calls landed.
    bool SetInstrumentDateTime(ClockLanded done) override
    {
        ++clockSets;
        landed = std::move(done);
        return true;
    }
    ClockLanded landed;
    bool EraseInstrumentMemory() override
    {
        if (eraseOk && config.StatusRegs.size() > 8)
            config.StatusRegs[7] = config.StatusRegs[8] = 0;
        return eraseOk;
    }
};

} // namespace sheet_test
