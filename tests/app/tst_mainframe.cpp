#include "TestSupport.h"

#include "RecordingPaintDevice.h"

#include "app/DataTreeView.h"
#include "app/DisplayDataView.h"
#include "app/MainFrame.h"
#include "app/TsxDirView.h"
#include "app/TsxDoc.h"
#include "data/DataDecode.h"
#include "data/InstConfig.h"
#include "data/RecSession.h"
#include "data/WaveformData.h"
#include "tools/loggersim/LoggerSim.h"
#include "tools/loggersim/LoggerSimServer.h"
#include "comm/InstCommTsr.h"
#include "comm/InstConnected.h"
#include "util/AppProfile.h"
#include "util/ResString.h"


#include <QSplitter>

#include <cmath>
#include <memory>

namespace {

// A right-hand view that counts its ticks and refreshes.
class TickingView : public CDisplayDataView
{
public:
    TickingView(int formId, QWidget *parent) : CDisplayDataView(formId, parent) {}
    void OnPollTimer() override { ++ticks; }
    void Refresh(int) override { ++refreshes; }
    // Set by a test to make the frame believe a recording is running in this view.
    bool IsRecordingToPc() const override { return recording; }
    // Hints are kept as plain numbers in order of arrival, so a test can compare the whole
    // history, including unwanted repeats.
    void OnUpdate(const void *, ViewHint hint, const ViewHintPayload &) override { hints.push_back(int(hint)); }
    std::vector<int> hints;
    int ticks = 0;
    int refreshes = 0;
    bool recording = false;
};

// One document serves the whole test while Make() may replace the frame. Calling it again
// therefore acts like a restart of the window: the new frame has just the document and the stored
// profile to go by.
class MainFrameTest : public AppTest
{
protected:
    void SetUp() override { Make(); }
    void Make()
    {
        // The old frame has to be gone first. Assigning alone would build the new one while the
        // old still existed on the same document.
        frame.reset();
        // Returning null for the directory slot makes the frame create its real view there; the
        // other slots get a TickingView.
        frame = std::make_unique<CMainFrame>(doc, [this](ViewSlot slot, QWidget *parent) -> CDisplayDataView * {
            if (slot == ViewSlot::Directory)
                return nullptr;
            auto *view = new TickingView(CMainFrame::SlotFormId(slot), parent);
            // A plain pointer for the tests, which do not delete the view. It is valid until the
            // next Make().
            views[int(slot)] = view;
            return view;
        });
        frame->resize(1000, 700);
        // Ticks come from the tests alone.
        timerStarted = frame->PollTimer().IsRunning();
        // Stopped only after its state was noted, because a test checks that the frame starts the
        // timer itself.
        frame->PollTimer().Stop();
        // Fetched again for each frame, as the previous tree went with its frame.
        tree = frame->TreeView();
    }
    // Gives null for the directory slot, whose view is not a TickingView.
    TickingView *ViewOf(ViewSlot slot) { return views[int(slot)]; }
    // Adds a session as a loaded file would appear: data with a configuration, a name, perhaps a
    // waveform, then the hint that makes the tree show it.
    CRecSession *AddSession(const QString &name, bool waveform = false)
    {
        CRecSession *s = doc.CreateSession();
        auto data = std::make_unique<ConfigStat>();
        data->Config = std::make_unique<CInstConfig>();
        // The data goes in before the name is set, since the name lives in the configuration that
        // comes with it.
        s->TakeSessionData(std::move(data));
        s->GetConfig()->SessionName = name;
        if (waveform)
            s->AddWaveform(CWaveformData());
        doc.NotifyViews(nullptr, ViewHint::SessionListChanged, {});
        return s;
    }
    // The hint follows the insertion, so the tree already has the instrument's item when the entry
    // is returned.
    CInstConnected *AddInstrument()
    {
        CInstConnected *entry = doc.InsertInstrument(doc.NewInstrumentEntry());
        doc.NotifyViews(nullptr, ViewHint::InstrumentsChanged, {});
        return entry;
    }
    // A null item gives an empty list, so a failed lookup shows as a mismatch and not as a crash.
    static QStringList Children(QTreeWidgetItem *item)
    {
        QStringList out;
        for (int i = 0; item && i < item->childCount(); ++i)
            out << item->child(i)->text(0);
        return out;
    }

    // Declared before the frame, so that it is destroyed after it; the frame refers to this
    // document.
    CTsxDoc doc;
    std::unique_ptr<CMainFrame> frame;
    CDataTreeView *tree = nullptr;
    bool timerStarted = false;
    TickingView *views[kViewSlotCount] = {};
};

TEST_F(MainFrameTest, StartsWithTheDirectoryViewAndTheThreeRoots)
{
    // These are the values straight after construction, before any selection is made.
    EXPECT_EQ(frame->windowTitle(), GetAppCaption());
    EXPECT_EQ(frame->ActiveView(), frame->View(ViewSlot::Directory));
    EXPECT_NE(dynamic_cast<CTsxDirView *>(frame->View(ViewSlot::Directory)), nullptr);
    EXPECT_EQ(frame->HelpContext(), 0x40004);
    EXPECT_EQ(frame->View(ViewSlot::Trend)->objectName(), QStringLiteral("form313"));
    EXPECT_EQ(tree->WorkPlaceRoot()->text(0), LoadResString(618));
    EXPECT_EQ(Children(tree->WorkPlaceRoot()), (QStringList{LoadResString(619), LoadResString(620)}));
    EXPECT_TRUE(timerStarted);
    // The document's hints reach every right-hand view.
    doc.NotifyViews(nullptr, ViewHint::ColorsChanged, {});
    // 7 is the number of ColorsChanged. The single entry also shows that no other hint reached the
    // view while the frame was built.
    EXPECT_EQ(ViewOf(ViewSlot::Trend)->hints, std::vector<int>{7});
    EXPECT_EQ(ViewOf(ViewSlot::Harmonics)->hints, std::vector<int>{7});
    // The view already shown stays as it is.
    EXPECT_FALSE(frame->HideActiveView(frame->View(ViewSlot::Directory)));
    EXPECT_EQ(frame->ActiveView(), frame->View(ViewSlot::Directory));
}

TEST_F(MainFrameTest, TreeWidthIsKeptBetweenRuns)
{
    frame->show();
    EXPECT_EQ(frame->TreeWidth(), CMainFrame::kDefaultTreeWidth);
    frame->Splitter()->setSizes({317, 600});
    // Closing writes the tree's width to the profile, and the frame made next reads it back.
    frame->close();
    Make();
    frame->show();
    EXPECT_EQ(frame->TreeWidth(), 317);
}

TEST_F(MainFrameTest, AnOlderWorkspaceIsWipedOnceAndTheNewOneKept)
{
    // What an older version left: placement, bars, and a section that only shares the prefix.
    frame.reset();
    // Without this entry the profile looks as if the wipe had not happened yet. The frame was
    // destroyed beforehand so that it cannot write its own settings over these.
    TsrProfile().DeleteEntry(QStringLiteral("Settings"), QStringLiteral("NeedToDeleteWorkSpace"));
    // Differs from the default width, so an old placement that survived would show in TreeWidth().
    TsrProfile().WriteProfileInt(QStringLiteral("Workspace/WindowPlacement"), QStringLiteral("SplitterDivision"), 317);
    TsrProfile().WriteProfileString(QStringLiteral("Workspace/MFCToolBars/MFCToolBar-140"), QStringLiteral("Stale"),
                                    QStringLiteral("1"));
    // Starts with the same letters as the workspace sections but is not below "Workspace/", so a
    // wipe by bare prefix would take it too.
    TsrProfile().WriteProfileInt(QStringLiteral("WorkspaceNotes"), QStringLiteral("Kept"), 1);
    Make();
    frame->show();
    EXPECT_EQ(frame->TreeWidth(), CMainFrame::kDefaultTreeWidth);
    EXPECT_FALSE(TsrProfile().HasEntry(QStringLiteral("Workspace/MFCToolBars/MFCToolBar-140"), QStringLiteral("Stale")));
    EXPECT_EQ(TsrProfile().GetProfileInt(QStringLiteral("WorkspaceNotes"), QStringLiteral("Kept"), 0), 1);
    // The fallback is 1, so the check passes only if the frame really stored 0.
    EXPECT_EQ(TsrProfile().GetProfileInt(QStringLiteral("Settings"), QStringLiteral("NeedToDeleteWorkSpace"), 1), 0);

    // The workspace this version saves is kept from then on.
    frame->Splitter()->setSizes({290, 600});
    // The mark is now 0, so the width saved here must outlive the next start.
    frame->close();
    Make();
    frame->show();
    EXPECT_EQ(frame->TreeWidth(), 290);
}

TEST_F(MainFrameTest, ViewsFindTheirObjectsInTheDocument)
{
    CRecSession *session = AddSession(QStringLiteral("Ensayo"));
    // The lookup goes through the interface the views use, which is const.
    const IDisplayDocument &asViews = doc;
    EXPECT_EQ(asViews.FindSession(session->GetSessionId()), session);
    // The key for "no object" must find nothing, even when sessions exist.
    EXPECT_EQ(asViews.FindSession(CDisplayDataView::kNoKey), nullptr);
    EXPECT_TRUE(ViewOf(ViewSlot::Session)->SelectSession(session->GetSessionId(), 0));
    EXPECT_EQ(ViewOf(ViewSlot::Session)->CurrentSession(), session);
}

// Closing asks the document; a refusal keeps the frame, and the tree width is stored anyway.
TEST_F(MainFrameTest, ClosingAsksAboutALiveRecordingFirst)
{
    CInstConnected *entry = AddInstrument();
    // A recording is imitated by its session and its flag alone; no instrument is connected.
    entry->m_pRecSession = std::make_unique<CRecSession>(&doc);
    entry->m_RecordingToPc = 1;
    frame->show();
    // A width of its own, to be found in the profile even though the close is refused.
    frame->Splitter()->setSizes({280, 600});
    // Answers are queued ahead and used up in the order of the questions.
    messages.Answer(IDNO);
    EXPECT_FALSE(frame->close());
    EXPECT_TRUE(frame->isVisible());
    // Stops here if nothing was asked, because first() needs an entry.
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_EQ(messages.Texts().first(), LoadResString(Str::k434_RegistrandoTiempoReal));
    EXPECT_EQ(TsrProfile().GetProfileInt(QStringLiteral("Workspace/WindowPlacement"), QStringLiteral("SplitterDivision"), 0), 280);
    // Two questions come this time: whether to close despite the recording, then whether to keep
    // it.
    messages.Answer(IDYES);
    messages.Answer(IDNO);   // the recording is not kept
    EXPECT_TRUE(frame->close());
    EXPECT_FALSE(frame->isVisible());
    EXPECT_EQ(entry->m_RecordingToPc, 0);
    // With the session gone and the flag already 0, the next close has nothing to ask about.
    // Clearing the messages makes the last count cover that close alone.
    entry->m_pRecSession.reset();
    messages.Clear();
    frame->show();
    EXPECT_TRUE(frame->close());   // nothing running: nothing asked
    EXPECT_EQ(messages.Count(), 0);
}

TEST_F(MainFrameTest, HandedOverFileBringsTheFrameForwardAndReachesTheDocument)
{
    // Notes the path and reports success without opening anything, so the file need not exist.
    struct OpeningDoc : CTsxDoc
    {
        bool OpenSessionFile(const QString &path) override
        {
            opened << path;
            return true;
        }
        QStringList opened;
    } opening;
    CMainFrame other(opening);
    // The fixture stopped the timer of its own frame only; this one has its own.
    other.PollTimer().Stop();
    // Starts minimized, so the maximized state below can come only from the handed-over file.
    other.showMinimized();
    other.OnOpenHandedOverFile(QStringLiteral("/datos/entregada.snx"));
    EXPECT_TRUE(other.windowState() & Qt::WindowMaximized);
    EXPECT_EQ(opening.opened, QStringList{QStringLiteral("/datos/entregada.snx")});
}

TEST_F(MainFrameTest, TreeFollowsSessions)
{
    CRecSession *a = AddSession(QStringLiteral("S1"));
    CRecSession *b = AddSession(QStringLiteral("S1"), true);
    // Two sessions of the same name stay apart by a number that the tree adds to the later one.
    EXPECT_EQ(Children(tree->OpenSessionsRoot()), (QStringList{QStringLiteral("S1"), QStringLiteral("S1 (1)")}));
    QTreeWidgetItem *itemA = tree->FindSessionItem(a->GetSessionId());
    QTreeWidgetItem *itemB = tree->FindSessionItem(b->GetSessionId());
    ASSERT_TRUE(itemA && itemB);
    EXPECT_EQ(Children(itemA), QStringList{LoadResString(626)});
    EXPECT_EQ(Children(itemB), (QStringList{LoadResString(626), LoadResString(355)}));
    EXPECT_EQ(CDataTreeView::ItemImage(itemA), 13);
    // A capture arriving later adds the waveform item at the next hint.
    a->AddWaveform(CWaveformData());
    doc.NotifyViews(nullptr, ViewHint::SessionListChanged, {});
    EXPECT_EQ(Children(itemA), (QStringList{LoadResString(626), LoadResString(355)}));
    // Renaming gives every item its name again in one pass.
    b->GetConfig()->SessionName = QStringLiteral("S2");
    doc.NotifyViews(nullptr, ViewHint::OptionsChanged, {});
    // With the second session renamed, the first keeps its plain name and the "(1)" is gone.
    EXPECT_EQ(Children(tree->OpenSessionsRoot()), (QStringList{QStringLiteral("S1"), QStringLiteral("S2")}));
    // Closing the selected session removes its item; the new selection shows its view.
    const int closed = b->GetSessionId();
    // Selecting the item first makes this the harder case, where the item removed is the current
    // one.
    tree->setCurrentItem(itemB);
    ASSERT_EQ(frame->ActiveView(), frame->View(ViewSlot::Session));
    doc.CloseSession(b);
    EXPECT_EQ(Children(tree->OpenSessionsRoot()), QStringList{QStringLiteral("S1")});
    // Looked up by the id copied earlier, since the session itself must not be used after closing.
    EXPECT_EQ(tree->FindSessionItem(closed), nullptr);
    EXPECT_NE(tree->currentItem(), nullptr);
}

TEST_F(MainFrameTest, TreeFollowsInstrumentsWithTheirStateImages)
{
    CInstConnected *first = AddInstrument();
    CInstConnected *second = AddInstrument();
    ASSERT_EQ(tree->InstrumentsRoot()->childCount(), 2);
    QTreeWidgetItem *item = tree->FindInstrumentItem(first->m_nInstrumentId);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(Children(item), (QStringList{LoadResString(635), LoadResString(636)}));
    EXPECT_EQ(CDataTreeView::ItemImage(item), 2);
    // The state picks the image: states 0, 1 and 2 give images 20, 21 and 22. A new instrument has
    // image 2 until a state is set.
    for (int state : {0, 1, 2}) {
        doc.SetInstrumentStateImage(first->m_nInstrumentId, state);
        EXPECT_EQ(CDataTreeView::ItemImage(item), 20 + state);
    }
    doc.RemoveInstrument(second);
    doc.NotifyViews(nullptr, ViewHint::InstrumentsChanged, {});
    ASSERT_EQ(tree->InstrumentsRoot()->childCount(), 1);
    // The remaining item carries the first instrument's id, so the right one was removed.
    EXPECT_EQ(CDataTreeView::ItemData(tree->InstrumentsRoot()->child(0)), first->m_nInstrumentId);
}

TEST_F(MainFrameTest, ASelectionShowsItsViewWithItsObject)
{
    CRecSession *session = AddSession(QStringLiteral("Ensayo"));
    CInstConnected *entry = AddInstrument();
    const int sid = session->GetSessionId();
    const int iid = entry->m_nInstrumentId;
    QTreeWidgetItem *sessionItem = tree->FindSessionItem(sid);
    QTreeWidgetItem *instrumentItem = tree->FindInstrumentItem(iid);
    struct Case { QTreeWidgetItem *item; ViewSlot slot; int help; };
    // Each row gives an item, the view it must show and that view's help number. The last row is
    // the workplace root, so no session is selected when the loop ends; the check on
    // IsSessionSelected() below relies on that.
    const Case cases[] = {
        {sessionItem, ViewSlot::Session, 0x40006},
        {CDataTreeView::FindChild(sessionItem, CDataTreeView::kTrend), ViewSlot::Trend, 0x40008},
        {CDataTreeView::FindChild(instrumentItem, CDataTreeView::kSavedSessions), ViewSlot::RecordedSessions, 0x40003},
        {CDataTreeView::FindChild(instrumentItem, CDataTreeView::kRealtime), ViewSlot::RealtimeLive, 0x40002},
        {instrumentItem, ViewSlot::RealtimeStatus, 0x40001},
        {tree->InstrumentsRoot(), ViewSlot::InstrumentPanel, 0x4000c},
        {tree->OpenSessionsRoot(), ViewSlot::OpenSessions, 0x40005},
        {tree->WorkPlaceRoot(), ViewSlot::Directory, 0x40004},
    };
    for (const Case &c : cases) {
        ASSERT_NE(c.item, nullptr);
        tree->setCurrentItem(c.item);
        EXPECT_EQ(frame->ActiveView(), frame->View(c.slot)) << c.item->text(0).toStdString();
        EXPECT_EQ(frame->HelpContext(), c.help) << c.item->text(0).toStdString();
        int visible = 0;
        // Asks whether a view would be visible once the frame is shown, because this test does not
        // show the frame.
        for (int s = 0; s < kViewSlotCount; ++s)
            visible += frame->View(ViewSlot(s))->isVisibleTo(frame.get()) ? 1 : 0;
        EXPECT_LE(visible, 1);
    }
    // The views keep their object after another has taken their place, so they can be checked
    // together after the loop.
    EXPECT_EQ(ViewOf(ViewSlot::Session)->CurrentKey(), sid);
    EXPECT_EQ(ViewOf(ViewSlot::Session)->CurrentSession(), session);
    EXPECT_EQ(ViewOf(ViewSlot::Trend)->CurrentKey(), sid);
    EXPECT_EQ(ViewOf(ViewSlot::RecordedSessions)->AttachedInstrument(), iid);
    EXPECT_EQ(ViewOf(ViewSlot::RealtimeLive)->AttachedInstrument(), iid);
    EXPECT_EQ(ViewOf(ViewSlot::RealtimeStatus)->AttachedInstrument(), iid);
    EXPECT_GE(ViewOf(ViewSlot::InstrumentPanel)->refreshes, 1);
    EXPECT_FALSE(tree->IsSessionSelected());
    tree->setCurrentItem(sessionItem);
    EXPECT_TRUE(tree->IsSessionSelected());
    EXPECT_EQ(tree->GetSelectedSessionKey(), sid);
    EXPECT_EQ(tree->GetSelectedSession(), session);
    tree->setCurrentItem(instrumentItem);
    EXPECT_TRUE(tree->IsInstrumentSelected());
    EXPECT_EQ(tree->GetSelectedInstrumentId(), iid);
}

TEST_F(MainFrameTest, HeartbeatTicksOnlyTheShownView)
{
    CRecSession *session = AddSession(QStringLiteral("Ensayo"));
    tree->setCurrentItem(tree->FindSessionItem(session->GetSessionId()));
    // Calls the timer's handler directly, one call for one heartbeat.
    frame->PollTimer().OnTimer();
    frame->PollTimer().OnTimer();
    EXPECT_EQ(ViewOf(ViewSlot::Session)->ticks, 2);
    EXPECT_EQ(ViewOf(ViewSlot::Trend)->ticks, 0);
    // From here on the session view is hidden and its count must stay at 2.
    tree->setCurrentItem(CDataTreeView::FindChild(tree->FindSessionItem(session->GetSessionId()), CDataTreeView::kTrend));
    frame->PollTimer().OnTimer();
    EXPECT_EQ(ViewOf(ViewSlot::Trend)->ticks, 1);
    EXPECT_EQ(ViewOf(ViewSlot::Session)->ticks, 2);
}

TEST_F(MainFrameTest, LeavingARecordingRealtimeViewAsksFirst)
{
    CInstConnected *a = AddInstrument();
    CInstConnected *b = AddInstrument();
    QTreeWidgetItem *realtimeA = CDataTreeView::FindChild(tree->FindInstrumentItem(a->m_nInstrumentId), CDataTreeView::kRealtime);
    tree->setCurrentItem(realtimeA);
    // Set after the realtime item was selected, so that reaching the view asks nothing and leaving
    // it does.
    ViewOf(ViewSlot::RealtimeLive)->recording = true;
    messages.Answer(IDNO);
    tree->setCurrentItem(tree->FindInstrumentItem(b->m_nInstrumentId));
    // The refused change is undone by selecting the old item again; a count of one shows that this
    // step back does not ask a second time.
    EXPECT_EQ(messages.Count(), 1);
    EXPECT_EQ(tree->currentItem(), realtimeA);
    EXPECT_EQ(frame->ActiveView(), frame->View(ViewSlot::RealtimeLive));
    // The recording flag is still set, so the question comes again and this answer lets the
    // selection through.
    messages.Answer(IDYES);
    tree->setCurrentItem(tree->FindInstrumentItem(b->m_nInstrumentId));
    EXPECT_EQ(frame->ActiveView(), frame->View(ViewSlot::RealtimeStatus));
}

TEST_F(MainFrameTest, TreePrintsInNumberedBandsWithoutABlankLastPage)
{
    for (int i = 0; i < 30; ++i)
        AddSession(QStringLiteral("Sesión %1").arg(i));
    frame->show();
    // Measure the rows first, then take a page that holds exactly a third of them.
    RecordingPaintDevice probe(4960, 7016, 600);
    // The print itself works out the row count, row height and scale, so they are valid only after
    // this call.
    tree->PrintTo(probe, [&probe] { return probe.NewPage(); });
    const int rows = tree->PrintRowCount();
    const int rh = tree->PrintRowHeight();
    // The three fixed items, plus two rows for each of the 30 sessions: its own and the one below
    // it. That makes 63 rows.
    ASSERT_EQ(rows, 3 + 30 * 2);
    const double scale = tree->PrintScaleFactor();
    const int lines = rows / 3;
    // Room for 21 rows of the tree and three more row heights. With a row height of 20 and a scale
    // of 5 that is 24 * 20 * 5 = 2400. Rounding up keeps a fraction of a pixel from costing a
    // line.
    const int pageHeight = int(std::ceil((lines + 3) * rh * scale));
    RecordingPaintDevice device(4960, pageHeight, 600);
    // 63 rows at 21 a page fill three pages exactly, the case in which a blank fourth could
    // appear.
    EXPECT_EQ(tree->PrintTo(device, [&device] { return device.NewPage(); }), 3);
    EXPECT_EQ(tree->PrintLinesPerPage(), lines);
    for (int p = 1; p <= 3; ++p)
        EXPECT_EQ(device.PageOf(QStringLiteral("%1/3").arg(p)), p);
    ASSERT_EQ(device.Pixmaps().size(), 3);
    for (const RecordingPaintDevice::Picture &pic : device.Pixmaps()) {
        EXPECT_GT(pic.target.height(), 0.0) << "page " << pic.page;
        // The picture of the rows must end one row height above the page's lower edge; the half
        // pixel allows for rounding.
        EXPECT_LE(pic.target.bottom(), pageHeight - rh * scale + 0.5) << "page " << pic.page;   // above the number
    }
}

TEST_F(MainFrameTest, ARemovedPseudoTerminalClosesItsInstrumentsLink)
{
    // Two loggers of the simulator, each on a pseudo-terminal; stopping one removes its node.
    LoggerSim::CLoggerSim simA, simB;
    // Each server refers to its simulator, which is declared earlier and so outlives it.
    LoggerSim::CLoggerSimServer unplugged(simA), staying(simB);
    ASSERT_TRUE(unplugged.StartPty());
    ASSERT_TRUE(staying.StartPty());
    // Maps a COM name to the pseudo-terminal's path. It has to be in the profile before the
    // instruments connect by that name.
    TsrProfile().WriteProfileString(QStringLiteral("Ports"), QStringLiteral("COM17"), unplugged.SlavePath());
    TsrProfile().WriteProfileString(QStringLiteral("Ports"), QStringLiteral("COM18"), staying.SlavePath());
    auto connectOn = [this](int com) {
        CInstConnected *entry = AddInstrument();
        auto comm = std::make_unique<CInstCommTsr>(doc.Services());
        comm->m_Connection.Type = 0;
        // Port numbers count from zero here, so COM17 is 16, while the device name keeps the 17.
        comm->m_Connection.PortNum = com - 1;
        comm->m_Connection.DevName = QStringLiteral("COM%1").arg(com);
        // The entry takes over the link object, which must be in place before ConnectInstrument()
        // can open the port.
        entry->SetInstComm(std::move(comm));
        entry->ConnectInstrument();
        return entry;
    };
    CInstConnected *gone = connectOn(17);
    CInstConnected *kept = connectOn(18);
    ASSERT_TRUE(gone->IsPortOpen());
    ASSERT_TRUE(kept->IsPortOpen());
    // After this poll the watcher knows the open ports, and a removal can be noticed.
    frame->PollViews();
    EXPECT_TRUE(frame->PortWatcher().IsWatching(17));
    EXPECT_TRUE(frame->PortWatcher().IsWatching(18));

    unplugged.Stop();
    // Reports the port that vanished and not the other, so one unplugged logger does not disturb
    // its neighbour.
    EXPECT_EQ(frame->PortWatcher().CheckNow(), QList<int>{17});
    // The removal is just noted at this point; the next tick closes the link and clears the mark.
    EXPECT_TRUE(frame->DeviceRemoved());
    EXPECT_TRUE(gone->IsPortOpen());   // dropped at the next tick, not in the middle of one
    frame->PollTimer().OnTimer();
    EXPECT_FALSE(gone->IsPortOpen());
    EXPECT_TRUE(kept->IsPortOpen());
    EXPECT_FALSE(frame->DeviceRemoved());
    // Image 22 stands for state 2, the one the tree shows once the link is closed.
    EXPECT_EQ(CDataTreeView::ItemImage(tree->FindInstrumentItem(gone->m_nInstrumentId)), 22);
    // Closed while its pseudo-terminal still exists, so the test ends without a second removal.
    kept->CloseInstrument();
    staying.Stop();
}

} // namespace
