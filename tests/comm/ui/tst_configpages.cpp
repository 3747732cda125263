// The configuration pages: controls from a configuration and back, their enable rules and
// what they refuse.

#include "SheetFakes.h"
#include "TestSupport.h"

#include "comm/ui/ConfigInstSheet.h"
#include "comm/ui/ConfigPageAlarms.h"
#include "comm/ui/ConfigPageChannel.h"
#include "comm/ui/ConfigPageGeneral.h"
#include "comm/ui/ConfigPageRecording.h"
#include "comm/ui/ConfigPageScales.h"
#include "util/NumberText.h"
#include "util/ResString.h"
#include "util/TickClock.h"
#include "util/ui/HelpLayer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <span>
#include <utility>

using namespace sheet_test;

namespace {

// 946684800 is 2000-01-01 00:00 UTC. 26 * 365 days leaves out the seven leap days from 2000 to
// 2024, so the sum is 2025-12-25, a week short of 2026. The whole expression is computed in int
// and, at 1766620800, still fits in 32 bits.
constexpr std::int64_t kNow = 946684800 + 26 * 365 * 86400; // some day in 2025, UTC

// A free function, because CInstConfig is given the address of its time source. It makes "now" the
// same value as the start times the tests store.
std::int64_t FixedNow() { return kNow; }

// Runs a real sheet with its pages over a fake link and a hand-driven tick clock. The sheet holds
// pointers to both, so it is declared after them: members are destroyed in reverse order, and the
// sheet must go first.
class PagesTest : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        CInstConfig::SetNowFunction(&FixedNow);
    }
    void TearDown() override
    {
        // The sheet goes before the global hooks are put back, so that anything its destruction
        // runs still sees the fixed time and the test's help opener.
        sheet.reset();
        // The time source and the help opener are process-wide, so one left in place would carry
        // over into later tests.
        CInstConfig::SetNowFunction(nullptr);
        SetHelpOpener({});
        AppTest::TearDown();
    }
    // Opens a full sheet on a logger of that model.
    void Open(const CInstConfig &config, int recordingOnly = 0)
    {
        // The link must have the configuration before the sheet exists, since InitSheet takes the
        // logger's state from the link. Later changes to link.config stand for the logger changing
        // by itself.
        link.config = config;
        // On a second call the new sheet is built before the old one is destroyed, so for a moment
        // both use the same link. Tests that want the old one gone first reset it themselves.
        sheet = std::make_unique<CConfigInstSheet>(&link, recordingOnly, &clock);
        // A fatal assertion inside a helper leaves only the helper. The calling test carries on,
        // with a sheet that did not initialise.
        ASSERT_TRUE(sheet->InitSheet());
    }
    // Finds a page's control by its identifier and gives it back as type T. Asking for plain
    // QWidget is enough where only visibility or enabling is checked.
    template <class T> T *Ctl(CConfigPage *page, int id) { return page->Control<T>(id); }
    // Gives the item texts in list order, so tests can check the first and last entries as well as
    // the count.
    static QStringList Items(QComboBox *box)
    {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out << box->itemText(i);
        return out;
    }

    CManualTickClock clock {5000};
    FakeLink link;
    std::unique_ptr<CConfigInstSheet> sheet;
};

// ---------------------------------------------------------------------------------------------
// General

TEST_F(PagesTest, GeneralWithoutBluetoothHidesPairingAndKeepsUsbLabel)
{
    // The last two numbers are the memory size and the part in use, both in pages: the FIFO test
    // below gets 2 * 4096 bytes free from 10 and 8. Three used pages here give the erase button
    // something to erase.
    Open(MakeModelConfig(5207, 1, 100, 3));
    CConfigPageGeneral *g = sheet->m_pageGeneral;
    ASSERT_TRUE(g->m_bInitialised);
    EXPECT_EQ(Ctl<QLabel>(g, CConfigPageGeneral::IDC_MODEL)->text(), QStringLiteral("Q207"));
    EXPECT_EQ(Ctl<QLabel>(g, CConfigPageGeneral::IDC_SERIAL)->text(), link.config.GetSerialNumberText());
    EXPECT_EQ(Ctl<QLabel>(g, CConfigPageGeneral::IDC_DEVNAME)->text(), QStringLiteral("Logger-7"));
    EXPECT_EQ(Ctl<QLabel>(g, CConfigPageGeneral::IDC_DEVNAME_LABEL)->text(), QStringLiteral("Nombre USB:"));
    // isVisibleTo tells whether the control would show if the page did, so a control hidden by the
    // page's rules is recognised even when the page itself is not on screen.
    EXPECT_FALSE(Ctl<QWidget>(g, CConfigPageGeneral::IDC_BT_GROUP)->isVisibleTo(g));
    EXPECT_FALSE(Ctl<QWidget>(g, CConfigPageGeneral::IDC_PAIRING)->isVisibleTo(g));
    EXPECT_TRUE(Ctl<QWidget>(g, CConfigPageGeneral::IDC_ERASE)->isEnabled());
}

TEST_F(PagesTest, GeneralWithBluetoothShowsPairingCode)
{
    Open(MakeModelConfig(5306, 1, 100, 3));
    CConfigPageGeneral *g = sheet->m_pageGeneral;
    EXPECT_EQ(Ctl<QLabel>(g, CConfigPageGeneral::IDC_PAIRING)->text(), QStringLiteral("Pairing Code : 8073"));
    EXPECT_EQ(Ctl<QLabel>(g, CConfigPageGeneral::IDC_DEVNAME_LABEL)->text(),
              LoadResString(Str::k2297_NombreBluetooth) + QLatin1Char(':'));
    EXPECT_TRUE(Ctl<QWidget>(g, CConfigPageGeneral::IDC_BT_GROUP)->isVisibleTo(g));
}

TEST_F(PagesTest, GeneralEmptyMemoryDisablesEraseAndRecordingHidesCommands)
{
    Open(MakeModelConfig(5207, 1, 100, 0));
    EXPECT_FALSE(Ctl<QWidget>(sheet->m_pageGeneral, CConfigPageGeneral::IDC_ERASE)->isEnabled());
    // The recording state is set on the link between two sheets. Dropping the first one makes sure
    // the second reads the new state from the start.
    sheet.reset();
    link.recording = true;
    Open(MakeModelConfig(5207, 1, 100, 3));
    EXPECT_FALSE(Ctl<QWidget>(sheet->m_pageGeneral, CConfigPageGeneral::IDC_ERASE)->isVisibleTo(sheet->m_pageGeneral));
    EXPECT_FALSE(Ctl<QWidget>(sheet->m_pageGeneral, CConfigPageGeneral::IDC_SET_CLOCK)
                     ->isVisibleTo(sheet->m_pageGeneral));
}

TEST_F(PagesTest, GeneralUnknownModelShowsNoModelText)
{
    CInstConfig c = MakeModelConfig(5207, 1, 100, 3);
    // Only the model number is changed after the configuration is built, so the other fields stay
    // those of a valid logger and the missing text can come only from the unknown number.
    c.InstrumentModel = 4999;
    Open(c);
    EXPECT_TRUE(Ctl<QLabel>(sheet->m_pageGeneral, CConfigPageGeneral::IDC_MODEL)->text().isEmpty());
}

TEST_F(PagesTest, EraseReplacesTheCopyAndDisablesTheButton)
{
    Open(MakeModelConfig(5207, 1, 100, 3));
    // A local edit acts as a marker. If erasing only zeroed the used memory in the sheet's copy,
    // the name would survive; its loss shows that the whole copy was replaced.
    sheet->Config().InstrumentName = QStringLiteral("edited");
    Ctl<QPushButton>(sheet->m_pageGeneral, CConfigPageGeneral::IDC_ERASE)->click();
    EXPECT_FALSE(Ctl<QWidget>(sheet->m_pageGeneral, CConfigPageGeneral::IDC_ERASE)->isEnabled());
    EXPECT_EQ(sheet->Config().GetMemoryUsed(), 0u);
    EXPECT_NE(sheet->Config().InstrumentName, QStringLiteral("edited"));
    // The suspension is a count, so zero here means that every suspension made during the erase
    // was released again. One left over would keep the keep-alive off for as long as the sheet is
    // open.
    EXPECT_EQ(sheet->m_bKeepAliveSuspended, 0);
}

// The copy takes the logger's clock when the write landed, not when the button returned; no
// keep-alive goes out in between; a refused write leaves the copy as it was; a sheet closed
// before the write landed is not touched.
TEST_F(PagesTest, SetClockTakesTheInstrumentClockIntoTheCopyOnceItLanded)
{
    struct Case { const char *name; bool written; std::int64_t added; };
    // The same steps run with both outcomes of the write. Only a successful one may move the
    // copy's clock, by the 1000 seconds the logger gains in the meantime.
    for (const Case c : {Case {"written", true, 1000}, Case {"refused", false, 0}}) {
        SCOPED_TRACE(c.name);
        Open(MakeModelConfig(5207, 1, 100, 3));
        // The link outlives the sheets of both rounds, so its counter is cleared for each one.
        link.clockSets = 0;
        const std::int64_t before = sheet->Config().InstrumentClock;
        Ctl<QPushButton>(sheet->m_pageGeneral, CConfigPageGeneral::IDC_SET_CLOCK)->click();
        EXPECT_EQ(link.clockSets, 1);
        // The link keeps the completion callback instead of running it, which holds the write in
        // flight while the next lines look at the sheet.
        ASSERT_TRUE(link.landed);
        EXPECT_EQ(sheet->m_bKeepAliveSuspended, 1);
        // The logger's clock moves after the click has returned. Had the copy been refreshed at
        // the click, it would end up at the old value and the written case would fail by 1000
        // seconds.
        link.config.InstrumentClock = before + 1000;
        EXPECT_EQ(sheet->Config().InstrumentClock, before);
        // The callback is taken out of the link before it runs, so it can run only once and the
        // next round's check for a stored callback cannot be met by an old one.
        std::exchange(link.landed, {})(c.written);
        EXPECT_EQ(sheet->Config().InstrumentClock, before + c.added);
        EXPECT_EQ(sheet->m_bKeepAliveSuspended, 0);
    }
    // Reuses the sheet of the last round to start one more write, whose completion comes only
    // after the sheet is gone.
    Ctl<QPushButton>(sheet->m_pageGeneral, CConfigPageGeneral::IDC_SET_CLOCK)->click();
    ASSERT_TRUE(link.landed);
    sheet.reset();
    // The callback now has no sheet to update and must simply return. There is nothing left to
    // compare, so the step passes by running through without touching the destroyed object.
    std::exchange(link.landed, {})(true);
}

TEST_F(PagesTest, EveryPageAnswersF1WithItsContext)
{
    std::vector<QUrl> opened;
    // The opener records the address instead of starting a browser, and returns true to report
    // that the help was opened.
    SetHelpOpener([&](const QUrl &u) { opened.push_back(u); return true; });
    Open(MakeModelConfig(5207, 2, 100, 3));
    const std::pair<CConfigPage *, int> pages[] = {
        {sheet->m_pageGeneral, 0x20088}, {sheet->m_pageRecording, 0x20089},
        {sheet->m_pageChannel, 0x2008A}, {sheet->m_pageAlarms, 0x2008B}, {sheet->m_pageScales, 0x2016D}};
    for (const auto &[page, context] : pages) {
        opened.clear();
        QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
        // sendEvent delivers at once and does not take ownership, so the event may live on the
        // stack and the opened address can be checked on the next line.
        QApplication::sendEvent(page, &f1);
        // Exactly one address means that the key is handled once, and not again by the sheet after
        // the page has answered it.
        ASSERT_EQ(opened.size(), 1u) << page->DialogId();
        EXPECT_EQ(opened[0], HelpContextUrl(context));
    }
}

// ---------------------------------------------------------------------------------------------
// Recording

TEST_F(PagesTest, StoragePeriodsStartAtTheModelsMinimum)
{
    Open(MakeModelConfig(5541, 2, 100, 0));
    sheet->ActivatePage(sheet->m_pageRecording);
    const QStringList items = Items(Ctl<QComboBox>(sheet->m_pageRecording, CConfigPageRecording::IDC_PERIOD));
    ASSERT_FALSE(items.isEmpty());
    EXPECT_EQ(items.first(), QStringLiteral("5 s"));
    // A rate outside the list is added as the last item, as the custom period test shows. Ending
    // with "1 day" therefore also means that this logger's rate needed no extra entry.
    EXPECT_EQ(items.last(), QStringLiteral("1 day"));
    EXPECT_EQ(items.size(), 16);
}

TEST_F(PagesTest, CustomPeriodAndDurationItems)
{
    // The text runs from the largest unit needed to the smallest one that is not zero: 90 s is 1
    // min 30 s, and 5400 s is 1 h 30 min with the seconds dropped. 90061 is 86400 + 3600 + 60 + 1,
    // one of each unit.
    EXPECT_EQ(CustomPeriodText(90), QStringLiteral("01:30 (min:s)"));
    EXPECT_EQ(CustomPeriodText(7), QStringLiteral("07 (s)"));
    EXPECT_EQ(CustomPeriodText(5400), QStringLiteral("01:30 (h:min)"));
    EXPECT_EQ(CustomPeriodText(86400), QStringLiteral("1 (d)"));
    EXPECT_EQ(CustomPeriodText(90061), QStringLiteral("1:01:01:01 (d:h:min:s)"));

    CInstConfig c = MakeModelConfig(5207, 1, 100, 0);
    // Neither 7 seconds nor the 5400 seconds between start and end is a standard choice, so both
    // boxes must add an entry of their own and select it.
    c.SetStorageRate(7, 0);
    c.RecordingStartTime = kNow;
    c.RecordingEndTime = kNow + 5400;
    Open(c);
    sheet->ActivatePage(sheet->m_pageRecording);
    auto *period = Ctl<QComboBox>(sheet->m_pageRecording, CConfigPageRecording::IDC_PERIOD);
    EXPECT_EQ(period->currentText(), QStringLiteral("07 (s)"));
    EXPECT_EQ(period->currentIndex(), period->count() - 1);
    auto *duration = Ctl<QComboBox>(sheet->m_pageRecording, CConfigPageRecording::IDC_DURATION);
    // The count includes the entry added for 01:30, since that is the one selected.
    EXPECT_EQ(duration->count(), 17);
    EXPECT_EQ(duration->itemText(2), LoadResString(Str::k2159_1Hora));
    EXPECT_EQ(duration->currentText(), QStringLiteral("01:30 (h:min)"));
}

TEST_F(PagesTest, SubSecondCustomRateKeepsItsFraction)
{
    CInstConfig c = MakeModelConfig(5207, 1, 100, 0);
    // The rate is kept as whole seconds and a separate fraction. Here the whole part is zero, so
    // the fraction is all there is.
    c.SetStorageRate(0, 4096);
    Open(c);
    CConfigPageRecording *r = sheet->m_pageRecording;
    sheet->ActivatePage(r);
    // The text shows whole seconds only and so reads as zero. A commit that parsed it would store
    // a rate of nothing; the two parts must come from the kept rate instead.
    EXPECT_EQ(Ctl<QComboBox>(r, CConfigPageRecording::IDC_PERIOD)->currentText(), QStringLiteral("00 (s)"));
    r->CommitToConfig(0);
    EXPECT_EQ(sheet->Config().FunctionTable.StorageRateWholePart, 0);
    EXPECT_EQ(sheet->Config().FunctionTable.StorageRateFractPart, 4096);
}

TEST_F(PagesTest, CancelRecordingButtonOnlyWhilePending)
{
    Open(MakeModelConfig(5207, 1, 100, 0));
    sheet->ActivatePage(sheet->m_pageRecording);
    EXPECT_FALSE(Ctl<QWidget>(sheet->m_pageRecording, CConfigPageRecording::IDC_CANCEL_REC)
                     ->isVisibleTo(sheet->m_pageRecording));
    sheet.reset();
    CInstConfig c = MakeModelConfig(5207, 1, 100, 0);
    // A start time ten minutes ahead of the logger's clock is a recording that is set but not yet
    // begun. It is set on the link before Open, where the sheet finds it.
    link.startTime = c.InstrumentClock + 600;
    Open(c);
    sheet->ActivatePage(sheet->m_pageRecording);
    EXPECT_TRUE(Ctl<QWidget>(sheet->m_pageRecording, CConfigPageRecording::IDC_CANCEL_REC)
                    ->isVisibleTo(sheet->m_pageRecording));
}

TEST_F(PagesTest, DateEditAlwaysGivesTheCustomDuration)
{
    Open(MakeModelConfig(5207, 1, 100, 0));
    CConfigPageRecording *r = sheet->m_pageRecording;
    sheet->ActivatePage(r);
    const std::int64_t start = r->PickerStart();
    // The pickers are set relative to the start shown, so the gap is exactly one day whatever
    // start the page chose. The handler is then called directly to do what a user's edit would.
    r->SetEndPickers(start + 86400);
    r->OnEndChanged();
    EXPECT_EQ(Ctl<QComboBox>(r, CConfigPageRecording::IDC_DURATION)->currentText(), QStringLiteral("1 (d)"));
    // The edit reaches the sheet's configuration at once, without a commit.
    EXPECT_EQ(sheet->Config().RecordingEndTime - sheet->Config().RecordingStartTime, 86400);
}

TEST_F(PagesTest, StartNowCommitStartsFifteenSecondsAfterTheInstrumentClock)
{
    CInstConfig c = MakeModelConfig(5207, 1, 100, 0);
    // The logger's clock runs two minutes ahead of the PC's. The start must be counted on the
    // logger's clock, or "now" would already lie in its past.
    c.ClockOffset = 120;
    c.RecordingStartTime = kNow;
    c.RecordingEndTime = kNow + 3600;
    Open(c);
    CConfigPageRecording *r = sheet->m_pageRecording;
    sheet->ActivatePage(r);
    Ctl<QCheckBox>(r, CConfigPageRecording::IDC_START_NOW)->click();
    r->CommitToConfig(0);
    EXPECT_EQ(sheet->Config().RecordingStartTime, kNow + 120 + 15);
    // The end moves along with the start, so the one-hour length is kept: 120 + 15 + 3600 is 3735
    // seconds after kNow.
    EXPECT_EQ(sheet->Config().RecordingEndTime, kNow + 120 + 15 + 3600);
}

TEST_F(PagesTest, NeitherBoxCommitMovesTheWindowToTheLoggerEpoch)
{
    CInstConfig c = MakeModelConfig(5207, 1, 100, 0);
    c.RecordingStartTime = kNow;
    c.RecordingEndTime = kNow + 7200;
    Open(c);
    sheet->ActivatePage(sheet->m_pageRecording);
    // Nothing was clicked, so both start options are clear. The stored start date is then not
    // used, and only the length of the window, 7200 seconds, carries over.
    sheet->m_pageRecording->CommitToConfig(0);
    EXPECT_EQ(sheet->Config().RecordingStartTime, CInstConfig::LoggerEpoch());
    EXPECT_EQ(sheet->Config().RecordingEndTime, CInstConfig::LoggerEpoch() + 7200);
}

TEST_F(PagesTest, MemoryEstimateFollowsPeriodAndChannels)
{
    CInstConfig c = MakeModelConfig(5208, 2, 1000, 0);
    c.RecordingStartTime = kNow;
    c.RecordingEndTime = kNow + 86400;
    Open(c);
    CConfigPageRecording *r = sheet->m_pageRecording;
    sheet->ActivatePage(r);
    auto *period = Ctl<QComboBox>(r, CConfigPageRecording::IDC_PERIOD);
    const int tenSeconds = period->findText(QStringLiteral("10 s"));
    const int oneSecond = period->findText(QStringLiteral("1 s"));
    ASSERT_GE(tenSeconds, 0);
    ASSERT_GE(oneSecond, 0);
    // The index is set first, because the handler works from the item that is current when it
    // runs.
    period->setCurrentIndex(tenSeconds);
    r->OnPeriodSelChange();
    const int slow = r->m_memNeeded;
    period->setCurrentIndex(oneSecond);
    r->OnPeriodSelChange();
    const int fast = r->m_memNeeded;
    // Ten times the rate gives ten times the rows, but the estimate need not grow by exactly that.
    // The factor of five leaves room for parts that do not depend on the rate.
    EXPECT_GT(fast, slow * 5);
    EXPECT_EQ(Ctl<QLabel>(r, CConfigPageRecording::IDC_MEM_NEEDED)->text(), FormatByteSize(std::uint64_t(fast)));
    // One channel fewer halves the rows.
    auto *list = Ctl<QListWidget>(r, CConfigPageRecording::IDC_LIST);
    // The recorded box belongs to the channel selected in the list, so the row must be chosen
    // before the click.
    list->setCurrentRow(1);
    Ctl<QCheckBox>(r, CConfigPageRecording::IDC_ENABLED)->click();
    // Two thirds rather than one half, to leave room for whatever part of the estimate does not
    // shrink with the channel.
    EXPECT_LT(r->m_memNeeded, fast * 2 / 3);
    EXPECT_EQ(sheet->Config().CountEnabledChannels(), 1);
}

TEST_F(PagesTest, FifoShowsFreeMemoryAsNeeded)
{
    CInstConfig c = MakeModelConfig(5208, 2, 10, 8);
    c.RecordingStartTime = kNow;
    // 4838400 seconds is 56 days. In this mode old data gives way to new, so the length of the
    // window does not set the need.
    c.RecordingEndTime = kNow + 4838400;
    c.RecordingMode = 1;
    Open(c);
    CConfigPageRecording *r = sheet->m_pageRecording;
    sheet->ActivatePage(r);
    // 10 pages less 8 used leaves 2, of 4096 bytes each. The need is shown as those same 8192
    // bytes.
    EXPECT_EQ(r->m_memFree, 2 * 4096);
    EXPECT_EQ(r->m_memNeeded, 2 * 4096);
}

TEST_F(PagesTest, LastRecordedChannelCannotBeSwitchedOff)
{
    // Catches the message box, which would otherwise wait for someone to close it.
    RecordingPresenter presenter;
    Open(MakeModelConfig(5207, 1, 100, 0));
    CConfigPageRecording *r = sheet->m_pageRecording;
    sheet->ActivatePage(r);
    Ctl<QCheckBox>(r, CConfigPageRecording::IDC_ENABLED)->click();
    ASSERT_EQ(presenter.Texts().size(), 1);
    EXPECT_EQ(presenter.Texts()[0], LoadResString(Str::k216_MenosCanalDebe));
    // The click has already cleared the box by the time the page refuses, so the page must tick it
    // again to keep the control and the configuration in step.
    EXPECT_TRUE(Ctl<QCheckBox>(r, CConfigPageRecording::IDC_ENABLED)->isChecked());
    EXPECT_EQ(sheet->Config().CountEnabledChannels(), 1);
}

TEST_F(PagesTest, EventModelOffersStartStopAndSamplingPeriod)
{
    Open(MakeModelConfig(5256, 4, 100, 0));
    CConfigPageRecording *r = sheet->m_pageRecording;
    sheet->ActivatePage(r);
    EXPECT_TRUE(Ctl<QWidget>(r, CConfigPageRecording::IDC_MODE_STARTSTOP)->isEnabled());
    EXPECT_FALSE(Ctl<QWidget>(r, CConfigPageRecording::IDC_MODE_FIFO)->isEnabled());
    EXPECT_FALSE(Ctl<QWidget>(r, CConfigPageRecording::IDC_MODE_XRM)->isEnabled());
    EXPECT_FALSE(Ctl<QWidget>(r, CConfigPageRecording::IDC_MODE_ALARM)->isEnabled());
    EXPECT_EQ(Ctl<QLabel>(r, CConfigPageRecording::IDC_PERIOD_LABEL)->text(), LoadResString(Str::k215_PeriodoMuestreo));
}

TEST_F(PagesTest, AlarmModeNeedsFirmware111)
{
    // The version has the major number in the high byte and the minor in the low byte: 0x010A is
    // 1.10 and 0x010B is 1.11. The pair tests both sides of the limit.
    Open(MakeModelConfig(5207, 1, 100, 0, 0x010A));
    sheet->ActivatePage(sheet->m_pageRecording);
    EXPECT_FALSE(Ctl<QWidget>(sheet->m_pageRecording, CConfigPageRecording::IDC_MODE_ALARM)->isEnabled());
    sheet.reset();
    Open(MakeModelConfig(5207, 1, 100, 0, 0x010B));
    sheet->ActivatePage(sheet->m_pageRecording);
    EXPECT_TRUE(Ctl<QWidget>(sheet->m_pageRecording, CConfigPageRecording::IDC_MODE_ALARM)->isEnabled());
}

// ---------------------------------------------------------------------------------------------
// Channel scales

TEST_F(PagesTest, ThermocoupleModelNeverShowsTypeB)
{
    Open(MakeModelConfig(5538, 2, 100, 0));
    CConfigPageChannel *ch = sheet->m_pageChannel;
    sheet->ActivatePage(ch);
    // Every thermocouple type but the last, B.
    for (int id : std::span(CConfigPageChannel::kTcIds).first<7>())
        EXPECT_TRUE(Ctl<QWidget>(ch, id)->isVisibleTo(ch)) << id;
    EXPECT_FALSE(Ctl<QWidget>(ch, CConfigPageChannel::kTcIds[7])->isVisibleTo(ch));
    // The fourth temperature unit is offered here but not on the temperature and humidity model in
    // the next test.
    EXPECT_TRUE(Ctl<QWidget>(ch, CConfigPageChannel::kTempIds[3])->isVisibleTo(ch));
}

TEST_F(PagesTest, TemperatureHumidityModelShowsThreeUnits)
{
    Open(MakeModelConfig(5541, 2, 100, 0));
    CConfigPageChannel *ch = sheet->m_pageChannel;
    sheet->ActivatePage(ch);
    for (int id : std::span(CConfigPageChannel::kTempIds).first<3>())
        EXPECT_TRUE(Ctl<QWidget>(ch, id)->isVisibleTo(ch)) << id;
    EXPECT_FALSE(Ctl<QWidget>(ch, CConfigPageChannel::kTempIds[3])->isVisibleTo(ch));
    EXPECT_FALSE(Ctl<QWidget>(ch, CConfigPageChannel::IDC_TC_GROUP)->isVisibleTo(ch));
    EXPECT_FALSE(Ctl<QWidget>(ch, CConfigPageChannel::IDC_CJC)->isVisibleTo(ch));
}

TEST_F(PagesTest, ModelWithoutRatiosWritesUnitGain)
{
    CInstConfig c = MakeModelConfig(5541, 2, 100, 0);
    // Gains left over from elsewhere, which this model has no control to show or change. If the
    // commit left them alone, readings would be scaled by 3 with nothing on the page to explain
    // it.
    c.SetUserGain(3.0, 0);
    c.SetUserGain(3.0, 1);
    Open(c);
    sheet->ActivatePage(sheet->m_pageChannel);
    sheet->m_pageChannel->CommitToConfig(1);
    // 0x4000 is the stored form of a gain of one, together with a precision of zero.
    EXPECT_EQ(sheet->Config().UserGain[0], 0x4000);
    EXPECT_EQ(sheet->Config().UserGain[1], 0x4000);
    EXPECT_EQ(sheet->Config().UserPrecision[0], 0);
}

TEST_F(PagesTest, VisibleCoefficientChoiceIsKept)
{
    // Probe kind 0, but the model has sensor ratios: the combo shows, and its value counts.
    CInstConfig c = MakeModelConfig(5207, 1, 100, 0);
    // The model row is changed before Open, because the page decides which controls to show from
    // it.
    c.ModelRow.words[kWordSensorRatio] = 0;
    Open(c);
    CConfigPageChannel *ch = sheet->m_pageChannel;
    sheet->ActivatePage(ch);
    auto *combo = Ctl<QComboBox>(ch, CConfigPageChannel::IDC_COEF);
    ASSERT_TRUE(combo->isVisibleTo(ch));
    // The list is filled when it drops down, so this must come before the items are counted or
    // read.
    ch->OnCoefDropDown();
    ASSERT_GE(combo->count(), 1);
    const double value = combo->itemData(0).toDouble();
    ch->OnCoefSelChange(0);
    // The box shows two decimals, while the number itself is kept in the item's data. The gain
    // below is compared with that number and not with the rounded text.
    EXPECT_EQ(combo->currentText(), QString::asprintf("%0.2lf", value));
    ch->CommitToConfig(1);
    // The gain is stored in a compact form that cannot hold every number exactly, so the
    // comparison allows one part in a thousand.
    EXPECT_NEAR(sheet->Config().GetUserGain(0), value, value * 1e-3);
}

TEST_F(PagesTest, RatioTenMilliVoltPerAmpClearsChannelZerosAlarm)
{
    CInstConfig c = MakeModelConfig(5207, 1, 100, 0);
    ChannelAlarmType alarm;
    alarm.AlarmType = 1;
    alarm.HighLimit = 5.0;
    c.SetChannelAlarm(0, alarm);
    Open(c);
    // Opening the alarms page first makes it load the alarm into its own fields. The change on the
    // channel page must clear those too, or the next commit of the alarms page would write the old
    // alarm back.
    sheet->ActivatePage(sheet->m_pageAlarms);
    CConfigPageChannel *ch = sheet->m_pageChannel;
    sheet->ActivatePage(ch);
    ch->OnCoefDropDown();
    auto *combo = Ctl<QComboBox>(ch, CConfigPageChannel::IDC_COEF);
    const int item = combo->findText(QStringLiteral("10mV/A"));
    ASSERT_GE(item, 0);
    ch->OnCoefSelChange(item);
    // 10 mV per ampere means 100 A per volt, and that factor is what the box shows.
    EXPECT_EQ(combo->currentText(), QStringLiteral("100.00"));
    EXPECT_EQ(sheet->Config().FunctionTable.Channels[0].AlarmType, 0);
    EXPECT_EQ(sheet->m_pageAlarms->m_types[0], 0);
    EXPECT_EQ(sheet->m_pageAlarms->m_upperTexts[0], QStringLiteral("0"));
}

TEST_F(PagesTest, DisplayedValueTexts)
{
    // The rule is at most four digits, with one optional sign in front and one optional point:
    // "-9.876" has four digits and passes, "1234.5" has five and does not. The empty text passes
    // so that the field can be cleared while typing.
    struct { const char *text; bool ok; } const cases[] = {
        {"1234", true}, {"12345", false}, {"-9.876", true}, {"-98765", false}, {"1.2.", false},
        {"12.5", true}, {"+123", true}, {"a1", false}, {"", true}, {"1234.5", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CConfigPageChannel::IsDisplayValueText(QString::fromLatin1(c.text)), c.ok) << c.text;

    Open(MakeModelConfig(5271, 2, 100, 0));
    CConfigPageChannel *ch = sheet->m_pageChannel;
    sheet->ActivatePage(ch);
    auto *edit = Ctl<QLineEdit>(ch, CConfigPageChannel::IDC_LOW_DISP);
    edit->setFocus();
    // setText bypasses the check on typed keys, so it can set up the full field. The key click
    // after it takes the user's path, where a fifth digit or a second point must be dropped.
    edit->setText(QStringLiteral("1234"));
    edit->setCursorPosition(4);
    QTest::keyClick(edit, Qt::Key_5);
    EXPECT_EQ(edit->text(), QStringLiteral("1234"));
    edit->setText(QStringLiteral("1.2"));
    edit->setCursorPosition(3);
    QTest::keyClick(edit, Qt::Key_Period);
    EXPECT_EQ(edit->text(), QStringLiteral("1.2"));
}

TEST_F(PagesTest, OffsetIsClampedOnFocusLoss)
{
    // Model 5620 has the offset capability? Use the page's handler on any page that shows it.
    Open(MakeModelConfig(5271, 2, 100, 0));
    CConfigPageChannel *ch = sheet->m_pageChannel;
    sheet->ActivatePage(ch);
    auto *offset = Ctl<QLineEdit>(ch, CConfigPageChannel::IDC_OFFSET);
    offset->setText(QStringLiteral("45"));
    // The limits are -30 and 30, and the text is rewritten with three decimals. The handler is
    // called directly, so the test does not depend on the field being shown or having the focus.
    ch->OnOffsetKillFocus();
    EXPECT_EQ(offset->text(), QStringLiteral("30.000"));
    offset->setText(QStringLiteral("-31.5"));
    ch->OnOffsetKillFocus();
    EXPECT_EQ(offset->text(), QStringLiteral("-30.000"));
}

TEST_F(PagesTest, InputTextsStayOnShowAcrossAUnitClick)
{
    Open(MakeModelConfig(5538, 2, 100, 0));
    CConfigPageChannel *ch = sheet->m_pageChannel;
    sheet->ActivatePage(ch);
    auto *list = Ctl<QListWidget>(ch, CConfigPageChannel::IDC_LIST);
    // Row 1 rather than 0, so that a page that went back to its first channel after the unit click
    // would be noticed.
    list->setCurrentRow(1);
    EXPECT_EQ(ch->m_selected, 1);
    auto *unit = Ctl<QLineEdit>(ch, CConfigPageChannel::IDC_UNIT);
    unit->setText(QStringLiteral("ab"));
    // Takes the typed text into the page's fields for the selected input, so that filling the
    // controls again after the click gives back "ab" and not the old text.
    ch->ReadControls();
    Ctl<QAbstractButton>(ch, CConfigPageChannel::kTempIds[1])->click();
    EXPECT_EQ(ch->m_selected, 1);
    EXPECT_EQ(unit->text(), QStringLiteral("ab"));
    EXPECT_EQ(sheet->Config().TempUnits, 1);
}

// ---------------------------------------------------------------------------------------------
// Alarms

TEST_F(PagesTest, EventModelOffersTwoAlarmTypes)
{
    Open(MakeModelConfig(5256, 4, 100, 0));
    CConfigPageAlarms *a = sheet->m_pageAlarms;
    sheet->ActivatePage(a);
    EXPECT_TRUE(Ctl<QWidget>(a, CConfigPageAlarms::IDC_TYPE0)->isVisibleTo(a));
    EXPECT_TRUE(Ctl<QWidget>(a, CConfigPageAlarms::IDC_TYPE1)->isVisibleTo(a));
    // A single limit is enough for the types this model offers, so everything belonging to the
    // lower limit is hidden along with the other types.
    for (int id : {CConfigPageAlarms::IDC_TYPE2, CConfigPageAlarms::IDC_TYPE3, CConfigPageAlarms::IDC_TYPE4,
                   CConfigPageAlarms::IDC_LOWER_LABEL, CConfigPageAlarms::IDC_LOWER, CConfigPageAlarms::IDC_LOWER_UNIT,
                   CConfigPageAlarms::IDC_INCLUSIVE})
        EXPECT_FALSE(Ctl<QWidget>(a, id)->isVisibleTo(a)) << id;
}

TEST_F(PagesTest, AlarmTypesEnableTheirLimits)
{
    Open(MakeModelConfig(5208, 2, 100, 0));
    CConfigPageAlarms *a = sheet->m_pageAlarms;
    sheet->ActivatePage(a);
    // Type 1 uses the upper limit only and type 2 the lower only, so the enabled field changes
    // sides between the two clicks.
    Ctl<QAbstractButton>(a, CConfigPageAlarms::IDC_TYPE1)->click();
    EXPECT_TRUE(Ctl<QWidget>(a, CConfigPageAlarms::IDC_UPPER)->isEnabled());
    EXPECT_FALSE(Ctl<QWidget>(a, CConfigPageAlarms::IDC_LOWER)->isEnabled());
    Ctl<QAbstractButton>(a, CConfigPageAlarms::IDC_TYPE2)->click();
    EXPECT_FALSE(Ctl<QWidget>(a, CConfigPageAlarms::IDC_UPPER)->isEnabled());
    EXPECT_TRUE(Ctl<QWidget>(a, CConfigPageAlarms::IDC_LOWER)->isEnabled());
    // The click writes the type into the configuration straight away; no commit was made.
    EXPECT_EQ(sheet->Config().FunctionTable.Channels[0].AlarmType, 2);
}

TEST_F(PagesTest, UnrecordedChannelShowsOffWithRadiosDisabled)
{
    CInstConfig c = MakeModelConfig(5208, 2, 100, 0);
    // The channel is not recorded but still carries an alarm in the logger's data. The page must
    // show it as off and not offer to change it.
    c.FunctionTable.Channels[1].Enabled = 0;
    ChannelAlarmType alarm;
    alarm.AlarmType = 1;
    alarm.HighLimit = 3.0;
    c.SetChannelAlarm(1, alarm);
    Open(c);
    CConfigPageAlarms *a = sheet->m_pageAlarms;
    sheet->ActivatePage(a);
    Ctl<QListWidget>(a, CConfigPageAlarms::IDC_LIST)->setCurrentRow(1);
    EXPECT_TRUE(Ctl<QAbstractButton>(a, CConfigPageAlarms::IDC_TYPE0)->isChecked());
    EXPECT_FALSE(Ctl<QWidget>(a, CConfigPageAlarms::IDC_TYPE1)->isEnabled());
    Ctl<QListWidget>(a, CConfigPageAlarms::IDC_LIST)->setCurrentRow(0);
    // Checked after moving to another row, because leaving a channel reads its controls back. The
    // stored type 1 must have become 0 by then.
    EXPECT_EQ(a->m_types[1], 0);
}

TEST_F(PagesTest, LetterInALimitIsUndone)
{
    Open(MakeModelConfig(5208, 2, 100, 0));
    CConfigPageAlarms *a = sheet->m_pageAlarms;
    sheet->ActivatePage(a);
    Ctl<QAbstractButton>(a, CConfigPageAlarms::IDC_TYPE1)->click();
    auto *upper = Ctl<QLineEdit>(a, CConfigPageAlarms::IDC_UPPER);
    upper->setFocus();
    // With everything selected, the typed digits replace the initial text instead of being added
    // to it.
    upper->selectAll();
    QTest::keyClicks(upper, QStringLiteral("12"));
    EXPECT_EQ(upper->text(), QStringLiteral("12"));
    upper->setCursorPosition(1);
    QTest::keyClick(upper, Qt::Key_X);
    EXPECT_EQ(upper->text(), QStringLiteral("12"));
    // The cursor goes back to where it was before the letter, not to the end, so that typing can
    // go on in the middle of a number.
    EXPECT_EQ(upper->cursorPosition(), 1);
}

TEST_F(PagesTest, UnreadableLimitKeepsTheOldOne)
{
    CInstConfig c = MakeModelConfig(5208, 2, 100, 0);
    ChannelAlarmType alarm;
    alarm.AlarmType = 1;
    alarm.HighLimit = 12.5;
    c.SetChannelAlarm(0, alarm);
    Open(c);
    CConfigPageAlarms *a = sheet->m_pageAlarms;
    sheet->ActivatePage(a);
    // A lone sign, a number too large for a double and a lone point: none gives a usable value.
    // Falling back to zero would silently set an alarm limit nobody asked for.
    for (const char *text : {"-", "1e999", "."}) {
        a->Control<QLineEdit>(CConfigPageAlarms::IDC_UPPER)->setText(QString::fromLatin1(text));
        a->CommitToConfig(0);
        EXPECT_DOUBLE_EQ(sheet->Config().FunctionTable.Channels[0].HighLimit, 12.5) << text;
    }
    // A readable number is accepted by the same call, which shows that the refusals above were
    // about the texts and not about a commit that writes nothing.
    a->Control<QLineEdit>(CConfigPageAlarms::IDC_UPPER)->setText(QStringLiteral("20"));
    a->CommitToConfig(0);
    EXPECT_DOUBLE_EQ(sheet->Config().FunctionTable.Channels[0].HighLimit, 20.0);
}

TEST_F(PagesTest, LimitTextsFollowTheDisplayDecimals)
{
    CInstConfig c = MakeModelConfig(5208, 2, 100, 0);
    ChannelAlarmType alarm;
    // Type 3 uses both limits, so both texts are filled. Zeros after the point are dropped: 10.0
    // reads "10" while 12.5 keeps its decimal.
    alarm.AlarmType = 3;
    alarm.HighLimit = 12.5;
    alarm.LowLimit = 10.0;
    c.SetChannelAlarm(0, alarm);
    Open(c);
    sheet->ActivatePage(sheet->m_pageAlarms);
    EXPECT_EQ(sheet->m_pageAlarms->m_upperTexts[0], QStringLiteral("12.5"));
    EXPECT_EQ(sheet->m_pageAlarms->m_lowerTexts[0], QStringLiteral("10"));
}

TEST_F(PagesTest, EqualInsideLimitsPassTheSwitchButNotOk)
{
    RecordingPresenter presenter;
    Open(MakeModelConfig(5208, 2, 100, 0));
    CConfigPageAlarms *a = sheet->m_pageAlarms;
    sheet->ActivatePage(a);
    Ctl<QAbstractButton>(a, CConfigPageAlarms::IDC_TYPE3)->click();
    Ctl<QLineEdit>(a, CConfigPageAlarms::IDC_UPPER)->setText(QStringLiteral("5"));
    Ctl<QLineEdit>(a, CConfigPageAlarms::IDC_LOWER)->setText(QStringLiteral("5"));
    // Moving to another channel makes the first check, which lets equal limits through so that the
    // user can look at other channels before finishing.
    Ctl<QListWidget>(a, CConfigPageAlarms::IDC_LIST)->setCurrentRow(1);
    EXPECT_EQ(a->m_selected, 1);
    EXPECT_TRUE(presenter.Texts().isEmpty());
    // OK makes the stricter check. The sheet must stay open on the page with the fault, or equal
    // limits would go out to the logger.
    sheet->OnOk();
    EXPECT_FALSE(sheet->IsEnded());
    ASSERT_FALSE(presenter.Texts().isEmpty());
    EXPECT_EQ(presenter.Texts().last(), LoadResString(Str::k213_ValorLimiteSuperior));
    EXPECT_EQ(sheet->ActivePage(), a);
}

TEST_F(PagesTest, ReversedLimitsBlockLeavingTheChannel)
{
    RecordingPresenter presenter;
    Open(MakeModelConfig(5208, 2, 100, 0));
    CConfigPageAlarms *a = sheet->m_pageAlarms;
    sheet->ActivatePage(a);
    Ctl<QAbstractButton>(a, CConfigPageAlarms::IDC_TYPE4)->click();
    Ctl<QLineEdit>(a, CConfigPageAlarms::IDC_UPPER)->setText(QStringLiteral("1"));
    Ctl<QLineEdit>(a, CConfigPageAlarms::IDC_LOWER)->setText(QStringLiteral("5"));
    Ctl<QListWidget>(a, CConfigPageAlarms::IDC_LIST)->setCurrentRow(1);
    // The whole list is compared, so the message must appear exactly once. Putting the row back to
    // 0 is itself a selection change and must not start a second check.
    EXPECT_EQ(presenter.Texts(), QStringList{LoadResString(Str::k213_ValorLimiteSuperior)});
    EXPECT_EQ(Ctl<QListWidget>(a, CConfigPageAlarms::IDC_LIST)->currentRow(), 0);
    EXPECT_EQ(a->m_selected, 0);
}

TEST_F(PagesTest, RangeChangeTurnsOtherAlarmsOffOnceOnly)
{
    CInstConfig c = MakeModelConfig(5620, 4, 100, 0);
    for (int i = 0; i < 4; ++i) {
        ChannelAlarmType alarm;
        alarm.AlarmType = 1;
        alarm.HighLimit = 100.0;
        c.SetChannelAlarm(i, alarm);
    }
    // What the link answers when the sheet reads the logger again: the alarms as they were before
    // the range change.
    link.readBack = c;
    Open(c);
    // The alarms page must have been opened once, so that it holds the four alarms the range
    // change is to act on.
    sheet->ActivatePage(sheet->m_pageAlarms);
    CConfigPageRecording *r = sheet->m_pageRecording;
    sheet->ActivatePage(r);
    r->OnRangeButton(1);
    EXPECT_EQ(sheet->Config().InputGainChannel[0], 1);
    // The other channels' alarms are turned off by the time the pages are committed. Their limits
    // were set for the old range and would mean something else on the new one.
    sheet->CommitPages();
    EXPECT_EQ(sheet->Config().FunctionTable.Channels[0].AlarmType, 1);  // the selected one keeps it
    EXPECT_EQ(sheet->Config().FunctionTable.Channels[1].AlarmType, 0);
    EXPECT_EQ(sheet->Config().FunctionTable.Channels[3].AlarmType, 0);
    // The alarms read afterwards are the logger's own and stay on.
    sheet->ReadFromInstrument();
    // The mark left by the range change is cleared by the read. If it stayed set, the next commit
    // would turn off the alarms just read.
    EXPECT_EQ(sheet->m_pageAlarms->m_bAlarmsReset, 0);
    sheet->CommitPages();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(sheet->Config().FunctionTable.Channels[std::size_t(i)].AlarmType, 1) << i;
}

// On a linearising model a range change asks before the scales go back to 0..100.
TEST_F(PagesTest, RangeChangeAsksBeforeTheScalesAreReset)
{
    struct Case
    {
        const char *what;
        bool edited; // the scales display other values than they read
        int answer;
        bool reset;
    };
    const Case cases[] = {
        {"identity scales: nothing to ask", false, IDYES, false},
        {"yes: every input back to 0..100", true, IDYES, true},
        {"no: the displayed values stay", true, IDNO, false},
    };
    for (const Case &k : cases) {
        CInstConfig c = MakeModelConfig(5271, 2, 100, 0);
        // Fills every input, so no channel keeps a scale from the model's defaults. The edited
        // scale reads 0 to 1000 as 0 to 50; the identity one reads 0 to 100 as 0 to 100.
        for (std::size_t i = 0; i < CInstConfig::kInputs; ++i) {
            c.LinearityLow[i] = 0;
            c.LinearityHigh[i] = k.edited ? 1000 : 100;
            c.LinearityDisplayLow[i] = 0.0;
            c.LinearityDisplayHigh[i] = k.edited ? 50.0 : 100.0;
        }
        Open(c);
        ASSERT_GE(sheet->Config().NumInputs, 1);
        CConfigPageChannel *ch = sheet->m_pageChannel;
        // The channel page loads its texts when it is opened, so it comes first. Its upper text is
        // kept here to compare with after the range change.
        sheet->ActivatePage(ch);
        const QString shownHigh = ch->m_highDisp.value(0);
        CConfigPageRecording *r = sheet->m_pageRecording;
        sheet->ActivatePage(r);
        // The message log gathers over the rounds, so it is emptied for each one.
        messages.Clear();
        messages.SetDefaultAnswer(k.answer);
        // Picks whichever range is not the current one, because pressing the active button would
        // change nothing and so ask nothing.
        r->OnRangeButton(sheet->Config().InputGainChannel[0] == 1 ? 0 : 1);

        EXPECT_EQ(messages.Texts(), k.edited ? QStringList{LoadResString(Str::k233_EsteCambioAfectara)} : QStringList())
            << k.what;
        // Covers two ways to end at 0 to 100: the scales were reset, or they were there from the
        // start. Only the refused reset keeps 1000 and 50.
        const bool identity = k.reset || !k.edited;
        const CInstConfig &cfg = sheet->Config();
        for (std::size_t i = 0; i < std::size_t(cfg.NumInputs); ++i) {
            EXPECT_EQ(cfg.LinearityHigh[i], identity ? 100 : 1000) << k.what << i;
            EXPECT_EQ(cfg.LinearityDisplayHigh[i], identity ? 100.0 : 50.0) << k.what << i;
        }
        EXPECT_EQ(ch->m_highIn.value(0), identity ? QStringLiteral("100") : QStringLiteral("1000")) << k.what;
        // Only a reset may rewrite this text. In the other two rounds it must be the same string
        // as before, not just the same number formatted again.
        EXPECT_EQ(ch->m_highDisp.value(0), k.reset ? FormatSiValue(100.0) : shownHigh) << k.what;
        EXPECT_EQ(Ctl<QLineEdit>(ch, CConfigPageChannel::IDC_HIGH_DISP)->text(), ch->m_highDisp.value(0)) << k.what;
    }
}

// ---------------------------------------------------------------------------------------------
// Event scales

TEST_F(PagesTest, EventScalesParseTheirCoefficients)
{
    CInstConfig c = MakeModelConfig(5256, 4, 100, 0);
    c.SetUserGain(0.01, 2);
    Open(c);
    CConfigPageScales *s = sheet->m_pageScales;
    sheet->ActivatePage(s);
    QString small;
    // The expected text comes from the program's own formatter, so the test checks which format
    // the page uses and not the spelling of the decimals.
    FormatSignificantDecimals(small, 0.01, 3);
    EXPECT_EQ(Ctl<QLineEdit>(s, CConfigPageScales::kCoefIds[2])->text(), small);
    EXPECT_EQ(Ctl<QLineEdit>(s, CConfigPageScales::kCoefIds[0])->text(), QStringLiteral("1.000"));
    EXPECT_EQ(Ctl<QLineEdit>(s, CConfigPageScales::kUnitIds[0])->maxLength(), 4);
    // An empty text and an unreadable one both fall back to a coefficient of 1, which leaves the
    // counts unscaled. "2k" uses the SI prefix and gives 2000.
    Ctl<QLineEdit>(s, CConfigPageScales::kCoefIds[0])->setText(QString());
    Ctl<QLineEdit>(s, CConfigPageScales::kCoefIds[1])->setText(QStringLiteral("2k"));
    Ctl<QLineEdit>(s, CConfigPageScales::kCoefIds[3])->setText(QStringLiteral("zz"));
    Ctl<QLineEdit>(s, CConfigPageScales::kUnitIds[1])->setText(QStringLiteral("imp"));
    Ctl<QAbstractButton>(s, CConfigPageScales::IDC_INVERT)->click();
    s->CommitToConfig(0);
    EXPECT_DOUBLE_EQ(sheet->Config().GetUserGain(0), 1.0);
    // The stored form of the gain may round 2000 slightly, while 1.0 is held exactly and is
    // compared without such a margin.
    EXPECT_NEAR(sheet->Config().GetUserGain(1), 2000.0, 1.0);
    EXPECT_DOUBLE_EQ(sheet->Config().GetUserGain(3), 1.0);
    EXPECT_EQ(sheet->Config().GetUserUnits(1), QStringLiteral("imp"));
    EXPECT_EQ(sheet->Config().InvertPolarity, 1);
    // A second commit writes the same values.
    const CInstConfig once = sheet->Config();
    s->CommitToConfig(0);
    EXPECT_EQ(sheet->Config().UserGain, once.UserGain);
    EXPECT_EQ(sheet->Config().UserUnits, once.UserUnits);
}

} // namespace
