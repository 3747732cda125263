// The block transfer driven tick by tick with a hand-stepped clock and a scripted link.
#include "DownloadFakes.h"
#include "FileSizeLimit.h"
#include "TestSupport.h"

#include "comm/DownloadTransfer.h"
#include "comm/InstConnected.h"
#include "data/SnxFile.h"
#include "util/ResString.h"
#include "util/TickClock.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

namespace {

// Fixture for the tests below. Nothing runs on its own: a test pushes entries into list, scripts
// link, and moves transfer by Step, OnDataReady or direct replies. Clock and list are declared
// before transfer because its constructor takes both, and members are built in declaration order.
class DownloadTransferTest : public AppTest
{
protected:
    void SetUp() override
    {
        // The shared folders point into the test profile, so the trend, session and info files
        // that Path returns land there.
        SetSharedFolders(profile.Dir() + QStringLiteral("/dl"), profile.Dir() + QStringLiteral("/db"));
        transfer.SetHost(&host);
        // 64 KB of pattern data stands for the logger's memory. Expected and the file checks
        // compare against it, so a block stored at the wrong offset shows up as different bytes.
        link.memory = PatternBytes(64 * 1024);
        host.instruments[link.serial] = &link;
    }

    // Ticks (50 ms each) until cond holds; false after maxTicks.
    bool Run(const std::function<bool()> &cond, int maxTicks = 2000)
    {
        // The condition is checked before each step, so one that already holds costs no tick, and
        // once more after the last step. The default 2000 ticks make 100 seconds on the manual
        // clock.
        for (int i = 0; i < maxTicks; ++i) {
            if (cond())
                return true;
            transfer.Step();
            clock.Advance(50);
        }
        return cond();
    }

    QString Path(int idx, int kind) { return list.GetSessionFilePath(idx, kind); }
    // The bytes an entry must end with: TotalBytes taken from StartAddress. StartAddress is read
    // at call time, so an entry that gets its address from the host has to have it before this is
    // called.
    QByteArray Expected(const DownloadSessionType &e) const
    {
        return link.memory.mid(qsizetype(e.StartAddress), qsizetype(e.TotalBytes));
    }

    // Hands the transfer the logger's block at address, as the link would.
    bool Feed(uint32_t address)
    {
        // The descriptor built next only points into r.data, so r has to stay alive until
        // HandleBlockReply returns. Flag 1, 256 bytes and equal check values make up a reply the
        // transfer accepts.
        const FakeBlockReply r = link.Block(address);
        const DownloadBlockReply d{1, r.address, 256, reinterpret_cast<const uint8_t *>(r.data.constData()), 256, 0, 0};
        return transfer.HandleBlockReply(d);
    }

    // Parses the session file back through CSnxFile instead of comparing raw text, and checks on
    // the way that its SN is the fixture link's serial. It therefore suits only sessions of that
    // link.
    QByteArray ConfigDataOf(const QString &path)
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        CSnxFile snx;
        snx.Attach(&f);
        snx.ParseFile();
        std::vector<unsigned char> v;
        snx.GetByteVector(v, QStringLiteral("ConfigData"));
        QString sn;
        snx.GetString(sn, QStringLiteral("SN"));
        EXPECT_EQ(sn, link.serial);
        return QByteArray(reinterpret_cast<const char *>(v.data()), qsizetype(v.size()));
    }

    CManualTickClock clock{5000};
    CDownloadList list;
    CDownloadTransfer transfer{list, &clock};
    FakeDownloadHost host;
    FakeDownloadLink link;
};

TEST_F(DownloadTransferTest, SmallSessionEndsWithExactBytesInEveryFile)
{
    // 1000 bytes from address 512 are three whole blocks (768 bytes) and 232 bytes of a fourth.
    // The request must therefore ask for 4 blocks, while the files must end at byte 1000 and not
    // at 1024.
    list.Entries.push_back(MakeEntry(link.serial, 42, 1000, 512));
    // Both parts are needed: the entry must be finished and the transfer must have gone back to
    // idle, state 0.
    ASSERT_TRUE(Run([&] { return list.Entries[0].IsComplete() && transfer.TransferState() == 0; }));
    ASSERT_FALSE(link.requests.empty());
    EXPECT_EQ(link.requests[0].address, 512u);
    EXPECT_EQ(link.requests[0].count, 4);
    EXPECT_EQ(transfer.BlockCount(), 4);
    const QByteArray want = Expected(list.Entries[0]);
    EXPECT_EQ(ReadFileBytes(Path(0, DownloadFileKind::Trend)), want);
    EXPECT_EQ(ConfigDataOf(Path(0, DownloadFileKind::Session)), want);
    const QByteArray snx = ReadFileBytes(Path(0, DownloadFileKind::Session));
    EXPECT_TRUE(snx.startsWith("AppName=Tsr.exe\r\n"));
    EXPECT_LT(snx.indexOf("SN="), snx.indexOf("PageSize="));
    EXPECT_LT(snx.indexOf("PageSize="), snx.indexOf("Version=1.05.0009"));
    EXPECT_LT(snx.indexOf("Version="), snx.indexOf("ConfigData="));
    // The last two lines are the entry's Info1 and Info2, both zero here.
    EXPECT_EQ(ReadFileBytes(Path(0, DownloadFileKind::Info)), QByteArray("Boiler\r\nWeek 12\r\n0\r\n0\r\n"));
    EXPECT_EQ(messages.Count(), 0);
    EXPECT_EQ(host.reloaded.size(), 1);
}

TEST_F(DownloadTransferTest, ResumesFromTheTrendFileWithTheRunLimitOfTheLink)
{
    // The count is the smaller of the blocks left and the link type's limit, with 10 blocks (2560
    // bytes) already on disk. 40000 bytes are 157 blocks, 147 left, cut to 50; 80000 are 313, 303
    // left, cut to 250; 5000 are 20, so 10 are left; the last case leaves exactly 3.
    struct Case
    {
        int linkType;
        uint64_t total;
        int count;
    } cases[] = {{1, 40000, 50}, {2, 80000, 250}, {2, 5000, 10}, {0, 2560 + 256 * 3, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.linkType);
        list.Entries.clear();
        link.requests.clear();
        link.queue.clear();
        // Requests are recorded but not answered, so the first one can be examined before anything
        // else moves the transfer.
        link.autoReply = false;
        link.linkType = c.linkType;
        // The 80000-byte case starting at 1024 reaches past the fixture's 64 KB, hence the larger
        // memory.
        link.memory = PatternBytes(100000);
        list.Entries.push_back(MakeEntry(link.serial, 7, c.total, 1024));
        ASSERT_TRUE(WriteFileBytes(Path(0, DownloadFileKind::Trend), link.memory.mid(1024, 2560)));
        transfer.StartNextDownload();
        // The resume point comes from the length of the trend file, before any request is sent.
        EXPECT_EQ(list.Entries[0].DownloadedBytes, 2560u);
        Run([&] { return !link.requests.empty(); }, 10);
        ASSERT_EQ(link.requests.size(), 1u);
        EXPECT_EQ(link.requests[0].address, 1024u + 2560u);
        EXPECT_EQ(link.requests[0].count, c.count);
        // The transfer lets go of this entry before the next pass clears the list under it.
        transfer.ForgetCurrent();
    }
}

// With all 700 bytes in the trend file there is nothing to ask for, yet the entry must still pass
// through the finishing step that writes the session file.
TEST_F(DownloadTransferTest, CompleteTrendFinishesWithoutARequest)
{
    list.Entries.push_back(MakeEntry(link.serial, 3, 700));
    ASSERT_TRUE(WriteFileBytes(Path(0, DownloadFileKind::Trend), link.memory.left(700)));
    ASSERT_TRUE(Run([&] { return list.Entries[0].IsComplete() && transfer.TransferState() == 0; }, 20));
    EXPECT_TRUE(link.requests.empty());
    // A finished entry always gets its session file, so Open finds it.
    EXPECT_EQ(ConfigDataOf(Path(0, DownloadFileKind::Session)), link.memory.left(700));
}

TEST_F(DownloadTransferTest, SpoiledRepliesAreIgnored)
{
    // 2048 bytes from 256 are 8 blocks, at addresses 256 to 2048. The valid reply that each case
    // spoils is for 768, which is block 2.
    list.Entries.push_back(MakeEntry(link.serial, 1, 2048, 256));
    link.autoReply = false;
    transfer.StartNextDownload();
    struct Case
    {
        const char *what;
        // Each case changes a single field, so a refusal can come from that field alone. The
        // address cases mark the edges: 772 is not a whole number of blocks from the start, 0 lies
        // below it, and 2304 is the first address after the last block.
        std::function<void(FakeBlockReply &)> spoil;
    } cases[] = {
        {"off a block boundary", [](FakeBlockReply &r) { r.address += 4; }},
        {"before the start", [](FakeBlockReply &r) { r.address = 0; }},
        {"past the end", [](FakeBlockReply &r) { r.address = 256 + 2048; }},
        {"byte count", [](FakeBlockReply &r) { r.byteCount = 255; }},
        {"flag", [](FakeBlockReply &r) { r.flag = 0; }},
        {"check", [](FakeBlockReply &r) { r.rx = 1; }},
        {"short data", [](FakeBlockReply &r) { r.data.resize(100); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeBlockReply r = link.Block(256 + 512);
        c.spoil(r);
        DownloadBlockReply d{r.flag, r.address, r.byteCount, reinterpret_cast<const uint8_t *>(r.data.constData()),
                             int(r.data.size()), r.rx, r.calc};
        EXPECT_FALSE(transfer.HandleBlockReply(d));
        // A refused reply must not mark its block as received, or the block would never be asked
        // for again.
        EXPECT_EQ(transfer.ReceivedBlocks(), 0);
    }
    // The same block unspoiled is accepted although blocks 0 and 1 have not come, so order is no
    // reason to refuse. Its repeat is refused and not counted twice.
    FakeBlockReply good = link.Block(256 + 512);
    DownloadBlockReply d{1, good.address, 256, reinterpret_cast<const uint8_t *>(good.data.constData()), 256, 0, 0};
    EXPECT_TRUE(transfer.HandleBlockReply(d));
    EXPECT_FALSE(transfer.HandleBlockReply(d)) << "a block already stored";
    EXPECT_EQ(transfer.ReceivedBlocks(), 1);
}

TEST_F(DownloadTransferTest, LostRepliesInARunLeaveEveryBlockInItsPlace)
{
    // Block 0 of a fresh download and a block in the middle are lost; the rest come in reverse.
    list.Entries.push_back(MakeEntry(link.serial, 9, 20 * 256 + 100, 4096));
    // Blocks 0 and 7 of 21 lose their first reply only, so the second request for them is
    // answered.
    link.dropOnce = {4096, 4096 + 256 * 7};
    link.reverse = true;
    bool sessionEarly = false;
    // The condition runs before every step, which makes it a probe too: it notes whether the
    // session file ever exists while blocks are still missing.
    ASSERT_TRUE(Run([&] {
        if (transfer.ReceivedBlocks() < transfer.BlockCount() && QFileInfo::exists(Path(0, DownloadFileKind::Session)))
            sessionEarly = true;
        return list.Entries[0].IsComplete() && transfer.TransferState() == 0;
    }));
    EXPECT_FALSE(sessionEarly);
    const QByteArray want = Expected(list.Entries[0]);
    EXPECT_EQ(ReadFileBytes(Path(0, DownloadFileKind::Trend)), want);
    EXPECT_EQ(ConfigDataOf(Path(0, DownloadFileKind::Session)), want);
    EXPECT_EQ(messages.Count(), 0) << "no save message for blocks waiting on block 0";
    ASSERT_GE(link.requests.size(), 2u);
    EXPECT_EQ(link.requests[1].address, 4096u) << "asked again from the first missing block";
}

TEST_F(DownloadTransferTest, BlockZeroEmptiesAnOldTrendFile)
{
    // 600 bytes are three blocks, the last with 88 bytes. Both old files hold filler that differs
    // from the right contents.
    list.Entries.push_back(MakeEntry(link.serial, 2, 600));
    list.Entries[0].Info1 = 5;
    list.Entries[0].Info2 = -3;
    // 100 bytes hold no whole block, so there is nothing to resume from and the download begins
    // with block 0.
    ASSERT_TRUE(WriteFileBytes(Path(0, DownloadFileKind::Trend), QByteArray(100, 'x'))); // less than a block
    // The old info file is longer than the new text, so a write that did not cut it would leave
    // filler at the end.
    ASSERT_TRUE(WriteFileBytes(Path(0, DownloadFileKind::Info), QByteArray(300, 'y')));
    ASSERT_TRUE(Run([&] { return list.Entries[0].IsComplete() && transfer.TransferState() == 0; }));
    EXPECT_EQ(ReadFileBytes(Path(0, DownloadFileKind::Trend)), link.memory.left(600));
    EXPECT_EQ(ReadFileBytes(Path(0, DownloadFileKind::Info)), QByteArray("Boiler\r\nWeek 12\r\n5\r\n-3\r\n"));
}

TEST_F(DownloadTransferTest, AnsweredRunIsFollowedAtOnceAPartOneATickAfterItsLastBlockOr101EmptyPolls)
{
    // The clock stands still, so only the answers and the poll count move the exchange.
    struct Case
    {
        uint32_t lost; // block of the second run whose reply is lost
        int minTicks, maxTicks;
        // Each case has its own session number, otherwise the second would find the first one's
        // finished trend file and ask for nothing.
        uint16_t session;
    };
    // 100 blocks go out as two runs of 50, blocks 0 to 49 and 50 to 99. Losing block 60 still lets
    // the run's last reply, 99, arrive; losing 99 itself leaves only the count of empty polls to
    // end the run.
    for (const Case &c : {Case {60, 1, 2, 2}, Case {99, 4, 5, 3}}) {
        SCOPED_TRACE(c.lost);
        list.Entries.clear();
        link.requests.clear();
        list.Entries.push_back(MakeEntry(link.serial, c.session, 100 * 256));
        link.queue.clear();
        // A new transfer for each case starts with no poll counts or block state from the one
        // before.
        CDownloadTransfer run(list, &clock);
        run.SetHost(&host);
        link.dropOnce = {256 * c.lost};
        int ticks = 0;
        // The cap of 20 ticks turns a stalled transfer into a failed assertion instead of an
        // endless loop.
        while (link.requests.size() < 2 && ticks < 20) {
            run.Step();
            ++ticks;
        }
        ASSERT_EQ(link.requests.size(), 2u);
        EXPECT_EQ(link.requests[0].count, 50);
        EXPECT_EQ(link.requests[1].address, 50u * 256);
        EXPECT_LE(ticks, 4) << "no wait after a run answered in full: 50 replies take two ticks";
        // The second run lacks one block. With its last reply in, the block is asked for after one
        // tick without a reply; without it, after 101 polls without a reply.
        while (!link.queue.empty())
            run.Step();
        // Counting starts once the queue is drained, so only the ticks spent waiting after the
        // last delivered reply are measured. At 50 replies in two ticks, 101 empty polls take 4 to
        // 5 ticks.
        ticks = 0;
        while (link.requests.size() < 3 && ticks < 20) {
            run.Step();
            ++ticks;
        }
        ASSERT_EQ(link.requests.size(), 3u);
        EXPECT_EQ(link.requests[2].address, c.lost * 256);
        EXPECT_EQ(link.requests[2].count, 1);
        EXPECT_GE(ticks, c.minTicks);
        EXPECT_LE(ticks, c.maxTicks);
    }
}

TEST_F(DownloadTransferTest, ADamagedReplyCountsAsComeSoAMissingBlockIsAskedForOnceTheRunHasEnded)
{
    // The clock stands still: only the replies move the exchange. A damaged reply is one of the
    // run's replies; once all of them have come, the blocks still missing go out in that step.
    struct Case
    {
        uint32_t damaged; // block of the 10-block run whose reply comes damaged
    };
    // The last, first and middle block of the run. The session number is built from the block
    // number (29, 20, 24), so no case resumes from another's files.
    for (const Case &c : {Case {9}, Case {0}, Case {4}}) {
        SCOPED_TRACE(c.damaged);
        list.Entries.clear();
        link.requests.clear();
        link.queue.clear();
        list.Entries.push_back(MakeEntry(link.serial, uint16_t(20 + c.damaged), 10 * 256));
        CDownloadTransfer run(list, &clock);
        run.SetHost(&host);
        link.damageOnce = {256 * c.damaged};
        run.Step(); // takes up the entry
        run.Step(); // the run, its replies, the damaged one asked for again and its answer
        // Exactly two requests after two steps: the damaged block is asked for in the same step
        // that took the run's replies, and alone, since the other nine are stored.
        ASSERT_EQ(link.requests.size(), 2u);
        EXPECT_EQ(link.requests[1].address, 256 * c.damaged);
        EXPECT_EQ(link.requests[1].count, 1);
        EXPECT_TRUE(list.Entries[0].IsComplete());
        EXPECT_EQ(ReadFileBytes(list.GetSessionFilePath(0, DownloadFileKind::Trend)), link.memory.left(10 * 256));
    }
}

TEST_F(DownloadTransferTest, RepliesAreTakenWhenTheyArriveAndTheNextRunGoesOutWithTheLastOfThem)
{
    // The logger answers each request this long after it. The arrival of a run's replies takes
    // them up and sends the next request at once, with the clock where it is: no step waits.
    struct LateLink : FakeDownloadLink
    {
        CManualTickClock *clock = nullptr;
        uint32_t answerAfter = 0, sentAt = 0;
        std::vector<uint32_t> owed;
        // Replaces the fake's own answering: the blocks are only noted as owed, and one send time
        // covers the whole run.
        void SendMemoryReadRequest(uint8_t, uint32_t address, uint16_t count) override
        {
            requests.push_back({address, count});
            sentAt = clock->GetTickCount();
            for (uint32_t i = 0; i < count; ++i)
                owed.push_back(address + 256 * i);
        }
        void Poll() override
        {
            // Nothing is delivered until answerAfter has passed since the last request; at exactly
            // 30 the replies come. They then arrive all together, and clearing owed keeps later
            // polls from delivering them again.
            if (TickDelta(sentAt, clock->GetTickCount()) < answerAfter)
                return;
            for (uint32_t a : owed)
                queue.push_back(Block(a));
            owed.clear();
        }
    };
    LateLink late;
    late.memory = link.memory;
    late.clock = &clock;
    late.answerAfter = 30;
    host.instruments[link.serial] = &late;
    // 60 blocks need two requests, 50 and then 10, so the handover between runs happens exactly
    // once.
    list.Entries.push_back(MakeEntry(link.serial, 7, 60 * 256));
    CDownloadTransfer run(list, &clock);
    run.SetHost(&host);
    run.Step(); // takes up the entry
    run.OnDataReady();
    ASSERT_EQ(late.requests.size(), 1u) << "the first request goes out at once too";
    EXPECT_EQ(late.requests[0].count, 50);
    run.OnDataReady(); // nothing has come yet
    ASSERT_EQ(late.requests.size(), 1u);
    clock.Advance(30);
    const uint32_t at = clock.GetTickCount();
    // This one call takes all 50 replies and sends the second request.
    run.OnDataReady();
    ASSERT_EQ(late.requests.size(), 2u);
    EXPECT_EQ(late.requests[1].address, 50u * 256);
    EXPECT_EQ(late.requests[1].count, 10);
    EXPECT_EQ(clock.GetTickCount(), at);
    clock.Advance(30);
    run.OnDataReady();
    ASSERT_TRUE(list.Entries[0].IsComplete());
    EXPECT_EQ(late.requests.size(), 2u);
    EXPECT_EQ(ReadFileBytes(list.GetSessionFilePath(0, DownloadFileKind::Trend)), late.memory.left(60 * 256));
    // The host outlives this test's local link, so the fixture's link is put back before late goes
    // out of scope.
    host.instruments[link.serial] = &link;
}

TEST_F(DownloadTransferTest, ConfigurationSheetStopsAndResumesExactlyTheActiveEntries)
{
    list.Entries.push_back(MakeEntry(link.serial, 1, 300 * 256));
    list.Entries.push_back(MakeEntry(link.serial, 2, 256));
    // Paused without Stopped is how a user's pause looks. Stopped marks the entries halted because
    // of the sheet, and only those are started again afterwards.
    list.Entries[1].Paused = 1; // paused by the user: stays paused
    link.autoReply = false;
    transfer.StartNextDownload();
    transfer.Step();
    // Bit 2 of the busy flags is set by the transfer while it holds the instrument; bit 1, set by
    // hand below, plays the open sheet.
    EXPECT_EQ(link.busy & 2, 2);
    link.busy |= 1;
    transfer.Step();
    EXPECT_EQ(transfer.TransferState(), 0);
    EXPECT_TRUE(list.Entries[0].Paused && list.Entries[0].Stopped);
    EXPECT_FALSE(list.Entries[1].Stopped);
    EXPECT_EQ(link.busy & 2, 0);
    const size_t sent = link.requests.size();
    for (int i = 0; i < 5; ++i)
        transfer.Step();
    // While bit 1 is set, steps send nothing, although an unfinished entry is waiting.
    EXPECT_EQ(link.requests.size(), sent);
    link.busy &= ~1;
    // One step after bit 1 clears, the stopped entry runs again and the transfer takes bit 2 back.
    transfer.Step();
    EXPECT_FALSE(list.Entries[0].Paused);
    EXPECT_TRUE(list.Entries[1].Paused);
    EXPECT_EQ(transfer.TransferState(), 2);
    EXPECT_EQ(link.busy & 2, 2);
}

TEST_F(DownloadTransferTest, TwentyFirstUnansweredRequestReconnects)
{
    list.Entries.push_back(MakeEntry(link.serial, 1, 10 * 256));
    link.autoReply = false;
    // Stopping once at 20 requests and again at 21 ties the reconnect to the request between them.
    ASSERT_TRUE(Run([&] { return link.requests.size() == 20; }));
    EXPECT_EQ(link.reconnects, 0);
    ASSERT_TRUE(Run([&] { return link.requests.size() == 21; }));
    EXPECT_EQ(link.reconnects, 1);
}

TEST_F(DownloadTransferTest, LinkThatNeverGivesABlockFailsTheEntryAndKeepsWhatCame)
{
    const struct
    {
        const char *what;
        // The return value says whether the reply is delivered: true passes it on with any changes
        // made, false drops it.
        std::function<bool(FakeBlockReply &)> spoil;
    } cases[] = {
        {"block status it never accepts", [](FakeBlockReply &r) { r.flag = 0; return true; }},
        {"block count it rejects", [](FakeBlockReply &r) { r.byteCount = 128; return true; }},
        {"reply from another address, dropped by the master", [](FakeBlockReply &) { return false; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        list.Entries.clear();
        transfer.ForgetCurrent();
        // All cases use session 5, so the trend file of the previous pass has to go or this one
        // would resume from it. QDir also reports success for a folder that does not exist, which
        // covers the first pass.
        ASSERT_TRUE(QDir(CDownloadList::SessionFolder(MakeEntry(link.serial, 5, 1), false)).removeRecursively());
        link.requests.clear();
        link.reconnects = 0;
        list.Entries.push_back(MakeEntry(link.serial, 5, 100 * 256));
        // The first 60 blocks come in, then every reply goes wrong.
        int good = 60;
        // While good is above zero the right side is not evaluated, so 60 replies pass untouched:
        // the first run of 50 and 10 of the second. The lambda refers to locals of this pass, so
        // it is removed again before the pass ends.
        link.spoil = [&](FakeBlockReply &r) { return good-- > 0 || c.spoil(r); };
        const uint32_t start = clock.GetTickCount();
        ASSERT_TRUE(Run([&] { return list.Entries[0].Error != 0; }));
        DownloadSessionType &e = list.Entries[0];
        EXPECT_EQ(e.Error, DownloadSessionType::kErrorNoAnswer);
        EXPECT_TRUE(e.Paused);
        EXPECT_FALSE(e.Stopped) << "not resumed by itself";
        EXPECT_EQ(transfer.TransferState(), 0);
        EXPECT_EQ(link.reconnects, CDownloadTransfer::kReconnectsWithoutProgressLimit);
        EXPECT_EQ(link.busy & 2, 0) << "the instrument goes back to the views";
        // The transfer must give up within a minute of clock time, all reconnects included.
        EXPECT_LT(TickDelta(start, clock.GetTickCount()), 60000u);
        EXPECT_EQ(messages.Count(), 0);
        // What was accepted stays, on disk and in the list file.
        EXPECT_EQ(e.DownloadedBytes, 60u * 256);
        EXPECT_EQ(ReadFileBytes(Path(0, DownloadFileKind::Trend)), link.memory.left(60 * 256));
        const size_t sent = link.requests.size();
        // The condition never holds, so this simply lets 200 ticks, 10 seconds, go by.
        Run([] { return false; }, 200);
        EXPECT_EQ(link.requests.size(), sent) << "a failed entry is asked no more";
        list.SaveDownloadList();
        // A separate list reads the saved file, so the byte count checked is the stored one and
        // not the one in memory.
        CDownloadList reread;
        ASSERT_EQ(reread.LoadDownloadList(&host), 1);
        EXPECT_EQ(reread.Entries[0].DownloadedBytes, 60u * 256);

        // Started again by the user, it goes on from the first missing block.
        link.spoil = nullptr;
        // A user's restart clears all three flags, not only Paused.
        e.Paused = e.Stopped = e.Error = 0;
        transfer.StartNextDownload();
        ASSERT_TRUE(Run([&] { return list.Entries[0].IsComplete() && transfer.TransferState() == 0; }));
        ASSERT_GT(link.requests.size(), sent);
        // sent was taken before the restart, so this index is the first request after it: block
        // 60, address 15360.
        EXPECT_EQ(link.requests[sent].address, 60u * 256);
        EXPECT_EQ(ReadFileBytes(Path(0, DownloadFileKind::Trend)), link.memory.left(100 * 256));
        EXPECT_EQ(ConfigDataOf(Path(0, DownloadFileKind::Session)), link.memory.left(100 * 256));
    }
}

TEST_F(DownloadTransferTest, AnAcceptedBlockStartsTheReconnectCountAgain)
{
    list.Entries.push_back(MakeEntry(link.serial, 1, 10 * 256));
    bool letOne = false;
    // Drops every reply except the next one after letOne is set; exchange hands back the flag and
    // clears it in one go.
    link.spoil = [&](FakeBlockReply &) { return std::exchange(letOne, false); };
    ASSERT_TRUE(Run([&] { return link.reconnects == 2; }));
    EXPECT_EQ(transfer.ReconnectsWithoutProgress(), 2);
    letOne = true;
    ASSERT_TRUE(Run([&] { return transfer.ReceivedBlocks() == 1; }));
    EXPECT_EQ(transfer.ReconnectsWithoutProgress(), 0);
    ASSERT_TRUE(Run([&] { return list.Entries[0].Error != 0; }));
    // The accepted block set the count back to zero, so the full limit is used up again on top of
    // the two earlier reconnects.
    EXPECT_EQ(link.reconnects, 2 + CDownloadTransfer::kReconnectsWithoutProgressLimit);
    EXPECT_EQ(list.Entries[0].DownloadedBytes, 256u);
}

TEST_F(DownloadTransferTest, FailedTrendWriteAsksAgainWithoutRepeatingBytes)
{
    list.Entries.push_back(MakeEntry(link.serial, 4, 10 * 256 + 17));
    // Block 3 cannot be stored the first time: the trend file is made unwritable for one attempt.
    link.autoReply = false;
    // No step runs while blocks are fed by hand, so the test alone decides which block meets the
    // unwritable file.
    transfer.StartNextDownload();
    const QString trend = Path(0, DownloadFileKind::Trend);
    auto feed = [&](int b) { return Feed(uint32_t(256 * b)); };
    EXPECT_TRUE(feed(0) && feed(1) && feed(2));
    ASSERT_TRUE(QFile::remove(trend));
    ASSERT_TRUE(QDir().mkdir(trend)); // a folder in the file's place
    EXPECT_FALSE(feed(3));
    EXPECT_EQ(messages.Count(), 1);
    // The block whose write failed stays missing, which is what makes the transfer ask for it
    // again.
    EXPECT_FALSE(transfer.BlockReceived(3));
    ASSERT_TRUE(QDir(trend).removeRecursively());
    // Puts back the three blocks stored before the file was removed, so the download can go on
    // from block 3. The exact length checked at the end would reveal a block written twice.
    ASSERT_TRUE(WriteFileBytes(trend, link.memory.left(3 * 256)));
    link.autoReply = true;
    ASSERT_TRUE(Run([&] { return list.Entries[0].IsComplete() && transfer.TransferState() == 0; }));
    EXPECT_EQ(ReadFileBytes(trend), link.memory.left(10 * 256 + 17));
    EXPECT_EQ(ConfigDataOf(Path(0, DownloadFileKind::Session)), link.memory.left(10 * 256 + 17));
}

TEST_F(DownloadTransferTest, ResumeOverAHalfBlockAndAWriteFailedInsideABlockEndWithTheLoggersBytes)
{
    const uint32_t start = 1024;
    list.Entries.push_back(MakeEntry(link.serial, 6, 10 * 256 + 17, start));
    const QByteArray want = Expected(list.Entries[0]);
    const QString trend = Path(0, DownloadFileKind::Trend);
    // Two whole blocks and half of a third that an interrupted write left behind.
    ASSERT_TRUE(WriteFileBytes(trend, want.left(512) + QByteArray(128, 'x')));
    link.autoReply = false;
    transfer.StartNextDownload();
    // 640 bytes on disk count as two whole blocks. The 128 filler bytes are not trusted, and block
    // 2 has to be written over them at offset 512 and not after them.
    EXPECT_EQ(list.Entries[0].DownloadedBytes, 512u);
    for (int b = 2; b < 5; ++b)
        EXPECT_TRUE(Feed(start + 256 * uint32_t(b))) << b;
    EXPECT_EQ(ReadFileBytes(trend), want.left(5 * 256)) << "each block at its own offset";

    // Block 5 reaches the disk only in part.
    {
        // The limit is 1380 bytes and block 5 covers 1280 to 1535, so its first 100 bytes fit and
        // the rest fail. The inner scope lifts the limit before the download goes on.
        FileSizeLimit limit(5 * 256 + 100);
        ASSERT_TRUE(limit.Active());
        EXPECT_FALSE(Feed(start + 5 * 256));
    }
    EXPECT_EQ(messages.Texts(), QStringList{LoadResString(Str::k269_NoPuedenGuardar)});
    EXPECT_FALSE(transfer.BlockReceived(5));
    EXPECT_EQ(list.Entries[0].DownloadedBytes, 5u * 256);
    EXPECT_EQ(ReadFileBytes(trend), want.left(5 * 256)) << "cut back to the blocks written whole";

    link.autoReply = true;
    ASSERT_TRUE(Run([&] { return list.Entries[0].IsComplete() && transfer.TransferState() == 0; }));
    ASSERT_FALSE(link.requests.empty());
    // Only replies were fed until now and no step was run, so the first request recorded is the
    // one made after the failure. It starts at the block that failed.
    EXPECT_EQ(link.requests.front().address, start + 5 * 256);
    EXPECT_EQ(ReadFileBytes(trend), want);
    EXPECT_EQ(ConfigDataOf(Path(0, DownloadFileKind::Session)), want);
    EXPECT_EQ(messages.Count(), 1);
}

TEST_F(DownloadTransferTest, FailedSessionFileIsReportedAndWrittenLater)
{
    list.Entries.push_back(MakeEntry(link.serial, 4, 3 * 256));
    const QString snx = Path(0, DownloadFileKind::Session);
    // A folder under the session file's name makes the write fail.
    ASSERT_TRUE(QDir().mkdir(snx));
    bool removed = false;
    // The first message clears the obstacle from inside the handler, so a later attempt at the
    // session file can succeed.
    messages.onShow = [&](const MessageBoxRequest &) {
        if (!removed)
            removed = QDir(snx).removeRecursively();
        return 0;
    };
    ASSERT_TRUE(Run([&] { return list.Entries[0].IsComplete() && transfer.TransferState() == 0; }));
    EXPECT_GE(messages.Count(), 1);
    EXPECT_EQ(ConfigDataOf(snx), link.memory.left(3 * 256));
    EXPECT_EQ(ReadFileBytes(Path(0, DownloadFileKind::Trend)), link.memory.left(3 * 256));
}

TEST_F(DownloadTransferTest, UnwritableSessionFileLeavesAnErrorNotAFinishedEntry)
{
    list.Entries.push_back(MakeEntry(link.serial, 4, 700));
    ASSERT_TRUE(WriteFileBytes(Path(0, DownloadFileKind::Trend), link.memory.left(700)));
    ASSERT_TRUE(QDir().mkdir(Path(0, DownloadFileKind::Session)));
    // Here the folder stays in place. Over 20 ticks only one message may appear, so the transfer
    // must not try again on each tick.
    Run([&] { return false; }, 20);
    EXPECT_EQ(messages.Count(), 1);
    EXPECT_TRUE(list.Entries[0].Error);
    EXPECT_TRUE(list.Entries[0].Paused);
    EXPECT_FALSE(list.Entries[0].IsComplete());
    EXPECT_EQ(ReadFileBytes(Path(0, DownloadFileKind::Trend)), link.memory.left(700));
}

TEST_F(DownloadTransferTest, EntryResumedAfterAnotherContinuesOnItsOwnBytes)
{
    FakeDownloadLink other;
    other.serial = QStringLiteral("300001XYZ");
    // The second argument gives this link a different pattern, so bytes mixed up between the two
    // sessions would show in the files.
    other.memory = PatternBytes(64 * 1024, 9);
    host.instruments[other.serial] = &other;
    list.Entries.push_back(MakeEntry(link.serial, 1, 80 * 256));
    list.Entries.push_back(MakeEntry(other.serial, 1, 30 * 256));
    // The first entry gets part of its blocks, then the user pauses it.
    ASSERT_TRUE(Run([&] { return transfer.ReceivedBlocks() >= 50; }));
    list.Entries[0].Paused = 1;
    ASSERT_TRUE(Run([&] { return list.Entries[1].IsComplete() && transfer.TransferState() == 0; }));
    list.Entries[0].Paused = 0;
    ASSERT_TRUE(Run([&] { return list.Entries[0].IsComplete() && transfer.TransferState() == 0; }));
    EXPECT_EQ(ReadFileBytes(Path(0, DownloadFileKind::Trend)), link.memory.left(80 * 256));
    EXPECT_EQ(ConfigDataOf(Path(0, DownloadFileKind::Session)), link.memory.left(80 * 256));
    EXPECT_EQ(ReadFileBytes(Path(1, DownloadFileKind::Trend)), other.memory.left(30 * 256));
}

TEST_F(DownloadTransferTest, StartAddressComesFromTheLoggerDirectory)
{
    list.Entries.push_back(MakeEntry(link.serial, 12, 1000, 0));
    // The entry has start address 0, and the host lists 8192 for this serial and session. The
    // transfer must store that address in the entry before it sends the first request.
    host.starts[{link.serial, 12}] = 8192;
    ASSERT_TRUE(Run([&] { return list.Entries[0].IsComplete() && transfer.TransferState() == 0; }));
    EXPECT_EQ(list.Entries[0].StartAddress, 8192u);
    EXPECT_EQ(link.requests[0].address, 8192u);
    EXPECT_EQ(ReadFileBytes(Path(0, DownloadFileKind::Trend)), link.memory.mid(8192, 1000));
}

TEST_F(DownloadTransferTest, IdledTransferWithWorkLeftStartsAgain)
{
    list.Entries.push_back(MakeEntry(link.serial, 1, 200 * 256));
    // The session needs four runs of 50 blocks, so plenty is left when the state is forced to
    // idle. The entry is not paused, which is why later steps must take it up again.
    ASSERT_TRUE(Run([&] { return transfer.ReceivedBlocks() >= 10; }));
    // Another view makes the transfer idle behind its back.
    transfer.SetTransferState(0);
    ASSERT_TRUE(Run([&] { return list.Entries[0].IsComplete() && transfer.TransferState() == 0; }));
    EXPECT_EQ(ReadFileBytes(Path(0, DownloadFileKind::Trend)), link.memory.left(200 * 256));
}

TEST_F(DownloadTransferTest, ClosedLinkNeverStallsSilently)
{
    list.Entries.push_back(MakeEntry(link.serial, 1, 60 * 256));
    ASSERT_TRUE(Run([&] { return transfer.ReceivedBlocks() >= 5; }));
    link.open = false;
    // Replies still on their way are lost with the link, so the transfer cannot progress on what
    // was already queued.
    link.queue.clear();
    ASSERT_TRUE(Run([&] { return link.reconnects > 0; }));
    link.open = true;
    ASSERT_TRUE(Run([&] { return list.Entries[0].IsComplete() && transfer.TransferState() == 0; }));
    EXPECT_EQ(ReadFileBytes(Path(0, DownloadFileKind::Trend)), link.memory.left(60 * 256));
}

TEST_F(DownloadTransferTest, UnknownInstrumentPausesTheEntry)
{
    // The host has no instrument under this serial. The entry must be set aside as paused so that
    // the one behind it gets its turn.
    list.Entries.push_back(MakeEntry(QStringLiteral("999999ZZZ"), 1, 1000));
    list.Entries.push_back(MakeEntry(link.serial, 2, 1000));
    ASSERT_TRUE(Run([&] { return list.Entries[1].IsComplete() && transfer.TransferState() == 0; }));
    EXPECT_TRUE(list.Entries[0].Paused);
    EXPECT_FALSE(list.Entries[0].IsComplete());
}

TEST_F(DownloadTransferTest, HostileFolderNameIsNeverUsed)
{
    list.Entries.push_back(MakeEntry(QStringLiteral(".."), 1, 1000));
    // The serial names the session's folder, and ".." would lead out of the download folder. An
    // instrument is registered under it, so the refusal must come from the name and not from a
    // missing instrument.
    host.instruments[QStringLiteral("..")] = &link;
    Run([&] { return false; }, 30);
    EXPECT_TRUE(link.requests.empty());
    EXPECT_TRUE(list.Entries[0].Error);
    EXPECT_TRUE(list.GetSessionFilePath(0, DownloadFileKind::Trend).isEmpty());
}

TEST_F(DownloadTransferTest, InstrumentWithoutProtocolObjectPausesItsEntry)
{
    // Uses the real link class over an instrument that has no protocol object, so the host does
    // find a link but nothing can be sent through it.
    CInstConnected bare;
    CInstrumentDownloadLink bareLink(bare);
    EXPECT_FALSE(bareLink.HasProtocol());
    EXPECT_FALSE(bareLink.IsPortOpen());
    bareLink.BusyFlags() |= 2; // harmless without a protocol object
    list.Entries.push_back(MakeEntry(QStringLiteral("111111AAA"), 1, 1000));
    host.instruments[QStringLiteral("111111AAA")] = &bareLink;
    list.Entries.push_back(MakeEntry(link.serial, 2, 1000));
    ASSERT_TRUE(Run([&] { return list.Entries[1].IsComplete() && transfer.TransferState() == 0; }));
    EXPECT_TRUE(list.Entries[0].Paused);
}

TEST_F(DownloadTransferTest, ViewPollingAnotherInstrumentLeavesTheTransferRunning)
{
    FakeDownloadLink other;
    list.Entries.push_back(MakeEntry(link.serial, 1, 100 * 256));
    link.autoReply = false;
    transfer.StartNextDownload();
    // This link is not the one the transfer is using, so releasing it must change nothing.
    transfer.ReleaseInstrument(&other);
    EXPECT_EQ(transfer.TransferState(), 2);
    // Ties the entry to its link, so the release below can find that this instrument still has
    // work to do.
    list.Entries[0].instrument = &link;
    transfer.ReleaseInstrument(&link); // it has an unfinished entry: kept
    EXPECT_EQ(transfer.TransferState(), 2);
}

} // namespace
