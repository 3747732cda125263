// The instrument panel against two loggers of the simulator: rows and their texts, the states
// an idle logger goes through, cycles back to back, a logger that the download manager holds
// (its link sees no poll request), a link closed on the logger's side, and the rows rebuilt on
// a change of the list.

#include "LiveViewRig.h"

#include "app/ExtendedMFCListCtrl.h"
#include "util/ResString.h"
#include "views/InstrumentPanelView.h"

#include <QThread>

#include <gtest/gtest.h>

using namespace liveview_test;

namespace {

class InstrumentPanelSim : public LiveViewRig
{
protected:
    void MakePanel()
    {
        panel = std::make_unique<CTsxNetworkView>();
        panel->SetViewDocument(doc.get());
        panel->OnInitialUpdate();
        panel->SetClock(&clock);
        panel->resize(900, 400);
        panel->ShowInstrumentList();
        doc->AddView(&route);
    }
    void TearDown() override
    {
        doc->RemoveView(&route);
        panel.reset();
        LiveViewRig::TearDown();
    }
    bool Run(const std::function<bool()> &done, bool deadLine = false)
    {
        return Drive([&] { panel->OnPollTimer(); }, done, deadLine);
    }
    QString Cell(int row, int column) const { return panel->List()->GetItemText(row, column); }
    static int Points(const SimLogger &l)
    {
        const CInstCommTsr &c = l.Comm();
        return c.m_Channels.empty() ? 0 : c.m_Channels.front().GetNumDatapoints();
    }

    // The document's hints reach the panel as the frame routes them.
    struct Route : IDocumentView
    {
        explicit Route(std::unique_ptr<CTsxNetworkView> &p) : panel(p) {}
        void OnUpdate(const void *s, ViewHint h, const ViewHintPayload &p) override
        {
            if (panel)
                panel->OnUpdate(s, h, p);
        }
        std::unique_ptr<CTsxNetworkView> &panel;
    };
    std::unique_ptr<CTsxNetworkView> panel;
    Route route {panel};
};

TEST_F(InstrumentPanelSim, BothLoggersArePolledAndTheirStatesShow)
{
    SimLogger &a = AddLogger(0x00012345);
    SimLogger &b = AddLogger(0x00054321);
    MakePanel();
    ASSERT_EQ(panel->List()->GetItemCount(), 2);
    ASSERT_EQ(panel->List()->GetColumnCount(), 5);
    EXPECT_EQ(panel->List()->GetColumnTitle(2), LoadResString(2379));
    EXPECT_EQ(Cell(0, 1), QStringLiteral("Registrador 1"));
    EXPECT_EQ(Cell(1, 1), QStringLiteral("Registrador 2"));
    EXPECT_EQ(Cell(0, 3), a.entry->GetLinkTypeText());

    // An idle logger turns "Conectando" on the first tick, "Comunicando" once its cycle runs.
    a.entry->SetConnectionState(csIdle);
    b.entry->SetConnectionState(csIdle);
    EXPECT_EQ(Cell(0, 2), LoadResString(2373));
    clock.Advance(50);
    panel->OnPollTimer();
    EXPECT_EQ(a.entry->GetConnectionState(), csCommunicating);
    EXPECT_EQ(b.entry->GetConnectionState(), csCommunicating);
    a.clock.Advance(3000);
    b.clock.Advance(3000);
    ASSERT_TRUE(Run([&] { return Points(a) >= 3 && Points(b) >= 3; }));
    clock.Advance(1000);
    panel->OnPollTimer();
    EXPECT_EQ(Cell(0, 2), LoadResString(2383));
    EXPECT_EQ(Cell(1, 2), LoadResString(2383));
    EXPECT_EQ(Cell(0, 4), a.entry->GetRecordingStatusText());
}

TEST_F(InstrumentPanelSim, EachLoggersNextCycleStartsAsSoonAsTheLastHasEnded)
{
    SimLogger &a = AddLogger(0x00012345);
    MakePanel();
    a.clock.Advance(2000);
    ASSERT_TRUE(Run([&] { return Points(a) >= 2; }));
    // The panel's clock stands still: no period passes, yet the tick after each cycle's end
    // starts the next one.
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(Run([&] { return a.Comm().m_PollState == PollState::Idle; }));
        const uint32_t now = clock.GetTickCount();
        panel->OnPollTimer();
        EXPECT_EQ(clock.GetTickCount(), now);
        EXPECT_NE(a.Comm().m_PollState, PollState::Idle);
    }
}

TEST_F(InstrumentPanelSim, ALoggerTheDownloadManagerHoldsGetsNoPollRequest)
{
    SimLogger &a = AddLogger(0x00012345);
    SimLogger &b = AddLogger(0x00054321);
    MakePanel();
    a.clock.Advance(2000);
    b.clock.Advance(2000);
    ASSERT_TRUE(Run([&] { return Points(a) >= 2 && Points(b) >= 2; }));
    ASSERT_TRUE(Run([&] { return a.Comm().m_PollState == PollState::Idle; }));

    // The download manager takes logger A: the panel goes on polling B only.
    a.Comm().m_BusyFlags = BusyFlags::Downloading;
    QThread::msleep(50);
    a.sim.ClearRequests();
    const int before = Points(b);
    b.clock.Advance(5000);
    ASSERT_TRUE(Run([&] { return Points(b) >= before + 5; }));
    for (int i = 0; i < 60; ++i) {
        clock.Advance(50);
        panel->OnPollTimer();
    }
    QThread::msleep(50);
    EXPECT_EQ(a.sim.RequestCount(), 0);
    EXPECT_EQ(a.Comm().m_PollState, PollState::Idle);

    // Given back, A is polled again.
    a.Comm().m_BusyFlags = 0;
    const int aBefore = Points(a);
    a.clock.Advance(2000);
    ASSERT_TRUE(Run([&] { return Points(a) > aBefore; }));
}

TEST_F(InstrumentPanelSim, ALinkClosedByTheLoggerShowsClosedAndRowsFollowTheList)
{
    SimLogger &a = AddLogger(0x00012345);
    AddLogger(0x00054321);
    MakePanel();
    a.clock.Advance(2000);
    ASSERT_TRUE(Run([&] { return Points(a) >= 2; }));

    a.sim.SetFault(QStringLiteral("drop-link"));
    ASSERT_TRUE(Run([&] { return a.server->LinkDropped(); }));
    MapComPort(a.com, QStringLiteral("/nonexistent/tty-gone"));
    ASSERT_TRUE(Run([&] { return !a.entry->IsPortOpen(); }, true));
    clock.Advance(1000);
    panel->OnPollTimer();
    EXPECT_EQ(a.entry->GetConnectionState(), csClosed);
    EXPECT_EQ(Cell(0, 2), LoadResString(2381));

    // The timed text refresh never adds rows; a change of the list rebuilds them.
    doc->RemoveView(&route);
    auto extra = doc->NewInstrumentEntry();
    CInstConnected *added = doc->InsertInstrument(std::move(extra));
    clock.Advance(1000);
    panel->OnPollTimer();
    EXPECT_EQ(panel->List()->GetItemCount(), 2);
    panel->OnUpdate(nullptr, ViewHint::InstrumentsChanged, {});
    EXPECT_EQ(panel->List()->GetItemCount(), 3);
    doc->AddView(&route);
    doc->RemoveInstrument(added);
    EXPECT_EQ(panel->List()->GetItemCount(), 2);
    // A double-click below the rows does nothing.
    panel->OnListDblClk(-1);
}

} // namespace
