// The program at rest: started as a user starts it, on a profile of its own, with no logger
// and nothing to poll, left alone for ten seconds. Every timer event the program's objects
// receive meanwhile is a wakeup; the figure is wakeups a second (goal: at most ten).
#include "app/TsxApp.h"
#include "app/TsxDoc.h"
#include "app/UpdateCheck.h"
#include "util/AppProfile.h"
#include "util/MessageBox.h"
#include "views/ProgramStartUp.h"

#include "BenchSupport.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <cstdlib>

namespace {

constexpr int kSettleMs = 2000;
constexpr int kMeasureMs = 10000;

class CountTimerEvents : public QObject
{
public:
    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        if (event->type() == QEvent::Timer) {
            ++count;
            const QObject *target = receiver;
            QString name = QString::fromLatin1(target->metaObject()->className());
            if (!target->objectName().isEmpty())
                name += u'/' + target->objectName();
            if (target->parent())
                name += QStringLiteral(" in ") + QString::fromLatin1(target->parent()->metaObject()->className());
            ++byReceiver[name];
        }
        return false;
    }
    long count = 0;
    std::map<QString, long> byReceiver;
};

class AnswerOk : public IMessagePresenter
{
public:
    int Show(const MessageBoxRequest &) override { return IDOK; }
};

// In the child: "<timer events a second>".
int IdleChild()
{
    if (bench::ChildRole() != "idle")
        return 0;
    static int argc = 1;
    static char name[] = "tsr";
    static char *argv[] = {name, nullptr};
    CTsxApp app(argc, argv);
    AnswerOk answers;
    SetMessagePresenter(&answers);
    // No update check and no network: only what an idle program does by itself.
    for (const char *key : {"CheckNewSoftware", "ResumeDownloadOnProgOpen", "CheckNewFirmware"})
        TsrProfile().WriteProfileInt("Settings", key, 0);
    CUpdateCheck::ForApplication().SetServer(QUrl(QStringLiteral("http://127.0.0.1:9/")));
    app.SingleInstance().SetServerName(QStringLiteral("tsr-bench-") + QUuid::createUuid().toString(QUuid::Id128));
    double perSecond = -1;
    {
        CProgramStartUp startUp(app);
        if (!startUp.Run({QStringLiteral("tsr")}))
            std::_Exit(1);
        QTimer::singleShot(kSettleMs, &app, &QCoreApplication::quit);
        app.exec();
        CountTimerEvents counter;
        app.installEventFilter(&counter);
        QElapsedTimer clock;
        clock.start();
        QTimer::singleShot(kMeasureMs, &app, &QCoreApplication::quit);
        app.exec();
        app.removeEventFilter(&counter);
        perSecond = double(counter.count) * 1000.0 / double(clock.elapsed());
        // Who woke the program, for the one who wants to quieten it further.
        for (const auto &[name, n] : counter.byReceiver)
            std::fprintf(stderr, "  %ld timer events: %s\n", n, qPrintable(name));
    }
    SetMessagePresenter(nullptr);
    std::printf("%.3f\n", perSecond);
    std::fflush(stdout);
    std::_Exit(0);
}
const bench::Child s_idleChild(IdleChild);

void BM_IdleWakeups(benchmark::State &state)
{
    double perSecond = -1;
    for (auto _ : state) {
        const QByteArray out = bench::RunChild("idle");
        if (std::sscanf(out.constData(), "%lf", &perSecond) != 1) {
            state.SkipWithError("the idle program did not run");
            return;
        }
    }
    state.counters["wakeups_per_s"] = perSecond;
    bench::TableLine("idle program without a logger, timer wakeups", perSecond, "/s", 10);
}
BENCHMARK(BM_IdleWakeups)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
