/*
 * Wraps one tty descriptor in raw mode. Open and Resume both run Configure, then drop the modem
 * lines and discard stale input; if Configure fails they close the descriptor, while the error
 * text survives. Attach applies no settings, so Resume has to follow where they matter. While m_fd
 * is -1, reads, writes and queue queries return 0.
 */
#include "comm/SerialDevice.h"

#include <QElapsedTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcSerial, "tsr.comm.serial", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSerialLines, "tsr.comm.lines", QtWarningMsg)

namespace {
// termios takes B constants, not plain numbers. A rate outside the list, such as 4800, becomes
// B115200 without an error.
speed_t SpeedOf(int baud)
{
    switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 230400: return B230400;
    default: return B115200;
    }
}
} // namespace

bool CSerialDevice::Open(const QString &path, int baud)
{
    Close();
    m_error.clear();
    const QByteArray native = path.toLocal8Bit();
    // O_NONBLOCK also keeps open itself from waiting for carrier, as CLOCAL is not set yet.
    // O_NOCTTY stops the node from becoming the controlling terminal, and O_CLOEXEC keeps child
    // programs from inheriting it.
    const int fd = ::open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        qCDebug(lcSerial) << "open failed" << path << m_error;
        return false;
    }
    m_fd = fd;
    m_path = path;
    // No sharing, like the exclusive open of a Windows COM port.
    ::ioctl(m_fd, TIOCEXCL);
    if (!Configure(baud)) {
        Close();
        return false;
    }
    // The lines stay low until the protocol raises them; Linux raises both on open.
    SetLines(TIOCM_RTS | TIOCM_DTR, false);
    Purge();
    return true;
}

void CSerialDevice::Attach(int fd, const QString &path)
{
    Close();
    m_fd = fd;
    if (fd >= 0)
        m_path = path;
}

int CSerialDevice::Release()
{
    const int fd = m_fd;
    m_fd = -1;
    m_path.clear();
    return fd;
}

bool CSerialDevice::Resume(int baud)
{
    if (m_fd < 0)
        return false;
    m_error.clear();
    if (!Configure(baud)) {
        Close();
        return false;
    }
    SetLines(TIOCM_RTS | TIOCM_DTR, false);
    ::tcflush(m_fd, TCIFLUSH);
    return true;
}

bool CSerialDevice::Configure(int baud)
{
    termios tio {};
    if (::tcgetattr(m_fd, &tio) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    ::cfmakeraw(&tio);
    // cfmakeraw leaves the stop bits, CRTSCTS and IXOFF as they were, so they are cleared here.
    // CLOCAL ignores the carrier line.
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With both at zero, read returns at once even on an attached descriptor that lacks
    // O_NONBLOCK.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, SpeedOf(baud));
    ::cfsetospeed(&tio, SpeedOf(baud));
    if (::tcsetattr(m_fd, TCSANOW, &tio) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

bool CSerialDevice::Close()
{
    if (m_fd < 0)
        return true;
    const int rc = ::close(m_fd);
    m_fd = -1;
    m_path.clear();
    // Linux has released the descriptor even on EINTR; a retry could close one that was reused
    // meanwhile.
    return rc == 0 || errno == EINTR;
}

int CSerialDevice::BytesWaiting() const
{
    if (m_fd < 0)
        return 0;
    int n = 0;
    if (::ioctl(m_fd, FIONREAD, &n) != 0 || n < 0)
        return 0;
    return n;
}

int CSerialDevice::Read(uint8_t *buffer, int count)
{
    if (m_fd < 0 || count <= 0)
        return 0;
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, size_t(count));
        if (n >= 0)
            return int(n);
        if (errno != EINTR)
            return 0;
    }
}

int CSerialDevice::Write(const uint8_t *data, int count)
{
    if (m_fd < 0 || count <= 0)
        return 0;
    QElapsedTimer timer;
    timer.start();
    // One deadline for the whole call: 50 bytes get 150 ms, however many partial writes they take.
    const qint64 limit = 100 + count;
    int done = 0;
    while (done < count) {
        const ssize_t n = ::write(m_fd, data + done, size_t(count - done));
        if (n > 0) {
            done += int(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            break;
        // A full queue waits in poll for the time left at most; its result is ignored because the
        // next write shows the state. A count below the one asked for means timeout or error.
        const qint64 left = limit - timer.elapsed();
        if (left <= 0)
            break;
        pollfd p { m_fd, POLLOUT, 0 };
        ::poll(&p, 1, int(left));
    }
    return done;
}

bool CSerialDevice::SetLines(int bits, bool on)
{
    if (m_fd < 0)
        return false;
    // Only the lines named in bits change; the others keep their state.
    return ::ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

int CSerialDevice::OutputQueued() const
{
    if (m_fd < 0)
        return 0;
    int n = 0;
    if (::ioctl(m_fd, TIOCOUTQ, &n) != 0 || n < 0)
        return 0;
    return n;
}

void CSerialDevice::PurgeOutput()
{
    if (m_fd >= 0)
        ::tcflush(m_fd, TCOFLUSH);
}

void CSerialDevice::Purge()
{
    if (m_fd >= 0)
        ::tcflush(m_fd, TCIOFLUSH);
}
