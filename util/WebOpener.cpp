#include "util/WebOpener.h"

#include <QDesktopServices>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcWeb, "tsr.web", QtWarningMsg)

namespace {
DesktopOpener g_opener;
} // namespace

void SetDesktopOpener(DesktopOpener opener) { g_opener = std::move(opener); }

bool OpenWithDesktop(const QUrl &url)
{
    if (g_opener)
        return g_opener(url);
    return QDesktopServices::openUrl(url);
}

QUrl WebPageUrl(const QString &address)
{
    const QString text = address.trimmed();
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return QUrl();
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return QUrl();
    if (url.host().isEmpty())
        return QUrl();
    return url;
}

bool IsWebPageAddress(const QString &address) { return WebPageUrl(address).isValid(); }

bool OpenWebPage(const QString &address)
{
    const QUrl url = WebPageUrl(address);
    if (!url.isValid()) {
        qCWarning(lcWeb) << "not a web page, not opened:" << address.left(200);
        return false;
    }
    return OpenWithDesktop(url);
}
