// Records are converted and added a whole block at a time; the series must be the ones that
// converting and adding each sample on its own gives.
#include "DecodeTestSupport.h"
#include "TestSupport.h"

#include "data/ChannelDefTable.h"

#include <algorithm>
#include <climits>

using namespace fixture;

namespace {

struct BulkCase
{
    const char *name;
    unsigned model;
    unsigned code;
    unsigned index;
    bool minMax = false;   // sampled faster than stored
    bool falling = false;  // a descending linearisation: negative scale
    bool invert = false;   // inverted event polarity
    std::vector<int> raws = {};
};

void PrintTo(const BulkCase &k, std::ostream *os)
{
    *os << k.name;
}

// Raw {value, minimum, maximum} of every set, in the order the records hold them.
using RawSets = std::vector<SetValue>;

class DecodeBulkTest : public AppTest, public ::testing::WithParamInterface<BulkCase>
{
protected:
    // Three records: the second continues the first, the third starts after a gap.
    std::vector<std::uint8_t> Build(const BulkCase &k, RawSets &written) const
    {
        const int def = FindChannelDef(int(k.code), int(k.index), int(k.model));
        EXPECT_GE(def, 0);
        const int width = GetChannelDefSampleBits(def) / 8;
        SetupBlock setup = MakeSetup(k.model, 7, 1, 1);
        setup.entries[0].first = 0x80 | k.code;
        setup.entries[0].index = k.index;
        if (k.minMax) {
            setup.version = 3;
            setup.sampleMs = 100;
        }
        ConfigBlock config = MakeConfig();
        if (k.invert)
            config.flags |= 4;
        for (Linearisation &l : config.linear) {
            l.displayLowMantissa = k.falling ? 1000 : 0;
            l.displayHighMantissa = k.falling ? 0 : 1000;
        }
        MemoryImage m(256);
        m.AddHeader(MakeHeader(setup, 0x13, &config));
        const int per = k.minMax ? 10 : width;
        const int full = (256 - 10) / per;
        const int counts[3] = {full, full - 3, 5};
        std::int32_t t = 100;
        std::size_t j = 0;
        for (int r = 0; r < 3; ++r) {
            DataRecordBlock rec;
            rec.seconds = r == 2 ? t + 1000 : t;
            rec.widths = {width};
            rec.minMax = k.minMax;
            for (int s = 0; s < counts[r]; ++s, ++j) {
                const int v = k.raws[j % k.raws.size()];
                // Minima and maxima around the value that still fit the sample width.
                const int top = (1 << (8 * width - 1)) - 1;
                const SetValue set = k.minMax ? SetValue{v, std::max(v - int(j % 7), -top - 1), std::min(v + int(j % 5), top)}
                                              : SetValue{v, v, v};
                rec.sets.push_back({set});
                written.push_back(set);
            }
            t += counts[r];
            m.AddRecord(rec);
        }
        return m.Bytes();
    }
};

TEST_P(DecodeBulkTest, SeriesEqualsTheOneAddedSampleBySample)
{
    const BulkCase &k = GetParam();
    RawSets written;
    const DecodeOutcome d = DecodeImage(Build(k, written), 256);
    ASSERT_EQ(d.sessions.size(), 1u);
    ASSERT_EQ(d.sessions[0]->Channels.size(), 1u);
    CInstConfig &c = *d.sessions[0]->Config;
    ASSERT_EQ(c.SampleRateDiffers, k.minMax);
    // The row converts as its definition says, so that each case takes its own branch.
    ASSERT_EQ(c.FunctionTable.Channels[0].Conversion,
              GetChannelDefConversion(FindChannelDef(int(k.code), int(k.index), int(k.model))));
    ASSERT_EQ(c.InvertPolarity != 0, k.invert);
    const CChannelInfo &decoded = d.sessions[0]->Channels[0].Series;
    ASSERT_EQ(decoded.GetNumRecords(), 2);
    ASSERT_EQ(decoded.GetNumDatapoints(), int(written.size()));

    const int ch = decoded.GetChannelNumber();
    const double scale = c.GetChannelScaleFactor(ch, -1);
    EXPECT_EQ(scale < 0.0, k.falling);
    CChannelInfo expected(ch, decoded.GetColor(), decoded.GetSampleStep(), decoded.GetSampleMultiplier(),
                          decoded.GetUnit(), decoded.GetUpperLimit(), decoded.GetLowerLimit());
    std::size_t j = 0;
    for (int r = 0; r < decoded.GetNumRecords(); ++r) {
        CTime t;
        double f = 0.0;
        decoded.GetStartTimeOfRecord(t, f, r);
        expected.AddNewRecord(t, f);
        for (int p = 0; p < decoded.GetNumPointsInRecord(r); ++p, ++j) {
            const int v = c.SampleToValue(scale, ch, written[j].value);
            const int mn = c.SampleToValue(scale, ch, written[j].minimum);
            const int mx = c.SampleToValue(scale, ch, written[j].maximum);
            // A negative scale is folded into the values, which turns minima into maxima.
            if (scale < 0.0)
                expected.AddValue(-v, -mx, -mn);
            else
                expected.AddValue(v, mn, mx);
        }
    }
    ASSERT_EQ(expected.GetNumDatapoints(), decoded.GetNumDatapoints());
    for (int r = 0; r < decoded.GetNumRecords(); ++r) {
        EXPECT_EQ(decoded.GetRecord(r)->m_values, expected.GetRecord(r)->m_values) << "record " << r;
        // Single samples keep one number each; sets with minima and maxima all three.
        EXPECT_EQ(decoded.GetRecord(r)->m_values.HasMinMax(), k.minMax) << "record " << r;
    }
    int dMin = 0, dMax = 0, eMin = 0, eMax = 0;
    decoded.GetMinMaxValues(dMin, dMax);
    expected.GetMinMaxValues(eMin, eMax);
    EXPECT_EQ(dMin, eMin);
    EXPECT_EQ(dMax, eMax);
}

// An image handed over is the session's image itself when the session spans it, and a
// copy of each session's blocks when there are more; the series are those of a decode that
// keeps the image with its caller.
TEST(DecodeHandOver, SessionsAndImagesAreThoseOfTheCopyingDecode)
{
    const std::vector<std::uint8_t> one = LargeMemoryImage(40 * 256, 256, 5244, 2);
    const std::vector<std::uint8_t> two = [&] {
        std::vector<std::uint8_t> both = one;
        both.insert(both.end(), one.begin(), one.end());
        return both;
    }();
    for (const std::vector<std::uint8_t> *source : {&one, &two}) {
        std::vector<std::uint8_t> kept = *source;
        CDataDecode copying;
        ASSERT_EQ(copying.Decode(kept, 256), CDataDecode::kDecoded);
        CDataDecode taking;
        ASSERT_EQ(taking.Decode(std::vector<std::uint8_t>(*source), 256), CDataDecode::kDecoded);
        EXPECT_EQ(kept, *source) << "the caller's image stays";
        const auto a = copying.TakeSessions();
        const auto b = taking.TakeSessions();
        ASSERT_EQ(a.size(), source == &one ? 1u : 2u);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(b[i]->Image, a[i]->Image) << "session " << i;
            EXPECT_EQ(b[i]->Image, one) << "session " << i;
            ASSERT_EQ(b[i]->Channels.size(), a[i]->Channels.size());
            for (std::size_t c = 0; c < a[i]->Channels.size(); ++c) {
                const CChannelInfo &x = a[i]->Channels[c].Series;
                const CChannelInfo &y = b[i]->Channels[c].Series;
                ASSERT_EQ(y.GetNumRecords(), x.GetNumRecords());
                for (int r = 0; r < x.GetNumRecords(); ++r)
                    EXPECT_EQ(y.GetRecord(r)->m_values, x.GetRecord(r)->m_values);
            }
        }
    }
}

const std::vector<int> kWide16 = {-32768, -11001, -1, 0, 1, 7, 10999, 11000, 11001, 32767};
const std::vector<int> kWide24 = {-8388608, -4000, -1, 0, 1, 2500, 20000, 0x7FFFFE, 0x7FFFFF};

INSTANTIATE_TEST_SUITE_P(
    Conversions, DecodeBulkTest,
    ::testing::Values(BulkCase{"Linear", 5207, 1, 0, false, false, false, kWide16},
                      BulkCase{"LinearMinMax", 5207, 1, 0, true, false, false, kWide16},
                      BulkCase{"SensorDegC", 5541, 1, 0, false, false, false, {-5, 0, 50, 3964, 6000, 16000, 32767}},
                      BulkCase{"Humidity", 5541, 1, 3, false, false, false, {0, 100, 1000, 4095}},
                      BulkCase{"ThermocoupleK", 5538, 4, 1, false, false, false, kWide24},
                      BulkCase{"ThermocoupleMillivolts", 5538, 3, 1, false, false, false, kWide24},
                      BulkCase{"FlexProbe", 5620, 1, 0, false, false, false, kWide16},
                      BulkCase{"Dc100mV", 5271, 1, 0, false, false, false, kWide16},
                      BulkCase{"Dc1V", 5271, 2, 0, false, false, false, kWide16},
                      BulkCase{"Dc10VMinMax", 5271, 3, 0, true, false, false, kWide16},
                      BulkCase{"DcCurrentFalling", 5357, 1, 0, false, true, false, kWide16},
                      BulkCase{"DcCurrentFallingMinMax", 5357, 1, 0, true, true, false, kWide16},
                      BulkCase{"EventInverted", 5256, 1, 0, false, false, true, {0, 1, 5, 0, -1, 127, -128}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
