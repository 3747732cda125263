#include "app/HttpFetch.h"

#include <QIODevice>
#include <QMetaObject>
#include <QTimer>

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

constexpr qint64 kBlock = 1024;
// The transfer's thread looks at its cancel at least this often.
constexpr int kPollMs = 50;
constexpr int kMostRedirects = 10;
QList<QSslCertificate> g_trusted;

void InitCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A body of no stated length ends where the connection ends, and anyone on the way can end a
// connection: only TLS's own close (close_notify) says the server ended it. libcurl reads an
// end without one as any other, so the alert is watched for on OpenSSL's side; only with
// libcurl on OpenSSL is the context an SSL_CTX.
bool TlsBackendIsOpenSsl()
{
    const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
    return info && info->ssl_version && std::string_view(info->ssl_version).starts_with("OpenSSL/");
}

bool IsRedirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

bool IsHttps(const QUrl &url) { return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0; }

// A redirect is followed on the address's own scheme, host and port only, never with user info.
bool SameOrigin(const QUrl &next, const QUrl &origin)
{
    return next.isValid() && IsHttps(next) && next.userInfo().isEmpty()
           && next.host().compare(origin.host(), Qt::CaseInsensitive) == 0 && next.port(443) == origin.port(443);
}

} // namespace

// What the transfer's thread works with. Everything above the thread is set before it starts
// and only read by it; the rest is its own until it ended (the join orders it for the reader).
struct CHttpFetch::Transfer
{
    QUrl url;
    std::string accept;
    HttpFetchLimits limits;
    QByteArray trustedPem;
    QIODevice *sink = nullptr;
    CURLM *multi = nullptr;
    std::atomic<bool> cancelled{false};
    std::thread thread;

    HttpFetchResult result;
    QString stopReason;
    bool writeFailed = false;
    Clock::time_point lastActivity;
    qint64 headerBytes = 0;
    // The reply under way.
    long status = 0;
    qint64 expected = -1;
    qint64 received = 0;
    QByteArray encoding;
    QByteArray location;
    bool chunked = false;
    bool closeNotified = false;   // the server closed TLS after this reply
    char errorText[CURL_ERROR_SIZE] = {};

    ~Transfer()
    {
        cancelled = true;
        if (multi)
            curl_multi_wakeup(multi);
        if (thread.joinable())
            thread.join();
        if (multi)
            curl_multi_cleanup(multi);
    }

    void Run();
    bool Configure(CURL *easy, const QUrl &address, curl_slist *head, Clock::time_point deadline);
    CURLcode Perform(CURL *easy, Clock::time_point deadline);
    bool Stop(const QString &reason)
    {
        stopReason = reason;
        return false;
    }
    bool TakeHeader(QByteArrayView line);
    bool TakeBody(const char *data, qint64 size);

    static size_t HeaderCallback(char *data, size_t size, size_t count, void *self)
    {
        const qint64 n = qint64(size * count);
        return static_cast<Transfer *>(self)->TakeHeader(QByteArrayView(data, n)) ? size * count : 0;
    }
    static CURLcode WatchTlsAlerts(CURL *, void *context, void *self)
    {
        SSL_CTX_set_msg_callback(static_cast<SSL_CTX *>(context), &Transfer::TlsMessage);
        SSL_CTX_set_msg_callback_arg(static_cast<SSL_CTX *>(context), self);
        return CURLE_OK;
    }
    static void TlsMessage(int sent, int, int type, const void *bytes, size_t size, SSL *, void *self)
    {
        if (!sent && type == SSL3_RT_ALERT && size == 2 && static_cast<const unsigned char *>(bytes)[1] == SSL_AD_CLOSE_NOTIFY)
            static_cast<Transfer *>(self)->closeNotified = true;
    }
    static size_t WriteCallback(char *data, size_t size, size_t count, void *self)
    {
        return static_cast<Transfer *>(self)->TakeBody(data, qint64(size * count)) ? size * count : 0;
    }
};

bool CHttpFetch::Transfer::TakeHeader(QByteArrayView line)
{
    if (cancelled)
        return false;
    lastActivity = Clock::now();
    // libcurl hands over whole lines only; a line that never ends it holds up to its own bound
    // (CURL_MAX_HTTP_HEADER) and then fails the transfer.
    headerBytes += line.size();
    if (headerBytes > limits.MaxHeaderBytes)
        return Stop(QStringLiteral("headers past %1 bytes").arg(limits.MaxHeaderBytes));
    if (line.size() > limits.MaxHeaderLine)
        return Stop(QStringLiteral("a header line of %1 bytes, more than %2").arg(line.size()).arg(limits.MaxHeaderLine));
    if (line.startsWith("HTTP/")) {
        // A new reply (an interim one, a redirect's or the last).
        const QByteArrayView rest = line.sliced(std::min<qsizetype>(line.size(), line.indexOf(' ') + 1));
        status = rest.first(std::min<qsizetype>(3, rest.size())).toInt();
        expected = -1;
        received = 0;
        encoding.clear();
        location.clear();
        chunked = false;
        closeNotified = false;
        return true;
    }
    const QByteArrayView text = line.trimmed();
    if (text.isEmpty()) {
        // The end of a reply's headers: a body larger than allowed, or one packed although it was
        // asked for as it stands (its length would say nothing of what it unpacks to), is
        // refused before a byte of it is read.
        if ((status >= 100 && status < 200) || (IsRedirect(status) && !location.isEmpty()))
            return true;
        if (limits.MaxBytes >= 0 && expected > limits.MaxBytes)
            return Stop(QStringLiteral("announces %1 bytes, more than %2").arg(expected).arg(limits.MaxBytes));
        if (!encoding.isEmpty() && encoding != "identity")
            return Stop(QStringLiteral("body sent as %1").arg(QString::fromLatin1(encoding.left(40))));
        return true;
    }
    const qsizetype colon = text.indexOf(':');
    if (colon <= 0)
        return true;
    const QByteArray name = text.first(colon).trimmed().toByteArray().toLower();
    const QByteArrayView value = text.sliced(colon + 1).trimmed();
    if (name == "content-length") {
        bool ok = false;
        const qint64 length = value.toLongLong(&ok);
        expected = ok && length >= 0 ? length : -1;
    } else if (name == "content-encoding") {
        encoding = value.toByteArray().toLower();
    } else if (name == "location") {
        location = value.toByteArray();
    } else if (name == "transfer-encoding") {
        chunked = value.toByteArray().toLower().contains("chunked");
    }
    return true;
}

bool CHttpFetch::Transfer::TakeBody(const char *data, qint64 size)
{
    if (cancelled)
        return false;
    lastActivity = Clock::now();
    qint64 allowed = limits.MaxBytes;
    if (expected >= 0 && (allowed < 0 || expected < allowed))
        allowed = expected;
    // Nothing past the bound is taken, and the transfer ends there.
    if (allowed >= 0 && received + size > allowed)
        return Stop(allowed == expected ? QStringLiteral("more than the %1 bytes announced").arg(allowed)
                                        : QStringLiteral("more than %1 bytes").arg(allowed));
    received += size;
    // Only the final reply's body is kept, never an error page's or a redirect's.
    if (status != 200)
        return true;
    for (qint64 at = 0; at < size; at += kBlock) {
        const qint64 n = std::min(kBlock, size - at);
        if (sink->write(data + at, n) != n) {
            writeFailed = true;
            return false;
        }
    }
    return true;
}

bool CHttpFetch::Transfer::Configure(CURL *easy, const QUrl &address, curl_slist *head, Clock::time_point deadline)
{
    const QByteArray encoded = address.toEncoded();
    bool ok = curl_easy_setopt(easy, CURLOPT_URL, encoded.constData()) == CURLE_OK;
    // Only https, also where a server would send the transfer.
    ok = ok && curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
    // Redirects are followed here, once their address was checked.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "GetWebFile/1.0");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, head);
    // The body as it stands: nothing is inflated.
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // No proxy from the environment: the address is reached as it stands.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NETRC, long(CURL_NETRC_IGNORED));
    ok = ok && curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    if (!trustedPem.isEmpty()) {
        curl_blob blob{const_cast<char *>(trustedPem.constData()), size_t(trustedPem.size()), CURL_BLOB_COPY};
        ok = ok && curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
        // Those certificates alone: not the system's bundle or folder besides.
        curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
    if (TlsBackendIsOpenSsl()) {
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Transfer::WatchTlsAlerts);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);
    }
    if (limits.MaxBytes >= 0)
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limits.MaxBytes));
    if (limits.StallMs > 0)
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(limits.StallMs));
    if (deadline != Clock::time_point::max()) {
        // libcurl's own time limit backs the one this thread keeps (which comes first, with its
        // own reason).
        const auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now()).count();
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(std::max<qint64>(1, left) + 1000));
    }
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::HeaderCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::WriteCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    return ok;
}

CURLcode CHttpFetch::Transfer::Perform(CURL *easy, Clock::time_point deadline)
{
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        Stop(QStringLiteral("the transfer could not be started"));
        return CURLE_FAILED_INIT;
    }
    lastActivity = Clock::now();
    CURLcode code = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            Stop(QStringLiteral("the transfer failed"));
            break;
        }
        bool ended = false;
        int queued = 0;
        while (CURLMsg *message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                code = message->data.result;
                ended = true;
            }
        }
        if (ended || !stopReason.isEmpty())
            break;
        if (cancelled) {
            Stop(QStringLiteral("abandoned"));
            break;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            Stop(QStringLiteral("not done within %1 ms").arg(limits.DeadlineMs));
            break;
        }
        if (limits.StallMs > 0 && now - lastActivity >= Ms(limits.StallMs)) {
            Stop(QStringLiteral("nothing came for %1 ms").arg(limits.StallMs));
            break;
        }
        curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
    }
    curl_multi_remove_handle(multi, easy);
    return code;
}

void CHttpFetch::Transfer::Run()
{
    CURL *easy = curl_easy_init();
    curl_slist *head = nullptr;
    for (const std::string &line : {"Accept: " + accept, std::string("Accept-Encoding: identity"),
                                    std::string("Cache-Control: no-cache"), std::string("Pragma: no-cache")}) {
        curl_slist *more = curl_slist_append(head, line.c_str());
        if (!more) {
            curl_slist_free_all(head);
            head = nullptr;
            break;
        }
        head = more;
    }
    const Clock::time_point deadline = limits.DeadlineMs > 0 ? Clock::now() + Ms(limits.DeadlineMs) : Clock::time_point::max();
    CURLcode code = CURLE_FAILED_INIT;
    QUrl address = url;
    if (!easy || !head)
        Stop(QStringLiteral("the transfer could not be set up"));
    for (int hop = 0; stopReason.isEmpty(); ++hop) {
        errorText[0] = 0;
        if (!Configure(easy, address, head, deadline)) {
            Stop(QStringLiteral("the transfer could not be set up"));
            break;
        }
        code = Perform(easy, deadline);
        if (!stopReason.isEmpty() || code != CURLE_OK || !IsRedirect(status) || location.isEmpty())
            break;
        const QUrl next = address.resolved(QUrl::fromEncoded(location));
        if (!SameOrigin(next, url))
            Stop(QStringLiteral("redirected off the address's origin, to %1").arg(next.toString().left(200)));
        else if (hop >= kMostRedirects)
            Stop(QStringLiteral("more than %1 redirects").arg(kMostRedirects));
        address = next;
    }
    result.Status = int(status);
    result.Expected = expected;
    result.Received = received;
    if (!stopReason.isEmpty())
        result.Error = stopReason;
    else if (writeFailed)
        result.Error = QStringLiteral("the body could not be stored");
    else if (code != CURLE_OK)
        result.Error = QString::fromLatin1(errorText[0] ? errorText : curl_easy_strerror(code));
    else if (status != 200)
        result.Error = QStringLiteral("HTTP status %1").arg(status);
    else if (expected >= 0 && received != expected)
        result.Error = QStringLiteral("%1 of %2 bytes received").arg(received).arg(expected);
    else if (expected < 0 && !chunked && !closeNotified)
        result.Error = QStringLiteral("no length given, and the connection dropped without TLS's close");
    else
        result.Complete = true;
    curl_slist_free_all(head);
    if (easy)
        curl_easy_cleanup(easy);
}

// ---------------------------------------------------------------------------------------------

void CHttpFetch::SetTrustedCertificates(const QList<QSslCertificate> &certificates) { g_trusted = certificates; }

QList<QSslCertificate> CHttpFetch::TrustedCertificates() { return g_trusted; }

CHttpFetch::CHttpFetch(QObject *parent) : QObject(parent) {}

CHttpFetch::~CHttpFetch()
{
    // An abandoned transfer stops here, unheard: its thread sees the cancel at once and ends.
    m_done = nullptr;
    m_transfer.reset();
}

CHttpFetch *CHttpFetch::Get(const QUrl &url, const QByteArray &accept, QIODevice *sink, const HttpFetchLimits &limits,
                            QObject *parent, Done done)
{
    auto *fetch = new CHttpFetch(parent);
    fetch->m_done = std::move(done);
    fetch->Start(url, accept, sink, limits);
    return fetch;
}

void CHttpFetch::Start(const QUrl &url, const QByteArray &accept, QIODevice *sink, const HttpFetchLimits &limits)
{
    // Plain http can be changed by anyone on the way (a hotel network, a false name server); a
    // user name in the address would be sent to whoever answers.
    QString refused;
    if (!url.isValid() || !IsHttps(url) || url.host().isEmpty() || !sink)
        refused = QStringLiteral("not an https address");
    else if (!url.userInfo().isEmpty())
        refused = QStringLiteral("an address with user info");
    InitCurlOnce();
    auto transfer = std::make_unique<Transfer>();
    if (refused.isEmpty() && !(transfer->multi = curl_multi_init()))
        refused = QStringLiteral("the transfer could not be set up");
    if (!refused.isEmpty()) {
        m_result.Error = refused;
        // The verdict always comes from the event loop, never inside the call that asked.
        QTimer::singleShot(0, this, &CHttpFetch::Deliver);
        return;
    }
    transfer->url = url;
    transfer->accept = accept.toStdString();
    transfer->limits = limits;
    for (const QSslCertificate &certificate : g_trusted)
        transfer->trustedPem += certificate.toPem();
    transfer->sink = sink;
    m_transfer = std::move(transfer);
    m_transfer->thread = std::thread([this, transfer = m_transfer.get()] {
        transfer->Run();
        // This object outlives the thread (its end joins it); a call posted to it goes with it.
        QMetaObject::invokeMethod(this, &CHttpFetch::OnTransferEnded, Qt::QueuedConnection);
    });
}

void CHttpFetch::OnTransferEnded()
{
    if (!m_transfer)
        return;
    // The thread has nothing left to do but return.
    m_transfer->thread.join();
    m_result = m_transfer->result;
    m_transfer.reset();
    Deliver();
}

void CHttpFetch::Deliver()
{
    // Once only; what done does may delete the parent, so the fetch is let go first.
    Done done = std::move(m_done);
    m_done = nullptr;
    const HttpFetchResult result = m_result;
    setParent(nullptr);
    deleteLater();
    if (done)
        done(result);
}
