// The Word report as its command runs it once the file is chosen: the progress dialog builds
// the session's texts and tables and fills the program's own template, with the measurement
// table of every point of the period. Fresh process per run, with a widget application; a
// 1 ms timer on the UI thread measures the longest stretch its events waited. Figures: the
// time, the resident high-water mark over what the process held before, and the bytes of
// document XML per table row.
#include "data/RecSession.h"
#include "report/DefaultWordTemplate.h"
#include "report/Docx.h"
#include "report/ui/SaveDocx.h"
#include "util/MessageBox.h"

#include "BenchSupport.h"
#include "ExportBench.h"

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The uncompressed size of one entry of an archive, -1 without it.
double EntryBytes(const QString &archive, const char *name)
{
    int error = 0;
    zip_t *z = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &error);
    if (!z)
        return -1;
    zip_stat_t st;
    const double size = zip_stat(z, name, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) ? double(st.size) : -1;
    zip_discard(z);
    return size;
}

// What one report run measured: the progress dialog's result, the time, the resident
// high-water mark over what the process held before, and the longest stall of the UI thread.
struct ReportRun
{
    int result = 0;
    double seconds = 0;
    double peakMiB = 0;
    double stallMs = 0;
};

// The report as its command runs it once the file is chosen, in the application's event loop.
ReportRun RunReport(QApplication &app, const QString &templatePath, const QString &output, CRecSession *session)
{
    ReportRun run;
    bench::EventLoopProbe meter;
    QTimer::singleShot(0, [&] {
        const double start = bench::ResetPeakMiB();
        meter.Start();
        const Clock::time_point t0 = Clock::now();
        {
            CSaveDocx progress;
            progress.m_strTemplatePath = templatePath;
            progress.m_strOutputPath = output;
            progress.m_sessions = {session};
            run.result = progress.DoModal();
        }
        run.seconds = Seconds(Clock::now() - t0);
        run.peakMiB = bench::PeakMiB() - start;
        QTimer::singleShot(5, [&] {
            meter.Stop();
            app.quit();
        });
    });
    app.exec();
    run.stallMs = meter.LongestStallMs();
    return run;
}

// "<seconds> <peak MiB> <document bytes> <longest stall ms>" for "<channels> <rows> <ms per
// row> <folder>".
int ReportChild()
{
    if (bench::ChildRole() != "word")
        return 0;
    const bench::ExportChildArguments args = bench::ReadExportChildArguments();
    int argc = 1;
    char name[] = "bench_docx";
    char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    const QString &dir = args.path;
    const QString templatePath = dir + u'/' + QString::fromUtf8(kDefaultWordTemplateName);
    const QString output = dir + QStringLiteral("/informe.docx");
    QFile::remove(output);
    if (!QFile::exists(templatePath) && !WriteDefaultWordTemplate(templatePath))
        std::_Exit(2);
    const std::unique_ptr<CRecSession> session = bench::MakeExportSession(args.channels, args.rows, args.stepMs / 1000.0);
    if (!session)
        std::_Exit(2);
    session->m_includeMeasurementTable = true;
    const ReportRun run = RunReport(app, templatePath, output, session.get());
    if (run.result != IDOK)
        std::_Exit(3);
    std::printf("%.6f %.6f %.0f %.6f\n", run.seconds, run.peakMiB, EntryBytes(output, "word/document.xml"), run.stallMs);
    std::fflush(stdout);
    std::_Exit(0);
}
const bench::Child s_reportChild(ReportChild);

void BM_WordReport(benchmark::State &state)
{
    const int channels = int(state.range(0));
    const int rows = int(state.range(1));
    const int stepMs = int(state.range(2));
    QTemporaryDir dir;
    double seconds = 0, peak = 0, bytes = 0, stall = 0;
    for (auto _ : state) {
        const QByteArray out = bench::RunChild(
            "word", QStringLiteral("%1 %2 %3 %4").arg(channels).arg(rows).arg(stepMs).arg(dir.path()));
        if (std::sscanf(out.constData(), "%lf %lf %lf %lf", &seconds, &peak, &bytes, &stall) != 4) {
            state.SkipWithError("the report did not run");
            return;
        }
    }
    const double perRow = bytes / rows;
    state.counters["report_s"] = seconds;
    state.counters["peak_over_start_MiB"] = peak;
    state.counters["document_xml_MiB"] = bytes / (1024.0 * 1024.0);
    state.counters["xml_bytes_per_row"] = perRow;
    state.counters["longest_ui_stall_ms"] = stall;
    const QByteArray what = QStringLiteral("Word report %1 ch x %2 rows").arg(channels).arg(rows).toUtf8();
    bench::TableLine((what + ", time").constData(), seconds, "s", 10);
    bench::TableLine((what + ", peak memory over start").constData(), peak, "MiB", 64);
    bench::TableLine((what + ", document XML per row").constData(), perRow, "B", 700);
    bench::TableLine((what + ", longest UI-thread stall").constData(), stall, "ms", 50);
}
// Channels, rows, milliseconds per row.
BENCHMARK(BM_WordReport)->Args({4, 1000000, 100})->Iterations(1)->Unit(benchmark::kMillisecond);

// A template of the program's own parts and `extra` empty ones in a folder of their own: the
// least a part can cost to unpack and pack again, so what grows is the work per part.
bool WriteManyEntryTemplate(const QString &path, int extra)
{
    if (!WriteDefaultWordTemplate(path))
        return false;
    int error = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), 0, &error);
    if (!z)
        return false;
    for (int i = 0; i < extra; ++i) {
        zip_source_t *src = zip_source_buffer(z, nullptr, 0, 0);
        const QByteArray name = QStringLiteral("customXml/part%1.xml").arg(i).toUtf8();
        if (!src || zip_file_add(z, name.constData(), src, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(src);
            zip_discard(z);
            return false;
        }
    }
    return zip_close(z) == 0;
}

// The entries an archive holds, -1 when it cannot be read.
double EntryCount(const QString &archive)
{
    int error = 0;
    zip_t *z = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &error);
    if (!z)
        return -1;
    const double n = double(zip_get_num_entries(z, 0));
    zip_discard(z);
    return n;
}

// "<seconds> <written 1 / refused 0> <entries of the document> <longest stall ms>" for
// "<template> <output>": the report of a small session from that template, through the
// progress dialog as the command runs it.
int ManyEntriesChild()
{
    if (bench::ChildRole() != "entries")
        return 0;
    const QList<QByteArray> args = bench::ChildArgument().split('\n');
    if (args.size() != 2)
        std::_Exit(1);
    int argc = 1;
    char name[] = "bench_docx";
    char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    const QString templatePath = QString::fromUtf8(args[0]);
    const QString output = QString::fromUtf8(args[1]);
    QFile::remove(output);
    const std::unique_ptr<CRecSession> session = bench::MakeExportSession(4, 1000, 0.1);
    if (!session)
        std::_Exit(2);
    const ReportRun run = RunReport(app, templatePath, output, session.get());
    if (run.result != IDOK && run.result != IDABORT)
        std::_Exit(3);
    std::printf("%.6f %d %.0f %.6f\n", run.seconds, run.result == IDOK ? 1 : 0,
                QFile::exists(output) ? EntryCount(output) : 0.0, run.stallMs);
    std::fflush(stdout);
    std::_Exit(0);
}
const bench::Child s_manyEntriesChild(ManyEntriesChild);

// A template of many parts: one that fits a document is filled, one that does not is refused;
// either in time that grows with the parts, not with their square.
void BM_ManyEntryTemplate(benchmark::State &state)
{
    const int extra = int(state.range(0));
    QTemporaryDir dir;
    const QString templatePath = dir.filePath(QStringLiteral("Muchas partes.docx"));
    if (!WriteManyEntryTemplate(templatePath, extra)) {
        state.SkipWithError("the template could not be written");
        return;
    }
    const double entries = EntryCount(templatePath);
    double seconds = 0, written = 0, outEntries = 0, stall = 0;
    for (auto _ : state) {
        const QByteArray out = bench::RunChild("entries", templatePath + u'\n' + dir.filePath(QStringLiteral("informe.docx")));
        if (std::sscanf(out.constData(), "%lf %lf %lf %lf", &seconds, &written, &outEntries, &stall) != 4) {
            state.SkipWithError("the report did not run");
            return;
        }
    }
    state.counters["template_entries"] = entries;
    state.counters["report_s"] = seconds;
    state.counters["written"] = written;
    state.counters["document_entries"] = outEntries;
    state.counters["longest_ui_stall_ms"] = stall;
    const QByteArray what = QStringLiteral("Word report from a template of %1 parts, %2")
                                .arg(entries)
                                .arg(written > 0 ? QStringLiteral("filled") : QStringLiteral("refused"))
                                .toUtf8();
    bench::TableLine((what + ", time").constData(), seconds, "s", entries <= 70000 ? 10 : 5);
    bench::TableLine((what + ", longest UI-thread stall").constData(), stall, "ms", 50);
}
// Parts beyond the program's own: a quarter of what fits (for the slope), a template that just
// fits a document, one of 70,000 and one of 300,000 parts.
BENCHMARK(BM_ManyEntryTemplate)->Arg(16375)->Arg(65500)->Arg(70000)->Arg(300000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A template of the program's own parts whose document is one paragraph of runs filling a part
// of just under the part limit: each run holding `text`, after a first run holding `first`.
bool WriteLargePartTemplate(const QString &path, const QByteArray &first, const QByteArray &text)
{
    if (!WriteDefaultWordTemplate(path))
        return false;
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document xmlns:w=\""
                            "http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>"
        + first + "</w:t></w:r>";
    const QByteArray tail = "</w:p></w:body></w:document>";
    const QByteArray run = "<w:r><w:t>" + text + "</w:t></w:r>";
    const qsizetype room = qsizetype(DOCX::kMaxTemplatePart) - head.size() - tail.size() - 1024;
    static QByteArray document;
    document = head;
    document.reserve(room + head.size() + tail.size());
    while (document.size() + run.size() <= room + head.size())
        document += run;
    document += tail;
    int error = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), 0, &error);
    if (!z)
        return false;
    zip_source_t *src = zip_source_buffer(z, document.constData(), zip_uint64_t(document.size()), 0);
    const zip_int64_t index = zip_name_locate(z, "word/document.xml", 0);
    if (!src || index < 0 || zip_file_replace(z, zip_uint64_t(index), src, 0) != 0) {
        zip_source_free(src);
        zip_discard(z);
        return false;
    }
    return zip_close(z) == 0;
}

// "<seconds> <peak MiB over start> <written 1 / not 0> <part MiB>" for "<first>\n<text>\n<folder>":
// the report of a small session from a template whose document part is that large paragraph.
int LargePartChild()
{
    if (bench::ChildRole() != "largepart")
        return 0;
    const QList<QByteArray> args = bench::ChildArgument().split('\n');
    if (args.size() != 3)
        std::_Exit(1);
    int argc = 1;
    char name[] = "bench_docx";
    char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    const QString folder = QString::fromUtf8(args[2]);
    const QString templatePath = folder + QStringLiteral("/Grande.docx");
    const QString output = folder + QStringLiteral("/informe.docx");
    QFile::remove(templatePath);
    QFile::remove(output);
    if (!WriteLargePartTemplate(templatePath, args[0], args[1]))
        std::_Exit(2);
    const double part = EntryBytes(templatePath, "word/document.xml") / (1024.0 * 1024.0);
    const std::unique_ptr<CRecSession> session = bench::MakeExportSession(4, 1000, 0.1);
    if (!session)
        std::_Exit(2);
    const ReportRun run = RunReport(app, templatePath, output, session.get());
    std::printf("%.6f %.6f %d %.3f\n", run.seconds, run.peakMiB, run.result == IDOK ? 1 : 0, part);
    std::fflush(stdout);
    QFile::remove(templatePath);
    QFile::remove(output);
    std::_Exit(0);
}
const bench::Child s_largePartChild(LargePartChild);

// A part at the part limit of lone braces in one paragraph, one of a brace followed by plain
// runs, and one of keys that each start in a run and end in a hyperlink, each against its plain
// twin (the same bytes with a letter for each brace): the braces may cost at most three times
// the plain read of the part, and the part at most four times its size in memory.
void BM_LargePart(benchmark::State &state)
{
    struct Kind
    {
        const char *what;
        QByteArray first, text, plainFirst, plainText;
    };
    static const Kind kinds[] = {
        {"lone braces", "{", "{", "x", "x"},
        {"a brace, then plain runs", "{", "texto", "x", "texto"},
        {"keys from a run into a hyperlink", "x",
         "{A</w:t></w:r><w:hyperlink w:anchor=\"a\"><w:r><w:t>B}</w:t></w:r></w:hyperlink><w:r><w:t>", "x",
         "xA</w:t></w:r><w:hyperlink w:anchor=\"a\"><w:r><w:t>Bx</w:t></w:r></w:hyperlink><w:r><w:t>"},
    };
    const Kind &kind = kinds[state.range(0)];
    QTemporaryDir dir;
    double seconds[2] = {}, peak[2] = {}, written[2] = {}, part[2] = {};
    for (auto _ : state) {
        for (int plain = 0; plain < 2; ++plain) {
            const QByteArray first = plain ? kind.plainFirst : kind.first;
            const QByteArray text = plain ? kind.plainText : kind.text;
            const QByteArray out = bench::RunChild("largepart", QString::fromUtf8(first + '\n' + text + '\n') + dir.path());
            if (std::sscanf(out.constData(), "%lf %lf %lf %lf", &seconds[plain], &peak[plain], &written[plain], &part[plain]) != 4
                || written[plain] != 1) {
                state.SkipWithError("the report did not run");
                return;
            }
        }
    }
    state.counters["report_s"] = seconds[0];
    state.counters["plain_report_s"] = seconds[1];
    state.counters["part_MiB"] = part[0];
    state.counters["peak_over_start_MiB"] = peak[0];
    const QByteArray what = QStringLiteral("Word report, a %1 MiB part of %2").arg(part[0], 0, 'f', 0).arg(QLatin1String(kind.what)).toUtf8();
    bench::TableLine((what + ", time against its plain twin").constData(), seconds[0] / seconds[1], "x", 3);
    bench::TableLine((what + ", time").constData(), seconds[0], "s", -1);
    bench::TableLine((what + ", peak memory over start per part size").constData(), peak[0] / part[0], "x", 4);
    bench::TableLine((what + ", plain twin's peak memory per part size").constData(), peak[1] / part[1], "x", 4);
}
BENCHMARK(BM_LargePart)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
