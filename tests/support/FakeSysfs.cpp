#include "FakeSysfs.h"

#include "util/AppProfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>

namespace {
void WriteText(const QString &path, const QString &text)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(text.toUtf8() + '\n');
}
} // namespace

CFakeSysfs::CFakeSysfs()
{
    QDir().mkpath(SysRoot() + QStringLiteral("/class/tty"));
    QDir().mkpath(DevRoot());
}

CFakeSysfs::~CFakeSysfs()
{
    if (!m_exported)
        return;
    unsetenv("TSR_SYSFS_ROOT");
    unsetenv("TSR_DEV_ROOT");
    setenv("XDG_CONFIG_HOME", m_previousConfig.constData(), 1);
}

QString CFakeSysfs::SysRoot() const { return m_dir.path() + QStringLiteral("/sys"); }
QString CFakeSysfs::DevRoot() const { return m_dir.path() + QStringLiteral("/dev"); }

void CFakeSysfs::Add(const UsbSerial &d)
{
    // As the kernel lays it out: the USB device, its interface, the serial port under it.
    const QString usb = SysRoot() + QStringLiteral("/devices/pci0000:00/usb1/1-%1").arg(d.port);
    const QString port = usb + QStringLiteral("/1-%1:1.0/").arg(d.port) + d.tty;
    QDir().mkpath(port + QStringLiteral("/tty/") + d.tty);
    WriteText(usb + QStringLiteral("/idVendor"), d.vid);
    WriteText(usb + QStringLiteral("/idProduct"), d.pid);
    WriteText(usb + QStringLiteral("/bcdDevice"), QStringLiteral("0600"));
    WriteText(usb + QStringLiteral("/bMaxPower"), QStringLiteral("90mA"));
    if (!d.serial.isNull())
        WriteText(usb + QStringLiteral("/serial"), d.serial);
    if (!d.product.isNull())
        WriteText(usb + QStringLiteral("/product"), d.product);
    const QString driver = SysRoot() + QStringLiteral("/bus/usb-serial/drivers/") + d.driver;
    QDir().mkpath(driver);
    QFile::link(driver, port + QStringLiteral("/driver"));
    const QString cls = SysRoot() + QStringLiteral("/class/tty/") + d.tty;
    QDir().mkpath(cls);
    QFile::link(port, cls + QStringLiteral("/device"));
    const QString node = DevRoot() + u'/' + d.tty;
    if (d.nodeTarget.isEmpty())
        WriteText(node, QString());
    else
        QFile::link(d.nodeTarget, node);
}

void CFakeSysfs::AddRfcomm(const QString &tty, const QString &address, int channel)
{
    // As the kernel has it: the class entry links to a folder among the virtual devices.
    const QString folder = SysRoot() + QStringLiteral("/devices/virtual/tty/") + tty;
    QDir().mkpath(folder);
    WriteText(folder + QStringLiteral("/address"), address);
    WriteText(folder + QStringLiteral("/channel"), QString::number(channel));
    QFile::link(folder, SysRoot() + QStringLiteral("/class/tty/") + tty);
    WriteText(DevRoot() + u'/' + tty, QString());
}

void CFakeSysfs::Remove(const QString &tty)
{
    const QString cls = SysRoot() + QStringLiteral("/class/tty/") + tty;
    if (QFileInfo(cls).isSymLink()) { // a virtual tty
        QDir(QFile::symLinkTarget(cls)).removeRecursively();
        QFile::remove(cls);
        QFile::remove(DevRoot() + u'/' + tty);
        return;
    }
    const QString port = QFile::symLinkTarget(cls + QStringLiteral("/device"));
    QDir(cls).removeRecursively();
    if (!port.isEmpty())
        QDir(QFileInfo(QFileInfo(port).absolutePath()).absolutePath()).removeRecursively();
    QFile::remove(DevRoot() + u'/' + tty);
}

void CFakeSysfs::Export(const QString &toolPath)
{
    {
        SharedProfileScope shared;
        TsrProfile().WriteProfileString(QStringLiteral("Settings"), QStringLiteral("AppDirectory"),
                                        QFileInfo(toolPath).absolutePath());
    }
    if (!m_exported)
        m_previousConfig = qgetenv("XDG_CONFIG_HOME");
    m_exported = true;
    setenv("TSR_SYSFS_ROOT", SysRoot().toLocal8Bit().constData(), 1);
    setenv("TSR_DEV_ROOT", DevRoot().toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", TsrProfile().Root().toLocal8Bit().constData(), 1);
}
