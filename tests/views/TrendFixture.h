#pragma once
// Sessions for the trend view tests: logger images of the test builders written as session files
// and opened through the document, hand-made sessions for the cases no logger image carries,
// and the trend view showing them with the document's hints routed to it.

#include "TestSupport.h"
#include "../app/OpenSessionWait.h"

#include "app/TsxDoc.h"
#include "comm/CommServices.h"
#include "data/ChannelInfo.h"
#include "data/DataDecode.h"
#include "data/InstConfig.h"
#include "data/RecSession.h"
#include "data/SessionExport.h"
#include "tools/fixtures/MemoryImageBuilder.h"
#include "util/NumberText.h"
#include "util/TickClock.h"
#include "util/ValueCodec.h"
#include "views/TrendView.h"

#include <QTemporaryDir>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

namespace trendfx {

inline constexpr unsigned kModel = 5244;
inline constexpr int kPeriod = 10;        // seconds between sets
inline constexpr int kBlockSize = 256;

// The raw value channel c holds in set k: a wave a test can recompute.
inline int RawValue(int c, int k, int base)
{
    return base + 100 * c + (k * 37 + c * 11) % 101 - 50;
}

// A logger image of one session: `channels` channels, `sets` sets from logger second `seconds`.
inline std::vector<unsigned char> Image(int channels, int sets, int base = 1000, std::int32_t seconds = 100000)
{
    fixture::MemoryImage m(kBlockSize);
    m.AddHeader(fixture::MakeHeader(fixture::MakeSetup(kModel, 0x00012345, channels, kPeriod)));
    // Each record fits its block; the next one starts where it ends.
    const int perRecord = (kBlockSize - 16) / (2 * channels);
    for (int k0 = 0; k0 < sets; k0 += perRecord) {
        fixture::DataRecordBlock r;
        r.seconds = seconds + k0 * kPeriod;
        r.widths.assign(std::size_t(channels), 2);
        for (int k = k0; k < std::min(sets, k0 + perRecord); ++k) {
            std::vector<fixture::SetValue> set;
            for (int c = 0; c < channels; ++c) {
                const int v = RawValue(c, k, base);
                set.push_back({v, v, v});
            }
            r.sets.push_back(set);
        }
        m.AddRecord(r);
    }
    return std::vector<unsigned char>(m.Bytes().begin(), m.Bytes().end());
}

// A hand-made session: one record per channel from `start`, values given per channel.
inline std::unique_ptr<ConfigStat> MakeStat(unsigned model, const std::vector<std::vector<int>> &values,
                                            std::int64_t start = 1600000000, double step = 1.0)
{
    auto stat = std::make_unique<ConfigStat>();
    stat->Config = std::make_unique<CInstConfig>();
    stat->Config->InstrumentModel = std::uint16_t(model);
    for (std::size_t c = 0; c < values.size(); ++c) {
        stat->Config->FunctionTable.AddFunction(1, int(c), 0, 0, 0, 0, 1000, -1000, 1, 0, 0.0, 0.0);
        ChannelDataType ch;
        ch.Series = CChannelInfo(int(c), 0x0000FF, step, 0.01, QStringLiteral("V"), 30000, -30000);
        ch.Series.SetPrecisionExp(2);
        ch.Series.AddNewRecord(CTime(start), 0.0);
        for (int v : values[c])
            ch.Series.AddValue(v);
        ch.Name = QStringLiteral("Canal %1").arg(c + 1);
        stat->Channels.push_back(std::move(ch));
    }
    return stat;
}

// Minimum, maximum and average of element 0 of points [first, end), times the multiplier.
struct Stats
{
    double min = 0.0;
    double max = 0.0;
    double avg = 0.0;
};
inline Stats WindowStats(const CChannelInfo &series, int first, int end)
{
    int lo = INT_MAX;
    int hi = INT_MIN;
    double sum = 0.0;
    int n = 0;
    for (int p = first; p < end && p < series.GetNumDatapoints(); ++p) {
        const int v = series.GetValue(p)[0];
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        sum += v;
        ++n;
    }
    const double m = series.GetSampleMultiplier();
    return {lo * m, hi * m, n ? sum / n * m : 0.0};
}

// A value as the statistics columns write it.
inline QString StatText(double value, const CChannelInfo &series, bool unit = true)
{
    const int p = std::max(0, series.GetPrecisionExp());
    ZeroBelowResolution(value, p);
    QString t = FormatFixedDecimals(value, p);
    if (unit)
        t += QLatin1Char(' ') + series.GetUnit();
    return t;
}

// The document's hints reach the view as the frame routes them.
class HintRoute : public IDocumentView
{
public:
    explicit HintRoute(CDisplayDataView &view) : m_view(view) {}
    void OnUpdate(const void *sender, ViewHint hint, const ViewHintPayload &payload) override
    {
        m_view.OnUpdate(sender, hint, payload);
    }

private:
    CDisplayDataView &m_view;
};

} // namespace trendfx

// The document, a trend view on it and a folder for session files.
template <typename View = CTsxTrendView>
class TrendViewTestBase : public AppTest
{
protected:
    CManualTickClock clock {5000};
    CCommServices services {clock};
    CTsxDoc doc {nullptr, &services};
    QTemporaryDir dir;
    View view;
    trendfx::HintRoute route {view};

    void SetUp() override
    {
        view.SetViewDocument(&doc);
        view.resize(900, 700);
        view.OnInitialUpdate();
        doc.AddView(&route);
        doc.SetZoomHistoryEraser([this](int id) { view.ForgetZoomHistory(id); });
    }
    void TearDown() override
    {
        doc.SetZoomHistoryEraser({});
        doc.RemoveView(&route);
    }

    // Writes the image as a session file and opens it; the session the document made.
    CRecSession *Open(const QString &name, std::vector<unsigned char> image) { return OpenIn(doc, name, std::move(image)); }
    CRecSession *OpenIn(CTsxDoc &target, const QString &name, std::vector<unsigned char> image)
    {
        SessionFileRecords r;
        r.pageSize = trendfx::kBlockSize;
        r.configData = std::move(image);
        r.sessionName = name;
        r.instrumentName = QStringLiteral("Caldera");
        const QString path = dir.filePath(name + QStringLiteral(".snx"));
        EXPECT_TRUE(SaveSessionFile(path, SessionFileWriter::Export, r));
        EXPECT_TRUE(OpenAndWait(target, path));
        CRecSession *newest = nullptr;
        for (const auto &[id, s] : target.Sessions())
            newest = s.get();
        return newest;
    }
    // A hand-made session, owned by the document.
    CRecSession *Make(std::unique_ptr<ConfigStat> stat)
    {
        CRecSession *s = doc.CreateSession();
        s->TakeSessionData(std::move(stat));
        return s;
    }
    void Show(CRecSession *s) { view.SelectSession(0, s->GetSessionId(), nullptr); }
    const CChannelInfo &Series(CRecSession *s, int c) const
    {
        return s->GetSessionData()->Channels[std::size_t(c)].Series;
    }
};
