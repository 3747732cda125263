// Whatever the dongle sends, the BGAPI codec must stay inside its rings and tables:
// the input is cut into reads of varying size and parsed after each one.
#include "FuzzSeeds.h"

#include "comm/CP210xBT121.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    TsrWriteFuzzSeeds({
        QByteArray("\x00\xA0\x0C\x01\x00\x01\x00\x02\x00\x03\x00\x04\x00\x00\x00\x05\x00", 17),
        QByteArray("\x04\xA0\x07\x0B\x01\x04\x05:0103\xA0\x07\x0B\x02\x04\x20\x00\x00\x00\x00\x06", 21),
        QByteArray("\x10\xA0\x10\x02\x00\x01\x02\x03\x04\x05\x06\x01\x00\x1F\x00\x00\xC4\x00\x02OK", 21),
        QByteArray("\x02\x20\xFF\x01\x13\x55\xA0\x00\x02\x01", 10),
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static CCP210xBT121 codec;
    codec.ResetAll();
    std::size_t at = 0;
    while (at < size) {
        // The first byte of each read says how long the read is (1..256 bytes).
        const std::size_t n = std::min<std::size_t>(size - at - 1, std::size_t(data[at]) + 1);
        ++at;
        codec.AppendReceived(data + at, int(n));
        codec.ParseReceived();
        at += n;
        if (codec.GetReceivedCount() >= CCP210xBT121::RxRingSize)
            __builtin_trap();
        if (codec.ReceivedPackets().size() > CCP210xBT121::MaxReceivedPackets + 2 * 65536)
            __builtin_trap();
        for (const DiscoveryResultType &d : codec.m_Discovery)
            if (d.name[256] != 0)
                __builtin_trap();
    }
    for (int ep = 0; ep < CCP210xBT121::EndpointCount; ++ep) {
        const int unread = codec.GetEndpointUnread(ep);
        if (unread < 0 || unread >= CCP210xBT121::EndpointRingSize)
            __builtin_trap();
        uint8_t sink[CCP210xBT121::EndpointRingSize];
        if (codec.ReadEndpoint(ep, sink, sizeof sink) != unread)
            __builtin_trap();
    }
    return 0;
}
