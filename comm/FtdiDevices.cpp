#include "comm/FtdiDevices.h"

#include "comm/PortMap.h"
#include "comm/SerialDevice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>


QList<FtdiDeviceInfo> FtdiDevices::List()
{
    QList<FtdiDeviceInfo> out;
    const QList<CPortMap::Node> nodes = CPortMap::ScanSystem();
    for (const CPortMap::Node &n : nodes) {
        const QString usb = CPortMap::UsbDeviceFolder(n.sysDevice);
        if (usb.isEmpty())
            continue;
        const QString vid = CPortMap::ReadSysfsText(usb + QStringLiteral("/idVendor"));
        if (vid.compare(QLatin1String(kVendorId), Qt::CaseInsensitive) != 0)
            continue;
        FtdiDeviceInfo d;
        d.name = n.name;
        d.devPath = n.devPath;
        d.vid = vid;
        d.pid = CPortMap::ReadSysfsText(usb + QStringLiteral("/idProduct"));
        d.serial = CPortMap::ReadSysfsText(usb + QStringLiteral("/serial"));
        d.description = CPortMap::ReadSysfsText(usb + QStringLiteral("/product"));
        d.comNumber = n.comNumber;
        out.append(d);
    }
    return out;
}

int FtdiDevices::Count() { return int(List().size()); }

int FtdiDevices::GetComPortNumber(int index)
{
    const QList<FtdiDeviceInfo> list = List();
    return (index >= 0 && index < list.size()) ? list[index].comNumber : 0;
}

bool FtdiDevices::Open(int index, CSerialDevice &device, int baud)
{
    const QList<FtdiDeviceInfo> list = List();
    if (index < 0 || index >= list.size())
        return false;
    return device.Open(list[index].devPath, baud);
}
