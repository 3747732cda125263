#pragma once
#include <QString>
#include <QUrl>

#include <functional>

// The one way the program hands an address to the desktop. Web pages come from texts the
// program does not control (the update server's versions text, string-table addresses), so a
// web page opens only when it is an http or https address with a host; anything else (a
// local path, file:, a program, another scheme) is refused.

// Opens URLs with the desktop's programs; tests put in one that records.
using DesktopOpener = std::function<bool(const QUrl &)>;
void SetDesktopOpener(DesktopOpener opener);   // empty = QDesktopServices::openUrl

// Hands a URL to the desktop as it stands (documents and folders as file: URLs).
bool OpenWithDesktop(const QUrl &url);

// The address as a web page: an http(s) URL with a host, else an invalid URL.
QUrl WebPageUrl(const QString &address);
bool IsWebPageAddress(const QString &address);

// Opens a web page in the browser; false (nothing opened) when the address is not one.
bool OpenWebPage(const QString &address);
