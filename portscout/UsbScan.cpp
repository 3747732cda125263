#include "portscout/UsbScan.h"

#include "comm/BgapiMessages.h"
#include "comm/PortMap.h"
#include "data/InstModelTable.h"
#include "util/IniFile.h"

#include <QDir>
#include <QFileInfo>

namespace PortScout {

namespace {

bool Same(const QString &a, const char *b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

// The model whose code begins the product text (the longest code wins), 0 when none.
int ModelOfProduct(const QString &product)
{
    int model = 0;
    qsizetype longest = 0;
    for (int i = 0; i < GetInstModelCount(); ++i) {
        const QString code = QString::fromUtf16(InstModelTable[size_t(i)].modelCode);
        if (!code.isEmpty() && code.size() > longest && product.startsWith(code)) {
            model = InstModelTable[size_t(i)].modelId;
            longest = code.size();
        }
    }
    return model;
}

QString DongleProductString() { return QString::fromWCharArray(g_DongleProductString); }

// A bound RFCOMM port (rfcomm bind, or a paired port set up by the desktop): the kernel gives
// its remote address and channel, not the remote's name, so the product text stays empty.
DevType BoundBluetoothPort(const CPortMap::Node &node)
{
    DevType d;
    d.FullPath = node.sysDevice;
    d.BtAddr = CPortMap::ReadSysfsText(node.sysDevice + QStringLiteral("/address")).toUpper();
    d.ComPort = QStringLiteral("COM%1").arg(node.comNumber);
    d.PortIndex = node.comNumber - 1;
    d.BpsRate = 115200;
    d.DevType = d.DevKind = kDeviceKindSerial;
    return d;
}

} // namespace

void UseRootsFromEnvironment()
{
    CPortMap::SetRoots(qEnvironmentVariable("TSR_SYSFS_ROOT"), qEnvironmentVariable("TSR_DEV_ROOT"));
}

QList<DevType> Scan(int mask)
{
    QList<DevType> out;
    for (const CPortMap::Node &node : CPortMap::ScanSystem()) {
        if (node.driver == QLatin1String("rfcomm")) {
            if ((mask & kMaskBtPorts) && node.comNumber > 0)
                out.append(BoundBluetoothPort(node));
            continue;
        }
        const QString usb = CPortMap::UsbDeviceFolder(node.sysDevice);
        if (usb.isEmpty() || node.comNumber <= 0)
            continue;
        DevType d;
        d.FullPath = usb;
        d.VID = CPortMap::ReadSysfsText(usb + QStringLiteral("/idVendor"));
        d.PID = CPortMap::ReadSysfsText(usb + QStringLiteral("/idProduct"));
        d.SerNum = CPortMap::ReadSysfsText(usb + QStringLiteral("/serial"));
        d.Power = CPortMap::ReadSysfsText(usb + QStringLiteral("/bMaxPower"));
        const QString product = CPortMap::ReadSysfsText(usb + QStringLiteral("/product"));
        const QString bcd = CPortMap::ReadSysfsText(usb + QStringLiteral("/bcdDevice"));
        if (bcd.size() == 4) {
            d.VersionMajor = QString::number(bcd.left(2).toInt(nullptr, 16));
            d.VersionMinor = QString::number(bcd.right(2).toInt(nullptr, 16));
        }
        d.ComPort = QStringLiteral("COM%1").arg(node.comNumber);
        d.PortIndex = node.comNumber - 1;
        d.BpsRate = 115200;

        const bool dongle = product == DongleProductString() ||
                            (Same(d.VID, kDongleVendor) && Same(d.PID, kDongleProduct) && product.isEmpty());
        const int model = ModelOfProduct(product);
        if (dongle) {
            if (!(mask & kMaskDongle))
                continue;
            // The program knows the dongle by its product string alone.
            d.ProdString = DongleProductString();
            d.DevType = kDeviceKindSerial;
        } else if (Same(d.VID, kFtdiVendor) || model != 0) {
            if (!(mask & kMaskUsb))
                continue;
            // The serial number names the logger in the wizard's list and finds it again when
            // it comes back on another node.
            d.ProdString = product.isEmpty() ? QStringLiteral("FTDI") : product;
            if (!d.SerNum.isEmpty() && !d.ProdString.contains(d.SerNum))
                d.ProdString += u' ' + d.SerNum;
            d.Model = model;
            d.InstSerNum = d.SerNum;
            d.DevType = Same(d.VID, kFtdiVendor) ? DeviceList::kDeviceKindD2xx : kDeviceKindSerial;
        } else {
            continue; // someone else's device
        }
        d.DevKind = d.DevType;
        out.append(d);
    }
    return out;
}

int RequestedMask()
{
    CIniFile file;
    file.Load(DeviceList::ProfilePath());
    bool ok = false;
    const int mask = file.Value(QStringLiteral("Devices"), QStringLiteral("SearchMask")).trimmed().toInt(&ok);
    return ok ? mask : kMaskAll;
}

bool WriteResults(const QList<DevType> &devices)
{
    QDir().mkpath(QFileInfo(DeviceList::ProfilePath()).absolutePath());
    CIniFile file;
    file.Load(DeviceList::ProfilePath());
    file.RemoveGroupsIf([](const QString &group) {
        return group.startsWith(QLatin1String("Device")) && group != QLatin1String("Devices");
    });
    for (int i = 0; i < devices.size(); ++i) {
        const DevType &d = devices[i];
        const QString group = QStringLiteral("Device%1").arg(i);
        const std::pair<const char *, QString> values[] = {
            {"FullPath", d.FullPath}, {"PID", d.PID}, {"Power", d.Power}, {"SerNum", d.SerNum}, {"VID", d.VID},
            {"ProdString", d.ProdString}, {"VersionMajor", d.VersionMajor}, {"VersionMinor", d.VersionMinor},
            {"ComPort", d.ComPort}, {"BtAddr", d.BtAddr}, {"Format", QString::number(d.Format)},
            {"Subsidiary", QString::number(d.Subsidiary)}, {"Facility", QString::number(d.Facility)},
            {"Model", QString::number(d.Model)}, {"InstSerNum", d.InstSerNum}, {"BpsRate", QString::number(d.BpsRate)},
            {"DevType", QString::number(d.DevType)}};
        for (const auto &[key, value] : values)
            file.SetValue(group, QLatin1String(key), value);
    }
    // The file is replaced whole, so a reader never sees a count without its devices.
    file.SetValue(QStringLiteral("Devices"), QStringLiteral("NumFound"), QString::number(devices.size()));
    return file.Save(DeviceList::ProfilePath());
}

} // namespace PortScout
