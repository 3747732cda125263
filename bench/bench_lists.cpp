// The lists the program and its tools read at start or on demand, each at the largest file its
// reader accepts, in a fresh process: the identification tool's PortScout.ini with a group per
// device of a run that found very many (its results replaced, as every run of the tool does),
// and a section of the program's profile read entry by entry, as the port map, the list of
// unfinished recordings and the session properties are read. Each must be linear in the file.
#include "comm/DeviceList.h"
#include "portscout/UsbScan.h"
#include "util/AppProfile.h"
#include "util/IniFile.h"

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool Put(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// In the child: "<seconds>" of the case named by the argument.
int ListsChild()
{
    if (bench::ChildRole() != "lists")
        return 0;
    static int argc = 1;
    static char name[] = "tsr";
    static char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const QByteArray which = bench::ChildArgument();
    QElapsedTimer clock;
    double seconds = -1;
    if (which.startsWith("portscout:")) {
        const int groups = which.mid(10).toInt();
        QByteArray text = "[Devices]\nNumFound=" + QByteArray::number(groups) + "\nSearchMask=7\n";
        for (int i = 0; i < groups; ++i)
            text += "[Device" + QByteArray::number(i) + "]\nPID=6001\n";
        if (text.size() > CIniFile::kMaxFileBytes || !Put(DeviceList::ProfilePath(), text))
            std::_Exit(1);
        clock.start();
        // What a run of the tool does with the file: the request read, the old results replaced.
        const int mask = PortScout::RequestedMask();
        if (!PortScout::WriteResults({}) || mask != 7)
            std::_Exit(1);
        seconds = double(clock.nsecsElapsed()) / 1e9;
    } else if (which.startsWith("profile:")) {
        const int entries = which.mid(8).toInt();
        QByteArray text = "[PortMap]\n";
        for (int i = 0; i < entries; ++i)
            text += "Node" + QByteArray::number(i) + "=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A" + QByteArray::number(i) + "-if00-port0\n";
        if (text.size() > CAppProfile::kMaxProfileBytes || !Put(TsrProfile().FilePath(CAppProfile::Which::Own), text))
            std::_Exit(1);
        clock.start();
        const QString section = QStringLiteral("PortMap");
        int found = 0;
        for (const QString &entry : TsrProfile().GetSectionEntries(section))
            found += TsrProfile().GetProfileString(section, entry).isEmpty() ? 0 : 1;
        if (found != entries)
            std::_Exit(1);
        seconds = double(clock.nsecsElapsed()) / 1e9;
    }
    std::printf("%.4f\n", seconds);
    std::fflush(stdout);
    std::_Exit(0);
}
const bench::Child s_listsChild(ListsChild);

double RunCase(const QString &which)
{
    double seconds = -1;
    const QByteArray out = bench::RunChild("lists", which);
    return std::sscanf(out.constData(), "%lf", &seconds) == 1 ? seconds : -1;
}

// The tool's results file: 160,000 device groups (about 3.3 MB of the 4 MiB it reads), and a
// tenth of that to show the growth is linear.
void BM_PortScoutResults(benchmark::State &state)
{
    double small = -1, large = -1;
    for (auto _ : state) {
        small = RunCase(QStringLiteral("portscout:16000"));
        large = RunCase(QStringLiteral("portscout:160000"));
    }
    if (small < 0 || large < 0) {
        state.SkipWithError("the tool's results were not written");
        return;
    }
    state.counters["s_160000"] = large;
    bench::TableLine("PortScout.ini with 160,000 device groups replaced", large, "s", 2);
    bench::TableLine("PortScout.ini 160,000 groups / 16,000 groups", large / small, "x", 20);
}
BENCHMARK(BM_PortScoutResults)->Iterations(1)->Unit(benchmark::kMillisecond);

// A profile section of 200,000 entries (about 15 MB of the 16 MiB the profile may hold), read
// entry by entry.
void BM_ProfileSectionEntries(benchmark::State &state)
{
    double small = -1, large = -1;
    for (auto _ : state) {
        small = RunCase(QStringLiteral("profile:20000"));
        large = RunCase(QStringLiteral("profile:200000"));
    }
    if (small < 0 || large < 0) {
        state.SkipWithError("the section was not read");
        return;
    }
    state.counters["s_200000"] = large;
    bench::TableLine("profile section of 200,000 entries read entry by entry", large, "s", 5);
    bench::TableLine("profile section 200,000 entries / 20,000 entries", large / small, "x", 20);
}
BENCHMARK(BM_ProfileSectionEntries)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
