#pragma once
// One serial device node (tty, USB serial, pseudo-terminal) set up the way the loggers
// talk: 115200 bit/s, 8N1, raw, no flow control, reads that never block.

#include <QLoggingCategory>
#include <QString>

#include <cstdint>

Q_DECLARE_LOGGING_CATEGORY(lcSerial)
Q_DECLARE_LOGGING_CATEGORY(lcSerialLines)

class CSerialDevice
{
public:
    CSerialDevice() = default;
    ~CSerialDevice() { Close(); }
    CSerialDevice(const CSerialDevice &) = delete;
    CSerialDevice &operator=(const CSerialDevice &) = delete;

    // Opens and configures the node; false (and closed) on any failure.
    bool Open(const QString &path, int baud = 115200);
    // Takes over an already open descriptor (a duplicate of a shared handle, or a handle given
    // back by the closer with the node it is open on).
    void Attach(int fd, const QString &path = QString());
    // Gives the descriptor up without closing it (-1 when closed); the device is closed after.
    int Release();
    // Sets up an attached handle as Open leaves a new one, except that output still leaving
    // is kept; false (and closed) when that fails.
    bool Resume(int baud = 115200);
    // false only when close() itself fails; the descriptor is given up either way.
    bool Close();
    bool IsOpen() const { return m_fd >= 0; }
    int Handle() const { return m_fd; }
    const QString &Path() const { return m_path; }

    // Bytes the driver holds for reading; 0 on error.
    int BytesWaiting() const;
    // Non-blocking read; 0 when nothing is there or on error.
    int Read(uint8_t *buffer, int count);
    // Writes everything within 100 ms + 1 ms per byte; the bytes written.
    int Write(const uint8_t *data, int count);
    // Raises or drops modem lines (TIOCM_RTS / TIOCM_DTR); false where the node has none (a pty).
    bool SetLines(int bits, bool on);
    // Drops what is queued both ways.
    void Purge();
    // Bytes written but not yet gone out on the line; 0 on error.
    int OutputQueued() const;
    // Drops what is queued for output.
    void PurgeOutput();

    QString LastError() const { return m_error; }

private:
    bool Configure(int baud);

    int m_fd = -1;
    QString m_path;
    QString m_error;
};
