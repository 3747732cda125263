#pragma once
// The loggers' holding registers as the program reads and writes them: the one description of
// the layout, for the configuration model and the protocol code alike. Only the directory has a
// fixed address; every other block is found through it.

#include <QList>

#include <cstdint>
#include <vector>

namespace RegisterMap {
inline constexpr uint8_t kDeviceAddress = 1;
inline constexpr uint16_t kDirectoryAddress = 0;
inline constexpr int kDirectoryLength = 43;
inline constexpr int kStatusMinLength = 21;
inline constexpr uint32_t kTimeNotSet = 0xFFFFFFFFu;
// The word that unlocks the next erase when written to the command block's guard register.
inline constexpr uint16_t kEraseGuardWord = 0xE5A3;
// A register read carries at most this many registers: longer blocks are read in pieces.
inline constexpr int kMaxReadRegisters = 125;

// Directory words.
namespace Dir {
inline constexpr int TableFormat = 0;
inline constexpr int Version = 1;        // high byte / low byte
inline constexpr int ModelId = 2;
inline constexpr int SerialHigh = 3;
inline constexpr int SerialLow = 4;
inline constexpr int Compatible = 5;      // bit 0 must be set
inline constexpr int FullyCompatible = 6; // bit 0 clear: some functions unusable
inline constexpr int Firmware = 7;        // major in the high byte
inline constexpr int StatusAddress = 10;
inline constexpr int StatusLength = 11;
inline constexpr int CommandAddress = 12;
inline constexpr int CommandLength = 13;
inline constexpr int ConfigAddress = 14;
inline constexpr int ConfigLength = 15;
inline constexpr int SetupAddress = 16;
inline constexpr int SetupLength = 17;
inline constexpr int WaveformAddress = 18;
inline constexpr int WaveformLength = 19;
inline constexpr int LiveTable1 = 22;
inline constexpr int LiveTable2 = 23;
inline constexpr int MemoryPages = 24;
inline constexpr int PageSize = 25;
inline constexpr int EstimateA = 28;      // page header bytes
inline constexpr int EstimateB = 31;      // bytes per value
inline constexpr int InfoAddress = 33;
inline constexpr int InfoLength = 34;
} // namespace Dir

// Status block words (offsets from the status address).
namespace Status {
inline constexpr int ClockHigh = 2;
inline constexpr int ClockLow = 3;
inline constexpr int LiveMode = 5;       // bits 0-1
inline constexpr int Recording = 6;      // high byte recording, low byte session count
inline constexpr int PagesUsed = 7;
inline constexpr int BytesInPage = 8;
inline constexpr int Capture = 9;        // high byte capture ready, low byte storage doublings
inline constexpr int EraseProgress = 10;
inline constexpr int Battery = 11;       // 1/100 V
inline constexpr int StartHigh = 12;
inline constexpr int StartLow = 13;
inline constexpr int DurationHigh = 14;
inline constexpr int DurationLow = 15;
inline constexpr int Alarm = 17;         // low byte
} // namespace Status

// Command block words (offsets from the command address).
namespace Command {
inline constexpr int RemoteMode = 1;
inline constexpr int Clock = 2;          // 3 registers: high, low, 0
inline constexpr int StartCapture = 5;
inline constexpr int Recording = 6;      // 1 start now, 2 stop or cancel
inline constexpr int EraseGuard = 7;
inline constexpr int ApplyConfig = 8;
inline constexpr int RestartLive = 11;
inline constexpr uint16_t RecordingStart = 1;
inline constexpr uint16_t RecordingStop = 2;
} // namespace Command

// Instrument-information block words (offsets from the information address).
namespace Info {
inline constexpr int FirmwareText = 6;   // 8-bit text, zero-terminated within its field
inline constexpr int FirmwareTextBytes = 10;
inline constexpr int FirmwareTextWords = FirmwareTextBytes / 2;
} // namespace Info

// Live measurement table words.
namespace Live {
inline constexpr int ChannelCount = 1;
inline constexpr int RecordCount = 2;
inline constexpr int PeriodHigh = 3;
inline constexpr int PeriodLow = 4;
inline constexpr int PeriodFraction = 5;
inline constexpr int FirstFraction = 6;
inline constexpr int FirstTimeHigh = 7;
inline constexpr int FirstTimeLow = 8;
inline constexpr int HeaderLength = 9;
} // namespace Live

// 32-bit value of two registers, the high word first.
inline uint32_t Join32(uint16_t high, uint16_t low) { return uint32_t(high) << 16 | low; }

// Word n of a block, 0 when the block is shorter.
inline uint16_t Word(const std::vector<uint16_t> &block, int n)
{
    return (n >= 0 && n < int(block.size())) ? block[size_t(n)] : 0;
}

// Pads a status block with zero words to the length the program relies on.
inline std::vector<uint16_t> PadStatus(std::vector<uint16_t> status)
{
    if (status.size() < size_t(kStatusMinLength))
        status.resize(size_t(kStatusMinLength), 0);
    return status;
}

// Registers of one live record: one sample of sampleBits/8 bytes per channel, padded to whole words.
inline int LiveRecordRegisters(const QList<int> &sampleBits)
{
    int bytes = 0;
    for (int bits : sampleBits)
        bytes += bits / 8;
    return (bytes + 1) / 2;
}
// The table address in force for a live mode (status word 5, bits 0-1): 0 = no table.
inline uint16_t LiveTableAddress(const std::vector<uint16_t> &directory, int liveMode)
{
    switch (liveMode & 3) {
    case 0: return 0;
    case 1: return Word(directory, Dir::LiveTable1);
    default: return Word(directory, Dir::LiveTable2);
    }
}
// Register of record r of a live table with n channels and records p registers long.
inline int LiveRecordRegister(int tableAddress, int channels, int recordRegisters, int r)
{
    return tableAddress + Live::HeaderLength + channels + r * recordRegisters;
}
// Whether a directory's table format is one the program serves.
inline bool IsSupportedTableFormat(uint16_t format) { return format == 1 || format == 2; }
} // namespace RegisterMap
