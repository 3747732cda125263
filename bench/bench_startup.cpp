// Start-up with a profile whose list of unfinished PC recordings names many journals that are
// gone (a shared disk that was unplugged, a folder someone cleaned): the program is started as a
// user starts it, in a fresh process, and the figures are when its window first takes events,
// the longest time its event loop stood still, when the list is empty again, and the CPU the
// process used until then, against a plain start on an empty profile.
#include "app/TsxApp.h"
#include "app/TsxDoc.h"
#include "app/UpdateCheck.h"
#include "util/AppProfile.h"
#include "util/MessageBox.h"
#include "views/ProgramStartUp.h"

#include "BenchSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace {

// A start that has not cleaned its list by then is given up on (the figure is this bound).
constexpr qint64 kGiveUpMs = 60000;

class AnswerOk : public IMessagePresenter
{
public:
    int Show(const MessageBoxRequest &) override { return IDOK; }
};

double CpuSeconds()
{
    rusage use {};
    getrusage(RUSAGE_SELF, &use);
    return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// In the child: "<usable s> <longest stall s> <cleaned s> <cpu s>".
int StartUpChild()
{
    if (bench::ChildRole() != "startup")
        return 0;
    const int entries = bench::ChildArgument().toInt();
    static int argc = 1;
    static char name[] = "tsr";
    static char *argv[] = {name, nullptr};
    // The suite's data folder (the instrument list) of the child's own, as its profile is.
    static QTemporaryDir data;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    QElapsedTimer clock;
    clock.start();
    CTsxApp app(argc, argv);
    AnswerOk answers;
    SetMessagePresenter(&answers);
    for (const char *key : {"CheckNewSoftware", "ResumeDownloadOnProgOpen", "CheckNewFirmware"})
        TsrProfile().WriteProfileInt("Settings", key, 0);
    {
        // The list as a crashed program of old would have left it, written in one go.
        const QString profile = TsrProfile().FilePath(CAppProfile::Which::Own);
        QByteArray text = QFile::exists(profile) ? [&] {
            QFile f(profile);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }() : QByteArray();
        text += "\n[PcRecordings]\n";
        const QByteArray folder = QFile::encodeName(QDir::tempPath()) + "/tsr-bench-gone-" + QUuid::createUuid().toByteArray(QUuid::Id128);
        for (int i = 1; i <= entries; ++i)
            text += "Journal" + QByteArray::number(i) + '=' + folder + "/Q208-" + QByteArray::number(i) + ".snx.journal\n";
        QFile f(profile);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
            std::_Exit(1);
    }
    CUpdateCheck::ForApplication().SetServer(QUrl(QStringLiteral("http://127.0.0.1:9/")));
    app.SingleInstance().SetServerName(QStringLiteral("tsr-bench-") + QUuid::createUuid().toString(QUuid::Id128));
    double usable = -1, cleaned = -1, cpu = -1;
    qint64 stall = 0;
    {
        CProgramStartUp startUp(app);
        const qint64 begun = clock.elapsed();
        if (!startUp.Run({QStringLiteral("tsr")}))
            std::_Exit(1);
        qint64 last = -1;
        int beats = 0;
        QTimer beat;
        beat.setInterval(5);
        QObject::connect(&beat, &QTimer::timeout, &app, [&] {
            const qint64 now = clock.elapsed();
            if (last < 0)
                usable = double(now - begun) / 1000.0;
            else
                stall = std::max(stall, now - last);
            last = now;
            // The list is looked at every tenth beat: the look costs CPU of its own.
            if (++beats % 10 != 1 && now - begun <= kGiveUpMs)
                return;
            if (TsrProfile().GetSectionEntries(QStringLiteral("PcRecordings")).isEmpty() || now - begun > kGiveUpMs) {
                cleaned = double(now - begun) / 1000.0;
                cpu = CpuSeconds();
                app.quit();
            }
        });
        beat.start();
        app.exec();
    }
    SetMessagePresenter(nullptr);
    std::printf("%.3f %.3f %.3f %.3f\n", usable, double(stall) / 1000.0, cleaned, cpu);
    std::fflush(stdout);
    std::_Exit(0);
}
struct Figures
{
    double usable = -1, stall = -1, cleaned = -1, cpu = -1;
};

bool Run(int entries, Figures &f)
{
    const QByteArray out = bench::RunChild("startup", QString::number(entries));
    return std::sscanf(out.constData(), "%lf %lf %lf %lf", &f.usable, &f.stall, &f.cleaned, &f.cpu) == 4;
}

void BM_StartUpWithMissingJournals(benchmark::State &state)
{
    const int entries = int(state.range(0));
    Figures plain, many;
    for (auto _ : state) {
        if (!Run(0, plain) || !Run(entries, many)) {
            state.SkipWithError("the program did not start");
            return;
        }
    }
    state.counters["usable_s"] = many.usable;
    state.counters["cleaned_s"] = many.cleaned;
    state.counters["cpu_ratio"] = many.cpu / plain.cpu;
    const bool goals = entries >= 10000;
    const QByteArray n = QByteArray::number(entries);
    bench::TableLine(("start-up, " + n + " missing journals listed: window takes events after").constData(), many.usable,
                     "s", goals ? 2 : 0);
    bench::TableLine(("start-up, " + n + " missing journals listed: longest event-loop stall").constData(), many.stall,
                     "s", goals ? 0.2 : 0);
    bench::TableLine(("start-up, " + n + " missing journals listed: list cleaned after").constData(), many.cleaned, "s",
                     goals ? 10 : 0);
    bench::TableLine(("start-up, " + n + " missing journals listed: CPU / plain start").constData(), many.cpu / plain.cpu,
                     "x", goals ? 2 : 0);
}
BENCHMARK(BM_StartUpWithMissingJournals)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

const bench::Child s_startUpChild(StartUpChild);

} // namespace
