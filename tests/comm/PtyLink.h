#pragma once
// A raw pseudo-terminal pair for link tests: the test plays the far end on the master side,
// the code under test opens the slave through a [Ports] entry of the profile.

#include <QByteArray>
#include <QString>

#include <functional>

class PtyLink
{
public:
    PtyLink();
    ~PtyLink();
    PtyLink(const PtyLink &) = delete;
    PtyLink &operator=(const PtyLink &) = delete;

    bool IsOpen() const { return m_master >= 0; }
    QString SlavePath() const { return m_slavePath; }
    int MasterFd() const { return m_master; }

    // Writes on the far end.
    bool Send(const QByteArray &bytes);
    // Collects what the code under test wrote until 'until' holds or the deadline passes.
    QByteArray ReceiveUntil(const std::function<bool(const QByteArray &)> &until, int deadlineMs = 10000);
    // Closes the far end (the node disappears).
    void CloseMaster();

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
};

// Maps COM<comNumber> to a path in the own profile's [Ports] section.
void MapComPort(int comNumber, const QString &path);

// Polls 'condition' until it holds or the deadline (generous: machines are loaded) passes.
bool WaitUntil(const std::function<bool()> &condition, int deadlineMs = 10000);
