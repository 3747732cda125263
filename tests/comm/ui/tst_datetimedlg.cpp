// The date/time dialog and the firmware update list.

#include "TestSupport.h"

#include "comm/ui/DateTimeDlg.h"
#include "comm/ui/FirmwareUpdateListDlg.h"
#include "data/InstConfig.h"
#include "util/MessageBox.h"
#include "util/NumberLocale.h"
#include "util/ui/HelpLayer.h"

#include <QApplication>
#include <QDateEdit>
#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QListWidget>
#include <QPushButton>
#include <QLineEdit>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

namespace {

// Drives the date/time dialog and the firmware list mostly through their real modal loops. A test
// sets the dialog's members, and RunWith queues a lambda that finds controls by object name, works
// them and clicks a button that ends the loop. The result code and the members are then checked,
// since that is where the dialog leaves its answer. The clock is fixed for each test, so the
// synchronised time can be compared exactly. The typing tests also need an active window and real
// focus, because their keys go to whichever widget has it.
constexpr std::int64_t kNow = 1767225600 + 3 * 3600 + 25 * 60 + 7; // 2026-01-01 03:25:07 UTC
std::int64_t FixedNow() { return kNow; }

class DialogsTest : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        CInstConfig::SetNowFunction(&FixedNow);
    }
    void TearDown() override
    {
        // Both hooks are set through global calls and would outlive the test. The F1 test's opener
        // also captures a local vector by reference, which is gone once its body returns.
        CInstConfig::SetNowFunction(nullptr);
        SetHelpOpener({});
        AppTest::TearDown();
    }
    // Runs the dialog's modal loop with `act` queued as its first event.
    template <class D> static int RunWith(D &dlg, std::function<void()> act)
    {
        // The zero timer cannot fire before DoModal starts handling events, so the lambda finds
        // the dialog already running. It has to end by clicking a closing button, or DoModal would
        // go on waiting and the test would hang.
        QTimer::singleShot(0, &dlg, std::move(act));
        return dlg.DoModal();
    }
};

TEST_F(DialogsTest, SyncEndsAtOnceWithThePcTime)
{
    CDateTimeDlg dlg;
    // Ten days before the fixed clock, with the date picker then moved to 2030: m_date can equal
    // kNow at the end only if the value came from the clock, not from the start value or the
    // picker.
    dlg.m_date = dlg.m_time = kNow - 10 * 86400;
    const int result = RunWith(dlg, [&] {
        dlg.findChild<QDateEdit *>(QString::number(CDateTimeDlg::IDC_DATE))->setDate(QDate(2030, 5, 5));
        dlg.findChild<QPushButton *>(QString::number(CDateTimeDlg::IDC_SYNC))->click();
    });
    // Nothing clicked OK here: the sync button by itself closes the dialog with IDOK.
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dlg.m_bSyncWithComputer, 1);
    EXPECT_EQ(dlg.m_date, kNow);
    EXPECT_EQ(dlg.m_time, kNow);
}

TEST_F(DialogsTest, AcceptTakesThePickers)
{
    CDateTimeDlg dlg;
    dlg.m_date = dlg.m_time = kNow;
    const int result = RunWith(dlg, [&] {
        dlg.findChild<QDateEdit *>(QString::number(CDateTimeDlg::IDC_DATE))->setDate(QDate(2026, 3, 4));
        dlg.findChild<QTimeEdit *>(QString::number(CDateTimeDlg::IDC_TIME))->setTime(QTime(10, 20, 30));
        dlg.findChild<QPushButton *>(QString::number(IDOK))->click();
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dlg.m_bSyncWithComputer, 0);
    // The dialog answers with two separate second counts. Only the day of m_date and the time of
    // day of m_time are checked, both read as local time; the other half of each is left open.
    const QDateTime date = QDateTime::fromSecsSinceEpoch(dlg.m_date);
    const QDateTime time = QDateTime::fromSecsSinceEpoch(dlg.m_time);
    EXPECT_EQ(date.date(), QDate(2026, 3, 4));
    EXPECT_EQ(time.time(), QTime(10, 20, 30));
}

// A click on a field selects it and what is typed replaces it, field after field, with real
// mouse and key events on the focused picker.
TEST_F(DialogsTest, TypedFieldsTakeWhatIsTyped)
{
    // One typing run: the control id of the picker, the section to click, the keys to send, and
    // the expected date and time. Both results are given for each case, so the picker that was not
    // touched is checked too.
    struct Case {
        int picker;
        QDateTimeEdit::Section clicked;
        const char *typed;
        QDate date;
        QTime time;
    };
    const QDate day(2026, 5, 20);
    const QTime noon(12, 30, 11);
    // All cases start from 20/05/2026 12:30:11. Typing "7" on the hour gives 07:30:11, the other
    // fields kept. For "083:15", 08 fills the hour and moves on, 3 goes to the minutes, the colon
    // moves to the seconds and 15 lands there: 08:03:15. For "1/02", the slash ends the one-digit
    // day and 02 becomes the month.
    const Case cases[] = {
        {CDateTimeDlg::IDC_TIME, QDateTimeEdit::HourSection, "08:00:00", day, QTime(8, 0, 0)},
        {CDateTimeDlg::IDC_TIME, QDateTimeEdit::HourSection, "7", day, QTime(7, 30, 11)},
        {CDateTimeDlg::IDC_TIME, QDateTimeEdit::MinuteSection, "05:09", day, QTime(12, 5, 9)},
        {CDateTimeDlg::IDC_TIME, QDateTimeEdit::SecondSection, "42", day, QTime(12, 30, 42)},
        // One digit that could still take a second one stays in its field: the separator moves on.
        {CDateTimeDlg::IDC_TIME, QDateTimeEdit::HourSection, "1:45", day, QTime(1, 45, 11)},
        // A digit that stays in its field after one that moved on: the separator after it counts.
        {CDateTimeDlg::IDC_TIME, QDateTimeEdit::HourSection, "083:15", day, QTime(8, 3, 15)},
        {CDateTimeDlg::IDC_DATE, QDateTimeEdit::DaySection, "1/02", QDate(2026, 2, 1), noon},
        {CDateTimeDlg::IDC_DATE, QDateTimeEdit::DaySection, "07", QDate(2026, 5, 7), noon},
        {CDateTimeDlg::IDC_DATE, QDateTimeEdit::MonthSection, "03", QDate(2026, 3, 20), noon},
        {CDateTimeDlg::IDC_DATE, QDateTimeEdit::YearSection, "2031", QDate(2031, 5, 20), noon},
    };
    // The fields in a Spanish user's order, all of them numbers: day, month, year.
    const ScopedNumberLocale spanish(QLocale(QLocale::Spanish, QLocale::Spain));
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " in section " + std::to_string(int(c.clicked)));
        // A new dialog for each case, so that no half-typed field or section is carried over from
        // the one before.
        CDateTimeDlg dlg;
        dlg.m_date = dlg.m_time = QDateTime(day, noon).toSecsSinceEpoch();
        bool clicked = false;
        const int result = RunWith(dlg, [&] {
            auto *edit = dlg.findChild<QDateTimeEdit *>(QString::number(c.picker));
            auto *line = edit->findChild<QLineEdit *>();
            // Without an active window there may be no focus widget to type into. EXPECT is used
            // because a failed ASSERT would return from the lambda before the OK click and leave
            // the modal loop running.
            EXPECT_TRUE(QTest::qWaitForWindowActive(&dlg));
            // Across the field until a click on a digit lands in the wanted section.
            const QString text = line->text();
            for (int x = 0; x < line->width() && !clicked; ++x) {
                const QPoint at(x, line->height() / 2);
                const int pos = line->cursorPositionAt(at);
                // The position is a gap between characters, so the character to its left is looked
                // at. In "12:30:11" position 3 follows a colon and is skipped, while position 0
                // has nothing to its left and would index before the text.
                if (pos <= 0 || !text[pos - 1].isDigit())
                    continue;
                QTest::mouseClick(line, Qt::LeftButton, Qt::NoModifier, at);
                // Clicks go from left to right and stop at the first one that lands in the wanted
                // section. Earlier clicks in other sections do no harm, as each click selects
                // anew.
                clicked = edit->currentSection() == c.clicked;
            }
            // As a keyboard types them: a separator with Shift held.
            QWidget *focus = QApplication::focusWidget();
            for (const char ch : std::string(c.typed)) {
                if (ch >= '0' && ch <= '9') {
                    QTest::keyClick(focus, ch);
                    continue;
                }
                // Shift goes down and up as key events of its own, so the picker must also leave
                // its selection and typing state alone when it sees a bare modifier.
                QTest::keyPress(focus, Qt::Key_Shift);
                QTest::keyClick(focus, ch, Qt::ShiftModifier);
                QTest::keyRelease(focus, Qt::Key_Shift);
            }
            dlg.findChild<QPushButton *>(QString::number(IDOK))->click();
        });
        // If no click reached the section, the keys went to another field and the value checks
        // below would mislead; this failure names the real cause.
        EXPECT_TRUE(clicked);
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(QDateTime::fromSecsSinceEpoch(dlg.m_date).date(), c.date);
        EXPECT_EQ(QDateTime::fromSecsSinceEpoch(dlg.m_time).time(), c.time);
    }
}

// A drag across the fields keeps what it selected, so that typing replaces all of it; and a
// picker the focus comes back to by the keyboard takes a separator as a separator again,
// whatever was typed before it left.
TEST_F(DialogsTest, DragSelectionAndRefocusKeepTheTypingRules)
{
    const ScopedNumberLocale spanish(QLocale(QLocale::Spanish, QLocale::Spain));
    const QDateTime start(QDate(2026, 5, 20), QTime(12, 30, 11));
    auto type = [](const char *typed) {
        QWidget *focus = QApplication::focusWidget();
        for (const char ch : std::string(typed)) {
            if (ch >= '0' && ch <= '9') {
                QTest::keyClick(focus, ch);
                continue;
            }
            QTest::keyPress(focus, Qt::Key_Shift);
            QTest::keyClick(focus, ch, Qt::ShiftModifier);
            QTest::keyRelease(focus, Qt::Key_Shift);
        }
    };
    // Clicks digits from the left until the picker reports the hour section. Returns false if none
    // did, which the caller checks after the loop has ended.
    auto clickHour = [](QDateTimeEdit *edit) {
        QLineEdit *line = edit->findChild<QLineEdit *>();
        for (int x = 0; x < line->width(); ++x) {
            const QPoint at(x, line->height() / 2);
            const int pos = line->cursorPositionAt(at);
            if (pos <= 0 || !line->text()[pos - 1].isDigit())
                continue;
            QTest::mouseClick(line, Qt::LeftButton, Qt::NoModifier, at);
            if (edit->currentSection() == QDateTimeEdit::HourSection)
                return true;
        }
        return false;
    };

    {
        SCOPED_TRACE("drag");
        CDateTimeDlg dlg;
        dlg.m_date = dlg.m_time = start.toSecsSinceEpoch();
        QString selected;
        RunWith(dlg, [&] {
            auto *edit = dlg.findChild<QDateTimeEdit *>(QString::number(CDateTimeDlg::IDC_TIME));
            QLineEdit *line = edit->findChild<QLineEdit *>();
            EXPECT_TRUE(QTest::qWaitForWindowActive(&dlg));
            edit->setFocus(Qt::MouseFocusReason);
            // From the first character to past the last one, the button held.
            int right = 0;
            // Finds the first x whose nearest cursor position lies after the last character,
            // position 8 for "12:30:11". If there is none, right stays 0 and the selection check
            // fails.
            for (int x = 0; x < line->width(); ++x)
                if (line->cursorPositionAt(QPoint(x, line->height() / 2)) == line->text().size()) {
                    right = x;
                    break;
                }
            int left = 0;
            // Stops at the first x that maps to position 0; the bound by right keeps the search
            // finite.
            while (left < right && line->cursorPositionAt(QPoint(left, line->height() / 2)) > 0)
                ++left;
            const QPoint first(left, line->height() / 2);
            const QPoint to(right, line->height() / 2);
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(first), line->mapToGlobal(QPointF(first)), Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(line, &press);
            // A move event names no button as changed; only the held-buttons argument says that
            // the left one is still down. Without it the line edit would not extend the selection.
            QMouseEvent move(QEvent::MouseMove, QPointF(to), line->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(line, &move);
            QMouseEvent release(QEvent::MouseButtonRelease, QPointF(to), line->mapToGlobal(QPointF(to)), Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(line, &release);
            selected = line->selectedText();
            dlg.findChild<QPushButton *>(QString::number(IDCANCEL))->click();
        });
        // The whole text with its separators has to survive the release: had the picker reduced
        // the selection to one section, only two digits would be left here.
        EXPECT_EQ(selected, QStringLiteral("12:30:11"));
    }
    {
        SCOPED_TRACE("focus back by Tab");
        CDateTimeDlg dlg;
        dlg.m_date = dlg.m_time = start.toSecsSinceEpoch();
        bool clicked = false;
        const int result = RunWith(dlg, [&] {
            auto *date = dlg.findChild<QDateTimeEdit *>(QString::number(CDateTimeDlg::IDC_DATE));
            auto *time = dlg.findChild<QDateTimeEdit *>(QString::number(CDateTimeDlg::IDC_TIME));
            EXPECT_TRUE(QTest::qWaitForWindowActive(&dlg));
            clicked = clickHour(time);
            // The hour filled moves on to the minutes; the focus leaves before the separator.
            type("08");
            date->setFocus(Qt::TabFocusReason);
            time->setFocus(Qt::TabFocusReason);
            // Typing "08" had moved on to the minutes, but the focus coming back by Tab starts at
            // the hour again. The colon must then move to the minutes, giving 08:45:11; if it were
            // swallowed as one already passed, 45 would be typed into the hour.
            EXPECT_EQ(time->currentSection(), QDateTimeEdit::HourSection);
            type(":45");
            dlg.findChild<QPushButton *>(QString::number(IDOK))->click();
        });
        EXPECT_TRUE(clicked);
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(QDateTime::fromSecsSinceEpoch(dlg.m_time).time(), QTime(8, 45, 11));
    }
}

TEST_F(DialogsTest, CancelKeepsTheValues)
{
    CDateTimeDlg dlg;
    dlg.m_date = dlg.m_time = kNow;
    const int result = RunWith(dlg, [&] {
        // The picker really changes before the cancel, so an unchanged m_date shows that
        // cancelling copies nothing back.
        dlg.findChild<QDateEdit *>(QString::number(CDateTimeDlg::IDC_DATE))->setDate(QDate(2030, 1, 1));
        dlg.findChild<QPushButton *>(QString::number(IDCANCEL))->click();
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(dlg.m_date, kNow);
    EXPECT_EQ(dlg.m_bSyncWithComputer, 0);
}

TEST_F(DialogsTest, FirmwareListShowsTheNamesInOrder)
{
    CFirmwareUpdateListDlg dlg;
    dlg.m_names = {QStringLiteral("Q207 12345"), QStringLiteral("Q541 00077")};
    // Starts at -1 so that a lambda that never ran cannot be mistaken for an empty list.
    int count = -1;
    QString second;
    const int result = RunWith(dlg, [&] {
        // The row count and text are copied out while the dialog is still open. m_names has to be
        // filled before DoModal for the rows to be there.
        count = dlg.List()->count();
        second = dlg.List()->item(1)->text();
        dlg.findChild<QPushButton *>(QString::number(IDOK))->click();
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(second, QStringLiteral("Q541 00077"));
}

TEST_F(DialogsTest, EmptyFirmwareListStillAsks)
{
    CFirmwareUpdateListDlg dlg;
    int count = -1;
    bool asked = false;
    const int result = RunWith(dlg, [&] {
        count = dlg.List()->count();
        auto *q = dlg.findChild<QLabel *>(QStringLiteral("question"));
        // A missing label gives false instead of a null dereference. Visibility has to be read
        // inside the loop, as the label is only visible while its dialog is shown.
        asked = q && q->isVisible() && q->text().contains(QStringLiteral("¿Desea abrir"));
        dlg.findChild<QPushButton *>(QString::number(IDCANCEL))->click();
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(asked);
}

TEST_F(DialogsTest, F1OpensEachDialogsHelp)
{
    std::vector<QUrl> opened;
    // Records the address in place of opening it, and returns true to report it as handled.
    SetHelpOpener([&](const QUrl &u) { opened.push_back(u); return true; });
    CDateTimeDlg a;
    CFirmwareUpdateListDlg b;
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    // sendEvent delivers at once and does not take ownership, so the dialogs need no modal loop
    // and one event on the stack serves both.
    QApplication::sendEvent(&a, &f1);
    QApplication::sendEvent(&b, &f1);
    // ASSERT, because the lines below index the vector. The entries follow the order of sending:
    // date dialog first, firmware list second.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], HelpContextUrl(0x20081));
    EXPECT_EQ(opened[1], HelpContextUrl(0x2015C));
}

} // namespace
