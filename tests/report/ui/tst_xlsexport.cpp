// The spreadsheet export: the selected session or every checked one through the selection
// dialog, the file choice and the progress dialog into one workbook, read back with openpyxl
// and LibreOffice; the value rule, the row blocks and the waveform columns.

#include "ReportCommandFixtures.h"
#include "FileSizeLimit.h"
#include "../OfficeValidators.h"
// The validator helpers of the writer tests, built into this program.
#include "../OfficeValidators.cpp"

#include "app/FileExists.h"
#include "data/InstConfig.h"
#include "data/WaveformData.h"
#include "report/Zip.h"
#include "report/ui/SpreadsheetExport.h"
#include "util/NumberLocale.h"
#include "util/AppProfile.h"
#include "util/DateTimeText.h"
#include "util/ResString.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QPushButton>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

using namespace reportfx;

namespace {

// The script prints one JSON object keyed by file path, and a workbook that fails to load gives an
// "error" entry, so the others are still reported. At most 400 rows per sheet are passed on, while
// max_row carries the sheet's full count. Values that JSON has no form for, such as dates, are
// turned into text by default=str.
const QByteArray OpenpyxlScript = R"PY(
import json, sys, openpyxl
out = {}
for path in sys.argv[1:]:
    try:
        wb = openpyxl.load_workbook(path)
        sheets = []
        for ws in wb.worksheets:
            rows = [list(r) for r in ws.iter_rows(min_row=1, max_row=min(ws.max_row, 400), values_only=True)]
            sheets.append({"title": ws.title, "freeze": ws.freeze_panes, "max_row": ws.max_row, "rows": rows})
        out[path] = {"sheets": sheets}
    except Exception as e:
        out[path] = {"error": repr(e)}
print(json.dumps(out, default=str))
)PY";

// Sheets count from 0 and rows from 1, as in the workbook itself: Row(sheet, 5) reads array entry
// 4. An index out of range gives an empty object or array, so the comparison in the test fails
// instead of the program crashing.
QJsonObject Sheet(const QJsonObject &book, int i) { return book["sheets"].toArray().at(i).toObject(); }
QJsonArray Row(const QJsonObject &sheet, int row) { return sheet["rows"].toArray().at(row - 1).toArray(); }
// Cells up to the last one that holds something.
int Width(const QJsonArray &row)
{
    // openpyxl fills short rows up to the sheet's widest one with None, so the array's size alone
    // says nothing about this row. Only nulls at the end are dropped: ["a", null, 3, null] has
    // width 3.
    int n = int(row.size());
    while (n > 0 && row.at(n - 1).isNull())
        --n;
    return n;
}

// Fixture for the tests that need a session: Session() builds the data, AcceptSelection() lets the
// export get past the selection dialog, and each test then scripts the file choice, the questions
// and the progress dialog through commands and messages.
class XlsExportTest : public ReportTest
{
protected:
    // Every workbook goes in here. Several tests list this directory to prove that nothing is left
    // behind, so a helper must not put extra files into it; the database path below it does not
    // count, as those listings ask for files only.
    QTemporaryDir dir;

    void SetUp() override
    {
        ReportTest::SetUp();
        SharedProfileScope shared;
        TsrProfile().WriteProfileString(QStringLiteral("Settings"), QStringLiteral("DatabaseDirectory"), dir.filePath("db"));
    }

    // points one second apart on two channels; raw 29 on every tenth point (29 x 0.01).
    CRecSession *Session(const QString &name, int points, int captures = 0)
    {
        CRecSession *s = AddSession(name);
        // Each channel is emptied first, so the point count is exactly the one asked for. With the
        // multiplier 0.01 the values run 0.29, 0.01, 0.02 and so on. The 29 matters: 0.29 * 100 is
        // slightly below 29 in double arithmetic, so a plain cut to two decimals would give 0.28.
        for (ChannelDataType &c : s->GetSessionData()->Channels) {
            c.Series.RemoveAllDataPoints();
            c.Series.SetSampleMultiplier(0.01);
            c.Series.AddNewRecord(CTime(1600000000), 0.0);
            for (int k = 0; k < points; ++k)
                c.Series.AddValue(k % 10 == 0 ? 29 : k);
        }
        // Both ends of the report range are inclusive, hence points - 1.
        s->m_reportFirstPoint = 0;
        s->m_reportLastPoint = points - 1;
        for (int k = 0; k < captures; ++k) {
            const std::vector<unsigned char> block = sessionfx::WaveformBlock(2, 16, k + 1);
            CWaveformData capture;
            // EXPECT and not ASSERT, because ASSERT needs a function returning void and this one
            // returns the session.
            EXPECT_GT(capture.Decode(block.data(), int(block.size()), short(sessionfx::kModel)), 0);
            s->AddWaveform(capture);
        }
        return s;
    }

    void AcceptSelection()
    {
        // Stands in for the user: shows the dialog, lets it handle its pending events and presses
        // OK. If OnOK refuses, the export sees a cancel. A test that does not call this gets a
        // cancelled selection.
        commands.onSelection = [](CSelectDataToSave &dialog) {
            dialog.show();
            QApplication::processEvents();
            return dialog.OnOK() ? IDOK : IDCANCEL;
        };
    }
};

TEST(SpreadsheetValues, TruncationKeepsExactDecimalsAndCutsTheRest)
{
    // The cut goes towards minus infinity, not towards zero: -12.341 becomes -12.35. A value that
    // is an exact decimal apart from binary rounding must stay whole, so 29 * 0.01 keeps 0.29 and
    // 0.1 * 3, slightly above 0.3, gives 0.3. 1.005 really has a third decimal and is cut to 1.0.
    struct Case { double x; int p; double y; } cases[] = {
        {12.349, 2, 12.34}, {-12.341, 2, -12.35}, {29 * 0.01, 2, 0.29}, {0.1 * 3, 1, 0.3},
        {1.005, 2, 1.0}, {-0.29, 2, -0.29}, {123456.789, 0, 123456.0}, {2.5, 3, 2.5}};
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(CSpreadsheetExport::TruncateToPrecision(c.x, c.p), c.y) << c.x << " at " << c.p;
}

TEST_F(XlsExportTest, MeasurementRowsAreWrittenInBlocksOfAThousandPoints)
{
    CRecSession *s = Session(QStringLiteral("Caldera"), 2500);
    CXLSData xls;
    ASSERT_TRUE(xls.Open(dir.filePath("bloques.xlsx")));
    ExportJobType job;
    job.session = s;
    // Copies the session's report range into the job. This has to come before the loop, which runs
    // on the job's currentPoint and lastPoint.
    ExportJobType::SetReportRange(s, &job);
    CSpreadsheetExport steps(xls, false);
    std::vector<int> calls;
    // Each call writes one block, moves currentPoint on and returns the number of points written.
    // The loop ends only because of that advance. The three counts add up to 2500, the points 0 to
    // 2499.
    while (job.currentPoint <= job.lastPoint)
        calls.push_back(steps.ExportTrendRows(job));
    EXPECT_EQ(calls, (std::vector<int>{1001, 1000, 499}));
    EXPECT_EQ(xls.Save(), CWorkbook::Saved);
}

TEST_F(XlsExportTest, SubSecondRowsDoNotGrowTheSharedStrings)
{
    CRecSession *s = Session(QStringLiteral("Caldera"), 2500);
    // A step of a tenth of a second gives nearly every row a time text of its own. If these went
    // into the shared strings, the table would grow with the number of rows.
    for (ChannelDataType &c : s->GetSessionData()->Channels)
        c.Series.SetSampleStep(0.1);
    const QString path = dir.filePath("decimas.xlsx");
    CXLSData xls;
    ASSERT_TRUE(xls.Open(path));
    ExportJobType job;
    job.session = s;
    ExportJobType::SetReportRange(s, &job);
    CSpreadsheetExport steps(xls, false);
    while (job.currentPoint <= job.lastPoint)
        steps.ExportTrendRows(job);
    ASSERT_EQ(xls.Save(), CWorkbook::Saved);

    CZip zip;
    ASSERT_TRUE(zip.Open(path, CZip::ModeRead));
    QByteArray strings, sheet;
    ASSERT_TRUE(zip.ReadEntry(QStringLiteral("xl/sharedStrings.xml"), strings));
    ASSERT_TRUE(zip.ReadEntry(QStringLiteral("xl/worksheets/sheet1.xml"), sheet));
    // 13 is the length of the searched text uniqueCount=" with its quote, so the number starts
    // right there and runs to the next quote. Text that is not a number converts to 0, which the
    // check for more than 0 turns into a failure.
    const qsizetype at = strings.indexOf("uniqueCount=\"") + 13;
    const int unique = strings.mid(at, strings.indexOf('"', at) - at).toInt();
    EXPECT_GT(unique, 0);
    EXPECT_LT(unique, 20) << "2500 rows of times in tenths of a second";
    // Row 6 holds the second point, a tenth of a second after the first: its time is inline.
    EXPECT_TRUE(sheet.contains("<c r=\"B6\" t=\"inlineStr\"><is><t>" + FormatTimeText(1600000000, 0.1, 3).toUtf8()
                               + "</t></is></c>"))
        << sheet.mid(sheet.indexOf("<c r=\"B6\""), 80).constData();
}

TEST_F(XlsExportTest, OneSessionAndSeveralCheckedOnesGiveWorkbooksThatOfficeReadersAccept)
{
    CRecSession *s = Session(QStringLiteral("Caldera"), 50, 2);
    // The selected session is exported while the view of open sessions is not reported as shown;
    // further down, the checked ones are taken instead.
    tree.selected = s->GetSessionId();
    AcceptSelection();
    const QString single = dir.filePath("caldera.xlsx");
    commands.files = {single};
    // Yes to the closing question makes the export open the finished file, which commands.opened
    // records. The second export answers No.
    messages.SetDefaultAnswer(IDYES);
    doc.OnFileExportSpreadsheet();
    ASSERT_EQ(commands.LastResult(), IDOK);
    EXPECT_TRUE(messages.Texts().contains(FormatResString(6015, {single})));
    EXPECT_EQ(commands.opened, QStringList{single});

    // Two checked sessions into one workbook, with running numbers.
    messages.Clear();
    s->m_checked = true;
    CRecSession *second = Session(QStringLiteral("Horno"), 7);
    second->m_checked = true;
    // Both conditions are needed for the export of several sessions: the view counts as shown, and
    // sessions are checked in it.
    commands.SetOpenSessionsViewShown([] { return true; });
    const QString multi = dir.filePath("varias.xlsx");
    commands.files = {multi};
    messages.SetDefaultAnswer(IDNO);
    // This answer is used for the notice that comes before an export of several sessions. The
    // question at the end then gets the default, No.
    messages.Answer(IDOK);   // 424
    doc.OnFileExportSpreadsheet();
    ASSERT_EQ(commands.LastOutput(), QStringList{multi});
    // The count goes on from the first export: one dialog there and one here. Asking once per
    // session would make it 3.
    EXPECT_EQ(commands.saveDialogs.size(), 2) << "one file for the whole export";

    QJsonObject result;
    QString why;
    ASSERT_TRUE(RunPythonValidator(OpenpyxlScript, {single, multi}, result, why)) << why.toStdString();
    {
        SCOPED_TRACE("openpyxl: caldera.xlsx");
        const QJsonObject book = result[single].toObject();
        ASSERT_FALSE(book.contains("error")) << book["error"].toString().toStdString();
        QStringList titles;
        for (const QJsonValue &v : book["sheets"].toArray())
            titles << v.toObject()["title"].toString();
        // The order of the sheets matters below, where they are read by index: 0 configuration, 1
        // measurements, 2 waveforms.
        EXPECT_EQ(titles, (QStringList{"Configuración", "Medidas", "Datos de forma de onda"}));
        const QJsonObject config = Sheet(book, 0);
        EXPECT_EQ(Row(config, 2).at(0).toString(), "Panel de control del Tessaro® II, versión 1.05.0009");
        QStringList labels;
        for (const QJsonValue &r : config["rows"].toArray())
            labels << r.toArray().at(0).toString();
        EXPECT_TRUE(labels.contains("Informaciones centro"));
        EXPECT_TRUE(labels.contains("Informaciones operador"));
        const QJsonObject trend = Sheet(book, 1);
        // Freezing at C4 keeps the rows 1 to 3 and the columns A and B in view, that is the
        // headers and the date and time.
        EXPECT_EQ(trend["freeze"].toString(), "C4");
        EXPECT_EQ(Row(trend, 2).at(0).toString(), "Fecha:");
        // Date, time and one column for each of the two channels.
        EXPECT_EQ(Width(Row(trend, 2)), 4);
        EXPECT_EQ(Row(trend, 3).at(2).toString(), s->GetConfig()->GetChannelUnit(0, false));
        // The name, two header rows and a blank one, then one row per point.
        EXPECT_EQ(trend["max_row"].toInt(), 4 + 50);
        // Data starts in row 5, so this is point 0 with raw 29. Row 6 is point 1 with raw 1, hence
        // 0.01. Column index 2 is the first channel.
        EXPECT_DOUBLE_EQ(Row(trend, 5).at(2).toDouble(), 0.29) << "29 x 0.01 keeps its last unit";
        EXPECT_DOUBLE_EQ(Row(trend, 6).at(2).toDouble(), 0.01);
        const QJsonObject wave = Sheet(book, 2);
        const int header = Width(Row(wave, 2));
        EXPECT_EQ(header, 2 + 2);
        EXPECT_EQ(Row(wave, 4).at(0).toString(), "Forma de onda 1");
        EXPECT_EQ(Width(Row(wave, 5)), header) << "data under every header column, none beyond";
        // Three rows on top, then for each of the two waveforms a title, 16 samples and a blank
        // row. The blank after the last one holds no cell and is taken off: 3 + 36 - 1 = 38.
        EXPECT_EQ(wave["max_row"].toInt(), 3 + 2 * (1 + 16 + 1) - 1);
    }
    {
        SCOPED_TRACE("openpyxl: varias.xlsx");
        const QJsonObject book = result[multi].toObject();
        ASSERT_FALSE(book.contains("error")) << book["error"].toString().toStdString();
        QStringList titles;
        for (const QJsonValue &v : book["sheets"].toArray())
            titles << v.toObject()["title"].toString();
        // The second session has no captures and so gets no waveform sheet. The waveform sheet of
        // the first carries no number, as it is the only one.
        EXPECT_EQ(titles, (QStringList{"Configuración 1", "Medidas 1", "Datos de forma de onda", "Configuración 2", "Medidas 2"}));
        EXPECT_EQ(Sheet(book, 4)["max_row"].toInt(), 4 + 7);
    }

    const QString csv = dir.filePath("csv");
    ASSERT_TRUE(QDir().mkpath(csv));
    // The conversion writes each sheet to a file of its own, named after the workbook and the
    // sheet, which is where caldera-Medidas.csv comes from.
    ASSERT_TRUE(ConvertWithLibreOffice({single}, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1", csv, why))
        << why.toStdString();
    QFile measurements(csv + "/caldera-Medidas.csv");
    ASSERT_TRUE(measurements.open(QIODevice::ReadOnly)) << QDir(csv).entryList().join(", ").toStdString();
    const QString text = QString::fromUtf8(measurements.readAll());
    EXPECT_TRUE(text.startsWith("Medidas"));
    // Both channels hold the same series, so the row of point 0 ends in 0.29 twice. The decimal
    // point and the comma as separator come from the filter options and the number format, so a
    // change in either shows up here.
    EXPECT_TRUE(text.contains(",0.29,0.29")) << text.left(400).toStdString();
}

TEST_F(XlsExportTest, EveryStepCanBeCancelledAndACancelledFileChoiceIsNoSilentGap)
{
    CRecSession *s = Session(QStringLiteral("Caldera"), 5);
    tree.selected = s->GetSessionId();
    // No selection handler is installed yet, so this run ends at the selection dialog and must not
    // get as far as asking for a file.
    doc.OnFileExportSpreadsheet();
    EXPECT_TRUE(commands.saveDialogs.isEmpty()) << "the selection dialog was cancelled";
    AcceptSelection();
    // The selection is accepted now, but commands.files is empty, which the file choice reports as
    // cancelled. The dialog is counted, yet no output results.
    doc.OnFileExportSpreadsheet();
    EXPECT_EQ(commands.saveDialogs.size(), 1);
    EXPECT_TRUE(commands.LastOutput().isEmpty());

    // Several sessions: the notice cancelled, then the file choice cancelled: nothing at all is
    // exported and no second session asks again.
    s->m_checked = true;
    Session(QStringLiteral("Horno"), 5)->m_checked = true;
    commands.SetOpenSessionsViewShown([] { return true; });
    // Cancelling the notice ends the export before the file choice, so the count stays at 1. The
    // next run passes the notice and stops at the file choice: 2, not 3, although two sessions are
    // checked.
    messages.Answer(IDCANCEL);
    doc.OnFileExportSpreadsheet();
    EXPECT_EQ(commands.saveDialogs.size(), 1);
    doc.OnFileExportSpreadsheet();
    EXPECT_EQ(commands.saveDialogs.size(), 2);
    EXPECT_TRUE(commands.LastOutput().isEmpty());
    EXPECT_TRUE(QDir(dir.path()).entryList({"*.xlsx"}, QDir::Files).isEmpty());

    // An existing file kept by Cancel of the overwrite question.
    const QString existing = dir.filePath("old.xlsx");
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old");
    f.close();
    commands.files = {existing};
    commands.fileExists = {IDCANCEL};
    doc.OnFileExportSpreadsheet();
    // Still the three bytes of "old": neither emptied nor replaced.
    EXPECT_EQ(QFileInfo(existing).size(), 3);
}

TEST_F(XlsExportTest, SpanishTextCellsCarryTheDecimalCommaAndNumbersStayNumbers)
{
    // Changes the number format for the length of this test only; the scope object restores it on
    // leaving.
    ScopedNumberLocale es(QLocale(QLocale::Spanish, QLocale::Spain));
    CRecSession *s = Session(QStringLiteral("Caldera"), 20, 1);
    tree.selected = s->GetSessionId();
    AcceptSelection();
    const QString path = dir.filePath("coma.xlsx");
    commands.files = {path};
    messages.SetDefaultAnswer(IDNO);
    doc.OnFileExportSpreadsheet();
    ASSERT_EQ(commands.LastResult(), IDOK);
    QJsonObject result;
    QString why;
    ASSERT_TRUE(RunPythonValidator(OpenpyxlScript, {path}, result, why)) << why.toStdString();
    const QJsonObject book = result[path].toObject();
    ASSERT_FALSE(book.contains("error")) << book["error"].toString().toStdString();
    // The waveform's later samples: their time as a text "time + seconds", then numbers.
    const QJsonArray second = Row(Sheet(book, 2), 6);
    const QString time = second.at(1).toString();
    EXPECT_TRUE(time.contains(QStringLiteral(" + 0,"))) << time.toStdString();
    EXPECT_FALSE(time.contains(QLatin1Char('.'))) << time.toStdString();
    // The locale may change only texts. A value written as text with a comma would arrive here as
    // a string, and spreadsheet formulas could not calculate with it.
    EXPECT_TRUE(second.at(2).isDouble());
    EXPECT_DOUBLE_EQ(Row(Sheet(book, 1), 5).at(2).toDouble(), 0.29);
}

// The steps run on a worker thread: while one of them is in progress, the UI thread goes on
// serving its events (here a timer), which it could not if the step ran on it.
TEST(SpreadsheetProgress, StepsRunOffTheUiThreadWhichKeepsServingEvents)
{
    struct Steps : IExportSteps
    {
        void RunStep(ExportJobType &job) override
        {
            thread = QThread::currentThread();
            // Set before the wait and cleared after it, so the timer counts only those ticks that
            // fall inside the step.
            inStep = true;
            // Waits (up to 3 s) for the UI thread to show it is still serving events.
            for (int i = 0; i < 3000 && ticksDuringStep.load() == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            inStep = false;
            job.done += 1;
            // The done phase is what lets the dialog end with IDOK; without it the step would be
            // run again.
            job.phase = kExportPhaseDone;
        }
        std::atomic<bool> inStep {false};
        std::atomic<int> ticksDuringStep {0};
        // A plain pointer, unlike the two atomics beside it, because the test reads it only after
        // DoModal has returned.
        QThread *thread = nullptr;
    } steps;
    ExportJobType job;
    job.firstPoint = 0;
    job.lastPoint = 1;
    CSaveSpreadsheet dialog(&job, &steps);
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (steps.inStep.load())
            ++steps.ticksDuringStep;
    });
    tick.start(2);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_NE(steps.thread, nullptr);
    EXPECT_NE(steps.thread, QThread::currentThread());
    EXPECT_GT(steps.ticksDuringStep.load(), 0) << "the UI thread waited for the step";
    EXPECT_EQ(job.phase, kExportPhaseDone);
}

// Cancel during the measurement rows, of one session or of the second of two: the workbook is
// dropped, no file is left, and nothing is offered for opening.
TEST_F(XlsExportTest, ACancelledExportLeavesNoFile)
{
    // At about a thousand points per step this takes some 200 steps, which leaves the polling
    // timer time to press Cancel in the middle of the rows.
    CRecSession *s = Session(QStringLiteral("Caldera"), 200000);
    tree.selected = s->GetSessionId();
    AcceptSelection();
    int runs = 0;
    int cancelRun = 1;
    commands.onSpreadsheetProgress = [&](CSaveSpreadsheet &dialog) {
        ++runs;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // A value above 0 means that rows have been written, so there is something to drop. A
            // click on a disabled button has no effect, hence the second check. cancelRun picks
            // the session whose dialog is cancelled: 1 for the single export, 2 for the second of
            // two.
            if (runs == cancelRun && dialog.Progress()->value() > 0 && dialog.CancelButton()->isEnabled())
                dialog.CancelButton()->click();
        });
        poll.start(1);
        return dialog.DoModal();
    };
    const QString single = dir.filePath("cancelado.xlsx");
    commands.files = {single};
    messages.SetDefaultAnswer(IDYES);
    doc.OnFileExportSpreadsheet();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(commands.LastResult(), IDCANCEL);
    EXPECT_FALSE(QFileInfo::exists(single));
    EXPECT_TRUE(commands.opened.isEmpty());

    // Two checked sessions, the second cancelled: the first one's sheets go too.
    s->m_checked = true;
    Session(QStringLiteral("Horno"), 200000)->m_checked = true;
    commands.SetOpenSessionsViewShown([] { return true; });
    runs = 0;
    cancelRun = 2;
    const QString multi = dir.filePath("varias.xlsx");
    commands.files = {multi};
    messages.Answer(IDOK);   // 424
    doc.OnFileExportSpreadsheet();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(commands.LastResult(), IDCANCEL);
    EXPECT_FALSE(QFileInfo::exists(multi));
    // Hidden files are listed too, so a temporary file with a leading dot would also be found.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "nor a temporary file";
    EXPECT_TRUE(commands.opened.isEmpty());
}

// A workbook chosen to be overwritten stays as it was until the new one is written whole: a
// cancel keeps it, a finished export replaces it with a workbook of the new sheets alone.
TEST_F(XlsExportTest, AnOverwrittenWorkbookIsReplacedOnlyByAWholeExport)
{
    CRecSession *s = Session(QStringLiteral("Caldera"), 200000);
    tree.selected = s->GetSessionId();
    AcceptSelection();
    const QString existing = dir.filePath("anterior.xlsx");
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("contenido anterior");
    }
    bool cancel = true;
    int runs = 0;
    commands.onSpreadsheetProgress = [&](CSaveSpreadsheet &dialog) {
        ++runs;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // The same hook serves both exports: with cancel set it stops the first, and once the
            // flag is cleared the second runs to its end.
            if (cancel && dialog.Progress()->value() > 0 && dialog.CancelButton()->isEnabled())
                dialog.CancelButton()->click();
        });
        poll.start(1);
        return dialog.DoModal();
    };
    messages.SetDefaultAnswer(IDYES);
    commands.files = {existing};
    commands.fileExists = {CFileExists::IDC_OVERWRITE};
    doc.OnFileExportSpreadsheet();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(commands.LastResult(), IDCANCEL);
    QFile kept(existing);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("contenido anterior"));
    kept.close();

    cancel = false;
    messages.SetDefaultAnswer(IDNO);
    commands.files = {existing};
    commands.fileExists = {CFileExists::IDC_OVERWRITE};
    doc.OnFileExportSpreadsheet();
    ASSERT_EQ(commands.LastResult(), IDOK);
    QJsonObject result;
    QString why;
    ASSERT_TRUE(RunPythonValidator(OpenpyxlScript, {existing}, result, why)) << why.toStdString();
    // The old content was plain text and no zip package, so openpyxl can read the file only if it
    // was replaced as a whole.
    EXPECT_FALSE(result[existing].toObject().contains("error"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"anterior.xlsx"});
}

// Cancel while a step runs: the dialog waits for the worker to leave the step before it ends,
// so nothing of the job is still writing when the caller goes on.
TEST(SpreadsheetProgress, CancelEndsTheDialogOnlyOnceItsWorkerHasStopped)
{
    // RunStep never sets the done phase, so the dialog is left to end through the cancel.
    struct Steps : IExportSteps
    {
        void RunStep(ExportJobType &job) override
        {
            inStep = true;
            for (int i = 0; i < 3000 && !cancelSeen.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Still busy a while after the cancel.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            job.done += 1;
            stepEnded = true;
        }
        std::atomic<bool> inStep {false};
        std::atomic<bool> cancelSeen {false};
        std::atomic<bool> stepEnded {false};
    } steps;
    ExportJobType job;
    job.firstPoint = 0;
    job.lastPoint = 10;
    CSaveSpreadsheet dialog(&job, &steps);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (steps.inStep.load() && !steps.cancelSeen.load()) {
            dialog.CancelButton()->click();
            // Stored from the dialog's own flag and not simply set to true, so the worker goes on
            // only when the click was really taken as a request to cancel.
            steps.cancelSeen = dialog.CancelRequested();
        }
    });
    poll.start(1);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(steps.cancelSeen.load());
    EXPECT_TRUE(steps.stepEnded.load()) << "the dialog ended while its worker was in a step";
}

// The save of a workbook chosen to overwrite a file: a cancel that comes when the new package
// is written whole, a failure that meets a cancel, and a write that fails (a full disk) each
// leave the old file byte for byte as it was, with nothing beside it; the failure is told as
// the failure. A save that ends well replaces it.
TEST_F(XlsExportTest, AnOverwrittenWorkbookSurvivesACancelOrAFailureAtItsSave)
{
    struct Saver : CWorkbookSaver
    {
        using CWorkbookSaver::CWorkbookSaver;
        int Write() override
        {
            // The real write comes first, so the cancel below meets a package that is already
            // complete. With fail set nothing is written at all and only the failure is reported.
            const int written = fail ? CWorkbook::NotWritten : CWorkbookSaver::Write();
            if (cancel) {
                CSaveSpreadsheet *dialog = Dialog();
                // Write runs on the worker thread, and widgets may be used only on the UI thread,
                // so the click is queued to the dialog. The loop then waits up to about 5 s for it
                // to be handled; on the UI thread itself this wait would block the very click it
                // waits for.
                QMetaObject::invokeMethod(dialog, [dialog] { dialog->CancelButton()->click(); }, Qt::QueuedConnection);
                for (int i = 0; i < 5000 && !dialog->CancelRequested(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return written;
        }
        bool cancel = false;
        bool fail = false;
    };
    const QString existing = dir.filePath("anterior.xlsx");
    // The length is given because the text holds a zero byte: 14 letters and blank, the zero and
    // 0x7f make 16. Without it the array would end after 14 bytes, and a comparison could miss a
    // change in the rest.
    const QByteArray old("libro anterior\0\x7f", 16);
    ASSERT_TRUE(WriteOldFile(existing, old));
    const auto workbook = [&](CXLSData &xls, int rows) {
        ASSERT_TRUE(xls.Open(existing, true));
        xls.AddSheet(QStringLiteral("Medidas"), 0, 0);
        for (int r = 0; r < rows; ++r) {
            // A different text in every row, so that the package grows with the rows and 50000 of
            // them do not fit under the size limit used below.
            xls.AddStringCell(QString::number(qint64(r) * 7919));
            xls.NewRow();
        }
    };
    struct Case
    {
        // When a failure and a cancel meet, the failure wins: the result is NotWritten and not
        // Cancelled.
        bool cancel, fail;
        int expected;
    } cases[] = {{true, false, CWorkbook::Cancelled}, {true, true, CWorkbook::NotWritten}, {false, true, CWorkbook::NotWritten}};
    for (const Case &c : cases) {
        CXLSData xls;
        workbook(xls, 100);
        Saver saver(xls);
        saver.cancel = c.cancel;
        saver.fail = c.fail;
        EXPECT_EQ(saver.Run(nullptr), c.expected) << c.cancel << c.fail;
        EXPECT_TRUE(KeptAsItWas(existing, old)) << c.cancel << c.fail;
    }
    {
        CXLSData xls;
        workbook(xls, 50000);
        // Holds only inside this block. The check of the old file and the last, successful save
        // must run without it.
        FileSizeLimit full(32 * 1024);
        EXPECT_EQ(SaveWorkbookWithProgress(xls, nullptr), CWorkbook::NotWritten);
    }
    EXPECT_TRUE(KeptAsItWas(existing, old)) << "a full disk";

    CXLSData xls;
    workbook(xls, 100);
    EXPECT_EQ(SaveWorkbookWithProgress(xls, nullptr), CWorkbook::Saved);
    QJsonObject result;
    QString why;
    ASSERT_TRUE(RunPythonValidator(OpenpyxlScript, {existing}, result, why)) << why.toStdString();
    EXPECT_FALSE(result[existing].toObject().contains("error"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"anterior.xlsx"});
}

// Through the command: a cancel before the first row leaves the old file, and a save that
// fails names the file it could not write.
TEST_F(XlsExportTest, TheCommandKeepsTheOldWorkbookAndNamesTheFileItCouldNotWrite)
{
    CRecSession *s = Session(QStringLiteral("Caldera"), 3000);
    tree.selected = s->GetSessionId();
    AcceptSelection();
    const QString existing = dir.filePath("anterior.xlsx");
    const QByteArray old("libro anterior");
    ASSERT_TRUE(WriteOldFile(existing, old));
    commands.onSpreadsheetProgress = [&](CSaveSpreadsheet &dialog) {
        // A timer of 0 ms fires on the first turn of the dialog's event loop, so the cancel is
        // there before any row is written.
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.CancelButton()->click(); });
        return dialog.DoModal();
    };
    commands.files = {existing};
    commands.fileExists = {CFileExists::IDC_OVERWRITE};
    doc.OnFileExportSpreadsheet();
    EXPECT_EQ(commands.LastResult(), IDCANCEL);
    EXPECT_TRUE(KeptAsItWas(existing, old)) << "cancelled before the rows";

    // Takes the cancelling hook away, so the progress dialog runs undisturbed and the size limit
    // alone ends the export.
    commands.onSpreadsheetProgress = nullptr;
    commands.files = {existing};
    commands.fileExists = {CFileExists::IDC_OVERWRITE};
    messages.Clear();
    {
        FileSizeLimit full(16 * 1024);
        doc.OnFileExportSpreadsheet();
    }
    // A failed save has a result of its own, apart from IDCANCEL. The messages were cleared
    // before, so the single one counted here is the error text with the file's name.
    EXPECT_EQ(commands.LastResult(), IDABORT);
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_EQ(messages.Texts().front(), FormatResString(3584, {existing}));
    EXPECT_TRUE(KeptAsItWas(existing, old)) << "a failed save";
}

} // namespace

// The workbook's bar shows how far the rows are, in percent, as the Word report's does.
TEST(SpreadsheetProgress, TheBarShowsItsPercentageAsTheWordReportsDoes)
{
    struct Steps : IExportSteps
    {
        void RunStep(ExportJobType &job) override
        {
            // Half way long enough for the bar to be seen there.
            if (job.done == 100)
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            job.done += 50;
            if (job.done >= 200)
                job.phase = kExportPhaseDone;
        }
    } steps;
    ExportJobType job;
    job.firstPoint = 0;
    // Points 0 to 199 are 200 in all, so a bar value of 100 has to read 50%.
    job.lastPoint = 199;
    CSaveSpreadsheet dialog(&job, &steps);
    QString halfWay;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        // Only the first text seen at 100 is kept, and only if the bar shows its text at that
        // moment; otherwise halfWay stays empty and the comparison fails.
        if (dialog.Progress()->value() == 100 && halfWay.isEmpty() && dialog.Progress()->isTextVisible())
            halfWay = dialog.Progress()->text();
    });
    look.start(5);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(dialog.Progress()->isTextVisible());
    EXPECT_EQ(halfWay, QStringLiteral("50%"));

    CSaveDocx word;
    // Here the value 50 itself reads 50%, while the workbook's bar counts points. The two must
    // agree in the form of the text, not in their range.
    word.Progress()->setValue(50);
    EXPECT_TRUE(word.Progress()->isTextVisible());
    EXPECT_EQ(word.Progress()->text(), QStringLiteral("50%")) << "the same form as the Word report's";
}
