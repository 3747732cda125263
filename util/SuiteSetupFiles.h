#pragma once
// The two files the suite's installer leaves in the program folder: "RegData.reg", the
// registry defaults imported into the shared profile when the suite program cannot register
// them itself, and "Quadrel.ini", the installed suite version.

#include <QString>
#include <QStringList>

#include <cstdint>

class QIODevice;

inline const QString kRegDataFileName = QStringLiteral("RegData.reg");
inline const QString kQuadrelIniFileName = QStringLiteral("Quadrel.ini");

// "RegData.reg": UTF-16LE lines of a registry export. Limits of the old reader's buffers.
inline constexpr int kRegDataLineLimit = 1024;
inline constexpr int kRegDataNameLimit = 255;

struct RegDataLine
{
    enum class Kind { Ignored, Section, String, Number, Bad };
    Kind LineKind = Kind::Ignored;
    QString Section;       // Section lines: the new current section
    QString Name;          // String and Number lines
    QString Text;          // String lines
    std::uint32_t Number = 0;
    QString Problem;       // Bad lines: why the line was left out
};

// One line as read from the file. programFolder (with its trailing separator) replaces the
// first "[INSTALLDIR]" of a string value.
RegDataLine ParseRegDataLine(const QString &line, const QString &programFolder);

struct RegDataImportResult
{
    int Written = 0;
    QStringList Skipped;   // "line N: why", for lines that looked like values but were not
};

// Reads the open file to its end and writes every value into the shared profile (sections
// are profile sections), then ResetRegistry = "No". The own profile is in force afterwards.
RegDataImportResult ImportRegData(QIODevice &file, const QString &programFolder);

// "Quadrel.ini", section "Quadrel".
struct SuiteVersionInfo
{
    bool Found = false;    // the file could be read
    int Major = 0;
    int Minor = 0;
    int Build = 0;
    QString InstallDate;   // at most 64 characters
    // "%d.%02d.%04d"
    QString VersionText() const;
};
inline constexpr int kInstallDateLimit = 64;

SuiteVersionInfo ReadQuadrelIni(const QString &path);
