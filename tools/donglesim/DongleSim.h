#pragma once
// Stand-in for the USB Bluetooth dongle (CP210x bridge + BT121 module): a
// pseudo-terminal that speaks BGAPI. It boots on reset, reports configured
// devices on discovery, opens an RFCOMM link and relays endpoint data to a
// remote (normally the logger simulator), with named fault switches.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace donglesim {

struct SimDevice
{
    uint8_t address[6] = {}; // as on the wire, least significant byte first
    std::string name;        // what gap_remote_name reports
    bool nameInResult = true; // false: the discovery result carries no name
    uint32_t classOfDevice = 0x001F00;
    int8_t rssi = -60;
};

struct SimFaults
{
    bool strayByte = false;        // a 0x55 ahead of the next packet written (then cleared)
    bool splitPackets = false;     // every packet goes out in two writes, a few ms apart
    bool noConnectionClosed = false; // endpoint_close gets its response but no connection_closed
    int endpointChunk = 253;       // data bytes per endpoint_data event
    std::map<uint32_t, uint16_t> results; // result code per command key, instead of 0
    bool requirePin = false;       // rfcomm_open first asks for a PIN code
    std::string pin = "9517";
    int discoveryIntervalMs = 0;   // gap_discover: results this far apart, as an inquiry paces them
    bool discoveryBurst = false;   // gap_discover: its answer, every result and the end in one write
    bool bondingFailed = false;    // rfcomm_open is accepted, then sm_bonding_failed and nothing more
    int closeAfterSends = 0;       // the Nth endpoint_send of a link drops it (out of range), 0: never
};

// A fault switch by its name, as the program takes them ("--fault NAME[=VALUE]"): stray-byte,
// split-packets, no-connection-closed, endpoint-chunk=N, require-pin[=CODE], discovery-interval=MS,
// discovery-burst, rfcomm-refused[=RESULT], bonding-failed, close-after-sends=N. False for a
// name it does not know or a value it cannot take.
bool ApplyFault(SimFaults &faults, const std::string &name, const std::string &value);

// The far end of the RFCOMM link: gets what the host sends, gives what goes back.
struct SimRemote
{
    std::function<std::string(const std::string &fromHost)> onData;
    std::function<std::string()> poll; // later output, asked on every loop round
    std::function<void()> onOpen;
    std::function<void()> onClose;
};

class CDongleSim
{
public:
    static constexpr uint8_t Endpoint = 4;
    static constexpr uint8_t Connection = 0;
    static constexpr uint8_t Bonding = 1;

    CDongleSim();
    ~CDongleSim();
    CDongleSim(const CDongleSim &) = delete;
    CDongleSim &operator=(const CDongleSim &) = delete;

    // Opens the pseudo-terminal and starts answering; the slave path is what the port opens.
    bool Start(const std::string &linkPath = std::string());
    void Stop();
    std::string SlavePath() const { return m_slavePath; }
    std::string LinkPath() const { return m_linkPath; }

    void SetDevices(std::vector<SimDevice> devices);
    void SetRemote(SimRemote remote);
    void SetFaults(const SimFaults &faults);
    SimFaults Faults() const;

    // The link drops as if the logger went out of range.
    void LoseConnection(uint16_t reason = 0x0208);
    // The module restarts as after a pulse on its reset line (the bridge's DTR, which a
    // pseudo-terminal cannot carry).
    void Boot();
    // Any raw bytes, for garbage on the line.
    void InjectRaw(const std::vector<uint8_t> &bytes);

    // What the host sent so far (command keys in order), and waiting for it.
    std::vector<uint32_t> Commands() const;
    bool WaitForCommand(uint32_t key, int count, std::chrono::milliseconds timeout) const;
    std::vector<std::vector<uint8_t>> Payloads(uint32_t key) const;
    bool LinkOpen() const { return m_linkOpen; }
    std::string RelayedToRemote() const;

private:
    void Run();
    void HandleInput();
    void HandleCommand(uint32_t key, const std::vector<uint8_t> &payload);
    // delay: how long after the packet queued before it (or after now) this one goes out.
    void Send(uint8_t type, uint8_t cls, uint8_t id, const std::vector<uint8_t> &payload,
              std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    void SendResponse(uint32_t key, std::vector<uint8_t> extra = {});
    void SendLinkUp();
    void Restart();
    // endpoint_closing and connection_closed for the link, as when the logger goes out of range.
    void DropLink(uint16_t reason);
    void SendToHost(const std::string &data);
    void FlushOutput();
    uint16_t ResultFor(uint32_t key) const;

    int m_master = -1;
    int m_slave = -1; // kept open so the master never sees a hang-up between host opens
    std::string m_slavePath;
    std::string m_linkPath;
    std::thread m_thread;
    std::atomic<bool> m_running{false};

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<SimDevice> m_devices;
    SimRemote m_remote;
    SimFaults m_faults;
    std::vector<uint32_t> m_commands;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> m_payloads;
    std::string m_relayed;
    std::vector<uint8_t> m_input;
    struct Chunk
    {
        std::vector<uint8_t> bytes;
        std::chrono::steady_clock::time_point notBefore;
    };
    std::deque<Chunk> m_output;
    std::atomic<bool> m_linkOpen{false};
    int m_sendsOnLink = 0;
    uint8_t m_peer[6] = {};
};

} // namespace donglesim
