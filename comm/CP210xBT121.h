#pragma once
// Codec for the BGAPI packets of the Bluetooth dongle (CP210x bridge + BT121
// module). Every port object carries one; the received-packet list, the
// endpoint table and the booted flag live in the dongle state the codecs share.

#include "comm/BgapiMessages.h"
#include "comm/DongleShared.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// One device found by a discovery.
struct DiscoveryResultType
{
    uint8_t address[6] = {};
    uint8_t pageScanMode = 0;
    uint32_t classOfDevice = 0;
    int8_t rssi = 0;
    uint8_t bonding = 0;
    uint8_t nameLength = 0;
    char name[257] = {};
};

// What a payload builder gets from BuildCommand.
struct BgapiCommandRequest
{
    int key = 0;
    uint8_t *out = nullptr;
    int capacity = 0;
    const void *params = nullptr;
    int total = 4;
    int payloadLength = 0;
};

class CCP210xBT121
{
public:
    static constexpr int RxRingSize = 4096;
    static constexpr int EndpointCount = CDongleShared::EndpointCount;
    static constexpr int EndpointRingSize = 4096;
    static constexpr uint8_t NoEndpoint = 255;
    // Bound of the received-packet list; past it only the first packet of each key is kept.
    static constexpr size_t MaxReceivedPackets = 1024;

    // A codec on a dongle state of its own (a codec that talks to no other).
    CCP210xBT121();
    // A codec on the dongle state every port of the program shares.
    explicit CCP210xBT121(CDongleShared &shared);
    ~CCP210xBT121();
    CCP210xBT121(const CCP210xBT121 &) = delete;
    CCP210xBT121 &operator=(const CCP210xBT121 &) = delete;

    // Receive side.
    int AppendReceived(const uint8_t *bytes, int count);
    int GetReceivedCount() const;
    std::vector<unsigned> ParseReceived();
    void ClearReceived();
    void ResetAll();

    int FindPacket(uint32_t key) const;
    // 1 with the first packet of that key copied out, 0 when there is none.
    int CopyPacket(uint32_t key, BgapiPacketType &packet) const;
    const std::vector<BgapiPacketType> &ReceivedPackets() const;

    // Send side: the length of the built packet, 0 when nothing is to be sent.
    int BuildCommand(uint32_t key, uint8_t *out, int capacity, const void *params);
    // A stream of any length as consecutive endpoint_send packets (each at most 253 data bytes).
    std::vector<uint8_t> BuildEndpointSendStream(uint8_t endpoint, const uint8_t *data, int length);

    int FindDiscovery(const uint8_t *address) const;
    const std::vector<DiscoveryResultType> &Discoveries() const { return m_Discovery; }

    // The shared endpoint table.
    const BgapiEndpointEntry &Endpoint(int endpoint) const;
    int GetEndpointUnread(int endpoint) const;
    int ReadEndpoint(int endpoint, uint8_t *out, int count);
    void ClearEndpoint(int endpoint);
    void ClearAllEndpoints();

    // The shared dongle-booted flag.
    int IsDongleBooted() const;
    void SetDongleBooted(int booted);

    CDongleShared &Shared() const { return *m_Shared; }

    // The module's own reports that a link went down. WatchLink takes the counts when the link
    // on that endpoint has come up (with the connection this codec saw opened, if any);
    // LinkReportedClosed is true once the module has since reported the endpoint closing or the
    // connection closed, whichever port object parsed the report.
    void WatchLink(uint8_t endpoint);
    void StopWatchingLink() { m_Watching = false; }
    bool LinkReportedClosed() const;

    // The debug line of a packet or command (with its line break); also written to lcBgapi.
    QString LogPacket(const QString &name, int column, const QString &text, const uint8_t *payload,
                      int length, bool command);

    // Payload builders.
    void BuildDefault(BgapiCommandRequest &request);
    void BuildSystemHello(BgapiCommandRequest &request);
    void BuildSystemReset(BgapiCommandRequest &request);
    void BuildSystemResetFactorySettings(BgapiCommandRequest &request);
    void BuildGapDiscover(BgapiCommandRequest &request);
    void BuildGapGetRemoteName(BgapiCommandRequest &request);
    void BuildGapSetMode(BgapiCommandRequest &request);
    void BuildGapSetParameters(BgapiCommandRequest &request);
    void BuildSingleByteCommand(BgapiCommandRequest &request);
    void BuildRfcommOpen(BgapiCommandRequest &request);
    void BuildEndpointSend(BgapiCommandRequest &request);
    void BuildSmConfigure(BgapiCommandRequest &request);
    void BuildEmptyCommand(BgapiCommandRequest &request);
    void BuildSmEnterPasskey(BgapiCommandRequest &request);
    void BuildSmPasskeyConfirm(BgapiCommandRequest &request);
    void BuildSmEnterPinCode(BgapiCommandRequest &request);

    // Handlers; each gives the text of its debug line (empty: the payload in decimal).
    QString OnDefaultPacket(const BgapiPacketType &packet);
    QString OnResultResponse(const BgapiPacketType &packet);
    QString OnEndpointSendResponse(const BgapiPacketType &packet);
    QString OnSecurityResponse(const BgapiPacketType &packet);
    QString OnSystemBoot(const BgapiPacketType &packet);
    QString OnSystemInitialized(const BgapiPacketType &packet);
    QString OnGapDiscoveryResult(const BgapiPacketType &packet);
    QString OnGapRemoteName(const BgapiPacketType &packet);
    QString OnRfcommOpened(const BgapiPacketType &packet);
    QString OnConnectionOpened(const BgapiPacketType &packet);
    QString OnConnectionClosed(const BgapiPacketType &packet);
    QString OnConnectionParameters(const BgapiPacketType &packet);
    QString OnEndpointSyntaxError(const BgapiPacketType &packet);
    QString OnEndpointData(const BgapiPacketType &packet);
    QString OnEndpointStatus(const BgapiPacketType &packet);
    QString OnEndpointClosing(const BgapiPacketType &packet);

    static QString EndpointTypeText(uint32_t type);
    static QString EndpointFlagText(uint8_t flags);

    // Instance state.
    int m_NameColumn = 40;
    uint8_t m_RxRing[RxRingSize] = {};
    int m_RxWrite = 0;
    int m_RxRead = 0;
    uint8_t m_Master = 0;
    uint8_t m_ConnHandle = 0;
    uint8_t m_BondingHandle = 0;
    uint8_t m_RfcommEndpoint = NoEndpoint;
    std::vector<DiscoveryResultType> m_Discovery;
    bool m_ConnectionSeen = false; // a connection_opened was parsed here since the last watch ended
    bool m_Watching = false;
    uint8_t m_WatchEndpoint = NoEndpoint;
    bool m_WatchConnection = false;
    uint8_t m_WatchedConnection = 0;
    uint32_t m_EndpointClosesAtUp = 0;
    uint32_t m_ConnectionClosesAtUp = 0;

private:
    int ParsePacket();
    uint8_t RxAt(int offset) const { return m_RxRing[(m_RxRead + offset) % RxRingSize]; }

    std::unique_ptr<CDongleShared> m_OwnShared;
    CDongleShared *m_Shared;
};
