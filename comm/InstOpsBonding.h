#pragma once
// Bringing up the Bluetooth link to a logger through the dongle: reset (unless the module has
// already booted), connectable and bondable mode, security settings, RFCOMM open, the PIN and
// passkey answers on the way, and finally the port switched into Bluetooth mode. Runs one tick
// at a time as operation 9 of the operation dialog. A refused rfcomm_open, and a failed bonding
// that no second pairing code can mend, end the run at once.

#include "comm/BtModule.h"
#include "comm/CP210xBT121.h"
#include "comm/InstOpsSteps.h"

#include <QString>

#include <cstdint>
#include <functional>

class CCommPort;

// What the bonding step does with the dongle's port, besides the module's own operations.
class IBondingPort : public IBtModulePort
{
public:
    virtual int RingCount() = 0;
    virtual void ClearRxBuffer() = 0;
    // Both ring positions to 0 and the ring zero-filled.
    virtual void EmptyRing() = 0;
    // Takes the codec's RFCOMM endpoint as the port's and turns Bluetooth mode on.
    virtual void StartBluetoothMode() = 0;
};

// The real port: the Modbus master's own port.
class CCommPortBonding : public IBondingPort
{
public:
    explicit CCommPortBonding(CCommPort &port) : m_Port(port) {}
    CCP210xBT121 &Codec() override;
    int PollPort() override;
    int RingCount() override;
    int Read(uint8_t *buffer, int count) override;
    void Write(const uint8_t *data, int count) override;
    void SetRTS() override;
    void SetDTR() override;
    void ClrDTR() override;
    void ClearRxBuffer() override;
    void EmptyRing() override;
    void StartBluetoothMode() override;

private:
    CCommPort &m_Port;
};

class CInstOpsBonding
{
public:
    static constexpr int kStepReset = 43;
    static constexpr int kStepResetWait = 44;
    static constexpr int kStepInitialized = 45;
    static constexpr int kStepGapMode = 46;
    static constexpr int kStepGapModeWait = 47;
    static constexpr int kStepBondable = 48;
    static constexpr int kStepBondableWait = 49;
    static constexpr int kStepSmConfigure = 50;
    static constexpr int kStepSmConfigureWait = 51;
    static constexpr int kStepRfcommOpen = 52;
    static constexpr int kStepRfcommOpenWait = 53;
    static constexpr int kStepRfcommOpened = 54;
    static constexpr int kStepDone = 55;
    static constexpr int kMaxRetries = 5;

    // Status text shown while the link comes up.
    static constexpr int kStatusTextId = 2359;

    CInstOpsBonding(CInstOpsSteps &steps, IBondingPort &port) : m_Steps(steps), m_Port(port) {}

    // The first step of a run: 48 when the module has reported its boot (RTS is raised then), 43 otherwise.
    static int FirstStep(IBondingPort &port);

    // The pairing codes, 4 characters each, from [InstTsr] of the own settings.
    static QByteArray FirstPairingCode();
    static QByteArray SecondPairingCode();

    // One tick of operation 9 (after the dialog's common part).
    void BondingStep();


private:
    void Send(uint32_t key, const void *params);
    // Sends a command and remembers where its response can start in the received list.
    void Request(uint32_t key, const void *params);
    // The first packet with this key that arrived after the last request (or after the mark).
    bool FindSince(uint32_t key, size_t mark, BgapiPacketType &packet) const;
    bool Answered(uint32_t key, BgapiPacketType &packet) const { return FindSince(key, m_RequestMark, packet); }
    void SetStep(int step);
    void Fail(int step);
    void EmptyAll();
    // Marks past the end of a list that was cleared go back to its start.
    void ClampMarks();

    CInstOpsSteps &m_Steps;
    IBondingPort &m_Port;
    CBtModuleReset m_Reset {CBtModuleReset::EMethod::ResetCommand};
    size_t m_RequestMark = 0;
    size_t m_HoldMark = 0;
    // The pairing code last answered to a PIN request of this run.
    enum class PinSent { None, First, Second };
    PinSent m_PinSent = PinSent::None;
};
