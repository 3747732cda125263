#include "TestSupport.h"

#include "app/DataTreeView.h"
#include "app/DisplayDataView.h"
#include "app/MainFrame.h"
#include "app/NavigationHistory.h"
#include "app/TsxDoc.h"
#include "comm/InstConnected.h"
#include "data/InstConfig.h"
#include "data/RecSession.h"
#include "data/WaveformData.h"

#include <QFile>
#include <QPrinter>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidgetItem>

#include <memory>

namespace {

// ---------------------------------------------------------------------------------------------
// The history on its own.

TEST(NavigationHistoryTest, StepsBackAndForthAndGivesUpTheStepsAheadOnANewStep)
{
    QTreeWidgetItem a, b, c, d;
    CNavigationHistory h;
    EXPECT_FALSE(h.CanGoBack());
    EXPECT_EQ(h.Back(), nullptr);
    EXPECT_TRUE(h.Record(&a, {true, 3}));
    EXPECT_FALSE(h.Record(&a, {}));   // the same item again: one step
    EXPECT_TRUE(h.Record(&b, {}));
    EXPECT_TRUE(h.Record(&c, {}));
    EXPECT_EQ(h.Position(), 3);
    EXPECT_EQ(h.Count(), 3);

    const NavigationDataType *back = h.Back();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->item, &b);
    back = h.Back();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->item, &a);
    EXPECT_TRUE(back->viewState.saved);
    EXPECT_EQ(back->viewState.displayMode, 3);
    EXPECT_FALSE(h.CanGoBack());
    EXPECT_TRUE(h.CanGoForward());
    const NavigationDataType *forward = h.Forward();
    ASSERT_NE(forward, nullptr);
    EXPECT_EQ(forward->item, &b);

    // A new step after going back drops c.
    EXPECT_TRUE(h.Record(&d, {}));
    EXPECT_FALSE(h.CanGoForward());
    EXPECT_EQ(h.Count(), 3);
    EXPECT_EQ(h.Step(2).item, &d);
}

TEST(NavigationHistoryTest, RemovingAnItemMovesThePositionBackByItsStepsBeforeIt)
{
    QTreeWidgetItem a, b, c;
    struct Case { const QTreeWidgetItem *removed; int backs; int position; int count; };
    // Steps a b a c b, then some steps back.
    const Case cases[] = {
        {&a, 0, 3, 3},   // two steps of a before the position
        {&b, 0, 3, 3},   // one before, one at the position
        {&c, 2, 3, 4},   // c lies ahead of the position
        {&b, 3, 1, 3},
    };
    for (const Case &k : cases) {
        CNavigationHistory h;
        for (QTreeWidgetItem *item : {&a, &b, &a, &c, &b})
            h.Record(item, {});
        for (int i = 0; i < k.backs; ++i)
            h.Back();
        h.Remove(k.removed);
        EXPECT_EQ(h.Position(), k.position) << k.backs;
        EXPECT_EQ(h.Count(), k.count) << k.backs;
        for (int i = 0; i < h.Count(); ++i)
            EXPECT_NE(h.Step(i).item, k.removed);
    }
}

// ---------------------------------------------------------------------------------------------
// The history through the tree and the frame.

// A trend-like view: a display mode the history saves and restores.
class ModeView : public CDisplayDataView
{
public:
    using CDisplayDataView::CDisplayDataView;
    bool SaveViewState(ViewState *state) override
    {
        state->displayMode = mode;
        return true;
    }
    void RestoreViewState(const ViewState *state) override
    {
        mode = state->displayMode;
        ++restored;
    }
    int mode = 0;
    int restored = 0;
};

// The live view, recording to the PC when told to.
class LiveView : public CDisplayDataView
{
public:
    using CDisplayDataView::CDisplayDataView;
    bool IsRecordingToPc() const override { return recording; }
    bool recording = false;
};

class TreeHistoryTest : public AppTest
{
protected:
    void SetUp() override
    {
        frame = std::make_unique<CMainFrame>(doc, [this](ViewSlot slot, QWidget *parent) -> CDisplayDataView * {
            if (slot == ViewSlot::Trend)
                return trend = new ModeView(CMainFrame::SlotFormId(slot), parent);
            if (slot == ViewSlot::RealtimeLive)
                return live = new LiveView(CMainFrame::SlotFormId(slot), parent);
            return slot == ViewSlot::Directory ? nullptr : new CDisplayDataView(CMainFrame::SlotFormId(slot), parent);
        });
        frame->PollTimer().Stop();
        tree = frame->TreeView();
    }
    CRecSession *AddSession(const QString &name)
    {
        CRecSession *s = doc.CreateSession();
        auto data = std::make_unique<ConfigStat>();
        data->Config = std::make_unique<CInstConfig>();
        s->TakeSessionData(std::move(data));
        s->GetConfig()->SessionName = name;
        doc.NotifyViews(nullptr, ViewHint::SessionListChanged, {});
        return s;
    }
    QTreeWidgetItem *TrendOf(CRecSession *s) const
    {
        return CDataTreeView::FindChild(tree->FindSessionItem(s->GetSessionId()), CDataTreeView::kTrend);
    }
    QStringList SessionLabels() const
    {
        QStringList out;
        for (int i = 0; i < tree->OpenSessionsRoot()->childCount(); ++i)
            out << tree->OpenSessionsRoot()->child(i)->text(0);
        return out;
    }

    CTsxDoc doc;
    std::unique_ptr<CMainFrame> frame;
    CDataTreeView *tree = nullptr;
    ModeView *trend = nullptr;
    LiveView *live = nullptr;
};

TEST_F(TreeHistoryTest, BackReturnsToTheTrendItemWithTheDisplayModeItWasLeftIn)
{
    CRecSession *a = AddSession(QStringLiteral("A"));
    CRecSession *b = AddSession(QStringLiteral("B"));
    QTreeWidgetItem *trendA = TrendOf(a);
    QTreeWidgetItem *trendB = TrendOf(b);
    QTreeWidgetItem *itemB = tree->FindSessionItem(b->GetSessionId());

    tree->setCurrentItem(trendA);
    trend->mode = 3;                      // the user switches the display of A
    tree->setCurrentItem(itemB);
    tree->setCurrentItem(trendB);
    trend->mode = 1;
    EXPECT_TRUE(tree->CanGoBack());
    EXPECT_FALSE(tree->CanGoForward());

    frame->UpdateCommandStates();           // as the heartbeat does after each tick
    frame->CommandAction(170)->trigger();   // Anterior: B's session item, no display mode
    EXPECT_EQ(tree->currentItem(), itemB);
    EXPECT_EQ(frame->ActiveView(), frame->View(ViewSlot::Session));
    frame->CommandAction(173)->trigger();   // the browser key does the same
    EXPECT_EQ(tree->currentItem(), trendA);
    EXPECT_EQ(frame->ActiveView(), trend);
    EXPECT_EQ(trend->mode, 3);
    EXPECT_FALSE(tree->CanGoBack());

    frame->CommandAction(171)->trigger();
    frame->CommandAction(174)->trigger();
    EXPECT_EQ(tree->currentItem(), trendB);
    EXPECT_EQ(trend->mode, 1);
    EXPECT_FALSE(tree->CanGoForward());
    EXPECT_FALSE(frame->CommandAction(171)->isEnabled());
    EXPECT_TRUE(frame->CommandAction(170)->isEnabled());
}

TEST_F(TreeHistoryTest, AltLeftAndAltRightStepLikeTheViewMenu)
{
    CRecSession *a = AddSession(QStringLiteral("A"));
    CRecSession *b = AddSession(QStringLiteral("B"));
    frame->show();
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    tree->setCurrentItem(TrendOf(a));
    tree->setCurrentItem(TrendOf(b));
    tree->setFocus();
    frame->UpdateCommandStates();
    QTest::keyClick(tree, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(tree->currentItem(), TrendOf(a));
    frame->UpdateCommandStates();
    QTest::keyClick(tree, Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(tree->currentItem(), TrendOf(b));
}

TEST_F(TreeHistoryTest, ARefusedStepLeavesTheHistoryWhereTheTreeIs)
{
    CRecSession *a = AddSession(QStringLiteral("A"));
    CInstConnected *entry = doc.InsertInstrument(doc.NewInstrumentEntry());
    doc.NotifyViews(nullptr, ViewHint::InstrumentsChanged, {});
    QTreeWidgetItem *instrument = tree->FindInstrumentItem(entry->m_nInstrumentId);
    tree->setCurrentItem(tree->FindSessionItem(a->GetSessionId()));
    tree->setCurrentItem(instrument);
    live->recording = true;
    messages.Answer(IDNO);   // stay with the recording
    tree->GoBack();
    EXPECT_EQ(messages.Count(), 1);
    EXPECT_EQ(tree->currentItem(), instrument);
    EXPECT_EQ(tree->History().Position(), 2);
    EXPECT_FALSE(tree->CanGoForward());
    messages.Answer(IDYES);
    tree->GoBack();
    EXPECT_EQ(tree->currentItem(), tree->FindSessionItem(a->GetSessionId()));
    EXPECT_EQ(tree->History().Position(), 1);
}

TEST_F(TreeHistoryTest, TheSiblingTrendItemOpensWithTheGivenState)
{
    CRecSession *a = AddSession(QStringLiteral("A"));
    a->AddWaveform(CWaveformData());
    doc.NotifyViews(nullptr, ViewHint::SessionListChanged, {});
    QTreeWidgetItem *waveform = CDataTreeView::FindChild(tree->FindSessionItem(a->GetSessionId()), CDataTreeView::kWaveform);
    ASSERT_NE(waveform, nullptr);
    tree->setCurrentItem(waveform);
    const ViewState given{true, 4};
    tree->SelectSiblingDataItem(&given, true, 0, false);
    EXPECT_EQ(tree->currentItem(), TrendOf(a));
    EXPECT_EQ(trend->mode, 4);
    ASSERT_EQ(tree->History().Count(), 2);
    EXPECT_EQ(tree->GetCurrentHistoryState()->displayMode, 4);
    // Asked again for the item already shown: a step of its own.
    tree->SelectSiblingDataItem(nullptr, true, 0, false);
    EXPECT_EQ(tree->History().Count(), 3);
    EXPECT_FALSE(tree->GetCurrentHistoryState()->saved);
}

TEST_F(TreeHistoryTest, RootsAddNoStepAndANewSelectionDropsTheStepsAhead)
{
    CRecSession *a = AddSession(QStringLiteral("A"));
    CRecSession *b = AddSession(QStringLiteral("B"));
    tree->setCurrentItem(TrendOf(a));
    tree->setCurrentItem(tree->OpenSessionsRoot());
    tree->setCurrentItem(tree->WorkPlaceRoot());
    tree->setCurrentItem(TrendOf(a));       // the same item again
    EXPECT_EQ(tree->History().Count(), 1);
    tree->setCurrentItem(TrendOf(b));
    tree->GoBack();
    EXPECT_TRUE(tree->CanGoForward());
    tree->setCurrentItem(tree->FindSessionItem(b->GetSessionId()));
    EXPECT_FALSE(tree->CanGoForward());
    EXPECT_EQ(tree->History().Count(), 2);
}

TEST_F(TreeHistoryTest, ClosingASessionRemovesItsSteps)
{
    CRecSession *a = AddSession(QStringLiteral("A"));
    CRecSession *b = AddSession(QStringLiteral("B"));
    tree->setCurrentItem(TrendOf(a));
    tree->setCurrentItem(tree->FindSessionItem(a->GetSessionId()));
    tree->setCurrentItem(TrendOf(b));
    ASSERT_EQ(tree->History().Position(), 3);
    doc.CloseSession(a);
    EXPECT_EQ(tree->History().Count(), 1);
    EXPECT_EQ(tree->History().Position(), 1);
    EXPECT_EQ(tree->History().Step(0).item, TrendOf(b));
    EXPECT_FALSE(tree->CanGoBack());
}

TEST_F(TreeHistoryTest, SessionLabelsStayUniqueWhateverTheOrderOfTheItems)
{
    // S1 twice, the first closed, S1 twice more: one pass over "S1 (1)", "S1" would give a
    // second "S1 (1)".
    CRecSession *first = AddSession(QStringLiteral("S1"));
    AddSession(QStringLiteral("S1"));
    doc.CloseSession(first);
    doc.NotifyViews(nullptr, ViewHint::SessionListChanged, {});
    AddSession(QStringLiteral("S1"));
    AddSession(QStringLiteral("S1"));
    EXPECT_EQ(SessionLabels(), (QStringList{QStringLiteral("S1 (1)"), QStringLiteral("S1"), QStringLiteral("S1 (2)")}));
    // A session really called "S1 (1)" keeps renaming unique too.
    CRecSession *named = AddSession(QStringLiteral("X (1)"));
    AddSession(QStringLiteral("X"));
    AddSession(QStringLiteral("X"));
    named->GetConfig()->SessionName = QStringLiteral("X (1)");
    doc.NotifyViews(nullptr, ViewHint::OptionsChanged, {});
    const QStringList labels = SessionLabels();
    EXPECT_EQ(QSet<QString>(labels.begin(), labels.end()).size(), labels.size()) << labels.join(u'|').toStdString();
    EXPECT_TRUE(labels.contains(QStringLiteral("X (2)")));
}

int PdfPageCount(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression count(QStringLiteral("/Type /Pages\\s*/Kids[^/]*/Count (\\d+)"));
    const QRegularExpressionMatch m = count.match(QString::fromLatin1(f.readAll()));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

TEST_F(TreeHistoryTest, ATallTreePrintsToPdfOverSeveralPages)
{
    for (int i = 0; i < 40; ++i)
        AddSession(QStringLiteral("Ensayo %1").arg(i % 4));
    const QStringList labels = SessionLabels();
    EXPECT_EQ(QSet<QString>(labels.begin(), labels.end()).size(), 40);
    frame->resize(1000, 700);
    frame->show();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("arbol.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    printer.setResolution(300);
    printer.setPageSize(QPageSize(QPageSize::A5));
    const int printed = tree->PrintTo(printer, [&printer] { return printer.newPage(); });
    const int rows = tree->PrintRowCount();
    EXPECT_EQ(rows, 3 + 40 * 2);
    const int lines = tree->PrintLinesPerPage();
    ASSERT_GT(lines, 0);
    // Every row is on a page, and no page is left without a row of its own.
    EXPECT_GE(printed, 2);
    EXPECT_GE(printed * lines, rows);
    EXPECT_LT((printed - 1) * lines, rows);
    EXPECT_EQ(PdfPageCount(file), printed);
}

} // namespace
