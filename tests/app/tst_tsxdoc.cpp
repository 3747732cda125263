// The document core: ids, lookups, the hints reaching the views, the poll gate (alone and with
// a poll cycle running against the logger simulator), the heartbeat it gates, and the folders
// and settings it reads when it is made.

#include "../comm/InstCommandsHost.h"

#include "app/PollTimer.h"
#include "app/TsxDoc.h"
#include "comm/CommServices.h"
#include "comm/DownloadList.h"
#include "comm/InstCommTsr.h"
#include "util/AppProfile.h"
#include "util/ResString.h"
#include "util/SharedDirectories.h"

#include <QWidget>

namespace {

struct Heard
{
    int viewTag;
    ViewHint hint;
    CInstConnected *instrument;
    CRecSession *session;
};

class SpyView : public IDocumentView
{
public:
    SpyView(int tag, std::vector<Heard> &log) : m_tag(tag), m_log(log) {}
    void OnUpdate(const void *, ViewHint hint, const ViewHintPayload &payload) override
    {
        m_log.push_back({m_tag, hint, payload.instrument, payload.session});
        if (onUpdate)
            onUpdate();
    }
    std::function<void()> onUpdate;

private:
    int m_tag;
    std::vector<Heard> &m_log;
};

class FakeTree : public IDocumentTree
{
public:
    bool IsInstrumentSelected() const override { return instrumentId != 0; }
    int GetSelectedInstrumentId() const override { return instrumentId; }
    int GetSelectedSessionKey() const override { return sessionKey; }
    CRecSession *GetSelectedSession() const override { return nullptr; }
    void SetInstrumentStateImage(int id, int image) override { images.emplace_back(id, image); }
    int instrumentId = 0;
    int sessionKey = 9999;
    std::vector<std::pair<int, int>> images;
};

class TsxDocTest : public AppTest
{
protected:
    CManualTickClock clock {5000};
    CCommServices services {clock};
    StepsOperationHost host {&clock};
    std::vector<Heard> heard;

    void SetUp() override { services.operationHost = &host; }

    // An entry with a protocol object that is not connected.
    CInstConnected *AddEntry(CTsxDoc &doc, const QString &serial = QString())
    {
        auto entry = doc.NewInstrumentEntry();
        entry->SetInstComm(std::make_unique<CInstCommTsr>(services));
        entry->GetInstComm()->m_Connection.Serial = serial;
        return doc.InsertInstrument(std::move(entry));
    }
};

TEST_F(TsxDocTest, IdsStartAtTheirFirstValueAndAreNeverReused)
{
    CTsxDoc doc(nullptr, &services);
    CRecSession *s1 = doc.CreateSession();
    CRecSession *s2 = doc.CreateSession();
    ASSERT_TRUE(s1 && s2);
    EXPECT_EQ(s1->GetSessionId(), 10000);
    EXPECT_EQ(s2->GetSessionId(), 10001);
    EXPECT_EQ(s1->GetOwner(), &doc);
    CInstConnected *a = AddEntry(doc, QStringLiteral("A1"));
    EXPECT_EQ(a->m_nInstrumentId, 1001);
    EXPECT_EQ(a->GetDocument(), &doc);
    doc.RemoveInstrument(a);
    CInstConnected *again = AddEntry(doc, QStringLiteral("A1"));
    EXPECT_EQ(again->m_nInstrumentId, 1002);
    EXPECT_EQ(doc.FindInstrument(1001), nullptr);
    EXPECT_EQ(doc.FindInstrument(1002), again);
    doc.CloseSession(s1);
    EXPECT_EQ(doc.FindSession(10000), nullptr);
    EXPECT_EQ(doc.CreateSession()->GetSessionId(), 10002);
}

TEST_F(TsxDocTest, LookupsBySerialAndTheirDownloadLinks)
{
    CTsxDoc doc(nullptr, &services);
    CInstConnected *a = AddEntry(doc, QStringLiteral("01-2345"));
    CInstConnected *b = AddEntry(doc, QStringLiteral("01-9999"));
    AddEntry(doc, QStringLiteral("01-9999"));
    EXPECT_EQ(doc.FindInstrumentBySerial(static_cast<const QChar *>(nullptr)), nullptr);
    EXPECT_EQ(doc.FindInstrumentBySerial(QStringLiteral("01-9999").constData()), b);   // the first in id order
    EXPECT_EQ(doc.FindInstrumentBySerial(QStringLiteral("01-2345").constData()), a);
    // The download manager's lookup gives the entry's own link, the same one every time.
    IDownloadLink *link = doc.FindInstrumentBySerial(QStringLiteral("01-2345"));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link, doc.DownloadLinkOf(a));
    EXPECT_EQ(&static_cast<CInstrumentDownloadLink *>(link)->Instrument(), a);
    EXPECT_EQ(doc.FindInstrumentBySerial(QStringLiteral("01-234")), nullptr);
    doc.RemoveInstrument(a);
    EXPECT_EQ(doc.FindInstrumentBySerial(QStringLiteral("01-2345")), nullptr);
    EXPECT_FALSE(doc.IsAnyInstrumentConnected());
    EXPECT_TRUE(doc.IsAnyInstrumentDisconnected());
}

TEST_F(TsxDocTest, HintsReachEveryViewInOrder)
{
    CTsxDoc doc(nullptr, &services);
    SpyView first(1, heard);
    SpyView second(2, heard);
    doc.AddView(&first);
    doc.AddView(&second);
    doc.AddView(&first);   // once only

    CRecSession *session = doc.CreateSession();
    session->SetSessionName(QStringLiteral("/d/Ses00001/session.snx"));
    EXPECT_FALSE(doc.ActivateOpenSession(QStringLiteral("/D/Ses00001/session.snx")));
    EXPECT_TRUE(heard.empty());
    EXPECT_TRUE(doc.ActivateOpenSession(QStringLiteral("/d/Ses00001/session.snx")));
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].viewTag, 1);
    EXPECT_EQ(heard[1].viewTag, 2);
    EXPECT_EQ(heard[0].hint, ViewHint::ShowSession);
    EXPECT_EQ(heard[0].session, session);

    // Closing: the chart forgets the session's zooms, then hint 8.
    std::vector<int> forgotten;
    doc.SetZoomHistoryEraser([&](int id) { forgotten.push_back(id); });
    heard.clear();
    doc.CloseSession(session);
    EXPECT_EQ(forgotten, std::vector<int> {10000});
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].hint, ViewHint::SessionClosed);

    // Removing an instrument: hint 12. A view that leaves while it hears a hint does not stop
    // the others.
    CInstConnected *entry = AddEntry(doc);
    heard.clear();
    first.onUpdate = [&] { doc.RemoveView(&first); };
    doc.RemoveInstrument(entry);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].hint, ViewHint::InstrumentsChanged);
    heard.clear();
    doc.NotifyViews(nullptr, ViewHint::OptionsChanged, ViewHintPayload {});
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].viewTag, 2);

    // An entry's state change reaches the views through the document too.
    CInstConnected *other = AddEntry(doc);
    heard.clear();
    other->SetConnectionState(csClosed);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].hint, ViewHint::InstrumentsChanged);
}

TEST_F(TsxDocTest, SessionFilesInUseAreComparedExactly)
{
    CTsxDoc doc(nullptr, &services);
    CRecSession *s = doc.CreateSession();
    s->SetRecordFilePath(QStringLiteral("/d/rec.snx"));
    doc.AddRealtimeRecordingFile(QStringLiteral("/d/live.snx"));
    doc.AddRealtimeRecordingFile(QStringLiteral("/d/live.snx"));
    EXPECT_TRUE(doc.IsSessionFileInUse(QStringLiteral("/d/rec.snx")));
    EXPECT_TRUE(doc.IsSessionFileInUse(QStringLiteral("/d/live.snx")));
    EXPECT_FALSE(doc.IsSessionFileInUse(QStringLiteral("/d/REC.snx")));
    doc.RemoveRealtimeRecordingFile(QStringLiteral("/d/live.snx"));
    EXPECT_TRUE(doc.IsSessionFileInUse(QStringLiteral("/d/live.snx")));   // the second entry stays
    doc.RemoveRealtimeRecordingFile(QStringLiteral("/d/live.snx"));
    EXPECT_FALSE(doc.IsSessionFileInUse(QStringLiteral("/d/live.snx")));
    s->m_checked = true;
    doc.CreateSession();
    doc.CountCheckedSessions();
    EXPECT_EQ(doc.CheckedSessionCount(), 1);
}

TEST_F(TsxDocTest, PollGateRefusesWithoutASelectedInstrumentWithLink)
{
    CTsxDoc doc(nullptr, &services);
    FakeTree tree;
    EXPECT_FALSE(doc.SuspendPolling());   // no tree
    doc.SetTree(&tree);
    EXPECT_FALSE(doc.SuspendPolling());   // nothing (or the root, or a session) selected
    tree.instrumentId = 1001;
    EXPECT_FALSE(doc.SuspendPolling());   // no such entry
    auto bare = doc.NewInstrumentEntry();
    doc.InsertInstrument(std::move(bare));
    EXPECT_FALSE(doc.SuspendPolling());   // an entry without protocol object
    EXPECT_EQ(doc.PollSuspendCount(), 0);
    EXPECT_TRUE(host.Runs().empty());

    // A closed link with a cycle left over is not waited for.
    CInstConnected *entry = AddEntry(doc);
    tree.instrumentId = entry->m_nInstrumentId;
    entry->GetInstComm()->m_PollState = PollState::Status;
    EXPECT_TRUE(doc.SuspendPolling());
    EXPECT_TRUE(doc.SuspendPolling());
    EXPECT_EQ(doc.PollSuspendCount(), 2);
    EXPECT_TRUE(host.Runs().empty());
    doc.ResumePolling();
    EXPECT_EQ(doc.PollSuspendCount(), 1);
    doc.ResumePolling();
    doc.ResumePolling();   // one too many leaves it at 0
    EXPECT_EQ(doc.PollSuspendCount(), 0);
}

// Without a logger to poll the heartbeat wakes the program at most ten times a second; work
// (a link that opened, a port that vanished) brings the quick ticks back at once.
TEST(PollTimerPeriod, TicksSlowlyWhileThereIsNothingToPoll)
{
    CPollTimer timer;
    bool work = false;
    timer.SetHasWork([&] { return work; });
    ASSERT_TRUE(timer.Start());
    EXPECT_EQ(timer.Period(), CPollTimer::kPeriodMs);
    struct Step { bool work; int period; };
    for (const Step step : {Step {false, CPollTimer::kIdlePeriodMs}, Step {false, CPollTimer::kIdlePeriodMs},
                            Step {true, CPollTimer::kPeriodMs}, Step {false, CPollTimer::kIdlePeriodMs}}) {
        work = step.work;
        timer.OnTimer();
        EXPECT_EQ(timer.Period(), step.period) << step.work;
        EXPECT_TRUE(timer.IsRunning());
    }
    EXPECT_LE(1000 / timer.Period(), 10);
    timer.Wake();
    EXPECT_EQ(timer.Period(), CPollTimer::kPeriodMs);
    timer.Stop();
}

TEST_F(TsxDocTest, HeartbeatPollsOnlyWhileTheGateIsOpen)
{
    CTsxDoc doc(nullptr, &services);
    FakeTree tree;
    doc.SetTree(&tree);
    tree.instrumentId = AddEntry(doc)->m_nInstrumentId;
    CPollTimer timer;
    int polls = 0;
    int refreshes = 0;
    timer.SetDocument(&doc);
    timer.SetPollViews([&] {
        ++polls;
        timer.OnTimer();   // a tick that comes in while one runs is dropped
    });
    timer.SetAfterTick([&] { ++refreshes; });
    timer.OnTimer();
    EXPECT_EQ(polls, 1);
    ASSERT_TRUE(doc.SuspendPolling());
    timer.OnTimer();
    EXPECT_EQ(polls, 1);
    EXPECT_EQ(refreshes, 2);   // the command states are refreshed on every tick that runs
    doc.ResumePolling();
    timer.OnTimer();
    EXPECT_EQ(polls, 2);
    EXPECT_EQ(CPollTimer::kTimerId, 319);
    EXPECT_EQ(timer.Period(), CPollTimer::kPeriodMs);
    ASSERT_TRUE(timer.Start());
    EXPECT_TRUE(timer.IsRunning());
    timer.Stop();
}

TEST_F(TsxDocTest, ConstructionReadsTemplatesColoursPreferencesAndFolders)
{
    {
        SharedProfileScope shared;
        TsrProfile().WriteProfileString("InstTsr", "DefaultDocxTemplate", "C:\\Plantillas\\Mi informe.docx");
        TsrProfile().WriteProfileString("Settings", "AppDataDirectory", "/srv/appdata");
    }
    TsrProfile().WriteProfileInt("Colors", "CursorColor", 0x00FF00);
    TsrProfile().WriteProfileInt("Settings", "CheckNewSoftware", 0);
    TsrProfile().WriteProfileInt("Settings", "ResumeDownloadOnProgOpen", 7);
    CTsxDoc doc(nullptr, &services);
    EXPECT_EQ(doc.DefaultTemplate(), LoadResString(Str::k287_InformeTendenciasQdt));
    EXPECT_EQ(doc.DefaultDocxTemplate(), QStringLiteral("Mi informe.docx"));
    {
        SharedProfileScope shared;
        EXPECT_EQ(TsrProfile().GetProfileString("InstTsr", "DefaultTemplate"), LoadResString(Str::k287_InformeTendenciasQdt));
        EXPECT_EQ(TsrProfile().GetProfileString("InstTsr", "DefaultDocxTemplate"), QStringLiteral("C:\\Plantillas\\Mi informe.docx"));
    }
    EXPECT_EQ(TsrProfile().Current(), CAppProfile::Which::Own);
    EXPECT_EQ(doc.m_CursorColor, 0x00FF00u);
    EXPECT_EQ(doc.m_GraphBackgroundColor, 0xFFFFFFu);
    EXPECT_EQ(doc.m_CheckNewSoftware, 0);
    EXPECT_EQ(doc.m_ResumeDownloadOnProgOpen, 1);
    EXPECT_EQ(doc.m_CheckNewFirmware, 1);
    EXPECT_TRUE(doc.IsDashedLineForOverRange());
    EXPECT_EQ(doc.GetDownloadDirectory(), QStringLiteral("/srv/appdata/Download/Tessaro II"));
    EXPECT_FALSE(doc.IsSuiteProgramPresent());

    // The transfer edition draws no dashed over-range line by default and has its own folder.
    TsrProfile().SetDistType(2);
    CTsxDoc transfer(nullptr, &services);
    EXPECT_FALSE(transfer.IsDashedLineForOverRange());
    EXPECT_EQ(transfer.GetDownloadDirectory(), QStringLiteral("/srv/appdata/Download/") + LoadResString(Str::k121_TessaroIITransfer));
}

// Without the suite's folders the document and the download manager use the user's own ones.
TEST_F(TsxDocTest, EmptySuiteFoldersGiveAbsolutePaths)
{
    CTsxDoc doc(nullptr, &services);
    EXPECT_EQ(doc.GetDownloadDirectory(), SharedDirectoryPath(SharedDirectory::ApplicationData) + QStringLiteral("Download/Tessaro II"));
    EXPECT_TRUE(QFileInfo(doc.GetDownloadDirectory()).isAbsolute());
    EXPECT_EQ(CDownloadList::DownloadRoot(), SharedDirectoryPath(SharedDirectory::Download) + LoadResString(Str::k463_TessaroII));
    EXPECT_EQ(CDownloadList::ListFilePath(),
              SharedDirectoryPath(SharedDirectory::Database) + LoadResString(Str::k463_TessaroII) + QStringLiteral("/TsrDownloadList.txt"));
    EXPECT_TRUE(QFileInfo(CDownloadList::DownloadRoot()).isAbsolute());
}

TEST_F(TsxDocTest, DownloadManagerIsMadeOnceAndStoppedFirstAtTheEnd)
{
    QWidget frame;
    auto doc = std::make_unique<CTsxDoc>(nullptr, &services);
    doc->SetMainFrame(&frame);
    CDownloadDlg *dlg = doc->EnsureDownloadManager();
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(doc->EnsureDownloadManager(), dlg);
    EXPECT_EQ(dlg->Document(), doc.get());
    EXPECT_EQ(dlg->MainFrame(), &frame);
    EXPECT_EQ(dlg->parentWidget(), &frame);
    AddEntry(*doc, QStringLiteral("01-2345"));
    QPointer<CDownloadDlg> watch(dlg);
    doc.reset();
    EXPECT_TRUE(watch.isNull());
    EXPECT_TRUE(QFileInfo::exists(CDownloadList::ListFilePath()));
}

// Downloads left in the manager are asked about before the program closes; a "no" keeps the
// frame and puts the manager in front.
TEST_F(TsxDocTest, ClosingAsksAboutUnfinishedDownloads)
{
    struct Case
    {
        const char *name;
        bool warn;
        int paused;      // -1: no entry
        int answer;
        unsigned asked;  // 0: nothing asked
        bool closes;
    };
    const Case cases[] = {
        {"running, no", true, 0, IDNO, Str::k2372_EstanRealizandoDescargas, false},
        {"running, yes", true, 0, IDYES, Str::k2372_EstanRealizandoDescargas, true},
        {"paused, no", true, 1, IDNO, Str::k2510_DialogoDescargaContiene, false},
        {"paused, warning off", false, 1, IDNO, 0, true},
        {"empty list", true, -1, IDNO, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        messages.Clear();
        QWidget frame;
        CTsxDoc doc(nullptr, &services);
        doc.SetMainFrame(&frame);
        doc.m_DownloadingWarningOnProgClose = c.warn ? 1 : 0;
        CDownloadDlg *downloads = doc.EnsureDownloadManager();
        ASSERT_NE(downloads, nullptr);
        if (c.paused >= 0) {
            DownloadSessionType entry;
            entry.TotalBytes = 100;
            entry.Paused = c.paused;
            downloads->List().Entries.push_back(entry);
        }
        messages.Answer(c.answer);
        EXPECT_EQ(doc.CanCloseFrame(&frame), c.closes);
        if (c.asked) {
            ASSERT_EQ(messages.Count(), 1);
            EXPECT_EQ(messages.Texts().first(), LoadResString(c.asked));
        } else {
            EXPECT_EQ(messages.Count(), 0);
        }
        EXPECT_EQ(downloads->isVisible(), !c.closes);
        downloads->List().Entries.clear();
    }
}

// ---------------------------------------------------------------------------------------------
// The gate with a poll cycle running against the logger simulator.

class PollGateSim : public SimCommTest
{
protected:
    PollGateSim() { m_OpenSharedComm = false; }
    void SetUp() override
    {
        SimCommTest::SetUp();
        services.operationHost = &host;
        doc = std::make_unique<CTsxDoc>(nullptr, &services);
        doc->SetTree(&tree);
        auto made = doc->NewInstrumentEntry();
        auto link = std::make_unique<CInstCommTsr>(services);
        Attach(*link);
        made->SetInstComm(std::move(link));
        entry = doc->InsertInstrument(std::move(made));
        tree.instrumentId = entry->m_nInstrumentId;
        CInstCommTsr &c = *entry->GetInstComm();
        ASSERT_EQ(c.OpenPort(kCom - 1), kCom - 1);
        ASSERT_TRUE(Connect(c));
        host.ClearRuns();
        timer.SetDocument(doc.get());
        timer.SetPollViews([this] { entry->GetInstComm()->Poll(); });
    }
    void TearDown() override
    {
        doc.reset();
        SimCommTest::TearDown();
    }
    // Ticks the heartbeat until the cycle has come at least to 'state' (a few replies in).
    bool TickUntil(const std::function<bool()> &done)
    {
        return WaitUntil([&] {
            timer.OnTimer();
            return done();
        });
    }

    CCommServices services {clock};
    FakeTree tree;
    std::unique_ptr<CTsxDoc> doc;
    CInstConnected *entry = nullptr;
    CPollTimer timer;
};

TEST_F(PollGateSim, WaitsForTheRunningCycleThenHoldsTheHeartbeat)
{
    CInstCommTsr &c = *entry->GetInstComm();
    c.StartPollCycle();
    ASSERT_TRUE(TickUntil([&] { return c.m_PollState != PollState::Directory && c.m_PollState != PollState::Idle; }));
    const int seen = sim.RequestCount();

    // The wait runs as operation 10 with message 206; nothing services the cycle meanwhile, so
    // after its 3 s it forces the cycle idle and the gate closes.
    host.SetTimePerTick(55);
    ASSERT_TRUE(doc->SuspendPolling());
    ASSERT_EQ(host.Runs().size(), 1u);
    EXPECT_EQ(host.Runs()[0].Request.Operation, InstOperation::WaitIdle);
    EXPECT_EQ(host.Runs()[0].Request.StatusText, LoadResString(Str::k206_EsperandoTermineTransferencia));
    EXPECT_EQ(host.Runs()[0].Result, IDOK);
    EXPECT_EQ(c.m_PollState, PollState::Idle);
    EXPECT_EQ(c.m_BusyWord2, 0);
    EXPECT_EQ(doc->PollSuspendCount(), 1);

    // Held: a new cycle started meanwhile is not stepped by the heartbeat.
    c.StartPollCycle();
    const int polled = timer.PolledTicks();
    for (int i = 0; i < 50; ++i)
        timer.OnTimer();
    EXPECT_EQ(timer.PolledTicks(), polled);
    EXPECT_EQ(c.m_PollState, PollState::Directory);

    // Open again: the heartbeat steps the cycle on.
    doc->ResumePolling();
    EXPECT_TRUE(TickUntil([&] { return c.m_PollState != PollState::Directory; }));
    EXPECT_GT(sim.RequestCount(), seen);
    EXPECT_GT(timer.PolledTicks(), polled);
}

TEST_F(PollGateSim, IdleCycleClosesAtOnceAndACancelledWaitRefuses)
{
    CInstCommTsr &c = *entry->GetInstComm();
    EXPECT_TRUE(doc->SuspendPolling());
    EXPECT_TRUE(host.Runs().empty());
    doc->ResumePolling();

    c.StartPollCycle();
    host.SetScript([](int, const OperationRequest &) { return IDCANCEL; });
    EXPECT_FALSE(doc->SuspendPolling());
    EXPECT_EQ(doc->PollSuspendCount(), 0);
    EXPECT_EQ(host.Runs().size(), 1u);
}

} // namespace

namespace {

// Every granted suspension is matched by exactly one resume, whichever way the command ends;
// a refused one resumes nothing (so it cannot open a gate someone else closed).
TEST_F(TsxDocTest, SuspensionGuardResumesExactlyWhatItSuspended)
{
    CTsxDoc doc(nullptr, &services);
    FakeTree tree;
    doc.SetTree(&tree);
    CInstConnected *entry = AddEntry(doc);
    tree.instrumentId = entry->m_nInstrumentId;
    {
        CPollSuspension outer(doc);
        ASSERT_TRUE(outer);
        {
            CPollSuspension inner(doc);
            EXPECT_TRUE(inner.Granted());
            EXPECT_EQ(doc.PollSuspendCount(), 2);
            inner.Release();
            EXPECT_EQ(doc.PollSuspendCount(), 1);
        }
        EXPECT_EQ(doc.PollSuspendCount(), 1);
        tree.instrumentId = 0;   // nothing selected: refused
        {
            CPollSuspension refused(doc);
            EXPECT_FALSE(refused);
        }
        EXPECT_EQ(doc.PollSuspendCount(), 1);
    }
    EXPECT_EQ(doc.PollSuspendCount(), 0);
}

} // namespace
