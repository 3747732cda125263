#include "app/HttpFetch.h"

#include <QBuffer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

namespace {
constexpr qint64 kBlock = 1024;
QList<QSslCertificate> g_trusted;
} // namespace

void CHttpFetch::SetTrustedCertificates(const QList<QSslCertificate> &certificates) { g_trusted = certificates; }

QList<QSslCertificate> CHttpFetch::TrustedCertificates() { return g_trusted; }

HttpFetchResult CHttpFetch::Get(const QUrl &url, const QByteArray &accept, QIODevice &sink) const
{
    HttpFetchResult result;
    // Plain http can be changed by anyone on the way (a hotel network, a false name server).
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty()) {
        result.Error = QStringLiteral("not an https address");
        return result;
    }
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", "GetWebFile/1.0");
    request.setRawHeader("Accept", accept);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    if (!g_trusted.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(g_trusted);
        request.setSslConfiguration(tls);
    }
    request.setTransferTimeout(m_timeoutMs);

    QNetworkReply *reply = manager.get(request);
    bool writeFailed = false;
    auto drain = [&] {
        while (!writeFailed && reply->bytesAvailable() > 0) {
            const QByteArray block = reply->read(kBlock);
            if (block.isEmpty())
                break;
            // Only the final reply's body is kept, never an error page's.
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status != 200) {
                result.Received += block.size();
                continue;
            }
            if (sink.write(block) != block.size())
                writeFailed = true;
            result.Received += block.size();
        }
    };
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, drain);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    drain();

    result.Status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    result.Expected = length.isValid() ? length.toLongLong() : -1;
    if (reply->error() != QNetworkReply::NoError)
        result.Error = reply->errorString();
    else if (result.Status != 200)
        result.Error = QStringLiteral("HTTP status %1").arg(result.Status);
    else if (writeFailed)
        result.Error = QStringLiteral("the body could not be stored");
    else if (result.Expected >= 0 && result.Received != result.Expected)
        result.Error = QStringLiteral("%1 of %2 bytes received").arg(result.Received).arg(result.Expected);
    else
        result.Complete = true;
    delete reply;
    return result;
}

HttpFetchResult CHttpFetch::Get(const QUrl &url, const QByteArray &accept, QByteArray &body) const
{
    body.clear();
    QBuffer buffer(&body);
    buffer.open(QIODevice::WriteOnly);
    return Get(url, accept, buffer);
}
