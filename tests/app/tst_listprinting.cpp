/*
 * Prints list views and checks which row, column and heading ends up on which page. A small view
 * template wraps either list control, and Fill gives it cells whose texts name their row and
 * column. PrintBoth sends such a view to a PDF and to a recording device of the same size, so the
 * page count comes from the PDF and the positions from the recorder. The layout numbers are read
 * back from the list after printing, because they depend on the page. The last two tests cover
 * printing to a file name that is already taken.
 */
#include "TestSupport.h"

#include "RecordingPaintDevice.h"
#include "app/DisplayDataView.h"
#include "app/ExtendedListCtrl.h"
#include "app/ExtendedMFCListCtrl.h"
#include "app/TsxApp.h"
#include "util/FilePaths.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QPainter>
#include <QPrinter>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

// A view that prints its title and, below it, its list, as the data views do.
template <class List>
class CListView : public CDisplayDataView
{
public:
    CListView() : CDisplayDataView(999), list(new List(Form())) {}
    void PreparePrintLists(QPainter &painter, CPrintInfo *info) override
    {
        // The layout follows from these values, so it has to run before the page count or
        // PrintLayout() is read.
        list->PreparePrint(&painter, info, GetPrintReservedRows(), m_nLineHeight, m_dListPrintScale, m_rcPage);
    }
    unsigned GetPrintPageCount() override { return unsigned(list->GetPrintPageCount()); }
    // Rows kept free above the table on the first page; a test raises the number to push the table
    // off that page.
    int GetPrintReservedRows() const override { return reserved; }
    void OnDraw(QPainter *painter) override
    {
        // The base class draws first, and the list follows only while printing, so painting on
        // screen does not draw a table page.
        CDisplayDataView::OnDraw(painter);
        if (m_bPrinting)
            PrintListPage(*painter);
    }
    // Has no general body because the two lists' PrintPage take different arguments. Another list
    // type needs its own specialization, or the program does not link.
    void PrintListPage(QPainter &painter);
    List *list;
    int reserved = 1;
};

template <>
void CListView<CExtendedListCtrl>::PrintListPage(QPainter &painter) { list->PrintPage(painter, m_nCurPage); }
template <>
void CListView<CExtendedMFCListCtrl>::PrintListPage(QPainter &painter) { list->PrintPage(painter, m_nCurPage, -1); }

// Columns go in before the rows, since cells are set by column index. Column 0 gets its text from
// InsertItem, the others from SetItemText, giving "Fila 4" and "c2r4" for row 4. The tests find
// cells by these texts, so they must stay unique.
template <class List>
void Fill(CListView<List> &view, int rows, int columns, int width)
{
    view.SetTitleText(QStringLiteral("Sesiones del registrador"));
    view.setWindowTitle(QStringLiteral("Q208 Registrador"));
    for (int c = 0; c < columns; ++c)
        view.list->InsertColumn(c, QStringLiteral("Columna %1").arg(c), LVCFMT_LEFT, width);
    for (int r = 0; r < rows; ++r) {
        view.list->InsertItem(r, QStringLiteral("Fila %1").arg(r));
        for (int c = 1; c < columns; ++c)
            view.list->SetItemText(r, c, QStringLiteral("c%1r%2").arg(c).arg(r));
    }
    view.OnInitialUpdate();
}

// Reads the number from the PDF's page tree: "/Type /Pages /Kids [5 0 R 8 0 R] /Count 2" gives 2.
// A file that cannot be opened or has no such entry gives -1, which no real page count can equal.
int PdfPageCount(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray pdf = f.readAll();
    const QRegularExpression count(QStringLiteral("/Type /Pages\\s*/Kids[^/]*/Count (\\d+)"));
    // Latin-1 turns each byte into one character, so binary streams in the file do not upset the
    // search.
    const QRegularExpressionMatch m = count.match(QString::fromLatin1(pdf));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Prints the view to a PDF file at 300 dpi and through a recorder of the same page size;
// returns the PDF's page count.
template <class View>
int PrintBoth(View &view, RecordingPaintDevice **recorded)
{
    // The directory goes away when the function returns, so the PDF has to be counted in here.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("lista.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    printer.setResolution(300);
    printer.setPageSize(QPageSize(QPageSize::A4));
    const int printed = view.PrintTo(printer);
    const int pages = PdfPageCount(file);
    EXPECT_EQ(printed, pages);
    // The size is taken after page size and resolution are set, and with the same 300 dpi, so both
    // prints lay out alike. The caller owns the device and must delete it.
    auto *device = new RecordingPaintDevice(printer.width(), printer.height(), 300);
    EXPECT_EQ(view.PrintTo(*device, [device] { return device->NewPage(); }), pages);
    *recorded = device;
    return pages;
}

TEST(ListPrintingTest, RowsRunOverThePagesOnceEach)
{
    CListView<CExtendedListCtrl> view;
    Fill(view, 150, 3, 90);
    RecordingPaintDevice *rec = nullptr;
    const int pages = PrintBoth(view, &rec);
    // Takes ownership before the first ASSERT, which may leave the test early.
    std::unique_ptr<RecordingPaintDevice> owner(rec);
    const CTablePageLayout &layout = view.list->PrintLayout();
    ASSERT_GE(pages, 2);
    EXPECT_EQ(layout.BlockCount(), 1);
    // Rows left after page one, divided by the rows per page and rounded up, plus page one. With
    // 40 rows on the first page and 45 on later ones: (150 - 40 + 44) / 45 + 1 = 4.
    EXPECT_EQ(pages, (150 - layout.RowsOnFirstPage() + layout.RowsPerPage() - 1) / layout.RowsPerPage() + 1);
    EXPECT_DOUBLE_EQ(view.ListPrintScale(), 300.0 / view.logicalDpiY());
    // Counts rows through the pages in order. A row that is missing or on the wrong page stops the
    // count, so it cannot reach 150.
    int next = 0;
    for (int p = 1; p <= pages; ++p) {
        const QStringList texts = rec->TextsOnPage(p);
        EXPECT_TRUE(texts.contains(QStringLiteral("Q208 Registrador"))) << "page " << p;
        EXPECT_TRUE(texts.contains(QString::number(p))) << "page " << p;
        EXPECT_TRUE(texts.contains(QStringLiteral("Columna 2"))) << "page " << p;
        // The view's title belongs to page one alone, while window title, page number and column
        // headings repeat.
        EXPECT_EQ(texts.contains(QStringLiteral("Sesiones del registrador")), p == 1) << "page " << p;
        int onPage = 0;
        while (next < 150 && rec->PageOf(QStringLiteral("Fila %1").arg(next)) == p) {
            EXPECT_EQ(rec->PageOf(QStringLiteral("c2r%1").arg(next)), p);
            ++next;
            ++onPage;
        }
        EXPECT_GT(onPage, 0) << "page " << p << " has no rows";
    }
    EXPECT_EQ(next, 150);
    // Nothing runs below the page's printable area.
    for (const RecordedText &t : rec->Texts())
        EXPECT_LT(t.at.y(), view.PageRect().bottom + view.LineHeight()) << t.text.toStdString();
}

TEST(ListPrintingTest, ATableThatFillsItsLastPageExactlyAddsNoBlankPage)
{
    // A one-row table is printed just to learn how many rows fit, with the same list type and
    // column widths as the real one.
    CListView<CExtendedMFCListCtrl> probe;
    Fill(probe, 1, 2, 90);
    RecordingPaintDevice *first = nullptr;
    PrintBoth(probe, &first);
    delete first;
    // Exactly two full pages: 40 rows on the first and 45 on the next would make 85.
    const int exact = probe.list->PrintLayout().RowsOnFirstPage() + probe.list->PrintLayout().RowsPerPage();

    CListView<CExtendedMFCListCtrl> view;
    Fill(view, exact, 2, 90);
    RecordingPaintDevice *rec = nullptr;
    EXPECT_EQ(PrintBoth(view, &rec), 2);
    std::unique_ptr<RecordingPaintDevice> owner(rec);
    EXPECT_EQ(rec->PageOf(QStringLiteral("Fila %1").arg(exact - 1)), 2);
}

TEST(ListPrintingTest, WideTablesPrintTheirColumnBlocksBeforeTheNextRows)
{
    CListView<CExtendedListCtrl> view;
    // Six columns of 200 are too wide for the page, which splits them into column blocks.
    Fill(view, 60, 6, 200);
    RecordingPaintDevice *rec = nullptr;
    const int pages = PrintBoth(view, &rec);
    std::unique_ptr<RecordingPaintDevice> owner(rec);
    const CTablePageLayout &layout = view.list->PrintLayout();
    // Must stop the test on failure, because BlockStarts()[1] is read below.
    ASSERT_GE(layout.BlockCount(), 2);
    // Each band of rows takes one page per block, so two bands in two blocks make four pages.
    EXPECT_EQ(pages % layout.BlockCount(), 0);
    const int secondBlock = layout.BlockStarts()[1];
    // Page 2 holds the first rows' columns of the second block, not the first column.
    EXPECT_EQ(rec->PageOf(QStringLiteral("c%1r0").arg(secondBlock)), 2);
    EXPECT_EQ(rec->PageOf(QStringLiteral("Fila 0")), 1);
    EXPECT_FALSE(rec->TextsOnPage(2).contains(QStringLiteral("Fila 0")));
    // Every cell stays left of the page's right edge.
    for (const RecordedText &t : rec->Texts())
        EXPECT_LT(t.at.x(), view.PageRect().right) << t.text.toStdString();
}

TEST(ListPrintingTest, ReservedRowsFillingPageOneStartTheTableOnPageTwo)
{
    CListView<CExtendedListCtrl> view;
    // Far more rows than a page holds, leaving no room for the table under the title.
    view.reserved = 500;
    Fill(view, 10, 2, 90);
    RecordingPaintDevice *rec = nullptr;
    EXPECT_EQ(PrintBoth(view, &rec), 2);
    std::unique_ptr<RecordingPaintDevice> owner(rec);
    EXPECT_TRUE(rec->TextsOnPage(1).contains(QStringLiteral("Sesiones del registrador")));
    EXPECT_FALSE(rec->TextsOnPage(1).contains(QStringLiteral("Columna 0")));
    for (int r = 0; r < 10; ++r)
        EXPECT_EQ(rec->PageOf(QStringLiteral("Fila %1").arg(r)), 2);
}

TEST(ListPrintingTest, SwatchColumnAndBoldCellsOfTheRicherList)
{
    CListView<CExtendedMFCListCtrl> view;
    Fill(view, 3, 3, 90);
    view.list->m_bSwatchColumn = true;
    view.list->SetCellBold(2, 2, 1);
    // An A4 page at 300 dpi. Three rows need one page, so the PDF pass is left out.
    RecordingPaintDevice device(2480, 3508, 300);
    EXPECT_EQ(view.PrintTo(device, [&device] { return device.NewPage(); }), 1);
    EXPECT_EQ(device.PageOf(QStringLiteral("c1r0")), 0);   // the swatch column prints its colour, no text
    EXPECT_EQ(device.PageOf(QStringLiteral("Columna 1")), 1);
    for (const RecordedText &t : device.Texts()) {
        // Looks at the whole column, so that bold spilling over to c2r0 or c2r1 is noticed too.
        if (t.text.startsWith(QLatin1String("c2r"))) {
            EXPECT_EQ(t.bold, t.text == QStringLiteral("c2r2")) << t.text.toStdString();
        }
    }
}

// Printed to a PDF file that exists: the pages go to a new file beside it, which replaces it
// only when the job is whole; a job that fails leaves the old file byte for byte.
TEST(ListPrintingTest, APrintToAnExistingFileReplacesItOnlyWhenWhole)
{
    CListView<CExtendedListCtrl> view;
    Fill(view, 150, 3, 90);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("lista.pdf"));
    const QByteArray old("%PDF-1.4 la lista anterior");
    {
        // The inner scope closes the file, so the old bytes are on disk before the print starts.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    printer.setResolution(300);
    // Hidden files are listed as well, so a leftover temporary file shows up whatever its name.
    const auto only = [&] { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden) == QStringList{"lista.pdf"}; };
    // Pages printed, and then the job fails (a page that could not be started).
    EXPECT_FALSE(PrintReplacingFile(printer, [&] { return view.PrintTo(printer) > 0 && false; }));
    QFile kept(file);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), old);
    kept.close();
    EXPECT_TRUE(only());
    // The printer must get its own file name and format back, since the same object prints again
    // below.
    EXPECT_EQ(printer.outputFileName(), file);
    EXPECT_EQ(printer.outputFormat(), QPrinter::PdfFormat);

    int printed = 0;
    // The job's result is whether pages were printed; the count is kept to compare with the
    // finished file.
    EXPECT_TRUE(PrintReplacingFile(printer, [&] { return (printed = view.PrintTo(printer)) > 0; }));
    EXPECT_GE(printed, 2);
    EXPECT_EQ(PdfPageCount(file), printed);
    EXPECT_TRUE(only());
}

// A PDF file of another user's is not printed over: the message names it and why, nothing is
// printed, and the file keeps its bytes and owner.
TEST(ListPrintingTest, APrintOverAnotherUsersFileNamesItAndPrintsNothing)
{
    RecordingPresenter messages;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("ajena.pdf"));
    const QByteArray old("%PDF-1.4 de otro usuario");
    ASSERT_TRUE(PutFileBytes(file, old));
    // Changing the owner needs root rights; without them the test stops here.
    ASSERT_EQ(::chown(QFile::encodeName(file).constData(), 65534, 65534), 0);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    bool printed = false;
    // The job just sets a flag, which shows whether it was called at all.
    EXPECT_FALSE(PrintReplacingFile(printer, [&] { return printed = true; }));
    EXPECT_FALSE(printed);
    EXPECT_EQ(messages.Texts(), QStringList{ReplaceRefusalText(file, ReplaceRefusal::OtherOwner)});
    EXPECT_EQ(FileBytes(file), old);
    EXPECT_EQ(QFileInfo(file).ownerId(), 65534u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("ajena.pdf")});
}

} // namespace
