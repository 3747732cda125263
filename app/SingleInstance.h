#pragma once
// One copy of the program per user: the first copy listens on a local socket named after the
// main window's class and the user; a later copy hands its session-file path over (or asks
// the first copy to come forward) and ends. A copy never talks to itself: it asks before its
// own server listens.

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

class CSingleInstance : public QObject
{
    Q_OBJECT
public:
    static constexpr int kHandOverTimeoutMs = 3000;

    // "Tessaro II CP" and the user's name.
    static QString DefaultServerName();

    explicit CSingleInstance(const QString &serverName = DefaultServerName(), QObject *parent = nullptr);
    ~CSingleInstance() override;

    const QString &ServerName() const { return m_name; }
    // Another name (tests); takes effect at the next Listen() or hand-over.
    void SetServerName(const QString &name) { m_name = name; }

    enum class HandOver {
        NoOtherCopy,  // nobody listens (or only a socket left behind by a copy that died)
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
    void OnNewConnection();
    void OnReadyRead(QLocalSocket *socket);

    QString m_name;
    QLocalServer *m_server = nullptr;
};
