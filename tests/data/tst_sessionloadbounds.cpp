// What a session load may cost: only the first session of an image (the one kept) is decoded,
// a session whose series would pass the byte bound is known before they grow and gives the
// load's "too large" result, a long event recording is still padded whole, and the files a
// logger really gives load exactly as the unbounded decoder reads them.
#include "DecodeTestSupport.h"
#include "TestSupport.h"

#include "data/DataDecode.h"
#include "data/RecSession.h"
#include "data/SessionExport.h"
#include "data/SnxFile.h"
#include "tools/fixtures/MemoryImageBuilder.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstring>
#include <memory>
#include <vector>

#include <sys/resource.h>

using namespace fixture;

namespace {

constexpr int kBlock = 256;

// The one session of an image as the plain decoder (no bounds, every session) gives it.
std::unique_ptr<ConfigStat> FirstDecoded(std::vector<std::uint8_t> image)
{
    CDataDecode decoder;
    decoder.Decode(image, kBlock);
    std::vector<std::unique_ptr<ConfigStat>> sessions = decoder.TakeSessions();
    return sessions.empty() ? nullptr : std::move(sessions.front());
}

void ExpectSameSeries(const ConfigStat &expected, const ConfigStat &actual)
{
    ASSERT_EQ(actual.Channels.size(), expected.Channels.size());
    for (std::size_t c = 0; c < expected.Channels.size(); ++c) {
        const CChannelInfo &e = expected.Channels[c].Series;
        const CChannelInfo &a = actual.Channels[c].Series;
        EXPECT_EQ(a.GetChannelNumber(), e.GetChannelNumber()) << c;
        EXPECT_EQ(actual.Channels[c].Name, expected.Channels[c].Name) << c;
        EXPECT_EQ(actual.Channels[c].Events, expected.Channels[c].Events) << c;
        ASSERT_EQ(a.GetNumRecords(), e.GetNumRecords()) << c;
        for (int r = 0; r < e.GetNumRecords(); ++r) {
            EXPECT_DOUBLE_EQ(RecordStart(a, r), RecordStart(e, r)) << c << " " << r;
            EXPECT_TRUE(a.GetRecord(r)->m_values == e.GetRecord(r)->m_values) << c << " " << r;
        }
    }
    ASSERT_TRUE(expected.Config && actual.Config);
    EXPECT_EQ(actual.Config->InstrumentModel, expected.Config->InstrumentModel);
    EXPECT_EQ(actual.Config->SessionName, expected.Config->SessionName);
}

std::vector<std::uint8_t> Joined(std::vector<std::uint8_t> a, const std::vector<std::uint8_t> &b)
{
    a.resize((a.size() + kBlock - 1) / kBlock * kBlock, 0xFF);
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::uint8_t> StoredImage(int sessions)
{
    std::vector<StoredSessionPlan> plans;
    for (int k = 0; k < sessions; ++k)
        plans.push_back({"Ronda" + std::to_string(k), 86400 * (k + 1), std::uint32_t(60 + k), 300 + 50 * k});
    return StoredSessionsImage(5244, 77, 2, plans, "Caldera", "Sotano", kBlock);
}

// One event session whose input 0 has an event at `first` and another at `later` seconds: the
// later one pads the series its input already has.
std::vector<std::uint8_t> TwoEventsImage(std::uint32_t first, std::uint32_t later)
{
    MemoryImage m(kBlock);
    m.AddHeader(MakeHeader(MakeSetup(5256, 77, 4, 1), 0x11));
    EventBlock b;
    b.events = {{1, 0, first, 0, 1}, {1, 0, later, 0, 1}};
    m.AddEvents(b);
    return m.Bytes();
}

// A size line of /proc/self/status in KiB.
long StatusKiB(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (QByteArray line; !(line = status.readLine()).isEmpty();) {
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').front().toLong();
    }
    return -1;
}

// While it lives, the process may map at most `bytes` more than it has: a decode that ran away
// fails at once instead of taking the machine's memory.
class AddressSpaceHeadroom
{
public:
    explicit AddressSpaceHeadroom(long long bytes)
    {
        const long size = StatusKiB("VmSize:");
        m_saved = size > 0 && ::getrlimit(RLIMIT_AS, &m_old) == 0;
        rlimit limit = m_old;
        limit.rlim_cur = rlim_t(size) * 1024 + rlim_t(bytes);
        m_active = m_saved && (m_old.rlim_max == RLIM_INFINITY || limit.rlim_cur <= m_old.rlim_max)
                   && ::setrlimit(RLIMIT_AS, &limit) == 0;
    }
    ~AddressSpaceHeadroom()
    {
        if (m_active)
            ::setrlimit(RLIMIT_AS, &m_old);
    }
    AddressSpaceHeadroom(const AddressSpaceHeadroom &) = delete;
    AddressSpaceHeadroom &operator=(const AddressSpaceHeadroom &) = delete;
    bool Active() const { return m_active; }

private:
    rlimit m_old {};
    bool m_saved = false;
    bool m_active = false;
};

} // namespace

class SessionLoadBounds : public AppTest
{
};

TEST_F(SessionLoadBounds, AnEventFarOffEndsTheLoadBeforeItsSeriesGrow)
{
    // 136 years at 1 s in each of four inputs: far beyond the bound, in one session or many.
    for (const int sessions : {1, 7, 20}) {
        CRecSession s(nullptr);
        std::vector<unsigned char> image = FarEventSessionsImage(sessions, 0xFFFFFFF0u);
        EXPECT_EQ(s.LoadSessionData(image, {}, kBlock), CRecSession::kLoadTooLarge) << sessions;
        EXPECT_EQ(s.GetSessionData(), nullptr) << sessions;
    }
}

// A small session file of one event session, its input's first event at 10 s and its second
// 136 years on: the second would pad the series the first began, and the open ends before it
// grows, with the load's "too large" result and little memory spent.
TEST_F(SessionLoadBounds, ASecondEventFarOffInTheSameInputEndsTheOpenBeforeItsSeriesGrow)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("dos.snx"));
    SessionFileRecords records;
    records.pageSize = kBlock;
    records.serialText = QStringLiteral("77");
    records.configData = TwoEventsImage(10, 0xFFFFFFF0u);
    ASSERT_TRUE(SaveSessionFile(path, SessionFileWriter::Download, records));
    EXPECT_LT(QFileInfo(path).size(), 8 * 1024);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    CSnxFile snx;
    snx.Attach(&file);
    snx.ParseFile();
    ASSERT_EQ(CheckSessionFileAcceptance(snx), 0);
    CRecSession s(nullptr);
    int read = -1;
    long growth = -1;
    {
        // Without the bound the open would take gigabytes; here it would fail at the headroom.
        AddressSpaceHeadroom headroom(1LL << 30);
        ASSERT_TRUE(headroom.Active());
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        ASSERT_TRUE(clear.open(QIODevice::WriteOnly));
        ASSERT_EQ(clear.write("5"), 1); // the resident high-water mark starts again from here
        clear.close();
        const long before = StatusKiB("VmRSS:");
        read = ReadSessionFileInto(snx, s, false);
        growth = StatusKiB("VmHWM:") - before;
    }
    snx.Detach();
    EXPECT_EQ(read, CRecSession::kLoadTooLarge);
    EXPECT_EQ(s.GetSessionData(), nullptr);
    EXPECT_GE(growth, 0);
    EXPECT_LT(growth, 64L * 1024) << "KiB more at the peak than before the open";
}

TEST_F(SessionLoadBounds, OnlyTheFirstSessionIsDecoded)
{
    // A usable session, then one that could not be held: the first is the one kept, and the
    // one after it is never decoded, so it cannot refuse the file.
    const std::vector<std::uint8_t> good = StoredImage(1);
    std::vector<unsigned char> image = Joined(good, FarEventSessionsImage(3, 0xFFFFFFF0u));
    CRecSession s(nullptr);
    ASSERT_EQ(s.LoadSessionData(image, {}, kBlock), 1);
    const std::unique_ptr<ConfigStat> expected = FirstDecoded(good);
    ASSERT_TRUE(expected);
    ExpectSameSeries(*expected, *s.GetSessionData());
}

TEST_F(SessionLoadBounds, LoggerImagesLoadAsThePlainDecoderReadsTheirFirstSession)
{
    std::vector<std::vector<std::uint8_t>> images = SampleMemoryImages();
    images.push_back(StoredImage(3));
    images.push_back(FarEventSessionsImage(1, 5000));
    images.push_back(LargeMemoryImage(400 * kBlock, kBlock, 5244, 4));
    for (std::size_t k = 0; k < images.size(); ++k) {
        const std::unique_ptr<ConfigStat> expected = FirstDecoded(images[k]);
        CRecSession s(nullptr);
        std::vector<unsigned char> copy(images[k].begin(), images[k].end());
        const int loaded = s.LoadSessionData(copy, {}, kBlock);
        if (!expected) {
            EXPECT_EQ(loaded, 2) << k;
            continue;
        }
        ASSERT_EQ(loaded, 1) << k;
        ExpectSameSeries(*expected, *s.GetSessionData());
    }
}

TEST_F(SessionLoadBounds, ALongEventRecordingIsPaddedToItsLastEvent)
{
    // 97 days at 1 s with one event at the end: more points than the decoder's own cap, well
    // inside the byte bound. Every input runs to the event and its closing value.
    constexpr std::uint32_t kAt = 8400000;
    CRecSession s(nullptr);
    std::vector<unsigned char> image = FarEventSessionsImage(1, kAt);
    ASSERT_EQ(s.LoadSessionData(image, {}, kBlock), 1);
    const ConfigStat *data = s.GetSessionData();
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->Channels.size(), 4u);
    for (const ChannelDataType &c : data->Channels)
        EXPECT_EQ(c.Series.GetNumDatapoints(), int(kAt) + 2) << c.Series.GetChannelNumber();
    const std::vector<int> values = RecordValues(data->Channels[0].Series, 0);
    ASSERT_EQ(values.size(), std::size_t(kAt) + 2);
    EXPECT_EQ(values[kAt - 1], 0);
    EXPECT_EQ(values[kAt], 1);
    EXPECT_EQ(values[kAt + 1], 0);
}

TEST_F(SessionLoadBounds, TheDecoderKnowsASessionTooLargeBeforeItsSeriesGrow)
{
    struct Case
    {
        const char *what;
        std::vector<std::uint8_t> image;
        std::size_t fits;       // bytes its series need at most
        std::size_t tooSmall;   // a bound it passes
    };
    const Case cases[] = {
        // Four inputs of 1001 points and a closing value.
        {"events", FarEventSessionsImage(1, 1000), 4 * 1002 * 4, 4 * 1000 * 4},
        // The same length reached by a second event of an input that has its series already.
        {"a later event", TwoEventsImage(10, 1000), 4 * 1002 * 4, 4 * 1000 * 4},
        // Four channels of 16-bit samples in 40 records.
        {"samples", LargeMemoryImage(42 * kBlock, kBlock, 5244, 4), std::size_t(64) << 20, 4096},
    };
    for (const Case &c : cases) {
        for (const bool fits : {true, false}) {
            CDataDecode decoder;
            decoder.m_maxSeriesBytes = fits ? c.fits : c.tooSmall;
            std::vector<std::uint8_t> image = c.image;
            const int result = decoder.Decode(image, kBlock);
            EXPECT_EQ(result, fits ? CDataDecode::kDecoded : CDataDecode::kTooLarge) << c.what << fits;
            EXPECT_EQ(decoder.TooLarge(), !fits) << c.what;
            EXPECT_EQ(decoder.Sessions().size(), fits ? 1u : 0u) << c.what << fits;
        }
    }
}

TEST_F(SessionLoadBounds, TheWalkEndsAfterTheSessionsAskedFor)
{
    const std::vector<std::uint8_t> image = StoredImage(3);
    for (const int most : {0, 1, 2}) {
        CDataDecode decoder;
        decoder.m_nMaxSessions = most;
        std::vector<std::uint8_t> copy = image;
        ASSERT_EQ(decoder.Decode(copy, kBlock), CDataDecode::kDecoded);
        EXPECT_EQ(decoder.Sessions().size(), most == 0 ? 3u : std::size_t(most));
    }
}
