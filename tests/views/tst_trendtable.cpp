// The trend view's value table and statistics columns: cell texts against the series, columns
// kept across sessions, a table of a long session that makes only the rows on screen, the
// column sets of the channel list, and the zoom-to dialog's range rules.

#include "TrendFixture.h"

#include "app/ExtendedMFCListCtrl.h"
#include "data/QuantityColorTable.h"
#include "data/RangeOptionTable.h"
#include "util/DateTimeText.h"
#include "util/ResString.h"
#include "views/TrendViewZoomTo.h"

#include <QDateEdit>
#include <QHeaderView>
#include <QImage>
#include <QPushButton>
#include <QScrollBar>
#include <QTimeEdit>

using namespace trendfx;

namespace {

// The view is a fixture member, so sessions shown one after another in a test meet the table and
// list columns the previous one left behind.
class TrendTableTest : public TrendViewTestBase<>
{
protected:
    // Titles come in column order, so comparing the whole list catches a missing, extra or
    // misplaced column alike.
    QStringList Titles() const
    {
        QStringList t;
        for (int c = 0; c < view.ChannelList()->GetColumnCount(); ++c)
            t << view.ChannelList()->GetColumnTitle(c);
        return t;
    }
};

// Paints the table's rows as the screen would.
void PaintTable(CTrendValueTable &table)
{
    // The picture itself is thrown away. What counts is the side effect of painting: the table's
    // PaintedText and the model's CellRequests can then be checked. The viewport sets the image
    // size, so the view has to be shown in table mode first.
    QImage image(table.viewport()->size(), QImage::Format_ARGB32);
    table.viewport()->render(&image);
}

// The value of point p as the table shows it, computed from the series.
QString Expected(const CChannelInfo &series, int p)
{
    // A negative precision exponent still means no decimals. With multiplier 0.01 and exponent 2,
    // a stored 100 becomes 1.00 and then "1.00 V".
    const int p10 = std::max(0, series.GetPrecisionExp());
    double v = series.GetValue(p)[0] * series.GetSampleMultiplier();
    // Changes v in place, so it has to come before the formatting. There is no branch for
    // out-of-range samples and the unit is the series' own, so callers must pick points that hold
    // ordinary values.
    ZeroBelowResolution(v, p10);
    return FormatFixedDecimals(v, p10) + QLatin1Char(' ') + series.GetUnit();
}

TEST_F(TrendTableTest, RowsAreThePointsOfTheSessionFile)
{
    CRecSession *s = Open(QStringLiteral("norte"), Image(2, 50));
    ASSERT_NE(s, nullptr);
    Show(s);
    view.show();
    view.SetDisplayMode(eTrendTable);
    view.RenderClient();
    CTrendValueModel &model = *view.ValueModel();
    ASSERT_EQ(model.rowCount(), 50);
    // Date and time come first, then one column per channel: channel c is column 2 + c throughout
    // these tests.
    ASSERT_EQ(model.columnCount(), 4);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Fecha:"));
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Hora:"));
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(model.headerData(2 + c, Qt::Horizontal).toString(), s->GetSessionData()->Channels[std::size_t(c)].Name);
    // The first two rows, one in the middle and the last. The time text is compared with a zero
    // fraction, so this relies on points that fall on whole seconds.
    for (int p : {0, 1, 17, 49}) {
        CTime t;
        double f = 0.0;
        Series(s, 0).GetDatapointTime(t, f, p);
        EXPECT_EQ(model.CellText(p, 0), FormatDateText(t.GetTime()));
        EXPECT_EQ(model.CellText(p, 1), FormatTimeText(t.GetTime(), 0.0, 0));
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(model.CellText(p, 2 + c), Expected(Series(s, c), p)) << p << ' ' << c;
    }
    // One past the last row, and below one past the last column: the model answers with an empty
    // text instead of reading beyond the series.
    EXPECT_TRUE(model.CellText(50, 0).isEmpty());
    EXPECT_TRUE(model.CellText(3, 4).isEmpty());
    // What the table paints is what the model says.
    CTrendValueTable &table = *view.ValueTable();
    PaintTable(table);
    EXPECT_EQ(table.PaintedText(0, 2), model.CellText(0, 2));
    EXPECT_EQ(table.PaintedText(1, 3), model.CellText(1, 3));
}

// One channel with two records: rows 0 to 3 are the first record at quarter-second steps, row 4 is
// the single value of the second.
TEST_F(TrendTableTest, TimesFractionsLimitsAndUnits)
{
    const std::int64_t start = 1600000000;
    auto stat = MakeStat(5244, {{100, 200, 40000, 300}}, start, 0.25);
    CChannelInfo &series = stat->Channels[0].Series;
    // A second record at a whole second plus 1.0: shown as the next second.
    series.AddNewRecord(CTime(start + 100), 1.0);
    series.AddValue(5);
    series.SetUnit(QStringLiteral("V"), 0);
    series.SetUnit(QStringLiteral("mV"), 1);
    // The series has to be complete by now, since the session takes over stat; the reference taken
    // from it is not used again.
    CRecSession *s = Make(std::move(stat));
    Show(s);
    const CTrendValueModel &model = *view.ValueModel();
    const QString t0 = FormatTimeText(start, 0.0, 0);
    struct Case { int row; int column; QString want; };
    // Row 1 lies 0.25 s after the start, so ".250" goes in right behind the two digits of the
    // seconds, ahead of whatever follows them. Row 2 holds 40000 and shows the out-of-range text
    // with a trailing space and no unit. Row 4 still shows V, although its record was given mV.
    const Case cases[] = {
        {0, 1, t0},
        {1, 1, t0.left(t0.lastIndexOf(QLatin1Char(':')) + 3) + QStringLiteral(".250") + t0.mid(t0.lastIndexOf(QLatin1Char(':')) + 3)},
        {2, 2, LoadResString(Str::k611_FueraRango) + QLatin1Char(' ')},
        {3, 2, QStringLiteral("3.00 V")},
        {4, 1, FormatTimeText(start + 101, 0.0, 0)},
        {4, 2, QStringLiteral("0.05 V")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(model.CellText(c.row, c.column), c.want) << c.row << ' ' << c.column;
    // Units per record when the recording asks for them.
    s->GetConfig()->RecordingMode = 64;
    // Row 4 belongs to record 1 and changes to mV without a new Show, while row 3 in record 0
    // keeps V. The number stays 0.05: the unit is a label and nothing is converted.
    EXPECT_EQ(model.CellText(4, 2), QStringLiteral("0.05 mV"));
    EXPECT_EQ(model.CellText(3, 2), QStringLiteral("3.00 V"));

    // Before 1980 neither date nor time means anything; the values still show.
    CRecSession *old = Make(MakeStat(5244, {{100}}, 300000000));
    Show(old);
    EXPECT_EQ(view.ValueModel()->CellText(0, 0), QStringLiteral("- - -"));
    EXPECT_EQ(view.ValueModel()->CellText(0, 1), QStringLiteral("- - -"));
    EXPECT_EQ(view.ValueModel()->CellText(0, 2), QStringLiteral("1.00 V"));
}

TEST_F(TrendTableTest, VoltAmpereChannelTakesTheDerivedUnit)
{
    // Two channel rows in the configuration, three records: the third is the derived VA channel.
    CRecSession *s = Make(MakeStat(CInstConfig::kModelVoltAmp, {{100}, {200}, {300}}));
    s->GetConfig()->FunctionTable.Channels.pop_back();
    Show(s);
    view.RenderClient();
    EXPECT_EQ(view.ChannelList()->GetItemCount(), 3);
    EXPECT_EQ(Series(s, 2).GetColor(), QuantityColorTable[std::size_t(kQuantityColorVA)].color);
    EXPECT_EQ(view.ChannelList()->m_rowColors[2], QuantityColorTable[std::size_t(kQuantityColorVA)].color);
    EXPECT_EQ(view.Chart()->Channels().size(), 3u);
    // Starts out zeroed, so a failed lookup leaves the unit null and the assertion stops the test
    // before the pointer is read.
    DerivedQuantityType derived{};
    FindDerivedQuantity(0, CInstConfig::kModelVoltAmp, derived);
    ASSERT_NE(derived.unit, nullptr);
    // Column 4 is the third channel, with 300 shown as 3.00 in the derived unit; column 3, the
    // second channel, keeps V.
    EXPECT_EQ(view.ValueModel()->CellText(0, 4), QStringLiteral("3.00 ") + QString::fromUtf16(derived.unit));
    EXPECT_EQ(view.ValueModel()->CellText(0, 3), QStringLiteral("2.00 V"));
}

TEST_F(TrendTableTest, ChannelColumnsAreRenamedAppendedAndRemoved)
{
    CRecSession *three = Make(MakeStat(5244, {{1}, {2}, {3}}));
    CRecSession *two = Make(MakeStat(5244, {{1}, {2}}));
    CRecSession *four = Make(MakeStat(5244, {{1}, {2}, {3}, {4}}));
    two->GetSessionData()->Channels[0].Name = QStringLiteral("Tensión");
    // Taken before the first Show and read after each one, so the test also needs the model object
    // to stay the same across sessions.
    const CTrendValueModel &model = *view.ValueModel();
    auto headers = [&] {
        QStringList h;
        for (int c = 0; c < model.columnCount(); ++c)
            h << model.headerData(c, Qt::Horizontal).toString();
        return h;
    };
    Show(three);
    EXPECT_EQ(headers(), (QStringList{QStringLiteral("Fecha:"), QStringLiteral("Hora:"), QStringLiteral("Canal 1"),
                                      QStringLiteral("Canal 2"), QStringLiteral("Canal 3")}));
    // Going from three channels to two drops the last column, and the first one, which stays, must
    // take the new session's name.
    Show(two);
    EXPECT_EQ(headers(), (QStringList{QStringLiteral("Fecha:"), QStringLiteral("Hora:"), QStringLiteral("Tensión"),
                                      QStringLiteral("Canal 2")}));
    // The header widget has to agree with the model after a removal, not just the model with the
    // session.
    EXPECT_EQ(view.ValueTable()->Header()->count(), 4);
    Show(four);
    EXPECT_EQ(headers().size(), 6);
    EXPECT_EQ(headers().last(), QStringLiteral("Canal 4"));
    EXPECT_EQ(model.CellText(0, 5), QStringLiteral("0.04 V"));
}

TEST_F(TrendTableTest, LongSessionCostsOnlyTheRowsOnScreen)
{
    // Values repeat every 20000 rows, so row 250000 holds 10000 and row 299999 holds 19999.
    std::vector<int> values(300000);
    for (int k = 0; k < int(values.size()); ++k)
        values[std::size_t(k)] = k % 20000;
    CRecSession *s = Make(MakeStat(5244, {values}));
    Show(s);
    view.show();
    view.SetDisplayMode(eTrendTable);
    CTrendValueTable &table = *view.ValueTable();
    const CTrendValueModel &model = *view.ValueModel();
    ASSERT_EQ(model.rowCount(), 300000);
    // The counter is a running total, so it is read just before painting and the difference is the
    // cost of that one paint.
    const std::int64_t before = model.CellRequests();
    PaintTable(table);
    // The extra row allows for one cut off at the viewport's edge. With one channel the model has
    // three columns, so the limit is three requests per row.
    const int perScreen = (table.FullyVisibleRows() + 1) * model.columnCount();
    // Without this lower bound, a paint that asked the model for nothing would pass the limit
    // below.
    EXPECT_GT(model.CellRequests(), before);
    EXPECT_LE(model.CellRequests() - before, perScreen);

    // A far jump down, the very last row, then back up near the top, so scrolling is tried in both
    // directions.
    for (int row : {250000, 299999, 7}) {
        const std::int64_t at = model.CellRequests();
        table.EnsureRowVisible(row);
        PaintTable(table);
        EXPECT_LE(table.FirstVisibleRow(), row);
        EXPECT_LT(row, table.FirstVisibleRow() + table.FullyVisibleRows());
        EXPECT_LE(model.CellRequests() - at, perScreen) << row;
        EXPECT_EQ(table.PaintedText(row, 2), Expected(Series(s, 0), row));
    }
}

TEST_F(TrendTableTest, TableFollowsTheChartCursor)
{
    std::vector<int> values(1000, 5);
    CRecSession *s = Make(MakeStat(5244, {values}));
    Show(s);
    view.show();
    view.RenderClient();
    // Two samples to a point on this chart: the cursor's row is its point's first sample.
    ASSERT_GT(view.Chart()->m_traceSegments.front().points.front().nCount, 1);
    // Set before the switch to table mode, because that switch is what brings the cursor's row
    // into view.
    view.Chart()->m_nCursor = 350;
    CTime t;
    double f = 0.0;
    view.Chart()->GetDisplayedPointTime(350, t, f);
    // Samples are one second apart from 1600000000, so the seconds since the start are the row
    // number.
    const int row = int(t.GetTime() - 1600000000);
    // Makes sure the row differs from the cursor's point index; otherwise a table that scrolled to
    // row 350 by mistake could pass.
    ASSERT_GT(row, 350);
    view.SetDisplayMode(eTrendTable);
    CTrendValueTable &table = *view.ValueTable();
    EXPECT_LE(table.FirstVisibleRow(), row);
    EXPECT_LT(row, table.FirstVisibleRow() + table.FullyVisibleRows());
}

TEST_F(TrendTableTest, StatisticsColumnsByRecordingAndEnvelopes)
{
    // Builds the expected titles from column kinds. The kinds are not in display order: 6, 8, 7
    // reads minimum, average, maximum, and 3, 5, 4 does the same for the cursor.
    auto names = [](std::initializer_list<int> kinds) {
        QStringList t;
        for (int k : kinds) {
            QString s;
            GetCursorColumnTitle(s, k);
            t << s;
        }
        return t;
    };
    CRecSession *plain = Make(MakeStat(5244, {{1, 2, 3}}));
    Show(plain);
    EXPECT_EQ(Titles(), names({0, 1, 2, 6, 8, 7}));
    // The envelopes replace the single cursor value, kind 2, with three columns; the window
    // statistics stay as they were.
    view.SetMinMaxMode(true, true);
    EXPECT_EQ(Titles(), names({0, 1, 3, 5, 4, 6, 8, 7}));
    view.SetMinMaxMode(false, true);

    CRecSession *noColour = Make(MakeStat(5244, {{1, 2, 3}}));
    noColour->GetConfig()->RecordingMode = 32;
    Show(noColour);
    // This recording mode drops the colour column, kind 1, and the row swatches go with it.
    EXPECT_EQ(Titles(), names({0, 2, 6, 8, 7}));
    EXPECT_FALSE(view.ChannelList()->m_bShowSwatches);

    auto stat = MakeStat(5256, {{0, 1, 0, 1}});
    stat->Config->UsesSamplePeriod = 1;
    CRecSession *events = Make(std::move(stat));
    Show(events);
    // An event recording has the event total and the accumulated total, kinds 10 and 11, in place
    // of minimum, average and maximum.
    EXPECT_EQ(Titles(), names({0, 1, 2, 10, 11}));
    view.RenderClient();
    // The cursor value of an event recording carries no unit.
    EXPECT_FALSE(view.ChannelList()->GetItemText(0, 2).endsWith(QStringLiteral(" V")));
    EXPECT_TRUE(view.ChannelList()->GetItemText(0, 4).endsWith(QStringLiteral(" V")));
}

// The dialog's rules: the start before the end, both inside the session, a second apart.
TEST(ZoomToDialogTest, RangeStaysInsideTheSession)
{
    const std::int64_t first = CTime(2024, 3, 12, 8, 0, 0).GetTime();
    const std::int64_t last = first + 3600;
    // moveStart tells which end the user has just changed. That end is kept if the session allows
    // it, and the other gives way: a start at 1200 with the end at 600 moves the end to 1201.
    struct Case { const char *what; std::int64_t start, end; bool moveStart; std::int64_t wantStart, wantEnd; };
    const Case cases[] = {
        {"start inside", first + 60, last, true, first + 60, last},
        {"start past the end", first + 1200, first + 600, true, first + 1200, first + 1201},
        {"start past the last second", last + 50, last, true, last - 1, last},
        {"start before the session", first - 500, last, true, first, last},
        {"end before the start", first + 600, first + 300, false, first + 299, first + 300},
        {"end before the session", first, first - 100, false, first, first + 1},
        {"end after the session", first, last + 900, false, first, last},
    };
    for (const Case &c : cases) {
        // The clamping is called without OnInitDialog, so it has to work on the four times alone.
        CZoomTo d;
        d.m_tFirst = CTime(first);
        d.m_tLast = CTime(last);
        d.m_tStart = CTime(c.start);
        d.m_tEnd = CTime(c.end);
        if (c.moveStart)
            d.ClampStart();
        else
            d.ClampEnd();
        EXPECT_EQ(d.m_tStart.GetTime(), c.wantStart) << c.what;
        EXPECT_EQ(d.m_tEnd.GetTime(), c.wantEnd) << c.what;
    }

    // Through the pickers: a new time keeps the date, "Duración total" restores everything.
    CZoomTo d;
    d.m_tFirst = CTime(first);
    d.m_tLast = CTime(last);
    d.m_tStart = CTime(first + 600);
    d.m_tEnd = CTime(first + 1200);
    d.OnInitDialog();
    // Changing the picker runs the same rule as ClampEnd: the end lands at 300, before the start
    // at 600, so the start is pulled back to 299 and its own picker follows.
    d.EndTime()->setTime(QDateTime::fromSecsSinceEpoch(first + 300).time());
    EXPECT_EQ(d.m_tEnd.GetTime(), first + 300);
    EXPECT_EQ(d.m_tStart.GetTime(), first + 299);
    EXPECT_EQ(d.StartTime()->time(), QDateTime::fromSecsSinceEpoch(first + 299).time());
    d.StartDate()->setDate(QDate(2024, 3, 13));
    EXPECT_EQ(d.m_tStart.GetTime(), first + 299);  // the date picker holds the session's days
    d.TotalButton()->click();
    EXPECT_EQ(d.m_tStart.GetTime(), first);
    EXPECT_EQ(d.m_tEnd.GetTime(), last);
    EXPECT_EQ(d.GetDuration().GetTotalSeconds(), 3600);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Selección de los datos para mostrar"));
}

} // namespace
