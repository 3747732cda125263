// donglesim: a BGAPI dongle on a pseudo-terminal, for trying the program without hardware.
// Usage: donglesim [link-path] [--fault NAME[=VALUE]]...   (prints the slave path; Ctrl+C ends it)
// The fault names are those of ApplyFault (DongleSim.h). A pseudo-terminal carries no reset line,
// so until the host's first command the module reports a boot every second, as if the host had
// just let the line go: the wizard's inquiry, which resets the module that way, then goes ahead.

#include "tools/donglesim/DongleSim.h"
#ifdef TSR_DONGLESIM_LOGGER
#include "tools/donglesim/LoggerRelay.h"
#include "tools/loggersim/StandardLogger.h"
#endif

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }
} // namespace

int main(int argc, char **argv)
{
    donglesim::CDongleSim sim;
    donglesim::SimDevice device;
    const uint8_t address[6] = {0x56, 0x34, 0x12, 0x00, 0x07, 0x00};
    std::copy(address, address + 6, device.address);
    device.name = "Q208 TSR II 12345"; // the wizard lists names that begin with a model code
    sim.SetDevices({device});
#ifdef TSR_DONGLESIM_LOGGER
    // Not the USB logger's number: the demo serves both, and they are two loggers.
    constexpr unsigned kDongleLoggerSerial = 0x00012346;
    LoggerSim::CLoggerSim logger;
    // The logger the logger simulator program serves: its set-up, live table and memory agree
    // (the bare simulator is a base for tests, its set-up naming fewer channels than its live table).
    LoggerSim::DressAsStandardLogger(logger, LoggerSim::StandardModel::Current, kDongleLoggerSerial);
    sim.SetRemote(donglesim::LoggerRemote(logger));
#else
    // Without a logger behind it the link echoes what it gets.
    sim.SetRemote({[](const std::string &data) { return data; }, {}, {}, {}});
#endif
    std::string linkPath;
    donglesim::SimFaults faults;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--fault" && i + 1 < argc) {
            const std::string fault = argv[++i];
            const size_t eq = fault.find('=');
            const std::string name = fault.substr(0, eq);
            const std::string value = eq == std::string::npos ? std::string() : fault.substr(eq + 1);
            if (!donglesim::ApplyFault(faults, name, value)) {
                std::fprintf(stderr, "donglesim: unknown fault '%s'\n", fault.c_str());
                return 2;
            }
        } else if (linkPath.empty() && arg.rfind("--", 0) != 0) {
            linkPath = arg;
        } else {
            std::fprintf(stderr, "usage: donglesim [link-path] [--fault NAME[=VALUE]]...\n");
            return 2;
        }
    }
    sim.SetFaults(faults);
    // Handlers first: a caller may stop us as soon as it has read the path.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    if (!sim.Start(linkPath)) {
        std::perror("donglesim");
        return 1;
    }
    std::printf("%s\n", sim.SlavePath().c_str());
    std::fflush(stdout);
    // A short sleep rather than pause(): a signal between the test and pause() would be missed.
    auto lastBoot = std::chrono::steady_clock::now();
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto now = std::chrono::steady_clock::now();
        if (now - lastBoot >= std::chrono::seconds(1) && sim.Commands().empty()) {
            sim.Boot();
            lastBoot = now;
        }
    }
    return 0;
}
