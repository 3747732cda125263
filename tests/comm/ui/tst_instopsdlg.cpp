// The operation dialog's steps, driven tick by tick on a manual clock: first against frames put
// straight into the master's ring, then against the logger simulator through a pseudo-terminal.

#include "TestSupport.h"
#include "tests/comm/PtyLink.h"
#include "tests/comm/SimLog.h"

#include "comm/InstCommTsr.h"
#include "comm/InstOpsSteps.h"
#include "comm/PortMap.h"
#include "comm/ui/InstOpsDlg.h"
#include "data/RegisterMap.h"
#include "tools/fixtures/BlockFixtures.h"
#include "tools/fixtures/MemoryImageBuilder.h"
#include "tools/loggersim/LoggerSim.h"
#include "util/MessageBox.h"
#include "util/ResString.h"
#include "util/AppProfile.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

QByteArray Frame(const std::vector<uint8_t> &bytes)
{
    uint8_t sum = 0;
    QByteArray t(":");
    for (uint8_t b : bytes) {
        t.append(QByteArray::number(b >> 4, 16).toUpper());
        t.append(QByteArray::number(b & 15, 16).toUpper());
        sum = uint8_t(sum + b);
    }
    const uint8_t lrc = uint8_t(-sum);
    t.append(QByteArray::number(lrc >> 4, 16).toUpper());
    t.append(QByteArray::number(lrc & 15, 16).toUpper());
    t.append("\r\n");
    return t;
}

std::vector<uint8_t> ReadReply(const std::vector<uint16_t> &words)
{
    std::vector<uint8_t> r {1, 3, uint8_t(2 * words.size())};
    for (uint16_t w : words) {
        r.push_back(uint8_t(w >> 8));
        r.push_back(uint8_t(w & 0xFF));
    }
    return r;
}

// A segment reply: code 16, 32-bit word offset, word count, the words' bytes.
std::vector<uint8_t> SegmentReply(uint32_t offset, const QByteArray &image, int words, int code = 16)
{
    std::vector<uint8_t> data {uint8_t(code), uint8_t(offset >> 24), uint8_t(offset >> 16), uint8_t(offset >> 8),
                               uint8_t(offset), uint8_t(words >> 8), uint8_t(words)};
    for (int i = 0; i < 2 * words; ++i) {
        const qsizetype k = qsizetype(2 * offset) + i;
        data.push_back(k < image.size() ? uint8_t(image[k]) : 0);
    }
    // Sized first: gcc 12 takes an insert after a braced list for a write past its end.
    std::vector<uint8_t> r(4 + data.size());
    r[0] = 1;
    r[1] = 0x55;
    r[2] = 7;
    r[3] = uint8_t(data.size());
    std::copy(data.begin(), data.end(), r.begin() + 4);
    return r;
}

QByteArray Pattern(int size)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 131 + i / 251 + 7) & 0xFF);
    return b;
}

// The directory of a logger with this page size and page count.
std::vector<uint16_t> Directory(int pageSize, int pages)
{
    std::vector<uint16_t> d(43, 0);
    const uint16_t head[] = {1, 0x0102, 5207, 0x0001, 0x2345, 1, 1, 0x0105, 0, 0,
                             100, 21, 200, 12, 300, 35, 400, 171, 1000, 0};
    for (size_t i = 0; i < std::size(head); ++i)
        d[i] = head[i];
    d[24] = uint16_t(pages);
    d[25] = uint16_t(pageSize);
    d[31] = 2;
    d[33] = 700;
    d[34] = 32;
    return d;
}

class FakeProtocol : public IOpsProtocol
{
public:
    FakeProtocol() { master.m_PortIndex = 7; }
    CModBusMaster &Master() override { return master; }
    CInstConfig &Config() override { return config; }
    void ResetPollState() override
    {
        ++resets;
        pollState = 0;
    }
    int OpenPort(int n) override
    {
        ++opens;
        if (!reopenWorks)
            return -1;
        master.m_PortIndex = n;
        master.ResetLinkLost();
        return n;
    }
    void ClosePort() override
    {
        ++closes;
        master.m_PortIndex = -1;
    }
    void WaitBeforeClose() override { ++waits; }
    int GetPollState() const override { return pollState; }
    void ClearPollState() override { pollState = 0; }

    CModBusMaster master;
    CInstConfig config;
    int pollState = 0;
    int resets = 0, opens = 0, closes = 0, waits = 0;
    bool reopenWorks = true;
};

class FakeWindow : public IOpsWindow
{
public:
    void ShowStatusText(const QString &text) override { texts.append(text); }
    void StopTimer() override { ++stops; }
    void EndRun(int r) override
    {
        ended = true;
        result = r;
    }
    void ResumeAfter(int ms) override { resumes.push_back(ms); }
    QStringList texts;
    std::vector<int> resumes;
    int stops = 0;
    bool ended = false;
    int result = 0;
};

class StepTest : public AppTest
{
protected:
    void SetUp() override
    {
        proto.master.SetClock(&clock);
        steps.SetClock(&clock);
        steps.SetProtocol(&proto);
        steps.SetWindow(&window);
    }
    // Puts the characters into the master's ring as if the port had read them.
    void Inject(const QByteArray &text)
    {
        CModBusMaster &m = proto.master;
        for (char c : text) {
            m.RingData()[m.RingWrite()] = uint8_t(c);
            m.RingWrite() = (m.RingWrite() + 1) % m.RingSize();
        }
    }
    void Tick(uint32_t ms = CInstOpsSteps::kTimerPeriod)
    {
        clock.Advance(ms);
        steps.OnTimer();
    }
    // A memory read that has read this directory and is waiting for segments.
    void StartRead(int pageSize, int bytes)
    {
        proto.config.StatusRegs.assign(21, 0);
        proto.config.StatusRegs[7] = uint16_t(bytes / pageSize);
        proto.config.StatusRegs[8] = uint16_t(bytes % pageSize);
        steps.PrepareReadMemory(true);
        Inject(Frame(ReadReply(Directory(pageSize, 64))));
        Tick();
        ASSERT_EQ(steps.m_Step, CInstOpsSteps::kStepSegments);
    }
    // The request the master wrote last: offset, word count and segment length.
    void LastSegmentRequest(uint32_t &offset, int &words, int &segment)
    {
        const QByteArray f = proto.master.LastFrame();
        const QByteArray hex = f.mid(1, f.size() - 5);
        const QByteArray b = QByteArray::fromHex(hex);
        ASSERT_GE(b.size(), 12);
        offset = uint32_t(uint8_t(b[5])) << 24 | uint32_t(uint8_t(b[6])) << 16 | uint32_t(uint8_t(b[7])) << 8 |
                 uint8_t(b[8]);
        words = uint8_t(b[9]) << 8 | uint8_t(b[10]);
        segment = uint8_t(b[11]);
    }

    CManualTickClock clock {50000};
    FakeProtocol proto;
    FakeWindow window;
    CInstOpsSteps steps;
};

// ---------------------------------------------------------------------------------------------
// Segmented memory read.

TEST(SegmentSizes, PageSizesGiveSegmentLengthsAndRuns)
{
    struct Case
    {
        int pageSize, segment, perRequest;
    } cases[] = {
        {256, 32, 3200}, {120, 60, 1500}, {64, 32, 800}, {2, 1, 25}, {1, 1, 25}, {0, 1, 25}, {65535, 31, 65534},
    };
    for (const Case &c : cases) {
        int segment = -1, perRequest = -1;
        CInstOpsSteps::SegmentSizes(c.pageSize, segment, perRequest);
        EXPECT_EQ(segment, c.segment) << c.pageSize;
        EXPECT_EQ(perRequest, c.perRequest) << c.pageSize;
    }
}

TEST_F(StepTest, SegmentListCoversTheWordsWithAShorterLastSegment)
{
    StartRead(256, 1001);
    EXPECT_EQ(steps.m_SegmentLength, 32);
    EXPECT_EQ(steps.m_WordsPerRequest, 3200);
    ASSERT_EQ(steps.m_Segments.size(), 16u); // 501 words
    EXPECT_EQ(steps.m_Segments.back().Start, 480);
    EXPECT_EQ(steps.m_Segments.back().WordCount, 21);
    uint32_t offset = 1;
    int words = 0, segment = 0;
    LastSegmentRequest(offset, words, segment);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(words, 501);
    EXPECT_EQ(segment, 32);
}

TEST_F(StepTest, OddByteCountEndsExactlyAndTheImageMatches)
{
    const QByteArray image = Pattern(1001);
    StartRead(256, 1001);
    for (const SegmentRequestType &s : std::vector<SegmentRequestType>(steps.m_Segments))
        Inject(Frame(SegmentReply(uint32_t(s.Start), image, s.WordCount)));
    Tick();
    ASSERT_TRUE(window.ended);
    EXPECT_EQ(window.result, IDOK);
    EXPECT_EQ(steps.m_BytesReceived, 1001);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(proto.config.MemoryImage.data()),
                         qsizetype(proto.config.MemoryImage.size())),
              image);
    EXPECT_EQ(window.texts.last(), LoadResString(Str::k200_DescargaDatosRegistrados));
    EXPECT_EQ(messages.Count(), 0);
}

TEST_F(StepTest, RepeatedOrMismatchedSegmentsChangeNothing)
{
    const QByteArray image = Pattern(4096);
    StartRead(64, 4096);
    Inject(Frame(SegmentReply(0, image, 32)));
    Tick();
    EXPECT_EQ(steps.m_SegmentsReceived, 1);
    const int bytes = steps.m_BytesReceived;
    const struct
    {
        const char *name;
        std::vector<uint8_t> reply;
    } bad[] = {
        {"repeat", SegmentReply(0, image, 32)},
        {"short count", SegmentReply(32, image, 31)},
        {"wrong code", SegmentReply(64, image, 32, 17)},
        {"inside a segment", SegmentReply(33, image, 32)},
        {"past the end", SegmentReply(100000, image, 32)},
    };
    for (const auto &b : bad) {
        Inject(Frame(b.reply));
        Tick();
        EXPECT_EQ(steps.m_SegmentsReceived, 1) << b.name;
        EXPECT_EQ(steps.m_BytesReceived, bytes) << b.name;
    }
    EXPECT_EQ(steps.m_Segments[1].Done, 0);
}

TEST_F(StepTest, WholeRunAsksForTheNextAtOnce)
{
    const QByteArray image = Pattern(16384);
    StartRead(64, 16384); // 32-word segments, 800 words a run
    EXPECT_EQ(steps.m_SegmentRequests, 1);
    for (int s = 0; s < 25; ++s)
        Inject(Frame(SegmentReply(uint32_t(32 * s), image, 32)));
    Tick();
    // No time-out in between: the second run went out in the tick that completed the first.
    EXPECT_EQ(steps.m_SegmentRequests, 2);
    EXPECT_EQ(steps.m_Retries, 0);
    uint32_t offset = 0;
    int words = 0, segment = 0;
    LastSegmentRequest(offset, words, segment);
    EXPECT_EQ(offset, 800u);
    EXPECT_EQ(words, 800);
}

TEST_F(StepTest, AfterATimeOutTheRequestCoversTheMissingRunOverAFewSegmentsIn)
{
    // A run of 25 segments of 32 words; segments 3 and 4 are lost, so is the end of the run.
    // A segment already in costs less line time than a request of its own: the new request
    // passes over a few of them, not over a longer stretch.
    struct Case
    {
        std::vector<int> arrived;
        int words;
        int wordsOwed;
    };
    const std::vector<Case> cases = {
        {{0, 1, 2, 5}, 800, 800 - 32},
        {{0, 1, 2, 5, 6, 7, 8, 9, 10, 11, 12}, 64, 64},
    };
    const QByteArray image = Pattern(16384);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words);
        StartRead(64, 16384);
        for (int s : c.arrived)
            Inject(Frame(SegmentReply(uint32_t(32 * s), image, 32)));
        Tick();
        for (int i = 0; i < 40 && steps.m_Step == CInstOpsSteps::kStepSegments; ++i)
            Tick();
        EXPECT_EQ(steps.m_Step, CInstOpsSteps::kStepSegmentTimeout);
        EXPECT_EQ(steps.m_Retries, 1);
        Tick();
        uint32_t offset = 0;
        int words = 0, segment = 0;
        LastSegmentRequest(offset, words, segment);
        EXPECT_EQ(offset, 96u);
        EXPECT_EQ(words, c.words);
        EXPECT_EQ(segment, 32);
        EXPECT_EQ(steps.m_WordsRequested, c.wordsOwed);
    }
}

TEST_F(StepTest, RunWhoseLastSegmentCameIsAskedForAgainOneTickLater)
{
    const QByteArray image = Pattern(16384);
    StartRead(64, 16384);
    // The whole first run but segments 3 and 17: the logger is done with it.
    for (int s = 0; s < 25; ++s)
        if (s != 3 && s != 17)
            Inject(Frame(SegmentReply(uint32_t(32 * s), image, 32)));
    Tick();
    EXPECT_EQ(steps.m_SegmentRequests, 1);
    Tick();
    EXPECT_EQ(steps.m_SegmentRequests, 2);
    EXPECT_EQ(steps.m_Retries, 0);
    uint32_t offset = 0;
    int words = 0, segment = 0;
    LastSegmentRequest(offset, words, segment);
    EXPECT_EQ(offset, 96u);
    EXPECT_EQ(words, 32); // segment 3 alone: 4 to 16 are in
}

TEST_F(StepTest, DamagedSegmentIsAskedForOnceItsRunEndsAndALostAnswerWaitsTheLinksTime)
{
    const QByteArray image = Pattern(16384);
    StartRead(64, 16384);
    // The first run of 25 segments, segment 3 with a damaged LRC: all its replies are in, so
    // the run is over, and segment 3 is asked for in the tick they came.
    for (int s = 0; s < 25; ++s) {
        QByteArray f = Frame(SegmentReply(uint32_t(32 * s), image, 32));
        if (s == 3)
            f[f.size() - 3] = f[f.size() - 3] == '0' ? '1' : '0';
        Inject(f);
    }
    Tick();
    ASSERT_EQ(steps.m_SegmentRequests, 2);
    uint32_t offset = 0;
    int words = 0, segment = 0;
    LastSegmentRequest(offset, words, segment);
    EXPECT_EQ(offset, 96u);
    EXPECT_EQ(words, 32);
    // That answer is lost too: the logger began its first run within a tick, so the request
    // is given up after a few ticks, not the whole segment time-out.
    int ticks = 0;
    while (steps.m_SegmentRequests == 2 && ticks < 40) {
        Tick();
        ++ticks;
    }
    EXPECT_EQ(steps.m_SegmentRequests, 3);
    EXPECT_LE(ticks * CInstOpsSteps::kTimerPeriod, 2 * CInstOpsSteps::kTimerPeriod + 3 * CInstOpsSteps::kTimerPeriod + 60);
    EXPECT_LT(ticks * CInstOpsSteps::kTimerPeriod, steps.SegmentTimeoutMs());
}

TEST_F(StepTest, AnAnswerIsTakenWhenItArrivesAndTheNextRunGoesOutWithItWithoutAnyWait)
{
    // Segment 3 of the first run comes damaged and is asked for again in the tick the run
    // ended. Its answer is taken up by the arrival itself, which sends the next run at once;
    // nothing in between moves the clock.
    const QByteArray image = Pattern(16384);
    StartRead(64, 16384);
    for (int s = 0; s < 25; ++s) {
        QByteArray f = Frame(SegmentReply(uint32_t(32 * s), image, 32));
        if (s == 3)
            f[f.size() - 3] = f[f.size() - 3] == '0' ? '1' : '0';
        Inject(f);
    }
    Tick();
    EXPECT_EQ(steps.m_SegmentRequests, 2);
    steps.OnDataReady(); // nothing has come: nothing happens
    EXPECT_EQ(steps.m_SegmentRequests, 2);
    const uint32_t before = clock.GetTickCount();
    Inject(Frame(SegmentReply(96, image, 32)));
    steps.OnDataReady();
    EXPECT_EQ(steps.m_SegmentRequests, 3);
    EXPECT_EQ(clock.GetTickCount(), before);
    uint32_t offset = 0;
    int words = 0, segment = 0;
    LastSegmentRequest(offset, words, segment);
    EXPECT_EQ(offset, 800u);
    EXPECT_EQ(steps.m_Retries, 0);
    // The rest arrives in pieces; each arrival takes what is whole.
    for (int s = 25; s < 256; ++s) {
        const QByteArray f = Frame(SegmentReply(uint32_t(32 * s), image, 32));
        Inject(f.left(f.size() / 2));
        steps.OnDataReady();
        Inject(f.mid(f.size() / 2));
        steps.OnDataReady();
        if (window.ended)
            break;
    }
    EXPECT_TRUE(window.ended);
    EXPECT_EQ(window.result, IDOK);
    EXPECT_EQ(clock.GetTickCount(), before);
}

TEST_F(StepTest, SilenceReconnectsOnThe46thTickAndAReopenFailureEndsTheRead)
{
    StartRead(64, 4096);
    proto.master.m_LinkLostLimit = 1 << 30; // the retries run out before the link counts as lost
    for (int retry = 1; retry <= 10; ++retry) {
        Tick(1001); // time-out
        ASSERT_EQ(steps.m_Step, CInstOpsSteps::kStepSegmentTimeout) << retry;
        if (retry < 10)
            Tick(); // the request again
    }
    EXPECT_EQ(proto.closes, 1);
    EXPECT_EQ(proto.waits, 1);
    EXPECT_EQ(steps.m_ReconnectPending, 1);
    proto.reopenWorks = false;
    for (int t = 1; t <= 45; ++t)
        Tick();
    EXPECT_EQ(proto.opens, 0);
    Tick();
    EXPECT_EQ(proto.opens, 1);
    ASSERT_TRUE(window.ended);
    EXPECT_EQ(window.result, IDCANCEL);
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_EQ(messages.Texts().first(), LoadResString(Str::k199_ConexionPerdida));
}

TEST_F(StepTest, ReopenedPortGoesOnWithTheMissingSegments)
{
    const QByteArray image = Pattern(2048);
    StartRead(64, 2048);
    Tick(7000); // silent long enough for the master to flag the link lost
    EXPECT_EQ(proto.master.m_LinkLost, 1);
    EXPECT_EQ(proto.closes, 1); // at the first time-out once the link is flagged lost
    for (int t = 0; t < 46; ++t)
        Tick();
    EXPECT_EQ(proto.opens, 1);
    EXPECT_EQ(steps.m_ReconnectPending, 0);
    for (const SegmentRequestType &s : std::vector<SegmentRequestType>(steps.m_Segments))
        Inject(Frame(SegmentReply(uint32_t(s.Start), image, s.WordCount)));
    Tick();
    ASSERT_TRUE(window.ended);
    EXPECT_EQ(window.result, IDOK);
}

TEST_F(StepTest, NoRecordedBytesCancelsWithoutAMessage)
{
    proto.config.StatusRegs.assign(21, 0);
    steps.PrepareReadMemory(true);
    Inject(Frame(ReadReply(Directory(256, 64))));
    Tick();
    ASSERT_TRUE(window.ended);
    EXPECT_EQ(window.result, IDCANCEL);
    EXPECT_EQ(messages.Count(), 0);
}

TEST_F(StepTest, ImpossibleMemorySizeIsRefusedWithoutAllocating)
{
    proto.config.StatusRegs.assign(21, 0xFFFF);
    steps.PrepareReadMemory(true);
    Inject(Frame(ReadReply(Directory(0xFFFF, 0xFFFF))));
    Tick();
    ASSERT_TRUE(window.ended);
    EXPECT_EQ(window.result, IDCANCEL);
    EXPECT_TRUE(proto.config.MemoryImage.empty());
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_EQ(messages.Texts().first(), LoadResString(Str::k205_NoPuedeComunicar));
}

TEST_F(StepTest, PageSizeBelowTwoStillReadsEveryByte)
{
    const QByteArray image = Pattern(60);
    proto.config.StatusRegs.assign(21, 0);
    proto.config.StatusRegs[7] = 60; // 60 pages of 1 byte
    steps.PrepareReadMemory(true);
    Inject(Frame(ReadReply(Directory(1, 64))));
    Tick();
    ASSERT_EQ(steps.m_SegmentLength, 1);
    for (int w = 0; w < 30; ++w)
        Inject(Frame(SegmentReply(uint32_t(w), image, 1)));
    for (int t = 0; t < 10 && !window.ended; ++t)
        Tick();
    ASSERT_TRUE(window.ended);
    EXPECT_EQ(window.result, IDOK);
    EXPECT_EQ(steps.m_BytesReceived, 60);
}

// ---------------------------------------------------------------------------------------------
// Erase progress, write, wait, cancel, the guard.

class EraseTest : public StepTest
{
protected:
    void StartErase(uint16_t units)
    {
        proto.config.IdentityRegs = Directory(256, 64);
        steps.PrepareEraseProgress(units, true);
    }
    void Progress(int h, int l)
    {
        Inject(Frame(ReadReply({uint16_t(h << 8 | l)})));
        Tick();
    }
    // Ticks until the run ends or 'ms' pass, answering each read of the progress word with
    // unit(t) << 8, t the milliseconds since the erase began; the time reached comes back.
    uint32_t Follow(const std::function<int(uint32_t)> &unit, uint32_t ms, uint32_t from = 0)
    {
        uint32_t t = from;
        while (!window.ended && t < ms) {
            if (proto.master.LastFrame().constData() != m_answered) {
                m_answered = proto.master.LastFrame().constData();
                Inject(Frame(ReadReply({uint16_t(unit(t) << 8)})));
            }
            Tick();
            t += CInstOpsSteps::kTimerPeriod;
        }
        return t;
    }

private:
    const char *m_answered = nullptr;
};

TEST_F(EraseTest, NoUnitsCompletesOnTheFirstReply)
{
    StartErase(0);
    EXPECT_EQ(window.texts.first(), QStringLiteral("0% completado"));
    Progress(0, 0);
    ASSERT_TRUE(window.ended);
    EXPECT_EQ(window.result, IDOK);
    EXPECT_TRUE(window.texts.contains(QStringLiteral("100% completado")));
    EXPECT_EQ(window.texts.last(), LoadResString(Str::k204_TransferenciaCompletada));
}

TEST_F(EraseTest, ProgressShowsThePercentAndAsksAgainAfterASecond)
{
    StartErase(4);
    Progress(1, 0);
    EXPECT_FALSE(window.ended);
    EXPECT_EQ(window.texts.last(), QStringLiteral("25% completado"));
    const QByteArray sent = proto.master.LastFrame();
    Tick(); // no reply yet, under a second
    Tick(1000);
    EXPECT_EQ(proto.master.LastFrame(), sent); // the same read again
    Progress(3, 0);
    EXPECT_EQ(window.texts.last(), QStringLiteral("75% completado"));
    Progress(4, 0);
    ASSERT_TRUE(window.ended);
    EXPECT_EQ(window.result, IDOK);
}

TEST_F(EraseTest, FailedPageIsReportedAndTheRunEndsWithOk)
{
    StartErase(4);
    Progress(0x05, 0x81);
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_EQ(messages.Texts().first(), QStringLiteral("Error en la página 261"));
    ASSERT_TRUE(window.ended);
    EXPECT_EQ(window.result, IDOK);
}

TEST_F(EraseTest, WordThatStopsRisingEndsTenSecondsLaterWithTheFailureMessage)
{
    const struct
    {
        const char *what;
        uint32_t lastRise; // ms after the start; the word never moves after it
        std::function<int(uint32_t)> unit;
    } cases[] = {
        {"never starts", 0, [](uint32_t) { return 0; }},
        {"stops half way", 2000, [](uint32_t t) { return t < 2000 ? 1 : 2; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        window = FakeWindow();
        messages.Clear();
        StartErase(4);
        const uint32_t end = Follow(c.unit, 60000);
        ASSERT_TRUE(window.ended);
        EXPECT_EQ(window.result, IDCANCEL);
        // A read goes out each second, so the last rise is seen within a second of the word's.
        EXPECT_GT(end, c.lastRise + CInstOpsSteps::kEraseStallMs);
        EXPECT_LE(end, c.lastRise + CInstOpsSteps::kEraseStallMs + 1200);
        ASSERT_EQ(messages.Count(), 1);
        EXPECT_EQ(messages.Texts().first(), LoadResString(Str::k205_NoPuedeComunicar));
        EXPECT_EQ(messages.Shown().first().type & MB_ICONMASK, MB_ICONHAND);
    }
}

TEST_F(EraseTest, SlowButSteadyProgressIsNotCutOff)
{
    StartErase(4);
    // A unit every 9 s: longer than any reply gap, shorter than the stall limit.
    const uint32_t end = Follow([](uint32_t t) { return int(t / 9000); }, 60000);
    ASSERT_TRUE(window.ended);
    EXPECT_EQ(window.result, IDOK);
    EXPECT_GE(end, 36000u);
    EXPECT_EQ(window.texts.last(), LoadResString(Str::k204_TransferenciaCompletada));
    EXPECT_EQ(messages.Count(), 0);
}

TEST_F(EraseTest, CancelIsServedWhileTheWordDoesNotMove)
{
    const struct
    {
        const char *what;
        uint32_t at; // Cancel this long after the start
        std::function<int(uint32_t)> unit;
        bool served;
    } cases[] = {
        {"word still at 0", 5000, [](uint32_t) { return 0; }, true},
        {"word rose a second ago", 3000, [](uint32_t t) { return t < 2000 ? 0 : 1; }, false},
        {"rising steadily", 5000, [](uint32_t t) { return int(t / 1000); }, false},
        {"no reply yet", 0, nullptr, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        window = FakeWindow();
        StartErase(8);
        uint32_t t = 0;
        if (c.unit)
            t = Follow(c.unit, c.at);
        ASSERT_FALSE(window.ended);
        EXPECT_EQ(steps.Cancel(), c.served);
        EXPECT_EQ(window.ended, c.served);
        if (c.served) {
            EXPECT_EQ(window.result, IDCANCEL);
            continue;
        }
        // Refused: the erase goes on to its end.
        Follow([](uint32_t ms) { return int(ms / 1000); }, 60000, t);
        ASSERT_TRUE(window.ended);
        EXPECT_EQ(window.result, IDOK);
    }
    EXPECT_EQ(messages.Count(), 0);
}

TEST_F(StepTest, UnansweredWriteIsResentThenGivesUpAfterTenSeconds)
{
    const uint16_t v[] = {2};
    steps.StartWriteRegisters(v, 1, 206);
    int sends = 1;
    const QByteArray first = proto.master.LastFrame();
    uint32_t elapsed = 0;
    while (!window.ended && elapsed < 20000) {
        const char *before = proto.master.LastFrame().constData();
        Tick();
        elapsed += CInstOpsSteps::kTimerPeriod;
        if (proto.master.LastFrame().constData() != before) {
            ++sends;
            EXPECT_EQ(proto.master.LastFrame(), first);
        }
    }
    ASSERT_TRUE(window.ended);
    EXPECT_EQ(window.result, IDCANCEL);
    EXPECT_GE(sends, 15); // about every 500 ms plus the 25 ms pause, for 10 s
    EXPECT_LE(sends, 21);
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_EQ(messages.Texts().first(), LoadResString(Str::k205_NoPuedeComunicar));
    EXPECT_EQ(messages.Shown().first().type & MB_ICONMASK, MB_ICONHAND);
    EXPECT_GE(proto.resets, 1);
}

TEST_F(StepTest, AcknowledgedWriteEndsWithOk)
{
    const uint16_t v[] = {1, 2, 3};
    steps.StartWriteRegisters(v, 3, 206);
    EXPECT_EQ(window.texts.first(), LoadResString(Str::k2359_EstaEstableciendoConexion));
    Inject(Frame({1, 0x10, 0, 206, 0, 3}));
    Tick();
    ASSERT_TRUE(window.ended);
    EXPECT_EQ(window.result, IDOK);
    EXPECT_EQ(window.texts.last(), LoadResString(Str::k193_TransmisionConfiguracionCompletada));
}

TEST_F(StepTest, WaitForThePollCycle)
{
    proto.pollState = 5;
    steps.PrepareWaitIdle();
    EXPECT_EQ(window.texts.first(), LoadResString(Str::k206_EsperandoTermineTransferencia));
    for (int t = 0; t < 50; ++t)
        Tick();
    EXPECT_FALSE(window.ended); // 2750 ms
    for (int t = 0; t < 10 && !window.ended; ++t)
        Tick();
    ASSERT_TRUE(window.ended);
    EXPECT_EQ(window.result, IDOK);
    EXPECT_EQ(proto.pollState, 0);

    window = FakeWindow();
    proto.pollState = 0;
    steps.PrepareWaitIdle();
    Tick();
    EXPECT_TRUE(window.ended);
}

TEST_F(StepTest, TickInsideAMessageBoxIsIgnored)
{
    proto.config.IdentityRegs = Directory(256, 64);
    steps.PrepareEraseProgress(4, true);
    int inner = 0;
    messages.onShow = [&](const MessageBoxRequest &) {
        const int step = steps.m_Step;
        steps.OnTimer(); // a timer message while the box runs its loop
        inner += steps.m_Step == step ? 1 : 0;
        return IDOK;
    };
    Inject(Frame(ReadReply({0x0181})));
    Tick();
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(steps.m_TickGuard, 0);
    EXPECT_TRUE(window.ended);
}

TEST_F(StepTest, ConnectRefusesABlockLongerThanItsBuffer)
{
    std::vector<uint16_t> dir = Directory(256, 64);
    dir[34] = 600; // instrument information announced as 600 registers
    steps.StartConnect();
    Inject(Frame(ReadReply(dir)));
    Tick();
    ASSERT_EQ(steps.m_Step, CInstOpsSteps::kStepStatus);
    Inject(Frame(ReadReply(std::vector<uint16_t>(21, 0))));
    Tick();
    ASSERT_TRUE(window.ended);
    EXPECT_EQ(window.result, IDCANCEL);
    EXPECT_EQ(steps.m_FillCount, 0);
}

TEST_F(StepTest, UnknownModelIsRefused)
{
    std::vector<uint16_t> dir = Directory(256, 64);
    dir[2] = 1;
    steps.StartConnect();
    Inject(Frame(ReadReply(dir)));
    Tick();
    ASSERT_TRUE(window.ended);
    EXPECT_EQ(window.result, IDCANCEL);
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_EQ(messages.Texts().first(), LoadResString(Str::k197_InstrumentoNoReconocido));
}

TEST_F(StepTest, TenSilentDirectoryReadsCloseThePort)
{
    steps.StartConnect();
    for (int t = 0; t < 2000 && !window.ended; ++t)
        Tick();
    ASSERT_TRUE(window.ended);
    EXPECT_EQ(window.result, IDCANCEL);
    EXPECT_EQ(steps.m_Tries, 10);
    EXPECT_EQ(proto.closes, 1);
    EXPECT_EQ(messages.Count(), 0);
}

// ---------------------------------------------------------------------------------------------
// Pauses inside a step: the step returns at once and a later tick carries on.

class PauseTest : public StepTest
{
protected:
    // The request the master wrote last, as bytes (address, function, ...).
    QByteArray LastRequest() const
    {
        const QByteArray f = proto.master.LastFrame();
        return f.size() < 5 ? QByteArray() : QByteArray::fromHex(f.mid(1, f.size() - 5));
    }
    // Puts the logger's answer to the last request into the ring: the directory, zero
    // registers, or the echo of a write.
    void Answer()
    {
        const QByteArray q = LastRequest();
        ASSERT_GE(q.size(), 6);
        const int start = uint8_t(q[2]) << 8 | uint8_t(q[3]);
        const int count = uint8_t(q[4]) << 8 | uint8_t(q[5]);
        if (q[1] == 0x10)
            Inject(Frame({1, 0x10, uint8_t(q[2]), uint8_t(q[3]), uint8_t(q[4]), uint8_t(q[5])}));
        else if (start == 0 && count == 43)
            Inject(Frame(ReadReply(Directory(256, 64))));
        else
            Inject(Frame(ReadReply(std::vector<uint16_t>(size_t(count), 0))));
    }
    // Frames written since the last call.
    int Sent()
    {
        const char *now = proto.master.LastFrame().constData();
        const int n = now != m_Seen ? 1 : 0;
        m_Seen = now;
        return n;
    }

    const char *m_Seen = nullptr;
};

struct PauseCase
{
    const char *name;
    // Brings the steps to the tick whose step decides on the pause; that tick's clock advance.
    std::function<uint32_t()> prepare;
    uint32_t pauseMs;
    // The frame that goes out when the pause is over: address, function, start, count.
    std::vector<uint8_t> frame;
    int stepAfter;
    // Status texts shown from the end of the pause on.
    std::vector<int> textsAfter;
};

TEST_F(PauseTest, PausedStepReturnsAtOnceAndTheNextTickAfterThePauseSendsTheFrame)
{
    const PauseCase cases[] = {
        {"unanswered write, sent again",
         [this] {
             const uint16_t v[] = {7, 8};
             steps.StartWriteRegisters(v, 2, 206);
             return 501u;
         },
         25, {1, 0x10, 0, 206, 0, 2}, CInstOpsSteps::kStepWrite, {}},
        {"unanswered directory of the connect, line reset",
         [this] {
             steps.StartConnect();
             return 501u;
         },
         10, {1, 3, 0, 0, 0, 43}, CInstOpsSteps::kStepLineReset, {}},
        {"applied configuration, read back",
         [this] {
             steps.PrepareConfigure(true);
             for (int n = 0; n < 400 && steps.m_Step != CInstOpsSteps::kStepApply; ++n) {
                 Answer();
                 Tick();
             }
             EXPECT_EQ(steps.m_Step, CInstOpsSteps::kStepApply);
             Answer(); // the acknowledgement of the write to B+8
             return uint32_t(CInstOpsSteps::kTimerPeriod);
         },
         500, {1, 3, 0, 0, 0, 43}, CInstOpsSteps::kStepDirectory,
         {-1, Str::k2359_EstaEstableciendoConexion, Str::k196_LeyendoConfiguracionInstrumento}},
    };
    for (const PauseCase &c : cases) {
        for (const bool cancel : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (cancel ? ", cancelled in the pause" : ""));
            steps.Cancel();
            window = FakeWindow();
            proto.master.m_FrameParsed = proto.master.m_ReplyValid = false;
            const uint32_t advance = c.prepare();
            if (HasFatalFailure())
                return;
            Sent();
            const QString textBefore = steps.m_StatusText;
            const qsizetype textsBefore = window.texts.size();
            clock.Advance(advance);
            const uint32_t decided = clock.GetTickCount();
            steps.OnTimer();
            // (a) No wait inside the step: the clock stands where the tick found it.
            EXPECT_EQ(clock.GetTickCount(), decided);
            // (b) Nothing goes out before the pause is over, however often the timer ticks.
            EXPECT_EQ(Sent(), 0);
            EXPECT_EQ(window.texts.size(), textsBefore);
            // The window is asked for a tick when the pause ends, not a period later.
            EXPECT_EQ(window.resumes, std::vector<int> {int(c.pauseMs)});
            if (cancel) {
                EXPECT_TRUE(steps.Cancel());
                EXPECT_EQ(window.result, IDCANCEL);
                clock.Advance(c.pauseMs);
                steps.OnTimer();
                EXPECT_EQ(Sent(), 0);
                continue;
            }
            int early = 0;
            for (uint32_t ms = 1; ms < c.pauseMs; ++ms) {
                clock.Advance(1);
                steps.OnTimer();
                early += Sent();
            }
            EXPECT_EQ(early, 0) << "frames sent inside the pause";
            EXPECT_EQ(window.resumes.size(), size_t(c.pauseMs)); // each tick inside asks again
            EXPECT_EQ(window.resumes.empty() ? -1 : window.resumes.back(), 1);
            EXPECT_EQ(window.texts.size(), textsBefore);
            // The first tick at the end of the pause sends the frame, and shows the texts.
            clock.Advance(1);
            steps.OnTimer();
            if (Sent() != 1) {
                ADD_FAILURE() << "no frame at the end of the pause";
                continue;
            }
            const QByteArray q = LastRequest();
            EXPECT_EQ(std::vector<uint8_t>(q.begin(), q.begin() + std::min<qsizetype>(q.size(), 6)), c.frame);
            EXPECT_EQ(proto.master.m_SendTick, decided + c.pauseMs);
            EXPECT_EQ(steps.m_Step, c.stepAfter);
            QStringList texts;
            for (int id : c.textsAfter)
                texts.append(id < 0 ? textBefore : LoadResString(unsigned(id)));
            EXPECT_EQ(window.texts.mid(textsBefore), texts);
            // The tick after goes on as usual: nothing more is sent at once.
            steps.OnTimer();
            EXPECT_EQ(Sent(), 0);
            EXPECT_FALSE(window.ended);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Against the simulator on a pseudo-terminal, through the protocol object and the dialog.

constexpr int kCom = 41;
// How long the pump waits for bytes in real time: only a fault makes it run out.
constexpr int kArrivalMs = 60000;

class SimOpsTest : public AppTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(far.IsOpen());
        MapComPort(kCom, far.SlavePath());
        sim.SetClock(&clock);
        const std::vector<uint16_t> setup = fixture::ToWords(fixture::MakeSetup(5207, 0x12345, 2, 1).Build());
        sim.SetRegisters(LoggerSim::kSetup, setup);
        sim.SetDirectoryWord(17, uint16_t(setup.size()));
        const std::vector<uint16_t> config = fixture::ToWords(fixture::MakeConfig().Build());
        sim.SetRegisters(LoggerSim::kConfig, config);
        sim.SetDirectoryWord(15, uint16_t(config.size()));
        comm.SetClock(&clock);
        comm.SetOperationHost(&dlg);
        dlg.SetClock(&clock);
        dlg.SetStepDriver([this](CInstOpsDlg &d) { Drive(d); });
        ASSERT_TRUE(comm.Open(kCom - 1));
        comm.ResetLinkLost();
    }
    void TearDown() override { comm.Close(); }

    // Carries the master's frames to the simulator and its replies back.
    void Pump()
    {
        if (dropped)
            return;
        const QByteArray &f = comm.LastFrame();
        if (!f.isEmpty() && f.constData() != lastFrame) {
            lastFrame = f.constData();
            const QByteArray tail = f;
            const QByteArray got =
                far.ReceiveUntil([&](const QByteArray &b) { return b.endsWith(tail); }, kArrivalMs);
            ASSERT_TRUE(got.endsWith(tail));
            if (dropAtSegments && got.contains(":0155"))
                sim.SetFault("drop-link");
            sim.Receive(reinterpret_cast<const uint8_t *>(got.constData()), int(got.size()));
        }
        if (sim.LinkDropRequested()) {
            // The logger's node goes with it. A closed pseudo-terminal's number is soon another
            // test's, so the port must not be found under it again.
            MapComPort(kCom, far.SlavePath() + QStringLiteral(".gone"));
            far.CloseMaster();
            dropped = true;
        }
        if (dropped)
            return;
        for (const QByteArray &chunk : sim.TakeDue()) {
            if (!comm.IsOpen())
                continue; // sent while the port is closed: lost
            ASSERT_TRUE(far.Send(chunk));
            // A loaded machine's pseudo-terminal may pass bytes on late; the clock stands still
            // until the port has them all, so a reply is never late by the steps' clock. No
            // events are processed meanwhile: the dialog's own timer would tick the steps.
            int moved = 0;
            QElapsedTimer waited;
            waited.start();
            while (moved < chunk.size() && waited.elapsed() < kArrivalMs) {
                moved += comm.PollPort();
                if (moved < chunk.size())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_GE(moved, chunk.size()) << "bytes that reached the port";
        }
    }
    void Drive(CInstOpsDlg &d)
    {
        for (int t = 0; t < 20000 && !d.Ended() && !HasFatalFailure(); ++t) {
            if (cancelAtTick == t && (cancelOperation == opNone || d.Steps().m_Operation == cancelOperation))
                d.reject();
            d.OnTimer();
            // Replies come in during the tick, as on a line: never at the instant of their request.
            clock.Advance(CInstOpsSteps::kTimerPeriod);
            Pump();
            ++ticks;
        }
    }
    int Run(int operation)
    {
        OperationRequest r;
        r.Operation = operation;
        return dlg.RunOperation(comm, r);
    }
    int ReadMemory()
    {
        comm.SendReadRegisters(1, 0, 43);
        return Run(opReadMemory);
    }
    QByteArray Image() const
    {
        return QByteArray(reinterpret_cast<const char *>(comm.m_Config.MemoryImage.data()),
                          qsizetype(comm.m_Config.MemoryImage.size()));
    }
    int CountRequests(uint8_t function, uint16_t start) const
    {
        int n = 0;
        for (const LoggerSim::Request &q : sim.Requests())
            if (q.function == function && q.bytes.size() >= 4 &&
                (uint8_t(q.bytes[2]) << 8 | uint8_t(q.bytes[3])) == start)
                ++n;
        return n;
    }

    PtyLink far;
    CManualTickClock clock {100000};
    LoggerSim::CLoggerSim sim;
    CInstCommTsr comm;
    CInstOpsDlg dlg;
    const char *lastFrame = nullptr;
    bool dropped = false;
    bool dropAtSegments = false;
    int cancelAtTick = -1;
    int cancelOperation = opNone; // the run Cancel is meant for; any run when none
    int ticks = 0;
};

TEST_F(SimOpsTest, ConnectReadsDirectoryStatusAndBlocks)
{
    sim.SetDirectoryWord(34, 100); // information block as 78 + 22 registers
    ASSERT_EQ(Run(opConnect), IDOK);
    EXPECT_EQ(comm.m_Config.IdentityRegs.size(), 43u);
    EXPECT_EQ(comm.m_Config.InstrumentModel, 5207);
    EXPECT_EQ(comm.m_Config.StatusRegs.size(), 21u);
    EXPECT_EQ(CountRequests(3, LoggerSim::kInfo), 1);
    EXPECT_EQ(CountRequests(3, LoggerSim::kInfo + 78), 1);
    EXPECT_EQ(dlg.StatusText(), LoadResString(Str::k193_TransmisionConfiguracionCompletada));
    EXPECT_EQ(messages.Count(), 0) << messages.Texts().join("|").toStdString();
}

TEST_F(SimOpsTest, ConnectSurvivesLostAndLateReplies)
{
    const struct
    {
        const char *fault;
        int value;
    } faults[] = {{"no-reply", 3}, {"late-reply", 300}, {"noise", 20}, {"split", 7}};
    for (const auto &f : faults) {
        sim.SetFault("");
        ASSERT_TRUE(sim.SetFault(f.fault, f.value)) << f.fault;
        EXPECT_EQ(Run(opConnect), IDOK) << f.fault;
        EXPECT_EQ(comm.m_Config.InstrumentModel, 5207) << f.fault;
    }
    EXPECT_EQ(messages.Count(), 0);
}

TEST_F(SimOpsTest, ConnectOnALostLinkFailsAndClosesThePort)
{
    sim.SetFault("drop-link");
    EXPECT_EQ(Run(opConnect), IDCANCEL);
    EXPECT_FALSE(comm.IsOpen());
    EXPECT_EQ(comm.m_PollState, 0);
}

TEST_F(SimOpsTest, CancelEndsTheRunWithCancel)
{
    sim.SetFault("no-reply", -1);
    cancelAtTick = 5;
    EXPECT_EQ(Run(opConnect), IDCANCEL);
    EXPECT_LT(ticks, 10);
    EXPECT_EQ(messages.Count(), 0);
}

TEST_F(SimOpsTest, RegisterWriteSetsTheLoggerClock)
{
    ASSERT_EQ(Run(opConnect), IDOK);
    const uint32_t seconds = 0x2B123456;
    OperationRequest w;
    w.Operation = opWriteRegisters;
    w.Address = LoggerSim::kCommand + RegisterMap::Command::Clock;
    w.Values = {uint16_t(seconds >> 16), uint16_t(seconds & 0xFFFF), 0};
    ASSERT_EQ(dlg.RunOperation(comm, w), IDOK);
    EXPECT_EQ(sim.ClockSeconds(), seconds);
}

TEST_F(SimOpsTest, ConfigureWritesBothBlocksInChunksAndReadsBack)
{
    ASSERT_EQ(Run(opConnect), IDOK);
    uint16_t buffer[256];
    uint16_t setupBuffer[256];
    CInstConfig copy = comm.m_Config;
    const int configWords = copy.EncodeConfigBlock(buffer);
    const int setupWords = copy.EncodeSetupBlock(setupBuffer);
    const std::vector<uint16_t> sent(buffer, buffer + configWords);
    ASSERT_GT(configWords, 0);
    sim.ClearRequests();
    comm.SendReadRegisters(1, 0, 43);
    ASSERT_EQ(Run(opConfigure), IDOK);
    // Chunks of 3 registers, the last one what remains, in order, each sent once.
    for (const auto &[base, total] : {std::pair {LoggerSim::kConfig, configWords}, {LoggerSim::kSetup, setupWords}}) {
        std::vector<std::pair<int, int>> chunks; // (offset in the block, registers)
        for (const LoggerSim::Request &q : sim.Requests()) {
            if (q.function != 0x10 || q.bytes.size() < 6)
                continue;
            const int start = uint8_t(q.bytes[2]) << 8 | uint8_t(q.bytes[3]);
            if (start >= base && start < base + total)
                chunks.emplace_back(start - base, uint8_t(q.bytes[4]) << 8 | uint8_t(q.bytes[5]));
        }
        std::vector<std::pair<int, int>> want;
        for (int at = 0; at < total; at += 3)
            want.emplace_back(at, std::min(3, total - at));
        EXPECT_EQ(chunks, want) << base;
    }
    EXPECT_EQ(sim.CommandWrites(RegisterMap::Command::ApplyConfig), 1);
    // What the logger holds now is what was sent, word for word.
    EXPECT_EQ(sim.Registers(LoggerSim::kConfig, configWords), sent);
    EXPECT_EQ(sim.Registers(LoggerSim::kSetup, setupWords), std::vector<uint16_t>(setupBuffer, setupBuffer + setupWords));
    // and the configuration read back encodes to the same words
    CInstConfig back = comm.m_Config;
    ASSERT_EQ(back.EncodeConfigBlock(buffer), configWords);
    EXPECT_EQ(std::vector<uint16_t>(buffer, buffer + configWords), sent);
    EXPECT_EQ(dlg.StatusText(), LoadResString(Str::k193_TransmisionConfiguracionCompletada));
}

TEST_F(SimOpsTest, EraseProgressOnASmallMemoryEndsOnTheFirstReply)
{
    ASSERT_EQ(Run(opConnect), IDOK);
    const int b = LoggerSim::kCommand;
    EXPECT_EQ(comm.EraseMemory(b + RegisterMap::Command::EraseGuard, RegisterMap::kEraseGuardWord), IDOK);
    EXPECT_EQ(sim.EraseCount(), 1);
    EXPECT_EQ(messages.Count(), 0);
}

TEST_F(SimOpsTest, EraseThatNeverStartsEndsByItselfOrByCancel)
{
    sim.SetDirectoryWord(RegisterMap::Dir::MemoryPages, 4 * 256); // four progress units
    ASSERT_EQ(Run(opConnect), IDOK);
    const struct
    {
        int cancelAt; // tick of the progress run, or -1
        int message;  // the one message shown, or -1
    } cases[] = {{-1, 205}, {40, -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cancelAt);
        messages.Clear();
        cancelAtTick = c.cancelAt;
        cancelOperation = opEraseProgress;
        const int before = ticks;
        const int reads = CountRequests(3, LoggerSim::kStatus + RegisterMap::Status::EraseProgress);
        // A guard word the logger does not take: it answers, but its progress word stays at 0.
        EXPECT_EQ(comm.EraseMemory(LoggerSim::kCommand + RegisterMap::Command::EraseGuard,
                                   uint16_t(RegisterMap::kEraseGuardWord ^ 0x5A5A)),
                  IDCANCEL);
        EXPECT_EQ(sim.EraseCount(), 0);
        const uint32_t ms = uint32_t(ticks - before) * CInstOpsSteps::kTimerPeriod;
        if (c.message < 0) {
            EXPECT_EQ(messages.Count(), 0) << messages.Texts().join("|").toStdString();
            EXPECT_LT(ms, 5000u);
            continue;
        }
        ASSERT_EQ(messages.Count(), 1);
        EXPECT_EQ(messages.Texts().first(), LoadResString(unsigned(c.message)));
        // The write and the connect that follows take a few ticks of their own.
        EXPECT_GT(ms, CInstOpsSteps::kEraseStallMs);
        EXPECT_LT(ms, CInstOpsSteps::kEraseStallMs + 3000);
        EXPECT_GE(CountRequests(3, LoggerSim::kStatus + RegisterMap::Status::EraseProgress) - reads, 9)
            << "the logger kept answering";
    }
    cancelAtTick = -1;
    // The directory was read again after each: the logger is as usable as before.
    EXPECT_EQ(comm.m_Config.IdentityRegs.size(), 43u);
}

TEST_F(SimOpsTest, WholeMemoryReadInSegmentsMatchesTheImage)
{
    const QByteArray image = Pattern(64 * 256);
    sim.SetMemoryImage(image);
    ASSERT_EQ(Run(opConnect), IDOK);
    ASSERT_EQ(ReadMemory(), IDOK);
    EXPECT_EQ(Image(), image);
    EXPECT_EQ(dlg.Steps().m_SegmentRequests, 3); // 16384 bytes in runs of 3200 words, no pause
    EXPECT_EQ(dlg.StatusText(), LoadResString(Str::k200_DescargaDatosRegistrados));
}

TEST_F(SimOpsTest, MemoryReadWithLostAndLateRepliesStillMatches)
{
    const QByteArray image = Pattern(10000);
    sim.SetMemoryImage(image);
    ASSERT_EQ(Run(opConnect), IDOK);
    for (const auto &[fault, value] : {std::pair {"no-reply", 2}, {"late-reply", 1500}, {"no-reply", 7}}) {
        sim.SetFault("");
        sim.SetFault(fault, value);
        // The directory read goes out before the fault takes the next requests.
        ASSERT_EQ(ReadMemory(), IDOK) << fault;
        EXPECT_EQ(Image(), image) << fault;
    }
}

TEST_F(SimOpsTest, LinkLostDuringTheReadEndsWithConnectionLost)
{
    sim.SetMemoryImage(Pattern(8000));
    ASSERT_EQ(Run(opConnect), IDOK);
    dropAtSegments = true;
    EXPECT_EQ(ReadMemory(), IDCANCEL);
    ASSERT_GE(messages.Count(), 1);
    EXPECT_EQ(messages.Texts().last(), LoadResString(Str::k199_ConexionPerdida));
}

} // namespace

namespace {

TEST_F(SimOpsTest, ConfiguringWhileRecordingStopsFirstAndKeepsTheWindowLength)
{
    ASSERT_EQ(Run(opConnect), IDOK);
    OperationRequest start;
    start.Operation = opWriteRegisters;
    start.Address = LoggerSim::kCommand + RegisterMap::Command::Recording;
    start.Values = {RegisterMap::Command::RecordingStart};
    ASSERT_EQ(dlg.RunOperation(comm, start), IDOK);
    ASSERT_TRUE(sim.IsRecording());
    ASSERT_EQ(Run(opConnect), IDOK);
    CInstConfig &c = comm.m_Config;
    c.RecordingStartTime = c.InstrumentClock - 600;
    c.RecordingEndTime = c.InstrumentClock + 3000;
    ASSERT_TRUE(c.IsRecordingActive());

    sim.ClearRequests();
    comm.SendReadRegisters(1, 0, 43);
    ASSERT_EQ(Run(opConfigure), IDOK);
    EXPECT_FALSE(sim.IsRecording());
    // The stop, then directory and status again, and only then the blocks.
    int stopAt = -1, firstBlock = -1, directoryReads = 0, directoryAfterStop = 0;
    const QList<LoggerSim::Request> requests = sim.Requests();
    for (int i = 0; i < requests.size(); ++i) {
        const LoggerSim::Request &q = requests[i];
        const int start = uint8_t(q.bytes[2]) << 8 | uint8_t(q.bytes[3]);
        if (q.function == 0x10 && start == LoggerSim::kCommand + RegisterMap::Command::Recording &&
            uint8_t(q.bytes[8]) == RegisterMap::Command::RecordingStop && stopAt < 0)
            stopAt = i;
        if (q.function == 0x10 && start == LoggerSim::kConfig && firstBlock < 0)
            firstBlock = i;
        if (q.function == 3 && start == 0) {
            ++directoryReads;
            if (stopAt >= 0 && firstBlock < 0)
                ++directoryAfterStop;
        }
    }
    ASSERT_GE(stopAt, 0);
    EXPECT_GT(firstBlock, stopAt);
    EXPECT_GE(directoryAfterStop, 1);
    // The logger now holds a window from its epoch, as long as before.
    EXPECT_EQ(c.RecordingStartTime, CInstConfig::LoggerEpoch());
    EXPECT_EQ(c.RecordingEndTime - c.RecordingStartTime, 3600);
}

// A step's pause arms the dialog's single-shot tick for its end; the run's end disarms it.
TEST_F(SimOpsTest, PauseArmsTheDialogsTickForItsEnd)
{
    sim.SetFault("no-reply", -1);
    std::vector<int> armed;
    dlg.SetStepDriver([&](CInstOpsDlg &d) {
        for (int t = 0; t < 400 && !d.Ended(); ++t) {
            const QByteArray before = comm.LastFrame();
            const char *sent = before.constData();
            d.OnTimer();
            if (d.ResumeArmedMs() >= 0) {
                armed.push_back(d.ResumeArmedMs());
                EXPECT_EQ(comm.LastFrame().constData(), sent) << "sent inside the pause";
                clock.Advance(uint32_t(d.ResumeArmedMs()));
                d.OnTimer(); // what the single-shot does
                EXPECT_NE(comm.LastFrame().constData(), sent);
                EXPECT_EQ(comm.LastFrame(), before);
                EXPECT_EQ(d.ResumeArmedMs(), -1);
            }
            clock.Advance(CInstOpsSteps::kTimerPeriod);
        }
    });
    OperationRequest w;
    w.Operation = opWriteRegisters;
    w.Address = LoggerSim::kCommand + RegisterMap::Command::Clock;
    w.Values = {1, 2, 3};
    EXPECT_EQ(dlg.RunOperation(comm, w), IDCANCEL);
    ASSERT_GE(armed.size(), 15u);
    EXPECT_EQ(armed, std::vector<int>(armed.size(), 25));
    EXPECT_EQ(dlg.ResumeArmedMs(), -1);
}

// The dialog on its own timer in a real modal loop: a wait that is over at once, and a cancel.
TEST_F(SimOpsTest, ModalRunOnTheDialogsOwnTimer)
{
    dlg.SetStepDriver(nullptr);
    dlg.SetClock(nullptr);
    comm.m_PollState = 0;
    EXPECT_EQ(Run(opWaitIdle), IDOK);
    EXPECT_FALSE(dlg.TimerRunning());

    sim.SetFault("no-reply", -1);
    QTimer::singleShot(300, &dlg, [this] { dlg.reject(); });
    EXPECT_EQ(Run(opConnect), IDCANCEL);
    EXPECT_FALSE(dlg.TimerRunning());
}

} // namespace

namespace {

// One dialog bringing up two links: the second starts on the first pairing code again.
TEST_F(SimOpsTest, EachBluetoothRunStartsOnTheFirstCode)
{
    std::vector<int> seen;
    dlg.SetBondingStep([&] {
        seen.push_back(dlg.Steps().m_SecondCode);
        dlg.Steps().m_SecondCode = 1;
        dlg.Finish(IDOK);
    });
    OperationRequest bt;
    bt.Operation = opBluetoothLink;
    bt.FirstStep = 48;
    EXPECT_EQ(dlg.RunOperation(comm, bt), IDOK);
    EXPECT_EQ(dlg.RunOperation(comm, bt), IDOK);
    EXPECT_EQ(seen, (std::vector<int> {0, 0}));
    dlg.SetBondingStep({});
}

TEST_F(SimOpsTest, HostRunsEachOperationInADialogOfItsOwn)
{
    CInstOpsDlgHost host;
    comm.m_PollState = 0;
    OperationRequest wait;
    wait.Operation = opWaitIdle;
    EXPECT_EQ(host.RunOperation(comm, wait), IDOK);
    // The set-up step given to the host replaces the program's own one.
    OperationRequest bt;
    bt.Operation = opBluetoothLink;
    int steps = 0;
    host.SetBondingStep([&](CInstOpsDlg &d) {
        if (++steps == 3)
            d.Finish(IDOK);
    });
    bt.FirstStep = 48;
    EXPECT_EQ(host.RunOperation(comm, bt), IDOK);
    EXPECT_EQ(steps, 3);
}

} // namespace

namespace {

TEST_F(SimOpsTest, ConfigureWriteAndEraseSurviveLostAndLateReplies)
{
    ASSERT_EQ(Run(opConnect), IDOK);
    const struct
    {
        const char *fault;
        int value;
    } faults[] = {{"no-reply", 1}, {"no-reply", 4}, {"late-reply", 300}};
    for (const auto &f : faults) {
        sim.SetFault("");
        sim.SetFault(f.fault, f.value);
        comm.SendReadRegisters(1, 0, 43);
        EXPECT_EQ(Run(opConfigure), IDOK) << f.fault << f.value;

        sim.SetFault(f.fault, f.value);
        OperationRequest w;
        w.Operation = opWriteRegisters;
        w.Address = LoggerSim::kCommand + RegisterMap::Command::Clock;
        w.Values = {0x2B00, uint16_t(f.value), 0};
        EXPECT_EQ(dlg.RunOperation(comm, w), IDOK) << f.fault << f.value;
        EXPECT_EQ(sim.ClockSeconds(), 0x2B000000u + uint32_t(f.value)) << f.fault;

        sim.SetFault(f.fault, f.value);
        const int erases = sim.EraseCount();
        EXPECT_EQ(comm.EraseMemory(LoggerSim::kCommand + RegisterMap::Command::EraseGuard, RegisterMap::kEraseGuardWord),
                  IDOK)
            << f.fault << f.value;
        // A lost acknowledgement makes the write go out again: the logger may erase twice.
        EXPECT_GE(sim.EraseCount(), erases + 1) << f.fault;
    }
    sim.SetFault("");
    EXPECT_EQ(messages.Count(), 0) << messages.Texts().join("|").toStdString();
}

} // namespace

namespace {

// Every Nth request unanswered: each operation still completes with the logger as asked, a lost
// reply costs one resend and no acknowledged write goes out again.
TEST_F(SimOpsTest, EveryOperationCompletesWhenEveryNthRequestIsLost)
{
    const QByteArray image = Pattern(6000);
    sim.SetMemoryImage(image);
    for (int n : {3, 5, 7, 10, 25}) {
        SCOPED_TRACE(n);
        sim.SetFault("");
        sim.ClearRequests();
        ASSERT_TRUE(sim.SetFault("drop-every", n));
        ASSERT_EQ(Run(opConnect), IDOK);
        EXPECT_EQ(comm.m_Config.InstrumentModel, 5207);
        ASSERT_EQ(ReadMemory(), IDOK);
        EXPECT_EQ(Image(), image);

        uint16_t config[256];
        uint16_t setup[256];
        CInstConfig copy = comm.m_Config;
        const int configWords = copy.EncodeConfigBlock(config);
        const int setupWords = copy.EncodeSetupBlock(setup);
        const int applied = sim.CommandWrites(RegisterMap::Command::ApplyConfig);
        comm.SendReadRegisters(1, 0, 43);
        ASSERT_EQ(Run(opConfigure), IDOK);
        EXPECT_EQ(sim.Registers(LoggerSim::kConfig, configWords), std::vector<uint16_t>(config, config + configWords));
        EXPECT_EQ(sim.Registers(LoggerSim::kSetup, setupWords), std::vector<uint16_t>(setup, setup + setupWords));
        EXPECT_EQ(sim.CommandWrites(RegisterMap::Command::ApplyConfig), applied + 1);

        const uint32_t seconds = 0x2B000000u + uint32_t(n);
        OperationRequest clockWrite;
        clockWrite.Operation = opWriteRegisters;
        clockWrite.Address = LoggerSim::kCommand + RegisterMap::Command::Clock;
        clockWrite.Values = {uint16_t(seconds >> 16), uint16_t(seconds & 0xFFFF), 0};
        ASSERT_EQ(dlg.RunOperation(comm, clockWrite), IDOK);
        EXPECT_LE(sim.ClockSeconds() - seconds, 1u);

        for (uint16_t command : {RegisterMap::Command::RecordingStart, RegisterMap::Command::RecordingStop}) {
            OperationRequest w;
            w.Operation = opWriteRegisters;
            w.Address = LoggerSim::kCommand + RegisterMap::Command::Recording;
            w.Values = {command};
            ASSERT_EQ(dlg.RunOperation(comm, w), IDOK);
            EXPECT_EQ(sim.IsRecording(), command == RegisterMap::Command::RecordingStart);
        }

        const int erases = sim.EraseCount();
        EXPECT_EQ(comm.EraseMemory(LoggerSim::kCommand + RegisterMap::Command::EraseGuard, RegisterMap::kEraseGuardWord),
                  IDOK);
        EXPECT_EQ(sim.EraseCount(), erases + 1);
        // A directory read that timed out resets the line, and the reset reads the directory anew.
        const QList<LoggerSim::Request> log = sim.Requests();
        const QByteArray directory = QByteArray::fromHex("01030000002b");
        ExpectOneResendPerLoss(log, [&](int i) { return !log[i].ignored && log[i].bytes == directory; });
        sim.SetMemoryImage(image);
    }
    EXPECT_EQ(messages.Count(), 0) << messages.Texts().join("|").toStdString();
}

// Replies in small pieces with pauses, as over the radio: the connect and the memory read
// complete without a resend.
TEST_F(SimOpsTest, ConnectAndMemoryReadCompleteOverSlowPieces)
{
    const QByteArray image = Pattern(2500); // several segment runs, each reply in a few dozen pieces
    sim.SetMemoryImage(image);
    ASSERT_TRUE(sim.SetFault("trickle", 11));
    ASSERT_EQ(Run(opConnect), IDOK);
    EXPECT_EQ(comm.m_Config.InstrumentModel, 5207);
    ASSERT_EQ(ReadMemory(), IDOK);
    EXPECT_EQ(Image(), image);
    const QList<LoggerSim::Request> log = sim.Requests();
    for (int i = 0; i + 1 < log.size(); ++i)
        EXPECT_NE(log[i + 1].bytes, log[i].bytes) << "request " << i << " sent again";
    EXPECT_EQ(messages.Count(), 0) << messages.Texts().join("|").toStdString();
}

} // namespace
