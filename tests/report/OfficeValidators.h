#pragma once
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The independent readers the report tests hold every written document against: Python's
// openpyxl and python-docx, and LibreOffice converting headless. A missing one is a test
// failure with the reason in why, never a skip.

// Runs a Python script (its source) over the files; it prints one JSON object.
bool RunPythonValidator(const QByteArray &script, const QStringList &files, QJsonObject &result, QString &why);

// Converts all files in one LibreOffice run, with a profile of its own in a temporary
// folder, into outDir. filter is what --convert-to takes.
bool ConvertWithLibreOffice(const QStringList &files, const QString &filter, const QString &outDir, QString &why);
