#pragma once
// The program's pictures come from the desktop's freedesktop icon theme, with the Breeze theme
// (installed by scripts/setup) as the fallback wherever the desktop's own theme has no such
// picture or there is no desktop theme at all.

#include <QIcon>
#include <QString>

#include <functional>

inline constexpr const char *kFallbackIconTheme = "breeze";

// Makes the fallback theme the application's; done once at start, and by ThemeIcon itself.
void UseProgramIconTheme();

// The theme's picture of that name; the painted one when no theme has it.
QIcon ThemeIcon(const QString &name, const std::function<QIcon()> &painted = {});
