#include "comm/DeviceList.h"

#include "comm/CommPort.h"
#include "util/AppProfile.h"
#include "util/IniFile.h"
#include "util/Process.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <memory>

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

void DeviceList::DefaultToolRunner(const QString &program, ToolDone done)
{
    // A tool that is missing or will not start has found nothing (the list stays as the request
    // left it), and the user is told, with the path it was looked for at (message 600).
    ::RunProgram(program, nullptr, [done = std::move(done)](ProcessWaitResult result) {
        if (done)
            done(result == ProcessWaitResult::Finished);
    });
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
    CIniFile file;
    file.Load(ProfilePath());
    file.SetValue(kDevicesGroup, QStringLiteral("NumFound"), QStringLiteral("0"));
    file.SetValue(kDevicesGroup, QStringLiteral("SearchMask"), QString::number(mask));
    if (!className.isNull()) {
        file.SetValue(kDevicesGroup, QStringLiteral("CallingClassName"), className.left(253));
        file.SetValue(kDevicesGroup, QStringLiteral("CallingWindowName"), windowName.left(253));
    }
    file.Save(ProfilePath());
}

bool DeviceList::ReadDevices(QList<DevType> &devices)
{
    // Plain text only: the file is the tool's, never decoded as variants.
    CIniFile file;
    if (!file.Load(ProfilePath()) || !file.HasGroup(kDevicesGroup))
        return false;
    int n = ParseIntLikeC(file.Value(kDevicesGroup, QStringLiteral("NumFound")));
    n = std::min(n, kMaxDevices);
    devices.clear();
    if (n <= 0)
        return true;
    devices.resize(n);
    for (int i = 0; i < n; ++i) {
        const QString group = QStringLiteral("Device%1").arg(i);
        if (!file.HasGroup(group))
            continue; // stays empty
        // A value the tool left out reads as empty (or 0), never as the value read before it.
        auto text = [&](const char *key) { return file.Value(group, QLatin1String(key)).left(255); };
        auto number = [&](const char *key) { return ParseIntLikeC(file.Value(group, QLatin1String(key))); };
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
    }
    return true;
}

namespace {

void RunNextScan(CCommServices &services)
{
    const std::shared_ptr<DeviceList::ScanQueue> queue = services.DeviceScans();
    // A caller that went no longer needs its search.
    while (!queue->pending.empty() && queue->pending.front().guarded && !queue->pending.front().context)
        queue->pending.pop_front();
    if (queue->pending.empty()) {
        queue->running = false;
        return;
    }
    queue->running = true;
    DeviceList::ScanQueue::Request request = std::move(queue->pending.front());
    queue->pending.pop_front();

    const std::optional<DeviceList::CallingWindow> window =
        services.mainWindowLookup ? services.mainWindowLookup() : std::nullopt;
    // The tool's Devices key is only ever opened, never made by us.
    CIniFile file;
    const bool keyExists = file.Load(DeviceList::ProfilePath()) && file.HasGroup(kDevicesGroup);
    if (keyExists)
        DeviceList::WriteRequest(request.mask, window ? kMainWindowClass : QString(), window ? window->title : QString());
    const QString program = QString::fromLatin1(DeviceList::kToolProgram);
    const std::weak_ptr<DeviceList::ScanQueue> weak = queue;
    CCommServices *owner = &services;
    auto ended = [weak, owner, window, request = std::move(request)](bool) mutable {
        // From the event loop, whatever thread or call the runner ends in.
        QTimer::singleShot(0, [weak, owner, window, request = std::move(request)] {
            if (weak.expired())
                return; // the services went with their searches
            if (window && window->activate)
                window->activate();
            QList<DevType> devices;
            DeviceList::ReadDevices(devices);
            if ((!request.guarded || request.context) && request.done)
                request.done(devices);
            RunNextScan(*owner);
        });
    };
    if (services.toolRunner)
        services.toolRunner(program, std::move(ended));
    else
        DeviceList::DefaultToolRunner(program, std::move(ended));
}

} // namespace

void CCommPort::FindDevices(CCommServices &services, int mask, QObject *context, DeviceList::DevicesFound done)
{
    const std::shared_ptr<DeviceList::ScanQueue> &queue = services.DeviceScans();
    queue->pending.push_back({mask, context, context != nullptr, std::move(done)});
    if (!queue->running)
        RunNextScan(services);
}
