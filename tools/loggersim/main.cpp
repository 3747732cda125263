// loggersim: serves a simulated logger on a pseudo-terminal (or a given serial node) until
// stopped. Prints the node to use; with --link it also makes a symlink to it.
//   loggersim [--device PATH] [--link PATH] [--model current|power] [--image FILE] [--fault NAME[=VALUE]]...
//   loggersim --usb-serial   prints the serial string of its USB descriptor and ends
// The logger is a used one (StandardLogger.h): a two-channel current logger, or with --model power
// a voltage and current logger with waveform captures; --image replaces its memory.
// The faults are the simulator's switches (LoggerSim.h), for example --fault drop-every=5 to
// leave every fifth request unanswered, --fault trickle=7 for slow pieces seeded with 7.

#include "tools/loggersim/LoggerSimServer.h"
#include "tools/loggersim/StandardLogger.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTextStream>

#include <csignal>
#include <thread>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    LoggerSim::CLoggerSim sim;
    LoggerSim::CLoggerSimServer server(sim);
    QString device;
    QString link;
    LoggerSim::StandardModel model = LoggerSim::StandardModel::Current;
    QByteArray image;
    bool imageGiven = false;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args[i];
        const QString next = i + 1 < args.size() ? args[i + 1] : QString();
        if (a == u"--usb-serial") {
            out << LoggerSim::kStandardUsbSerial << Qt::endl;
            return 0;
        }
        if (a == u"--device") {
            device = next;
            ++i;
        } else if (a == u"--link") {
            link = next;
            ++i;
        } else if (a == u"--image") {
            QFile f(next);
            if (!f.open(QIODevice::ReadOnly)) {
                err << "cannot read " << next << "\n";
                return 2;
            }
            image = f.readAll();
            imageGiven = true;
            ++i;
        } else if (a == u"--model") {
            if (!LoggerSim::StandardModelFromName(next, model)) {
                err << "unknown model " << next << " (current, power)\n";
                return 2;
            }
            ++i;
        } else if (a == u"--fault") {
            const QString name = next.section(u'=', 0, 0);
            const QString value = next.section(u'=', 1);
            bool number = true;
            const int v = value.isEmpty() ? 1 : value.toInt(&number);
            if (!number) {
                err << "fault " << name << ": " << value << " is not a number\n";
                return 2;
            }
            if (!sim.SetFault(name, v)) {
                err << "unknown fault " << name << "\n";
                return 2;
            }
            ++i;
        } else {
            err << "usage: loggersim [--device PATH] [--link PATH] [--model current|power] [--image FILE] "
                   "[--fault NAME[=VALUE]]...\n";
            return 2;
        }
    }
    LoggerSim::DressAsStandardLogger(sim, model);
    if (imageGiven)
        sim.SetMemoryImage(image);
    // Handlers first: a caller may stop us as soon as it has read the path.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    const bool ok = device.isEmpty() ? server.StartPty() : server.StartDevice(device);
    if (!ok) {
        err << "cannot open the link\n";
        return 1;
    }
    if (!link.isEmpty()) {
        QFile::remove(link);
        if (::symlink(server.SlavePath().toLocal8Bit().constData(), link.toLocal8Bit().constData()) != 0)
            err << "cannot create " << link << "\n";
    }
    out << server.SlavePath() << Qt::endl;
    while (!g_stop && server.IsRunning())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server.Stop();
    if (!link.isEmpty())
        QFile::remove(link);
    return 0;
}
