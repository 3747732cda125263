#include "util/ui/ThemeIcons.h"

#include <QStandardPaths>
#include <QStringList>

void UseProgramIconTheme()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // Platforms without a desktop theme (offscreen, minimal) search only the resources; the
    // installed themes live in the XDG data folders.
    QStringList paths = QIcon::themeSearchPaths();
    bool added = false;
    for (const QString &folder :
         QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"), QStandardPaths::LocateDirectory)) {
        if (!paths.contains(folder)) {
            paths << folder;
            added = true;
        }
    }
    if (added)
        QIcon::setThemeSearchPaths(paths);
    if (QIcon::fallbackThemeName() != QLatin1String(kFallbackIconTheme))
        QIcon::setFallbackThemeName(QString::fromLatin1(kFallbackIconTheme));
    // A bare X server or the offscreen platform names no theme; the fallback then leads.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QString::fromLatin1(kFallbackIconTheme));
}

QIcon ThemeIcon(const QString &name, const std::function<QIcon()> &painted)
{
    UseProgramIconTheme();
    QIcon icon = QIcon::fromTheme(name);
    if (icon.isNull() && painted)
        return painted();
    return icon;
}
