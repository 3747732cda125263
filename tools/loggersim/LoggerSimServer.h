#pragma once
// Serves a CLoggerSim on a pseudo-terminal (or an existing device node) from its own thread.

#include "tools/loggersim/LoggerSim.h"

#include <QString>

#include <atomic>
#include <thread>

namespace LoggerSim {

class CLoggerSimServer
{
public:
    explicit CLoggerSimServer(CLoggerSim &sim);
    ~CLoggerSimServer();
    CLoggerSimServer(const CLoggerSimServer &) = delete;
    CLoggerSimServer &operator=(const CLoggerSimServer &) = delete;

    // Opens a pseudo-terminal and starts serving; the path for the master is SlavePath().
    bool StartPty();
    // Serves an existing serial node instead (the program's device path mode).
    bool StartDevice(const QString &path);
    void Stop();

    QString SlavePath() const { return m_SlavePath; }
    bool IsRunning() const { return m_Running.load(); }
    // Closed by the drop-link fault (or Stop).
    bool LinkDropped() const { return m_Dropped.load(); }
    // Everything due by the simulator's clock has been written: a test that moves that clock
    // by hand waits for this, so a busy machine cannot make replies late on the clock.
    bool CaughtUp() const { return !m_Writing.load() && !m_Sim.HasDue(); }
    // Characters read from the master (once the simulator has them) and written to it since the
    // server started.
    uint64_t CharsIn() const { return m_CharsIn.load(); }
    uint64_t CharsOut() const { return m_CharsOut.load(); }

private:
    void Run();
    void CloseFds();

    CLoggerSim &m_Sim;
    int m_Master = -1;
    int m_Slave = -1;
    QString m_SlavePath;
    std::thread m_Thread;
    std::atomic<bool> m_Stop {false};
    std::atomic<bool> m_Running {false};
    std::atomic<bool> m_Writing {false};
    std::atomic<bool> m_Dropped {false};
    std::atomic<uint64_t> m_CharsIn {0};
    std::atomic<uint64_t> m_CharsOut {0};
};

} // namespace LoggerSim
