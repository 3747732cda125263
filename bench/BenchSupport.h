#pragma once
// What several benchmarks share: the process's memory figures, runs in a fresh child process
// (a first decode or a session open, measured as a user meets it), and the lines of the
// ratio table that scripts/bench prints after all of them.

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

// A size line of /proc/self/status ("VmRSS:", "VmHWM:") in MiB.
inline double StatusMiB(const char *key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0)
            return std::stod(line.substr(std::char_traits<char>::length(key))) / 1024.0;
    }
    return 0;
}

// Resets the resident high-water mark (Linux clear_refs 5) and returns the current size.
inline double ResetPeakMiB()
{
    std::ofstream("/proc/self/clear_refs") << "5";
    return StatusMiB("VmRSS:");
}

inline double PeakMiB() { return StatusMiB("VmHWM:"); }

constexpr const char *kChildVariable = "TSR_BENCH_CHILD";

// The role this process was started for by RunChild, or empty in the benchmark itself.
inline QByteArray ChildRole()
{
    const char *role = std::getenv(kChildVariable);
    return role ? QByteArray(role) : QByteArray();
}

constexpr const char *kChildArgument = "TSR_BENCH_CHILD_ARG";

// The text RunChild handed to this child.
inline QByteArray ChildArgument()
{
    const char *argument = std::getenv(kChildArgument);
    return argument ? QByteArray(argument) : QByteArray();
}

// The children a benchmark program may be started as. Each is run from main (BenchMain.cpp), once
// every constant of the libraries is made: a start among the static initialisers finds some of
// them still empty. A child looks at ChildRole() itself and returns when it is not its own.
using ChildFunction = int (*)();
inline std::vector<ChildFunction> &Children()
{
    static std::vector<ChildFunction> children;
    return children;
}
struct Child {
    explicit Child(ChildFunction child) { Children().push_back(child); }
};

// Runs this same program as a fresh process in the given role and returns what it printed;
// empty when it failed. The child does its work before the benchmark library starts.
inline QByteArray RunChild(const char *role, const QString &argument = QString())
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildVariable), QString::fromLatin1(role));
    env.insert(QString::fromLatin1(kChildArgument), argument);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral("/proc/self/exe"), QStringList());
    if (!child.waitForFinished(600000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return QByteArray();
    return child.readAllStandardOutput();
}

// One line of the table scripts/bench prints: a measure, its figure (a ratio to its anchor or
// an amount), and the most it may be (none when limit <= 0). Appended to the file the script
// names; the benchmark that calls it must run once per program (fixed iterations).
inline void TableLine(const char *measure, double value, const char *unit, double limit)
{
    std::printf("%s: %.3g %s\n", measure, value, unit);
    const char *path = std::getenv("TSR_BENCH_TABLE");
    if (!path || !*path)
        return;
    if (FILE *f = std::fopen(path, "a")) {
        if (limit > 0)
            std::fprintf(f, "%s\t%.3g %s\t<= %.3g\t%s\n", measure, value, unit, limit, value <= limit ? "met" : "NOT met");
        else
            std::fprintf(f, "%s\t%.3g %s\t-\t-\n", measure, value, unit);
        std::fclose(f);
    }
}

} // namespace bench
