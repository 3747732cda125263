#pragma once
// An operation host for the protocol object's commands that runs the operation dialog's own
// step machine without a window: each run is ticked until it ends, on the test's clock.

#include "comm/InstCommBase.h"
#include "comm/InstOpsProtocol.h"
#include "comm/InstOpsSteps.h"
#include "comm/OperationHost.h"
#include "util/MessageBox.h"

#include <QElapsedTimer>
#include <QThread>

#include <functional>

class StepsOperationHost : public IOperationHost, private IOpsWindow
{
public:
    explicit StepsOperationHost(ITickClock *clock = nullptr) : m_Clock(clock) {}

    struct Run
    {
        OperationRequest Request;
        int Result = 0;
    };

    int RunOperation(CInstCommBase &comm, const OperationRequest &request) override
    {
        m_Runs.push_back({request, 0});
        if (m_Script) {
            // A scripted answer stands in for the run (failed sends and the like).
            const int scripted = m_Script(int(m_Runs.size()) - 1, request);
            if (scripted != 0) {
                m_Runs.back().Result = scripted;
                return scripted;
            }
        }
        CCommOpsProtocol protocol(comm);
        CInstOpsSteps steps;
        steps.SetProtocol(&protocol);
        steps.SetWindow(this);
        steps.SetClock(m_Clock);
        auto *manual = dynamic_cast<CManualTickClock *>(m_Clock);
        m_Result = 0;
        switch (request.Operation) {
        case InstOperation::WriteRegisters:
            steps.StartWriteRegisters(request.Values.data(), int(request.Values.size()), request.Address);
            break;
        case InstOperation::Connect:
            steps.StartConnect();
            break;
        case InstOperation::SendConfiguration:
            steps.PrepareConfigure(false);
            break;
        case InstOperation::ReadMemory:
            steps.PrepareReadMemory(false);
            break;
        case InstOperation::EraseProgress:
            steps.PrepareEraseProgress(uint16_t(request.Units), false);
            break;
        case InstOperation::WaitIdle:
            steps.PrepareWaitIdle();
            break;
        default:
            m_Runs.back().Result = IDCANCEL;
            return IDCANCEL;
        }
        // Generous: a loaded machine under the sanitizers is slow, and nothing here waits on time.
        QElapsedTimer wall;
        wall.start();
        while (m_Result == 0 && wall.elapsed() < 60000) {
            steps.OnTimer();
            if (m_Result != 0)
                break;
            if (m_TimePerTick > 0 && manual)
                manual->Advance(m_TimePerTick);
            else if (manual && steps.PauseLeftMs() > 0)
                manual->Advance(uint32_t(steps.PauseLeftMs())); // a step's pause passes at once
            else
                QThread::usleep(500);
        }
        const int result = m_Result ? m_Result : IDCANCEL;
        m_Runs.back().Result = result;
        return result;
    }

    // Returns a result to stand in for run n, or 0 to run it for real.
    void SetScript(std::function<int(int, const OperationRequest &)> script) { m_Script = std::move(script); }
    // For a link that answers no more: each tick moves the hand clock on by this much, so the
    // time-outs run out tick by tick. 0 (the default): time moves only through the steps' waits.
    void SetTimePerTick(uint32_t ms) { m_TimePerTick = ms; }
    const std::vector<Run> &Runs() const { return m_Runs; }
    void ClearRuns() { m_Runs.clear(); }

private:
    void ShowStatusText(const QString &) override {}
    void StopTimer() override {}
    void EndRun(int result) override { m_Result = result; }

    ITickClock *m_Clock = nullptr;
    uint32_t m_TimePerTick = 0;
    int m_Result = 0;
    std::vector<Run> m_Runs;
    std::function<int(int, const OperationRequest &)> m_Script;
};

#include "IdentifyDrive.h"
#include "PtyLink.h"
#include "TestSupport.h"

#include "comm/InstCommTsr.h"
#include "tools/loggersim/LoggerSimServer.h"

// A protocol object linked to the logger simulator through a pseudo-terminal. One manual
// clock drives the simulator, the link and the operation steps: time moves only through the
// short waits of the code under test, so no time-out can fire on a loaded machine.
class SimCommTest : public AppTest
{
protected:
    static constexpr int kCom = 211;

    void SetUp() override
    {
        sim.SetClock(&clock);
        ASSERT_TRUE(server.StartPty());
        MapComPort(kCom, server.SlavePath());
        Attach(comm);
        comm.m_Connection.PortNum = kCom - 1;
        // Fixtures with a protocol object of their own leave this one closed: one reader per link.
        if (m_OpenSharedComm) {
            ASSERT_EQ(comm.OpenPort(kCom - 1), kCom - 1);
        }
    }
    void TearDown() override
    {
        comm.ClosePort();
        server.Stop();
    }
    void Attach(CInstCommBase &c)
    {
        c.SetClock(&clock);
        c.SetOperationHost(&host);
    }
    // The directory, status and blocks of the simulator, as the connect operation reads them.
    bool Connect(CInstCommBase &c)
    {
        OperationRequest connect;
        connect.Operation = InstOperation::Connect;
        return host.RunOperation(c, connect) == IDOK;
    }

    // The identification ConnectInstrument started, to its end (FinishIdentification).
    void Identify(CInstCommBase &c) { FinishIdentification(c, clock); }

    bool m_OpenSharedComm = true;
    CManualTickClock clock {10000};
    LoggerSim::CLoggerSim sim;
    LoggerSim::CLoggerSimServer server {sim};
    StepsOperationHost host {&clock};
    CInstCommTsr comm;
};
