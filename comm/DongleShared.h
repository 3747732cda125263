#pragma once
// What every port object shares about the one Bluetooth dongle: its serial handle and COM
// port, the links using it, the received-packet list, the endpoint table and the booted flag.
// The port layer's services own one; every codec and port made from them reads and writes it.

#include "comm/BgapiMessages.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// One received packet.
struct BgapiPacketType
{
    uint8_t type = 0;
    uint8_t length = 0;
    uint8_t classId = 0;
    uint8_t messageId = 0;
    uint8_t payload[384] = {}; // zero past the length, so a short read sees zeros, never stale bytes

    uint32_t Key() const { return Bgapi::MakeKey(type, classId, messageId); }
    uint16_t Result() const { return uint16_t(payload[0] | payload[1] << 8); }
};

// One entry of the endpoint table.
struct BgapiEndpointEntry
{
    uint32_t type = 0;
    uint8_t destination = 0;
    uint8_t flags = 0;
    std::unique_ptr<uint8_t[]> buffer;
    int capacity = 0;
    int write = 0;
    int read = 0;
};

class CDongleShared
{
public:
    static constexpr int EndpointCount = 256;

    CDongleShared() = default;
    ~CDongleShared();
    CDongleShared(const CDongleShared &) = delete;
    CDongleShared &operator=(const CDongleShared &) = delete;

    // Back to the state of a program that never saw a dongle: the handle closed, the lists
    // empty, not booted, no users.
    void Reset();
    // The dongle's node behind COM number comNumber vanished: its port loses the shared handle
    // and the booted flag (any other port: nothing happens).
    void PortRemoved(int comNumber);

    std::vector<BgapiPacketType> received;
    std::array<BgapiEndpointEntry, EndpointCount> endpoints;
    int booted = 0;
    int SharedDongleHandle = -1; // a descriptor of the dongle's serial node, -1 when none
    int SharedDonglePort = -1;   // port index (COM number - 1) of the dongle, -1 when none
    int DongleUsers = 0;         // ports in Bluetooth mode
    // How often the module has reported each endpoint closing and each connection closed; a
    // link compares them with the counts of the moment it came up. They only ever grow.
    std::array<uint32_t, EndpointCount> endpointCloses {};
    std::array<uint32_t, 256> connectionCloses {};
    // Links whose close is still running (the closer's); a new link waits for them to end.
    int closingLinks = 0;
    // Gets every debug line of the codecs besides the lcBgapi category (a test's record).
    BgapiLogSink logSink;

private:
    void CloseHandle();
};
