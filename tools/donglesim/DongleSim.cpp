/*
 * Simulates a Bluetooth serial dongle on a pseudo-terminal, so a host program can talk to it as if
 * to a real module. One worker thread reads bytes from the master side, cuts them into command
 * packets, and answers each by queuing responses and events that are written out once their time
 * has come. Device list, remote callbacks, faults, logs and the output queue are shared with
 * calling threads under m_mutex. Callbacks run with that mutex held. Start must come before
 * traffic can flow, and Stop joins the worker before the descriptors close.
 */
#include "tools/donglesim/DongleSim.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace donglesim {

namespace {

// Packs the packet type, class and id into one number to switch on: 0x20, 0x04, 0x00 becomes
// 0x200400. The payload length is not part of it.
constexpr uint32_t Key(uint8_t type, uint8_t cls, uint8_t id)
{
    return uint32_t(type) << 16 | uint32_t(cls) << 8 | id;
}

// Low byte first, so 0x0204 goes out as 04 02.
void Put16(std::vector<uint8_t> &b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t> &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

void PutAddress(std::vector<uint8_t> &b, const uint8_t *address)
{
    // Byte by byte: gcc 12 takes a range insert here for a write past the end.
    for (int i = 0; i < 6; ++i)
        b.push_back(address[i]);
}

} // namespace

CDongleSim::CDongleSim() = default;

CDongleSim::~CDongleSim()
{
    Stop();
}

bool CDongleSim::Start(const std::string &linkPath)
{
    // A second call while running succeeds but ignores its linkPath.
    if (m_running)
        return true;
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0)
        return false;
    char name[256] = {};
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0 || ptsname_r(m_master, name, sizeof name) != 0) {
        ::close(m_master);
        m_master = -1;
        return false;
    }
    m_slavePath = name;
    // The simulator keeps its own slave descriptor open, so the master does not see a hang-up
    // whenever the host closes the port and opens it again.
    m_slave = ::open(name, O_RDWR | O_NOCTTY);
    if (m_slave >= 0) {
        // Raw from the start: the bridge passes bytes through untouched, even before the host sets the line up.
        termios t{};
        if (tcgetattr(m_slave, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(m_slave, TCSANOW, &t);
        }
    }
    // Reads and writes happen with m_mutex held. A blocking write to a full terminal buffer would
    // stall the worker and every caller waiting for the lock.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    // Whatever stood at linkPath is removed first, because symlink does not overwrite. If the link
    // cannot be made, Start still succeeds, and m_linkPath stays unset so that Stop does not
    // unlink a path it did not create.
    if (!linkPath.empty()) {
        ::unlink(linkPath.c_str());
        if (::symlink(m_slavePath.c_str(), linkPath.c_str()) == 0)
            m_linkPath = linkPath;
    }
    // Set before the thread starts, since Run leaves its loop as soon as it reads false.
    m_running = true;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CDongleSim::Stop()
{
    // The join comes before the closes below because Run still uses m_master until it returns. The
    // exchange lets only one call take the joining branch, and resetting the descriptors to -1
    // makes a repeated Stop skip the closes.
    if (m_running.exchange(false) && m_thread.joinable())
        m_thread.join();
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    m_slave = m_master = -1;
    if (!m_linkPath.empty())
        ::unlink(m_linkPath.c_str());
    m_linkPath.clear();
}

void CDongleSim::SetDevices(std::vector<SimDevice> devices)
{
    std::lock_guard lock(m_mutex);
    m_devices = std::move(devices);
}

void CDongleSim::SetRemote(SimRemote remote)
{
    std::lock_guard lock(m_mutex);
    m_remote = std::move(remote);
}

void CDongleSim::SetFaults(const SimFaults &faults)
{
    std::lock_guard lock(m_mutex);
    m_faults = faults;
}

// Returns the live set, not just what SetFaults stored: strayByte reads false again once Send has
// used it up.
SimFaults CDongleSim::Faults() const
{
    std::lock_guard lock(m_mutex);
    return m_faults;
}

// Turns one named fault on in f and leaves the others as they are. An unknown name or an unusable
// value returns false with f unchanged.
bool ApplyFault(SimFaults &f, const std::string &name, const std::string &value)
{
    // Parses a whole number from 0 to 0xFFFF; trailing text such as "12x" is refused. An empty
    // value takes the fallback, and a negative fallback means that a value is required.
    auto number = [&value](int &out, int fallback, int base = 10) {
        if (value.empty()) {
            out = fallback;
            return fallback >= 0;
        }
        char *end = nullptr;
        const long v = std::strtol(value.c_str(), &end, base);
        if (!end || *end != 0 || v < 0 || v > 0xFFFF)
            return false;
        out = int(v);
        return true;
    };
    int n = 0;
    if (name == "stray-byte")
        f.strayByte = true;
    else if (name == "split-packets")
        f.splitPackets = true;
    else if (name == "no-connection-closed")
        f.noConnectionClosed = true;
    else if (name == "discovery-burst")
        f.discoveryBurst = true;
    else if (name == "bonding-failed")
        f.bondingFailed = true;
    else if (name == "endpoint-chunk" && number(n, -1) && n >= 1)
        f.endpointChunk = n;
    else if (name == "discovery-interval" && number(n, -1))
        f.discoveryIntervalMs = n;
    else if (name == "close-after-sends" && number(n, -1) && n >= 1)
        f.closeAfterSends = n;
    else if (name == "rfcomm-refused" && number(n, 0x0204, 0) && n != 0)
        f.results[0x200400] = uint16_t(n);
    else if (name == "require-pin") {
        f.requirePin = true;
        // Without a value, the PIN already in f stays in force.
        if (!value.empty())
            f.pin = value;
    } else
        return false;
    return true;
}

void CDongleSim::LoseConnection(uint16_t reason)
{
    std::lock_guard lock(m_mutex);
    DropLink(reason);
}

// Ends the link from the module's side. The caller must hold m_mutex. Endpoint closing is queued
// before connection closed, and clearing m_linkOpen first means a second call sends nothing and
// does not repeat onClose.
void CDongleSim::DropLink(uint16_t reason)
{
    if (!m_linkOpen)
        return;
    m_linkOpen = false;
    std::vector<uint8_t> closing;
    Put16(closing, reason);
    closing.push_back(Endpoint);
    Send(0xA0, 0x0B, 0x03, closing);
    std::vector<uint8_t> closed;
    Put16(closed, reason);
    closed.push_back(Connection);
    Send(0xA0, 0x07, 0x01, closed);
    if (m_remote.onClose)
        m_remote.onClose();
}

// Queues bytes as they are, with no header and without the stray-byte or split faults that Send
// applies. Taking at least the last chunk's time keeps them behind everything already queued.
void CDongleSim::InjectRaw(const std::vector<uint8_t> &bytes)
{
    std::lock_guard lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    m_output.push_back({bytes, m_output.empty() ? now : std::max(now, m_output.back().notBefore)});
}

std::vector<uint32_t> CDongleSim::Commands() const
{
    std::lock_guard lock(m_mutex);
    return m_commands;
}

// Counts all such commands logged so far, not just those arriving after the call, so a repeated
// command needs a higher count. Returns false on timeout. The wait releases the lock, which lets
// the worker go on.
bool CDongleSim::WaitForCommand(uint32_t key, int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout,
                              [&] { return std::count(m_commands.begin(), m_commands.end(), key) >= count; });
}

std::vector<std::vector<uint8_t>> CDongleSim::Payloads(uint32_t key) const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::vector<uint8_t>> out;
    for (const auto &[k, p] : m_payloads)
        if (k == key)
            out.push_back(p);
    return out;
}

std::string CDongleSim::RelayedToRemote() const
{
    std::lock_guard lock(m_mutex);
    return m_relayed;
}

void CDongleSim::Run()
{
    while (m_running) {
        pollfd pfd{m_master, POLLIN, 0};
        // Polling happens outside the lock, so other threads get their turn. The 5 ms limit also
        // bounds how late a delayed chunk, remote data or a Stop request is noticed.
        const int r = ::poll(&pfd, 1, 5);
        std::lock_guard lock(m_mutex);
        if (r > 0 && (pfd.revents & POLLIN)) {
            uint8_t buf[1024];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n > 0)
                m_input.insert(m_input.end(), buf, buf + n);
            HandleInput();
        }
        if (m_linkOpen && m_remote.poll)
            SendToHost(m_remote.poll());
        // Flushing last lets answers queued earlier in this round leave in the same round, if they
        // are due.
        FlushOutput();
    }
}

// Splits m_input into packets: type, payload length, class, id, then the payload. An incomplete
// packet stays buffered for the next read; 20 07 04 00, for example, waits until 11 bytes are
// there.
void CDongleSim::HandleInput()
{
    size_t at = 0;
    while (m_input.size() - at >= 4) {
        if (m_input[at] != 0x20) {
            ++at; // the host only ever sends commands; anything else is skipped
            continue;
        }
        const size_t length = m_input[at + 1];
        if (m_input.size() - at < 4 + length)
            break;
        const uint32_t key = Key(m_input[at], m_input[at + 2], m_input[at + 3]);
        std::vector<uint8_t> payload(m_input.begin() + long(at + 4), m_input.begin() + long(at + 4 + length));
        at += 4 + length;
        // Logged before it is handled, so commands answered with an error, or with nothing at all,
        // still appear in Commands and Payloads.
        m_commands.push_back(key);
        m_payloads.emplace_back(key, payload);
        HandleCommand(key, payload);
        m_changed.notify_all();
    }
    m_input.erase(m_input.begin(), m_input.begin() + long(at));
}

// Result code a fault prescribes for this command, or 0 for success. HandleCommand goes on to the
// follow-up events only on 0.
uint16_t CDongleSim::ResultFor(uint32_t key) const
{
    const auto it = m_faults.results.find(key);
    return it == m_faults.results.end() ? 0 : it->second;
}

void CDongleSim::SendResponse(uint32_t key, std::vector<uint8_t> extra)
{
    std::vector<uint8_t> payload;
    Put16(payload, ResultFor(key));
    payload.insert(payload.end(), extra.begin(), extra.end());
    Send(0x20, uint8_t(key >> 8), uint8_t(key), payload);
}

// Answers one command and plays the events that follow it. Runs with m_mutex held. Each response
// is queued before its events, and Send keeps that order on the wire.
void CDongleSim::HandleCommand(uint32_t key, const std::vector<uint8_t> &p)
{
    switch (key) {
    case 0x200101: // system_reset: no response, the module restarts
        Restart();
        return;
    case 0x200200: { // gap_discover
        SendResponse(key);
        if (ResultFor(key) != 0)
            return;
        const auto interval = std::chrono::milliseconds(m_faults.discoveryBurst ? 0 : std::max(0, m_faults.discoveryIntervalMs));
        // A burst: everything below joins the answer's write.
        const size_t burstFrom = m_faults.discoveryBurst ? m_output.size() - 1 : m_output.size();
        for (const SimDevice &d : m_devices) {
            std::vector<uint8_t> r;
            PutAddress(r, d.address);
            r.push_back(1);
            Put32(r, d.classOfDevice);
            r.push_back(uint8_t(d.rssi));
            r.push_back(0xFF);
            // The length byte allows 255 payload bytes. The fixed fields here take 14, so a name
            // cut to 200 gives at most 214.
            const std::string name = d.nameInResult ? d.name.substr(0, 200) : std::string();
            r.push_back(uint8_t(name.size()));
            r.insert(r.end(), name.begin(), name.end());
            // Each delay counts from the packet before, so they add up: with 100 ms and three
            // devices, results follow the answer at 100, 200 and 300 ms and the completion event
            // at 400 ms.
            Send(0xA0, 0x02, 0x00, r, interval);
        }
        Send(0xA0, 0x02, 0x01, {0, 0}, interval);
        if (m_faults.discoveryBurst && burstFrom < m_output.size()) {
            // Merges the answer, the results and the completion into one chunk, which FlushOutput
            // hands to a single write, due at the first one's time.
            Chunk whole {{}, m_output[burstFrom].notBefore};
            for (size_t i = burstFrom; i < m_output.size(); ++i)
                whole.bytes.insert(whole.bytes.end(), m_output[i].bytes.begin(), m_output[i].bytes.end());
            m_output.erase(m_output.begin() + long(burstFrom), m_output.end());
            m_output.push_back(std::move(whole));
        }
        return;
    }
    case 0x200202: { // gap_get_remote_name
        SendResponse(key);
        if (p.size() < 6 || ResultFor(key) != 0)
            return;
        std::vector<uint8_t> r;
        const auto it = std::find_if(m_devices.begin(), m_devices.end(),
                                     [&](const SimDevice &d) { return std::memcmp(d.address, p.data(), 6) == 0; });
        // An unknown address still gets its event, with an error result and an empty name, so the
        // host is not left waiting.
        Put16(r, it == m_devices.end() ? 0x0204 : 0);
        r.insert(r.end(), p.begin(), p.begin() + 6);
        const std::string name = it == m_devices.end() ? std::string() : it->name.substr(0, 200);
        r.push_back(uint8_t(name.size()));
        r.insert(r.end(), name.begin(), name.end());
        Send(0xA0, 0x02, 0x02, r);
        return;
    }
    case 0x200400: { // rfcomm_open
        SendResponse(key, {Endpoint});
        if (p.size() < 6 || ResultFor(key) != 0)
            return;
        // Kept for later: with a PIN required, the link comes up only in sm_enter_pin_code, and
        // SendLinkUp takes the address from here.
        std::memcpy(m_peer, p.data(), 6);
        // An empty device list accepts every address.
        const bool known = m_devices.empty()
                           || std::any_of(m_devices.begin(), m_devices.end(), [&](const SimDevice &d) {
                                  return std::memcmp(d.address, p.data(), 6) == 0;
                              });
        // The command itself has already been answered with success; the failure arrives
        // afterwards as an endpoint closing event.
        if (!known) {
            std::vector<uint8_t> closing;
            Put16(closing, 0x0204);
            closing.push_back(Endpoint);
            Send(0xA0, 0x0B, 0x03, closing);
            return;
        }
        if (m_faults.bondingFailed) {
            std::vector<uint8_t> failed {Connection};
            Put16(failed, 0x0205);
            Send(0xA0, 0x0F, 0x04, failed);
            return;
        }
        if (m_faults.requirePin) {
            std::vector<uint8_t> request;
            PutAddress(request, m_peer);
            Send(0xA0, 0x0F, 0x08, request);
            return;
        }
        SendLinkUp();
        return;
    }
    case 0x200F0D: { // sm_enter_pin_code
        uint16_t result = ResultFor(key);
        // The payload is a 6-byte address, a length byte and the PIN, so "1234" needs 11 bytes.
        // The size checks must come first, as they guard the reads of p[6] and the digits.
        if (result == 0 && (p.size() < 7 || p.size() < size_t(7 + p[6])
                            || std::string(p.begin() + 7, p.begin() + 7 + p[6]) != m_faults.pin))
            result = 0x0205;
        std::vector<uint8_t> r;
        Put16(r, result);
        Send(0x20, 0x0F, 0x0D, r);
        if (result == 0)
            SendLinkUp();
        return;
    }
    case 0x200F09: // sm_passkey_confirm
        SendResponse(key);
        return;
    case 0x200B00: { // endpoint_send
        const uint8_t ep = p.empty() ? 0xFF : p[0];
        uint16_t result = ResultFor(key);
        // Data follows the endpoint and a length byte. A closed link, another endpoint or a
        // payload shorter than its length byte says gets the error and relays nothing.
        if (result == 0 && (!m_linkOpen || ep != Endpoint || p.size() < 2 || p.size() < size_t(2 + p[1])))
            result = 0x0180;
        std::vector<uint8_t> r;
        Put16(r, result);
        r.push_back(ep);
        Send(0x20, 0x0B, 0x00, r);
        if (result != 0)
            return;
        // With closeAfterSends at 3, the third send on a link is answered with success and then
        // the link drops; its data reaches neither m_relayed nor onData. SendLinkUp starts the
        // count again.
        if (m_faults.closeAfterSends > 0 && ++m_sendsOnLink >= m_faults.closeAfterSends) {
            DropLink(0x0208); // the request is lost with the link
            return;
        }
        const std::string data(p.begin() + 2, p.begin() + 2 + p[1]);
        m_relayed += data;
        if (m_remote.onData)
            SendToHost(m_remote.onData(data));
        return;
    }
    case 0x200B02: { // endpoint_close
        const uint8_t ep = p.empty() ? 0xFF : p[0];
        SendResponse(key, {ep});
        if (!m_linkOpen || ep != Endpoint)
            return;
        // Cleared before onClose and the events, so Run stops polling the remote for data on this
        // link. Unlike DropLink, this path can leave out the connection closed event, as
        // noConnectionClosed asks.
        m_linkOpen = false;
        if (m_remote.onClose)
            m_remote.onClose();
        std::vector<uint8_t> closing;
        Put16(closing, 0x0216);
        closing.push_back(Endpoint);
        Send(0xA0, 0x0B, 0x03, closing);
        if (!m_faults.noConnectionClosed) {
            std::vector<uint8_t> closed;
            Put16(closed, 0x0216);
            closed.push_back(Connection);
            Send(0xA0, 0x07, 0x01, closed);
        }
        return;
    }
    default: // set-up commands and the rest: a plain result
        SendResponse(key);
        return;
    }
}

// Closes an open link without closing events, then announces the boot. Output already queued is
// kept and goes out before the boot event. The caller must hold m_mutex.
void CDongleSim::Restart()
{
    static const uint8_t kModule[6] = {0x01, 0xEF, 0xCD, 0xAB, 0x89, 0x67};
    if (m_linkOpen && m_remote.onClose)
        m_remote.onClose();
    m_linkOpen = false;
    std::vector<uint8_t> boot;
    Put16(boot, 1);   // major
    Put16(boot, 1);   // minor
    Put16(boot, 0);   // patch
    Put16(boot, 154); // build
    Put16(boot, 0);   // bootloader
    Put16(boot, 2);   // hardware
    Send(0xA0, 0x01, 0x00, boot);
    std::vector<uint8_t> init;
    PutAddress(init, kModule);
    Send(0xA0, 0x01, 0x01, init);
}

void CDongleSim::Boot()
{
    std::lock_guard lock(m_mutex);
    Restart();
}

// Reports a finished connection to the host in order: bonded, connection opened, RFCOMM opened,
// endpoint status. m_linkOpen is set only after these are queued, so data from the remote cannot
// overtake them.
void CDongleSim::SendLinkUp()
{
    Send(0xA0, 0x0F, 0x03, {Connection, Bonding});
    std::vector<uint8_t> opened;
    PutAddress(opened, m_peer);
    opened.push_back(1); // master
    opened.push_back(Connection);
    opened.push_back(Bonding);
    Send(0xA0, 0x07, 0x00, opened);
    std::vector<uint8_t> rfcomm{Endpoint};
    PutAddress(rfcomm, m_peer);
    Send(0xA0, 0x04, 0x00, rfcomm);
    std::vector<uint8_t> status{Endpoint};
    Put32(status, 0x20);
    status.push_back(0);
    status.push_back(0x06);
    Send(0xA0, 0x0B, 0x02, status);
    m_linkOpen = true;
    m_sendsOnLink = 0;
    if (m_remote.onOpen)
        m_remote.onOpen();
}

// Cuts remote data into endpoint events: 250 bytes with a chunk size of 100 become 100, 100 and
// 50. The limit of 253 leaves room for the endpoint and length bytes within 255. Empty data sends
// nothing, so Run can pass on every poll result.
void CDongleSim::SendToHost(const std::string &data)
{
    const size_t chunk = size_t(std::clamp(m_faults.endpointChunk, 1, 253));
    for (size_t at = 0; at < data.size(); at += chunk) {
        const size_t n = std::min(chunk, data.size() - at);
        std::vector<uint8_t> payload(2 + n);
        payload[0] = Endpoint;
        payload[1] = uint8_t(n);
        std::copy(data.begin() + long(at), data.begin() + long(at + n), payload.begin() + 2);
        Send(0xA0, 0x0B, 0x01, payload);
    }
}

// Frames a packet and queues it; FlushOutput does the writing. The length field is one byte, so a
// payload must not exceed 255 bytes. Callers hold m_mutex.
void CDongleSim::Send(uint8_t type, uint8_t cls, uint8_t id, const std::vector<uint8_t> &payload,
                      std::chrono::milliseconds delay)
{
    std::vector<uint8_t> packet{type, uint8_t(payload.size()), cls, id};
    packet.insert(packet.end(), payload.begin(), payload.end());
    // The delay counts from the packet queued before this one, or from now when none waits.
    const auto now = std::chrono::steady_clock::now();
    auto at = m_output.empty() ? now + delay : std::max(now, m_output.back().notBefore + delay);
    if (m_faults.strayByte) {
        // Used once: the next packet goes out without a stray byte unless the fault is set again.
        m_faults.strayByte = false;
        m_output.push_back({{0x55}, at});
    }
    if (m_faults.splitPackets && packet.size() > 1) {
        // A 6-byte response goes out as 3 and 3 bytes, 15 ms apart. The next packet is timed from
        // the second half, so nothing slips in between.
        const size_t half = packet.size() / 2;
        m_output.push_back({std::vector<uint8_t>(packet.begin(), packet.begin() + long(half)), at});
        m_output.push_back({std::vector<uint8_t>(packet.begin() + long(half), packet.end()),
                            at + std::chrono::milliseconds(15)});
    } else {
        m_output.push_back({std::move(packet), at});
    }
}

// Writes the chunks that are due, front first. Looking only at the front is enough because queued
// times never decrease.
void CDongleSim::FlushOutput()
{
    const auto now = std::chrono::steady_clock::now();
    while (!m_output.empty() && m_output.front().notBefore <= now) {
        Chunk &c = m_output.front();
        const ssize_t n = ::write(m_master, c.bytes.data(), c.bytes.size());
        if (n < 0)
            return; // full: try again next round
        // After a partial write only the rest stays at the front, and the next round continues
        // there, so no byte is repeated or overtaken.
        c.bytes.erase(c.bytes.begin(), c.bytes.begin() + n);
        if (!c.bytes.empty())
            return;
        m_output.pop_front();
    }
}

} // namespace donglesim
