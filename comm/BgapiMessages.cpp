/*
 * Describes the module's messages in one list and derives two lookup tables from it: commands with
 * their builders, and responses and events with their handlers and minimum payload lengths. Both
 * are made on first use, with defaults put in where a row names no function, and are then searched
 * by key. A compile-time check holds the list to the rules the lookups rely on. Error names and
 * the packet log's output are served from here too.
 */
#include "comm/BgapiMessages.h"

// The table binds each message to the codec's builder and handler members.
#include "comm/CP210xBT121.h"

#include <algorithm>

// The default level is info, so the debug lines BgapiLog writes stay hidden until logging rules
// enable debug for this category. The sink passed to BgapiLog does not depend on it.
Q_LOGGING_CATEGORY(lcBgapi, "tsr.comm.bgapi", QtInfoMsg)

const wchar_t *const g_DongleProductString = L"MV USB to Bluetooth";

// Converts the wide constant on each call; fromWCharArray copes with both two-byte and four-byte
// wchar_t.
QString DongleProductString()
{
    return QString::fromWCharArray(g_DongleProductString);
}

namespace {

// One message of the module: a command with its response (type 0x20) or an event (0xA0).
struct MessageRow
{
    // The defaults let a row be just a key and a name. The constructor must stay constexpr, or the
    // table could not be checked at compile time.
    constexpr MessageRow(uint32_t k, const char *n, BgapiBuilder b = nullptr, BgapiHandler h = nullptr,
                         BgapiMinLength m = {})
        : key(k), name(n), builder(b), handler(h), minLength(m)
    {
    }

    // The type is the top byte of the three, then come the message group and the number within it:
    // 0x200B00 is type 0x20, group 0x0B, number 0x00. A response has no row of its own, since it
    // shares its command's key.
    uint32_t key;
    const char *name;         // BGAPI's; the tables put "mtCommand", "mtResponse" or "mtEvent" before it
    BgapiBuilder builder;     // commands only; none: an empty payload
    BgapiHandler handler;     // of the response or event; none: the payload is only logged
    // In {14, 13} the first number is the length of the fixed part and the second the index of the
    // count byte, here the last fixed byte. Raise these together with the handler when it starts
    // to read further into the payload.
    BgapiMinLength minLength; // of the response or event payload: what the handler reads
};

using C = CCP210xBT121;

// A new row goes in key order within its own group, commands or events; gaps in the numbering are
// fine. A message needs a row even when nothing here builds or handles it specially, because a key
// without one is not found by either lookup.
constexpr MessageRow kMessages[] = {
    // Commands; each row also stands for the command's response.
    {0x200000, "DfuReset"}, {0x200001, "DfuFlashSetAddress"}, {0x200002, "DfuFlashUpload"},
    {0x200003, "DfuFlashUploadFinish"},
    {0x200100, "SystemHello", &C::BuildSystemHello},
    {0x200101, "SystemReset", &C::BuildSystemReset},
    {0x200102, "SystemSetMaxPowerMode"}, {0x200103, "SystemGetBtAddress"}, {0x200105, "SystemGetBtClassOfDevice"},
    {0x200106, "SystemSetClassOfDevice"},
    {0x200107, "SystemResetFactorySettings", &C::BuildSystemResetFactorySettings},
    {0x200108, "SystemSetLocalName"}, {0x200109, "SystemGetLocalName"},
    {0x200200, "GapDiscover", &C::BuildGapDiscover},
    {0x200201, "GapCancelDiscovery"},
    {0x200202, "GapGetRemoteName", &C::BuildGapGetRemoteName},
    {0x200203, "GapSetMode", &C::BuildGapSetMode},
    {0x200204, "GapGetMode"}, {0x200205, "GapSetPolicy"},
    {0x200206, "GapSetParameters", &C::BuildGapSetParameters},
    {0x200207, "GapSetMaxPower"}, {0x200208, "GapOpen"}, {0x200209, "GapSetAutoSniff"},
    {0x20020A, "GapSetDiscoveryMode", &C::BuildSingleByteCommand},
    {0x20020B, "GapSetHostChannelClassification"},
    {0x200300, "LeGapOpen"}, {0x200301, "LeGapSetMode"}, {0x200302, "LeGapDiscover"},
    {0x200303, "LeGapEndProcedure"}, {0x200304, "LeGapSetAdvParameters"}, {0x200305, "LeGapSetConnParameters"},
    {0x200306, "LeGapSetScanParameters"}, {0x200307, "LeGapSetAdvData"}, {0x200308, "LeGapSetMaxPower"},
    {0x200309, "LeGapSetHostChannelClassification"}, {0x20030A, "LeGapSetScanResultFilter"},
    {0x200400, "RfcommOpen", &C::BuildRfcommOpen},
    {0x200401, "RfcommStartServer"}, {0x200402, "RfcommOpenPort"}, {0x200403, "RfcommStopServer"},
    {0x200404, "RfcommModemStatus"}, {0x200405, "RfcommStartServerPort"}, {0x200406, "RfcommStopServerPort"},
    {0x200407, "RfcommSetModemStatusDefault"},
    {0x200500, "IdentityRemoteIdentity"}, {0x200501, "IdentityLocalIdentity"},
    {0x200502, "IdentityModifyLocalIdentity"},
    {0x200600, "SdpSearchRfcommPort"}, {0x200601, "SdpLoadEntry"}, {0x200602, "SdpAddEntry"},
    {0x200603, "SdpDeleteEntry"},
    {0x200700, "ConnectionList", nullptr, &C::OnResultResponse, {2}},
    {0x200701, "ConnectionSetActive"}, {0x200702, "ConnectionSetSniff"}, {0x200703, "ConnectionSetRole"},
    {0x200704, "ConnectionSetSupervisorTimeout"}, {0x200705, "ConnectionGetRssi"},
    {0x200706, "ConnectionReadClock"},
    {0x200800, "LeConnectionSetParameters"}, {0x200801, "LeConnectionList"},
    {0x200900, "GattSetMaxMtu"}, {0x200901, "GattDiscoverPrimaryServices"},
    {0x200902, "GattDiscoverPrimaryServicesByUUID"}, {0x200903, "GattDiscoverCharacteristics"},
    {0x200904, "GattDiscoverCharacteristicsByUUID"}, {0x200905, "GattSetCharacteristicNotification"},
    {0x200906, "GattDiscoverDescriptors"}, {0x200907, "GattReadCharacteristicValue"},
    {0x200908, "GattReadCharacteristicValueByUUID"}, {0x200909, "GattWriteCharacteristicValue"},
    {0x20090A, "GattWriteCharacteristicValueWithoutResponse"},
    {0x20090B, "GattExecutePrepareCharacteristicValueWrite"}, {0x20090C, "GattExecuteCharacteristicValueWrite"},
    {0x20090D, "GattSendCharacteristicConfirmation"}, {0x20090E, "GattReadDescriptorValue"},
    {0x20090F, "GattWriteDescriptorValue"}, {0x200910, "GattFindIncludedServices"},
    {0x200911, "GattReadMultipleCharacteristicValues"},
    {0x200A00, "GattServerReadAttributeValue"}, {0x200A01, "GattServerReadAttributeType"},
    {0x200A02, "GattServerWriteAttributeValue"}, {0x200A03, "GattServerSendUserReadResponse"},
    {0x200A04, "GattServerSendUserWriteResponse"}, {0x200A05, "GattServerSendCharacteristicNotification"},
    {0x200B00, "EndpointSend", &C::BuildEndpointSend, &C::OnEndpointSendResponse, {3}},
    {0x200B01, "EndpointSetStreamingDestination"},
    {0x200B02, "EndpointClose", &C::BuildSingleByteCommand},
    {0x200B05, "EndpointReadCounters"}, {0x200B06, "EndpointSetActive"},
    {0x200C00, "HardwareSetSoftTimer"}, {0x200C01, "HardwareConfigureGpio"}, {0x200C02, "HardwareWriteGpio"},
    {0x200C03, "HardwareReadGpio"}, {0x200C04, "HardwareReadAdc"}, {0x200C05, "HardwareReadI2c"},
    {0x200C06, "HardwareWriteI2c"}, {0x200C07, "HardwareStopI2c"}, {0x200C08, "HardwareSetUartConfiguration"},
    {0x200C09, "HardwareReadVdd"}, {0x200C0A, "HardwareReadJunctionTemperature"},
    {0x200C0B, "HardwareReadWriteSpi"},
    {0x200D00, "FlashPsDump"}, {0x200D01, "FlashPsEraseAll"}, {0x200D02, "FlashPsSave"}, {0x200D03, "FlashPsLoad"},
    {0x200D04, "FlashPsErase"},
    {0x200E00, "TestDtmTx"}, {0x200E01, "TestDtmRx"}, {0x200E02, "TestDtmEnd"}, {0x200E03, "TestTxTest"},
    {0x200E06, "TestSspDeug"}, {0x200E08, "TestDeviceUnderTestMode"}, {0x200E09, "TestRxTest"},
    {0x200E0A, "TestPacketTest"},
    {0x200F00, "SmSetBondableMode", &C::BuildSingleByteCommand, &C::OnResultResponse, {2}},
    {0x200F01, "SmConfigure", &C::BuildSmConfigure},
    {0x200F02, "SmStoreBondingConfiguration"}, {0x200F03, "SmReadBondingConfiguration"},
    {0x200F04, "SmIncreaseSecurity"}, {0x200F05, "SmReadBonding"},
    {0x200F06, "SmDeleteBonding", &C::BuildSingleByteCommand},
    {0x200F07, "SmDeleteBondings", &C::BuildEmptyCommand, &C::OnResultResponse, {2}},
    {0x200F08, "SmEnterPasskey", &C::BuildSmEnterPasskey, &C::OnSecurityResponse},
    {0x200F09, "SmPasskeyConfirm", &C::BuildSmPasskeyConfirm},
    {0x200F0A, "SmSetOobData"}, {0x200F0B, "SmListAllBondings"},
    {0x200F0D, "SmEnterPinCode", &C::BuildSmEnterPinCode, &C::OnSecurityResponse},
    {0x201100, "UtilAtoi"}, {0x201101, "UtilItoa"},
    {0x201300, "HidOpen"}, {0x201301, "HidStartServer"}, {0x201302, "HidStopServer"},
    {0x201303, "HidSendInputReport"}, {0x201304, "HidVirtualCableUnplug"}, {0x201305, "HidGetReportResponse"},
    {0x201306, "HidSetReportResponse"}, {0x201307, "HidGetSetReportReject"},
    {0x201400, "LeSerialOpen"}, {0x201401, "LeSerialListen"},
    // Events.
    {0xA00000, "DfuBoot"},
    {0xA00100, "SystemBoot", nullptr, &C::OnSystemBoot, {12}},
    {0xA00101, "SystemInitalize", nullptr, &C::OnSystemInitialized, {6}},
    {0xA00102, "SystemRecovery"}, {0xA00103, "SystemScriptStopped"},
    {0xA00200, "GapDiscoveryResult", nullptr, &C::OnGapDiscoveryResult, {14, 13}},
    {0xA00201, "GapDiscoveryComplete"},
    {0xA00202, "GapRemoteName", nullptr, &C::OnGapRemoteName, {9, 8}},
    {0xA00203, "GapHostChanClassComplete"},
    {0xA00300, "LeGapScanResponse"}, {0xA00301, "LeGapHostChannelClassificationComplete"},
    {0xA00400, "RfcommOpened", nullptr, &C::OnRfcommOpened, {7}},
    {0xA00401, "RfcommModemStatus"}, {0xA00402, "RfcommIncomingRejected"}, {0xA00403, "RfcommCreditStarvation"},
    {0xA00500, "IdentityRemoteIdentity"},
    {0xA00600, "SdpSearchRfcommPort"},
    {0xA00700, "ConnectionOpened", nullptr, &C::OnConnectionOpened, {9}},
    {0xA00701, "ConnectionClosed", nullptr, &C::OnConnectionClosed, {3}},
    {0xA00702, "ConnectionParameters", nullptr, &C::OnConnectionParameters, {21}},
    {0xA00703, "ConnectionListComplete"}, {0xA00704, "ConnectionRssiValue"}, {0xA00705, "ConnectionClockValue"},
    {0xA00800, "LeConnectionOpened"}, {0xA00801, "LeConnectionClosed"}, {0xA00802, "LeConnectionParameters"},
    {0xA00803, "LeConnectionListComplete"},
    {0xA00901, "GattService"}, {0xA00902, "GattCharacteristic"}, {0xA00903, "GattDescriptor"},
    {0xA00904, "GattCharacteristicValue"}, {0xA00905, "GattDescriptorValue"}, {0xA00906, "GattProcedureCompleted"},
    {0xA00A00, "GattServerAttributeValue"}, {0xA00A01, "GattServerUserReadRequest"},
    {0xA00A02, "GattServerUserWriteRequest"}, {0xA00A03, "GattServerCharacteristicStatus"},
    {0xA00B00, "EndpointSyntaxError", nullptr, &C::OnEndpointSyntaxError, {3}},
    {0xA00B01, "EndpointData", nullptr, &C::OnEndpointData, {2, 1}},
    {0xA00B02, "EndpointStatus", nullptr, &C::OnEndpointStatus, {7}},
    {0xA00B03, "EndpointClosing", nullptr, &C::OnEndpointClosing, {3}},
    {0xA00B04, "EndpointClosed"},
    {0xA00C00, "HardwareSoftTimer"}, {0xA00C01, "HardwareInterrupt"},
    {0xA00D00, "FlashPsKey"},
    {0xA00E00, "TestDtmCompleted"},
    {0xA00F00, "SmPasskeyDisplay"}, {0xA00F01, "SmPasskeyRequest"}, {0xA00F02, "SmConfirmPasskey"},
    {0xA00F03, "SmBonded"}, {0xA00F04, "SmBondingFailed"}, {0xA00F05, "SmListBondingEntry"},
    {0xA00F06, "SmListAllBondingsComplete"}, {0xA00F08, "SmPinCodeRequest"},
    {0xA01300, "HidOpened"}, {0xA01301, "HidFailed"}, {0xA01302, "HidOutputReport"}, {0xA01303, "HidStateChanged"},
    {0xA01304, "HidGetReport"}, {0xA01305, "HidSetReport"},
    {0xA01400, "LeSerialOpened"},
};

// Evaluated by the static_assert below, so a row that breaks a rule stops the build instead of
// showing up as a wrong lookup at run time.
constexpr bool RowsAreSound()
{
    // The last key seen, commands at index 0 and events at index 1. Zero lies below every valid
    // key, so the first row of each kind passes. After 0x200B02, 0x200B05 is accepted, but a
    // second 0x200B02 is refused.
    uint32_t previous[2] = {0, 0};
    for (const MessageRow &m : kMessages) {
        const bool event = Bgapi::KeyType(m.key) == Bgapi::TypeEvent;
        // Only the two types are accepted. A row of a third type would miss the command table and
        // yet be entered in the handler table as a response.
        if (!event && Bgapi::KeyType(m.key) != Bgapi::TypeCommand)
            return false;
        // The command table skips events, so a builder given to one would be silently ignored.
        if (event && m.builder)
            return false;
        // Ascending within commands and within events, so no key appears twice.
        if (m.key <= previous[event])
            return false;
        previous[event] = m.key;
        // A count byte lies inside the fixed part, so it is there to be read once the fixed part is.
        if (m.minLength.countAt >= m.minLength.fixed)
            return false;
    }
    return true;
}
static_assert(RowsAreSound());

// Serves both tables, as each entry type has a key. The entries store it as an int, hence the cast
// before comparing. The pointer returned leads into the table passed in, so it is good only while
// that vector lives unchanged.
template <typename Entry>
const Entry *FindByKey(const std::vector<Entry> &table, uint32_t key)
{
    // Linear on purpose: a few hundred rows, once per packet.
    for (const Entry &e : table)
        if (uint32_t(e.key) == key)
            return &e;
    // A key without a row ends here, so callers have to test the result before using it.
    return nullptr;
}

// std::sort does not keep equal elements in order, but RowsAreSound has ruled out equal keys, so
// the result is fully determined. FindByKey itself would work on an unsorted table.
template <typename Entry>
void SortByKey(std::vector<Entry> &table)
{
    std::sort(table.begin(), table.end(), [](const Entry &a, const Entry &b) { return a.key < b.key; });
}

} // namespace

// Built once, on the first call, even if several threads arrive together; later calls return the
// same vector. References and entry pointers taken from it therefore stay valid until the statics
// are destroyed at exit.
const std::vector<BgapiCommandEntry> &BgapiCommandTable()
{
    static const std::vector<BgapiCommandEntry> table = [] {
        std::vector<BgapiCommandEntry> t;
        // Events are left out, so looking up an event key here finds nothing. A command without a
        // builder gets BuildDefault, so the builder of an entry is never null: 0x200103 becomes
        // "mtCommandSystemGetBtAddress" with BuildDefault.
        for (const MessageRow &m : kMessages)
            if (Bgapi::KeyType(m.key) == Bgapi::TypeCommand)
                t.push_back({int(m.key), QStringLiteral("mtCommand") + QLatin1String(m.name),
                             m.builder ? m.builder : &C::BuildDefault});
        SortByKey(t);
        return t;
    }();
    return table;
}

// Has an entry for every row, unlike the command table. Its static is built on the first call
// under the same lifetime rules.
const std::vector<BgapiHandlerEntry> &BgapiHandlerTable()
{
    static const std::vector<BgapiHandlerEntry> table = [] {
        std::vector<BgapiHandlerEntry> t;
        for (const MessageRow &m : kMessages) {
            // A command row enters here as its response under an unchanged key: 0x200B00 is
            // "mtCommandEndpointSend" in the command table and "mtResponseEndpointSend" here. The
            // caller's choice of table thus tells the two directions apart, not the key.
            const bool event = Bgapi::KeyType(m.key) == Bgapi::TypeEvent;
            const QString prefix = event ? QStringLiteral("mtEvent") : QStringLiteral("mtResponse");
            // A row without a handler gets OnDefaultPacket, so the handler is never null either.
            // The row's minimum length is copied as it stands, whichever handler is chosen.
            t.push_back({int(m.key), prefix + QLatin1String(m.name), m.handler ? m.handler : &C::OnDefaultPacket,
                         m.minLength});
        }
        SortByKey(t);
        return t;
    }();
    return table;
}

// Maps a result code to a short name and a longer explanation. The table is not exhaustive:
// GetBgapiErrorName shows a code that is absent as a number. Codes must stay unique, since that
// search stops at the first match.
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

// Expects the whole key with its type byte. Returns null for an event key or an unlisted command.
const BgapiCommandEntry *FindBgapiCommand(uint32_t key)
{
    return FindByKey(BgapiCommandTable(), key);
}

// Takes an event's key, or a command's key to find the handler of its response. Null means the
// message has no row, which differs from a listed one without special handling: that one yields
// OnDefaultPacket.
const BgapiHandlerEntry *FindBgapiHandler(uint32_t key)
{
    return FindByKey(BgapiHandlerTable(), key);
}

// Gives a printable name for any code, never an empty string: 0x0205 yields
// "authentication_failure", and zero yields "no_error" like any other entry.
QString GetBgapiErrorName(uint16_t code)
{
    for (const BgapiErrorEntry &e : BgapiErrorTable())
        if (e.code == code)
            return e.name;
    // Padded to four digits, so 0x20C reads "0x020C". Only the digits are put in upper case,
    // before the prefix is joined, which keeps the "x" small.
    return QStringLiteral("0x") + QStringLiteral("%1").arg(uint(code), 4, 16, QLatin1Char('0')).toUpper();
}

// Sends a line to two places: the caller's sink, if one is set, and the logging category. The sink
// comes first and gets the line exactly as passed in, including a final newline.
void BgapiLog(const BgapiLogSink &sink, const QString &line)
{
    if (sink)
        sink(line);
    QString shown = line;
    // Qt's default message output ends each message with a line break itself, so a newline kept
    // here would leave a blank line in the log. Just one is removed; a line ending in two keeps
    // the first.
    if (shown.endsWith(QLatin1Char('\n')))
        shown.chop(1);
    // Without noquote, QString would be printed in quotation marks with its special characters
    // escaped.
    qCDebug(lcBgapi).noquote() << shown;
}
