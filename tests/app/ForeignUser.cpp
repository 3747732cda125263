#include "ForeignUser.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool Address(const QString &path, sockaddr_un &addr)
{
    addr = {};
    addr.sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(path);
    if (size_t(p.size()) >= sizeof(addr.sun_path))
        return false;
    std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
    return true;
}

// Only system calls after a fork: the child of a threaded process may do no more.
bool DropToForeign()
{
    return ::syscall(SYS_setgid, kForeignUid) == 0 && ::syscall(SYS_setuid, kForeignUid) == 0
           && ::getuid() == kForeignUid;
}

} // namespace

CForeignListener::CForeignListener(const QString &path, bool fileToo) : m_path(path)
{
    sockaddr_un addr;
    if (!Address(path, addr))
        return;
    int ready[2];
    int report[2];
    if (::pipe(ready) != 0)
        return;
    if (::pipe(report) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(report[0]);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
            ::_exit(2);
        if (fileToo && ::chown(addr.sun_path, kForeignUid, kForeignUid) != 0)
            ::_exit(2);
        // The listener's credentials are those of the process that calls listen().
        if (!DropToForeign() || ::listen(fd, 4) != 0)
            ::_exit(3);
        (void)!::write(ready[1], "L", 1);
        for (;;) {
            const int c = ::accept(fd, nullptr, nullptr);
            if (c < 0)
                continue;
            qint64 total = 0;
            char buf[4096];
            bool answered = false;
            for (ssize_t n; (n = ::read(c, buf, sizeof(buf))) > 0;) {
                total += n;
                if (!answered)
                    answered = ::write(c, "A", 1) == 1;
            }
            ::close(c);
            (void)!::write(report[1], &total, sizeof(total));
        }
    }
    ::close(ready[1]);
    ::close(report[1]);
    if (pid < 0) {
        ::close(ready[0]);
        ::close(report[0]);
        return;
    }
    m_pid = pid;
    m_report = report[0];
    ::fcntl(m_report, F_SETFL, O_NONBLOCK);
    char c = 0;
    pollfd p {ready[0], POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1 || ::read(ready[0], &c, 1) != 1) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    ::close(ready[0]);
}

CForeignListener::~CForeignListener()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_report >= 0)
        ::close(m_report);
    QFile::remove(m_path);
}

qint64 CForeignListener::BytesReceived()
{
    // A connection's count arrives once the other end has closed it.
    QElapsedTimer timer;
    timer.start();
    while (m_report >= 0 && timer.elapsed() < 300) {
        qint64 n = 0;
        const ssize_t got = ::read(m_report, &n, sizeof(n));
        if (got == sizeof(n))
            m_bytes += n;
        else
            ::usleep(10000);
    }
    return m_bytes;
}

ForeignRequest ForeignUserHandsOver(const QString &path, const QString &file)
{
    sockaddr_un addr;
    if (!Address(path, addr))
        return ForeignRequest::Unreached;
    QByteArray request;
    request.append('O');
    const quint32 n = quint32(file.size() * 2);
    for (int i = 0; i < 4; ++i)
        request.append(char((n >> (8 * i)) & 0xFF));
    for (QChar c : file) {
        request.append(char(c.unicode() & 0xFF));
        request.append(char(c.unicode() >> 8));
    }
    // The child's exit code: 0 answered, 1 dropped, 2 unreached, 4 unanswered.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!DropToForeign())
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
            ::_exit(2);
        // A listener that closed the connection at once makes the send fail (no SIGPIPE).
        if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
            ::_exit(errno == EPIPE || errno == ECONNRESET ? 1 : 2);
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 3000) != 1)
            ::_exit(4);
        char c = 0;
        const ssize_t got = ::read(fd, &c, 1);
        ::_exit(got == 1 && c == 'A' ? 0 : got == 1 ? 4 : 1);
    }
    if (pid < 0)
        return ForeignRequest::Unreached;
    // The first copy answers from this process's event loop.
    int status = 0;
    QElapsedTimer timer;
    timer.start();
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (timer.elapsed() > 10000) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return ForeignRequest::Unanswered;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    if (!WIFEXITED(status))
        return ForeignRequest::Unreached;
    switch (WEXITSTATUS(status)) {
    case 0: return ForeignRequest::Answered;
    case 1: return ForeignRequest::Dropped;
    case 4: return ForeignRequest::Unanswered;
    default: return ForeignRequest::Unreached;
    }
}

bool MakeForeignFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.close();
    const QByteArray p = QFile::encodeName(path);
    return ::chown(p.constData(), kForeignUid, kForeignUid) == 0 && ::chmod(p.constData(), 0600) == 0;
}
