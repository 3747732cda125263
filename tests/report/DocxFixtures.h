#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

class DOCX;

using PackageParts = QList<std::pair<QString, QByteArray>>;

// Writes a zip package with libzip directly, so the fixtures do not rest on CZip.
bool WritePackage(const QString &path, const PackageParts &parts);
PackageParts ReadPackage(const QString &path);
QByteArray PartOf(const PackageParts &parts, const QString &name);
bool IsWellFormedXml(const QByteArray &xml);

// The word-processing namespaces of a document or header root.
QByteArray DocumentXml(const QByteArray &body);
QByteArray PngBytes(int width, int height);

// A template with each placeholder kind, its own picture (word/media/image1.png, rId31),
// a header part with a key, a binary part named like a header, a part in a folder of its
// own, an empty part, and XML parts that end in a line break.
PackageParts ReportTemplate();
// The substitution lists ReportTemplate's keys are filled from.
void FillReportLists(DOCX &docx);
