// The list file byte for byte, its reader's rules, hostile files and the session folders.
#include "DownloadFakes.h"
#include "FileSizeLimit.h"
#include "TestSupport.h"

#include "comm/DownloadList.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>

namespace {

// UTF-16LE lines with CR LF, after the byte-order mark, written out by hand.
QByteArray Utf16Lines(const QStringList &lines, bool bom = true)
{
    // Low byte first: 'S' is 53 00. A mark belongs at the start of a file only, so pieces to be
    // joined or searched for are made with bom false.
    QByteArray out;
    if (bom)
        out.append("\xFF\xFE", 2);
    for (const QString &line : lines) {
        for (QChar c : line) {
            out.append(char(c.unicode() & 0xFF));
            out.append(char(c.unicode() >> 8));
        }
        // The length is given because the text holds zero bytes, at the first of which it would
        // otherwise end.
        out.append("\r\0\n\0", 4);
    }
    return out;
}

// One record in the order in which the list is saved. entry is "start,total", and done is "1" for
// a finished download. The fixed names must agree with what MakeEntry fills in, since the result
// is compared with a saved file byte for byte.
QStringList Record(const QString &folder, const QString &num, const QString &entry, const QString &done)
{
    return {QStringLiteral("Start"), QStringLiteral(" InstFolder=") + folder, QStringLiteral(" SesFolder=F1"),
            QStringLiteral(" InstName=Boiler"), QStringLiteral(" SesName=Week 12"), QStringLiteral(" SesNum=") + num,
            QStringLiteral(" Entry=") + entry, QStringLiteral(" Done=") + done, QStringLiteral("End")};
}

// Runs the reader on bytes in memory, so no file, document or session folder has a say. ok
// receives the reader's own verdict, which tells a refused file from an empty list.
std::vector<DownloadSessionType> ReadBytes(const QByteArray &bytes, bool *ok = nullptr)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    std::vector<DownloadSessionType> out;
    const bool r = CDownloadList::ReadListFile(buffer, out);
    if (ok)
        *ok = r;
    return out;
}

// Keeps the list file under database and the session folders under downloads, as two separate
// trees, so a test can prepare or spoil one without the other. The host knows a single instrument,
// and entries loaded with that host are matched to it by serial number.
class DownloadListTest : public AppTest
{
protected:
    void SetUp() override
    {
        downloads = profile.Dir() + QStringLiteral("/dl");
        database = profile.Dir() + QStringLiteral("/db");
        SetSharedFolders(downloads, database);
        host.instruments[QStringLiteral("208511RKA")] = &link;
    }
    QString ListPath() const { return database + QStringLiteral("/Tessaro II/TsrDownloadList.txt"); }
    QString Folder(const QString &serial, int num) const
    {
        // The number is padded with zeros to five digits, so 42 gives Ses00042. The path ends in a
        // slash, and file names are appended to it directly.
        return downloads + QStringLiteral("/Tessaro II/") + serial + QStringLiteral("/Ses%1/").arg(num, 5, 10, QChar('0'));
    }
    void WriteList(const QByteArray &bytes)
    {
        // Nothing has made the list's folder yet at this point, and writing a file does not create
        // it.
        QDir().mkpath(QFileInfo(ListPath()).absolutePath());
        ASSERT_TRUE(WriteFileBytes(ListPath(), bytes));
    }

    QString downloads, database;
    FakeDownloadHost host;
    FakeDownloadLink link;
};

TEST_F(DownloadListTest, WritesTheWorkedExampleByteForByte)
{
    CDownloadList list;
    DownloadSessionType e = MakeEntry(QStringLiteral("208511RKA"), 42, 4096);
    // Equal to the total, which is what makes the record say Done=1.
    e.DownloadedBytes = 4096;
    list.Entries.push_back(e);
    ASSERT_TRUE(list.SaveDownloadList());
    EXPECT_EQ(ReadFileBytes(ListPath()), Utf16Lines(Record("208511RKA", "42", "0,4096", "1")));
    EXPECT_EQ(messages.Count(), 0);
}

TEST_F(DownloadListTest, EmptyListIsTheByteOrderMarkOnly)
{
    CDownloadList list;
    ASSERT_TRUE(list.SaveDownloadList());
    // A file of no bytes at all would be refused by the reader as lacking its mark, so even an
    // empty list has to write these two bytes.
    EXPECT_EQ(ReadFileBytes(ListPath()), QByteArray("\xFF\xFE", 2));
}

TEST_F(DownloadListTest, LoadsFinishedAndUnfinishedEntries)
{
    QStringList lines = Record("208511RKA", "42", "0,4096", "1");
    lines += Record("208511RKA", "43", "0,4096", "0");
    lines += Record("208511RKA", "44", "0,4096", "0");
    WriteList(Utf16Lines(lines));
    // The three folders stand for a finished session, one with no trend data yet, and one stopped
    // part of the way.
    QDir().mkpath(Folder("208511RKA", 42));
    QDir().mkpath(Folder("208511RKA", 43));
    QDir().mkpath(Folder("208511RKA", 44));
    WriteFileBytes(Folder("208511RKA", 42) + "trendData.dat", QByteArray(4096, 'a'));
    WriteFileBytes(Folder("208511RKA", 43) + "session.snx", QByteArray(3000, 's')); // not a measure of progress
    // 1000 bytes hold three whole blocks of 256, so progress counts as 768. The larger session.snx
    // beside it must not raise that.
    WriteFileBytes(Folder("208511RKA", 44) + "trendData.dat", QByteArray(1000, 't'));
    WriteFileBytes(Folder("208511RKA", 44) + "session.snx", QByteArray(3900, 's'));
    CDownloadList list;
    EXPECT_EQ(list.LoadDownloadList(&host), 3);
    ASSERT_EQ(list.Entries.size(), 3u);
    EXPECT_TRUE(list.Entries[0].IsComplete());
    EXPECT_FALSE(list.Entries[0].Paused);
    EXPECT_EQ(list.Entries[0].instrument, &link);
    EXPECT_EQ(list.Entries[0].SesName, QStringLiteral("Week 12"));
    EXPECT_TRUE(list.Entries[1].Paused);
    // The entry is kept because its folder holds a file, though none of its bytes count as
    // downloaded.
    EXPECT_EQ(list.Entries[1].DownloadedBytes, 0u);
    EXPECT_TRUE(list.Entries[2].Paused);
    EXPECT_EQ(list.Entries[2].DownloadedBytes, 768u) << "whole blocks of the trend file";
}

TEST_F(DownloadListTest, EntryWithoutFilesIsDroppedWithADocumentOnly)
{
    WriteList(Utf16Lines(Record("208511RKA", "42", "0,4096", "1")));
    CDownloadList withDoc, without;
    EXPECT_EQ(withDoc.LoadDownloadList(&host), 0);
    // Without a host the same record is kept although it has no files, and it stays without an
    // instrument.
    EXPECT_EQ(without.LoadDownloadList(nullptr), 1);
    EXPECT_EQ(without.Entries[0].instrument, nullptr);
}

TEST_F(DownloadListTest, ReaderRules)
{
    // Each case is one record and the fields expected from it. Numbers are cut to their field's
    // width: 70000 less 65536 leaves session 4464, 4294967396 less 4294967296 leaves a total of
    // 100, and -16 as a start address is 0xFFFFFFF0. Done takes the total as it stands when the
    // line is read, so before an Entry line it gives 0. A number without a comma is a total with
    // start 0.
    struct Case
    {
        const char *what;
        QStringList lines;
        uint64_t total;
        uint64_t done;
        uint16_t num;
        uint32_t start;
    } cases[] = {
        {"two Entry lines add up", {"Start", " Entry=0,100", " Entry=0,28", " Done=1", "End"}, 128, 128, 0, 0},
        {"Done before Entry", {"Start", " Done=1", " Entry=0,4096", "End"}, 4096, 0, 0, 0},
        {"no comma", {"Start", " Entry=77", " Done=1", "End"}, 77, 77, 0, 0},
        {"negative total", {"Start", " Entry=0,-2147483648", "End"}, 0x80000000u, 0, 0, 0},
        {"low 32 bits of a 64-bit number", {"Start", " Entry=0,4294967396", "End"}, 100, 0, 0, 0},
        {"SesNum in 16 bits", {"Start", " SesNum=70000", "End"}, 0, 0, 4464, 0},
        {"40-char key", {"Start", " SesNumSesNumSesNumSesNumSesNumSesNumSesN=5", "End"}, 0, 0, 0, 0},
        {"key case", {"Start", " sesnum=5", "End"}, 0, 0, 0, 0},
        {"start address", {"Start", " Entry=-16,512", "End"}, 512, 0, 0, 0xFFFFFFF0u},
        {"spaces before key", {"Start", "    SesNum=12", "End"}, 0, 0, 12, 0},
        {"no equals sign", {"Start", " SesNum 12", "End"}, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = ReadBytes(Utf16Lines(c.lines));
        // Even a record whose keys are all unknown yields an entry, left at its defaults.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].TotalBytes, c.total);
        EXPECT_EQ(got[0].DownloadedBytes, c.done);
        EXPECT_EQ(got[0].SesNum, c.num);
        EXPECT_EQ(got[0].StartAddress, c.start);
    }
}

TEST_F(DownloadListTest, TextsCarryOverFromThePreviousRecord)
{
    const auto got = ReadBytes(Utf16Lines({"Start", " InstFolder=A1", " SesNum=3", " Entry=0,9", "End", "Start", "End"}));
    ASSERT_EQ(got.size(), 2u);
    // The folder and the session number stay from the record before, but the total starts again
    // from 0, so sizes do not leak from one entry into the next.
    EXPECT_EQ(got[1].InstFolder, QStringLiteral("A1"));
    EXPECT_EQ(got[1].SesNum, 3);
    EXPECT_EQ(got[1].TotalBytes, 0u);
}

TEST_F(DownloadListTest, EmptyLineEndsTheReading)
{
    QStringList lines = Record("A", "1", "0,10", "1") + Record("B", "2", "0,10", "1");
    lines << QString() << Record("C", "3", "0,10", "1");
    // The record after the blank line is well formed, yet it is not reached: two entries, not
    // three.
    EXPECT_EQ(ReadBytes(Utf16Lines(lines)).size(), 2u);
}

TEST_F(DownloadListTest, LargeTotalsAndStartAddressesSurviveARoundTrip)
{
    CDownloadList list;
    DownloadSessionType e = MakeEntry(QStringLiteral("208511RKA"), 1, 0xC0000000ull, 0x90000000u);
    list.Entries.push_back(e);
    const QByteArray bytes = CDownloadList::FormatListFile(list.Entries);
    // Both numbers are written as signed 32-bit values: 0x90000000 is 2415919104, less 4294967296
    // gives -1879048192, and 0xC0000000 becomes -1073741824 the same way. Reading has to undo this
    // without spreading the sign into the 64-bit total.
    EXPECT_NE(bytes.indexOf(Utf16Lines({" Entry=-1879048192,-1073741824"}, false)), -1);
    const auto back = ReadBytes(bytes);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].TotalBytes, 0xC0000000ull);
    EXPECT_EQ(back[0].StartAddress, 0x90000000u);
}

TEST_F(DownloadListTest, SessionPaths)
{
    CDownloadList list;
    list.Entries.push_back(MakeEntry(QStringLiteral("208511RKA"), 42, 4096));
    EXPECT_EQ(list.GetSessionFilePath(0, 1), Folder("208511RKA", 42) + "sessionInfo.dat");
    EXPECT_EQ(list.GetSessionFilePath(0, 0), Folder("208511RKA", 42) + "session.snx");
    EXPECT_EQ(list.GetSessionFilePath(0, 2), Folder("208511RKA", 42) + "trendData.dat");
    // A kind that has no file gives the folder alone.
    EXPECT_EQ(list.GetSessionFilePath(0, 7), Folder("208511RKA", 42));
    // The test made no folder itself; asking for a path creates it.
    EXPECT_TRUE(QFileInfo(Folder("208511RKA", 42)).isDir());
    EXPECT_THROW(list.GetSessionFilePath(1, 0), std::out_of_range);
    EXPECT_THROW(list.GetSessionFilePath(-1, 0), std::out_of_range);
}

TEST_F(DownloadListTest, MissingByteOrderMarkGivesNothingAndKeepsTheFile)
{
    const QByteArray bad = Utf16Lines(Record("208511RKA", "42", "0,4096", "1"), false);
    // No mark, the mark with its bytes swapped, half a mark, and no bytes at all.
    for (const QByteArray &bytes : {bad, QByteArray("\xFE\xFF", 2) + bad, QByteArray("\xFF", 1), QByteArray()}) {
        // Starts true, so the reader has to set it to false itself.
        bool ok = true;
        EXPECT_TRUE(ReadBytes(bytes, &ok).empty());
        EXPECT_FALSE(ok);
    }
    WriteList(bad);
    CDownloadList list;
    EXPECT_EQ(list.LoadDownloadList(&host), 0);
    // Nothing was read, so the list is empty; saving it would replace a file whose records might
    // still be recovered.
    EXPECT_FALSE(list.SaveDownloadList());
    EXPECT_EQ(ReadFileBytes(ListPath()), bad);
    EXPECT_EQ(messages.Count(), 0);
}

TEST_F(DownloadListTest, ListNeverLoadedIsNeverOverwritten)
{
    const QByteArray old = Utf16Lines(Record("208511RKA", "42", "0,4096", "1"));
    WriteList(old);
    CDownloadList notLoaded; // as when the program does not resume downloads at start-up
    EXPECT_FALSE(notLoaded.SaveDownloadList());
    EXPECT_EQ(ReadFileBytes(ListPath()), old);
    // Once loaded, a save writes what the list holds.
    CDownloadList loaded;
    loaded.LoadDownloadList(nullptr);
    // After a load an empty list is a real answer, and the save may shrink the file to its mark.
    loaded.Entries.clear();
    EXPECT_TRUE(loaded.SaveDownloadList());
    EXPECT_EQ(ReadFileBytes(ListPath()), QByteArray("\xFF\xFE", 2));
}

TEST_F(DownloadListTest, HostileFolderNamesAndHugeCountsAreRefused)
{
    QStringList lines;
    for (const char *name : {"..", "../../etc", "a/b", "a\\b", "..\\x", "", "x:y"})
        lines += Record(name, "1", "0,100", "0");
    lines += Record("208511RKA", "1", "0,100", "0");
    QStringList huge = {"Start", " InstFolder=208511RKA", " SesNum=2"};
    // Adds up to 200 times 4294967295, or 858993459000, far past 32 bits. A sum kept in 32 bits
    // would wrap to some believable size.
    for (int i = 0; i < 200; ++i)
        huge << " Entry=0,4294967295";
    huge << "End";
    lines += huge;
    WriteList(Utf16Lines(lines));
    // Both acceptable folders get a file, since entries without one are dropped when a host is
    // given. Of the nine records two must remain, so all seven bad names are refused.
    for (int n : {1, 2})
        QDir().mkpath(Folder("208511RKA", n)), WriteFileBytes(Folder("208511RKA", n) + "trendData.dat", "x");
    CDownloadList list;
    EXPECT_EQ(list.LoadDownloadList(&host), 2);
    EXPECT_EQ(list.Entries[0].SesNum, 1);
    // The impossible total does not remove the entry; it is kept with an error and paused, so it
    // does not start by itself.
    EXPECT_TRUE(list.Entries[1].Error) << "a total no logger holds";
    EXPECT_TRUE(list.Entries[1].Paused);
    EXPECT_FALSE(QFileInfo::exists(profile.Dir() + "/dl/etc"));
    // From the folder that holds the serial numbers, ../../etc leads here, so this would exist if
    // such a name had been used to make a folder.
    EXPECT_FALSE(QFileInfo::exists(profile.Dir() + "/etc"));
    // Two dots are refused inside a name as well, as in x..y, not just as a name of their own.
    for (const char *name : {"..", ".", "a/b", "a\\b", "x..y", "", "c:"})
        EXPECT_FALSE(CDownloadList::IsSafeFolderName(QString::fromLatin1(name))) << name;
    EXPECT_TRUE(CDownloadList::IsSafeFolderName(QStringLiteral("208511RKA")));
}

TEST_F(DownloadListTest, ManyRecordsStopAtTheLimit)
{
    // One mark for the whole file; the records joined on after it carry none.
    QByteArray bytes("\xFF\xFE", 2);
    const QByteArray record = Utf16Lines({"Start", "End"}, false);
    for (int i = 0; i < CDownloadList::kMaxEntries + 50; ++i)
        bytes += record;
    // Records without any fields count towards the limit too; the 50 beyond it are ignored.
    EXPECT_EQ(ReadBytes(bytes).size(), size_t(CDownloadList::kMaxEntries));
}

TEST_F(DownloadListTest, LongLinesAndOddBytesDoNotHurt)
{
    QByteArray bytes = Utf16Lines({"Start", " InstName=" + QString(5000, 'n'), " SesNum=5", "End"});
    bytes.append('\x41'); // half a character at the end
    const auto got = ReadBytes(bytes);
    // Either result will do, the record read or left out; what matters is that the long line and
    // the odd byte make no extra entry.
    ASSERT_LE(got.size(), 1u);
}

TEST_F(DownloadListTest, UnwritableListShowsTheMessage)
{
    // The database folder is a plain file: no list folder can be made under it.
    ASSERT_TRUE(WriteFileBytes(database, "file"));
    CDownloadList list;
    EXPECT_FALSE(list.SaveDownloadList());
    EXPECT_EQ(messages.Count(), 1);
    // The failed save must leave the file that stands in its way as it was.
    EXPECT_EQ(ReadFileBytes(database), QByteArray("file"));
}

TEST_F(DownloadListTest, ActiveAndPaused)
{
    CDownloadList list;
    list.Entries.push_back(MakeEntry("A", 1, 100));
    EXPECT_TRUE(list.HasActiveDownloads());
    EXPECT_FALSE(list.HasPausedDownloads());
    // Pausing moves an unfinished entry from active to paused; it is not counted as both.
    list.Entries[0].Paused = 1;
    EXPECT_FALSE(list.HasActiveDownloads());
    EXPECT_TRUE(list.HasPausedDownloads());
    list.Entries[0].DownloadedBytes = 100;
    EXPECT_TRUE(list.HasPausedDownloads()) << "paused counts, complete or not";
}

} // namespace

TEST_F(DownloadListTest, ListCutShortByAFullDiskKeepsTheOldFile)
{
    CDownloadList list;
    list.Entries.push_back(MakeEntry(QStringLiteral("208511RKA"), 1, 100));
    ASSERT_TRUE(list.SaveDownloadList());
    const QByteArray before = ReadFileBytes(ListPath());
    // Small enough to sit in the file's buffer whole: only the flush at the end meets the limit.
    for (int num = 2; num <= 20; ++num)
        list.Entries.push_back(MakeEntry(QStringLiteral("208511RKA"), num, 100));
    {
        // Held in a block of its own, so the limit is gone before the checks read the files.
        FileSizeLimit limit(before.size() + 100);
        // Without a working limit the save would succeed and the test would prove nothing about a
        // full disk.
        ASSERT_TRUE(limit.Active());
        EXPECT_FALSE(list.SaveDownloadList());
    }
    EXPECT_EQ(messages.Count(), 1);
    EXPECT_EQ(ReadFileBytes(ListPath()), before);
    // Hidden files are listed too, so a partly written temporary file left behind would be
    // noticed.
    EXPECT_EQ(QDir(QFileInfo(ListPath()).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("TsrDownloadList.txt")});
}
