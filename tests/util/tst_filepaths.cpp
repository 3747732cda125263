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

#include <csignal>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
        CFileReplacement out(P("informe.docx"), CFileReplacement::ByName);
        EXPECT_EQ(QFileInfo(out.Path()).absolutePath(), QFileInfo(P("informe.docx")).absolutePath()) << "beside it";
        EXPECT_EQ(QFileInfo(out.Path()).size(), 0) << "made at once, empty";
        ASSERT_TRUE(write(out.Path(), "nuevo a medias"));
        EXPECT_EQ(read(P("informe.docx")), "antiguo");
    }
    EXPECT_EQ(entries(), QStringList{"informe.docx"}) << "dropped with the object";
    CFileReplacement out(P("informe.docx"), CFileReplacement::ByName);
    EXPECT_FALSE(out.Commit()) << "nothing written, nothing to move";
    EXPECT_EQ(entries(), QStringList{"informe.docx"});
    EXPECT_EQ(read(P("informe.docx")), "antiguo");
    out.Reset(P("informe.docx"), CFileReplacement::ByName);
    ASSERT_TRUE(write(out.Path(), "nuevo"));
    EXPECT_TRUE(out.Commit());
    EXPECT_FALSE(out.Pending());
    EXPECT_EQ(read(P("informe.docx")), "nuevo");
    EXPECT_EQ(entries(), QStringList{"informe.docx"});
}

TEST_F(FileNames, AReplacementKeepsTheRightsOfTheFileItReplaces)
{
    ASSERT_TRUE(dir.isValid());
    const auto status = [](const QString &path) {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            st.st_mode = mode_t(-1);
        return st;
    };
    const mode_t mask = ::umask(022);
    ::umask(mask);
    for (const CFileReplacement::Naming naming : {CFileReplacement::Unnamed, CFileReplacement::ByName}) {
        SCOPED_TRACE(naming == CFileReplacement::Unnamed ? "unnamed" : "by name");
        const auto replace = [naming](const QString &path) {
            CFileReplacement out(path, naming);
            QIODevice *device = out.Device();
            return device && device->write("nuevo", 5) == 5 && out.Commit();
        };
        const QString path = P(naming == CFileReplacement::Unnamed ? "nuevo.docx" : "nuevo.xlsx");
        ASSERT_TRUE(replace(path));
        EXPECT_EQ(int(status(path).st_mode & 07777), int(0666 & ~mask)) << "a new file gets the user's usual rights";
        struct Case
        {
            int mode;
            int kept; // set-id and sticky bits are not handed on
        };
        for (const Case c : {Case{0600, 0600}, {0640, 0640}, {0444, 0444}, {0755, 0755}, {04755, 0755}, {02770, 0770}, {01777, 0777}}) {
            SCOPED_TRACE(c.mode);
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(c.mode)), 0);
            ASSERT_TRUE(replace(path));
            EXPECT_EQ(int(status(path).st_mode & 07777), c.kept);
        }
        // The group of a shared file stays (the tests run as root: any group can be given).
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), uid_t(-1), gid_t(kOtherUserId)), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0660), 0);
        ASSERT_TRUE(replace(path));
        EXPECT_EQ(status(path).st_gid, gid_t(kOtherUserId));
        EXPECT_EQ(int(status(path).st_mode & 07777), 0660);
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

// The program's own folder found with rights others could use (made by an older copy, or by
// hand) is closed to everyone but its owner before anything is put in it.
TEST(TempFiles, AnOwnFolderWithLooseRightsIsClosedToOthers)
{
    const QString folder = ReportGraphFolder();
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkdir(folder));
    for (const mode_t loose : {0755, 0777, 0750, 0701}) {
        SCOPED_TRACE(loose);
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), loose), 0);
        QString picture;
        ASSERT_TRUE(MakeReportGraphFile(picture));
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        QFile::remove(picture);
    }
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
        CFileReplacement out(target, CFileReplacement::ByName);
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

// What stands at the written file's name is swapped before it takes the target's place (the
// folder lets anyone do it): a file of the other user's, or a link of one's own to a file of
// one's own. Neither is moved over the target, neither is removed, and what the link names is
// not touched. A file filled by name is swapped while it is written; one without a name in the
// moment between its naming and the rename.
TEST(OwnFiles, ANewFileSwappedBeforeItsCommitIsNotMovedOverTheTarget)
{
    SharedFolder shared;
    ASSERT_TRUE(shared.IsValid());
    const QString home = MakePrivateFolder(shared.File(QStringLiteral("victima")));
    const QString notes = home + QStringLiteral("/notes.txt");
    ASSERT_TRUE(PutFileBytes(notes, "notas"));
    const QString target = shared.File(QStringLiteral("libro.xlsx"));
    const auto isLink = [](const QString &path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
    };
    // A plain file of one's own put there is told apart only from a file without a name: one
    // filled by name is renamed onto by the archive writer itself.
    enum Swap { OtherUsersFile, OwnLink, OwnFile };
    for (const CFileReplacement::Naming naming : {CFileReplacement::Unnamed, CFileReplacement::ByName}) {
        for (const Swap swap : {OtherUsersFile, OwnLink, OwnFile}) {
            if (swap == OwnFile && naming == CFileReplacement::ByName)
                continue;
            SCOPED_TRACE(std::string(naming == CFileReplacement::Unnamed ? "unnamed, " : "by name, ")
                         + (swap == OtherUsersFile ? "another user's file" : swap == OwnLink ? "a link of one's own" : "a file of one's own"));
            ASSERT_TRUE(PutFileBytes(target, "antiguo"));
            QString swapped;
            const auto doSwap = [&](const QString &path) {
                swapped = path;
                ASSERT_EQ(::unlink(QFile::encodeName(path).constData()), 0);
                if (swap == OtherUsersFile)
                    ASSERT_TRUE(RunAsOtherUser({{OtherUserStep::WriteFile, path, "ajeno"}}));
                else if (swap == OwnFile)
                    ASSERT_TRUE(PutFileBytes(path, "ajeno"));
                else
                    ASSERT_EQ(::symlink(QFile::encodeName(notes).constData(), QFile::encodeName(path).constData()), 0);
            };
            CFileReplacement out(target, naming);
            ASSERT_TRUE(out.Pending());
            if (naming == CFileReplacement::ByName)
                doSwap(out.Path());
            else
                out.SetBeforeRenameHook(doSwap);
            ASSERT_NE(out.Device(), nullptr);
            EXPECT_EQ(out.Device()->write("nuevo"), 5);
            EXPECT_FALSE(out.Commit());
            EXPECT_FALSE(out.Error().isEmpty());
            ASSERT_FALSE(swapped.isEmpty());
            EXPECT_EQ(FileBytes(target), "antiguo");
            EXPECT_EQ(FileBytes(notes), "notas");
            EXPECT_TRUE(swap == OwnLink ? isLink(swapped) : FileBytes(swapped) == "ajeno") << "what was put there stands";
            ASSERT_EQ(::unlink(QFile::encodeName(swapped).constData()), 0);
        }
    }
}

// A target the user may not write, or one of another user's in a folder anyone may write, is
// refused before anything is made: the save names the file and why, and the old file keeps its
// bytes, rights and owner. The saver is the other user here (root may write anything).
TEST(OwnFiles, ATargetTheUserMayNotReplaceIsRefusedBeforeAnythingIsWritten)
{
    SharedFolder shared;
    ASSERT_TRUE(shared.IsValid());
    struct Case
    {
        const char *what;
        const char *name;
        uid_t owner;
        mode_t mode;
        ReplaceRefusal why;
    };
    const Case cases[] = {
        {"the saver's own read-only file", "propio.snx", kOtherUserId, 0444, ReplaceRefusal::ReadOnly},
        {"another user's file in a shared folder", "ajeno.snx", 0, 0644, ReplaceRefusal::OtherOwner},
        {"another user's file anyone may write", "abierto.snx", 0, 0666, ReplaceRefusal::OtherOwner},
    };
    for (const Case &c : cases) {
        for (const CFileReplacement::Naming naming : {CFileReplacement::Unnamed, CFileReplacement::ByName}) {
            SCOPED_TRACE(c.what);
            const QString target = shared.File(QString::fromLatin1(c.name));
            const QByteArray name = QFile::encodeName(target);
            ASSERT_TRUE(PutFileBytes(target, "antiguo"));
            ASSERT_EQ(::chown(name.constData(), c.owner, c.owner), 0);
            ASSERT_EQ(::chmod(name.constData(), c.mode), 0);
            const ReplaceRefusal why = c.why;
            EXPECT_TRUE(RunAsOtherUser([&target, why, naming] {
                if (TargetRefusal(target) != why)
                    return false;
                CFileReplacement out(target, naming);
                return !out.Pending() && out.Refusal() == why && !out.Device() && !out.Commit();
            }));
            struct stat st {};
            ASSERT_EQ(::lstat(name.constData(), &st), 0);
            EXPECT_EQ(FileBytes(target), "antiguo");
            EXPECT_EQ(st.st_mode & 07777, c.mode);
            EXPECT_EQ(st.st_uid, c.owner);
            EXPECT_EQ(QDir(shared.Path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QString::fromLatin1(c.name)});
            ASSERT_EQ(::unlink(name.constData()), 0);
        }
    }
    // A file that changes hands while the new one is written is not replaced either.
    const QString target0 = shared.File(QStringLiteral("cambia.snx"));
    ASSERT_TRUE(PutFileBytes(target0, "antiguo"));
    for (const CFileReplacement::Naming naming : {CFileReplacement::Unnamed, CFileReplacement::ByName}) {
        CFileReplacement out(target0, naming);
        ASSERT_TRUE(out.Pending());
        ASSERT_EQ(::chown(QFile::encodeName(target0).constData(), kOtherUserId, kOtherUserId), 0);
        ASSERT_NE(out.Device(), nullptr);
        EXPECT_EQ(out.Device()->write("nuevo"), 5);
        EXPECT_FALSE(out.Commit());
        EXPECT_EQ(out.Refusal(), ReplaceRefusal::OtherOwner);
        EXPECT_EQ(FileBytes(target0), "antiguo");
        EXPECT_EQ(QDir(shared.Path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("cambia.snx")});
        ASSERT_EQ(::chown(QFile::encodeName(target0).constData(), 0, 0), 0);
    }
    // What the user is told names the file and the cause.
    const QString target = shared.File(QStringLiteral("propio.snx"));
    EXPECT_TRUE(ReplaceRefusalText(target, ReplaceRefusal::None).isEmpty());
    const QString readOnly = ReplaceRefusalText(target, ReplaceRefusal::ReadOnly);
    EXPECT_TRUE(readOnly.contains(target) && readOnly.contains(LoadResString(Str::k3461_SoloLectura))) << readOnly.toStdString();
    const QString foreign = ReplaceRefusalText(target, ReplaceRefusal::OtherOwner);
    EXPECT_TRUE(foreign.contains(target) && foreign.contains(LoadResString(Str::k3436_PerteneceOtroUsuario))) << foreign.toStdString();
}

// While a 0600 file is replaced, nothing stands in its folder that others may read: every entry
// that appears (a watcher on the folder, read at each step of the save) has the old file's
// rights from its first moment, and a file without a name shows none until it takes its place.
TEST(OwnFiles, NothingInTheFolderMayBeReadByOthersWhileAPrivateFileIsReplaced)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.path() + QStringLiteral("/privado.snx");
    const mode_t mask = ::umask(022);
    for (const CFileReplacement::Naming naming : {CFileReplacement::Unnamed, CFileReplacement::ByName}) {
        SCOPED_TRACE(naming == CFileReplacement::Unnamed ? "unnamed" : "by name");
        ASSERT_TRUE(PutFileBytes(target, "antiguo"));
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0600), 0);
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(dir.path()).constData(), IN_CREATE | IN_MOVED_TO), 0);
        QStringList seen;
        const auto look = [&] {
            alignas(inotify_event) char buffer[4096];
            for (;;) {
                const ssize_t n = ::read(watch, buffer, sizeof buffer);
                if (n <= 0)
                    return;
                for (ssize_t at = 0; at < n;) {
                    const auto *e = reinterpret_cast<const inotify_event *>(buffer + at);
                    const QString entry = QFile::decodeName(QByteArray(e->name));
                    struct stat st {};
                    const QByteArray path = QFile::encodeName(dir.path() + u'/' + entry);
                    if (::lstat(path.constData(), &st) == 0)
                        seen << QStringLiteral("%1 %2").arg(entry).arg(st.st_mode & 0777, 0, 8);
                    at += ssize_t(sizeof(inotify_event) + e->len);
                }
            }
        };
        CFileReplacement out(target, naming);
        out.SetBeforeRenameHook([&](const QString &) { look(); });
        look();
        ASSERT_NE(out.Device(), nullptr);
        for (int k = 0; k < 64; ++k) {
            ASSERT_EQ(out.Device()->write(QByteArray(4096, 'x')), 4096);
            look();
        }
        ASSERT_TRUE(out.Commit());
        look();
        ::close(watch);
        ASSERT_FALSE(seen.isEmpty());
        for (const QString &entry : seen)
            EXPECT_TRUE(entry.endsWith(QLatin1String(" 600"))) << entry.toStdString();
        if (naming == CFileReplacement::Unnamed) {
            EXPECT_EQ(seen.size(), 2) << "only the name it takes its place under, and its place: " << seen.join(u',').toStdString();
        }
        EXPECT_EQ(FileBytes(target).size(), 64 * 4096);
    }
    ::umask(mask);
}

// A save killed while it writes leaves nothing beside the target where the file system makes
// files without a name; where it had to name the file, the next save of that target removes
// what was left. The target keeps its bytes throughout.
TEST(OwnFiles, ASaveKilledWhileItWritesLeavesNothingBehind)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.path() + QStringLiteral("/sesion.snx");
    const auto entries = [&] { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System); };
    for (const CFileReplacement::Naming naming : {CFileReplacement::Unnamed, CFileReplacement::ByName}) {
        SCOPED_TRACE(naming == CFileReplacement::Unnamed ? "unnamed" : "by name");
        ASSERT_TRUE(PutFileBytes(target, "antiguo"));
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            CFileReplacement out(target, naming);
            QIODevice *device = out.Device();
            if (device && device->write(QByteArray(1 << 16, 'x')) == 1 << 16 && static_cast<QFile *>(device)->flush())
                (void)::write(ready[1], "w", 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child wrote";
        ::close(ready[0]);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(FileBytes(target), "antiguo");
        if (naming == CFileReplacement::Unnamed) {
            EXPECT_EQ(entries(), QStringList{QStringLiteral("sesion.snx")});
        }
        CFileReplacement next(target, naming);
        ASSERT_NE(next.Device(), nullptr);
        EXPECT_EQ(next.Device()->write("nuevo"), 5);
        EXPECT_TRUE(next.Commit());
        EXPECT_EQ(FileBytes(target), "nuevo");
        EXPECT_EQ(entries(), QStringList{QStringLiteral("sesion.snx")}) << entries().join(u',').toStdString();
    }
}

// What was left at the hidden name is removed only when it is a plain file of the user's own: a
// link of one's own, or another user's file, stands (in a folder anyone may write).
TEST(OwnFiles, OnlyALeftoverOfOnesOwnIsRemovedAtTheNextSave)
{
    SharedFolder shared;
    ASSERT_TRUE(shared.IsValid());
    const QString home = MakePrivateFolder(shared.File(QStringLiteral("victima")));
    const QString notes = home + QStringLiteral("/notes.txt");
    ASSERT_TRUE(PutFileBytes(notes, "notas"));
    const QString target = shared.File(QStringLiteral("sesion.snx"));
    const QString part = shared.File(QStringLiteral(".sesion.snx.part"));
    ASSERT_TRUE(PutFileBytes(target, "antiguo"));
    ASSERT_TRUE(RunAsOtherUser({{OtherUserStep::WriteFile, part, "ajeno"}}));
    {
        CFileReplacement out(target);
        ASSERT_TRUE(out.Pending());
    }
    EXPECT_EQ(FileBytes(part), "ajeno");
    ASSERT_EQ(::unlink(QFile::encodeName(part).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(notes).constData(), QFile::encodeName(part).constData()), 0);
    {
        CFileReplacement out(target);
        ASSERT_TRUE(out.Pending());
    }
    EXPECT_TRUE(QFileInfo(part).isSymLink());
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
