#pragma once
// The USB device list that the identification tool PortScout leaves in its profile.

#include <QList>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

// One device of the tool's list.
struct DevType
{
    QString FullPath;
    QString PID;
    QString Power;
    QString SerNum;
    QString VID;
    QString ProdString;
    QString VersionMajor;
    QString VersionMinor;
    QString ComPort;
    QString BtAddr;
    int Format = 0;
    int Subsidiary = 0;
    int Facility = 0;
    int Model = 0;
    QString InstSerNum;
    int PortIndex = 0;
    int BpsRate = 0;
    int DevType = 0;
    int DevKind = 0; // the device kind a second time, as the tool's record has it
};

namespace DeviceList {
inline constexpr const char *kToolProgram = "PortScout";
inline constexpr int kDeviceKindD2xx = 2;
inline constexpr int kMaxDevices = 256; // a garbled NumFound never sizes the list beyond this

// The tool's profile file ("PortScout.ini" in the maker's settings folder).
QString ProfilePath();

// Starts the tool and returns; done gets whether it ran, once, when it has ended. The default
// runs it from the suite's program folder (shared AppDirectory, else the program's own) without
// any wait and shows message 600 when it cannot start; the port services may carry another
// (tests put a stand-in in its place).
using ToolDone = std::function<void(bool ran)>;
using ToolRunner = std::function<void(const QString &program, ToolDone done)>;
void DefaultToolRunner(const QString &program, ToolDone done);

// What a search hands its caller: the devices the tool listed.
using DevicesFound = std::function<void(const QList<DevType> &devices)>;

// The searches asked of one set of services, run one after another: the tool has one request
// file, so a search asked for while another runs starts once that one has ended.
struct ScanQueue
{
    struct Request
    {
        int mask = 0;
        QPointer<QObject> context;
        bool guarded = false;
        DevicesFound done;
    };
    std::deque<Request> pending;
    bool running = false;
};

// The program's main window as the tool is told of it: its title names the caller in the
// request, and 'activate' brings it back to the front once the tool has run. The user interface
// gives the port services the lookup; without one (or with no window shown) no window is named.
struct CallingWindow
{
    QString title;
    std::function<void()> activate;
};
using MainWindowLookup = std::function<std::optional<CallingWindow>()>;

// Port index from a "COMn" text: the number from its first digit, minus 1; -1 without digits.
int PortIndexFromComText(const QString &text);
// _wtoi rules: leading blanks, optional sign, digits up to the first other character; 0 when none.
int ParseIntLikeC(const QString &text);

// Steps 4-6 of FindDevices: reads the tool's results; false (list untouched) when the
// Devices group is missing.
bool ReadDevices(QList<DevType> &devices);
// Step 1: resets NumFound and hands the search mask and our window over to the tool.
void WriteRequest(int mask, const QString &className, const QString &windowName);
} // namespace DeviceList
