#pragma once
// The services the communication layer runs on, made once by the program's start-up and handed
// to every port and protocol object through its constructor: the clock, the shared state of
// the Bluetooth dongle, the closer of port handles, the operation host the long exchanges run
// under, the configuration sheet, and what the port layer asks of the screen (the wait cursor,
// the main window) and of the system (the identification tool, the waits). Tests make their own.

#include "comm/DeviceList.h"
#include "comm/DongleShared.h"
#include "comm/PortCloser.h"
#include "util/TickClock.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class IOperationHost;
class IConfigSheetRunner;

class CCommServices
{
public:
    // On the machine's clock.
    CCommServices();
    // On a clock of the caller's (a test's manual clock), which must outlive the services.
    explicit CCommServices(ITickClock &clock);
    CCommServices(const CCommServices &) = delete;
    CCommServices &operator=(const CCommServices &) = delete;

    ITickClock &Clock() const { return *m_Clock; }
    uint32_t Now() const { return m_Clock->GetTickCount(); }
    CDongleShared &Dongle() { return m_Dongle; }
    // Lets the handles of closed ports go once the line has had its time.
    CPortCloser &Closer() { return m_Closer; }

    // Runs the long exchanges of the protocol objects (the operation dialog); null: none.
    IOperationHost *operationHost = nullptr;
    // Opens the configuration sheet for an instrument entry; null: none.
    IConfigSheetRunner *configSheetRunner = nullptr;
    // Shown while a port opens (the wait cursor); empty: nothing is shown.
    std::function<void(bool busy)> busyIndicator;
    // The main window the identification tool is told of; empty: none is named.
    DeviceList::MainWindowLookup mainWindowLookup;
    // Runs the identification tool and tells when it has ended; empty: DeviceList::DefaultToolRunner.
    DeviceList::ToolRunner toolRunner;
    // The device searches under way and waiting (CCommPort::FindDevices).
    const std::shared_ptr<DeviceList::ScanQueue> &DeviceScans() const { return m_Scans; }

    // A service the caller needs is missing: a fault of the program's wiring, never of the
    // user's. Logged and shown as an error box; the caller then fails its command.
    static void ReportMissing(const QString &service);

private:
    CRealTickClock m_RealClock;
    ITickClock *m_Clock;
    CDongleShared m_Dongle;
    CPortCloser m_Closer {m_Dongle}; // after the dongle state: its pending closes use it
    std::shared_ptr<DeviceList::ScanQueue> m_Scans = std::make_shared<DeviceList::ScanQueue>();
};

// The services an object was handed, or, for a stand-alone object (a test's, a tool's), services
// of its own that go with it.
class CCommServicesRef
{
public:
    CCommServicesRef() : m_Own(std::make_unique<CCommServices>()), m_Services(m_Own.get()) {}
    explicit CCommServicesRef(CCommServices &services) : m_Services(&services) {}

    CCommServices &Get() const { return *m_Services; }

private:
    std::unique_ptr<CCommServices> m_Own;
    CCommServices *m_Services;
};
