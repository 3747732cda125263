#pragma once
// Live configurations and live series as the poll cycle makes them, for the PC recording
// tests, and the way back through the session file and the memory decoder.

#include "data/ChannelInfo.h"
#include "data/DataDecode.h"
#include "data/InstConfig.h"
#include "data/PcRecording.h"
#include "data/RecSession.h"
#include "data/RegisterMap.h"
#include "data/SessionExport.h"
#include "data/SnxFile.h"
#include "tools/fixtures/MemoryImageBuilder.h"
#include "util/FileNameBytes.h"

#include <QFile>

#include <cmath>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace pcrec {

struct LiveCase
{
    const char *name;
    unsigned model;
    std::vector<std::pair<unsigned, unsigned>> rows;   // function code, index
    unsigned stepWhole = 1;
    unsigned stepFraction = 0;      // 1/65536 s
    int loggerPage = 256;
    unsigned configVersion = 4;
    std::vector<int> records;       // values of each live record; records lie 3 steps apart
    int shortRow = -1;              // this row lacks the last 3 values of every record
    bool openThermocouple = false;  // every 7th value of row 0 is an open thermocouple
    unsigned startFraction = 0;     // of the first record
    int rawSpan = 20000;            // raw samples run over [-span/2, span/2)
    bool invertPolarity = false;
    bool sampleRecords = false;     // the event model's rows recorded as samples
};

inline CInstConfig MakeLiveConfig(const LiveCase &c)
{
    fixture::SetupBlock s = fixture::MakeSetup(c.model, 0x00BC614E, int(c.rows.size()), c.stepWhole, c.stepFraction);
    for (std::size_t r = 0; r < c.rows.size(); ++r) {
        s.entries[r].first = 0x80 | c.rows[r].first;
        s.entries[r].index = c.rows[r].second;
    }
    fixture::ConfigBlock cb;
    cb.version = c.configVersion;
    cb.flags = c.invertPolarity ? 4 : 0;
    cb.name = "Caldera";
    cb.location = "Sotano";
    cb.sessionName = "Ensayo";
    CInstConfig config;
    const std::vector<std::uint8_t> setup = s.Build();
    const std::vector<std::uint8_t> block = cb.Build();
    config.DecodeConfigBlock(block.data(), int(block.size()));
    config.DecodeSetupBlock(setup.data(), int(setup.size()), true);
    config.IdentityRegs.resize(std::size_t(CInstConfig::kIdentityWords), 0);
    config.IdentityRegs[RegisterMap::Dir::PageSize] = std::uint16_t(c.loggerPage);
    for (int i = 0; i < CInstConfig::kInputs; ++i) {
        for (int r = 0; r < CInstConfig::kRanges; ++r) {
            config.RangeTableA[std::size_t(i)][std::size_t(r)] = 0x4000 + i;
            config.RangeTableB[std::size_t(i)][std::size_t(r)] = 0x2000 + r;
            config.RangeScaleCode[std::size_t(i)][std::size_t(r)] = 0x0001 + (i << 8);
        }
    }
    config.ConvertAlarmLimits();
    if (c.sampleRecords)
        config.UsesSamplePeriod = 0;
    return config;
}

inline int RawSample(const LiveCase &c, int row, int point)
{
    return (point * 37 + row * 1013) % c.rawSpan - c.rawSpan / 2;
}

// The live series of the rows as the poll cycle fills them: values converted from raw samples
// with the live configuration, limits from the channel input range; model 5450 gains the
// product series as its channel 2.
inline std::vector<CChannelInfo> MakeLiveSeries(CInstConfig &config, const LiveCase &c, CTime start)
{
    const double step = c.stepWhole + c.stepFraction / 65536.0;
    const int rows = int(c.rows.size());
    std::vector<CChannelInfo> live;
    for (int j = 0; j < rows; ++j) {
        int lo = 0, hi = 0;
        GetChannelInputRange(config.InstrumentModel, j, lo, hi);
        live.emplace_back(j, 0x00FF00, step, config.GetChannelScaleFactor(j, -1), config.GetChannelUnit(j, false),
                          config.SampleToValue(0.0, j, hi), config.SampleToValue(0.0, j, lo));
    }
    const bool derived = config.InstrumentModel == CInstConfig::kModelVoltAmp;
    if (derived)
        live.emplace_back(2, 0x0000FF, step, 1.0, QStringLiteral("VA"), 2147483647, -2147483647 - 1);
    double t = 0.0;
    for (int length : c.records) {
        const double at = c.startFraction / 65536.0 + t;
        const CTime recordStart(start.GetTime() + std::int64_t(std::floor(at)));
        const double fraction = at - std::floor(at);
        for (CChannelInfo &s : live)
            s.AddNewRecord(recordStart, fraction);
        for (int p = 0; p < length; ++p) {
            for (int j = 0; j < rows; ++j) {
                if (j == c.shortRow && p >= length - 3)
                    continue;
                int v = config.SampleToValue(0.0, j, RawSample(c, j, p));
                if (j == 0 && c.openThermocouple && p % 7 == 3)
                    v = kNoValue;
                live[std::size_t(j)].AddValue(v);
            }
            if (derived)
                live[2].AddValue(live[0].GetValueInRecord(p, live[0].GetNumRecords() - 1)
                                 * live[1].GetValueInRecord(p, live[1].GetNumRecords() - 1));
        }
        t += (length + 3) * step;
    }
    return live;
}

struct Point
{
    PcTimeUnits time;
    int value;
    bool operator==(const Point &) const = default;
};

inline std::vector<Point> Flatten(const CChannelInfo &series)
{
    std::vector<Point> out;
    const PcTimeUnits step = std::llround(series.GetSampleStep() * 65536.0);
    for (int r = 0; r < series.GetNumRecords(); ++r) {
        CTime t;
        double f = 0.0;
        series.GetStartTimeOfRecord(t, f, r);
        const PcTimeUnits t0 = PcTimeFromSeries(t, f);
        for (int k = 0; k < series.GetNumPointsInRecord(r); ++k)
            out.push_back({t0 + k * step, series.GetValueInRecord(k, r)});
    }
    return out;
}

// Opens a session file as the document does; 1 when its data was decoded.
inline int LoadSessionFile(const QString &path, CRecSession &session, CSnxFile *parsed = nullptr)
{
    // By the name's bytes: a name need not be UTF-8.
    const int fd = ::open(FileNameToBytes(path).constData(), O_RDONLY | O_CLOEXEC);
    QFile f;
    if (fd < 0 || !f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        return 0;
    }
    CSnxFile snx;
    snx.Attach(&f);
    snx.ParseFile();
    snx.Detach();
    if (parsed)
        *parsed = snx;
    if (CheckSessionFileAcceptance(snx) != 0)
        return 0;
    return ReadSessionFileInto(snx, session, false);
}

inline const ChannelDataType *FindChannel(const CRecSession &session, int number)
{
    for (const ChannelDataType &c : session.GetSessionData()->Channels)
        if (c.Series.GetChannelNumber() == number)
            return &c;
    return nullptr;
}

} // namespace pcrec
