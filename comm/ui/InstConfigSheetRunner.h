#pragma once
#include "comm/InstConnected.h"
#include "comm/ui/ConfigInstSheet.h"

#include <functional>

class CInstCommTsr;

// The sheet's view of one instrument entry and its protocol object.
class CInstConnectedSheetLink : public IConfigSheetLink
{
public:
    explicit CInstConnectedSheetLink(CInstConnected &entry);

    CInstConfig &InstrumentConfig() override;
    bool IsRecording() override;
    int GetRecordingState() override;
    std::int64_t GetRecordingStartTime() override;
    QString DeviceName() override;
    bool IsPortOpen() override;
    bool ConnectInstrument() override;
    bool IsConnecting() override;
    void WhenConnected(std::function<void()> then) override;
    bool SuspendPolling() override;
    void ResumePolling() override;
    void SetConfigBusy(bool busy) override;
    void SendKeepAlive() override;
    bool SendConfiguration() override;
    bool WriteCommandRegister(int offset, std::uint16_t value) override;
    bool RunConnectOperation() override;
    bool SetInstrumentDateTime(ClockLanded landed) override;
    bool EraseInstrumentMemory() override;

    // The document's set-clock and erase commands for this entry; without them the General
    // page's buttons do nothing.
    std::function<bool(ClockLanded)> setDateTime;
    std::function<bool()> eraseMemory;

private:
    CInstCommTsr *Comm() const;
    CInstConnected &m_entry;
    CInstConfig m_empty;
    bool m_busyAtStart = false;
};

// Opens the configuration sheet for CInstConnected::ConfigureInstrument; the program hands it to
// its entries through CCommServices::configSheetRunner.
class CInstConfigSheetRunner : public IConfigSheetRunner
{
public:
    bool RunConfigSheet(CInstConnected &entry, int mode, CInstConfig &config, ConfigSheetOutcome &outcome) override;

    std::function<bool(CInstConnected &, IConfigSheetLink::ClockLanded)> setDateTime;
    std::function<bool(CInstConnected &)> eraseMemory;
    // Tests step the sheets this runner opens instead of their modal loop.
    CConfigInstSheet::ModalDriver modalDriver;
};

