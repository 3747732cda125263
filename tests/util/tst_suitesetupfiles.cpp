/*
 * Checks the import of registry-data text and the reading of the version ini. Single lines go
 * through ParseRegDataLine as plain calls; a whole UTF-16 text goes through ImportRegData, after
 * which the shared and the own profile behind TsrProfile are compared. That profile object is
 * shared state: a SharedProfileScope switches it, and the import must leave it on the own one. The
 * ini cases write raw bytes into a temporary folder and read them back by path.
 */
#include "TestSupport.h"

#include "util/AppProfile.h"
#include "util/SuiteSetupFiles.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

namespace {

using Kind = RegDataLine::Kind;
// Ends with a slash because the placeholder is replaced with nothing put between: [INSTALLDIR]Help
// becomes /opt/quadrel/Help.
const QString kFolder = QStringLiteral("/opt/quadrel/");

// Puts the low byte first, so 'A' becomes 41 00. It adds no byte-order mark; a caller that wants
// one puts U+FEFF in front of the text, which comes out as FF FE.
QByteArray Utf16Le(const QString &text)
{
    QByteArray out;
    for (QChar c : text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

QString Shared(const QString &section, const QString &entry)
{
    SharedProfileScope shared;
    return TsrProfile().GetProfileString(section, entry, QStringLiteral("<none>"));
}

TEST(RegDataLine, Forms)
{
    struct Case
    {
        const char *line;
        Kind kind;
        const char *name;     // or the section
        const char *text;
        uint32_t number;
    };
    // Numbers are hexadecimal with or without the dword: prefix, so 2a is 42. Nine digits, no
    // digits or a stray letter make the line Bad instead of giving a shortened number. Of two
    // [INSTALLDIR] in one text, the first alone is replaced.
    const Case cases[] = {
        {"[Settings]", Kind::Section, "Settings", "", 0},
        {"  [Instrument]", Kind::Section, "Instrument", "", 0},
        {"\xEF\xBB\xBF[Settings]", Kind::Section, "Settings", "", 0},   // a byte-order mark in front
        {"Windows Registry Editor Version 5.00", Kind::Ignored, "", "", 0},
        {"; a comment", Kind::Ignored, "", "", 0},
        {"", Kind::Ignored, "", "", 0},
        {R"("ResetRegistry"="No")", Kind::String, "ResetRegistry", "No", 0},
        {R"("Name" "value")", Kind::String, "Name", "value", 0},   // the '=' is optional
        {R"("Folder"="C:\\Quadrel\\Data")", Kind::String, "Folder", R"(C:\Quadrel\Data)", 0},
        {R"("Title"="say \"hi\" now")", Kind::String, "Title", R"(say "hi" now)", 0},
        {R"("Help"="[INSTALLDIR]Help")", Kind::String, "Help", "/opt/quadrel/Help", 0},
        {R"("Two"="[INSTALLDIR]a;[INSTALLDIR]b")", Kind::String, "Two", "/opt/quadrel/a;[INSTALLDIR]b", 0},
        {R"("DistType"=dword:00000002)", Kind::Number, "DistType", "", 2},
        {R"("Mask"=dword:ff000010)", Kind::Number, "Mask", "", 0xff000010u},
        {R"("Letters"=dword:abcdef01)", Kind::Number, "Letters", "", 0xabcdef01u},
        {R"("Bare"=2a)", Kind::Number, "Bare", "", 0x2a},
        {R"("Bad"=dword:12zz)", Kind::Bad, "Bad", "", 0},
        {R"("Long"=dword:123456789)", Kind::Bad, "Long", "", 0},
        {R"("Empty"=dword:)", Kind::Bad, "Empty", "", 0},
        {R"("Open)", Kind::Bad, "", "", 0},
        {"[Open", Kind::Bad, "", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const RegDataLine parsed = ParseRegDataLine(QString::fromUtf8(c.line), kFolder);
        EXPECT_EQ(parsed.LineKind, c.kind);
        if (c.kind == Kind::Section) {
            EXPECT_EQ(parsed.Section, QString::fromUtf8(c.name));
        }
        // Names are compared for these two kinds alone; the names in the Bad rows serve the reader
        // of the table. A Bad line must instead bring a Problem text.
        if (c.kind == Kind::String || c.kind == Kind::Number) {
            EXPECT_EQ(parsed.Name, QString::fromUtf8(c.name));
        }
        if (c.kind == Kind::String) {
            EXPECT_EQ(parsed.Text, QString::fromUtf8(c.text));
        }
        if (c.kind == Kind::Number) {
            EXPECT_EQ(parsed.Number, c.number);
        }
        if (c.kind == Kind::Bad) {
            EXPECT_FALSE(parsed.Problem.isEmpty());
        }
    }
}

TEST(RegDataLine, NamesAndTextsAreKeptTo255Characters)
{
    // 300 characters are past the limit of 255. The name and the text are cut separately, and the
    // line still counts as a String, not as Bad.
    const QString longText(300, u'x');
    const RegDataLine parsed = ParseRegDataLine(u'"' + longText + QStringLiteral("\"=\"") + longText + u'"', kFolder);
    ASSERT_EQ(parsed.LineKind, Kind::String);
    EXPECT_EQ(parsed.Name.size(), kRegDataNameLimit);
    EXPECT_EQ(parsed.Text.size(), kRegDataNameLimit);
}

class RegDataImport : public AppTest
{
};

TEST_F(RegDataImport, WritesTheSharedProfileAndMarksTheResetDone)
{
    {
        // The inner block ends the scope before the import, so the import starts with the own
        // profile current, which the check of Current() afterwards relies on.
        SharedProfileScope shared;
        TsrProfile().WriteProfileString("Settings", "ResetRegistry", "Yes");
    }
    const QString text = QString(QChar(0xFEFF)) + QStringLiteral(
        "Windows Registry Editor Version 5.00\r\n"
        "\r\n"
        "[Settings]\r\n"
        "\"AppDirectory\"=\"[INSTALLDIR]Programs\"\r\n"
        "\"DistType\"=dword:00000002\n"          // LF only: the line still ends at the next CR
        "\r\n"
        "\"Broken\"=dword:xyz\r\n"
        "[Instrument]\r\n"
        "\"ExFunction\"=dword:ffffffff\r\n"
        "\"Quote\"=\"a \\\"b\\\" c\"");          // the last line has no end
    QByteArray bytes = Utf16Le(text);
    // The buffer reads from bytes through a pointer, so bytes must outlive it.
    QBuffer file(&bytes);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const RegDataImportResult result = ImportRegData(file, kFolder);
    // AppDirectory, DistType, ExFunction and Quote. The broken number is left out, and so is the
    // reset mark, which the import writes by itself.
    EXPECT_EQ(result.Written, 4);
    ASSERT_EQ(result.Skipped.size(), 1);
    EXPECT_TRUE(result.Skipped.first().startsWith(QStringLiteral("line 6:"))) << result.Skipped.first().toStdString();
    EXPECT_EQ(TsrProfile().Current(), CAppProfile::Which::Own);
    EXPECT_EQ(Shared("Settings", "AppDirectory"), QStringLiteral("/opt/quadrel/Programs"));
    {
        SharedProfileScope shared;
        EXPECT_EQ(TsrProfile().GetProfileInt("Settings", "DistType", 0), 2);
        // The profile hands numbers back as signed int, so ffffffff reads as -1.
        EXPECT_EQ(TsrProfile().GetProfileInt("Instrument", "ExFunction", 0), -1);
    }
    EXPECT_EQ(Shared("Instrument", "Quote"), QStringLiteral("a \"b\" c"));
    EXPECT_EQ(Shared("Settings", "ResetRegistry"), QStringLiteral("No"));
    // Nothing of it reaches the own profile.
    EXPECT_TRUE(TsrProfile().GetProfileString("Settings", "AppDirectory").isEmpty());
}

// ---------------------------------------------------------------------------------------------

class QuadrelIni : public ::testing::Test
{
protected:
    // Truncate drops what the previous case wrote, so a longer file leaves no tail. The file is
    // flushed and closed when f goes out of scope, before the caller opens the path.
    QString Write(const QByteArray &bytes)
    {
        const QString path = dir.filePath(kQuadrelIniFileName);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(QuadrelIni, Versions)
{
    struct Case
    {
        QByteArray bytes;
        const char *version;
        const char *date;
    };
    // Minor is padded to two digits and Build to four: 3, 7, 21 gives 3.07.0021. Missing numbers
    // count as 0, case and blanks around a key do not matter, and 5x reads as 5.
    const Case cases[] = {
        {"[Quadrel]\r\nMajor=3\r\nMinor=7\r\nBuild=21\r\nInstallDate=2024-05-01\r\n", "3.07.0021", "2024-05-01"},
        {"[Other]\nMajor=9\n[quadrel]\n major = 1 \nbuild=5x\n", "1.00.0005", ""},
        {"; nothing here\n", "0.00.0000", ""},
        {Utf16Le(QString(QChar(0xFEFF)) + QStringLiteral("[Quadrel]\r\nMajor=2\r\nInstallDate=\"ayer\"\r\n")), "2.00.0000", "ayer"},
        {"[Quadrel]\nInstallDate=" + QByteArray(80, 'd') + "\n", "0.00.0000", nullptr},
    };
    for (const Case &c : cases) {
        const SuiteVersionInfo info = ReadQuadrelIni(Write(c.bytes));
        SCOPED_TRACE(c.version);
        EXPECT_TRUE(info.Found);
        EXPECT_EQ(info.VersionText(), QString::fromLatin1(c.version));
        // A null date stands for the cut one: 80 times 'd' in the file must come back as
        // kInstallDateLimit characters.
        const QString date = c.date ? QString::fromLatin1(c.date) : QString(kInstallDateLimit, u'd');
        EXPECT_EQ(info.InstallDate, date);
    }
}

TEST_F(QuadrelIni, MissingFileIsToldApart)
{
    // Gives the same version text as a file without entries, so Found is what separates the two.
    const SuiteVersionInfo info = ReadQuadrelIni(dir.filePath(QStringLiteral("none.ini")));
    EXPECT_FALSE(info.Found);
    EXPECT_EQ(info.VersionText(), QStringLiteral("0.00.0000"));
}

} // namespace
