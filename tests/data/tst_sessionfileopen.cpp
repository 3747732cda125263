// A session opened from a file keeps no copy of its image: the save reads it back from the file
// it came from and writes the file byte for byte; a file changed since is not written back.
#include "TestSupport.h"
#include "data/DataDecode.h"
#include "data/RecSession.h"
#include "data/SessionExport.h"
#include "data/SnxFile.h"
#include "tools/fixtures/MemoryImageBuilder.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

class SessionFileOpen : public AppTest
{
protected:
    QTemporaryDir dir;

    QString Path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }

    static QByteArray Bytes(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // A session file as this program's save writes it: names, an operator, a report range and
    // an image of `pages` blocks.
    bool Write(const QString &path, int pages, int base)
    {
        std::vector<std::uint8_t> image = fixture::LargeMemoryImage(pages * 256, 256, 5244, 2);
        // Values of this file's own, so that two files tell apart.
        for (std::size_t k = 3 * 256 + 20; k < image.size(); k += 97)
            image[k] = std::uint8_t(base + int(k));
        CRecSession s(nullptr);
        if (s.LoadSessionData(image, {}, 256) != 1)
            return false;
        s.GetSessionData()->Name = QStringLiteral("Ronda");
        s.SetInstrumentName(QStringLiteral("Caldera"));
        s.Header().CompanyName = QStringLiteral("Ana");
        s.m_reportFirstPoint = 3;
        s.m_reportLastPoint = 40;
        return s.ExportSessionFile(path) == 1;
    }

    static bool Open(const QString &path, CRecSession &session)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        CSnxFile snx;
        snx.Attach(&file);
        snx.ParseFile();
        const bool ok = CheckSessionFileAcceptance(snx) == 0 && ReadSessionFileInto(snx, session, false) == 1;
        snx.Detach();
        return ok;
    }
};

TEST_F(SessionFileOpen, SavingAgainWritesTheFileByteForByteFromTheFileItCameFrom)
{
    ASSERT_TRUE(Write(Path("a.snx"), 300, 1));
    const QByteArray original = Bytes(Path("a.snx"));
    CRecSession s(nullptr);
    ASSERT_TRUE(Open(Path("a.snx"), s));
    EXPECT_FALSE(s.GetSessionData()->Image.InMemory()) << "the image stays in its file";
    ASSERT_EQ(s.ExportSessionFile(Path("b.snx")), 1);
    EXPECT_EQ(Bytes(Path("b.snx")), original);

    // The file replaced by a save of another session (as a save over it does): the session
    // still writes its own bytes.
    ASSERT_TRUE(Write(Path("a.snx"), 300, 2));
    ASSERT_NE(Bytes(Path("a.snx")), original);
    ASSERT_EQ(s.ExportSessionFile(Path("c.snx")), 1);
    EXPECT_EQ(Bytes(Path("c.snx")), original);
    // And over the very file it came from, twice.
    ASSERT_EQ(s.ExportSessionFile(Path("a.snx")), 1);
    ASSERT_EQ(s.ExportSessionFile(Path("a.snx")), 1);
    EXPECT_EQ(Bytes(Path("a.snx")), original);
    EXPECT_EQ(messages.Count(), 0);
}

TEST_F(SessionFileOpen, AFileChangedInPlaceSinceItWasOpenedIsNotWrittenBack)
{
    ASSERT_TRUE(Write(Path("a.snx"), 64, 1));
    CRecSession s(nullptr);
    ASSERT_TRUE(Open(Path("a.snx"), s));
    {
        // Another program writes into the recorded data.
        QFile f(Path("a.snx"));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(f.size() - 1000));
        ASSERT_EQ(f.write("changed", 7), 7);
    }
    EXPECT_EQ(s.ExportSessionFile(Path("b.snx")), 0);
    EXPECT_FALSE(QFile::exists(Path("b.snx")));
    EXPECT_EQ(messages.Count(), 1) << "the failed save is reported";
}

} // namespace
