// The open-sessions view and the session view over the document's sessions: rows against the
// sessions, the report check boxes, the way into the session parameters sheet, and a session
// closed while each view shows it.

#include "TrendFixture.h"

#include "app/ExtendedListCtrl.h"
#include "app/ExtendedMFCListCtrl.h"
#include "app/SessionSheetHandler.h"
#include "util/ResString.h"
#include "views/OpenSessionsView.h"
#include "views/SessionView.h"

#include <QApplication>
#include <QLabel>
#include <QFileInfo>
#include <QPdfWriter>
#include <QPushButton>
#include <QTest>

#include <vector>

namespace {

// The sheet as the user would leave it: cancelled, every call recorded.
class RecordingSheet : public ISessionSheetHandler
{
public:
    // Notes the id of the session the sheet was asked for, or 0 when there is none, so an unwanted
    // call shows up even without a session. Returning false stands for a cancelled sheet.
    bool RunSessionSheet(CTsxDoc &, SessionSheetData &data) override
    {
        shown.push_back(data.session ? data.session->GetSessionId() : 0);
        return false;
    }
    void OnFileWordReport(CTsxDoc &) override {}
    void OnFileExportSpreadsheet(CTsxDoc &) override {}
    std::vector<int> shown;
};

// Puts both views over one document, each hearing the document's hints through a route of its own.
// Tests add sessions, send a hint or select a session, and then compare the list controls with the
// sessions.
class SessionViewsTest : public AppTest
{
protected:
    void SetUp() override
    {
        doc.SetSessionSheetHandler(&sheet);
        // The document is set before the initial update, and both views are shown because later
        // tests check geometry and send mouse events to them.
        for (CDisplayDataView *view : {static_cast<CDisplayDataView *>(&open), static_cast<CDisplayDataView *>(&shown)}) {
            view->resize(900, 600);
            view->SetViewDocument(&doc);
            view->OnInitialUpdate();
            view->show();
        }
        doc.AddView(&openRoute);
        doc.AddView(&shownRoute);
    }
    void TearDown() override
    {
        // The routes are members and are destroyed before the document, which is declared first.
        // They are taken out here so that it keeps no pointer to a destroyed route.
        doc.RemoveView(&openRoute);
        doc.RemoveView(&shownRoute);
    }

    // A session with two channels of decoded data, named as a logger would.
    CRecSession *AddSession(const QString &instrument, const QString &name, std::int64_t start)
    {
        // The document owns the session; the returned pointer is good only until the session is
        // closed. The data is two channels of three values at an interval of 60.
        CRecSession *session = doc.CreateSession();
        auto stat = trendfx::MakeStat(trendfx::kModel, {{100, 120, 130}, {5, 6, 7}}, start, 60.0);
        stat->Config->InstrumentName = instrument;
        stat->Config->SessionName = name;
        session->TakeSessionData(std::move(stat));
        session->SetFileVersion(QStringLiteral("1.05.0009"));
        return session;
    }
    // A session that has a name but never receives decoded data, so its row has no dates or
    // interval to show.
    CRecSession *AddStoredOnly(const QString &name)
    {
        CRecSession *session = doc.CreateSession();
        session->SetSessionName(name);
        return session;
    }
    // Tells the views that the set of sessions changed. Tests call it after adding sessions,
    // before they look at the rows of the open-sessions list.
    void SessionListChanged() { doc.NotifyViews(nullptr, ViewHint::SessionListChanged, {}); }
    QStringList Row(const CListCtrl *list, int row) const
    {
        QStringList cells;
        for (int c = 0; c < list->GetColumnCount(); ++c)
            cells << list->GetItemText(row, c);
        return cells;
    }

    // The order of the members matters: the views and routes refer to those above them, and
    // destruction runs from the bottom up, so the document and the sheet outlive the views.
    CTsxDoc doc;
    RecordingSheet sheet;
    CTsxOpenSessionsView open;
    CTsxSessionView shown;
    trendfx::HintRoute openRoute{open};
    trendfx::HintRoute shownRoute{shown};
};

// ---------------------------------------------------------------------------------------------
// The open-sessions view.

TEST_F(SessionViewsTest, OpenSessionRowsStandForTheSessions)
{
    EXPECT_EQ(open.List()->GetItemCount(), 0);
    // Asking for the check of a row that does not exist answers false instead of failing.
    EXPECT_FALSE(open.List()->GetCheck(0));
    ASSERT_EQ(open.List()->GetColumnCount(), 6);
    const QStringList titles = {LoadResString(Str::k389_AnadirInforme), LoadResString(Str::k901_Nombre),
                                LoadResString(Str::k933_NombreSesion), LoadResString(Str::k934_FechaInicio),
                                LoadResString(Str::k935_FechaFin),    LoadResString(Str::k911_PeriodoAgregacion)};
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(open.List()->GetColumnTitle(c), titles[c]);
        EXPECT_EQ(open.List()->GetColumnWidth(c), CTsxOpenSessionsView::kColumnWidth);
    }
    EXPECT_EQ(open.TitleCtrl()->text(), LoadResString(Str::k640_ListaSesionesAbiertas));

    CRecSession *a = AddSession(QStringLiteral("Q244 norte"), QStringLiteral("Subestación"), 1600000000);
    CRecSession *stored = AddStoredOnly(QStringLiteral("Sesión guardada"));
    CRecSession *b = AddSession(QStringLiteral("Q244 sur"), QString(), 1600003600);
    SessionListChanged();
    ASSERT_EQ(open.List()->GetItemCount(), 3);
    // The rows follow the order in which the sessions were created, with the one lacking data in
    // its place between the others.
    EXPECT_EQ(open.RowSessions(), std::vector<int>({a->GetSessionId(), stored->GetSessionId(), b->GetSessionId()}));

    // The expected texts come from the session's own formatting, so the test does not depend on
    // the time zone or the format of dates.
    QString date, time, endDate, endTime, interval;
    a->GetStartDateTimeText(date, time);
    a->GetEndDateTimeText(endDate, endTime);
    a->GetConfig()->FormatStorageInterval(interval);
    EXPECT_FALSE(date.isEmpty());
    EXPECT_EQ(Row(open.List(), 0), QStringList({QStringLiteral(" "), QStringLiteral("Q244 norte"), QStringLiteral("Subestación"),
                                                date + u' ' + time, endDate + u' ' + endTime, interval}));
    // Without decoded data: the stored name and no dates.
    EXPECT_EQ(Row(open.List(), 1), QStringList({QStringLiteral(" "), QStringLiteral("Sesión guardada"), QString(), QString(),
                                                QString(), QString()}));
    // A session without a name of its own shows the instrument's.
    EXPECT_EQ(open.List()->GetItemText(2, 2), QStringLiteral("Q244 sur"));
}

// The mark lives in the session's m_checked and the document keeps a count beside it. Checks made
// through the list have to reach both, while a refresh or a selection changes neither.
TEST_F(SessionViewsTest, CheckBoxesMarkTheirOwnSessions)
{
    CRecSession *a = AddSession(QStringLiteral("A"), QStringLiteral("a"), 1600000000);
    CRecSession *b = AddSession(QStringLiteral("B"), QStringLiteral("b"), 1600000000);
    CRecSession *c = AddSession(QStringLiteral("C"), QStringLiteral("c"), 1600000000);
    // Set directly, past the list, so the document's count does not hear of it: it stays 0 after
    // the refresh although row 2 shows a check.
    c->m_checked = true;
    SessionListChanged();
    EXPECT_EQ(doc.CheckedSessionCount(), 0) << "a refresh changes no mark";
    EXPECT_FALSE(open.List()->GetCheck(0));
    EXPECT_TRUE(open.List()->GetCheck(2));

    // Checking one row brings the count to 2, not 1: the sessions are counted afresh, which also
    // takes in the mark set directly on c.
    open.List()->SetCheck(1, true);
    EXPECT_TRUE(b->m_checked);
    EXPECT_FALSE(a->m_checked);
    EXPECT_EQ(doc.CheckedSessionCount(), 2);

    // A rebuilt list keeps the marks, which live in the sessions.
    SessionListChanged();
    EXPECT_TRUE(open.List()->GetCheck(1));
    EXPECT_TRUE(open.List()->GetCheck(2));

    // Selecting a row leaves its mark alone.
    open.List()->SetRowSelected(0, true);
    open.List()->SetFocusedRow(0);
    EXPECT_FALSE(a->m_checked);

    // Unchecking clears the flag and the count follows.
    open.List()->SetCheck(2, false);
    EXPECT_FALSE(c->m_checked);
    EXPECT_EQ(doc.CheckedSessionCount(), 1);

    // The header's box clears every row from a mixture, then checks them all, and the
    // sessions follow.
    open.List()->HeaderCtrl()->OnItemClick(0);
    // Only b was still checked before the click, so this is the mixture that the header's box
    // clears first.
    EXPECT_FALSE(a->m_checked || b->m_checked || c->m_checked);
    EXPECT_EQ(doc.CheckedSessionCount(), 0);
    open.List()->HeaderCtrl()->OnItemClick(0);
    EXPECT_TRUE(a->m_checked && b->m_checked && c->m_checked);
    EXPECT_EQ(doc.CheckedSessionCount(), 3);
}

// A row has to find its session by the id noted when the list was filled, not by its position
// among the document's sessions.
TEST_F(SessionViewsTest, ARowKeepsItsSessionWhenTheMapChangesUnderIt)
{
    CRecSession *a = AddSession(QStringLiteral("A"), QStringLiteral("a"), 1600000000);
    CRecSession *b = AddSession(QStringLiteral("B"), QStringLiteral("b"), 1600000000);
    CRecSession *c = AddSession(QStringLiteral("C"), QStringLiteral("c"), 1600000000);
    SessionListChanged();
    // The first session goes without the view hearing of it yet.
    doc.RemoveView(&openRoute);
    // With the route removed the list keeps three rows while the document holds two sessions. By
    // position, row 1 would now be c; by id it is still b.
    doc.CloseSession(a);
    open.List()->SetCheck(1, true);
    EXPECT_TRUE(b->m_checked) << "row 1 was filled from the second session";
    EXPECT_FALSE(c->m_checked);
    // The row of the closed session marks nothing.
    open.List()->SetCheck(0, true);
    // Row 0 still names the closed session, which can no longer be found, so the count stays at
    // the one mark set on b.
    EXPECT_EQ(doc.CheckedSessionCount(), 1);
    // Puts the route back, so that TearDown finds both routes registered as SetUp left them.
    doc.AddView(&openRoute);
}

TEST_F(SessionViewsTest, ClosedSessionLeavesTheOpenSessionsList)
{
    CRecSession *a = AddSession(QStringLiteral("A"), QStringLiteral("a"), 1600000000);
    CRecSession *b = AddSession(QStringLiteral("B"), QStringLiteral("b"), 1600000000);
    // The id is kept because a pointer to the session is of no use once it is closed, while the id
    // can still be looked up.
    const int bId = b->GetSessionId();
    SessionListChanged();
    // No SessionListChanged() follows: closing a session has to refresh the list by itself.
    doc.CloseSession(a);
    ASSERT_EQ(open.List()->GetItemCount(), 1);
    EXPECT_EQ(open.RowSessions(), std::vector<int>{bId});
    EXPECT_EQ(open.List()->GetItemText(0, 1), QStringLiteral("B"));
    // Row 0 belonged to the closed session before; after the refresh the same row has to mark b.
    open.List()->SetCheck(0, true);
    EXPECT_TRUE(doc.FindSession(bId)->m_checked);
    doc.CloseSession(doc.FindSession(bId));
    EXPECT_EQ(open.List()->GetItemCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// The session view.

TEST_F(SessionViewsTest, SessionRowsAreTheSessionsParameters)
{
    CRecSession *a = AddSession(QStringLiteral("Q244 norte"), QStringLiteral("Subestación"), 1600000000);
    // The title is there before any session is selected.
    EXPECT_EQ(shown.TitleCtrl()->text(), LoadResString(Str::k631_PropiedadesSesion));
    ASSERT_TRUE(shown.SelectSession(a->GetSessionId(), 0));
    std::vector<SessionParamsRow> rows;
    // The expected rows are asked of the session itself, so the view is checked for showing them
    // unchanged and in order, whatever they hold.
    a->GetSessionParamsRows(rows);
    ASSERT_FALSE(rows.empty());
    ASSERT_EQ(shown.List()->GetItemCount(), int(rows.size()));
    ASSERT_EQ(shown.List()->GetColumnCount(), 2);
    EXPECT_EQ(shown.List()->GetColumnTitle(0), LoadResString(Str::k642_Nombre));
    EXPECT_EQ(shown.List()->GetColumnWidth(0), 240);
    EXPECT_EQ(shown.List()->GetColumnWidth(1), 190);
    // Counts the bold rows. Without at least one, the comparison of the bold flags would also pass
    // for a view that never sets any.
    int headings = 0;
    for (int i = 0; i < int(rows.size()); ++i) {
        EXPECT_EQ(shown.List()->GetItemText(i, 0), rows[std::size_t(i)].GetText()) << i;
        EXPECT_EQ(shown.List()->GetItemText(i, 1), rows[std::size_t(i)].Value) << i;
        EXPECT_EQ(shown.List()->IsCellBold(i, 0), rows[std::size_t(i)].Bold) << i;
        headings += rows[std::size_t(i)].Bold ? 1 : 0;
    }
    EXPECT_GT(headings, 0);
    EXPECT_EQ(shown.GetSessionVersion(), QStringLiteral("1.05.0009"));

    // Options changed: the rows again, the columns not twice.
    doc.NotifyViews(nullptr, ViewHint::OptionsChanged, {});
    EXPECT_EQ(shown.List()->GetColumnCount(), 2);
    EXPECT_EQ(shown.List()->GetItemCount(), int(rows.size()));

    // The list starts 26 px below the title whether or not the button is there.
    QApplication::processEvents();
    // QRect::bottom() is the last pixel row inside the title, not the one below it. Adding 2
    // therefore leaves one empty row before the strip of the button's height, and the list begins
    // under that strip.
    const int titleBottom = shown.TitleCtrl()->geometry().bottom();
    EXPECT_EQ(shown.List()->y(), titleBottom + 2 + CTsxSessionView::kButtonHeight);
    EXPECT_EQ(shown.EditButton()->height(), CTsxSessionView::kButtonHeight);
    // The layout is worked out again with the button disabled; the list must not move up into the
    // button's strip.
    shown.EditButton()->setEnabled(false);
    shown.RecalcLayout();
    EXPECT_EQ(shown.List()->y(), shown.TitleCtrl()->geometry().bottom() + 2 + CTsxSessionView::kButtonHeight);
}

TEST_F(SessionViewsTest, EditOpensTheSheetOfTheShownSession)
{
    // This session comes first and is never selected, so a sheet opened for the first session
    // instead of the shown one would give the wrong id.
    AddSession(QStringLiteral("A"), QStringLiteral("a"), 1600000000);
    CRecSession *b = AddSession(QStringLiteral("B"), QStringLiteral("b"), 1600000000);
    shown.SelectSession(b->GetSessionId(), 0);
    // Three ways lead to the sheet: the button, a double-click on a row, and a double-click on the
    // view itself near its bottom right corner, outside the list's rows.
    shown.EditButton()->click();
    QTest::mouseDClick(shown.List()->viewport(), Qt::LeftButton, {}, shown.List()->visualItemRect(shown.List()->topLevelItem(0)).center());
    QTest::mouseDClick(&shown, Qt::LeftButton, {}, QPoint(shown.width() - 5, shown.height() - 5));
    // Parentheses, not braces, make this three copies of the id: one call for each way in, each
    // for the shown session.
    EXPECT_EQ(sheet.shown, std::vector<int>(3, b->GetSessionId()));
}

// Follows the view through the closing of another session, then of its own, and then through hints
// and commands that arrive with no session left.
TEST_F(SessionViewsTest, ClosedSessionLeavesTheSessionView)
{
    CRecSession *a = AddSession(QStringLiteral("A"), QStringLiteral("a"), 1600000000);
    CRecSession *b = AddSession(QStringLiteral("B"), QStringLiteral("b"), 1600000000);
    shown.SelectSession(b->GetSessionId(), 0);
    const int rows = shown.List()->GetItemCount();

    // Another session closes: the view keeps its own.
    doc.CloseSession(a);
    // The same pointer as the document's, so the view did not move to another session or lose its
    // own.
    EXPECT_EQ(shown.CurrentSession(), doc.FindSession(b->GetSessionId()));
    EXPECT_EQ(shown.List()->GetItemCount(), rows);

    // Its own closes: nothing of it stays, and later hints and commands touch nothing freed.
    doc.CloseSession(b);
    EXPECT_EQ(shown.CurrentSession(), nullptr);
    // The key has to go together with the session; a key left behind would still name a session
    // that is closed.
    EXPECT_EQ(shown.CurrentKey(), CDisplayDataView::kNoKey);
    EXPECT_EQ(shown.List()->GetItemCount(), 0);
    doc.NotifyViews(nullptr, ViewHint::OptionsChanged, {});
    EXPECT_EQ(shown.List()->GetItemCount(), 0);
    EXPECT_TRUE(shown.GetSessionVersion().isEmpty());
    // With no session the command must not reach the sheet at all. A call without a session would
    // have been recorded as 0, so the empty list rules that out too.
    shown.EditSessionParameters();
    EXPECT_TRUE(sheet.shown.empty());

    // A new session with the same key would be shown again only when selected.
    CRecSession *c = AddSession(QStringLiteral("C"), QStringLiteral("c"), 1600000000);
    EXPECT_TRUE(shown.SelectSession(c->GetSessionId(), 0));
    EXPECT_GT(shown.List()->GetItemCount(), 0);
}

TEST_F(SessionViewsTest, BothViewsPrintTheirTitleAndRows)
{
    for (int i = 0; i < 3; ++i)
        AddSession(QStringLiteral("Q244 %1").arg(i), QStringLiteral("Sesión %1").arg(i), 1600000000 + i * 3600);
    // The two views are filled in different ways: the open-sessions list by this hint, the session
    // view by selecting a session, here the first key in the document's map.
    SessionListChanged();
    shown.SelectSession(doc.Sessions().begin()->first, 0);
    QTemporaryDir out;
    for (CDisplayDataView *view : {static_cast<CDisplayDataView *>(&open), static_cast<CDisplayDataView *>(&shown)}) {
        // The form id names the file, which keeps the two views' output apart in the temporary
        // folder.
        const QString path = out.filePath(QStringLiteral("%1.pdf").arg(view->GetFormId()));
        {
            // The writer lives in a block of its own so that it is destroyed, and the file
            // finished, before the size is read below.
            QPdfWriter pdf(path);
            EXPECT_GE(view->PrintTo(pdf), 1) << view->GetFormId();
        }
        // A size above 1000 bytes is a rough sign that something was drawn; the text on the pages
        // is not compared.
        EXPECT_GT(QFileInfo(path).size(), 1000) << view->GetFormId();
    }
}

} // namespace
