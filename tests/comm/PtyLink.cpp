/*
 * Plays the far end of a serial link over a raw pseudo-terminal: the test reads and writes the
 * master without blocking, while the code under test opens the slave by the path that MapComPort
 * puts in the profile. Send and ReceiveUntil go in short steps against a wall-clock limit, so a
 * silent peer gives a short result and not a hang. WaitUntil works the same way on a condition,
 * but runs the Qt event loop between checks.
 */
#include "PtyLink.h"

#include "comm/CP210xBT121.h"
#include "comm/CommPort.h"
#include "util/AppProfile.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

PtyLink::PtyLink()
{
    char name[256] = {};
    termios tio {};
    ::cfmakeraw(&tio);
    if (::openpty(&m_master, &m_slave, name, &tio, nullptr) != 0) {
        m_master = m_slave = -1;
        return;
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_slavePath = QString::fromLocal8Bit(name);
}

PtyLink::~PtyLink()
{
    CloseMaster();
}

void PtyLink::CloseMaster()
{
    if (m_master >= 0)
        ::close(m_master);
    // Held open until now on purpose: with a slave descriptor of our own, the master sees no
    // hang-up while the code under test has its port closed.
    if (m_slave >= 0)
        ::close(m_slave);
    m_master = m_slave = -1;
}

bool PtyLink::Send(const QByteArray &bytes)
{
    int done = 0;
    QElapsedTimer t;
    t.start();
    while (done < bytes.size() && t.elapsed() < 10000) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += int(n);
        else
            ::poll(nullptr, 0, 1);
    }
    return done == bytes.size();
}

QByteArray PtyLink::ReceiveUntil(const std::function<bool(const QByteArray &)> &until, int deadlineMs)
{
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (!until(got) && t.elapsed() < deadlineMs) {
        pollfd p {m_master, POLLIN, 0};
        ::poll(&p, 1, 5);
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, int(n));
        }
    }
    // After a time-out this is just what came so far, so the caller has to check it.
    return got;
}

void MapComPort(int comNumber, const QString &path)
{
    TsrProfile().WriteProfileString(QStringLiteral("Ports"), QStringLiteral("COM%1").arg(comNumber), path);
}

bool WaitUntil(const std::function<bool()> &condition, int deadlineMs)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > deadlineMs)
            return false;
        QCoreApplication::processEvents();
        ::poll(nullptr, 0, 1);
    }
    return true;
}
