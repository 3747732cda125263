#pragma once
// Another local user, for the tests of the single-instance name: a listener that runs as that
// user (in a child process of its own), a client that connects as that user, and files owned
// by that user. The tests run as root, so the child can take any user's id.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

inline constexpr uid_t kForeignUid = 65534;

class CForeignListener
{
public:
    // Binds the socket at path, gives its file to the other user when fileToo, then listens as
    // that user; every connection gets "A" once anything arrives.
    CForeignListener(const QString &path, bool fileToo);
    ~CForeignListener();
    CForeignListener(const CForeignListener &) = delete;
    CForeignListener &operator=(const CForeignListener &) = delete;

    bool IsListening() const { return m_pid > 0; }
    // The bytes the connections so far brought, counted once each has ended.
    qint64 BytesReceived();

private:
    pid_t m_pid = -1;
    int m_report = -1;
    qint64 m_bytes = 0;
    QString m_path;
};

// What became of a request to open a file sent as the other user.
enum class ForeignRequest {
    Unreached,  // the connection could not be made (or the child could not become that user)
    Dropped,    // the connection was closed without a reply
    Unanswered, // the connection stayed open and nothing came back
    Answered,   // the listener accepted the request
};

// Connects to path as the other user and sends a request to open file.
ForeignRequest ForeignUserHandsOver(const QString &path, const QString &file);

// A plain file at path owned by the other user, readable by nobody else.
bool MakeForeignFile(const QString &path);
