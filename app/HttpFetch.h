#pragma once
// One blocking HTTP GET on the UI thread, as the update check has always done it, but with a
// transfer time-out and an honest verdict: only a 200 reply whose body arrived whole (every byte
// its Content-Length announced) is complete. A reply the server cut short, an error page, a
// stall and a refused connection are all failures.
//
// What comes back may be run as a program, so only https is spoken, the peer's certificate is
// verified, and a redirect never leaves the address's own host.

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

class QIODevice;

struct HttpFetchResult
{
    bool Complete = false;   // status 200 and the whole body received and stored
    int Status = 0;          // HTTP status, 0 when no reply came
    qint64 Received = 0;     // body bytes received
    qint64 Expected = -1;    // Content-Length, -1 when the server gave none
    QString Error;           // why it is not complete (for the debug output)
};

class CHttpFetch
{
public:
    // The time a transfer may stand still before it is given up.
    static constexpr int kDefaultTimeoutMs = 30000;

    explicit CHttpFetch(int timeoutMs = kDefaultTimeoutMs) : m_timeoutMs(timeoutMs) {}

    // The certificates a server's chain must end in; empty (the default) = the system's store.
    // Tests put in their own server's certificate, so that it is the only one trusted.
    static void SetTrustedCertificates(const QList<QSslCertificate> &certificates);
    static QList<QSslCertificate> TrustedCertificates();

    // GETs an https url (any other is refused unread) with the given Accept header (User-Agent "GetWebFile/1.0", nothing cached) and
    // writes the body into sink as it arrives, in blocks of at most 1024 bytes. The user's
    // input waits meanwhile; timers and sockets keep running.
    HttpFetchResult Get(const QUrl &url, const QByteArray &accept, QIODevice &sink) const;
    // The same into memory.
    HttpFetchResult Get(const QUrl &url, const QByteArray &accept, QByteArray &body) const;

private:
    int m_timeoutMs;
};
