#include "FileSizeLimit.h"
#include "OtherUser.h"
#include "TestSupport.h"

#include "util/FilePaths.h"
#include "util/ResString.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <unistd.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

void Touch(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

struct InPlaceCase
{
    const char *in;
    const char *out;
};

void CheckInPlace(const std::function<void(QString &)> &fn, std::initializer_list<InPlaceCase> cases, const char *what)
{
    for (const InPlaceCase &c : cases) {
        QString s = QString::fromUtf8(c.in);
        fn(s);
        EXPECT_EQ(s, QString::fromUtf8(c.out)) << what << ": " << c.in;
    }
}

TEST(PathTexts, InPlaceOperations)
{
    CheckInPlace(StripExtension, {{"C:/a.b/file", "C:/a"}, {"file.tar.gz", "file.tar"}, {"noext", "noext"},
                                  {"/x/y.snx", "/x/y"}, {".hidden", ""}, {"", ""}}, "StripExtension");
    CheckInPlace(StripDirectory, {{"/dir/file.snx", "file.snx"}, {"file.snx", "file.snx"}, {"/dir/", "/dir/"},
                                  {"/a/b/c", "c"}}, "StripDirectory");
    CheckInPlace(StripFileName, {{"C:/dir/file.snx", "C:/dir"}, {"file.snx", ""}, {"C:/dir/", "C:/dir/"},
                                 {"/file", ""}}, "StripFileName");
    CheckInPlace(RemoveTrailingBackslash, {{"/a/b/", "/a/b"}, {"/a/b", "/a/b"}, {"", ""}, {"/a//", "/a/"}},
                 "RemoveTrailingBackslash");
    CheckInPlace(AddTrailingBackslash, {{"/a/b", "/a/b/"}, {"/a/b/", "/a/b/"}, {"", "/"}}, "AddTrailingBackslash");
    CheckInPlace(MakeFileNameSafe, {{"Site: A/B*1", "Site A B 1"}, {"- - -", "NA"}, {"a-b", "a b"},
                                    {"q?x|y<z>w\"v\\u", "q x y z w v u"}, {"x - - - y", "x NA y"},
                                    {"Año: 2024", "Año 2024"}}, "MakeFileNameSafe");
}

TEST(PathTexts, NamesAndTitles)
{
    struct Case { const char *path; const char *name; const char *title; };
    const Case cases[] = {
        {"C:/dir/", "", ""},
        {"C:/dir/file.snx", "file.snx", "file"},
        {"file", "file", "file"},
        {"/d/.profile", ".profile", ".profile"},
        {"/d/a.b.c", "a.b.c", "a.b"},
        {"/d.x/readme", "readme", "readme"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(GetFileNameFromPath(QString::fromUtf8(c.path)), QString::fromUtf8(c.name)) << c.path;
        EXPECT_EQ(ExtractFileTitle(QString::fromUtf8(c.path)), QString::fromUtf8(c.title)) << c.path;
    }
    QString text = QStringLiteral("body");
    InsertPrefix(text, QStringLiteral("pre-"));
    EXPECT_EQ(text, QStringLiteral("pre-body"));
    // Long paths are kept whole: no fixed buffer cuts them.
    QString longPath = QString(400, u'a') + QStringLiteral(".txt");
    StripExtension(longPath);
    EXPECT_EQ(longPath, QString(400, u'a'));
}

TEST(PathTexts, NextNumberedFileName)
{
    struct Case { const char *in; const char *out; };
    const Case cases[] = {
        {"Sheet9", "Sheet10."},        {"report12.txt", "report13.txt"}, {"Data", "Data1."},
        {"Data1.", "Data2."},          {".cfg", ".cfg1."},               {"a.b.c", "a.b1.c"},
        {"x999999999.t", "x1000000000.t"},
        // Only nine digits are read; the rest stays in the title.
        {"n1234567890.t", "n1234567891.t"},
        {"z12345678901.t", "z12345678902.t"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NextNumberedFileName(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

class FileNames : public AppTest
{
protected:
    QTemporaryDir dir;
    QString P(const char *name) const { return dir.path() + u'/' + QString::fromUtf8(name); }
};

TEST_F(FileNames, MakeUniqueFileNameFindsTheFirstFreeNumber)
{
    ASSERT_TRUE(dir.isValid());
    EXPECT_EQ(MakeUniqueFileName(P("data.snx")), P("data.snx"));
    Touch(P("data.snx"));
    EXPECT_EQ(MakeUniqueFileName(P("data.snx")), P("data_1.snx"));
    Touch(P("data_1.snx"));
    EXPECT_EQ(MakeUniqueFileName(P("data.snx")), P("data_2.snx"));
    // A numbered name goes on from its number without testing itself.
    EXPECT_EQ(MakeUniqueFileName(P("data_4.snx")), P("data_5.snx"));
    Touch(P("data_5.snx"));
    EXPECT_EQ(MakeUniqueFileName(P("data_4.snx")), P("data_6.snx"));
    // Digits without '_' belong to the title.
    Touch(P("run7.snx"));
    EXPECT_EQ(MakeUniqueFileName(P("run7.snx")), P("run7_1.snx"));
    // A dot in a folder name is no extension.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("x.y")));
    Touch(P("x.y/readme"));
    EXPECT_EQ(MakeUniqueFileName(P("x.y/readme")), P("x.y/readme_1"));
    // Ten digits after '_' are not taken as a number.
    Touch(P("s_1234567890.snx"));
    EXPECT_EQ(MakeUniqueFileName(P("s_1234567890.snx")), P("s_1234567890_1.snx"));
}

TEST_F(FileNames, MakeUniqueFileNameNeverHandsBackAnExistingName)
{
    ASSERT_TRUE(dir.isValid());
    // Beyond the old search range the search goes on instead of returning a name in use.
    Touch(P("big_9999999.snx"));
    const QString next = MakeUniqueFileName(P("big_9999998.snx"));
    EXPECT_EQ(next, P("big_10000000.snx"));
    EXPECT_FALSE(QFileInfo::exists(next));
    const QString top = MakeUniqueFileName(P("top_999999999.snx"));
    EXPECT_EQ(top, P("top_1000000000.snx"));
}

TEST_F(FileNames, AReplacementTakesTheTargetsPlaceOnlyByItsCommit)
{
    ASSERT_TRUE(dir.isValid());
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    const auto read = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
    };
    const auto entries = [this] { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); };
    ASSERT_TRUE(write(P("informe.docx"), "antiguo"));
    {
        CFileReplacement out(P("informe.docx"));
        EXPECT_EQ(QFileInfo(out.Path()).absolutePath(), QFileInfo(P("informe.docx")).absolutePath()) << "beside it";
        EXPECT_EQ(QFileInfo(out.Path()).size(), 0) << "made at once, empty";
        ASSERT_TRUE(write(out.Path(), "nuevo a medias"));
        EXPECT_EQ(read(P("informe.docx")), "antiguo");
    }
    EXPECT_EQ(entries(), QStringList{"informe.docx"}) << "dropped with the object";
    CFileReplacement out(P("informe.docx"));
    EXPECT_FALSE(out.Commit()) << "nothing written, nothing to move";
    EXPECT_EQ(entries(), QStringList{"informe.docx"});
    EXPECT_EQ(read(P("informe.docx")), "antiguo");
    out.Reset(P("informe.docx"));
    ASSERT_TRUE(write(out.Path(), "nuevo"));
    EXPECT_TRUE(out.Commit());
    EXPECT_FALSE(out.Pending());
    EXPECT_EQ(read(P("informe.docx")), "nuevo");
    EXPECT_EQ(entries(), QStringList{"informe.docx"});
}

TEST_F(FileNames, AReplacementKeepsTheRightsOfTheFileItReplaces)
{
    ASSERT_TRUE(dir.isValid());
    const auto rights = [](const QString &path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    const auto replace = [](const QString &path) {
        CFileReplacement out(path);
        QIODevice *device = out.Device();
        return device && device->write("nuevo", 5) == 5 && out.Commit();
    };
    const mode_t mask = ::umask(022);
    ::umask(mask);
    ASSERT_TRUE(replace(P("nuevo.docx")));
    EXPECT_EQ(rights(P("nuevo.docx")), int(0666 & ~mask)) << "a new file gets the user's usual rights";
    for (const int mode : {0600, 0640, 0444, 0755}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(QFile::encodeName(P("nuevo.docx")).constData(), mode_t(mode)), 0);
        ASSERT_TRUE(replace(P("nuevo.docx")));
        EXPECT_EQ(rights(P("nuevo.docx")), mode);
    }
}

TEST_F(FileNames, CopyFileBlocksCopiesEveryByte)
{
    ASSERT_TRUE(dir.isValid());
    for (int size : {0, 1, 1023, 1024, 1025, 5000}) {
        QByteArray data(size, '\0');
        for (int i = 0; i < size; ++i)
            data[i] = char(i * 7 + 3);
        {
            QFile f(P("src.bin"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(data);
        }
        {
            QFile f(P("dst.bin"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("old content that is longer than some sources");
        }
        EXPECT_TRUE(CopyFileBlocks(P("src.bin"), P("dst.bin"))) << size;
        QFile f(P("dst.bin"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), data) << size;
    }
    EXPECT_EQ(messages.Count(), 0);
    // Copying a file onto itself leaves it whole.
    EXPECT_TRUE(CopyFileBlocks(P("src.bin"), P("src.bin")));
    EXPECT_EQ(QFileInfo(P("src.bin")).size(), 5000);
}

TEST_F(FileNames, CopyFileBlocksReportsOpenFailures)
{
    ASSERT_TRUE(dir.isValid());
    EXPECT_FALSE(CopyFileBlocks(P("missing.bin"), P("out.bin")));
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_EQ(messages.Shown()[0].text, QStringLiteral("No se puede abrir el archivo '%1'.").arg(P("missing.bin")));
    EXPECT_EQ(messages.Shown()[0].type & MB_ICONMASK, MB_ICONERROR);
    EXPECT_EQ(messages.Shown()[0].caption, GetAppCaption());
    EXPECT_FALSE(QFileInfo::exists(P("out.bin")));

    messages.Clear();
    Touch(P("src.bin"));
    const QString target = P("no/such/folder/out.bin");
    EXPECT_FALSE(CopyFileBlocks(P("src.bin"), target));
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_EQ(messages.Shown()[0].text,
              QString::fromUtf8("No se puede abrir el archivo '%1' para el registro.").arg(target));
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(FileNames, CopyFileBlocksThatFailsPartWayKeepsTheOldTarget)
{
    ASSERT_TRUE(dir.isValid());
    const QByteArray old("old content of the target");
    const struct
    {
        const char *what;
        int size;
        qint64 limit;
    } cases[] = {
        {"the last bytes fail as they leave the buffer", 5000, 2000},
        {"a block fails as the full buffer goes out", 40000, 20000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        messages.Clear();
        {
            QFile f(P("src.bin"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(QByteArray(c.size, 'n')), c.size);
            QFile t(P("dst.bin"));
            ASSERT_TRUE(t.open(QIODevice::WriteOnly));
            ASSERT_EQ(t.write(old), old.size());
        }
        {
            FileSizeLimit limit(c.limit);
            ASSERT_TRUE(limit.Active());
            EXPECT_FALSE(CopyFileBlocks(P("src.bin"), P("dst.bin")));
        }
        QFile f(P("dst.bin"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), old);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name),
                  (QStringList{QStringLiteral("dst.bin"), QStringLiteral("src.bin")}));
        ASSERT_EQ(messages.Count(), 1);
        EXPECT_EQ(messages.Shown()[0].text,
                  QString::fromUtf8("No se puede abrir el archivo '%1' para el registro.").arg(P("dst.bin")));
        EXPECT_EQ(messages.Shown()[0].type & MB_ICONMASK, MB_ICONERROR);
    }
}

QByteArray Utf16(const QString &s)
{
    QByteArray b;
    for (QChar c : s) {
        b.append(char(c.unicode() & 0xFF));
        b.append(char(c.unicode() >> 8));
    }
    return b;
}

TEST(ReadTextLine, LinesUnitsAndLimits)
{
    QByteArray bytes = Utf16(QString::fromUtf8("abcdefgh\r\nÑandú\r\n\r\nlast"));
    bytes.append('x'); // a lone byte at the end is no unit
    QBuffer buf(&bytes);
    ASSERT_TRUE(buf.open(QIODevice::ReadOnly));
    QString line;
    struct Step { int max; const char *text; };
    const Step steps[] = {{5, "abcde"}, {5, "fgh"}, {80, "Ñandú"}, {80, ""}, {80, "last"}, {80, ""}};
    for (const Step &s : steps) {
        const int n = ReadTextLine(buf, line, s.max);
        EXPECT_EQ(line, QString::fromUtf8(s.text));
        EXPECT_EQ(n, line.size());
    }
}

TEST(TempFiles, MakeTempFileNameGivesAFreeNameWithTheExtension)
{
    QString a, b;
    ASSERT_TRUE(MakeTempFileName(QStringLiteral(".bmp"), a));
    ASSERT_TRUE(MakeTempFileName(QStringLiteral(".bmp"), b));
    EXPECT_TRUE(a.endsWith(QLatin1String(".bmp")));
    // The name's own, not the folder's: a temporary folder may well be called ".tmp".
    EXPECT_FALSE(QFileInfo(a).fileName().contains(QLatin1String(".tmp")));
    EXPECT_EQ(QFileInfo(a).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_NE(a, b);
}

// Report pictures live in the program's own folder of the temporary folder; the clean-up of a
// killed run takes them and nothing else, there or beside it.
TEST(TempFiles, ReportPicturesAreOursAloneAndTheirLeftoversGo)
{
    QString a, b;
    ASSERT_TRUE(MakeReportGraphFile(a));
    ASSERT_TRUE(MakeReportGraphFile(b));
    EXPECT_NE(a, b);
    EXPECT_TRUE(QFileInfo(a).isFile()) << "made, so no other job takes the name";
    EXPECT_TRUE(a.endsWith(QLatin1String(".bmp")));
    const QString folder = ReportGraphFolder();
    EXPECT_EQ(QFileInfo(a).absolutePath(), QFileInfo(folder).absoluteFilePath());
    EXPECT_EQ(QFileInfo(folder).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup), 0);
    EXPECT_TRUE(IsReportGraphFile(a));

    // Files that are not report pictures stay: another name in the folder, and any .bmp of the
    // temporary folder itself.
    const QString other = folder + QStringLiteral("/nota.bmp");
    const QString beside = QDir::tempPath() + QStringLiteral("/ReportGraph-ajeno.bmp");
    for (const QString &path : {other, beside}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_FALSE(IsReportGraphFile(path)) << path.toStdString();
    }
    EXPECT_EQ(RemoveReportGraphLeftovers(), 2);
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_FALSE(QFileInfo::exists(b));
    EXPECT_TRUE(QFileInfo::exists(other));
    EXPECT_TRUE(QFileInfo::exists(beside));
    EXPECT_EQ(RemoveReportGraphLeftovers(), 0);
    QFile::remove(other);
    QFile::remove(beside);
    EXPECT_FALSE(IsReportGraphFile(QString()));
}

// Another user may make the picture folder's name first in the shared temporary folder, as a
// folder of their own or as a link to a folder that is ours: nothing is made there, and the
// clean-up at start takes nothing from it.
TEST(TempFiles, APictureFolderThatIsALinkOrAnotherUsersIsRefusedAndLeftAlone)
{
    constexpr uid_t kOtherUser = 65534; // the tests run as root, so any owner can be given
    const QString folder = ReportGraphFolder();
    const auto clear = [&folder] {
        QFile::remove(folder);
        QDir(folder).removeRecursively();
    };
    QTemporaryDir target;
    ASSERT_TRUE(target.isValid());
    struct Case
    {
        const char *what;
        QString inside; // where the folder's name leads
        std::function<bool()> make;
    };
    const Case cases[] = {
        {"a link to a folder of ours", target.path(), [&] { return QFile::link(target.path(), folder); }},
        {"a folder of another user open to all", folder, [&] {
             const QByteArray path = QFile::encodeName(folder);
             return QDir().mkdir(folder) && ::chown(path.constData(), kOtherUser, kOtherUser) == 0
                    && ::chmod(path.constData(), 0777) == 0;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        ASSERT_TRUE(c.make());
        const QString left = c.inside + QStringLiteral("/ReportGraph-left.bmp");
        Touch(left);
        const auto entries = [&c] {
            return QDir(c.inside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(u' ').toStdString();
        };
        const std::string before = entries();
        QString made;
        EXPECT_FALSE(MakeReportGraphFile(made)) << made.toStdString();
        EXPECT_EQ(RemoveReportGraphLeftovers(), 0);
        EXPECT_EQ(entries(), before);
        EXPECT_TRUE(QFileInfo::exists(left));
        const QFileInfo info(folder);
        EXPECT_EQ(info.isSymLink(), c.inside != folder);
        if (c.inside == folder) {
            EXPECT_EQ(info.ownerId(), uint(kOtherUser));
        }
        QFile::remove(left);
    }
    clear();
    // The folder is made again as ours once the name is free.
    QString made;
    ASSERT_TRUE(MakeReportGraphFile(made));
    EXPECT_EQ(RemoveReportGraphLeftovers(), 1);
}

TEST(Folders, FolderExists)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Touch(dir.path() + QStringLiteral("/f"));
    EXPECT_TRUE(FolderExists(dir.path()));
    EXPECT_TRUE(FolderExists(dir.path() + u'/'));
    EXPECT_TRUE(FolderExists(QStringLiteral("/")));
    EXPECT_FALSE(FolderExists(QString()));
    EXPECT_FALSE(FolderExists(dir.path() + QStringLiteral("/f")));
    EXPECT_FALSE(FolderExists(dir.path() + QStringLiteral("/none")));
}

} // namespace

// In a folder another user can write, what that user put at the names of the program's own files
// first (a link to the victim's file, a link to a name not there yet, a file of their own) is
// never opened, followed or truncated: the program takes another name, the link's target stays
// as it was, and the planted thing too.
TEST(OwnFiles, WhatStandsAtTheNameOfANewFileIsPassedOver)
{
    SharedFolder shared;
    ASSERT_TRUE(shared.IsValid());
    const QString home = MakePrivateFolder(shared.File(QStringLiteral("victima")));
    ASSERT_FALSE(home.isEmpty());
    const QString notes = home + QStringLiteral("/notes.txt");
    const QString unborn = home + QStringLiteral("/nuevo.txt");
    const QByteArray kNotes = "notas de la victima";
    ASSERT_TRUE(PutFileBytes(notes, kNotes));
    const QString target = shared.File(QStringLiteral("informe.docx"));
    ASSERT_TRUE(PutFileBytes(target, "antiguo"));
    const QString part = shared.File(QStringLiteral(".informe.docx.part"));
    struct Case
    {
        const char *what;
        OtherUserStep step;
    };
    const Case cases[] = {
        {"a link to the victim's file", {OtherUserStep::Symlink, part, QFile::encodeName(notes)}},
        {"a link to a name not there yet", {OtherUserStep::Symlink, part, QFile::encodeName(unborn)}},
        {"a file of the other user", {OtherUserStep::WriteFile, part, "ajeno"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(RunAsOtherUser({c.step}));
        const QString planted = QFileInfo(part).isSymLink() ? QFileInfo(part).symLinkTarget() : QString::fromLatin1(FileBytes(part));
        CFileReplacement out(target);
        ASSERT_TRUE(out.Pending());
        EXPECT_NE(out.Path(), part);
        ASSERT_NE(out.Device(), nullptr);
        EXPECT_EQ(out.Device()->write("nuevo"), 5);
        EXPECT_TRUE(out.Commit());
        EXPECT_EQ(FileBytes(target), "nuevo");
        EXPECT_EQ(FileBytes(notes), kNotes);
        EXPECT_FALSE(QFileInfo::exists(unborn));
        EXPECT_EQ(QFileInfo(part).isSymLink() ? QFileInfo(part).symLinkTarget() : QString::fromLatin1(FileBytes(part)), planted);
        ASSERT_TRUE(RunAsOtherUser({{OtherUserStep::Unlink, part, {}}}));
        ASSERT_TRUE(PutFileBytes(target, "antiguo"));
    }
}

// The other user takes the new file's name while it is written (the folder lets them): what
// was written never goes through their link, and what now stands there is not moved over the
// target.
TEST(OwnFiles, ANewFileSwappedForALinkIsNotMovedOverTheTarget)
{
    SharedFolder shared;
    ASSERT_TRUE(shared.IsValid());
    const QString home = MakePrivateFolder(shared.File(QStringLiteral("victima")));
    const QString notes = home + QStringLiteral("/notes.txt");
    ASSERT_TRUE(PutFileBytes(notes, "notas"));
    const QString target = shared.File(QStringLiteral("libro.xlsx"));
    ASSERT_TRUE(PutFileBytes(target, "antiguo"));
    CFileReplacement out(target);
    ASSERT_TRUE(out.Pending());
    ASSERT_TRUE(RunAsOtherUser({{OtherUserStep::Unlink, out.Path(), {}}, {OtherUserStep::Symlink, out.Path(), QFile::encodeName(notes)}}));
    ASSERT_NE(out.Device(), nullptr);
    EXPECT_EQ(out.Device()->write("nuevo"), 5);
    EXPECT_FALSE(out.Commit());
    EXPECT_FALSE(out.Error().isEmpty());
    EXPECT_EQ(FileBytes(target), "antiguo");
    EXPECT_EQ(FileBytes(notes), "notas");
}

// The program's own folder in the temporary folder: one that another user made at its name, or
// a link there, is not used, and nothing is made in it or through it.
TEST(OwnFiles, AReportPictureFolderOfSomeoneElseIsNotUsed)
{
    SharedFolder shared;
    ASSERT_TRUE(shared.IsValid());
    const QByteArray previous = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(shared.Path()));
    const QString folder = ReportGraphFolder();
    const QString mine = MakePrivateFolder(shared.File(QStringLiteral("mia")));
    ASSERT_FALSE(mine.isEmpty());
    const OtherUserStep cases[] = {{OtherUserStep::Mkdir, folder, {}}, {OtherUserStep::Symlink, folder, QFile::encodeName(mine)}};
    for (const OtherUserStep &step : cases) {
        ASSERT_TRUE(RunAsOtherUser({step}));
        QString picture;
        EXPECT_FALSE(MakeReportGraphFile(picture));
        QTemporaryFile pages;
        EXPECT_FALSE(MakePrivateTempFile(pages, QStringLiteral(".pdf")));
        EXPECT_TRUE(QDir(mine).isEmpty());
        EXPECT_EQ(RemoveReportGraphLeftovers(), 0);
        ::unlink(QFile::encodeName(folder).constData());
        ::rmdir(QFile::encodeName(folder).constData());
    }
    // Once the name is free the folder is made, the owner's alone.
    QString picture;
    EXPECT_TRUE(MakeReportGraphFile(picture));
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther | QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup), QFile::Permissions());
    QFile::remove(picture);
    qputenv("TMPDIR", previous);
}
