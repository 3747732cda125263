#pragma once
// The BT121 module's BGAPI vocabulary: message keys, the command and
// response/event tables (one row per message binds its name, payload builder,
// handler and the shortest payload that handler reads), the result-code names
// and the parameter records the payload builders read.

#include <QLoggingCategory>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class CCP210xBT121;
struct BgapiPacketType;
struct BgapiCommandRequest;

// Packet dumps and codec notes; silent unless "tsr.comm.bgapi.debug=true" is set.
Q_DECLARE_LOGGING_CATEGORY(lcBgapi)

namespace Bgapi {

inline constexpr uint8_t TypeCommand = 0x20; // command to the module, and its response
inline constexpr uint8_t TypeEvent = 0xA0;

constexpr uint32_t MakeKey(uint8_t type, uint8_t classId, uint8_t messageId)
{
    return uint32_t(type) << 16 | uint32_t(classId) << 8 | uint32_t(messageId);
}
constexpr uint8_t KeyType(uint32_t key) { return uint8_t(key >> 16); }
constexpr uint8_t KeyClass(uint32_t key) { return uint8_t(key >> 8); }
constexpr uint8_t KeyId(uint32_t key) { return uint8_t(key); }

// Commands (and their responses, which share the key).
inline constexpr uint32_t CmdSystemHello = 0x200100;
inline constexpr uint32_t CmdSystemReset = 0x200101;
inline constexpr uint32_t CmdSystemResetFactorySettings = 0x200107;
inline constexpr uint32_t CmdGapDiscover = 0x200200;
inline constexpr uint32_t CmdGapCancelDiscovery = 0x200201;
inline constexpr uint32_t CmdGapGetRemoteName = 0x200202;
inline constexpr uint32_t CmdGapSetMode = 0x200203;
inline constexpr uint32_t CmdGapSetParameters = 0x200206;
inline constexpr uint32_t CmdGapSetDiscoveryMode = 0x20020A;
inline constexpr uint32_t CmdRfcommOpen = 0x200400;
inline constexpr uint32_t CmdConnectionList = 0x200700;
inline constexpr uint32_t CmdEndpointSend = 0x200B00;
inline constexpr uint32_t CmdEndpointClose = 0x200B02;
inline constexpr uint32_t CmdSmSetBondableMode = 0x200F00;
inline constexpr uint32_t CmdSmConfigure = 0x200F01;
inline constexpr uint32_t CmdSmDeleteBonding = 0x200F06;
inline constexpr uint32_t CmdSmDeleteBondings = 0x200F07;
inline constexpr uint32_t CmdSmEnterPasskey = 0x200F08;
inline constexpr uint32_t CmdSmPasskeyConfirm = 0x200F09;
inline constexpr uint32_t CmdSmEnterPinCode = 0x200F0D;

// Events.
inline constexpr uint32_t EvtSystemBoot = 0xA00100;
inline constexpr uint32_t EvtSystemInitalize = 0xA00101;
inline constexpr uint32_t EvtGapDiscoveryResult = 0xA00200;
inline constexpr uint32_t EvtGapDiscoveryComplete = 0xA00201;
inline constexpr uint32_t EvtGapRemoteName = 0xA00202;
inline constexpr uint32_t EvtRfcommOpened = 0xA00400;
inline constexpr uint32_t EvtConnectionOpened = 0xA00700;
inline constexpr uint32_t EvtConnectionClosed = 0xA00701;
inline constexpr uint32_t EvtConnectionParameters = 0xA00702;
inline constexpr uint32_t EvtEndpointSyntaxError = 0xA00B00;
inline constexpr uint32_t EvtEndpointData = 0xA00B01;
inline constexpr uint32_t EvtEndpointStatus = 0xA00B02;
inline constexpr uint32_t EvtEndpointClosing = 0xA00B03;
inline constexpr uint32_t EvtEndpointClosed = 0xA00B04;
inline constexpr uint32_t EvtSmConfirmPasskey = 0xA00F02;
inline constexpr uint32_t EvtSmBonded = 0xA00F03;
inline constexpr uint32_t EvtSmBondingFailed = 0xA00F04;
inline constexpr uint32_t EvtSmPinCodeRequest = 0xA00F08;

// Result codes the module reports.
inline constexpr uint16_t ResultOk = 0x0000;
inline constexpr uint16_t ResultInvalidParam = 0x0180;
inline constexpr uint16_t ResultWrongState = 0x0181;
inline constexpr uint16_t ResultPageTimeout = 0x0204;
inline constexpr uint16_t ResultAuthenticationFailure = 0x0205;
inline constexpr uint16_t ResultConnectionTimeout = 0x0208;
inline constexpr uint16_t ResultRemoteUserTerminated = 0x0213;
inline constexpr uint16_t ResultLocalHostTerminated = 0x0216;

inline constexpr int MaxPayload = 255;
inline constexpr int HeaderSize = 4;
// endpoint_send carries the endpoint and a length byte ahead of the data.
inline constexpr int MaxEndpointSendData = MaxPayload - 2;
// endpoint_data likewise.
inline constexpr int MaxEndpointData = MaxPayload - 2;

} // namespace Bgapi

using BgapiBuilder = void (CCP210xBT121::*)(BgapiCommandRequest &);
using BgapiHandler = QString (CCP210xBT121::*)(const BgapiPacketType &);

struct BgapiCommandEntry
{
    int key = 0;
    QString name;
    BgapiBuilder builder = nullptr;
};

// The shortest payload a handler reads: a fixed part and, where a count byte inside that
// part says how many bytes follow it, that many more.
struct BgapiMinLength
{
    constexpr BgapiMinLength(int fixedPart = 0, int countByte = -1) : fixed(fixedPart), countAt(countByte) {}

    int fixed;
    int countAt; // payload index of the count byte; -1: the length is fixed

    constexpr bool Admits(const uint8_t *payload, int length) const
    {
        return length >= fixed && (countAt < 0 || length >= fixed + payload[countAt]);
    }
};

struct BgapiHandlerEntry
{
    int key = 0;
    QString name;
    BgapiHandler handler = nullptr;
    // Checked before the handler runs: a shorter packet never reaches it.
    BgapiMinLength minLength;
};

struct BgapiErrorEntry
{
    uint16_t code = 0;
    QString name;
    QString description;
};

// Parameter records of the builders that take more than plain bytes.
struct BgapiGapDiscoverParams
{
    uint8_t timeout = 0;
    uint32_t value = 0;
};

struct BgapiRfcommOpenParams
{
    const uint8_t *address = nullptr; // 6 bytes, as on the wire
    uint8_t destination = 0;
    uint8_t uuid[2] = {0, 0}; // sent in record order
};

struct BgapiEndpointSendParams
{
    uint8_t endpoint = 0;
    const uint8_t *data = nullptr;
    int length = 0;
};

struct BgapiPasskeyParams
{
    uint8_t connection = 0;
    uint32_t passkey = 0;
};

struct BgapiPinCodeParams
{
    const uint8_t *address = nullptr; // 6 bytes
    const uint8_t *pin = nullptr;
    uint8_t length = 0;
};

// Both tables sorted by key, made from the one message table on first use and never changed afterwards.
const std::vector<BgapiCommandEntry> &BgapiCommandTable();
const std::vector<BgapiHandlerEntry> &BgapiHandlerTable();
const std::vector<BgapiErrorEntry> &BgapiErrorTable();
const BgapiCommandEntry *FindBgapiCommand(uint32_t key);
const BgapiHandlerEntry *FindBgapiHandler(uint32_t key);

// The table's name of a result code, else the code as "0x%04X".
QString GetBgapiErrorName(uint16_t code);

// USB product string by which the dongle is told apart in the device list.
extern const wchar_t *const g_DongleProductString;
QString DongleProductString();

// Every debug line of the codec also goes to the dongle state's sink when it has one (tests, traces).
using BgapiLogSink = std::function<void(const QString &line)>;
// The line to lcBgapi and to the sink.
void BgapiLog(const BgapiLogSink &sink, const QString &line);
