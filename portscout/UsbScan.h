#pragma once
// The USB identification tool's search: the maker's loggers, FTDI links, the Bluetooth dongle
// and bound Bluetooth serial ports among the system's serial nodes, found in sysfs by vendor and product id and serial
// number, and left where the program's device list reads them (DeviceList.h).

#include "comm/DeviceList.h"

#include <QList>
#include <QString>

namespace PortScout {

// Search mask bits, as the program asks for them.
inline constexpr int kMaskUsb = 1;       // USB loggers and FTDI links
inline constexpr int kMaskDongle = 2;    // the Bluetooth dongle
inline constexpr int kMaskBtPorts = 4;   // bound Bluetooth serial ports (/dev/rfcomm<n>)
inline constexpr int kMaskAll = kMaskUsb | kMaskDongle | kMaskBtPorts;

inline constexpr const char *kFtdiVendor = "0403";
inline constexpr const char *kDongleVendor = "10c4"; // the dongle's CP210x bridge
inline constexpr const char *kDongleProduct = "ea60";
inline constexpr int kDeviceKindSerial = 1;          // a plain serial node (virtual COM port)

// Where sysfs and /dev are taken from: the environment's TSR_SYSFS_ROOT and TSR_DEV_ROOT when
// set (tests give a fake tree), else the system's.
void UseRootsFromEnvironment();

// The devices of the mask among the serial nodes, in node-name order.
QList<DevType> Scan(int mask);

// The mask the program left in the request; every kind when there is none.
int RequestedMask();
// Replaces the results of an earlier run with these.
bool WriteResults(const QList<DevType> &devices);

} // namespace PortScout
