// The session parameters sheet and its exception levels page, reached through the document's
// session-properties and exception-limit commands.

#include "ReportCommandFixtures.h"

#include "data/InstConfig.h"
#include "util/AppProfile.h"
#include "util/NumberLocale.h"
#include "util/ResString.h"
#include "util/SessionProperties.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

using namespace reportfx;

namespace {

// The label goes through fromLatin1, so it has to stay plain ASCII. Kinds run 0 above, 1 below, 2
// inside and 3 outside, and -1 marks a cleared kind. Inclusive is left at 0 unless a test is about
// the text that mentions it.
ExceptionLimitType Limit(const char *label, int type, double upper, double lower, int enabled, int inclusive = 0)
{
    ExceptionLimitType e;
    e.Label = QString::fromLatin1(label);
    e.ExceptionType = type;
    e.UpperLimit = upper;
    e.LowerLimit = lower;
    e.Enabled = enabled;
    e.Inclusive = inclusive;
    return e;
}

// Runs the page alone, with no sheet, session or document behind it. Tests fill the page's rows
// directly and call its handlers, then read the result from the same rows.
class ExceptionPageTest : public AppTest
{
protected:
    CPropPageExceptionLevels page;
    void Show(std::vector<ExceptionLimitType> limits)
    {
        // Rows and units are in place before the page is shown, and pending events are run
        // afterwards, so a test finds the list and edits already filled. Units go by row: the
        // first belongs to row 0, the second to row 1.
        page.m_limits = std::move(limits);
        page.m_units = {QStringLiteral("V"), QStringLiteral("°C")};
        page.show();
        QApplication::processEvents();
    }
    // The reference points into the page's own vector, so it shows edits at once but does not
    // outlive another Show, which replaces the rows.
    const ExceptionLimitType &Row(int r) const { return page.m_limits[size_t(r)]; }
};

TEST_F(ExceptionPageTest, SwitchingARowOffKeepsItsLimitsAndOnAgainShowsThemAsAbove)
{
    Show({Limit("V1", 2, 12.34, -3.25, 1, 1), Limit("T1", 1, 5.0, 1.0, 1)});
    // The second argument tells a click on the check box (true, switches the row) from a click
    // that only selects it (false).
    page.OnRowClicked(0, true);
    EXPECT_EQ(Row(0).Enabled, 0);
    // Switching off clears the kind to -1 but leaves both numbers in the row. That is why the
    // limits can come back later while the original kind 2 cannot.
    EXPECT_EQ(Row(0).ExceptionType, -1);
    EXPECT_TRUE(page.List()->topLevelItem(0)->text(1).isEmpty());
    // Leaving the switched-off row for another one keeps its values (its edits are empty).
    page.OnRowClicked(1, false);
    EXPECT_DOUBLE_EQ(Row(0).UpperLimit, 12.34);
    EXPECT_DOUBLE_EQ(Row(0).LowerLimit, -3.25);
    // The unit label follows the current row, here the second entry of the units.
    EXPECT_EQ(page.UpperUnit()->text(), QStringLiteral("°C"));
    page.OnRowClicked(0, true);
    EXPECT_EQ(Row(0).Enabled, 1);
    EXPECT_EQ(Row(0).ExceptionType, 0) << "a cleared kind comes back as above";
    EXPECT_TRUE(page.Radio(0)->isChecked());
    EXPECT_EQ(page.UpperEdit()->text(), QStringLiteral("12.34"));
    EXPECT_EQ(page.LowerEdit()->text(), QStringLiteral("-3.25"));
    EXPECT_EQ(page.List()->topLevelItem(0)->checkState(0), Qt::Checked);
    // T1 is of kind 1, which does not use its upper limit, yet its 5.0 has to come through OK too.
    // The page counts as modified although the numbers are the same as at the start: V1 went from
    // kind 2 to kind 0.
    page.OnOK();
    EXPECT_DOUBLE_EQ(Row(0).UpperLimit, 12.34);
    EXPECT_DOUBLE_EQ(Row(1).UpperLimit, 5.0);
    EXPECT_DOUBLE_EQ(Row(1).LowerLimit, 1.0);
    EXPECT_TRUE(page.IsModified());
}

TEST_F(ExceptionPageTest, ClickingThroughTheRowsKeepsEveryDecimal)
{
    // The values are ones that a rounded display would ruin: at one decimal 12.345678 would come
    // back as 12.3 and 1e-7 as 0.0. The unused lower limit of T1 is compared as well.
    Show({Limit("V1", 3, 12.345678, -0.001, 1), Limit("T1", 0, 1e-7, 2.5e6, 1)});
    const std::vector<ExceptionLimitType> before = page.m_limits;
    // Each click on the other row leaves the current one, which is the moment when its edit texts
    // could overwrite the stored numbers.
    for (int r : {0, 1, 0, 1, 0})
        page.OnRowClicked(r, false);
    // OK also has to leave the rows unmodified: looking at limits must not mark the page as
    // changed.
    page.OnOK();
    EXPECT_EQ(page.m_limits, before);
    EXPECT_FALSE(page.IsModified());
}

TEST_F(ExceptionPageTest, TheKindDecidesWhichLimitEditsAreOpen)
{
    Show({Limit("V1", 0, 10, 1, 1)});
    page.OnRowClicked(0, false);
    // The kind is also the index of its radio button. Above needs the upper edit only, below the
    // lower only, and inside and outside need both.
    struct Case { int kind; bool upper; bool lower; } cases[] = {{0, true, false}, {1, false, true}, {2, true, true}, {3, true, true}};
    for (const Case &c : cases) {
        page.Radio(c.kind)->click();
        SCOPED_TRACE(c.kind);
        // The kind reaches the row on the click itself, without waiting for OnOK.
        EXPECT_EQ(Row(0).ExceptionType, c.kind);
        EXPECT_EQ(page.UpperEdit()->isEnabled(), c.upper);
        EXPECT_EQ(page.LowerEdit()->isEnabled(), c.lower);
    }
    // A switched-off row opens no edit.
    page.OnRowClicked(0, true);
    EXPECT_FALSE(page.UpperEdit()->isEnabled());
    EXPECT_FALSE(page.LowerEdit()->isEnabled());
}

TEST_F(ExceptionPageTest, ATypedLimitIsOneWholeNumber)
{
    // A comma is accepted as the decimal sign besides the point, and blanks around the number are
    // ignored. A text mixing both signs, such as 1.000,5, is refused rather than guessed at, and
    // so are infinity and trailing letters.
    struct Case { const char *text; bool ok; double value; } cases[] = {
        {"abc", false, 0.0}, {"12abc", false, 0.0}, {"1,5", true, 1.5}, {" -2.75 ", true, -2.75}, {"1e3", true, 1000.0},
        {"", false, 0.0}, {"1.000,5", false, 0.0}, {"inf", false, 0.0}, {"2 A", false, 0.0}};
    for (const Case &c : cases) {
        // The marker -99 shows that a refused text leaves the caller's value untouched. Callers
        // rely on this to keep the last good number instead of getting 0.
        double value = -99.0;
        EXPECT_EQ(CPropPageExceptionLevels::ParseLimit(QString::fromLatin1(c.text), value), c.ok) << c.text;
        EXPECT_DOUBLE_EQ(value, c.ok ? c.value : -99.0) << c.text;
    }
}

// OK refuses a limit the kind uses that is no number, and a lower limit above the upper one
// where the kind uses both: the message names the row and the limit, whose edit has the focus.
// A refused text never becomes a value.
TEST_F(ExceptionPageTest, OkRefusesALimitThatIsNoNumberOrALowerAboveTheUpper)
{
    struct Case
    {
        const char *name;
        int kind;
        const char *upper;   // typed; null: left as shown
        const char *lower;
        // Only limits the kind uses are compared: kind 1 with a lower limit of 2000 passes
        // although the loaded upper limit is 10. The comparison is strict, so 5 and 5 pass as
        // well.
        bool refused;
        bool upperFocused;
        const char *message;
        double kept;         // the refused limit's value: the last number typed, never 0
    } cases[] = {
        {"letters above", 0, "abc", nullptr, true, true, "Límite no válido: el límite superior de 'V1' no es un número ('abc').", 10},
        {"a number and letters", 2, "12abc", nullptr, true, true,
         "Límite no válido: el límite superior de 'V1' no es un número ('12abc').", 12},
        {"letters below", 1, nullptr, "x", true, false, "Límite no válido: el límite inferior de 'V1' no es un número ('x').", 1},
        {"outside, lower above upper", 3, "1000", "2000", true, false,
         "Límite no válido: el límite inferior de 'V1' (2000.0) es mayor que el superior (1000.0).", 2000},
        {"inside, lower above upper", 2, "1000", "2000", true, false,
         "Límite no válido: el límite inferior de 'V1' (2000.0) es mayor que el superior (1000.0).", 2000},
        {"below uses the lower only", 1, nullptr, "2000", false, false, nullptr, 0},
        {"equal limits", 3, "5", "5", false, false, nullptr, 0},
        {"good numbers", 3, "1000,5", "-3", false, false, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CPropPageExceptionLevels page;
        page.m_limits = {Limit("V1", c.kind, 10, 1, 1), Limit("T1", 0, 3, 1, 1)};
        page.show();
        QApplication::processEvents();
        // The recorded messages add up over the cases, so they are cleared before each one to make
        // the count of one meaningful.
        messages.Clear();
        page.OnRowClicked(0, false);
        // The upper limit is typed before the lower, as the edits stand in the list. A null text
        // leaves the loaded 10 or 1 in place.
        for (QLineEdit *edit : {page.UpperEdit(), page.LowerEdit()}) {
            const char *text = edit == page.UpperEdit() ? c.upper : c.lower;
            if (!text)
                continue;
            edit->selectAll();
            // Keys arrive one at a time and each text that parses becomes the value. Typing 12abc
            // stores 1, then 12, and stays at 12 from the first letter on; abc never parses, so
            // the loaded 10 remains. This is where the expected kept values come from.
            QTest::keyClicks(edit, QString::fromLatin1(text));
        }
        const bool accepted = page.OnOK();
        EXPECT_EQ(accepted, !c.refused);
        if (!c.refused) {
            EXPECT_EQ(messages.Count(), 0);
            continue;
        }
        ASSERT_EQ(messages.Count(), 1);
        EXPECT_EQ(messages.Shown()[0].text, QString::fromUtf8(c.message));
        EXPECT_EQ(page.CurrentRow(), 0);
        // focusWidget gives the child that last received the focus within the page, so the check
        // does not depend on the window being active on the desktop.
        EXPECT_EQ(page.focusWidget(), c.upperFocused ? page.UpperEdit() : page.LowerEdit());
        const ExceptionLimitType &e = page.m_limits[0];
        EXPECT_DOUBLE_EQ(c.upperFocused ? e.UpperLimit : e.LowerLimit, c.kept);
        // The word picks out the cases refused for not being a number, as the message about the
        // order of the limits does not contain it. In those cases the user's text must still be in
        // the edit, ready to be mended.
        if (QByteArray(c.message).contains("número")) {
            EXPECT_EQ((c.upperFocused ? page.UpperEdit() : page.LowerEdit())->text(), QString::fromLatin1(c.upperFocused ? c.upper : c.lower));
        }
    }
}

// A refused text typed on one row is named when OK comes from another, and shows again on its
// row; a text in a limit the kind no longer uses, or on a row switched off, refuses nothing.
TEST_F(ExceptionPageTest, ARefusedLimitOnAnotherRowIsNamedAndShownAgain)
{
    Show({Limit("V1", 2, 10, 1, 1), Limit("T1", 0, 3, 1, 1)});
    page.OnRowClicked(0, false);
    page.UpperEdit()->selectAll();
    QTest::keyClicks(page.UpperEdit(), QStringLiteral("abc"));
    // The description is built from the stored value, not from the edit, so it still says 10.0
    // while the edit holds abc.
    EXPECT_EQ(page.List()->topLevelItem(0)->text(1), QStringLiteral("Dentro de 10.0 y de 1.0"));
    page.OnRowClicked(1, false);
    EXPECT_DOUBLE_EQ(Row(0).UpperLimit, 10.0) << "leaving the row does not make it 0";
    // The edits show T1 at this point, so the page must have kept V1's refused text apart from
    // them. OK goes back to row 0 and puts that text, unit and focus in place again.
    EXPECT_FALSE(page.OnOK());
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_EQ(messages.Shown()[0].text, QString::fromUtf8("Límite no válido: el límite superior de 'V1' no es un número ('abc')."));
    EXPECT_EQ(page.CurrentRow(), 0);
    EXPECT_EQ(page.UpperEdit()->text(), QStringLiteral("abc"));
    EXPECT_EQ(page.UpperUnit()->text(), QStringLiteral("V"));
    EXPECT_EQ(page.focusWidget(), page.UpperEdit());
    // The kind "below" does not use the upper limit.
    page.Radio(1)->click();
    // The refusal above is already recorded, so without clearing it the count of zero below would
    // fail.
    messages.Clear();
    EXPECT_TRUE(page.OnOK());
    EXPECT_EQ(messages.Count(), 0);
    EXPECT_DOUBLE_EQ(Row(0).UpperLimit, 10.0);
    // Nor does a row switched off.
    page.Radio(0)->click();
    // Kind 0 uses the upper limit again, so this text would make OK refuse if the row stayed on.
    page.UpperEdit()->selectAll();
    QTest::keyClicks(page.UpperEdit(), QStringLiteral("?"));
    page.OnRowClicked(0, true);
    EXPECT_TRUE(page.OnOK());
    EXPECT_EQ(messages.Count(), 0);
    // A mended text is taken.
    page.OnRowClicked(0, true);
    // Switching the row on again brought it back as above, the kind that uses the upper limit
    // being typed here.
    page.UpperEdit()->selectAll();
    QTest::keyClicks(page.UpperEdit(), QStringLiteral("7,5"));
    EXPECT_TRUE(page.OnOK());
    EXPECT_DOUBLE_EQ(Row(0).UpperLimit, 7.5);
    page.Radio(2)->click();
    // Kind 2 opens the lower edit. Deleting the selection empties it in a single change, so no
    // partial number is parsed on the way.
    page.LowerEdit()->selectAll();
    QTest::keyClick(page.LowerEdit(), Qt::Key_Delete);
    EXPECT_DOUBLE_EQ(Row(0).LowerLimit, 1.0) << "an empty text leaves the value";
}

// A plain TEST is enough because the description is a static function of one row and needs no
// page. The text has one decimal, so 10.04 reads 10.0. A row that is off, or whose kind is -1,
// gives an empty text.
TEST(ExceptionDescription, EachKindHasItsText)
{
    struct Case { ExceptionLimitType limit; const char *text; } cases[] = {
        {Limit("a", 0, 10.04, 0, 1), "Por encima de 10.0"},
        {Limit("a", 1, 0, -2, 1), "Por debajo de -2.0"},
        {Limit("a", 2, 5, 1, 1, 1), "Dentro de 5.0 y de 1.0 (Incluir los límites)"},
        {Limit("a", 3, 5, 1, 1), "Fuera de 5.0 y de 1.0"},
        {Limit("a", 3, 5, 1, 0), ""},
        {Limit("a", -1, 5, 1, 1), ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CPropPageExceptionLevels::LimitDescription(c.limit), QString::fromUtf8(c.text));
}

TEST_F(ExceptionPageTest, SpanishLimitsShowTheDecimalCommaAndReadBackWhole)
{
    // The locale has to be in force before the page is shown, since the edits and the list are
    // filled with numbers written in it.
    ScopedNumberLocale es(QLocale(QLocale::Spanish, QLocale::Spain));
    EXPECT_EQ(CPropPageExceptionLevels::LimitDescription(Limit("a", 1, 0, -30.6, 1)), QStringLiteral("Por debajo de -30,6"));
    EXPECT_EQ(CPropPageExceptionLevels::LimitDescription(Limit("a", 2, 5.26, -1.5, 1)),
              QStringLiteral("Dentro de 5,3 y de -1,5"));
    Show({Limit("V1", 3, 12.345678, -30.6, 1)});
    page.OnRowClicked(0, false);
    // The edit carries every decimal because it is read back, while the list text is rounded to
    // one: 12,345678 against 12,3.
    EXPECT_EQ(page.UpperEdit()->text(), QStringLiteral("12,345678"));
    EXPECT_EQ(page.LowerEdit()->text(), QStringLiteral("-30,6"));
    EXPECT_EQ(page.List()->topLevelItem(0)->text(1), QStringLiteral("Fuera de 12,3 y de -30,6"));
    const std::vector<ExceptionLimitType> before = page.m_limits;
    // Clicking the row again and then pressing OK gives the page two chances to take the comma
    // texts back. Both must yield the very same doubles, or opening the page would change a limit.
    page.OnRowClicked(0, false);
    page.OnOK();
    EXPECT_EQ(page.m_limits, before);
}

TEST_F(ExceptionPageTest, AClickOnTheCheckBoxSwitchesTheRow)
{
    Show({Limit("V1", 0, 10, 1, 1), Limit("T1", 0, 3, 1, 0)});
    QTreeWidget *list = page.List();
    // visualItemRect is in viewport coordinates, so the clicks go to the viewport and not to the
    // list. Eight pixels from the left edge hit the check box and sixty hit the text beside it.
    const QRect row = list->visualItemRect(list->topLevelItem(1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(row.left() + 8, row.center().y()));
    EXPECT_EQ(Row(1).Enabled, 1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(row.left() + 60, row.center().y()));
    EXPECT_EQ(Row(1).Enabled, 1) << "a click on the text only selects";
    EXPECT_EQ(page.CurrentRow(), 1);
}

// ---------------------------------------------------------------------------------------------
// The sheet through the document.

class SessionSheetTest : public ReportTest
{
};

TEST_F(SessionSheetTest, TheSheetShowsTheSessionAndOkTakesItsNamesAndLimits)
{
    CRecSession *s = AddSession();
    int pages = 0;
    // The handler runs inside ShowSessionProperties, in place of the modal loop, so it has to be
    // set before that call. What it changes through the sheet is applied only if it returns IDOK.
    commands.onSheet = [&](COptionsAndParamsPropSheet &sheet) {
        ShowPages(sheet);
        pages = sheet.PageCount();
        EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Propiedades de la sesión"));
        EXPECT_EQ(sheet.m_sessionPage.InstrumentEdit()->text(), QStringLiteral("Logger 7"));
        EXPECT_EQ(sheet.m_sessionPage.LocationEdit()->text(), QStringLiteral("Sala de calderas"));
        EXPECT_EQ(sheet.m_sessionPage.SessionEdit()->text(), QStringLiteral("Caldera"));
        EXPECT_EQ(sheet.m_operatorPage.Edit(1242)->text(), QStringLiteral("Ana"));
        EXPECT_TRUE(sheet.m_operatorPage.Edit(1242)->isReadOnly());
        EXPECT_EQ(sheet.m_sitePage.Edit(1239)->text(), QStringLiteral("Planta norte"));
        // The rows come from the alarms: above 12.34 on the first channel.
        EXPECT_EQ(sheet.m_exceptionPage.m_limits.size(), 2u);
        EXPECT_EQ(sheet.m_exceptionPage.m_limits[0].Enabled, 1);
        EXPECT_DOUBLE_EQ(sheet.m_exceptionPage.m_limits[0].UpperLimit, 12.34);
        sheet.m_sessionPage.SessionEdit()->setText(QStringLiteral("Caldera 2"));
        sheet.m_exceptionPage.OnRowClicked(0, false);
        sheet.m_exceptionPage.UpperEdit()->setText(QStringLiteral("20.5"));
        // setText is not typing and does not emit textEdited, so the test calls the page's handler
        // itself to have the new text taken into the row.
        sheet.m_exceptionPage.OnEditChange();
        // The sheet's own OK moves the page contents over first; the returned IDOK then tells the
        // command to apply them to the session.
        sheet.OnOK();
        return IDOK;
    };
    // The session's name here is its file path, separate from the name in its configuration that
    // the sheet edits. Mixing them up would make the next save go to a file called after the new
    // title.
    s->SetSessionName(QStringLiteral("/datos/caldera.snx"));
    doc.ShowSessionProperties(s->GetSessionId());
    EXPECT_EQ(pages, 5);
    EXPECT_EQ(s->GetConfig()->SessionName, QStringLiteral("Caldera 2"));
    // The session's file stays where it is: saving goes there again.
    EXPECT_EQ(s->GetSessionName(), QStringLiteral("/datos/caldera.snx"));
    EXPECT_EQ(s->GetDisplayName(), QStringLiteral("Caldera 2"));
    ASSERT_EQ(s->GetExceptionLimits().size(), 2u);
    EXPECT_DOUBLE_EQ(s->GetExceptionLimits()[0].UpperLimit, 20.5);
    // The edited limit goes to two places, the session's exception rows and the alarm row of the
    // channel, where it replaces 12.34. They must agree, because the rows were made from the
    // alarms.
    EXPECT_DOUBLE_EQ(s->GetConfig()->FunctionTable.Channels[0].HighLimit, 20.5);
    EXPECT_TRUE(s->m_modified);
}

TEST_F(SessionSheetTest, EditedLimitsSurviveTheNextOpeningAndACancel)
{
    CRecSession *s = AddSession();
    // These rows differ from what the channel's alarms would give (12.34 and -3.25). If the sheet
    // rebuilt its rows from the alarms on opening, the check for -7.5 would catch it.
    std::vector<ExceptionLimitType> edited = {Limit("V1", 3, 40.125, -7.5, 1, 1), Limit("V2", 1, 0, -1.5, 1)};
    ASSERT_TRUE(s->BuildExceptionSpec(edited));
    // Building the rows may count as a change, so the flag is cleared to make sure that a later
    // true comes from the sheet alone.
    s->m_modified = false;
    for (bool exceptionOnly : {false, true}) {
        std::vector<ExceptionLimitType> shown;
        commands.onSheet = [&](COptionsAndParamsPropSheet &sheet) {
            ShowPages(sheet);
            EXPECT_EQ(sheet.PageCount(), exceptionOnly ? 1 : 5);
            sheet.m_exceptionPage.OnRowClicked(0, false);
            sheet.m_exceptionPage.UpperEdit()->setText(QStringLiteral("99"));
            sheet.m_exceptionPage.OnEditChange();
            // Copied out because the rows belong to the sheet, which is gone once the command
            // returns.
            shown = sheet.m_exceptionPage.m_limits;
            return IDCANCEL;
        };
        if (exceptionOnly)
            doc.EditExceptionLimits(s->GetSessionId());
        else
            doc.ShowSessionProperties(s->GetSessionId());
        SCOPED_TRACE(exceptionOnly);
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_DOUBLE_EQ(shown[0].LowerLimit, -7.5) << "the sheet shows the session's own rows";
        EXPECT_EQ(s->GetExceptionLimits(), edited) << "Cancel leaves them as they were";
        EXPECT_FALSE(s->m_modified);
    }
    // The exception page alone: OK takes the edit.
    commands.onSheet = [&](COptionsAndParamsPropSheet &sheet) {
        ShowPages(sheet);
        sheet.m_exceptionPage.OnRowClicked(1, false);
        sheet.m_exceptionPage.LowerEdit()->setText(QStringLiteral("-2.125"));
        sheet.m_exceptionPage.OnEditChange();
        sheet.OnOK();
        return IDOK;
    };
    doc.EditExceptionLimits(s->GetSessionId());
    EXPECT_DOUBLE_EQ(s->GetExceptionLimits()[1].LowerLimit, -2.125);
    // The row that was not edited keeps all three decimals, although its description shows only
    // one.
    EXPECT_DOUBLE_EQ(s->GetExceptionLimits()[0].UpperLimit, 40.125);
    EXPECT_TRUE(s->m_modified);
}

// A limit OK refuses keeps the sheet open on the exception page, and takes nothing over:
// neither the limits nor the report page's period.
TEST_F(SessionSheetTest, ARefusedLimitKeepsTheSheetOpenOnItsPage)
{
    CRecSession *s = AddSession();
    // A copy, not a reference, since it is compared after the command has had its chance to change
    // the rows.
    const std::vector<ExceptionLimitType> before = s->GetExceptionLimits();
    bool open = false, onPage = false;
    commands.onSheet = [&](COptionsAndParamsPropSheet &sheet) {
        ShowPages(sheet);
        sheet.m_exceptionPage.OnRowClicked(0, false);
        sheet.m_exceptionPage.UpperEdit()->setText(QStringLiteral("abc"));
        sheet.m_exceptionPage.OnEditChange();
        // Leaves the exception page before OK, so that finding it in front afterwards proves that
        // the refusal brought it there.
        sheet.Tabs()->setCurrentIndex(0);
        sheet.OnOK();
        // Read while the handler still runs, as the sheet does not exist after the command.
        // Returning IDCANCEL then ends the scripted dialog, which would otherwise wait for the
        // user.
        open = sheet.isVisible() && sheet.result() != QDialog::Accepted;
        onPage = sheet.Tabs()->currentWidget() == &sheet.m_exceptionPage;
        return IDCANCEL;
    };
    doc.ShowSessionProperties(s->GetSessionId());
    EXPECT_TRUE(open);
    EXPECT_TRUE(onPage);
    ASSERT_EQ(messages.Count(), 1);
    // Sixteen characters cover the fixed start of the message; accented letters count as one each
    // in a QString.
    EXPECT_EQ(messages.Shown()[0].text.left(16), QString::fromUtf8("Límite no válido"));
    EXPECT_EQ(messages.Shown()[0].caption, GetAppCaption());
    EXPECT_EQ(s->GetExceptionLimits(), before);
}

TEST_F(SessionSheetTest, ConfigurationsWithoutExceptionLimitsGetFourPages)
{
    // The first channel still has an alarm type and limits, so it is the capability of 0 that
    // removes the exception page and takes the count from five to four.
    CRecSession *s = AddSession(QStringLiteral("Sin alarmas"), 0);
    // Starts at -1 so that a handler that was not called cannot pass for a page count.
    int pages = -1;
    commands.onSheet = [&](COptionsAndParamsPropSheet &sheet) {
        ShowPages(sheet);
        pages = sheet.PageCount();
        return IDCANCEL;
    };
    doc.ShowSessionProperties(s->GetSessionId());
    EXPECT_EQ(pages, 4);
    EXPECT_FALSE(s->m_modified);
    EXPECT_EQ(s->GetDisplayName(), QStringLiteral("Sin alarmas"));
}

TEST_F(SessionSheetTest, TheAddressButtonKeepsTheSavedTextsAfterACancelButNotTheHeader)
{
    CRecSession *s = AddSession();
    tree.selected = s->GetSessionId();
    SessionPropertiesType saved;
    saved.OperatorName = QStringLiteral("Luis");
    saved.SiteName = QStringLiteral("Planta sur");
    ASSERT_TRUE(SaveSessionPropertiesToRegistry(saved));
    QString shownAfterEdit;
    commands.onSheet = [&](COptionsAndParamsPropSheet &sheet) {
        ShowPages(sheet);
        // The address-book dialog is the closed library's; here it keeps what the profile holds.
        sheet.m_operatorPage.m_pDoc = nullptr;
        // Fills the header the sheet works on, not the session's. OnActivate then shows it, and
        // after the cancel the session must still say Ana while the profile says Luis.
        LoadSessionProperties(sheet.m_header);
        sheet.m_operatorPage.OnActivate();
        shownAfterEdit = sheet.m_operatorPage.Edit(1242)->text();
        return IDCANCEL;
    };
    doc.ShowSessionProperties(s->GetSessionId());
    EXPECT_EQ(shownAfterEdit, QStringLiteral("Luis"));
    EXPECT_EQ(s->Header().OperatorName, QStringLiteral("Ana"));
    EXPECT_EQ(LoadSessionProperties().OperatorName, QStringLiteral("Luis"));
}

// ---------------------------------------------------------------------------------------------
// The report page.

class ReportPageTest : public ReportTest
{
protected:
    // One point a second, 200 points.
    CRecSession *LongSession()
    {
        CRecSession *s = doc.CreateSession();
        ConfigStat stat = sessionfx::MakeConfigStat(sessionfx::kModel, {1});
        CChannelInfo &series = stat.Channels[0].Series;
        // Drops the points the fixture made, so that point k lies exactly k seconds after the
        // start. The series belongs to the local stat and has to be complete before SetSessionData
        // hands it to the session.
        series.RemoveAllDataPoints();
        series.AddNewRecord(CTime(1600000000), 0.0);
        for (int k = 0; k < 200; ++k)
            series.AddValue(k);
        s->SetSessionData(stat);
        return s;
    }
    // n points from 1600000000 s + fraction, one every step seconds.
    CRecSession *SteppedSession(double fraction, double step, int n)
    {
        CRecSession *s = doc.CreateSession();
        ConfigStat stat = sessionfx::MakeConfigStat(sessionfx::kModel, {1});
        CChannelInfo &series = stat.Channels[0].Series;
        series.RemoveAllDataPoints();
        // The step is set before the record is added and filled. With fraction 0.6 and step 0.25
        // the points lie at 0.6, 0.85, 1.1, 1.35, 1.6, 1.85 and 2.1 seconds.
        series.SetSampleStep(step);
        series.AddNewRecord(CTime(1600000000), fraction);
        for (int k = 0; k < n; ++k)
            series.AddValue(k);
        s->SetSessionData(stat);
        return s;
    }
    // The second a picker would show for point p: the fraction is fetched but left out. Points
    // closer than a second apart can therefore share one shown time, as those at 1.1 and 1.85 do.
    static CTime Shown(const CChannelInfo &series, int p)
    {
        CTime t;
        double f = 0.0;
        series.GetDatapointTime(t, f, p);
        return t;
    }
};

struct Spacing
{
    // Both in seconds: the offset of the first point from a whole second, and the distance between
    // points.
    double fraction, step;
};
// Points at whole seconds and between them, a second apart, closer and farther.
const Spacing kSpacings[] = {{0.0, 1.0}, {0.5, 1.0}, {0.999, 1.0}, {0.6, 0.25}, {0.25, 2.5}, {0.75, 600.0}};

// OK after OK, with the page never shown, shown and left, or shown with its pickers set again
// to the seconds they show, leaves the report range where it was.
TEST_F(ReportPageTest, TenOksInARowLeaveTheReportRangeWhereItWas)
{
    enum Visit { Never, Looked, Repicked };
    for (const Spacing &sp : kSpacings) {
        for (Visit visit : {Never, Looked, Repicked}) {
            // An inner range, the whole session, and an empty range whose last point lies before
            // its first. The empty one must survive OK as well and not be put in order.
            for (auto [first, last] : {std::pair{59, 120}, std::pair{0, 199}, std::pair{7, 6}}) {
                SCOPED_TRACE(testing::Message() << "fraction " << sp.fraction << " step " << sp.step << " visit "
                                                << visit << " range " << first << ".." << last);
                CRecSession *s = SteppedSession(sp.fraction, sp.step, 200);
                s->m_reportFirstPoint = first;
                s->m_reportLastPoint = last;
                const CChannelInfo &series = s->GetSessionData()->Channels[0].Series;
                int wantFirst = first, wantLast = last;
                // Steps under a second are left out because picking again widens the range there.
                // With fraction 0.6 and step 0.25, point 59 lies at 15.35 and shows second 15,
                // which begins with point 58 at 15.1, so the start would move to 58.
                if (visit == Repicked && sp.step >= 1.0 && first <= last) {
                    // A second that a picker shows gives back the point it showed.
                    wantFirst = CPropPageReport::PointShownFrom(series, Shown(series, first));
                    wantLast = CPropPageReport::PointShownUntil(series, Shown(series, last));
                    EXPECT_EQ(wantFirst, first);
                    EXPECT_EQ(wantLast, last);
                }
                // An error of one point in turning points into times and back would add up here,
                // as each OK starts from the range the one before it stored.
                for (int ok = 0; ok < 10; ++ok) {
                    commands.onSheet = [&](COptionsAndParamsPropSheet &sheet) {
                        // Without being shown the pages do not get the chance to initialise as
                        // they do for a user, and OK must still leave the stored range alone.
                        if (visit != Never) {
                            ShowPages(sheet);
                            sheet.Tabs()->setCurrentWidget(&sheet.m_reportPage);
                            QApplication::processEvents();
                        }
                        if (visit == Repicked && sp.step >= 1.0 && first <= last) {
                            CPropPageReport &page = sheet.m_reportPage;
                            page.OnPeriodStartChanged(page.m_PeriodStart);
                            page.OnPeriodEndChanged(page.m_PeriodEnd);
                        }
                        sheet.OnOK();
                        return IDOK;
                    };
                    doc.ShowSessionProperties(s->GetSessionId());
                    ASSERT_EQ(s->m_reportFirstPoint, wantFirst) << "after OK " << ok + 1;
                    ASSERT_EQ(s->m_reportLastPoint, wantLast) << "after OK " << ok + 1;
                }
                // Each combination gets its own session, so no range is carried over. The series
                // reference above ends with it.
                doc.CloseSession(s);
            }
        }
    }
}

// A picked start is the first point the pickers show at or after it, a picked end the last one
// at or before it: OK stores the point whose second the picker showed.
TEST_F(ReportPageTest, APickedTimeIsThePointShownAtIt)
{
    for (const Spacing &sp : kSpacings) {
        SCOPED_TRACE(testing::Message() << "fraction " << sp.fraction << " step " << sp.step);
        CRecSession *s = SteppedSession(sp.fraction, sp.step, 50);
        const CChannelInfo &series = s->GetSessionData()->Channels[0].Series;
        for (int p = 0; p < 50; ++p) {
            const CTime t = Shown(series, p);
            // Finds the run of points that share the shown second of p. With fraction 0.6 and step
            // 0.25, point 3 shows second 1 together with points 2 to 5, so a picked start must
            // give 2 and a picked end 5.
            int from = p, until = p;
            while (from > 0 && Shown(series, from - 1) == t)
                --from;
            while (until < 49 && Shown(series, until + 1) == t)
                ++until;
            // Through the page: the start picked at the point's second, then the end.
            if (t < Shown(series, 49)) {
                CPropPageReport page;
                page.LoadFromSession(s);
                page.OnPeriodStartChanged(t);
                page.OnOK(&doc);
                EXPECT_EQ(s->m_reportFirstPoint, from) << p;
                // The end is whatever the previous turn stored, possibly pushed on by the new
                // start, so the expected count is worked out from the stored end. An end before
                // the start counts as 0.
                EXPECT_EQ(page.m_nMeasurements, std::max(0, s->m_reportLastPoint - from + 1)) << p;
            }
            if (Shown(series, 0) < t) {
                CPropPageReport page;
                page.LoadFromSession(s);
                // The block above stored p as the start. Moving it back to the first point keeps
                // the picked end from colliding with it and shifting the period.
                page.OnPeriodStartChanged(Shown(series, 0));
                page.OnPeriodEndChanged(t);
                page.OnOK(&doc);
                EXPECT_EQ(s->m_reportLastPoint, until) << p;
            }
        }
        doc.CloseSession(s);
    }
}

// The same rule alone, between shown seconds and for points out of time order.
TEST_F(ReportPageTest, PickedTimesBetweenPointsAndOutOfOrder)
{
    for (const Spacing &sp : kSpacings) {
        SCOPED_TRACE(testing::Message() << "fraction " << sp.fraction << " step " << sp.step);
        CRecSession *s = SteppedSession(sp.fraction, sp.step, 50);
        const CChannelInfo &series = s->GetSessionData()->Channels[0].Series;
        for (int p = 0; p + 1 < 50; ++p) {
            const CTime t = Shown(series, p);
            // A second between two shown ones: the next point for a start, the previous for an end.
            if (Shown(series, p + 1) - t > 1) {
                EXPECT_EQ(CPropPageReport::PointShownFrom(series, t + 1), p + 1);
                EXPECT_EQ(CPropPageReport::PointShownUntil(series, t + 1), p);
            }
        }
        // Times outside the session fall back to its last or first point, so the result is a valid
        // index in both directions.
        EXPECT_EQ(CPropPageReport::PointShownFrom(series, Shown(series, 49) + 5), 49);
        EXPECT_EQ(CPropPageReport::PointShownUntil(series, Shown(series, 0) - 5), 0);
        doc.CloseSession(s);
    }
    // A clock set back: the second record starts before the first one ends.
    CRecSession *s = doc.CreateSession();
    ConfigStat stat = sessionfx::MakeConfigStat(sessionfx::kModel, {1});
    CChannelInfo &series = stat.Channels[0].Series;
    series.RemoveAllDataPoints();
    series.SetSampleStep(1.0);
    // Points 0 to 9 show seconds 100 to 109 and points 10 to 19 show seconds 0 to 9, counted from
    // 1600000000.
    series.AddNewRecord(CTime(1600000100), 0.5);
    for (int k = 0; k < 10; ++k)
        series.AddValue(k);
    series.AddNewRecord(CTime(1600000000), 0.5);
    for (int k = 0; k < 10; ++k)
        series.AddValue(k);
    s->SetSessionData(stat);
    const CChannelInfo &stored = s->GetSessionData()->Channels[0].Series;
    // Guards the checks below: with points in time order they would not test the case they are
    // meant for.
    ASSERT_FALSE(stored.IsTimeOrdered());
    // First and last go by index, not by time. The first point at or after second 105 is 5, but
    // the last at or before it is 19, which shows second 9. A binary search over the times would
    // miss this.
    EXPECT_EQ(CPropPageReport::PointShownFrom(stored, CTime(1600000105)), 5);
    EXPECT_EQ(CPropPageReport::PointShownUntil(stored, CTime(1600000105)), 19);
    // Point 0 already shows second 100, so it is the first at or after second 3. The last at or
    // before it is 13, the fourth point of the second record.
    EXPECT_EQ(CPropPageReport::PointShownFrom(stored, CTime(1600000003)), 0);
    EXPECT_EQ(CPropPageReport::PointShownUntil(stored, CTime(1600000003)), 13);
}

TEST_F(ReportPageTest, EstimatePagesAreWholeTablesOfFortyFourRows)
{
    // The count is rounded up: 44 rows fill one page, the 45th opens a second one, and no rows
    // need no page.
    struct Case { int n; int pages; } cases[] = {{0, 0}, {1, 1}, {44, 1}, {45, 2}, {88, 2}, {89, 3}};
    for (const Case &c : cases)
        EXPECT_EQ(CPropPageReport::PageCount(c.n), c.pages) << c.n;
}

// The period counts its first and its last point: a whole session of n points is n measures.
TEST_F(ReportPageTest, TheEstimateCountsEveryPointOfThePeriod)
{
    CRecSession *s = LongSession();
    const int points = s->GetSessionData()->Channels[0].Series.GetNumDatapoints();
    // A range of 0..0 is read as no stored period, so it gives all 200 points, while 7..7 is a
    // period of one. From 10 on there are 190 points, and 190 rows over 44 make 5 pages.
    struct Case { int first; int last; int measures; int pages; } cases[] = {
        {0, 0, points, 5},   // no period stored: the whole session
        {0, 43, 44, 1},
        {0, 44, 45, 2},
        {7, 7, 1, 1},
        {10, points - 1, points - 10, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
        s->m_reportFirstPoint = c.first;
        s->m_reportLastPoint = c.last;
        CPropPageReport page;
        page.LoadFromSession(s);
        EXPECT_EQ(page.m_nMeasurements, c.measures);
        EXPECT_EQ(page.m_nPages, c.pages);
        EXPECT_EQ(page.m_strEstimate, QStringLiteral("El periodo seleccionado contiene %1 medidas, que producirán una tabla de %2 "
                                                     "páginas en un informe DOCX.").arg(c.measures).arg(c.pages));
        // Whole duration replaces whatever period was loaded, so the count goes back to all points
        // in each case.
        page.OnWholeDuration();
        EXPECT_EQ(page.m_nMeasurements, points);
    }
    // A missing series counts as no measures, whatever range is asked for.
    EXPECT_EQ(CPropPageReport::MeasurementCount(nullptr, 0, 5), 0);
}

TEST_F(ReportPageTest, ThePeriodStaysInsideTheSessionAndOkStoresIt)
{
    CRecSession *s = LongSession();
    s->m_reportFirstPoint = 10;
    s->m_reportLastPoint = 54;
    CPropPageReport page;
    page.LoadFromSession(s);
    EXPECT_EQ(page.m_nMeasurements, 45);
    EXPECT_EQ(page.m_nPages, 2);
    EXPECT_EQ(page.m_strEstimate,
              QStringLiteral("El periodo seleccionado contiene 45 medidas, que producirán una tabla de 2 páginas en un informe DOCX."));
    page.show();
    QApplication::processEvents();
    // The points are one second apart from here with no fraction, so an offset in seconds is also
    // a point index.
    const CTime t0(1600000000);
    // The cases form one chain: each starts from the period the one before left, the first from
    // 10..54. Start 60 passes the end at 54 and pushes it to 61; later an end at 20 falls before
    // the start at 198 and pulls it to 19. Adding or moving a row changes what the following ones
    // expect.
    struct Case { bool start; std::int64_t at; std::int64_t wantStart; std::int64_t wantEnd; } cases[] = {
        {true, -100, 0, 54},       // before the session: the session's start
        {true, 60, 60, 61},        // at or after the end: one second more
        {true, 500, 198, 199},     // and never past the session's end
        {false, 900, 198, 199},    // the end after the session: its end
        {false, 20, 19, 20},       // before the start: the start one second earlier
        {true, 0, 0, 20},
        {false, 0, 0, 1},          // and never before the session's start
    };
    for (const Case &c : cases) {
        if (c.start)
            page.OnPeriodStartChanged(t0 + c.at);
        else
            page.OnPeriodEndChanged(t0 + c.at);
        SCOPED_TRACE(c.at);
        EXPECT_EQ(page.m_PeriodStart.GetTime() - t0.GetTime(), c.wantStart);
        EXPECT_EQ(page.m_PeriodEnd.GetTime() - t0.GetTime(), c.wantEnd);
    }
    page.OnWholeDuration();
    EXPECT_EQ(page.m_nMeasurements, 200);
    EXPECT_EQ(page.m_nPages, 5);
    // With the end still at 199, points 100 to 199 make 100 measures, both ends counted.
    page.OnPeriodStartChanged(t0 + 100);
    EXPECT_EQ(page.m_nMeasurements, 100) << "the estimate counts the points OK stores";
    page.IncludeSessionCheck()->click();
    // Replaces the file dialog, which would block the test, with a ready answer. The path is only
    // passed on as text.
    page.m_browse = [] { return QStringLiteral("/tmp/foto.png"); };
    page.OnBrowse();
    // The period, the tick and the picture reach the session through this call, and the document
    // is passed so that its count of checked sessions follows.
    page.OnOK(&doc);
    EXPECT_EQ(s->m_reportFirstPoint, 100);
    EXPECT_EQ(s->m_reportLastPoint, 199);
    EXPECT_TRUE(s->m_checked);
    EXPECT_EQ(doc.CheckedSessionCount(), 1);
    EXPECT_EQ(s->GetPicturePath(), QStringLiteral("/tmp/foto.png"));
}

TEST_F(ReportPageTest, CancellingTheSheetLeavesTheReportSettings)
{
    CRecSession *s = LongSession();
    commands.onSheet = [&](COptionsAndParamsPropSheet &sheet) {
        ShowPages(sheet);
        sheet.m_reportPage.OnPeriodStartChanged(CTime(1600000050));
        sheet.m_reportPage.IncludeSessionCheck()->click();
        return IDCANCEL;
    };
    doc.ShowSessionProperties(s->GetSessionId());
    // The test does not set a range itself: 0..199 is what the session holds once its 200 points
    // are in, and the start picked at second 50 must not replace it.
    EXPECT_EQ(s->m_reportFirstPoint, 0);
    EXPECT_EQ(s->m_reportLastPoint, 199);
    EXPECT_FALSE(s->m_checked);
}

} // namespace
