#pragma once
// Where the report templates are and which files of that folder are templates.

#include <QString>
#include <QStringList>

// Shared Settings\TemplateDirectory (or, when empty, its default under the user's data
// location) without a trailing separator, then a separator and the product folder (message 138).
QString ReportTemplateFolder();
// A folder without any Word template gets the program's own (made when missing); true when
// it was written.
bool InstallDefaultWordTemplate(const QString &folder);
// The file-name part of a stored template name (after its last '\' or '/').
QString TemplateFileNamePart(const QString &name);
// True for a zip archive that holds a Word document (its content types and word/document.xml).
bool IsWordTemplatePackage(const QString &path);
// File names (no folder) in ascending case-sensitive order: "*.qdt" for the suite report;
// for Word, "*.docx" and the "*.zip" files that are Word templates (never renamed).
QStringList ListSuiteTemplates(const QString &folder);
QStringList ListWordTemplates(const QString &folder);
// The Word template a report takes unless the user picks another: the file-name part of the
// shared InstTsr\DefaultDocxTemplate, else the folder's first "*.docx", else its first Word
// package; empty when the folder holds none. One rule for the dialog and the all-checked run.
QString DefaultWordTemplateName(const QString &folder);
// The message for a folder without any suite template ("*.qdt"): names the folder and the
// setting that moves it.
QString NoSuiteTemplateText(const QString &folder);
// The comment file of a template: its name with the extension replaced by ".qtc", in the
// template folder (never the current directory).
QString TemplateCommentPath(const QString &folder, const QString &templateName);
