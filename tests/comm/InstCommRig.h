#pragma once
// A protocol object wired to the logger simulator through a pseudo-terminal. The object's clock
// and the simulator's clock are separate hand-moved clocks: replies come in real time, but no
// time-out fires and no live record appears unless a test moves a clock.

#include "TestSupport.h"

#include "PtyLink.h"
#include "SimLog.h"
#include "comm/InstCommTsr.h"
#include "data/RegisterMap.h"
#include "tools/fixtures/MemoryImageBuilder.h"
#include "tools/loggersim/LoggerSimServer.h"

#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace instcomm_test {

namespace RM = RegisterMap;
using LoggerSim::CLoggerSim;
using LoggerSim::CLoggerSimServer;

inline constexpr int kCom = 231;
inline constexpr uint32_t kSerial = 0x00012345;
inline constexpr int kModel = 5207;

// The operation dialog as a script: records what it was asked and answers with a function.
class ScriptedHost : public IOperationHost
{
public:
    int RunOperation(CInstCommBase &comm, const OperationRequest &request) override
    {
        requests.push_back(request);
        return onRun ? onRun(comm, request) : IDOK;
    }
    std::vector<OperationRequest> requests;
    std::function<int(CInstCommBase &, const OperationRequest &)> onRun;
};

inline std::vector<uint16_t> Words(const std::vector<uint8_t> &bytes)
{
    std::vector<uint16_t> w((bytes.size() + 1) / 2, 0);
    for (size_t i = 0; i < bytes.size(); ++i)
        w[i / 2] = uint16_t(w[i / 2] | (bytes[i] << ((i % 2) ? 0 : 8)));
    return w;
}

class InstCommFixture : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        sim.SetClock(&simClock);
        SetSetupBlock(fixture::MakeSetup(kModel, kSerial, 2, 1));
        StartServer();
        comm.SetClock(&clock);
        comm.SetOperationHost(&host);
        comm.SetLinkType(ltComPort);
    }
    void TearDown() override
    {
        comm.ClosePort();
        if (server)
            server->Stop();
        AppTest::TearDown();
    }

    void StartServer()
    {
        server.reset(); // the old server is gone before a new node is made
        server = std::make_unique<CLoggerSimServer>(sim);
        ASSERT_TRUE(server->StartPty());
        MapComPort(kCom, server->SlavePath());
    }

    // The set-up block the simulator serves; directory word 17 follows its length.
    void SetSetupBlock(const fixture::SetupBlock &setup)
    {
        const std::vector<uint16_t> w = Words(setup.Build());
        sim.SetRegisters(LoggerSim::kSetup, w);
        sim.SetDirectoryWord(RM::Dir::SetupLength, uint16_t(w.size()));
    }

    // Steps the identification under way to its end as its events would: the port is looked at
    // while replies are due (the clock stands still, so a try cannot run out); a silent logger's
    // tries and the pulse run out at once on the clock. With rescueMs, a reply not in within that
    // many real ms counts as lost.
    void FinishIdentification() { FinishIdentification(comm); }
    void FinishIdentification(CInstCommBase &c)
    {
        QElapsedTimer spin;
        spin.start();
        int seen = sim.RequestCount();
        while (c.IsIdentifying()) {
            c.IdentifyStep();
            if (!c.IsIdentifying())
                break;
            if (silent || c.GetIdentifyPhase() == CInstCommBase::IdentifyPhase::RtsPulse) {
                clock.Advance(c.NextTimeoutIn());
                continue;
            }
            // On a loaded machine a reply may take long: the wait counts from the latest request.
            if (sim.RequestCount() != seen) {
                seen = sim.RequestCount();
                spin.start();
            }
            if (spin.elapsed() > (rescueMs ? rescueMs : 10000)) {
                spin.start();
                clock.Advance(kTimeoutStep);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // OpenConnection and the identification it starts, to the end.
    int Open(const ConnectionParamsType &record)
    {
        const int result = comm.OpenConnection(record);
        FinishIdentification();
        return result;
    }
    // A lone identification to its end: the serial text it reported.
    QString Identify()
    {
        QString serial = QStringLiteral("(no end)");
        comm.IdentifyInstrument([&serial](const QString &s) { serial = s; });
        FinishIdentification();
        return serial;
    }

    ConnectionParamsType Record(const QString &serial = QString())
    {
        ConnectionParamsType r;
        r.Type = ltComPort;
        r.PortNum = kCom - 1;
        r.Serial = serial;
        return r;
    }

    void Connect()
    {
        ASSERT_EQ(Open(Record()), kCom - 1);
        ASSERT_TRUE(comm.IsOpen());
        sim.ClearRequests();
    }

    // Services the port until the reply to the current request is in hand (flags set).
    bool WaitReply(int deadlineMs = 10000)
    {
        // The reply takes its time on the line: the master's clock moves on by that much first.
        if (lineTime)
            clock.Advance(LineMs(comm.m_RequestFunction == 3 ? 11 + 4 * comm.m_RequestCount : 17) + 1);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < deadlineMs) {
            comm.CModBusMaster::Poll();
            if (comm.CheckReply(1, comm.m_RequestFunction, uint16_t(comm.m_RequestStart),
                                uint16_t(comm.m_RequestCount)) == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Steps the running cycle, reply by reply, until it ends. 'beforeStep' sees each reply first
    // and may take it over (return true: the step is not run).
    bool RunCycle(const std::function<bool()> &beforeStep = {})
    {
        comm.StartPollCycle();
        return FinishCycle(beforeStep);
    }
    bool FinishCycle(const std::function<bool()> &beforeStep = {})
    {
        int rescues = 0;
        for (int steps = 0; steps < 500 && comm.m_PollState != PollState::Idle; ++steps) {
            if (!WaitReply(rescueMs ? rescueMs : 10000)) {
                // A link that may lose a frame (the radio): let the time-out resend, as it would.
                if (!rescueMs || ++rescues > 40)
                    return false;
                clock.Advance(kTimeoutStep);
                comm.PollStep();
                continue;
            }
            if (beforeStep && beforeStep())
                continue;
            comm.PollStep();
        }
        return comm.m_PollState == PollState::Idle;
    }

    // Requests of function 3 the simulator got, as (start, count).
    std::vector<std::pair<int, int>> Reads() const
    {
        std::vector<std::pair<int, int>> out;
        for (const LoggerSim::Request &r : sim.Requests())
            if (r.function == 3 && r.bytes.size() >= 6)
                out.emplace_back(uint8_t(r.bytes[2]) << 8 | uint8_t(r.bytes[3]),
                                 uint8_t(r.bytes[4]) << 8 | uint8_t(r.bytes[5]));
        return out;
    }
    // Waits until the simulator has seen n requests.
    bool WaitRequests(int n) { return WaitUntil([&] { return sim.RequestCount() >= n; }); }

    CTime TableStart(uint16_t table = LoggerSim::kLive1)
    {
        const std::vector<uint16_t> h = sim.Registers(table, 9);
        return CTime(CInstConfig::LoggerEpoch() + int32_t(RM::Join32(h[7], h[8])));
    }

    static constexpr uint32_t kTimeoutStep = 260;
    // Milliseconds the line needs for this many characters at 115200 8N1.
    static uint32_t LineMs(int chars) { return uint32_t(chars * 10000 / 115200); }

    CManualTickClock clock {100000};
    CManualTickClock simClock {500000};
    CLoggerSim sim;
    std::unique_ptr<CLoggerSimServer> server;
    ScriptedHost host;
    CInstCommTsr comm;
    bool silent = false;
    int rescueMs = 0; // > 0: a reply not seen within this many real ms counts as lost
    bool lineTime = false; // each reply moves the master's clock by its time on the line
};

} // namespace instcomm_test
