#include "tools/loggersim/LoggerSimServer.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace LoggerSim {

CLoggerSimServer::CLoggerSimServer(CLoggerSim &sim) : m_Sim(sim) {}

CLoggerSimServer::~CLoggerSimServer() { Stop(); }

bool CLoggerSimServer::StartPty()
{
    Stop();
    int master = -1;
    int slave = -1;
    char name[256] = {};
    termios tio {};
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, B115200);
    if (::openpty(&master, &slave, name, &tio, nullptr) != 0)
        return false;
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    m_Master = master;
    m_Slave = slave; // kept open so the master never sees a hang-up while the port is closed
    m_SlavePath = QString::fromLocal8Bit(name);
    m_Stop = false;
    m_Dropped = false;
    m_Running = true;
    m_Thread = std::thread([this] { Run(); });
    return true;
}

bool CLoggerSimServer::StartDevice(const QString &path)
{
    Stop();
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    termios tio {};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetspeed(&tio, B115200);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    m_Master = fd;
    m_SlavePath = path;
    m_Stop = false;
    m_Dropped = false;
    m_Running = true;
    m_Thread = std::thread([this] { Run(); });
    return true;
}

void CLoggerSimServer::Stop()
{
    m_Stop = true;
    if (m_Thread.joinable())
        m_Thread.join();
    CloseFds();
    m_Running = false;
}

void CLoggerSimServer::CloseFds()
{
    if (m_Master >= 0)
        ::close(m_Master);
    if (m_Slave >= 0)
        ::close(m_Slave);
    m_Master = m_Slave = -1;
}

void CLoggerSimServer::Run()
{
    uint8_t buffer[4096];
    while (!m_Stop.load()) {
        pollfd p {m_Master, POLLIN, 0};
        ::poll(&p, 1, 2);
        for (;;) {
            const ssize_t n = ::read(m_Master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            // Counted once the simulator has them: a test waiting on the count then sees every
            // request stamped with the clock it had when it was sent.
            m_Sim.Receive(buffer, int(n));
            m_CharsIn += uint64_t(n);
        }
        if (m_Sim.LinkDropRequested()) {
            // Both ends go, so the device node disappears as an unplugged adapter's would.
            CloseFds();
            m_Dropped = true;
            break;
        }
        const bool paced = m_Sim.Paced();
        m_Writing = true;
        const QList<QByteArray> due = m_Sim.TakeDue();
        for (const QByteArray &chunk : due) {
            // Ten bits a character at 115200 bit/s: a chunk is in only once the line has carried it.
            if (paced)
                std::this_thread::sleep_for(std::chrono::microseconds(chunk.size() * 87));
            int done = 0;
            while (done < chunk.size() && !m_Stop.load()) {
                const ssize_t w = ::write(m_Master, chunk.constData() + done, size_t(chunk.size() - done));
                if (w > 0) {
                    done += int(w);
                    m_CharsOut += uint64_t(w);
                }
                else if (w < 0 && errno != EAGAIN && errno != EINTR)
                    break;
                else
                    ::poll(nullptr, 0, 1);
            }
            if (!paced && chunk.size() > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200)); // lets each chunk arrive by itself
        }
        m_Writing = false;
    }
    m_Writing = false;
    m_Running = false;
}

} // namespace LoggerSim
