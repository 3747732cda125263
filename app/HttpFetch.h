#pragma once
// One HTTP GET driven by the event loop, with a transfer time-out and an honest verdict: only a
// 200 reply whose body arrived whole (every byte its Content-Length announced; with none, up to
// its last chunk or to the server's TLS close, never to a connection merely dropped) is complete.
// A reply the server cut short, an error page, a stall and a refused connection are all failures.
// A server cannot make it take more than it may: a body is given a most it may be (and never
// more than it announced), and the whole transfer a time, and it is stopped the moment either
// passes.
//
// What comes back may be run as a program, so only https is spoken, the peer's certificate is
// verified, an address with user info is refused, and a redirect never leaves the address's own
// host and port. The headers are bounded too, in all and per line: Qt's network access holds
// whatever header a server sends, so the transfer runs on libcurl, on a thread of its own.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QIODevice;

struct HttpFetchResult
{
    bool Complete = false;   // status 200 and the whole body received, its end known, and stored
    int Status = 0;          // HTTP status, 0 when no reply came
    qint64 Received = 0;     // body bytes received
    qint64 Expected = -1;    // Content-Length, -1 when the server gave none
    QString Error;           // why it is not complete (for the debug output)
};

// What one transfer may take.
struct HttpFetchLimits
{
    static constexpr int kDefaultStallMs = 30000;
    int StallMs = kDefaultStallMs;   // the time it may stand still
    int DeadlineMs = 0;              // its whole time, from the request; 0 = none
    qint64 MaxBytes = -1;            // the most body bytes taken; -1 = no limit
    // The most header bytes of all the replies (redirects and interim ones included), and of
    // one header line.
    static constexpr qint64 kDefaultHeaderBytes = 64 * 1024;
    static constexpr qint64 kDefaultHeaderLine = 8 * 1024;
    qint64 MaxHeaderBytes = kDefaultHeaderBytes;
    qint64 MaxHeaderLine = kDefaultHeaderLine;
};

class CHttpFetch : public QObject
{
    Q_OBJECT
public:
    // The time a transfer may stand still before it is given up.
    static constexpr int kDefaultTimeoutMs = HttpFetchLimits::kDefaultStallMs;

    using Done = std::function<void(const HttpFetchResult &result)>;

    // The certificates a server's chain must end in; empty (the default) = the system's store.
    // Tests put in their own server's certificate, so that it is the only one trusted.
    static void SetTrustedCertificates(const QList<QSslCertificate> &certificates);
    static QList<QSslCertificate> TrustedCertificates();

    // Starts a GET of an https url (any other is refused unread) with the given Accept header
    // (User-Agent "GetWebFile/1.0", nothing cached); the body goes into sink as it arrives, in
    // blocks of at most 1024 bytes, written from the transfer's thread: the caller leaves sink
    // alone until done. done runs once, from the event loop, and the fetch then deletes itself;
    // the caller keeps sink open until then. Deleting the fetch or its parent abandons it
    // without a call (the transfer's thread sees that within 50 ms and is joined).
    // A body beyond the limits' most, or beyond its own Content-Length, is cut off there (what
    // passed is never written) and the transfer fails, as it does once its deadline passed or
    // its headers passed their bounds.
    static CHttpFetch *Get(const QUrl &url, const QByteArray &accept, QIODevice *sink, const HttpFetchLimits &limits,
                           QObject *parent, Done done);

    ~CHttpFetch() override;

private:
    struct Transfer;
    CHttpFetch(QObject *parent);
    void Start(const QUrl &url, const QByteArray &accept, QIODevice *sink, const HttpFetchLimits &limits);
    // On the event loop once the transfer's thread has ended.
    void OnTransferEnded();
    void Deliver();

    Done m_done;
    std::unique_ptr<Transfer> m_transfer;
    HttpFetchResult m_result;
};
