/*
 * Holds the state of one instrument configuration: its defaults, copying, and questions about
 * recording status. Times come from Now, which goes through one replaceable function shared by all
 * configurations, so a replacement must be set before constructing an object whose defaults should
 * use it. The status methods work from the stored registers and InstrumentClock, not from the
 * current time.
 */
#include "data/InstConfig.h"

#include <ctime>
#include <stdexcept>

namespace {

std::int64_t SystemNow()
{
    return std::int64_t(std::time(nullptr));
}

CInstConfig::NowFunction g_now = &SystemNow;

} // namespace

void CInstConfig::SetNowFunction(NowFunction f)
{
    // Null restores the system clock, so Now can call the pointer unchecked.
    g_now = f ? f : &SystemNow;
}

std::int64_t CInstConfig::Now()
{
    return g_now();
}

std::int64_t CInstConfig::LoggerEpoch()
{
    std::tm t{};
    // Years count from 1900 and months from 0, so this is 1 January 2000, midnight local time; the
    // result depends on the time zone.
    t.tm_year = 100;
    t.tm_mon = 0;
    t.tm_mday = 1;
    t.tm_isdst = -1;  // let the system decide, as the logger's own clock does
    return std::int64_t(std::mktime(&t));
}

CInstConfig::CInstConfig()
{
    InstrumentClock = 0;
    SetDefaults();
}

CInstConfig::~CInstConfig() = default;

void CInstConfig::SetDefaults()
{
    SetupWord8 = 1;
    SurgeThreshold = 5;
    SagThreshold = 5;
    ThdFormat = 0;
    NetworkType = 0;
    RecordingMode = 0;
    // Read once, so that the recording start and the instrument clock hold the same second.
    const std::int64_t now = Now();
    RecordingStartTime = now;
    RecordingEndTime = now + kDefaultWindow;
    SetupVersion = -1;
    NumInputs = 0;
    ChannelCapacity = 12;
    SetupWord6 = 4;
    VersionHigh = 0;
    VersionLow = 0;
    InstrumentModel = 0;
    SerialNumber = 0;
    InstrumentClock = now;
    ClockOffset = 0;
    PollFlag = 0;
    SessionCount = 0;
    UsesSamplePeriod = 0;
    for (int i = 0; i < kInputs; ++i) {
        UserGain[i] = 0x4000;
        UserPrecision[i] = 0;
        InputGainChannel[i] = 0;
        UserOffset[i] = 0;
        UserOffsetPrec[i] = 0;
        InputOffsetCounts[i] = 0;
        UserUnits[i].fill(0);
        LinearityLow[i] = 0;
        LinearityHigh[i] = 10;
        LinearityDisplayLow[i] = 0.0;
        LinearityDisplayHigh[i] = 10.0;
        LinearityOffset[i] = 0.0;
        LinearityScaler[i] = 1.0;
    }
    FunctionTable.StorageRateWholePart = 10;
    FunctionTable.StorageRateFractPart = 0;
    // The list only grows, and must be long enough before the indexed writes below; other words
    // already there keep their values.
    if (IdentityRegs.size() < std::size_t(kIdentityWords))
        IdentityRegs.resize(kIdentityWords, 0);
    IdentityRegs[RegisterMap::Dir::EstimateB] = 2;
    IdentityRegs[RegisterMap::Dir::Firmware] = 0;
    RemoteMode = 0xFFFF;
    SampleRateDiffers = 0;
    SessionNameNumbered = 0;
    ConfigWordA = 1;
}

void CInstConfig::CopyFrom(const CInstConfig &other)
{
    if (&other == this)
        return;
    // These belong to the object being edited and survive a copy.
    const int cpVersion = CPVersion;
    const int rangesPerInput = RangesPerInput;
    const int setupByte1 = SetupByte1;
    const auto offsetCounts = InputOffsetCounts;
    const std::uint8_t sampleRateDiffers = SampleRateDiffers;

    *this = other;

    // The assignment replaced these members too, so the saved values go back. Another member that
    // should survive needs both a save above and a restore here.
    CPVersion = cpVersion;
    RangesPerInput = rangesPerInput;
    SetupByte1 = setupByte1;
    InputOffsetCounts = offsetCounts;
    SampleRateDiffers = sampleRateDiffers;
}

void CInstConfig::SetStorageRate(int whole, int fraction)
{
    FunctionTable.StorageRateWholePart = whole;
    FunctionTable.StorageRateFractPart = fraction;
}

std::uint32_t CInstConfig::GetStatusSeconds() const
{
    // A short register list gives 0, which the caller cannot tell from a duration of zero.
    if (StatusRegs.size() <= 20)
        return 0;
    return RegisterMap::Join32(StatusRegs[RegisterMap::Status::DurationHigh],
                               StatusRegs[RegisterMap::Status::DurationLow]);
}

bool CInstConfig::IsRecordingActive() const
{
    if (StatusRegs.size() <= std::size_t(RegisterMap::Status::Recording))
        return false;
    // Only the bits above the low byte count: 0x0100 passes, 0x00FF does not.
    if ((StatusRegs[RegisterMap::Status::Recording] >> 8) == 0)
        return false;
    // Both ends of the window are included.
    return RecordingStartTime <= InstrumentClock && InstrumentClock <= RecordingEndTime;
}

const FunctionType &CInstConfig::Row(int c) const
{
    // Checked before the cast, which would turn a negative row into a huge index.
    if (!IsRow(c))
        throw std::out_of_range("channel row");
    return FunctionTable.Channels[std::size_t(c)];
}
