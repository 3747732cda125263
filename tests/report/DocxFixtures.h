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
// Adds `count` parts customXml/part<i>.xml to a package, stored (no deflate set up for each),
// every other one empty.
bool AddStoredParts(const QString &path, qsizetype count);

// One entry of a package written byte by byte: its name, its raw deflate data and CRC, and
// the sizes its headers declare (a crafted package may declare what it likes).
struct RawEntry
{
    QByteArray name;
    QByteArray deflated;
    quint32 crc = 0;
    quint64 size = 0;            // what the data inflates to
    qint64 declaredSize = -1;    // what the headers say; -1: the real size
};
RawEntry DeflatedEntry(const QString &name, const QByteArray &data);
// `zeros` zero bytes, deflated in 1 MiB pieces joined into one stream (cheap to make at any size).
RawEntry ZeroBomb(const QString &name, quint64 zeros);
// Writes the entries as they are: names twice, or sizes that lie, included.
bool WriteRawPackage(const QString &path, const QList<RawEntry> &entries);
QList<RawEntry> RawParts(const PackageParts &parts);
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
