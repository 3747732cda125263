// What the dialogs show a Spanish user: numbers with the locale's decimal point beside each
// other, dates with the whole year, the channel lists as columns, the wizard at one size and
// the Bluetooth list's status once the list is complete.

#include "SheetFakes.h"
#include "TestSupport.h"

#include "comm/ui/AddInstSheet.h"
#include "comm/ui/ChannelListBox.h"
#include "comm/ui/ConfigInstSheet.h"
#include "comm/ui/ConfigPageAlarms.h"
#include "comm/ui/ConfigPageChannel.h"
#include "comm/ui/ConfigPageRecording.h"
#include "comm/ui/ConnectionBtPage.h"
#include "comm/ui/ConnectionFinishPage.h"
#include "comm/ui/ConnectionUsbPage.h"
#include "comm/ui/DateTimeDlg.h"
#include "comm/ui/DownloadDlg.h"
#include "comm/ui/DownloadProgressDlg.h"
#include "util/NumberLocale.h"
#include "util/NumberText.h"
#include "util/ResString.h"

#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTreeWidget>

#include <memory>

namespace {

using sheet_test::FakeLink;
using sheet_test::MakeModelConfig;

// Checks the texts and sizes that dialogs show under a Spanish number locale, without running any
// of them modally. The configuration tests pass a config through a fake link to a sheet, activate
// a page and read its controls by id. Edits go back through the page's own handlers and commit
// calls, and are then read from the sheet's config. The other tests build a dialog, list or wizard
// directly and ask it for its texts and measures.
const QLocale kSpanish(QLocale::Spanish, QLocale::Spain);

class DialogTextsTest : public AppTest
{
protected:
    CConfigInstSheet &Open(const CInstConfig &config)
    {
        link.config = config;
        sheet = std::make_unique<CConfigInstSheet>(&link, 0);
        // A failed ASSERT returns without a value, which a function returning a reference cannot
        // do, hence EXPECT. The reference handed back is valid until the next Open or the end of
        // the test.
        EXPECT_TRUE(sheet->InitSheet());
        return *sheet;
    }
    // The order of these members matters. The locale is built first and destroyed last, so it
    // covers the sheet's whole life, and the sheet goes before the link it holds a pointer to.
    ScopedNumberLocale spanish {kSpanish};
    FakeLink link;
    std::unique_ptr<CConfigInstSheet> sheet;
};

TEST_F(DialogTextsTest, DownloadRowsUseOneDecimalPoint)
{
    CDownloadDlg dlg;
    DownloadSessionType e;
    e.InstName = QStringLiteral("Q208");
    // 1572864 bytes are 1.5 times 1048576, shown as "1,50 MBytes"; 615000 of them are 39.10
    // percent, shown as "39,1 %".
    e.TotalBytes = 1572864;
    e.DownloadedBytes = 615000;
    dlg.List().Entries.push_back(e);
    dlg.UpdateListRows();
    EXPECT_EQ(dlg.CellText(0, 3), QStringLiteral("1,50 MBytes"));
    EXPECT_EQ(dlg.CellText(0, 4), QStringLiteral("39,1 %"));
    // Every column is as wide as its texts.
    QTreeWidget *list = dlg.ListControl();
    // The cast is needed because QTreeView makes sizeHintForColumn protected, while its base class
    // QAbstractItemView has it public.
    for (int c = 0; c < list->columnCount(); ++c)
        EXPECT_GE(list->columnWidth(c), static_cast<QAbstractItemView *>(list)->sizeHintForColumn(c)) << c;
}

TEST_F(DialogTextsTest, OffsetRangeAndOffsetReadAsTheUserWritesNumbers)
{
    CConfigInstSheet &s = Open(MakeModelConfig(5538, 2));
    CConfigPageChannel *ch = s.m_pageChannel;
    s.ActivatePage(ch);
    auto *range = ch->Control<QLabel>(CConfigPageChannel::IDC_OFFSET_RANGE);
    // The sheet is never shown, so isVisible would be false whatever the page did. isVisibleTo
    // asks whether the label would appear if the page did.
    ASSERT_TRUE(range->isVisibleTo(ch));
    EXPECT_TRUE(range->text().startsWith(QStringLiteral("de -30,000 hasta 30,000 "))) << range->text().toStdString();
    // The limits carry the unit of the values they limit.
    EXPECT_GT(range->text().size(), QStringLiteral("de -30,000 hasta 30,000 ").size());
    auto *offset = ch->Control<QLineEdit>(CConfigPageChannel::IDC_OFFSET);
    EXPECT_EQ(offset->text(), QStringLiteral("0,000"));
    offset->setText(QStringLiteral("45,5"));
    // Setting the text raises no focus change, so the handler is called by hand. It brings 45,5
    // down to the upper limit of 30,000, and the commit then stores 30000, the value in
    // thousandths.
    ch->OnOffsetKillFocus();
    EXPECT_EQ(offset->text(), QStringLiteral("30,000"));
    s.CommitPages();
    EXPECT_EQ(s.Config().UserOffset[0], 30000);
}

TEST_F(DialogTextsTest, ModelWithoutOffsetShowsNoRange)
{
    CConfigInstSheet &s = Open(MakeModelConfig(5271, 2));
    s.ActivatePage(s.m_pageChannel);
    EXPECT_FALSE(s.m_pageChannel->Control<QLabel>(CConfigPageChannel::IDC_OFFSET_RANGE)->isVisibleTo(s.m_pageChannel));
}

TEST_F(DialogTextsTest, AlarmLimitsShowAndTakeTheLocalePoint)
{
    CInstConfig c = MakeModelConfig(5538, 2);
    ChannelAlarmType alarm;
    // The channel's existing alarm is read first, so that only its type and upper limit differ
    // when it is written back.
    c.FunctionTable.GetChannelAlarm(0, alarm);
    alarm.AlarmType = 1;
    alarm.HighLimit = 12.5;
    c.SetChannelAlarm(0, alarm);
    CConfigInstSheet &s = Open(c);
    CConfigPageAlarms *a = s.m_pageAlarms;
    s.ActivatePage(a);
    auto *upper = a->Control<QLineEdit>(CConfigPageAlarms::IDC_UPPER);
    // Only the absence of a point is checked, which leaves the number of decimals open.
    EXPECT_FALSE(upper->text().contains(QLatin1Char('.'))) << upper->text().toStdString();
    upper->setText(QStringLiteral("17,25"));
    // Takes the edited text into channel 0. The comma has to be read as the decimal point for
    // 17,25 to be stored as 17.25.
    a->CommitToConfig(0);
    ChannelAlarmType stored;
    s.Config().FunctionTable.GetChannelAlarm(0, stored);
    EXPECT_DOUBLE_EQ(stored.HighLimit, 17.25);
}

TEST_F(DialogTextsTest, DatePickersShowTheWholeYear)
{
    CConfigInstSheet &s = Open(MakeModelConfig(5208, 2));
    s.ActivatePage(s.m_pageRecording);
    CDateTimeDlg clock;
    // Two pickers come from the recording page and one from the clock dialog. Day 19 cannot be
    // taken for a month, so a swapped order would show as clearly as a two-digit year.
    for (QDateEdit *d : {s.m_pageRecording->Control<QDateEdit>(CConfigPageRecording::IDC_START_DATE),
                         s.m_pageRecording->Control<QDateEdit>(CConfigPageRecording::IDC_END_DATE),
                         clock.findChild<QDateEdit *>(QString::number(CDateTimeDlg::IDC_DATE))}) {
        ASSERT_TRUE(d);
        d->setDate(QDate(2026, 12, 19));
        EXPECT_EQ(d->text(), QStringLiteral("19/12/2026"));
    }
}

TEST_F(DialogTextsTest, MemoryFiguresKeepTheirCaptions)
{
    CConfigInstSheet &s = Open(MakeModelConfig(5208, 2, 100, 40));
    CConfigPageRecording *r = s.m_pageRecording;
    s.ActivatePage(r);
    QStringList captions;
    for (QLabel *l : r->findChildren<QLabel *>())
        captions << l->text();
    for (const char *caption : {"Total", "Disponible", "Necesaria"})
        EXPECT_TRUE(captions.contains(QString::fromLatin1(caption))) << caption;
    // Compared with the formatter's own output for m_memFree, so the check follows the page's
    // figure and not a fixed text.
    EXPECT_EQ(r->Control<QLabel>(CConfigPageRecording::IDC_MEM_FREE)->text(),
              FormatByteSize(std::uint64_t(r->m_memFree)));
}

// The lines keep their tab-separated texts; the list shows them as columns wide enough for
// every field, under their headings.
TEST_F(DialogTextsTest, ChannelListShowsColumns)
{
    CChannelListBox list;
    // The leading tab opens the line and does not count as an empty first field: three fields come
    // out, not four.
    EXPECT_EQ(CChannelListBox::Fields(QStringLiteral("\t1\tV1 ±100mV\t(REC)")),
              (QStringList{QStringLiteral("1"), QString::fromUtf8("V1 ±100mV"), QStringLiteral("(REC)")}));
    list.addItem(QStringLiteral("\t1\tV1 ±100mV\t(REC)"));
    list.addItem(QStringLiteral("\t12\tI2"));
    const QFontMetrics fm(list.font());
    // Column 0 is measured against "12" from the second line, so a width taken from the first line
    // alone could fall short. That second line has no third field, which the list must also
    // accept.
    EXPECT_GT(list.ColumnWidth(0), fm.horizontalAdvance(QStringLiteral("12")));
    EXPECT_GT(list.ColumnWidth(1), fm.horizontalAdvance(QString::fromUtf8("V1 ±100mV")));
    EXPECT_GT(list.ColumnWidth(2), fm.horizontalAdvance(QStringLiteral("(REC)")));
    EXPECT_EQ(list.ColumnOffset(2), list.ColumnWidth(0) + list.ColumnWidth(1));
    // An offset is the sum of the widths before that column, so the offset of column 3, one past
    // the last, is the width of all three together.
    EXPECT_GE(list.minimumSizeHint().width(), list.ColumnOffset(3));
    EXPECT_EQ(list.Header()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Canal"));
    EXPECT_EQ(list.Header()->model()->headerData(1, Qt::Horizontal).toString(), QString::fromUtf8("Función"));
}

TEST_F(DialogTextsTest, ProgressWindowIsWiderThanItsCaption)
{
    CDownloadProgressDlg dlg;
    dlg.SetProgress(100);
    // The minimum width is compared because the dialog is never shown, and its current width would
    // say little about what the user gets.
    EXPECT_GT(dlg.minimumWidth(), dlg.fontMetrics().horizontalAdvance(dlg.CaptionText()));
    QStringList texts;
    for (QLabel *l : dlg.findChildren<QLabel *>())
        texts << l->text();
    EXPECT_TRUE(texts.contains(QString::fromUtf8("Indexación del archivo")));
}

TEST_F(DialogTextsTest, WizardPagesShareOneSize)
{
    CAddInstSheet s;
    s.AddWizardPages();
    const QSize size = s.TypePage()->minimumSize();
    for (QWizardPage *p : {static_cast<QWizardPage *>(s.TypePage()), static_cast<QWizardPage *>(s.BtPage()),
                           static_cast<QWizardPage *>(s.UsbPage()), static_cast<QWizardPage *>(s.FinishPage())}) {
        EXPECT_EQ(p->minimumSize(), size);
        // expandedTo takes the larger width and the larger height. The result equals size only if
        // the page's hint fits both ways: a hint of 380x320 against 400x300 would give 400x320 and
        // fail.
        EXPECT_TRUE(size.expandedTo(p->sizeHint()) == size);
    }
}

// Without the dongle the paired ports are the whole list: the status then says what to do.
TEST_F(DialogTextsTest, BluetoothStatusChangesOnceTheListIsComplete)
{
    // Whether the device source reports a paired port, and the status text expected once the page
    // has been activated.
    struct Case { bool paired; QString status; };
    const Case cases[] = {{false, LoadResString(Str::k296_NoHaSeleccionado)}, {true, QString()}};
    for (const Case &c : cases) {
        CAddInstSheet s;
        s.AddWizardPages();
        CConnectionBtPage *bt = s.BtPage();
        auto *status = bt->findChild<QLabel *>(QString::number(CConnectionBtPage::kStatusId));
        ASSERT_TRUE(status);
        EXPECT_EQ(status->text(), QStringLiteral("Creando lista de instrumentos..."));
        // Stands in for the device search and answers only mask 4, with one device if the case is
        // paired; any other mask gets an empty list. The lambda holds c by reference, which is
        // fine because the sheet ends with the same loop pass.
        bt->SetDeviceSource([&c](QList<DevType> &out, int mask) {
            out.clear();
            if (mask == 4 && c.paired) {
                DevType d;
                d.ProdString = QStringLiteral("Q208 Sala");
                d.ComPort = QStringLiteral("COM5");
                out = {d};
            }
        });
        // The list and status are read straight after this call with no event loop between, so
        // activation must complete both before it returns.
        bt->OnSetActive();
        EXPECT_EQ(bt->List()->count(), c.paired ? 1 : 0);
        EXPECT_EQ(status->text(), c.status) << c.paired;
    }
}

} // namespace
