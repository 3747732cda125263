/*
 * Gives the serial devices found in sysfs COM numbers and translates between number and path. Two
 * profile sections hold the numbers: explicit entries, which are only read here, and assigned
 * ones, which a scan hands out and takes back. ttyS0 to ttyS31 map to COM1 to COM32 by arithmetic
 * instead. ScanSystem collects the nodes, frees the numbers of vanished devices and then numbers
 * the rest, so DevicePath can resolve a newly assigned number only after a scan has stored it.
 */
#include "comm/PortMap.h"

#include "util/AppProfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {
QString &SysRootSlot()
{
    static QString s;
    return s;
}
QString &DevRootSlot()
{
    static QString s;
    return s;
}

// 0 stands for no number: COM7 and com007 give 7, while COM0, COM1234 and anything above
// MaxComNumber are rejected.
int ComNumberOfEntry(const QString &entry)
{
    static const QRegularExpression re(QStringLiteral("^COM(\\d{1,3})$"), QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(entry);
    if (!m.hasMatch())
        return 0;
    const int k = m.captured(1).toInt();
    return (k >= 1 && k <= CPortMap::MaxComNumber) ? k : 0;
}

// Nothing is cached here, so ComNumberFor sees the assignments made earlier in the same scan. COM5
// and com05 share a key; the last one read wins.
QMap<int, QString> Section(const char *section)
{
    QMap<int, QString> out;
    const QString s = QString::fromLatin1(section);
    const QStringList entries = TsrProfile().GetSectionEntries(s);
    for (const QString &e : entries) {
        const int k = ComNumberOfEntry(e);
        const QString v = TsrProfile().GetProfileString(s, e).trimmed();
        if (k > 0 && !v.isEmpty())
            out.insert(k, v);
    }
    return out;
}

// by-id links by their resolved target.
QMap<QString, QString> ByIdLinks()
{
    QMap<QString, QString> out;
    QDir dir(CPortMap::DevRoot() + QStringLiteral("/serial/by-id"));
    // Qt counts device nodes as System files and would leave out links to them without that flag.
    // It also lets dangling links in, which resolve to an empty path and are skipped below.
    const QFileInfoList links = dir.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &fi : links) {
        const QString target = fi.canonicalFilePath();
        if (!target.isEmpty())
            out.insert(target, fi.absoluteFilePath());
    }
    return out;
}

int SerialUnitNumber(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^ttyS(\\d+)$"));
    const auto m = re.match(name);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Bound Bluetooth serial ports are virtual ttys: no device folder behind them.
bool IsRfcommName(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^rfcomm\\d+$"));
    return re.match(name).hasMatch();
}

// A number remembered for a device that is no longer there goes back to the pool, so that
// plugging many devices in turn never runs out of numbers.
void FreeGoneAssignments(const QList<CPortMap::Node> &present)
{
    QStringList keys;
    for (const CPortMap::Node &n : present)
        keys << n.stableKey;
    const QString section = QString::fromLatin1(CPortMap::kAssignedSection);
    const QMap<int, QString> assigned = Section(CPortMap::kAssignedSection);
    // Walks a copy, so deleting from the profile does not disturb the loop. A device that returns
    // after a scan without it may get another number.
    for (auto it = assigned.cbegin(); it != assigned.cend(); ++it)
        if (!keys.contains(it.value()))
            TsrProfile().DeleteEntry(section, QStringLiteral("COM%1").arg(it.key()));
}
} // namespace

QString CPortMap::ReadSysfsText(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Attributes are short; a bad node cannot make us read without end.
    return QString::fromUtf8(f.read(4096)).trimmed();
}

// Climbs from the given folder to the first one holding idVendor, looking at eight at most: from
// 1-2/1-2:1.0/ttyUSB0 it ends at 1-2. Parents come from the path's text, so pass a resolved path.
// Empty when none is found.
QString CPortMap::UsbDeviceFolder(const QString &sysDevice)
{
    QDir dir(sysDevice);
    for (int depth = 0; depth < 8 && !dir.isRoot(); ++depth) {
        if (QFileInfo::exists(dir.filePath(QStringLiteral("idVendor"))))
            return dir.absolutePath();
        if (!dir.cdUp())
            break;
    }
    return {};
}

void CPortMap::SetRoots(const QString &sysRoot, const QString &devRoot)
{
    SysRootSlot() = sysRoot;
    DevRootSlot() = devRoot;
}

QString CPortMap::SysRoot() { return SysRootSlot().isEmpty() ? QStringLiteral("/sys") : SysRootSlot(); }
QString CPortMap::DevRoot() { return DevRootSlot().isEmpty() ? QStringLiteral("/dev") : DevRootSlot(); }

QMap<int, QString> CPortMap::ExplicitEntries() { return Section(kExplicitSection); }

QList<CPortMap::Node> CPortMap::ScanSystem()
{
    QList<Node> nodes;
    const QMap<QString, QString> byId = ByIdLinks();
    QDir ttyDir(SysRoot() + QStringLiteral("/class/tty"));
    const QStringList names = ttyDir.entryList(QDir::Dirs | QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        const QString base = ttyDir.filePath(name);
        const QFileInfo device(base + QStringLiteral("/device"));
        const bool rfcomm = IsRfcommName(name);
        if (!device.exists() && !rfcomm)
            continue; // virtual terminals and ptys have no device behind them
        // Built-in UARTs are listed whether fitted or not; type 0 means nothing is there.
        if (SerialUnitNumber(name) >= 0 && CPortMap::ReadSysfsText(base + QStringLiteral("/type")) == QStringLiteral("0"))
            continue;
        Node n;
        n.name = name;
        n.devPath = DevRoot() + u'/' + name;
        if (rfcomm) {
            n.sysDevice = QFileInfo(base).canonicalFilePath();
            n.driver = QStringLiteral("rfcomm");
        } else {
            n.sysDevice = device.canonicalFilePath();
            n.driver = QFileInfo(base + QStringLiteral("/device/driver")).canonicalFilePath().section(u'/', -1);
        }
        // ByIdLinks is keyed by resolved targets, so the node is resolved too. With a by-id link
        // the number follows the device; without one it follows the node name.
        const QString resolved = QFileInfo(n.devPath).canonicalFilePath();
        n.stableKey = byId.value(resolved.isEmpty() ? n.devPath : resolved, n.devPath);
        nodes.append(n);
    }
    // Needs the complete list, or devices still present would lose their numbers. Running before
    // the numbering lets freed numbers be reused at once.
    FreeGoneAssignments(nodes);
    for (Node &n : nodes)
        n.comNumber = ComNumberFor(n);
    return nodes;
}

// Can change the profile: a stable key not seen before gets the lowest free number stored for it.
// ttyS32 and up draw from this pool too. 0 when it is used up.
int CPortMap::ComNumberFor(const Node &node)
{
    const int unit = SerialUnitNumber(node.name);
    if (unit >= 0 && unit < 32)
        return unit + 1;
    const QString section = QString::fromLatin1(kAssignedSection);
    const QMap<int, QString> assigned = Section(kAssignedSection);
    for (auto it = assigned.cbegin(); it != assigned.cend(); ++it)
        if (it.value() == node.stableKey)
            return it.key();
    const QMap<int, QString> fixed = ExplicitEntries();
    // 1-32 belong to the built-in UARTs.
    for (int k = 33; k <= MaxComNumber; ++k) {
        // DevicePath looks at explicit entries first, so an assigned number behind one could not
        // be reached.
        if (assigned.contains(k) || fixed.contains(k))
            continue;
        TsrProfile().WriteProfileString(section, QStringLiteral("COM%1").arg(k), node.stableKey);
        return k;
    }
    return 0;
}

// Explicit entries override the ttyS arithmetic, which turns COM5 into /dev/ttyS4 without checking
// that the node exists. Empty for a number out of range or not assigned.
QString CPortMap::DevicePath(int comNumber)
{
    if (comNumber < 1 || comNumber > MaxComNumber)
        return {};
    const QMap<int, QString> fixed = ExplicitEntries();
    if (fixed.contains(comNumber))
        return fixed.value(comNumber);
    if (comNumber <= 32)
        return DevRoot() + QStringLiteral("/ttyS%1").arg(comNumber - 1);
    return Section(kAssignedSection).value(comNumber);
}

// Compares text only: a device stored under its by-id link is not found by its /dev/ttyUSB0 path.
// Explicit entries win, then the lowest number holding the path; 0 when neither section has it.
int CPortMap::ComNumberOfPath(const QString &path)
{
    const QMap<int, QString> fixed = ExplicitEntries();
    for (auto it = fixed.cbegin(); it != fixed.cend(); ++it)
        if (it.value() == path)
            return it.key();
    const QMap<int, QString> assigned = Section(kAssignedSection);
    for (auto it = assigned.cbegin(); it != assigned.cend(); ++it)
        if (it.value() == path)
            return it.key();
    return 0;
}
