#include "comm/DeviceList.h"

#include "comm/CommPort.h"
#include "util/AppProfile.h"
#include "util/Process.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {
const QString kDevicesGroup = QStringLiteral("Devices");
// The window class the program registers for its main window.
const QString kMainWindowClass = QStringLiteral("Tessaro II CP");
} // namespace

QString DeviceList::ProfilePath()
{
    const QString own = TsrProfile().FilePath(CAppProfile::Which::Own);
    return QFileInfo(own).absolutePath() + QStringLiteral("/PortScout.ini");
}

bool DeviceList::DefaultToolRunner(const QString &program)
{
    // A tool that is missing or will not start has found nothing: the list stays as the
    // request left it (no device), which the callers already handle.
    return ::RunAndWaitQuietly(program) == ProcessWaitResult::Finished;
}

int DeviceList::ParseIntLikeC(const QString &text)
{
    int i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\n' || text[i] == u'\r'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    qint64 value = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
        value = value * 10 + (text[i].unicode() - u'0');
        if (value > 0x7FFFFFFF)
            value = 0x7FFFFFFF; // saturates rather than wraps
        ++i;
    }
    return int(negative ? -value : value);
}

int DeviceList::PortIndexFromComText(const QString &text)
{
    for (int i = 0; i < text.size(); ++i)
        if (text[i] >= u'0' && text[i] <= u'9')
            return ParseIntLikeC(text.mid(i)) - 1;
    return -1;
}

void DeviceList::WriteRequest(int mask, const QString &className, const QString &windowName)
{
    QSettings s(ProfilePath(), QSettings::IniFormat);
    s.beginGroup(kDevicesGroup);
    s.setValue(QStringLiteral("NumFound"), QStringLiteral("0"));
    s.setValue(QStringLiteral("SearchMask"), QString::number(mask));
    if (!className.isNull()) {
        s.setValue(QStringLiteral("CallingClassName"), className.left(253));
        s.setValue(QStringLiteral("CallingWindowName"), windowName.left(253));
    }
    s.endGroup();
    s.sync();
}

bool DeviceList::ReadDevices(QList<DevType> &devices)
{
    if (!QFileInfo::exists(ProfilePath()))
        return false;
    QSettings s(ProfilePath(), QSettings::IniFormat);
    if (!s.childGroups().contains(kDevicesGroup))
        return false;
    int n = ParseIntLikeC(s.value(kDevicesGroup + QStringLiteral("/NumFound")).toString());
    n = std::min(n, kMaxDevices);
    devices.clear();
    if (n <= 0)
        return true;
    devices.resize(n);
    const QStringList groups = s.childGroups();
    for (int i = 0; i < n; ++i) {
        const QString group = QStringLiteral("Device%1").arg(i);
        if (!groups.contains(group))
            continue; // stays empty
        s.beginGroup(group);
        // A value the tool left out reads as empty (or 0), never as the value read before it.
        auto text = [&s](const char *key) { return s.value(QLatin1String(key)).toString().left(255); };
        auto number = [&s](const char *key) { return ParseIntLikeC(s.value(QLatin1String(key)).toString()); };
        DevType &d = devices[i];
        d.FullPath = text("FullPath");
        d.PID = text("PID");
        d.Power = text("Power");
        d.SerNum = text("SerNum");
        d.VID = text("VID");
        d.ProdString = text("ProdString");
        d.VersionMajor = text("VersionMajor");
        d.VersionMinor = text("VersionMinor");
        d.ComPort = text("ComPort");
        d.BtAddr = text("BtAddr");
        d.Format = number("Format");
        d.Subsidiary = number("Subsidiary");
        d.Facility = number("Facility");
        d.Model = number("Model");
        d.InstSerNum = text("InstSerNum");
        d.PortIndex = PortIndexFromComText(d.ComPort);
        d.BpsRate = number("BpsRate");
        if (d.BpsRate == 0)
            d.BpsRate = 115200;
        d.DevType = number("DevType");
        d.DevKind = d.DevType;
        s.endGroup();
    }
    return true;
}

void CCommPort::FindDevices(const CCommServices &services, QList<DevType> &devices, int mask)
{
    const std::optional<DeviceList::CallingWindow> window =
        services.mainWindowLookup ? services.mainWindowLookup() : std::nullopt;
    // The tool's Devices key is only ever opened, never made by us.
    bool keyExists = false;
    if (QFileInfo::exists(DeviceList::ProfilePath())) {
        QSettings s(DeviceList::ProfilePath(), QSettings::IniFormat);
        keyExists = s.childGroups().contains(kDevicesGroup);
    }
    if (keyExists)
        DeviceList::WriteRequest(mask, window ? kMainWindowClass : QString(), window ? window->title : QString());
    const QString program = QString::fromLatin1(DeviceList::kToolProgram);
    if (services.toolRunner)
        services.toolRunner(program);
    else
        DeviceList::DefaultToolRunner(program);
    if (window && window->activate)
        window->activate();
    DeviceList::ReadDevices(devices);
}
