// PortScout: the USB identification tool the program runs to find its loggers, FTDI links and
// the Bluetooth dongle. It reads the search mask the program left, writes what it found beside
// it and ends; exit code 0 when the results were written.

#include "portscout/UsbScan.h"
#include "util/AppProfile.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    PortScout::UseRootsFromEnvironment();
    // COM numbers are the program's own: the same profile keeps them.
    TsrProfile().ReadDistType();
    const QList<DevType> devices = PortScout::Scan(PortScout::RequestedMask());
    return PortScout::WriteResults(devices) ? 0 : 1;
}
