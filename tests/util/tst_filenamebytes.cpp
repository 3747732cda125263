#include "TestSupport.h"

#include "util/FileNameBytes.h"
#include "util/IniFile.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool MakeFile(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    return fd >= 0 && ::close(fd) == 0;
}

} // namespace

// Every byte string comes back as it was, and a valid UTF-8 name is the plain text of it.
TEST(FileNameBytes, EveryNameKeepsItsBytes)
{
    const QList<QByteArray> names {"", "/datos/a.snx", "c\xE9.snx", "/t/\xFF\xFE/x", "\xC3\xA9t\xC3\xA9.snx",
                                   "\xF0\x9F\x93\x88.snx", "\xC3", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80",
                                   "a\xE2\x82"};
    for (const QByteArray &bytes : names) {
        SCOPED_TRACE(bytes.toHex().toStdString());
        EXPECT_EQ(FileNameToBytes(FileNameFromBytes(bytes)), bytes);
        if (QString::fromUtf8(bytes).toUtf8() == bytes) {
            EXPECT_EQ(FileNameFromBytes(bytes), QString::fromUtf8(bytes));
        }
    }
    QRandomGenerator random(57);
    for (int i = 0; i < 2000; ++i) {
        QByteArray bytes(int(random.bounded(1, 24)), '\0');
        for (char &b : bytes)
            b = char(random.bounded(1, 256));
        ASSERT_EQ(FileNameToBytes(FileNameFromBytes(bytes)), bytes) << bytes.toHex().toStdString();
    }
}

TEST(FileNameBytes, AMessageShowsTheBytesReadably)
{
    EXPECT_EQ(FileNameForDisplay(FileNameFromBytes("/datos/c\xE9.snx")), QStringLiteral("/datos/c\\xE9.snx"));
    EXPECT_EQ(FileNameForDisplay(FileNameFromBytes("/datos/sesi\xC3\xB3n.snx")), QStringLiteral("/datos/sesión.snx"));
}

// The recent-file list keeps such a name through the profile.
TEST(FileNameBytes, TheProfileKeepsTheName)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.ini"));
    const QString name = FileNameFromBytes("/datos/c\xE9\xFF" "1.snx");
    CIniFile out;
    out.SetValue(QStringLiteral("Recent File List"), QStringLiteral("File1"), name);
    ASSERT_TRUE(out.Save(path));
    CIniFile in;
    ASSERT_TRUE(in.Load(path));
    EXPECT_EQ(FileNameToBytes(in.Value(QStringLiteral("Recent File List"), QStringLiteral("File1"))),
              QByteArray("/datos/c\xE9\xFF" "1.snx"));
}

// A file dialog gives such a name with replacement characters: the file on disk is found again.
TEST(FileNameBytes, ANameADialogDecodedIsFoundOnDisk)
{
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    ASSERT_TRUE(QDir().mkdir(dir.filePath(QStringLiteral("sub"))));
    ASSERT_TRUE(MakeFile(folder + "/sub/c\xE9.snx"));
    ASSERT_TRUE(MakeFile(folder + "/sub/plain.snx"));
    const QString lossy = dir.path() + QStringLiteral("/sub/") + QString::fromUtf8("c\xE9.snx");
    EXPECT_EQ(FileNameToBytes(FileNameOnDisk(lossy)), folder + "/sub/c\xE9.snx");
    const QString plain = dir.filePath(QStringLiteral("sub/plain.snx"));
    EXPECT_EQ(FileNameOnDisk(plain), plain);
    const QString none = dir.filePath(QStringLiteral("sub/none.snx"));
    EXPECT_EQ(FileNameOnDisk(none), none);
    // Two names that decode alike: nothing is guessed.
    ASSERT_TRUE(MakeFile(folder + "/sub/c\xE8.snx"));
    EXPECT_EQ(FileNameOnDisk(lossy), lossy);
}

TEST(FileNameBytes, AbsoluteNamesKeepTheirBytes)
{
    const QString name = FileNameFromBytes("c\xE9.snx");
    const QString full = AbsoluteFileName(name);
    EXPECT_TRUE(full.startsWith(u'/'));
    EXPECT_TRUE(FileNameToBytes(full).endsWith("/c\xE9.snx"));
    EXPECT_EQ(AbsoluteFileName(QStringLiteral("/a/./b/../c.snx")), QStringLiteral("/a/c.snx"));
    EXPECT_EQ(AbsoluteFileName(QString()), QString());
}

// Only U+DC80..U+DCFF carry a byte of a name. Any other lone surrogate names no file: it goes to
// disk and to messages as U+FFFD, never as a byte below 0x80 (a NUL would cut the name short,
// a '/' would make a folder of it) nor as its own UTF-8 bytes.
TEST(FileNameBytes, ALoneSurrogateThatCarriesNoByteIsTheReplacementCharacter)
{
    const QByteArray replacement = QString(QChar(char16_t(0xFFFD))).toUtf8();
    for (char32_t c = 0xD800; c <= 0xDFFF; ++c) {
        if (c >= 0xDC80 && c <= 0xDCFF)
            continue;
        SCOPED_TRACE(unsigned(c));
        const QString name = QStringLiteral("a") + QChar(char16_t(c)) + QStringLiteral("b");
        ASSERT_EQ(FileNameToBytes(name), "a" + replacement + "b");
        ASSERT_EQ(FileNameForDisplay(name), QStringLiteral("a\uFFFDb"));
    }
    // The bytes they would have stood for, had they been taken as carried ones.
    for (unsigned b = 0; b < 0x80; ++b)
        EXPECT_FALSE(FileNameToBytes(QString(QChar(char16_t(0xDC00 + b)))).contains(char(b))) << b;
}
