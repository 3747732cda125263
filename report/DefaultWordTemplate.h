#pragma once
// The program's own Word report template: an A4 document with the report's keys (session and
// instrument texts, operator and site, the channel and measurement tables, the chart and the
// user's picture), installed where the user has no template of their own.

#include <QString>

inline constexpr const char *kDefaultWordTemplateName = "Informe de la sesión.docx";

// Writes the template package; false when it could not be written (nothing is left then).
bool WriteDefaultWordTemplate(const QString &path);
