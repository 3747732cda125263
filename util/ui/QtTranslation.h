#pragma once
#include <QString>

// Qt's own texts (standard buttons, message boxes, file dialogs, the wizard's buttons) in the
// program's language, Spanish, whatever the system's locale. The program calls it once at
// start-up; tests and the screenshot tool call it too. Installing again changes nothing.
// True when the translation is in place.
bool InstallQtTranslation();

// Where Qt's translation files are looked for.
QString QtTranslationFolder();
