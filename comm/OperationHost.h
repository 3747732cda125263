#pragma once
// The long exchanges of a protocol object (link set-up, connect, register writes, erase, memory
// read) run under a modal operation dialog with its own timer. The protocol code only knows this
// interface; the dialog implements it, tests script it.

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

class CInstCommBase;

// Operation numbers of the dialog.
namespace InstOperation {
inline constexpr int WriteRegisters = 1;
inline constexpr int SendConfiguration = 3;
inline constexpr int Connect = 4;
inline constexpr int ReadMemory = 6;
inline constexpr int EraseProgress = 8;
inline constexpr int BluetoothSetup = 9;
inline constexpr int WaitIdle = 10;
} // namespace InstOperation

// Bluetooth set-up first steps: straight to the link when the dongle is booted, else a reset first.
namespace BluetoothSetupStep {
inline constexpr int ResetDongle = 43;
inline constexpr int OpenLink = 48;
} // namespace BluetoothSetupStep

struct OperationRequest
{
    int Operation = 0;
    int FirstStep = 0;                    // the dialog's first step; 0 = its own choice
    std::uint32_t StepTick = 0;           // step time the first step counts from
    QString StatusText;
    std::vector<std::uint16_t> Values;    // register writes
    int Address = 0;                      // first register of a write
    std::array<std::uint8_t, 6> BtAddress {};
    int Units = 0;                        // progress units (erase)
};

class IOperationHost
{
public:
    virtual ~IOperationHost() = default;
    // Runs the operation modally on the protocol object; IDOK, IDCANCEL or another end code.
    virtual int RunOperation(CInstCommBase &comm, const OperationRequest &request) = 0;
};
