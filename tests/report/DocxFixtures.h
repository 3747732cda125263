#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

#include <random>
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

// A document body whose keys, parts of keys and stray braces lie in runs inside hyperlinks,
// insertions, deletions, smart tags, content controls and simple fields, some nested, and its
// twin: the same runs side by side in their paragraphs, the wrapping elements and the deleted
// runs left out. Drawn from rng; keys are those of SpanningKeyLists.
struct SpanningBody
{
    QByteArray body;
    QByteArray flat;
};
SpanningBody SpanningKeysBody(std::mt19937 &rng);
// The report lists and a few more keys (A, C of several lines, X with markup characters, the
// table Tbl).
void SpanningKeyLists(DOCX &docx);
// The text of a part as a reader sees it: the texts of its w:t elements, "\n" for a w:br,
// "¶" at each paragraph's end; blanks at a text's ends only where it keeps them (xml:space). With marked, also the deleted texts, and each wrapping element
// as "[name:" ... "]"; unmarked, a w:br with attributes (the random templates' own, which a key
// joined over side-by-side runs drops) counts for nothing. Empty with ok false when the part is no well-formed XML.
QString ReadText(const QByteArray &xml, bool marked, bool *ok = nullptr);
