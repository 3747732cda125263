/*
 * Translates between BGAPI packets and the program's data in both directions. BuildCommand finds a
 * key's table entry, lets its builder check the parameters and fill the payload, and then writes
 * the header. Received bytes go through AppendReceived into a ring, from which ParseReceived cuts
 * whole packets, lists them and runs the handler of each known key; handlers update the
 * discoveries, endpoints and link state and return the text to log. The packet list, endpoints,
 * close counters and boot flag lie in m_Shared, which several codecs may use, while the receive
 * ring, discoveries and link handles belong to one codec.
 */
#include "comm/CP210xBT121.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

bool SameKey(const BgapiPacketType &packet, uint32_t key)
{
    return packet.type == Bgapi::KeyType(key) && packet.classId == Bgapi::KeyClass(key)
           && packet.messageId == Bgapi::KeyId(key);
}

// Low byte first: the bytes 05 02 give 0x0205. The index is not checked here; handlers rely on the
// table's minimum length having been checked before they run.
uint16_t U16(const BgapiPacketType &p, int at)
{
    return uint16_t(p.payload[at] | p.payload[at + 1] << 8);
}

// Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 would not fit
// a signed int.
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
    // With last = 5 the payload bytes 5, 4, 3, 2, 1, 0 are written in this order, so last must be
    // at least 5.
    QString s;
    for (int i = 0; i < 6; ++i) {
        if (i)
            s += QLatin1Char(':');
        s += Hex2(p.payload[last - i]);
    }
    return s;
}

// Four digits are the least width, not a limit: a larger value is written in full.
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

// A total of 0 is how a builder tells BuildCommand that nothing may be sent. The false result lets
// Fit return the refusal directly.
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
    // BuildCommand later checks that these two lengths still differ by exactly the header size, so
    // they are set together.
    r.payloadLength = payloadLength;
    r.total = payloadLength + Bgapi::HeaderSize;
    return true;
}

uint8_t *Payload(BgapiCommandRequest &r)
{
    return r.out + Bgapi::HeaderSize;
}

// For commands whose parameters are already the bytes to send. No size comes with the pointer, so
// the caller must supply at least count bytes.
void PutBytes(BgapiCommandRequest &r, int count)
{
    if (!r.params)
        return void(Refuse(r));
    if (Fit(r, count, count + Bgapi::HeaderSize))
        std::memcpy(Payload(r), r.params, size_t(count));
}

} // namespace

// A codec made this way shares nothing. m_OwnShared has to be declared ahead of m_Shared in the
// class, because members are initialised in the order of declaration.
CCP210xBT121::CCP210xBT121() : m_OwnShared(std::make_unique<CDongleShared>()), m_Shared(m_OwnShared.get()) {}

// The shared state is referred to, not owned, and must outlive this codec.
CCP210xBT121::CCP210xBT121(CDongleShared &shared) : m_Shared(&shared)
{
    // Only this codec's own state starts fresh: the shared packet list and the
    // endpoint rings may belong to a live link of another port object.
    m_NameColumn = 40;
    m_RxWrite = m_RxRead = 0;
    m_RfcommEndpoint = NoEndpoint;
}

CCP210xBT121::~CCP210xBT121() = default;

int CCP210xBT121::AppendReceived(const uint8_t *bytes, int count)
{
    if (!bytes || count <= 0)
        return 0;
    // One slot stays free so that a full ring never reads as empty.
    const int room = RxRingSize - 1 - GetReceivedCount();
    if (count > room) {
        qCDebug(lcBgapi, "receive ring full: %d of %d bytes dropped", count - room, count);
        // The front of the block is kept so that the ring holds the bytes in their order of
        // arrival; the result tells the caller how many were taken.
        count = room;
    }
    for (int i = 0; i < count; ++i) {
        m_RxRing[m_RxWrite] = bytes[i];
        m_RxWrite = (m_RxWrite + 1) % RxRingSize;
    }
    return count;
}

int CCP210xBT121::GetReceivedCount() const
{
    int n = m_RxWrite - m_RxRead;
    // The write position has wrapped: with write at 3 and read at 10 the difference is -7, and
    // adding the ring size gives the true count.
    if (m_RxRead > m_RxWrite)
        n += RxRingSize;
    return n;
}

// Parses until the ring is empty or holds just part of a packet. The result has one key per round,
// not per finished packet: a packet still arriving adds its key on each call, and with fewer than
// 4 bytes held the key is the type alone, such as 0xA00000.
std::vector<unsigned> CCP210xBT121::ParseReceived()
{
    std::vector<unsigned> keys;
    while (GetReceivedCount() > 0) {
        const int before = m_RxRead;
        const uint8_t type = RxAt(0);
        unsigned key = unsigned(type) << 16;
        if (type == Bgapi::TypeCommand || type == Bgapi::TypeEvent) {
            if (GetReceivedCount() >= Bgapi::HeaderSize) {
                key |= unsigned(RxAt(2)) << 8 | RxAt(3);
                m_RxRead = ParsePacket();
            }
        } else {
            // With an unknown type byte the packet boundary is lost and no length can be relied
            // on, so the ring is dropped whole. The shared packet list goes with it, including
            // packets parsed earlier in this call.
            ClearReceived();
        }
        keys.push_back(key);
        // An unmoved read position means an incomplete packet; without this test the loop would
        // never end.
        if (GetReceivedCount() == 0 || m_RxRead == before)
            break;
    }
    return keys;
}

// Returns the read position after the packet and leaves moving m_RxRead to the caller. An
// unchanged position means that nothing was consumed.
int CCP210xBT121::ParsePacket()
{
    const int held = GetReceivedCount();
    if (held < Bgapi::HeaderSize)
        return m_RxRead;
    BgapiPacketType packet;
    packet.type = RxAt(0);
    packet.length = RxAt(1);
    packet.classId = RxAt(2);
    packet.messageId = RxAt(3);
    // A length byte of 5 needs 9 bytes in the ring, for example. Until then nothing is taken, and
    // the next call reads the header afresh.
    if (held < Bgapi::HeaderSize + packet.length)
        return m_RxRead; // the rest has not arrived yet
    for (int i = 0; i < packet.length; ++i)
        packet.payload[i] = RxAt(Bgapi::HeaderSize + i);
    const int next = (m_RxRead + Bgapi::HeaderSize + packet.length) % RxRingSize;

    const BgapiHandlerEntry *entry = FindBgapiHandler(packet.Key());
    if (entry && !entry->minLength.Admits(packet.payload, packet.length)) {
        // A handled message too short for its fields would make the handler read garbage.
        BgapiLog(m_Shared->logSink, QStringLiteral("%1: dropped, payload of %2 bytes too short\n").arg(entry->name).arg(packet.length));
        // The packet is skipped without being listed, so FindPacket does not report it and a step
        // waiting for it runs into its timeout.
        return next;
    }

    auto &list = m_Shared->received;
    // Past the bound a packet whose key is already listed is never the first match,
    // so leaving it out keeps FindPacket/CopyPacket answers the same.
    if (list.size() < MaxReceivedPackets || FindPacket(packet.Key()) < 0)
        list.push_back(packet);

    // A packet with an unknown key, or with no handler, has been listed above but is neither
    // handled nor logged.
    if (entry && entry->handler) {
        const QString text = (this->*entry->handler)(packet);
        const int column = entry->handler == &CCP210xBT121::OnDefaultPacket ? m_NameColumn - 1 : m_NameColumn;
        LogPacket(entry->name, column, text, packet.payload, packet.length, false);
    }
    return next;
}

void CCP210xBT121::ClearReceived()
{
    BgapiLog(m_Shared->logSink, QStringLiteral("Clearing RX buffers %1").arg(QStringLiteral("and Received BT packets\n")));
    std::memset(m_RxRing, 0, sizeof m_RxRing);
    m_RxWrite = m_RxRead = 0;
    m_Shared->received.clear();
}

// The discoveries, the boot flag and the close counters are kept, so a watched link can still be
// compared with its counts after a reset.
void CCP210xBT121::ResetAll()
{
    ClearReceived();
    ClearAllEndpoints();
    m_RfcommEndpoint = NoEndpoint;
}

// Gives the oldest match. A caller that wants the answer to a new command must clear the list
// before sending, or it may find the previous answer.
int CCP210xBT121::FindPacket(uint32_t key) const
{
    const auto &list = m_Shared->received;
    for (size_t i = 0; i < list.size(); ++i)
        if (SameKey(list[i], key))
            return int(i);
    return -1;
}

// The caller gets a copy that stays valid after the list is cleared; when nothing matches, packet
// is left as it was.
int CCP210xBT121::CopyPacket(uint32_t key, BgapiPacketType &packet) const
{
    const int i = FindPacket(key);
    if (i < 0)
        return 0;
    packet = m_Shared->received[size_t(i)];
    return 1;
}

const std::vector<BgapiPacketType> &CCP210xBT121::ReceivedPackets() const
{
    return m_Shared->received;
}

int CCP210xBT121::BuildCommand(uint32_t key, uint8_t *out, int capacity, const void *params)
{
    BgapiCommandRequest request;
    request.key = int(key);
    request.out = out;
    request.capacity = capacity;
    request.params = params;
    // Starts as a valid empty command, so a table entry without a builder sends the bare header.
    request.total = Bgapi::HeaderSize;
    request.payloadLength = 0;

    const BgapiCommandEntry *entry = FindBgapiCommand(key);
    if (!entry || !out)
        return 0;
    if (entry->builder)
        (this->*entry->builder)(request);
    // A refusal by the builder (total 0) ends here, as does a buffer too small for a bare header.
    if (request.total <= 0 || request.total > capacity || request.payloadLength > Bgapi::MaxPayload
        || request.total != request.payloadLength + Bgapi::HeaderSize)
        return 0;
    // The header comes last because its length byte is known only after the builder has run. A
    // gap_discover starts with 20 05 02 00, followed by its 5 payload bytes.
    out[0] = Bgapi::KeyType(key);
    out[1] = uint8_t(request.payloadLength);
    out[2] = Bgapi::KeyClass(key);
    out[3] = Bgapi::KeyId(key);
    LogPacket(entry->name, m_NameColumn, QString(), out + Bgapi::HeaderSize, request.payloadLength, true);
    return request.total;
}

std::vector<uint8_t> CCP210xBT121::BuildEndpointSendStream(uint8_t endpoint, const uint8_t *data, int length)
{
    // A Modbus frame can be longer than one packet's payload; the logger joins the chunks.
    std::vector<uint8_t> stream;
    uint8_t packet[Bgapi::HeaderSize + Bgapi::MaxPayload];
    int offset = 0;
    while (data && offset < length) {
        // 300 bytes become chunks of 253 and 47, which with 6 leading bytes each make packets of
        // 259 and 53, a stream of 312 bytes.
        const int chunk = std::min(Bgapi::MaxEndpointSendData, length - offset);
        BgapiEndpointSendParams params{endpoint, data + offset, chunk};
        const int n = BuildCommand(Bgapi::CmdEndpointSend, packet, int(sizeof packet), &params);
        if (n <= 0)
            break;
        stream.insert(stream.end(), packet, packet + n);
        offset += chunk;
    }
    return stream;
}

int CCP210xBT121::FindDiscovery(const uint8_t *address) const
{
    if (!address)
        return -1;
    // Compares the 6 bytes in wire order, as the module sent them, not in the reversed order of
    // the logged text.
    for (size_t i = 0; i < m_Discovery.size(); ++i)
        if (std::memcmp(m_Discovery[i].address, address, 6) == 0)
            return int(i);
    return -1;
}

const BgapiEndpointEntry &CCP210xBT121::Endpoint(int endpoint) const
{
    // The mask wraps a number beyond one byte instead of refusing it: 256 gives entry 0.
    return m_Shared->endpoints[size_t(endpoint & 0xFF)];
}

int CCP210xBT121::GetEndpointUnread(int endpoint) const
{
    if (endpoint < 0 || endpoint >= EndpointCount)
        return 0;
    const BgapiEndpointEntry &e = m_Shared->endpoints[size_t(endpoint)];
    // An endpoint that has had no data since it was cleared has no ring yet and counts as empty.
    if (!e.buffer || e.capacity <= 0)
        return 0;
    int n = e.write - e.read;
    if (e.write < e.read)
        n += e.capacity;
    return n;
}

int CCP210xBT121::ReadEndpoint(int endpoint, uint8_t *out, int count)
{
    // Takes what is there and never waits. A count above 0 also proves that the ring exists, so
    // the modulo below has a capacity to divide by.
    const int n = std::min(count, GetEndpointUnread(endpoint));
    if (n <= 0 || !out)
        return 0;
    BgapiEndpointEntry &e = m_Shared->endpoints[size_t(endpoint)];
    for (int i = 0; i < n; ++i) {
        out[i] = e.buffer[size_t(e.read)];
        e.read = (e.read + 1) % e.capacity;
    }
    return n;
}

// Frees the ring; the next data for this endpoint allocates a new one. The close counter is left
// alone because WatchLink compares against it.
void CCP210xBT121::ClearEndpoint(int endpoint)
{
    if (endpoint < 0 || endpoint >= EndpointCount)
        return;
    BgapiEndpointEntry &e = m_Shared->endpoints[size_t(endpoint)];
    e.type = 0;
    e.destination = 0;
    e.flags = 0;
    e.buffer.reset();
    e.capacity = e.write = e.read = 0;
}

void CCP210xBT121::ClearAllEndpoints()
{
    for (int i = 0; i < EndpointCount; ++i)
        ClearEndpoint(i);
}

// Notes the close counters as they stand when a link is up, so that closes of earlier links do not
// count against it. Call it after the link's opening events have been parsed, since it takes the
// connection handle from them.
void CCP210xBT121::WatchLink(uint8_t endpoint)
{
    m_Watching = true;
    m_WatchEndpoint = endpoint;
    m_EndpointClosesAtUp = endpoint != NoEndpoint ? m_Shared->endpointCloses[endpoint] : 0;
    // The connection is watched only if its opening was seen since the last call. The handle is
    // copied because a later connection would overwrite m_ConnHandle.
    m_WatchConnection = m_ConnectionSeen;
    m_WatchedConnection = m_ConnHandle;
    m_ConnectionClosesAtUp = m_Shared->connectionCloses[m_ConnHandle];
    m_ConnectionSeen = false;
}

// A counter that differs from the noted one means a close: noted at 2, the next close makes it 3.
// Either the endpoint or the connection is enough, and the answer stays true until WatchLink is
// called again.
bool CCP210xBT121::LinkReportedClosed() const
{
    if (!m_Watching)
        return false;
    if (m_WatchEndpoint != NoEndpoint && m_Shared->endpointCloses[m_WatchEndpoint] != m_EndpointClosesAtUp)
        return true;
    return m_WatchConnection && m_Shared->connectionCloses[m_WatchedConnection] != m_ConnectionClosesAtUp;
}

int CCP210xBT121::IsDongleBooted() const
{
    // Shared by the codecs, so a boot seen through one port is known to the others; ResetAll does
    // not clear it.
    return m_Shared->booted;
}

void CCP210xBT121::SetDongleBooted(int booted)
{
    m_Shared->booted = booted;
}

QString CCP210xBT121::LogPacket(const QString &name, int column, const QString &text, const uint8_t *payload,
                                int length, bool command)
{
    // A name longer than the column is neither cut nor padded, so its text follows the colon
    // directly.
    QString line = QStringLiteral("%1:").arg(name);
    while (line.size() < column)
        line += QLatin1Char(' ');
    if (command) {
        for (int i = 0; i < length; ++i)
            line += QStringLiteral("%1").arg(payload[i], 2, 16, QLatin1Char('0')).toUpper();
    } else if (!text.isEmpty()) {
        line += text;
    } else {
        // With no text from the handler the payload is written as decimal numbers without
        // separators: 1, 20, 13 reads "120(CR)".
        for (int i = 0; i < length; ++i) {
            if (payload[i] == 13)
                line += QStringLiteral("(CR)");
            else if (payload[i] == 10)
                line += QStringLiteral("(LF)");
            else
                line += QString::number(payload[i]);
        }
    }
    line += QLatin1Char('\n');
    BgapiLog(m_Shared->logSink, line);
    return line;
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
    // The parameter pointer must be non-null although nothing is read through it; a call without
    // one is refused.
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
    // The value goes out low byte first: 0x01020304 is sent as 04 03 02 01.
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
    // Ten bytes: 6 of address, the destination, the UUID length and the 2 UUID bytes; with the
    // header, 14.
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
    // The endpoint and length bytes come ahead of the data, so 253 bytes of data fill the payload
    // to 255. A length of 0 is allowed and sends just those two.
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
    // The packet takes 9 bytes, but the buffer must offer 26, so a buffer of exactly the packet's
    // size is refused.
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
    // Only the low byte of the passkey field is sent, as the answer: 1 sends 1, while 256 would
    // send 0.
    out[1] = uint8_t(p->passkey);
}

void CCP210xBT121::BuildSmEnterPinCode(BgapiCommandRequest &request)
{
    const auto *p = static_cast<const BgapiPinCodeParams *>(request.params);
    if (!p || !p->address || (p->length > 0 && !p->pin))
        return void(Refuse(request));
    // A PIN of 4 makes an 11-byte payload and a 15-byte packet, yet 26 bytes of room are asked
    // for. From a length of 16 on the packet itself needs more than that, and Fit checks its real
    // size.
    if (!Fit(request, 7 + p->length, 26))
        return;
    uint8_t *out = Payload(request);
    std::memcpy(out, p->address, 6);
    out[6] = p->length;
    if (p->length > 0)
        std::memcpy(out + 7, p->pin, p->length);
}

// ---- handlers --------------------------------------------------------------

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
    // From now on an inquiry that starts skips the module reset, since CBtDiscovery::Start asks
    // for this flag.
    SetDongleBooted(1);
    return text;
}

// Leaves the boot flag alone. CBtModuleReset learns of this event from the packet list, not from
// this handler.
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
    // The signal strength is a signed byte: 0xC4 is -60.
    found.rssi = int8_t(p.payload[11]);
    found.bonding = p.payload[12];
    found.nameLength = p.payload[13];
    std::memcpy(found.name, p.payload + 14, found.nameLength);
    // The name on the wire has no terminator; this one lets the stored name be read as a C string.
    found.name[found.nameLength] = 0;

    const int at = FindDiscovery(found.address);
    if (at < 0) {
        m_Discovery.push_back(found);
    } else if (found.nameLength > 0) {
        // Later results only bring the name; the first result's other fields stay.
        std::memcpy(m_Discovery[size_t(at)].name, found.name, sizeof found.name);
    }

    QString text = QStringLiteral("BTAddr: ");
    // Written in wire order without colons, so the same address reads backwards compared with the
    // text from AddressDown.
    for (int i = 0; i < 6; ++i)
        text += Hex2(p.payload[i]);
    text += QStringLiteral(", RSSI: %1, ").arg(int(found.rssi));
    text += Latin1Name(p.payload + 14, found.nameLength);
    return text;
}

QString CCP210xBT121::OnGapRemoteName(const BgapiPacketType &p)
{
    // The address starts at byte 2, the name length is byte 8 and the name follows. A device not
    // in this codec's list is left out, and the empty text makes LogPacket write the raw payload.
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
    // Just the positions are reset; the ring stays allocated, or is made when the first data
    // arrives.
    e.write = e.read = 0;
    return QStringLiteral("Endpoint: 0x%1, Address: ").arg(Hex2(p.payload[0])) + AddressDown(p, 6);
}

QString CCP210xBT121::OnConnectionOpened(const BgapiPacketType &p)
{
    m_Master = p.payload[6];
    m_ConnHandle = p.payload[7];
    m_BondingHandle = p.payload[8];
    // WatchLink uses this to decide whether the connection handle belongs to the link it is about
    // to watch.
    m_ConnectionSeen = true;
    return QStringLiteral("Address: ") + AddressDown(p, 5)
           + QStringLiteral(", Master: 0x%1, ConnHnd: 0x%2, Bonding: 0x%3")
                 .arg(Hex2(m_Master), Hex2(m_ConnHandle), Hex2(m_BondingHandle));
}

QString CCP210xBT121::OnConnectionClosed(const BgapiPacketType &p)
{
    const uint16_t reason = U16(p, 0);
    // Counted for every handle, whether watched or not; LinkReportedClosed picks out the watched
    // one by comparing counts.
    ++m_Shared->connectionCloses[p.payload[2]];
    return QStringLiteral("ConnHnd:%1 Result: 0x%2 '%3'")
        .arg(p.payload[2])
        .arg(Hex4(reason))
        .arg(GetBgapiErrorName(reason));
}

// Changes no state. The fields read reach from byte 0 to byte 20, with the address in 6 to 11 and
// the input buffer size in 16 to 19, so the payload must hold at least 21 bytes.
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
    // Endpoint returns a const reference, but the entry itself belongs to the shared state and may
    // be written.
    BgapiEndpointEntry &e = const_cast<BgapiEndpointEntry &>(Endpoint(p.payload[0]));
    if (!e.buffer) {
        // Made on the first data, so endpoints without traffic take no ring memory.
        e.buffer = std::make_unique<uint8_t[]>(EndpointRingSize);
        e.capacity = EndpointRingSize;
        e.write = e.read = 0;
    }
    const int length = p.payload[1];
    int lost = 0;
    for (int i = 0; i < length; ++i) {
        e.buffer[size_t(e.write)] = p.payload[2 + i];
        e.write = (e.write + 1) % e.capacity;
        // The ring holds one byte less than its capacity. When the write position catches up with
        // the read position, moving the latter on keeps the newest bytes and the unread count at
        // that maximum.
        if (e.write == e.read) {
            // Full: give up the oldest byte so that the ring never reads as empty.
            e.read = (e.read + 1) % e.capacity;
            ++lost;
        }
    }
    if (lost)
        BgapiLog(m_Shared->logSink, QStringLiteral("endpoint %1 ring overrun: %2 unread bytes lost\n").arg(p.payload[0]).arg(lost));
    return QString();
}

// Types are matched as whole values, not as bits: 48 is "Unknown" although 16 and 32 both have
// names.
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

// Flags are separate bits and may combine: 0x12 gives "Active|Wait close|". The top bit has no
// name and is not shown.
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
    // Type, destination and flags are replaced while the ring is left alone, so a status report
    // costs no unread data.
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
    // The endpoint number follows the two reason bytes. Counting the closing makes
    // LinkReportedClosed true for a link watched on this endpoint; its ring is not cleared, so
    // data received before can still be read.
    ++m_Shared->endpointCloses[p.payload[2]];
    return QStringLiteral("EP:%1 Reason:%2").arg(p.payload[2], 3, 10, QLatin1Char('0')).arg(GetBgapiErrorName(U16(p, 0)));
}
