#pragma once
// COM numbers for serial device nodes. The program keeps the model of numbered ports
// (port index = COM number - 1, saved as such), so every node gets a stable number:
// ttyS<n> is COM<n+1>; any other node gets the next free number, remembered in the
// profile under its /dev/serial/by-id name where it has one, and given back once a scan no
// longer finds that node. Bound Bluetooth serial ports (rfcomm<n>) count as nodes. The own profile's section
// [Ports] may add explicit entries "COM<k>=<path>" (a pseudo-terminal, a symlink).

#include <QList>
#include <QMap>
#include <QString>

class CPortMap
{
public:
    static constexpr int MaxComNumber = 255;

    struct Node
    {
        QString name;      // "ttyUSB0"
        QString devPath;   // "/dev/ttyUSB0"
        QString sysDevice; // the node's device folder in sysfs (resolved)
        QString stableKey; // by-id path, else devPath
        QString driver;    // "ftdi_sio", "cdc_acm", ...
        int comNumber = 0;
    };

    // Nodes of /sys/class/tty that have a real driver behind them (and rfcomm ports), with their
    // numbers; numbers remembered for nodes that are gone are freed.
    static QList<Node> ScanSystem();
    // Explicit entries of [Ports]: COM number -> path.
    static QMap<int, QString> ExplicitEntries();
    // The node behind a COM number: explicit entry, else a known assignment; empty when none.
    static QString DevicePath(int comNumber);
    // The number of a scanned node; assigns and remembers a new one when needed.
    static int ComNumberFor(const Node &node);
    // The COM number a path is mapped to, 0 when none.
    static int ComNumberOfPath(const QString &path);

    // A sysfs attribute's text, trimmed; empty when it cannot be read.
    static QString ReadSysfsText(const QString &path);
    // The USB device folder above a node's device folder (the first parent holding idVendor);
    // empty for a node that is not on USB.
    static QString UsbDeviceFolder(const QString &sysDevice);

    // Where sysfs and /dev are; tests point them at a fake tree. Empty = the real ones.
    static void SetRoots(const QString &sysRoot, const QString &devRoot);
    static QString SysRoot();
    static QString DevRoot();

    static constexpr const char *kExplicitSection = "Ports";
    static constexpr const char *kAssignedSection = "PortAssignments";
};
