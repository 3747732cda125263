#include "comm/BgapiMessages.h"

#include "comm/CP210xBT121.h"

#include <algorithm>
#include <cstring>

Q_LOGGING_CATEGORY(lcBgapi, "tsr.comm.bgapi", QtInfoMsg)

const wchar_t *const g_DongleProductString = L"MV USB to Bluetooth";

QString DongleProductString()
{
    return QString::fromWCharArray(g_DongleProductString);
}

namespace {

BgapiLogSink &LogSink()
{
    static BgapiLogSink sink;
    return sink;
}

struct MessageName
{
    uint8_t classId;
    uint8_t messageId;
    const char *name;
};

// Command names; each also names its response.
const MessageName kCommandNames[] = {
    {0x00, 0x00, "DfuReset"}, {0x00, 0x01, "DfuFlashSetAddress"}, {0x00, 0x02, "DfuFlashUpload"},
    {0x00, 0x03, "DfuFlashUploadFinish"},
    {0x01, 0x00, "SystemHello"}, {0x01, 0x01, "SystemReset"}, {0x01, 0x02, "SystemSetMaxPowerMode"},
    {0x01, 0x03, "SystemGetBtAddress"}, {0x01, 0x05, "SystemGetBtClassOfDevice"},
    {0x01, 0x06, "SystemSetClassOfDevice"}, {0x01, 0x07, "SystemResetFactorySettings"},
    {0x01, 0x08, "SystemSetLocalName"}, {0x01, 0x09, "SystemGetLocalName"},
    {0x02, 0x00, "GapDiscover"}, {0x02, 0x01, "GapCancelDiscovery"}, {0x02, 0x02, "GapGetRemoteName"},
    {0x02, 0x03, "GapSetMode"}, {0x02, 0x04, "GapGetMode"}, {0x02, 0x05, "GapSetPolicy"},
    {0x02, 0x06, "GapSetParameters"}, {0x02, 0x07, "GapSetMaxPower"}, {0x02, 0x08, "GapOpen"},
    {0x02, 0x09, "GapSetAutoSniff"}, {0x02, 0x0A, "GapSetDiscoveryMode"},
    {0x02, 0x0B, "GapSetHostChannelClassification"},
    {0x03, 0x00, "LeGapOpen"}, {0x03, 0x01, "LeGapSetMode"}, {0x03, 0x02, "LeGapDiscover"},
    {0x03, 0x03, "LeGapEndProcedure"}, {0x03, 0x04, "LeGapSetAdvParameters"},
    {0x03, 0x05, "LeGapSetConnParameters"}, {0x03, 0x06, "LeGapSetScanParameters"},
    {0x03, 0x07, "LeGapSetAdvData"}, {0x03, 0x08, "LeGapSetMaxPower"},
    {0x03, 0x09, "LeGapSetHostChannelClassification"}, {0x03, 0x0A, "LeGapSetScanResultFilter"},
    {0x04, 0x00, "RfcommOpen"}, {0x04, 0x01, "RfcommStartServer"}, {0x04, 0x02, "RfcommOpenPort"},
    {0x04, 0x03, "RfcommStopServer"}, {0x04, 0x04, "RfcommModemStatus"}, {0x04, 0x05, "RfcommStartServerPort"},
    {0x04, 0x06, "RfcommStopServerPort"}, {0x04, 0x07, "RfcommSetModemStatusDefault"},
    {0x05, 0x00, "IdentityRemoteIdentity"}, {0x05, 0x01, "IdentityLocalIdentity"},
    {0x05, 0x02, "IdentityModifyLocalIdentity"},
    {0x06, 0x00, "SdpSearchRfcommPort"}, {0x06, 0x01, "SdpLoadEntry"}, {0x06, 0x02, "SdpAddEntry"},
    {0x06, 0x03, "SdpDeleteEntry"},
    {0x07, 0x00, "ConnectionList"}, {0x07, 0x01, "ConnectionSetActive"}, {0x07, 0x02, "ConnectionSetSniff"},
    {0x07, 0x03, "ConnectionSetRole"}, {0x07, 0x04, "ConnectionSetSupervisorTimeout"},
    {0x07, 0x05, "ConnectionGetRssi"}, {0x07, 0x06, "ConnectionReadClock"},
    {0x08, 0x00, "LeConnectionSetParameters"}, {0x08, 0x01, "LeConnectionList"},
    {0x09, 0x00, "GattSetMaxMtu"}, {0x09, 0x01, "GattDiscoverPrimaryServices"},
    {0x09, 0x02, "GattDiscoverPrimaryServicesByUUID"}, {0x09, 0x03, "GattDiscoverCharacteristics"},
    {0x09, 0x04, "GattDiscoverCharacteristicsByUUID"}, {0x09, 0x05, "GattSetCharacteristicNotification"},
    {0x09, 0x06, "GattDiscoverDescriptors"}, {0x09, 0x07, "GattReadCharacteristicValue"},
    {0x09, 0x08, "GattReadCharacteristicValueByUUID"}, {0x09, 0x09, "GattWriteCharacteristicValue"},
    {0x09, 0x0A, "GattWriteCharacteristicValueWithoutResponse"},
    {0x09, 0x0B, "GattExecutePrepareCharacteristicValueWrite"},
    {0x09, 0x0C, "GattExecuteCharacteristicValueWrite"}, {0x09, 0x0D, "GattSendCharacteristicConfirmation"},
    {0x09, 0x0E, "GattReadDescriptorValue"}, {0x09, 0x0F, "GattWriteDescriptorValue"},
    {0x09, 0x10, "GattFindIncludedServices"}, {0x09, 0x11, "GattReadMultipleCharacteristicValues"},
    {0x0A, 0x00, "GattServerReadAttributeValue"}, {0x0A, 0x01, "GattServerReadAttributeType"},
    {0x0A, 0x02, "GattServerWriteAttributeValue"}, {0x0A, 0x03, "GattServerSendUserReadResponse"},
    {0x0A, 0x04, "GattServerSendUserWriteResponse"}, {0x0A, 0x05, "GattServerSendCharacteristicNotification"},
    {0x0B, 0x00, "EndpointSend"}, {0x0B, 0x01, "EndpointSetStreamingDestination"}, {0x0B, 0x02, "EndpointClose"},
    {0x0B, 0x05, "EndpointReadCounters"}, {0x0B, 0x06, "EndpointSetActive"},
    {0x0C, 0x00, "HardwareSetSoftTimer"}, {0x0C, 0x01, "HardwareConfigureGpio"}, {0x0C, 0x02, "HardwareWriteGpio"},
    {0x0C, 0x03, "HardwareReadGpio"}, {0x0C, 0x04, "HardwareReadAdc"}, {0x0C, 0x05, "HardwareReadI2c"},
    {0x0C, 0x06, "HardwareWriteI2c"}, {0x0C, 0x07, "HardwareStopI2c"}, {0x0C, 0x08, "HardwareSetUartConfiguration"},
    {0x0C, 0x09, "HardwareReadVdd"}, {0x0C, 0x0A, "HardwareReadJunctionTemperature"},
    {0x0C, 0x0B, "HardwareReadWriteSpi"},
    {0x0D, 0x00, "FlashPsDump"}, {0x0D, 0x01, "FlashPsEraseAll"}, {0x0D, 0x02, "FlashPsSave"},
    {0x0D, 0x03, "FlashPsLoad"}, {0x0D, 0x04, "FlashPsErase"},
    {0x0E, 0x00, "TestDtmTx"}, {0x0E, 0x01, "TestDtmRx"}, {0x0E, 0x02, "TestDtmEnd"}, {0x0E, 0x03, "TestTxTest"},
    {0x0E, 0x06, "TestSspDeug"}, {0x0E, 0x08, "TestDeviceUnderTestMode"}, {0x0E, 0x09, "TestRxTest"},
    {0x0E, 0x0A, "TestPacketTest"},
    {0x0F, 0x00, "SmSetBondableMode"}, {0x0F, 0x01, "SmConfigure"}, {0x0F, 0x02, "SmStoreBondingConfiguration"},
    {0x0F, 0x03, "SmReadBondingConfiguration"}, {0x0F, 0x04, "SmIncreaseSecurity"}, {0x0F, 0x05, "SmReadBonding"},
    {0x0F, 0x06, "SmDeleteBonding"}, {0x0F, 0x07, "SmDeleteBondings"}, {0x0F, 0x08, "SmEnterPasskey"},
    {0x0F, 0x09, "SmPasskeyConfirm"}, {0x0F, 0x0A, "SmSetOobData"}, {0x0F, 0x0B, "SmListAllBondings"},
    {0x0F, 0x0D, "SmEnterPinCode"},
    {0x11, 0x00, "UtilAtoi"}, {0x11, 0x01, "UtilItoa"},
    {0x13, 0x00, "HidOpen"}, {0x13, 0x01, "HidStartServer"}, {0x13, 0x02, "HidStopServer"},
    {0x13, 0x03, "HidSendInputReport"}, {0x13, 0x04, "HidVirtualCableUnplug"}, {0x13, 0x05, "HidGetReportResponse"},
    {0x13, 0x06, "HidSetReportResponse"}, {0x13, 0x07, "HidGetSetReportReject"},
    {0x14, 0x00, "LeSerialOpen"}, {0x14, 0x01, "LeSerialListen"},
};

const MessageName kEventNames[] = {
    {0x00, 0x00, "DfuBoot"},
    {0x01, 0x00, "SystemBoot"}, {0x01, 0x01, "SystemInitalize"}, {0x01, 0x02, "SystemRecovery"},
    {0x01, 0x03, "SystemScriptStopped"},
    {0x02, 0x00, "GapDiscoveryResult"}, {0x02, 0x01, "GapDiscoveryComplete"}, {0x02, 0x02, "GapRemoteName"},
    {0x02, 0x03, "GapHostChanClassComplete"},
    {0x03, 0x00, "LeGapScanResponse"}, {0x03, 0x01, "LeGapHostChannelClassificationComplete"},
    {0x04, 0x00, "RfcommOpened"}, {0x04, 0x01, "RfcommModemStatus"}, {0x04, 0x02, "RfcommIncomingRejected"},
    {0x04, 0x03, "RfcommCreditStarvation"},
    {0x05, 0x00, "IdentityRemoteIdentity"},
    {0x06, 0x00, "SdpSearchRfcommPort"},
    {0x07, 0x00, "ConnectionOpened"}, {0x07, 0x01, "ConnectionClosed"}, {0x07, 0x02, "ConnectionParameters"},
    {0x07, 0x03, "ConnectionListComplete"}, {0x07, 0x04, "ConnectionRssiValue"}, {0x07, 0x05, "ConnectionClockValue"},
    {0x08, 0x00, "LeConnectionOpened"}, {0x08, 0x01, "LeConnectionClosed"}, {0x08, 0x02, "LeConnectionParameters"},
    {0x08, 0x03, "LeConnectionListComplete"},
    {0x09, 0x01, "GattService"}, {0x09, 0x02, "GattCharacteristic"}, {0x09, 0x03, "GattDescriptor"},
    {0x09, 0x04, "GattCharacteristicValue"}, {0x09, 0x05, "GattDescriptorValue"}, {0x09, 0x06, "GattProcedureCompleted"},
    {0x0A, 0x00, "GattServerAttributeValue"}, {0x0A, 0x01, "GattServerUserReadRequest"},
    {0x0A, 0x02, "GattServerUserWriteRequest"}, {0x0A, 0x03, "GattServerCharacteristicStatus"},
    {0x0B, 0x00, "EndpointSyntaxError"}, {0x0B, 0x01, "EndpointData"}, {0x0B, 0x02, "EndpointStatus"},
    {0x0B, 0x03, "EndpointClosing"}, {0x0B, 0x04, "EndpointClosed"},
    {0x0C, 0x00, "HardwareSoftTimer"}, {0x0C, 0x01, "HardwareInterrupt"},
    {0x0D, 0x00, "FlashPsKey"},
    {0x0E, 0x00, "TestDtmCompleted"},
    {0x0F, 0x00, "SmPasskeyDisplay"}, {0x0F, 0x01, "SmPasskeyRequest"}, {0x0F, 0x02, "SmConfirmPasskey"},
    {0x0F, 0x03, "SmBonded"}, {0x0F, 0x04, "SmBondingFailed"}, {0x0F, 0x05, "SmListBondingEntry"},
    {0x0F, 0x06, "SmListAllBondingsComplete"}, {0x0F, 0x08, "SmPinCodeRequest"},
    {0x13, 0x00, "HidOpened"}, {0x13, 0x01, "HidFailed"}, {0x13, 0x02, "HidOutputReport"},
    {0x13, 0x03, "HidStateChanged"}, {0x13, 0x04, "HidGetReport"}, {0x13, 0x05, "HidSetReport"},
    {0x14, 0x00, "LeSerialOpened"},
};

BgapiBuilder BuilderOf(uint32_t key)
{
    using C = CCP210xBT121;
    switch (key) {
    case Bgapi::CmdSystemHello: return &C::BuildSystemHello;
    case Bgapi::CmdSystemReset: return &C::BuildSystemReset;
    case Bgapi::CmdSystemResetFactorySettings: return &C::BuildSystemResetFactorySettings;
    case Bgapi::CmdGapDiscover: return &C::BuildGapDiscover;
    case Bgapi::CmdGapGetRemoteName: return &C::BuildGapGetRemoteName;
    case Bgapi::CmdGapSetMode: return &C::BuildGapSetMode;
    case Bgapi::CmdGapSetParameters: return &C::BuildGapSetParameters;
    case Bgapi::CmdGapSetDiscoveryMode: return &C::BuildSingleByteCommand;
    case Bgapi::CmdRfcommOpen: return &C::BuildRfcommOpen;
    case Bgapi::CmdEndpointSend: return &C::BuildEndpointSend;
    case Bgapi::CmdEndpointClose: return &C::BuildSingleByteCommand;
    case Bgapi::CmdSmSetBondableMode: return &C::BuildSingleByteCommand;
    case Bgapi::CmdSmConfigure: return &C::BuildSmConfigure;
    case Bgapi::CmdSmDeleteBonding: return &C::BuildSingleByteCommand;
    case Bgapi::CmdSmDeleteBondings: return &C::BuildEmptyCommand;
    case Bgapi::CmdSmEnterPasskey: return &C::BuildSmEnterPasskey;
    case Bgapi::CmdSmPasskeyConfirm: return &C::BuildSmPasskeyConfirm;
    case Bgapi::CmdSmEnterPinCode: return &C::BuildSmEnterPinCode;
    default: return &C::BuildDefault;
    }
}

BgapiHandler HandlerOf(uint32_t key)
{
    using C = CCP210xBT121;
    switch (key) {
    case Bgapi::CmdConnectionList:
    case Bgapi::CmdSmSetBondableMode:
    case Bgapi::CmdSmDeleteBondings: return &C::OnResultResponse;
    case Bgapi::CmdEndpointSend: return &C::OnEndpointSendResponse;
    case Bgapi::CmdSmEnterPasskey:
    case Bgapi::CmdSmEnterPinCode: return &C::OnSecurityResponse;
    case Bgapi::EvtSystemBoot: return &C::OnSystemBoot;
    case Bgapi::EvtSystemInitalize: return &C::OnSystemInitialized;
    case Bgapi::EvtGapDiscoveryResult: return &C::OnGapDiscoveryResult;
    case Bgapi::EvtGapRemoteName: return &C::OnGapRemoteName;
    case Bgapi::EvtRfcommOpened: return &C::OnRfcommOpened;
    case Bgapi::EvtConnectionOpened: return &C::OnConnectionOpened;
    case Bgapi::EvtConnectionClosed: return &C::OnConnectionClosed;
    case Bgapi::EvtConnectionParameters: return &C::OnConnectionParameters;
    case Bgapi::EvtEndpointSyntaxError: return &C::OnEndpointSyntaxError;
    case Bgapi::EvtEndpointData: return &C::OnEndpointData;
    case Bgapi::EvtEndpointStatus: return &C::OnEndpointStatus;
    case Bgapi::EvtEndpointClosing: return &C::OnEndpointClosing;
    default: return &C::OnDefaultPacket;
    }
}

template <typename Entry>
const Entry *FindByKey(const std::vector<Entry> &table, uint32_t key)
{
    // Linear on purpose: a few hundred rows, once per packet.
    for (const Entry &e : table)
        if (uint32_t(e.key) == key)
            return &e;
    return nullptr;
}

uint16_t U16(const BgapiPacketType &p, int at)
{
    return uint16_t(p.payload[at] | p.payload[at + 1] << 8);
}

uint32_t U32(const BgapiPacketType &p, int at)
{
    return uint32_t(p.payload[at]) | uint32_t(p.payload[at + 1]) << 8 | uint32_t(p.payload[at + 2]) << 16
           | uint32_t(p.payload[at + 3]) << 24;
}

QString Hex2(uint8_t b)
{
    return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
}

// Address as "AA:BB:..", from the given payload byte down to the one five before it.
QString AddressDown(const BgapiPacketType &p, int last)
{
    QString s;
    for (int i = 0; i < 6; ++i) {
        if (i)
            s += QLatin1Char(':');
        s += Hex2(p.payload[last - i]);
    }
    return s;
}

QString Hex4(uint32_t v)
{
    return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')).toUpper();
}

QString Hex8(uint32_t v)
{
    return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper();
}

QString Latin1Name(const uint8_t *bytes, int length)
{
    return QString::fromLatin1(reinterpret_cast<const char *>(bytes), length);
}

bool Refuse(BgapiCommandRequest &r)
{
    r.total = 0;
    r.payloadLength = 0;
    return false;
}

// Sets the lengths, or refuses when the packet would not fit the capacity.
bool Fit(BgapiCommandRequest &r, int payloadLength, int minCapacity)
{
    if (r.capacity < minCapacity || r.capacity < payloadLength + Bgapi::HeaderSize
        || payloadLength > Bgapi::MaxPayload)
        return Refuse(r);
    r.payloadLength = payloadLength;
    r.total = payloadLength + Bgapi::HeaderSize;
    return true;
}

uint8_t *Payload(BgapiCommandRequest &r)
{
    return r.out + Bgapi::HeaderSize;
}

void PutBytes(BgapiCommandRequest &r, int count)
{
    if (!r.params)
        return void(Refuse(r));
    if (Fit(r, count, count + Bgapi::HeaderSize))
        std::memcpy(Payload(r), r.params, size_t(count));
}

} // namespace

const std::vector<BgapiCommandEntry> &BgapiCommandTable()
{
    static const std::vector<BgapiCommandEntry> table = [] {
        std::vector<BgapiCommandEntry> t;
        for (const MessageName &m : kCommandNames) {
            const uint32_t key = Bgapi::MakeKey(Bgapi::TypeCommand, m.classId, m.messageId);
            t.push_back({int(key), QStringLiteral("mtCommand") + QLatin1String(m.name), BuilderOf(key)});
        }
        std::sort(t.begin(), t.end(), [](const auto &a, const auto &b) { return a.key < b.key; });
        return t;
    }();
    return table;
}

const std::vector<BgapiHandlerEntry> &BgapiHandlerTable()
{
    static const std::vector<BgapiHandlerEntry> table = [] {
        std::vector<BgapiHandlerEntry> t;
        for (const MessageName &m : kCommandNames) {
            const uint32_t key = Bgapi::MakeKey(Bgapi::TypeCommand, m.classId, m.messageId);
            t.push_back({int(key), QStringLiteral("mtResponse") + QLatin1String(m.name), HandlerOf(key)});
        }
        for (const MessageName &m : kEventNames) {
            const uint32_t key = Bgapi::MakeKey(Bgapi::TypeEvent, m.classId, m.messageId);
            t.push_back({int(key), QStringLiteral("mtEvent") + QLatin1String(m.name), HandlerOf(key)});
        }
        std::sort(t.begin(), t.end(), [](const auto &a, const auto &b) { return a.key < b.key; });
        return t;
    }();
    return table;
}

const std::vector<BgapiErrorEntry> &BgapiErrorTable()
{
    static const std::vector<BgapiErrorEntry> table = {
        {0x0000, QStringLiteral("no_error"), QStringLiteral("No error occurred")},
        {0x0180, QStringLiteral("invalid_param"), QStringLiteral("Command contained invalid parameter")},
        {0x0181, QStringLiteral("wrong_state"), QStringLiteral("Device is in wrong state to receive command")},
        {0x0184, QStringLiteral("invalid_command"), QStringLiteral("Command was not recognized ")},
        {0x0185, QStringLiteral("Timeout"), QStringLiteral("Command or Procedure failed due to timeout")},
        {0x0204, QStringLiteral("page_timeout"),
         QStringLiteral("The Page Timeout error code indicates that a page timed out because of the Page Timeout "
                        "configuration parameter.")},
        {0x0205, QStringLiteral("authentication_failure"),
         QStringLiteral("Pairing or authentication failed due to incorrect results in the pairing or authentication "
                        "procedure. This could be due to an incorrect PIN or Link Key")},
        {0x0208, QStringLiteral("connection_timeout"), QStringLiteral("Link supervision timeout has expired")},
        {0x020B, QStringLiteral("acl_connection_already_exists"),
         QStringLiteral("The ACL Connection Already Exists error code indicates that an attempt to create a new ACL "
                        "Connection to a device when there is already a connection to this device.")},
        {0x0213, QStringLiteral("remote_user_terminated"),
         QStringLiteral("User on the remote device terminated the connection")},
        {0x0216, QStringLiteral("connection_terminated_by_local_host"),
         QStringLiteral("Local device terminated the connection.")},
        {0x0217, QStringLiteral("repeated_attempts"),
         QStringLiteral("The Controller is disallowing an authentication or pairing procedure because too little "
                        "time has elapsed since the last authentication or pairing attempt failed")},
        {0x0218, QStringLiteral("pairing_not_allowed"),
         QStringLiteral("The device does not allow pairing. This can be for example, when a device only allows "
                        "pairing during a certain time window after some user input allows pairing ")},
    };
    return table;
}

const BgapiCommandEntry *FindBgapiCommand(uint32_t key)
{
    return FindByKey(BgapiCommandTable(), key);
}

const BgapiHandlerEntry *FindBgapiHandler(uint32_t key)
{
    return FindByKey(BgapiHandlerTable(), key);
}

QString GetBgapiErrorName(uint16_t code)
{
    for (const BgapiErrorEntry &e : BgapiErrorTable())
        if (e.code == code)
            return e.name;
    return QStringLiteral("0x") + Hex4(code);
}

BgapiLogSink SetBgapiLogSink(BgapiLogSink sink)
{
    BgapiLogSink previous = std::move(LogSink());
    LogSink() = std::move(sink);
    return previous;
}

void BgapiLog(const QString &line)
{
    if (LogSink())
        LogSink()(line);
    QString shown = line;
    if (shown.endsWith(QLatin1Char('\n')))
        shown.chop(1);
    qCDebug(lcBgapi).noquote() << shown;
}

// ---- payload builders ------------------------------------------------------

void CCP210xBT121::BuildDefault(BgapiCommandRequest &request)
{
    Fit(request, 0, Bgapi::HeaderSize);
}

void CCP210xBT121::BuildSystemHello(BgapiCommandRequest &request)
{
    Fit(request, 0, Bgapi::HeaderSize);
}

void CCP210xBT121::BuildSystemReset(BgapiCommandRequest &request)
{
    PutBytes(request, 1);
}

void CCP210xBT121::BuildSystemResetFactorySettings(BgapiCommandRequest &request)
{
    if (!request.params)
        return void(Refuse(request));
    Fit(request, 0, Bgapi::HeaderSize);
}

void CCP210xBT121::BuildGapDiscover(BgapiCommandRequest &request)
{
    // Every discovery starts from an empty list.
    m_Discovery.clear();
    const auto *p = static_cast<const BgapiGapDiscoverParams *>(request.params);
    if (!p)
        return void(Refuse(request));
    if (!Fit(request, 5, 9))
        return;
    uint8_t *out = Payload(request);
    out[0] = p->timeout;
    for (int i = 0; i < 4; ++i)
        out[1 + i] = uint8_t(p->value >> (8 * i));
}

void CCP210xBT121::BuildGapGetRemoteName(BgapiCommandRequest &request)
{
    PutBytes(request, 6);
}

void CCP210xBT121::BuildGapSetMode(BgapiCommandRequest &request)
{
    PutBytes(request, 3);
}

void CCP210xBT121::BuildGapSetParameters(BgapiCommandRequest &request)
{
    PutBytes(request, 6);
}

void CCP210xBT121::BuildSingleByteCommand(BgapiCommandRequest &request)
{
    PutBytes(request, 1);
}

void CCP210xBT121::BuildRfcommOpen(BgapiCommandRequest &request)
{
    const auto *p = static_cast<const BgapiRfcommOpenParams *>(request.params);
    if (!p || !p->address)
        return void(Refuse(request));
    if (!Fit(request, 10, 14))
        return;
    uint8_t *out = Payload(request);
    std::memcpy(out, p->address, 6);
    out[6] = p->destination;
    out[7] = 2; // UUID length
    out[8] = p->uuid[0];
    out[9] = p->uuid[1];
}

void CCP210xBT121::BuildEndpointSend(BgapiCommandRequest &request)
{
    const auto *p = static_cast<const BgapiEndpointSendParams *>(request.params);
    // The length travels in one byte and the payload holds 255: longer data must be split by the caller.
    if (!p || p->length < 0 || p->length > Bgapi::MaxEndpointSendData || (p->length > 0 && !p->data))
        return void(Refuse(request));
    if (!Fit(request, 2 + p->length, p->length + 6))
        return;
    uint8_t *out = Payload(request);
    out[0] = p->endpoint;
    out[1] = uint8_t(p->length);
    if (p->length > 0)
        std::memcpy(out + 2, p->data, size_t(p->length));
}

void CCP210xBT121::BuildSmConfigure(BgapiCommandRequest &request)
{
    PutBytes(request, 2);
}

void CCP210xBT121::BuildEmptyCommand(BgapiCommandRequest &request)
{
    Fit(request, 0, Bgapi::HeaderSize);
}

void CCP210xBT121::BuildSmEnterPasskey(BgapiCommandRequest &request)
{
    const auto *p = static_cast<const BgapiPasskeyParams *>(request.params);
    if (!p)
        return void(Refuse(request));
    if (!Fit(request, 5, 26))
        return;
    uint8_t *out = Payload(request);
    out[0] = p->connection;
    for (int i = 0; i < 4; ++i)
        out[1 + i] = uint8_t(p->passkey >> (8 * i));
}

void CCP210xBT121::BuildSmPasskeyConfirm(BgapiCommandRequest &request)
{
    const auto *p = static_cast<const BgapiPasskeyParams *>(request.params);
    if (!p)
        return void(Refuse(request));
    if (!Fit(request, 2, 6))
        return;
    uint8_t *out = Payload(request);
    out[0] = p->connection;
    out[1] = uint8_t(p->passkey);
}

void CCP210xBT121::BuildSmEnterPinCode(BgapiCommandRequest &request)
{
    const auto *p = static_cast<const BgapiPinCodeParams *>(request.params);
    if (!p || !p->address || (p->length > 0 && !p->pin))
        return void(Refuse(request));
    if (!Fit(request, 7 + p->length, 26))
        return;
    uint8_t *out = Payload(request);
    std::memcpy(out, p->address, 6);
    out[6] = p->length;
    if (p->length > 0)
        std::memcpy(out + 7, p->pin, p->length);
}

// ---- handlers --------------------------------------------------------------

bool CCP210xBT121::PayloadFits(const BgapiPacketType &p)
{
    const int n = p.length;
    switch (p.Key()) {
    case Bgapi::CmdConnectionList:
    case Bgapi::CmdSmSetBondableMode:
    case Bgapi::CmdSmDeleteBondings: return n >= 2;
    case Bgapi::CmdEndpointSend: return n >= 3;
    case Bgapi::EvtSystemBoot: return n >= 12;
    case Bgapi::EvtSystemInitalize: return n >= 6;
    case Bgapi::EvtGapDiscoveryResult: return n >= 14 && n >= 14 + p.payload[13];
    case Bgapi::EvtGapRemoteName: return n >= 9 && n >= 9 + p.payload[8];
    case Bgapi::EvtRfcommOpened: return n >= 7;
    case Bgapi::EvtConnectionOpened: return n >= 9;
    case Bgapi::EvtConnectionClosed: return n >= 3;
    case Bgapi::EvtConnectionParameters: return n >= 21;
    case Bgapi::EvtEndpointSyntaxError: return n >= 3;
    case Bgapi::EvtEndpointData: return n >= 2 && n >= 2 + p.payload[1];
    case Bgapi::EvtEndpointStatus: return n >= 7;
    case Bgapi::EvtEndpointClosing: return n >= 3;
    default: return true;
    }
}

QString CCP210xBT121::OnDefaultPacket(const BgapiPacketType &)
{
    return QString();
}

QString CCP210xBT121::OnResultResponse(const BgapiPacketType &p)
{
    const uint16_t result = U16(p, 0);
    return QStringLiteral("Result: 0x%1 '%2'").arg(Hex4(result), GetBgapiErrorName(result));
}

QString CCP210xBT121::OnEndpointSendResponse(const BgapiPacketType &p)
{
    const uint16_t result = U16(p, 0);
    return QStringLiteral("EP:%1 Result: 0x%2 '%3'")
        .arg(p.payload[2], 3, 10, QLatin1Char('0'))
        .arg(Hex4(result))
        .arg(GetBgapiErrorName(result));
}

QString CCP210xBT121::OnSecurityResponse(const BgapiPacketType &)
{
    return QString();
}

QString CCP210xBT121::OnSystemBoot(const BgapiPacketType &p)
{
    const QString text = QStringLiteral("Version %1.%2, Patch %3, Build #%4, hardware %5")
                             .arg(U16(p, 0))
                             .arg(U16(p, 2))
                             .arg(U16(p, 4))
                             .arg(U16(p, 6))
                             .arg(U16(p, 10));
    SetDongleBooted(1);
    return text;
}

QString CCP210xBT121::OnSystemInitialized(const BgapiPacketType &p)
{
    return QStringLiteral("BTAddr: ") + AddressDown(p, 5);
}

QString CCP210xBT121::OnGapDiscoveryResult(const BgapiPacketType &p)
{
    DiscoveryResultType found;
    std::memcpy(found.address, p.payload, 6);
    found.pageScanMode = p.payload[6];
    found.classOfDevice = U32(p, 7);
    found.rssi = int8_t(p.payload[11]);
    found.bonding = p.payload[12];
    found.nameLength = p.payload[13];
    std::memcpy(found.name, p.payload + 14, found.nameLength);
    found.name[found.nameLength] = 0;

    const int at = FindDiscovery(found.address);
    if (at < 0) {
        m_Discovery.push_back(found);
    } else if (found.nameLength > 0) {
        // Later results only bring the name; the first result's other fields stay.
        std::memcpy(m_Discovery[size_t(at)].name, found.name, sizeof found.name);
    }

    QString text = QStringLiteral("BTAddr: ");
    for (int i = 0; i < 6; ++i)
        text += Hex2(p.payload[i]);
    text += QStringLiteral(", RSSI: %1, ").arg(int(found.rssi));
    text += Latin1Name(p.payload + 14, found.nameLength);
    return text;
}

QString CCP210xBT121::OnGapRemoteName(const BgapiPacketType &p)
{
    const int at = FindDiscovery(p.payload + 2);
    if (at < 0)
        return QString();
    const uint8_t length = p.payload[8];
    DiscoveryResultType &entry = m_Discovery[size_t(at)];
    std::memcpy(entry.name, p.payload + 9, length);
    entry.name[length] = 0;

    QString text = QStringLiteral("BTAddr:");
    for (int i = 0; i < 6; ++i)
        text += Hex2(p.payload[2 + i]);
    text += QStringLiteral(" Name:") + Latin1Name(p.payload + 9, length);
    return text;
}

QString CCP210xBT121::OnRfcommOpened(const BgapiPacketType &p)
{
    m_RfcommEndpoint = p.payload[0];
    // A new link starts with an empty ring, whatever a former link on this endpoint left in it.
    BgapiEndpointEntry &e = const_cast<BgapiEndpointEntry &>(Endpoint(m_RfcommEndpoint));
    e.write = e.read = 0;
    return QStringLiteral("Endpoint: 0x%1, Address: ").arg(Hex2(p.payload[0])) + AddressDown(p, 6);
}

QString CCP210xBT121::OnConnectionOpened(const BgapiPacketType &p)
{
    m_Master = p.payload[6];
    m_ConnHandle = p.payload[7];
    m_BondingHandle = p.payload[8];
    return QStringLiteral("Address: ") + AddressDown(p, 5)
           + QStringLiteral(", Master: 0x%1, ConnHnd: 0x%2, Bonding: 0x%3")
                 .arg(Hex2(m_Master), Hex2(m_ConnHandle), Hex2(m_BondingHandle));
}

QString CCP210xBT121::OnConnectionClosed(const BgapiPacketType &p)
{
    const uint16_t reason = U16(p, 0);
    return QStringLiteral("ConnHnd:%1 Result: 0x%2 '%3'")
        .arg(p.payload[2])
        .arg(Hex4(reason))
        .arg(GetBgapiErrorName(reason));
}

QString CCP210xBT121::OnConnectionParameters(const BgapiPacketType &p)
{
    const uint32_t block = U32(p, 1);
    const uint32_t input = U32(p, 16);
    return QStringLiteral("Endpoint: 0x%1, BlockSize: %2 (0x%3), MSC: 0x%4, Address: ")
               .arg(Hex2(p.payload[0]))
               .arg(int(block))
               .arg(Hex8(block))
               .arg(Hex2(p.payload[5]))
           + AddressDown(p, 11)
           + QStringLiteral(", Direction: 0x%1, Powermode: 0x%2, Role: 0x%3, Encryption: 0x%4, InputBuffer: 0x%5, "
                            "Port: 0x%6")
                 .arg(Hex2(p.payload[12]), Hex2(p.payload[13]), Hex2(p.payload[14]), Hex2(p.payload[15]),
                      Hex8(input), Hex2(p.payload[20]));
}

QString CCP210xBT121::OnEndpointSyntaxError(const BgapiPacketType &p)
{
    const uint16_t result = U16(p, 0);
    return QStringLiteral("EP=%1  0x%2 '%3'")
        .arg(p.payload[2])
        .arg(Hex4(result))
        .arg(GetBgapiErrorName(result));
}

QString CCP210xBT121::OnEndpointData(const BgapiPacketType &p)
{
    BgapiEndpointEntry &e = const_cast<BgapiEndpointEntry &>(Endpoint(p.payload[0]));
    if (!e.buffer) {
        e.buffer = std::make_unique<uint8_t[]>(EndpointRingSize);
        e.capacity = EndpointRingSize;
        e.write = e.read = 0;
    }
    const int length = p.payload[1];
    int lost = 0;
    for (int i = 0; i < length; ++i) {
        e.buffer[size_t(e.write)] = p.payload[2 + i];
        e.write = (e.write + 1) % e.capacity;
        if (e.write == e.read) {
            // Full: give up the oldest byte so that the ring never reads as empty.
            e.read = (e.read + 1) % e.capacity;
            ++lost;
        }
    }
    if (lost)
        BgapiLog(QStringLiteral("endpoint %1 ring overrun: %2 unread bytes lost\n").arg(p.payload[0]).arg(lost));
    return QString();
}

QString CCP210xBT121::EndpointTypeText(uint32_t type)
{
    switch (type) {
    case 0: return QStringLiteral("Free");
    case 1: return QStringLiteral("UART");
    case 2: return QStringLiteral("Scripting");
    case 4: return QStringLiteral("Reserved");
    case 16: return QStringLiteral("Drop data");
    case 32: return QStringLiteral("RFCOMM");
    case 64: return QStringLiteral("SPI");
    case 128: return QStringLiteral("Connection");
    case 512: return QStringLiteral("iAP");
    case 1024: return QStringLiteral("L2CAP");
    case 2048: return QStringLiteral("HID");
    case 4096: return QStringLiteral("BT LE");
    default: return QStringLiteral("Unknown");
    }
}

QString CCP210xBT121::EndpointFlagText(uint8_t flags)
{
    static const char *const names[] = {"Updated|", "Active|", "Streaming|", "BGAPI|",
                                        "Wait close|", "Closing|", "Full|"};
    QString text;
    for (int bit = 0; bit < 7; ++bit)
        if (flags & (1u << bit))
            text += QLatin1String(names[bit]);
    return text;
}

QString CCP210xBT121::OnEndpointStatus(const BgapiPacketType &p)
{
    BgapiEndpointEntry &e = const_cast<BgapiEndpointEntry &>(Endpoint(p.payload[0]));
    e.type = U32(p, 1);
    e.destination = p.payload[5];
    e.flags = p.payload[6];
    return QStringLiteral("%1: Type=%2 Flag=%3")
        .arg(p.payload[0], 3, 10, QLatin1Char('0'))
        .arg(EndpointTypeText(e.type), -12)
        .arg(EndpointFlagText(e.flags));
}

QString CCP210xBT121::OnEndpointClosing(const BgapiPacketType &p)
{
    return QStringLiteral("EP:%1 Reason:%2").arg(p.payload[2], 3, 10, QLatin1Char('0')).arg(GetBgapiErrorName(U16(p, 0)));
}
