#pragma once
// The dongle's module as the Bluetooth inquiry tests script it: packets arrive when a test puts
// them there, or as the module's answer to a command just written; the lines and the commands
// written are recorded.

#include "comm/BtDiscovery.h"

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace btscript {

using Bytes = std::vector<uint8_t>;

// A packet as the module sends it: type, length, class, message, payload.
inline Bytes Packet(uint32_t key, const Bytes &payload)
{
    // Sized first: gcc 12 takes an insert after a braced list for a write past its end.
    Bytes b(4 + payload.size());
    b[0] = uint8_t(key >> 16);
    b[1] = uint8_t(payload.size());
    b[2] = uint8_t(key >> 8);
    b[3] = uint8_t(key);
    std::copy(payload.begin(), payload.end(), b.begin() + 4);
    return b;
}

inline Bytes Result(uint32_t key, uint16_t result) { return Packet(key, {uint8_t(result), uint8_t(result >> 8)}); }

inline Bytes Discovery(const Bytes &address, const std::string &name)
{
    Bytes p = address;
    p.insert(p.end(), {0, 0x04, 0x05, 0x1F, 0x00, 0xC4, 0, uint8_t(name.size())});
    p.insert(p.end(), name.begin(), name.end());
    return Packet(Bgapi::EvtGapDiscoveryResult, p);
}

inline Bytes RemoteName(const Bytes &address, const std::string &name)
{
    Bytes p {0, 0};
    p.insert(p.end(), address.begin(), address.end());
    p.push_back(uint8_t(name.size()));
    p.insert(p.end(), name.begin(), name.end());
    return Packet(Bgapi::EvtGapRemoteName, p);
}

inline const Bytes kBootAddress {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

inline uint32_t KeyOf(const Bytes &command)
{
    return command.size() < 4 ? 0 : uint32_t(command[0]) << 16 | uint32_t(command[2]) << 8 | command[3];
}

class CScriptedBtDongle : public IBtDiscoveryPort
{
public:
    CCP210xBT121 &Codec() override { return codec; }
    bool Open(int index) override
    {
        opened = index;
        return true;
    }
    void Close() override { ++closed; }
    int PollPort() override { return 0; }
    int Read(uint8_t *buffer, int count) override
    {
        int n = 0;
        while (n < count && !ring.empty()) {
            buffer[n++] = ring.front();
            ring.pop_front();
        }
        return n;
    }
    void Write(const uint8_t *data, int count) override
    {
        written.emplace_back(data, data + count);
        if (answering)
            for (const Bytes &b : replies[KeyOf(written.back())])
                Arrive(b);
    }
    void SetRTS() override { lines.push_back("RTS"); }
    void SetDTR() override { lines.push_back("DTR"); }
    void ClrDTR() override
    {
        lines.push_back("~DTR");
        // Let out of reset, the module reports that it is up.
        if (bootsOnRelease)
            Arrive(Packet(Bgapi::EvtSystemInitalize, kBootAddress));
    }

    void Arrive(const Bytes &b) { ring.insert(ring.end(), b.begin(), b.end()); }
    // The module answers every command with these keys as a real one does.
    void AnswerLikeTheModule()
    {
        bootsOnRelease = true;
        for (uint32_t key : {Bgapi::CmdGapSetMode, Bgapi::CmdGapSetDiscoveryMode, Bgapi::CmdGapDiscover,
                             Bgapi::CmdGapGetRemoteName})
            replies[key] = {Result(key, 0)};
    }
    std::vector<uint32_t> Keys() const
    {
        std::vector<uint32_t> k;
        for (const Bytes &w : written)
            k.push_back(KeyOf(w));
        return k;
    }
    int CountOf(uint32_t key) const
    {
        int n = 0;
        for (const Bytes &w : written)
            n += KeyOf(w) == key;
        return n;
    }
    const Bytes *LastOf(uint32_t key) const
    {
        for (auto it = written.rbegin(); it != written.rend(); ++it)
            if (KeyOf(*it) == key)
                return &*it;
        return nullptr;
    }

    CCP210xBT121 codec;
    std::deque<uint8_t> ring;
    std::vector<Bytes> written;
    std::vector<std::string> lines;
    // What arrives after a command with that key was written, while 'answering'.
    std::map<uint32_t, std::vector<Bytes>> replies;
    bool answering = true;
    bool bootsOnRelease = false;
    int opened = -1;
    int closed = 0;
};

} // namespace btscript
