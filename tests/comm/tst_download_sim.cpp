// Whole downloads from the logger simulator over a pseudo-terminal: every session of a memory
// image, each fault switch, and a stop and restart half-way.
#include "DownloadFakes.h"
#include "PtyLink.h"
#include "TestSupport.h"

#include "comm/DownloadTransfer.h"
#include "comm/ModbusMaster.h"
#include "data/RecSession.h"
#include "data/SnxFile.h"
#include "tools/fixtures/BlockFixtures.h"
#include "tools/fixtures/MemoryImageBuilder.h"
#include "tools/loggersim/LoggerSim.h"
#include "tools/loggersim/LoggerSimServer.h"
#include "util/TickClock.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace {

using namespace fixture;

// The port number as MapComPort takes it. Open takes a number one lower, so this port is opened as
// 40.
constexpr int kCom = 41;
constexpr unsigned kModel = 5244;

// Value of channel c in set k is 10 * c + k + first. With first 1, set 3 of a two-channel record
// holds 4 and 14. A different first makes the data of following records differ, so a block stored
// in the wrong place shows up in the byte comparison.
DataRecordBlock Records(int channels, int sets, int32_t seconds, int first)
{
    DataRecordBlock r;
    r.seconds = seconds;
    r.widths.assign(size_t(channels), 2);
    for (int k = 0; k < sets; ++k) {
        std::vector<SetValue> set;
        for (int c = 0; c < channels; ++c)
            set.push_back({10 * c + k + first, 0, 0});
        r.sets.push_back(set);
    }
    return r;
}

// Offset and length of one session in the memory image, both in bytes.
struct Session
{
    uint32_t start;
    uint32_t size;
};

// Joins a real master and download link to the simulator through a pseudo-terminal, all timed by
// one manual clock. A test fills a list, steps a transfer with Drive, and compares the files
// written with the slices of image named by sessions. The list and the transfer belong to the
// test, so it can end them and begin again while simulator and port live on.
class DownloadSimTest : public AppTest
{
protected:
    void SetUp() override
    {
        SetSharedFolders(profile.Dir() + QStringLiteral("/dl"), profile.Dir() + QStringLiteral("/db"));
        // Three sessions of different sizes, one of them many blocks long.
        MemoryImage m(256);
        // AddHeader gives the place where a session begins; its end is known only once the next
        // header, or the end of the data, is reached.
        std::vector<int> starts;
        starts.push_back(m.AddHeader(MakeHeader(MakeSetup(kModel, 5, 2, 10))));
        for (int i = 0; i < 3; ++i)
            m.AddRecord(Records(2, 20, 1000 + 100 * i, i));
        starts.push_back(m.AddHeader(MakeHeader(MakeSetup(kModel, 5, 1, 5))));
        m.AddRecord(Records(1, 10, 50000, 7));
        starts.push_back(m.AddHeader(MakeHeader(MakeSetup(kModel, 5, 3, 20))));
        for (int i = 0; i < 100; ++i)
            m.AddRecord(Records(3, 30, 9000 + 60 * i, i));
        // Taken before the erased blocks are added, so that they do not count as part of the third
        // session.
        const int end = m.Size();
        m.AddErased(2);
        image = QByteArray(reinterpret_cast<const char *>(m.Bytes().data()), qsizetype(m.Bytes().size()));
        // A session runs up to the start of the next one, the last up to end.
        for (size_t i = 0; i < starts.size(); ++i) {
            const int next = i + 1 < starts.size() ? starts[i + 1] : end;
            sessions.push_back({uint32_t(starts[i]), uint32_t(next - starts[i])});
        }
        sim.SetClock(&clock);
        sim.SetMemoryImage(image);
        ASSERT_TRUE(server->StartPty());
        // The slave path belongs to the terminal just started, so the mapping comes after StartPty
        // and before Open.
        MapComPort(kCom, server->SlavePath());
        master.SetClock(&clock);
        ASSERT_TRUE(master.Open(kCom - 1));
        master.ResetLinkLost();
        link.SetSerialNumberText(QStringLiteral("208511RKA"));
        link.SetPageSize(256);
        // The lambda captures nothing; the fixture travels as the second argument and is cast back
        // inside.
        link.SetReconnect([](void *self) { static_cast<DownloadSimTest *>(self)->Reconnect(); }, this);
        host.instruments[link.SerialNumberText()] = &link;
        // Sessions are numbered from 1 while the vector counts from 0: sessions[2] is session 3,
        // here and in AddEntries.
        for (size_t i = 0; i < sessions.size(); ++i)
            host.starts[{link.SerialNumberText(), int(i + 1)}] = sessions[i].start;
    }
    void TearDown() override
    {
        master.Close();
        server->Stop();
    }

    // The link was closed by the far end: a new node, mapped to the same port, opened again.
    void Reconnect()
    {
        // Counted first, so an attempt that fails to start a new server counts too.
        ++reconnects;
        master.Close();
        // With the server still running and the link not dropped, the same node is just opened
        // again and the fault stays set. Faults in the content of replies therefore outlast a
        // reconnect, while a dropped link is cured by the first one.
        if (server->LinkDropped() || !server->IsRunning()) {
            server->Stop();
            sim.SetFault(QString());
            // The old server is stopped above because the new one is built on the same simulator
            // before the assignment destroys the old.
            server = std::make_unique<LoggerSim::CLoggerSimServer>(sim);
            // On failure the port stays closed. Settled then answers true at once, so Drive keeps
            // stepping and the transfer may try again.
            if (!server->StartPty())
                return;
            MapComPort(kCom, server->SlavePath());
            // A new node: its counts start again.
            sentBase = master.CharsSent();
            receivedBase = master.CharsReceived();
        }
        master.Open(kCom - 1);
        master.ResetLinkLost();
    }

    void AddEntries(CDownloadList &list)
    {
        for (size_t i = 0; i < sessions.size(); ++i)
            list.Entries.push_back(MakeEntry(link.SerialNumberText(), uint16_t(i + 1), sessions[i].size, 0));
    }

    // Steps the transfer until cond holds; the clock moves 50 ms a step. Between steps the
    // link settles: the simulator has read every request, written every reply due by the
    // clock, and those replies can all be read at the port. What a step sees then depends on
    // the clock alone, never on how busy the machine is.
    bool Drive(CDownloadTransfer &t, const std::function<bool()> &cond, int deadlineMs = 120000)
    {
        // The order matters: replies are waited for at the present time, and only then does the
        // clock move, so cond sees the state after the advance. The result of the inner wait is
        // ignored; a link that does not settle slows a step but does not end the drive. Twenty
        // steps make one second on the clock.
        return WaitUntil(
            [&] {
                t.Step();
                WaitUntil([&] { return Settled(); }, 2000);
                clock.Advance(50);
                return cond();
            },
            deadlineMs);
    }
    bool Settled()
    {
        // With one end closed no more characters can arrive, and waiting for them would use up the
        // whole inner wait at every step.
        if (!server->IsRunning() || !master.IsOpen())
            return true;
        const uint64_t sent = master.CharsSent() - sentBase;
        // Characters already read plus those still waiting at the port. If the server put out 261
        // and the master has read 200, the link is settled once 61 are waiting.
        const uint64_t visible = master.CharsReceived() - receivedBase + uint64_t(master.m_ComDevice.BytesWaiting());
        return server->CharsIn() >= sent && server->CaughtUp() && visible >= server->CharsOut();
    }
    static bool AllDone(const CDownloadList &list, const CDownloadTransfer &t)
    {
        // An entry that was given up is paused and so no longer active. This can therefore be true
        // without a complete download, which is why ExpectSessions checks IsComplete.
        return !list.HasActiveDownloads() && t.TransferState() == 0;
    }

    // Expects the entries in the order of sessions, as AddEntries makes them. The same bytes must
    // be found twice: in the trend file and inside the session file.
    void ExpectSessions(const CDownloadList &list)
    {
        ASSERT_EQ(list.Entries.size(), sessions.size());
        for (size_t i = 0; i < sessions.size(); ++i) {
            SCOPED_TRACE(i);
            const QByteArray want = image.mid(sessions[i].start, sessions[i].size);
            EXPECT_TRUE(list.Entries[i].IsComplete());
            EXPECT_EQ(ReadFileBytes(list.GetSessionFilePath(int(i), DownloadFileKind::Trend)), want);
            // Declared before the reader attached to it, so the file is destroyed after the
            // reader.
            QFile f(list.GetSessionFilePath(int(i), DownloadFileKind::Session));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            CSnxFile snx;
            snx.Attach(&f);
            snx.ParseFile();
            EXPECT_NE(snx.GetFileType(), CSnxFile::TypeInvalid);
            std::vector<unsigned char> data;
            snx.GetByteVector(data, QStringLiteral("ConfigData"));
            EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(data.data()), qsizetype(data.size())), want);
            QString sn;
            snx.GetString(sn, QStringLiteral("SN"));
            EXPECT_EQ(sn, QStringLiteral("208511RKA"));
            // Both the start value and the default are -1, so a missing item cannot pass for 256.
            int page = -1;
            snx.GetInt(page, QStringLiteral("PageSize"), -1);
            EXPECT_EQ(page, 256);
            // And the document can open it as a session.
            CRecSession session;
            EXPECT_EQ(session.LoadSessionData(data, {}, page), 1);
        }
    }

    // Downloads all sessions with a fresh list while the fault is on. The fault is lifted after
    // clearAfterSteps steps; 1 << 30 is never reached, so there the download has to finish in
    // spite of it. The fault is not cleared at the end, so a caller that runs several cases must
    // set or clear it itself.
    void RunWithFault(const char *fault, int value, int clearAfterSteps)
    {
        CDownloadList list;
        CDownloadTransfer t(list, &clock);
        t.SetHost(&host);
        AddEntries(list);
        if (*fault) {
            ASSERT_TRUE(sim.SetFault(QString::fromLatin1(fault), value));
        }
        int steps = 0;
        ASSERT_TRUE(Drive(t, [&] {
            if (++steps == clearAfterSteps)
                sim.SetFault(QString());
            return AllDone(list, t);
        }));
        ExpectSessions(list);
    }

    // Members are destroyed from the last up: link before the master it points to, server before
    // the simulator it serves, and the clock after all that read it.
    CManualTickClock clock{10000};
    LoggerSim::CLoggerSim sim;
    std::unique_ptr<LoggerSim::CLoggerSimServer> server = std::make_unique<LoggerSim::CLoggerSimServer>(sim);
    CModBusMaster master;
    CModbusDownloadLink link{&master};
    FakeDownloadHost host;
    QByteArray image;
    std::vector<Session> sessions;
    int reconnects = 0;
    uint64_t sentBase = 0, receivedBase = 0;
};

TEST_F(DownloadSimTest, EverySessionComesOffByteForByte)
{
    ASSERT_GT(sessions[2].size, 50u * 256) << "one session needs several runs";
    RunWithFault("", 0, 1);
}

TEST_F(DownloadSimTest, NoReply) { RunWithFault("no-reply", 3, 1 << 30); }

// 400 steps are 20 seconds on the clock; after that the replies are normal again and the transfer
// must recover.
TEST_F(DownloadSimTest, LateReply) { RunWithFault("late-reply", 3000, 400); }

// The fault is lifted after 60 steps, 3 seconds on the clock.
TEST_F(DownloadSimTest, BadLrc) { RunWithFault("bad-lrc", 1, 60); }

TEST_F(DownloadSimTest, EveryNthRequestLost)
{
    for (int n : {3, 5, 7, 10, 25}) {
        SCOPED_TRACE(n);
        // A folder of its own for each count, so that no files of the round before are found
        // there.
        SetSharedFolders(profile.Dir() + QStringLiteral("/dl%1").arg(n), profile.Dir() + QStringLiteral("/db"));
        RunWithFault("drop-every", n, 1 << 30);
        // Never reset between rounds, so zero here means that no round so far needed the port
        // reopened: lost requests are made good on the open link.
        EXPECT_EQ(reconnects, 0);
    }
}

TEST_F(DownloadSimTest, SingleRepliesLostOrDamagedAreEachAskedForOnceMore)
{
    struct Case
    {
        const char *fault;
        int every;
    };
    for (const Case &c : {Case {"lose-reply", 3}, Case {"lose-reply", 10}, Case {"bad-lrc", 4}, Case {"bad-lrc", 7}}) {
        SCOPED_TRACE(testing::Message() << c.fault << " " << c.every);
        SetSharedFolders(profile.Dir() + QStringLiteral("/%1%2").arg(QString::fromLatin1(c.fault)).arg(c.every),
                         profile.Dir() + QStringLiteral("/db"));
        sim.SetFault(QString());
        // The sum below must cover the requests of this case alone.
        sim.ClearRequests();
        RunWithFault(c.fault, c.every, 1 << 30);
        EXPECT_EQ(reconnects, 0);
        // Every block asked for once, and once more for each reply that did not come whole:
        // none asked for while its reply was still on the way.
        uint64_t blocks = 0;
        // Rounded up, as a part block costs a whole one: 257 bytes are 2 blocks.
        for (const Session &ses : sessions)
            blocks += (ses.size + 255) / 256;
        uint64_t asked = 0;
        // Bytes 8 and 9 of such a request hold the number of blocks, high byte first: 01 00 is
        // 256. The casts keep a byte of 0x80 or more from turning negative.
        for (const LoggerSim::Request &q : sim.Requests())
            if (q.function == 0x55 && q.bytes.size() >= 10)
                asked += uint8_t(q.bytes[8]) << 8 | uint8_t(q.bytes[9]);
        EXPECT_EQ(asked, blocks + uint64_t(sim.RepliesLost() + sim.RepliesDamaged()));
    }
}

TEST_F(DownloadSimTest, SlowPieces) { RunWithFault("trickle", 3, 1 << 30); }

TEST_F(DownloadSimTest, LinkClosedMidRun)
{
    RunWithFault("drop-link", 1, 1 << 30);
    // Reconnect clears the fault when it builds the new server, so the rest of the run can finish.
    EXPECT_GE(reconnects, 1);
}

TEST_F(DownloadSimTest, RepliesThatNeverServeGiveTheEntryUpAndAResumeFinishesIt)
{
    const Session &s = sessions[2];
    // More than 80 blocks, so that data is still outstanding when the fault is set after 60.
    ASSERT_GT(s.size, 80u * 256);
    const struct
    {
        const char *fault;
        int value;
    } faults[] = {{"block-status", 0}, {"block-count", 128}, {"wrong-address", 2}};
    for (const auto &f : faults) {
        SCOPED_TRACE(f.fault);
        sim.SetFault(QString());
        CDownloadList list;
        CDownloadTransfer t(list, &clock);
        t.SetHost(&host);
        list.Entries.push_back(MakeEntry(link.SerialNumberText(), 3, s.size, 0));
        const QString trend = list.GetSessionFilePath(0, DownloadFileKind::Trend);
        // The case before left a complete trend file at this same path.
        QFile::remove(trend);
        ASSERT_TRUE(Drive(t, [&] { return t.ReceivedBlocks() > 60; }));
        ASSERT_TRUE(sim.SetFault(QString::fromLatin1(f.fault), f.value));
        const int before = reconnects;
        ASSERT_TRUE(Drive(t, [&] { return list.Entries[0].Error != 0; }));
        const DownloadSessionType &e = list.Entries[0];
        EXPECT_EQ(e.Error, DownloadSessionType::kErrorNoAnswer);
        EXPECT_TRUE(e.Paused);
        // The server still runs, so Reconnect leaves the fault in place and no attempt makes
        // progress; the transfer uses up its full allowance. The difference is taken because
        // reconnects grows from case to case.
        EXPECT_EQ(reconnects - before, CDownloadTransfer::kReconnectsWithoutProgressLimit);
        EXPECT_GE(e.DownloadedBytes, 60u * 256);
        // The count stays on a block boundary and matches the file's length, so the resume can go
        // on exactly at the end of the file.
        EXPECT_EQ(e.DownloadedBytes % 256, 0u);
        EXPECT_EQ(ReadFileBytes(trend), image.mid(s.start, qsizetype(e.DownloadedBytes)));
        EXPECT_EQ(messages.Count(), 0);

        // Once the logger is right again the user starts it, and it goes on where it stopped.
        sim.SetFault(QString());
        // Worked out before the transfer moves on: e refers to the live entry, whose
        // DownloadedBytes will grow. With 16384 bytes done, the next request must begin 16384 past
        // the session's start.
        const uint32_t resumeAt = s.start + uint32_t(e.DownloadedBytes);
        const int from = sim.RequestCount();
        list.Entries[0].Paused = list.Entries[0].Error = 0;
        t.StartNextDownload();
        ASSERT_TRUE(Drive(t, [&] { return AllDone(list, t); }));
        EXPECT_TRUE(list.Entries[0].IsComplete());
        EXPECT_EQ(ReadFileBytes(trend), image.mid(s.start, s.size));
        // Nothing before that point was asked for again.
        uint32_t lowest = UINT32_MAX;
        const auto requests = sim.Requests();
        for (int i = from; i < requests.size(); ++i) {
            // Bytes 4 to 7 hold the address, high byte first: 00 01 20 00 is 73728.
            const QByteArray &b = requests[i].bytes;
            if (b.size() >= 8 && uint8_t(b[1]) == 0x55 && b[2] == 8)
                lowest = std::min(lowest, uint32_t(uint8_t(b[4])) << 24 | uint32_t(uint8_t(b[5])) << 16 |
                                              uint32_t(uint8_t(b[6])) << 8 | uint8_t(b[7]));
        }
        EXPECT_EQ(lowest, resumeAt);
    }
}

TEST_F(DownloadSimTest, StopAndStartAgainResumesFromTheTrendFile)
{
    {
        CDownloadList list;
        ASSERT_TRUE(list.LoadDownloadList(nullptr) == 0);
        CDownloadTransfer t(list, &clock);
        t.SetHost(&host);
        AddEntries(list);
        // Stop inside the long session, some runs in.
        ASSERT_TRUE(Drive(t, [&] { return t.CurrentEntry() == 2 && t.ReceivedBlocks() > 60; }));
        ASSERT_TRUE(list.SaveDownloadList());
    } // the program ends
    // The master belongs to the fixture and outlives the first transfer, which ended in the middle
    // of a run. Reopening the port and zeroing the busy flags gives the second start a master with
    // nothing under way.
    master.Close();
    master.Open(kCom - 1);
    master.m_BusyFlags = 0;
    CDownloadList list;
    EXPECT_EQ(list.LoadDownloadList(&host), 3);
    ASSERT_EQ(list.Entries.size(), 3u);
    EXPECT_TRUE(list.Entries[0].IsComplete());
    EXPECT_TRUE(list.Entries[1].IsComplete());
    EXPECT_TRUE(list.Entries[2].Paused);
    // This count comes from the trend file. It has to lie strictly inside the session, or nothing
    // would be left to resume.
    EXPECT_GE(list.Entries[2].DownloadedBytes, 256u);
    EXPECT_LT(list.Entries[2].DownloadedBytes, list.Entries[2].TotalBytes);
    for (auto &e : list.Entries)
        e.Paused = 0; // the user resumes them
    CDownloadTransfer t(list, &clock);
    t.SetHost(&host);
    // The simulator still holds the first run's requests, and one of those did read the session
    // from its start; the search has to begin after them.
    const size_t before = sim.RequestCount();
    ASSERT_TRUE(Drive(t, [&] { return AllDone(list, t); }));
    ExpectSessions(list);
    // The resumed session was not read again from its start.
    bool fromStart = false;
    const auto requests = sim.Requests();
    for (int i = int(before); i < requests.size(); ++i) {
        const QByteArray &b = requests[i].bytes;
        if (b.size() >= 8 && uint8_t(b[1]) == 0x55 && b[2] == 8)
            fromStart |= (uint32_t(uint8_t(b[4])) << 24 | uint32_t(uint8_t(b[5])) << 16 | uint32_t(uint8_t(b[6])) << 8 |
                          uint8_t(b[7])) == sessions[2].start;
    }
    EXPECT_FALSE(fromStart);
}

} // namespace
