// What the program hands the port services for their screen side: the wait cursor while a port
// opens, and the main window named to the identification tool.

#include "../PtyLink.h"
#include "DeviceScan.h"
#include "TestSupport.h"

#include "comm/CommPort.h"
#include "comm/DeviceList.h"
#include "comm/ui/PortScreenHooks.h"
#include "util/AppProfile.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>
#include <QWidget>

namespace {

class PortScreenHooksTest : public AppTest
{
protected:
    void SetUp() override
    {
        QDir().mkpath(QFileInfo(DeviceList::ProfilePath()).absolutePath());
        QSettings s(DeviceList::ProfilePath(), QSettings::IniFormat);
        s.setValue("Devices/NumFound", "0");
        s.sync();
        InstallPortScreenHooks(services);
    }
    // Runs the search with a stand-in tool; what the request named as the caller's window.
    QVariant CallingWindowName()
    {
        {
            // A request without a window leaves the names of an earlier one.
            QSettings s(DeviceList::ProfilePath(), QSettings::IniFormat);
            s.remove("Devices/CallingClassName");
            s.remove("Devices/CallingWindowName");
        }
        QVariant name;
        services.toolRunner = [&name](const QString &, DeviceList::ToolDone done) {
            QSettings s(DeviceList::ProfilePath(), QSettings::IniFormat);
            name = s.value("Devices/CallingWindowName");
            if (s.value("Devices/CallingClassName").isValid()) {
                EXPECT_EQ(s.value("Devices/CallingClassName").toString(), QStringLiteral("Tessaro II CP"));
            }
            done(true);
        };
        QList<DevType> devices;
        devices = ScanDevices(services, 7);
        return name;
    }

    CCommServices services;
};

TEST_F(PortScreenHooksTest, ShownMainWindowIsNamedToTheTool)
{
    QWidget main;
    main.setWindowTitle(QStringLiteral("Tessaro - obra 12"));
    EXPECT_FALSE(CallingWindowName().isValid());
    main.show();
    EXPECT_EQ(CallingWindowName().toString(), QStringLiteral("Tessaro - obra 12"));
    // A window that belongs to another is never taken for the main window.
    QWidget dialog(&main, Qt::Dialog);
    dialog.setWindowTitle(QStringLiteral("Asistente"));
    main.hide();
    dialog.show();
    EXPECT_FALSE(CallingWindowName().isValid());
    // Services without the hooks name no window.
    services.mainWindowLookup = {};
    main.show();
    EXPECT_FALSE(CallingWindowName().isValid());
}

TEST_F(PortScreenHooksTest, WaitCursorGoesWithTheOpen)
{
    PtyLink far;
    MapComPort(201, far.SlavePath());
    CCommPort port(services);
    ASSERT_TRUE(port.Open(200));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(port.Open(201));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

} // namespace
