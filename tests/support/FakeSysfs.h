#pragma once
// A sysfs and /dev of the test's own, for the USB identification tool: USB serial devices with
// their ids, serial number and product, each behind a tty node. A node in the fake /dev may
// point at a real one (a pseudo-terminal served by a simulator). While the tree is exported,
// the tool started by a test reads it and the test's profile.

#include <QString>
#include <QTemporaryDir>

class CFakeSysfs
{
public:
    CFakeSysfs();
    ~CFakeSysfs();
    CFakeSysfs(const CFakeSysfs &) = delete;
    CFakeSysfs &operator=(const CFakeSysfs &) = delete;

    struct UsbSerial
    {
        QString tty;            // "ttyUSB0"
        QString vid;            // "0403"
        QString pid;            // "6001"
        QString serial;
        QString product;
        QString driver = QStringLiteral("ftdi_sio");
        QString nodeTarget;     // what the /dev node points at; none: a plain file
        int port = 1;           // the USB port it is plugged into
    };
    void Add(const UsbSerial &device);
    // A bound Bluetooth serial port: a virtual tty with the remote's address and channel.
    void AddRfcomm(const QString &tty, const QString &address, int channel = 1);
    // Unplugs the device behind this node.
    void Remove(const QString &tty);

    QString SysRoot() const;
    QString DevRoot() const;
    // Hands the tree and the profile folder to programs the test starts, until destruction, and
    // makes the tool's folder the suite's program folder, where the program looks for it.
    void Export(const QString &toolPath);

private:
    QTemporaryDir m_dir;
    bool m_exported = false;
    QByteArray m_previousConfig;
};
