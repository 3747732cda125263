#pragma once
// One copy of the program per user: the first copy listens on a local socket named after the
// main window's class and the user, in the user's own runtime folder; a later copy hands its
// session-file path over (or asks the first copy to come forward) and ends. A copy never talks
// to itself: it asks before its own server listens. Only a copy of the same user counts: a
// name held by anyone else (a socket or a file of another user, a listener running as another
// user) is passed over with a warning, and nothing is handed to it.

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

class CSingleInstance : public QObject
{
    Q_OBJECT
public:
    static constexpr int kHandOverTimeoutMs = 3000;

    // "Tessaro II CP" and the user's name: the socket's file name.
    static QString SocketFileName();
    // The socket in the user's runtime folder (XDG_RUNTIME_DIR when it is the user's own and
    // closed to others, else a folder made so for it in the temporary folder); empty when
    // there is no such folder, and then no copy is looked for.
    static QString DefaultServerName();
    // The folder above, made when missing; empty when it cannot be had.
    static QString PrivateFolder();

    explicit CSingleInstance(const QString &serverName = DefaultServerName(), QObject *parent = nullptr);
    ~CSingleInstance() override;

    const QString &ServerName() const { return m_name; }
    // Another name (tests); takes effect at the next Listen() or hand-over.
    void SetServerName(const QString &name) { m_name = name; }

    enum class HandOver {
        NoOtherCopy,  // nobody of this user listens (a socket left behind by a copy that died, a
                      // name held by another user)
        Raised,       // the running copy took the request to come forward
        Handed,       // the running copy took the path
        Failed,       // a copy answers the name but did not take the request in time
    };
    // Asks a running copy to open path, or to come forward when path is empty. Runs a local
    // event loop while it waits, at most timeoutMs.
    HandOver HandOverTo(const QString &path, int timeoutMs = kHandOverTimeoutMs);

    // Takes the name. A socket file that nobody answers on is removed first.
    bool Listen();
    bool IsListening() const;
    void Close();

signals:
    void raiseRequested();
    void openRequested(const QString &path);

private:
    // false, with a warning, when the name is held by someone other than this user.
    bool NameIsOurs() const;
    void OnNewConnection();
    void OnReadyRead(QLocalSocket *socket);

    QString m_name;
    QLocalServer *m_server = nullptr;
};
