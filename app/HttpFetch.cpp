#include "app/HttpFetch.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>


namespace {
constexpr qint64 kBlock = 1024;
// What the network layer may hold before the body is taken from it.
constexpr qint64 kReadBuffer = 64 * 1024;
QList<QSslCertificate> g_trusted;
} // namespace

void CHttpFetch::SetTrustedCertificates(const QList<QSslCertificate> &certificates) { g_trusted = certificates; }

QList<QSslCertificate> CHttpFetch::TrustedCertificates() { return g_trusted; }

CHttpFetch::CHttpFetch(QObject *parent, QIODevice *sink, Done done)
    : QObject(parent), m_sink(sink), m_done(std::move(done))
{
}

CHttpFetch::~CHttpFetch()
{
    // An abandoned transfer stops here, unheard: its reply goes with the manager, a child of this.
    m_done = nullptr;
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
    }
}

CHttpFetch *CHttpFetch::Get(const QUrl &url, const QByteArray &accept, QIODevice *sink, const HttpFetchLimits &limits,
                            QObject *parent, Done done)
{
    auto *fetch = new CHttpFetch(parent, sink, std::move(done));
    fetch->Start(url, accept, limits);
    return fetch;
}

void CHttpFetch::Start(const QUrl &url, const QByteArray &accept, const HttpFetchLimits &limits)
{
    // Plain http can be changed by anyone on the way (a hotel network, a false name server).
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty() || !m_sink) {
        m_result.Error = QStringLiteral("not an https address");
        // The verdict always comes from the event loop, never inside the call that asked.
        QTimer::singleShot(0, this, &CHttpFetch::Deliver);
        return;
    }
    m_manager = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", "GetWebFile/1.0");
    request.setRawHeader("Accept", accept);
    // Asked for as it stands: a compressed body would be inflated past every bound given here.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    if (!g_trusted.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(g_trusted);
        request.setSslConfiguration(tls);
    }
    request.setTransferTimeout(limits.StallMs);
    m_maxBytes = limits.MaxBytes;
    m_reply = m_manager->get(request);
    m_reply->setReadBufferSize(kReadBuffer);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &CHttpFetch::OnHeaders);
    connect(m_reply, &QNetworkReply::readyRead, this, &CHttpFetch::OnReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &CHttpFetch::Finish);
    if (limits.DeadlineMs > 0) {
        auto *deadline = new QTimer(this);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, this,
                [this, ms = limits.DeadlineMs] { Stop(QStringLiteral("not done within %1 ms").arg(ms)); });
        deadline->start(limits.DeadlineMs);
    }
}

qint64 CHttpFetch::Allowed() const
{
    qint64 allowed = m_maxBytes;
    if (m_result.Expected >= 0 && (allowed < 0 || m_result.Expected < allowed))
        allowed = m_result.Expected;
    return allowed;
}

void CHttpFetch::OnHeaders()
{
    if (!m_reply)
        return;
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    m_result.Expected = length.isValid() ? length.toLongLong() : -1;
    // Refused before a byte of it is read: a body larger than allowed, or one packed although
    // it was asked for as it stands (its length would say nothing of what it unpacks to).
    const QByteArray encoding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (m_maxBytes >= 0 && m_result.Expected > m_maxBytes)
        Stop(QStringLiteral("announces %1 bytes, more than %2").arg(m_result.Expected).arg(m_maxBytes));
    else if (!encoding.isEmpty() && encoding != "identity")
        Stop(QStringLiteral("body sent as %1").arg(QString::fromLatin1(encoding.left(40))));
}

void CHttpFetch::OnReadyRead()
{
    if (!Drain())
        Stop(m_stopReason);
}

void CHttpFetch::Stop(const QString &reason)
{
    if (!m_reply)
        return;
    m_stopReason = reason;
    disconnect(m_reply, nullptr, this, nullptr);
    m_reply->abort();
    Finish();
}

bool CHttpFetch::Drain()
{
    const qint64 allowed = Allowed();
    while (!m_writeFailed && m_reply->bytesAvailable() > 0) {
        const QByteArray block = m_reply->read(kBlock);
        if (block.isEmpty())
            break;
        // Nothing past the bound is taken, and the transfer ends there.
        if (allowed >= 0 && m_result.Received + block.size() > allowed) {
            m_stopReason = allowed == m_result.Expected
                               ? QStringLiteral("more than the %1 bytes announced").arg(allowed)
                               : QStringLiteral("more than %1 bytes").arg(allowed);
            return false;
        }
        m_result.Received += block.size();
        // Only the final reply's body is kept, never an error page's.
        if (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
            continue;
        if (m_sink->write(block) != block.size())
            m_writeFailed = true;
    }
    return true;
}

void CHttpFetch::Finish()
{
    if (!m_reply)
        return;
    if (m_stopReason.isEmpty())
        Drain();
    HttpFetchResult &result = m_result;
    result.Status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    result.Expected = length.isValid() ? length.toLongLong() : -1;
    if (!m_stopReason.isEmpty())
        result.Error = m_stopReason;
    else if (m_reply->error() != QNetworkReply::NoError)
        result.Error = m_reply->errorString();
    else if (result.Status != 200)
        result.Error = QStringLiteral("HTTP status %1").arg(result.Status);
    else if (m_writeFailed)
        result.Error = QStringLiteral("the body could not be stored");
    else if (result.Expected >= 0 && result.Received != result.Expected)
        result.Error = QStringLiteral("%1 of %2 bytes received").arg(result.Received).arg(result.Expected);
    else
        result.Complete = true;
    disconnect(m_reply, nullptr, this, nullptr);
    m_reply->deleteLater();
    m_reply = nullptr;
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
