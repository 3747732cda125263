// The logger register map: word numbers of every block, status padding, live table geometry.

#include "TestSupport.h"

#include "data/RegisterMap.h"

namespace RM = RegisterMap;

// The expected numbers are written out as literals, so a constant that moves in the header fails
// here instead of being compared with itself.
TEST(RegisterMap, WordNumbersFollowTheLayout)
{
    struct Case
    {
        const char *name;
        int value;
        int expected;
    };
    const Case cases[] = {
        {"table format", RM::Dir::TableFormat, 0}, {"version", RM::Dir::Version, 1},
        {"model", RM::Dir::ModelId, 2}, {"serial high", RM::Dir::SerialHigh, 3}, {"serial low", RM::Dir::SerialLow, 4},
        {"compatible", RM::Dir::Compatible, 5}, {"fully compatible", RM::Dir::FullyCompatible, 6},
        {"firmware", RM::Dir::Firmware, 7}, {"status address", RM::Dir::StatusAddress, 10},
        {"status length", RM::Dir::StatusLength, 11}, {"command address", RM::Dir::CommandAddress, 12},
        {"command length", RM::Dir::CommandLength, 13}, {"config", RM::Dir::ConfigAddress, 14},
        {"config length", RM::Dir::ConfigLength, 15}, {"setup", RM::Dir::SetupAddress, 16},
        {"setup length", RM::Dir::SetupLength, 17}, {"waveform", RM::Dir::WaveformAddress, 18},
        {"waveform length", RM::Dir::WaveformLength, 19}, {"live 1", RM::Dir::LiveTable1, 22},
        {"live 2", RM::Dir::LiveTable2, 23}, {"pages", RM::Dir::MemoryPages, 24}, {"page size", RM::Dir::PageSize, 25},
        {"estimate a", RM::Dir::EstimateA, 28}, {"estimate b", RM::Dir::EstimateB, 31},
        {"info", RM::Dir::InfoAddress, 33}, {"info length", RM::Dir::InfoLength, 34},
        {"clock", RM::Status::ClockHigh, 2}, {"live mode", RM::Status::LiveMode, 5},
        {"recording", RM::Status::Recording, 6}, {"pages used", RM::Status::PagesUsed, 7},
        {"bytes in page", RM::Status::BytesInPage, 8}, {"capture", RM::Status::Capture, 9},
        {"erase", RM::Status::EraseProgress, 10}, {"battery", RM::Status::Battery, 11},
        {"start", RM::Status::StartHigh, 12}, {"duration", RM::Status::DurationHigh, 14},
        {"alarm", RM::Status::Alarm, 17}, {"remote mode", RM::Command::RemoteMode, 1},
        {"set clock", RM::Command::Clock, 2}, {"capture cmd", RM::Command::StartCapture, 5},
        {"recording cmd", RM::Command::Recording, 6}, {"erase guard", RM::Command::EraseGuard, 7},
        {"apply", RM::Command::ApplyConfig, 8}, {"restart live", RM::Command::RestartLive, 11},
        {"channels", RM::Live::ChannelCount, 1}, {"records", RM::Live::RecordCount, 2},
        {"period", RM::Live::PeriodHigh, 3}, {"period fraction", RM::Live::PeriodFraction, 5},
        {"first fraction", RM::Live::FirstFraction, 6}, {"first time", RM::Live::FirstTimeHigh, 7},
        {"header", RM::Live::HeaderLength, 9}, {"firmware text", RM::Info::FirmwareText, 6},
        {"firmware text words", RM::Info::FirmwareTextWords, 5},
    };
    // EXPECT_EQ carries on after a mismatch, so one run names each wrong row.
    for (const Case &c : cases)
        EXPECT_EQ(c.value, c.expected) << c.name;
    EXPECT_EQ(RM::kDeviceAddress, 1);
    EXPECT_EQ(RM::kDirectoryLength, 43);
    // Join32 takes the high word first: 0x0001 and 0x0002 give 0x00010002. Unset time is therefore
    // 0xFFFF in both words.
    EXPECT_EQ(RM::Join32(0xFFFF, 0xFFFF), RM::kTimeNotSet);
    EXPECT_EQ(RM::Join32(0x0001, 0x0002), 0x00010002u);
}

TEST(RegisterMap, ShortStatusIsPaddedSoStartAndAlarmReadZero)
{
    // Fifteen words cover numbers 0 to 14, so the alarm at word 17 lies in the padded part. The
    // 0xFFFF fill tells received words from padding, which is zero.
    std::vector<uint16_t> status(15, 0xFFFF);
    const std::vector<uint16_t> padded = RM::PadStatus(status);
    ASSERT_EQ(padded.size(), 21u);
    EXPECT_EQ(RM::Word(padded, RM::Status::StartLow), 0xFFFF); // word 13 was there
    for (int w = 15; w < 21; ++w)
        EXPECT_EQ(RM::Word(padded, w), 0) << w;
    EXPECT_EQ(RM::Word(RM::PadStatus({1, 2}), RM::Status::StartHigh), 0); // start reads 2000-01-01, not "not set"
    // Padding only lengthens: a status of 30 words keeps its size and is not cut to 21.
    EXPECT_EQ(RM::PadStatus(std::vector<uint16_t>(30, 7)).size(), 30u);
    // Word answers 0 for a number before the start or past the end, so a short reply can be read
    // without a length check.
    EXPECT_EQ(RM::Word(padded, -1), 0);
    EXPECT_EQ(RM::Word(padded, 99), 0);
}

TEST(RegisterMap, LiveRecordLengthAndTableChoice)
{
    struct Case
    {
        QList<int> bits;
        int registers;
    };
    // Bits are summed over the channels before rounding up to 16-bit registers. {24, 24} is 48
    // bits and takes 3; rounding each channel by itself would give 4.
    const Case cases[] = {{{24, 24}, 3}, {{16, 8}, 2}, {{8}, 1}, {{16, 16, 16}, 3}, {{}, 0}, {{24}, 2}};
    for (const Case &c : cases)
        EXPECT_EQ(RM::LiveRecordRegisters(c.bits), c.registers);

    // The two table addresses differ, so each result shows which directory word, 22 or 23, was
    // used.
    std::vector<uint16_t> dir(43, 0);
    dir[22] = 2000;
    dir[23] = 3000;
    EXPECT_EQ(RM::LiveTableAddress(dir, 0), 0); // no table: the cycle ends after the status read
    EXPECT_EQ(RM::LiveTableAddress(dir, 1), 2000);
    EXPECT_EQ(RM::LiveTableAddress(dir, 2), 3000);
    // With both low bits set, the second table wins.
    EXPECT_EQ(RM::LiveTableAddress(dir, 3), 3000);
    // 0x15 is binary 10101, whose low two bits are 01, hence the first table.
    EXPECT_EQ(RM::LiveTableAddress(dir, 0x15), 2000); // only bits 0-1 count
    // Each word present is 1, so a result of 0 shows that word 22 was found to be missing.
    EXPECT_EQ(RM::LiveTableAddress(std::vector<uint16_t>(5, 1), 1), 0); // short directory
    // After the 9 header words come 2 more, then 3 x 4 = 12 for the records before the wanted one:
    // register 2023.
    EXPECT_EQ(RM::LiveRecordRegister(2000, 2, 3, 4), 2000 + 9 + 2 + 12);
}

TEST(RegisterMap, OnlyTableFormatsOneAndTwoAreServed)
{
    // Word 0 of the directory holds the format, so a directory of zeros reads as format 0 and is
    // refused.
    EXPECT_TRUE(RM::IsSupportedTableFormat(1));
    EXPECT_TRUE(RM::IsSupportedTableFormat(2));
    EXPECT_FALSE(RM::IsSupportedTableFormat(0));
    EXPECT_FALSE(RM::IsSupportedTableFormat(3));
}
