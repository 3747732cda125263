/*
 * Tests an archive class, CZip, and the block-parallel deflater, CParallelDeflate, by writing real
 * files into a temporary folder and reading them back. Written archives are checked along two
 * routes: through CZip's own reading side, and through libzip or the raw header bytes, so that an
 * error shared by CZip's writer and reader still shows. The deflater is driven directly through
 * Begin, Write and Finish with a sink that collects or counts its output, and zlib acts as
 * referee. Test data comes from seeded generators, so expected contents are simply generated again
 * instead of being kept.
 */
#include "FileSizeLimit.h"
#include "TestSupport.h"

#include "report/Zip.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <zip.h>
#include <zlib.h>

#include <functional>
#include <thread>

namespace {

// The seed is the size, so a second call with the same size returns the same bytes; tests rely on
// this when they compare against a fresh Pattern(size). Each group of seven bytes is one random
// byte followed by six equal letters: index 7 is random, and 8 to 13 are 'b'. The data therefore
// compresses, but never down to almost nothing.
QByteArray Pattern(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator random(size);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(i % 7 == 0 ? random.bounded(256) : 'a' + (i / 7) % 26);
    return data;
}

// An ASSERT that fails here leaves this helper only, not the calling test, which runs on with an
// absent or short file.
void WriteFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(data), data.size());
}

// What the central directory says about an entry, read by libzip itself.
struct Stored
{
    bool found = false;
    // -1 equals neither ZIP_CM_STORE nor ZIP_CM_DEFLATE, so an entry that could not be found also
    // fails a comparison of methods.
    int method = -1;
    quint64 size = 0;
    qint64 mtime = 0;
    QByteArray comment;
};

// The result keeps its defaults, with found false, both when the archive can't be opened and when
// it has no such entry. With flags of 0 the lookup is exact about case, unlike the lookups through
// CZip.
Stored Inspect(const QString &archive, const char *name)
{
    Stored s;
    int error = 0;
    zip_t *z = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &error);
    if (!z)
        return s;
    zip_stat_t st;
    if (zip_stat(z, name, 0, &st) == 0) {
        s.found = true;
        s.method = st.comp_method;
        s.size = st.size;
        s.mtime = st.mtime;
        zip_uint32_t length = 0;
        const char *c = zip_file_get_comment(z, zip_uint64_t(st.index), &length, 0);
        // The comment text belongs to the open archive, so it has to be copied before zip_discard
        // frees it.
        s.comment = QByteArray(c, int(length));
    }
    // Discarding closes the handle without writing anything, so an inspection can't alter the
    // archive under test.
    zip_discard(z);
    return s;
}

// Lists the entries in index order. An archive that can't be opened gives an empty list, just as
// one without entries does.
QStringList Names(const QString &archive)
{
    CZip r;
    QStringList names;
    if (!r.Open(archive, CZip::ModeRead))
        return names;
    for (int i = 0; i < r.EntryCount(); ++i)
        names << r.EntryName(i);
    return names;
}

// GoogleTest builds a new fixture for each test, so every test has its own folder and names such
// as "a.zip" can be used again. The folder is removed with the fixture, after the locals of the
// test body have gone.
class ZipTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString Path(const QString &name) const { return dir.filePath(name); }
};

TEST_F(ZipTest, StreamedEntriesRoundTripAtBufferEdges)
{
    // The sizes sit just below, on and just above 64 KB, with an empty, a tiny and a many-buffer
    // entry beside them.
    const QList<qsizetype> sizes = {0, 1, 65535, 65536, 65537, 1 << 20};
    const QString archive = Path("a.zip");
    {
        CZip z;
        ASSERT_TRUE(z.Open(archive, CZip::ModeWrite));
        for (qsizetype size : sizes) {
            const QByteArray data = Pattern(size);
            ASSERT_TRUE(z.OpenEntry(QStringLiteral("part%1.bin").arg(size)));
            // In uneven pieces, so the 64 KB buffer fills across calls.
            for (qsizetype at = 0; at < size; at += 40000)
                ASSERT_EQ(z.WriteEntry(data.constData() + at, int(std::min<qsizetype>(40000, size - at))),
                          std::min<qsizetype>(40000, size - at));
            ASSERT_TRUE(z.CloseEntry()) << size;
        }
        ASSERT_TRUE(z.Close()) << z.LastError().toStdString();
    }
    CZip r;
    ASSERT_TRUE(r.Open(archive, CZip::ModeRead));
    ASSERT_EQ(r.EntryCount(), sizes.size());
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const QString name = QStringLiteral("part%1.bin").arg(sizes[i]);
        EXPECT_EQ(r.EntryName(int(i)), name) << "archive order";
        QByteArray back;
        ASSERT_TRUE(r.ReadEntry(name, back));
        // An entry that received nothing holds one blank.
        EXPECT_EQ(back, sizes[i] == 0 ? QByteArray(" ") : Pattern(sizes[i])) << sizes[i];
        const Stored s = Inspect(archive, name.toUtf8().constData());
        EXPECT_EQ(s.method, ZIP_CM_DEFLATE);
        EXPECT_EQ(s.comment, "No comment");
        // A streamed entry has no source file to take a time from, so it is expected to carry the
        // time of writing; a minute's tolerance covers a slow run.
        EXPECT_LE(std::abs(s.mtime - QDateTime::currentSecsSinceEpoch()), 60);
    }
}

// Reads the first local file header byte by byte, because libzip's stat call reports on the
// central directory and would not reveal what stands here. With flag bit 3 set, the sizes would
// follow the data in a descriptor; flags of 0 together with real sizes show that they were put
// into the header itself.
TEST_F(ZipTest, LocalHeadersCarrySizesWithoutDescriptorOrExtra)
{
    const QString archive = Path("h.zip");
    CZip z;
    ASSERT_TRUE(z.Open(archive, CZip::ModeWrite));
    ASSERT_TRUE(z.OpenEntry("word\\media\\image1.png"));
    ASSERT_EQ(z.WriteEntry("hello hello hello", 17), 17);
    ASSERT_TRUE(z.CloseEntry());
    ASSERT_TRUE(z.Close());
    QFile f(archive);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The fixed part of a local header is 30 bytes long. This check keeps the field reads below
    // within the array.
    ASSERT_GE(bytes.size(), 30);
    // Header fields are little-endian. The casts to quint8 stop a byte above 127 from being
    // sign-extended: 0x50 then 0x4b gives 0x4b50.
    const auto u16 = [&](int at) { return quint8(bytes[at]) | (quint8(bytes[at + 1]) << 8); };
    const auto u32 = [&](int at) { return quint32(u16(at)) | (quint32(u16(at + 2)) << 16); };
    EXPECT_EQ(u32(0), 0x04034b50u);
    EXPECT_EQ(u16(6), 0) << "general-purpose flags";
    EXPECT_EQ(u16(8), 8) << "deflated";
    EXPECT_EQ(u32(22), 17u) << "uncompressed size in the local header";
    EXPECT_NE(u32(18), 0u) << "compressed size in the local header";
    EXPECT_EQ(u16(28), 0) << "extra field";
    // The name starts straight after the fixed part, and its length is the field at offset 26.
    EXPECT_EQ(bytes.mid(30, u16(26)), "word/media/image1.png") << "backslashes become slashes";
}

// Pins down the negative codes of WriteEntry: -1 with no archive open, -2 when it is open for
// reading, -3 with no entry open and -4 after a refused entry. AddFile shares -1 and -2, but its
// -3 means a refused name, as HostileNamesAreRefused shows.
TEST_F(ZipTest, ResultCodesOfMisuse)
{
    CZip closed;
    EXPECT_EQ(closed.WriteEntry("x", 1), -1);
    EXPECT_EQ(closed.AddFile(Path("none"), "x"), -1);
    EXPECT_FALSE(closed.OpenEntry("x"));

    const QString archive = Path("c.zip");
    CZip z;
    ASSERT_TRUE(z.Open(archive, CZip::ModeWrite));
    EXPECT_EQ(z.WriteEntry("x", 1), -3) << "no entry open";
    EXPECT_FALSE(z.OpenEntry("/abs"));
    EXPECT_EQ(z.WriteEntry("x", 1), -4) << "a refused entry is open but not writable";
    EXPECT_FALSE(z.CloseEntry());
    // Opening a good entry after the refused one shows that a refusal does not block the archive.
    // It is still written, with ok.txt inside, although Close reports the earlier failure.
    ASSERT_TRUE(z.OpenEntry("ok.txt"));
    EXPECT_EQ(z.WriteEntry("x", 1), 1);
    EXPECT_TRUE(z.CloseEntry());
    EXPECT_FALSE(z.Close()) << "the refused entry counts as a failure";
    EXPECT_EQ(Names(archive), QStringList{"ok.txt"});

    CZip r;
    ASSERT_TRUE(r.Open(archive, CZip::ModeRead));
    EXPECT_EQ(r.WriteEntry("x", 1), -2);
    EXPECT_EQ(r.AddFile(archive, "y"), -2);

    EXPECT_FALSE(CZip().Open(Path("missing/folder/x.zip"), CZip::ModeWrite));
    // 3 is none of the modes used here, and the file exists and is a valid archive, so the mode
    // itself must be what is turned down.
    EXPECT_FALSE(CZip().Open(archive, 3));
    WriteFile(Path("not.zip"), "this is no archive");
    EXPECT_FALSE(CZip().Open(Path("not.zip"), CZip::ModeRead));
    EXPECT_FALSE(CZip().Open(Path("not.zip"), CZip::ModeWrite)) << "continuing needs an archive";
}

// A new archive never goes over a file of its name: a file there stays as it was, whatever the
// archive was meant to hold.
TEST_F(ZipTest, ANewArchiveIsRefusedWhereAFileExists)
{
    const QString existing = Path("anterior.zip");
    WriteFile(existing, "the old one");
    CZip z;
    EXPECT_FALSE(z.Open(existing, CZip::ModeReplace));
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("the old one"));
    // The same object is used again, so a refused Open must leave it able to open another archive.
    ASSERT_TRUE(z.Open(Path("nuevo.zip"), CZip::ModeReplace));
    ASSERT_TRUE(z.OpenEntry("a.txt"));
    EXPECT_EQ(z.WriteEntry("a", 1), 1);
    EXPECT_TRUE(z.CloseEntry());
    EXPECT_TRUE(z.Close());
    EXPECT_EQ(Names(Path("nuevo.zip")), QStringList{"a.txt"});
}

TEST_F(ZipTest, HostileNamesAreRefused)
{
    struct Case
    {
        const char *name;
        bool safe;
    };
    const Case cases[] = {
        {"word/document.xml", true}, {"word\\media\\a.png", true}, {"word/", true},  {"[Content_Types].xml", true},
        {"../evil.txt", false},      {"word/../../evil", false},   {"a/./b", false}, {"/etc/passwd", false},
        {"C:/x", false},             {"..\\evil", false},          {"a//b", false},  {"", false},
    };
    const QString archive = Path("n.zip");
    CZip z;
    ASSERT_TRUE(z.Open(archive, CZip::ModeWrite));
    WriteFile(Path("f.txt"), "data");
    for (const Case &c : cases) {
        // ToUtf8Name signals refusal by an empty result. A single trailing slash passes ("word/"),
        // while an empty part inside a name does not ("a//b").
        EXPECT_EQ(!CZip::ToUtf8Name(QString::fromUtf8(c.name)).isEmpty(), c.safe) << c.name;
        if (!c.safe) {
            EXPECT_EQ(z.AddFile(Path("f.txt"), QString::fromUtf8(c.name)), -3) << c.name;
        }
    }
    // Drops the archive without writing it; it served only to collect the AddFile results.
    z.Discard();

    // An archive made elsewhere with such names: they are never extracted.
    int error = 0;
    zip_t *raw = zip_open(QFile::encodeName(Path("hostile.zip")).constData(), ZIP_CREATE, &error);
    ASSERT_NE(raw, nullptr);
    for (const char *name : {"../escaped.txt", "fine.txt"}) {
        // libzip neither copies nor frees this buffer (the last argument is 0) and reads it when
        // the archive is closed, so it must outlive the loop; static storage does that.
        // Subtracting 1 leaves out the terminating zero, giving 7 bytes.
        static const char body[] = "payload";
        zip_file_add(raw, name, zip_source_buffer(raw, body, sizeof body - 1, 0), 0);
    }
    ASSERT_EQ(zip_close(raw), 0);
    // The folder has to exist so that "inner/../escaped.txt" is a path that could be written.
    // Otherwise the extraction could fail for want of a folder and prove nothing about the name.
    QDir().mkpath(Path("inner"));
    CZip r;
    ASSERT_TRUE(r.Open(Path("hostile.zip"), CZip::ModeRead));
    ASSERT_EQ(r.EntryCount(), 2);
    EXPECT_FALSE(r.ExtractIndex(0, Path("inner/../escaped.txt")));
    // The target here is an ordinary path inside the test folder, so the refusal has to come from
    // the name stored in the archive.
    EXPECT_FALSE(r.ExtractEntry("../escaped.txt", Path("escaped.txt")));
    EXPECT_FALSE(QFileInfo::exists(Path("escaped.txt")));
    EXPECT_TRUE(r.ExtractIndex(1, Path("inner/fine.txt")));
}

TEST_F(ZipTest, WholeFilesKeepTheirTimesBothWays)
{
    WriteFile(Path("two.bin"), "ab");
    WriteFile(Path("big.txt"), Pattern(200000));
    // A time far in the past can't be mistaken for the moment the test runs, so a time that was
    // not carried over shows up at once.
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1262347200); // 2010-01-01 12:00 UTC
    for (const char *name : {"two.bin", "big.txt"}) {
        QFile f(Path(name));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
    const QString archive = Path("w.zip");
    {
        CZip z;
        ASSERT_TRUE(z.Open(archive, CZip::ModeWrite));
        EXPECT_EQ(z.AddFile(Path("two.bin"), "two.bin"), 1);
        EXPECT_EQ(z.AddFile(Path("big.txt"), "docs/big.txt"), 1);
        // A source file that can't be read gives 0, not a negative code, and the two files added
        // before it stay in the archive.
        EXPECT_EQ(z.AddFile(Path("absent"), "absent"), 0);
        EXPECT_FALSE(z.Close()) << "the missing file is reported";
    }
    const Stored two = Inspect(archive, "two.bin");
    EXPECT_EQ(two.method, ZIP_CM_STORE) << "3 bytes or less are stored";
    EXPECT_EQ(Inspect(archive, "docs/big.txt").method, ZIP_CM_DEFLATE);
    // DOS times have a two-second grain.
    EXPECT_LE(std::abs(two.mtime - stamp.toSecsSinceEpoch()), 2);

    CZip r;
    ASSERT_TRUE(r.Open(archive, CZip::ModeRead));
    ASSERT_TRUE(r.ExtractEntry("DOCS/BIG.TXT", Path("out.txt"))) << "the lookup ignores case";
    const QFileInfo info(Path("out.txt"));
    EXPECT_LE(std::abs(info.lastModified().toSecsSinceEpoch() - stamp.toSecsSinceEpoch()), 2);
    // The access time has to be checked before the file is opened below, since reading it may move
    // that time to the present.
    EXPECT_LE(std::abs(info.lastRead().toSecsSinceEpoch() - stamp.toSecsSinceEpoch()), 2);
    QFile out(Path("out.txt"));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll(), Pattern(200000));
    EXPECT_FALSE(r.ExtractEntry("nothing", Path("n.txt")));
    EXPECT_FALSE(r.ExtractEntry("two.bin", Path("no/such/folder/two.bin")));
}

// ModeWrite creates the archive in the first block and continues it in the second. A duplicate
// that differs only in case is accepted by OpenEntry and turned down by CloseEntry; Close then
// returns false, yet second.txt has been saved and first.txt is still there.
TEST_F(ZipTest, ContinuingAnArchiveKeepsItsEntries)
{
    const QString archive = Path("m.zip");
    {
        CZip z;
        ASSERT_TRUE(z.Open(archive, CZip::ModeWrite));
        ASSERT_TRUE(z.OpenEntry("first.txt"));
        z.WriteEntry("1", 1);
        ASSERT_TRUE(z.CloseEntry());
        ASSERT_TRUE(z.Close());
    }
    {
        CZip z;
        ASSERT_TRUE(z.Open(archive, CZip::ModeWrite));
        ASSERT_TRUE(z.OpenEntry("second.txt"));
        z.WriteEntry("2", 1);
        ASSERT_TRUE(z.CloseEntry());
        ASSERT_TRUE(z.OpenEntry("FIRST.TXT"));
        z.WriteEntry("again", 5);
        EXPECT_FALSE(z.CloseEntry()) << "a name the archive holds already";
        EXPECT_FALSE(z.Close());
    }
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(Names(archive), (QStringList{"first.txt", "second.txt"}));
}

TEST_F(ZipTest, AFullDiskIsAFailureNotASilentGap)
{
    const QString archive = Path("full.zip");
    CZip z;
    ASSERT_TRUE(z.Open(archive, CZip::ModeWrite));
    // Roughly 449,000 of these 3 MiB are random bytes, so even the compressed entry can't fit
    // within 64 KB and the limit is sure to be hit.
    const QByteArray data = Pattern(3 << 20);
    {
        FileSizeLimit limit(64 * 1024);
        ASSERT_TRUE(limit.Active());
        ASSERT_TRUE(z.OpenEntry("big.bin"));
        // The result is left unchecked because the failure may surface during this call or not
        // until CloseEntry; what matters is that the entry fails.
        z.WriteEntry(data.constData(), int(data.size()));
        EXPECT_FALSE(z.CloseEntry());
    }
    // By now the limit object has gone out of scope. The failure must have been remembered by the
    // archive, not found anew.
    EXPECT_TRUE(z.Failed());
    EXPECT_FALSE(z.Close());
}

// An archive holds at most 65,535 entries, however an entry comes in: an empty file, a file
// with data, a streamed entry. The entries before the limit go in, each under its own name.
TEST_F(ZipTest, NoPathAddsAnEntryBeyondTheLimit)
{
    WriteFile(Path("empty"), "");
    WriteFile(Path("data.txt"), Pattern(1000));
    CZip z;
    ASSERT_TRUE(z.Open(Path("many.zip"), CZip::ModeWrite));
    for (int i = 0; i < CZip::kMaxEntries; ++i)
        ASSERT_EQ(z.AddFile(Path("empty"), QStringLiteral("customXml/item%1.xml").arg(i)), 1) << i;
    // Filling the archive to exactly kMaxEntries is not a failure; one more entry is.
    EXPECT_FALSE(z.Failed());
    EXPECT_EQ(z.AddFile(Path("data.txt"), "customXml/ITEM7.XML"), 0) << "a name there in another case";
    z.Discard();

    struct Case
    {
        const char *what;
        // Returns true only when the entry went in completely, so each way of adding is reduced to
        // one yes or no despite its different result codes.
        std::function<bool(CZip &)> add;
    };
    const QList<Case> cases = {
        {"an empty file", [&](CZip &a) { return a.AddFile(Path("empty"), "one/more.xml") == 1; }},
        {"a file with data", [&](CZip &a) { return a.AddFile(Path("data.txt"), "one/more.txt") == 1; }},
        {"a streamed entry", [](CZip &a) { return a.OpenEntry("one/more.bin") && a.WriteEntry("x", 1) == 1 && a.CloseEntry(); }},
    };
    // A full archive made elsewhere and continued here.
    const QString full = Path("full.zip");
    {
        int error = 0;
        // Built with libzip directly, so the count CZip has to respect comes from the archive it
        // opens and not from its own additions.
        zip_t *raw = zip_open(QFile::encodeName(full).constData(), ZIP_CREATE, &error);
        ASSERT_NE(raw, nullptr);
        for (int i = 0; i < CZip::kMaxEntries; ++i) {
            const QByteArray name = "p/" + QByteArray::number(i);
            ASSERT_GE(zip_file_add(raw, name.constData(), zip_source_buffer(raw, nullptr, 0, 0), 0), 0);
        }
        ASSERT_EQ(zip_close(raw), 0);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CZip more;
        ASSERT_TRUE(more.Open(full, CZip::ModeWrite));
        EXPECT_FALSE(c.add(more));
        EXPECT_TRUE(more.Failed());
        EXPECT_TRUE(more.LastError().contains("does not fit")) << more.LastError().toStdString();
        // Discarding leaves the file as it was, so the next case again starts from a full archive,
        // and the count checked at the end is still kMaxEntries.
        more.Discard();
    }
    CZip r;
    ASSERT_TRUE(r.Open(full, CZip::ModeRead));
    EXPECT_EQ(r.EntryCount(), CZip::kMaxEntries);
    QByteArray data;
    // Numbering starts at 0, so 65534 is the last of 65,535 entries and 65535 would be the first
    // one too many.
    EXPECT_TRUE(r.ReadEntry("P/65534", data)) << "the last entry is found in any case";
    EXPECT_FALSE(r.ReadEntry("p/65535", data));
}

// Inflates a raw deflate stream whole; empty and false when it is not one valid stream.
bool Inflate(const std::vector<unsigned char> &stream, QByteArray &out)
{
    z_stream z{};
    // Negative window bits select raw deflate, without a zlib header or checksum; 15 allows the
    // full 32 KB window.
    if (inflateInit2(&z, -15) != Z_OK)
        return false;
    out.clear();
    z.next_in = const_cast<Bytef *>(stream.data());
    z.avail_in = uInt(stream.size());
    char buffer[65536];
    int r = Z_OK;
    // A truncated stream ends the loop too: once the input is used up and no progress is possible,
    // inflate returns Z_BUF_ERROR instead of Z_OK.
    while (r == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(buffer);
        z.avail_out = sizeof buffer;
        r = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
    }
    // Reaching the end marker is not enough. Bytes left over would mean that a block in the middle
    // had been marked as the last one, or that something follows the stream.
    const bool whole = r == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole;
}

// Blocks deflated side by side make one valid stream whose data, CRC and size are the
// input's, whatever the worker count, the block edges and the pieces it was written in
// (seeded sizes, every byte checked); the blocks of a long stream go to the workers, and the
// stream is the same for any worker count.
TEST(ParallelDeflate, BlocksJoinIntoOneStreamThatInflatesBitExact)
{
    const qsizetype block = qsizetype(CParallelDeflate::kBlockSize);
    const QList<qsizetype> sizes = {0, 1, block - 1, block, block + 1, 5 * block + 7, 3 << 20};
    // Shared by all runs, so the pieces differ from one worker count to the next while the data
    // stays the same. Equal streams therefore also show that the cut into pieces has no influence.
    QRandomGenerator random(4711);
    for (const qsizetype size : sizes) {
        const QByteArray data = Pattern(size);
        std::vector<unsigned char> first;
        for (const int workers : {1, 3, 8}) {
            SCOPED_TRACE(testing::Message() << size << " bytes, " << workers << " workers");
            CParallelDeflate deflate;
            deflate.SetWorkers(workers);
            std::vector<unsigned char> stream;
            const std::thread::id writer = std::this_thread::get_id();
            bool sinkOnWriter = true;
            ASSERT_TRUE(deflate.Begin(9, [&](const unsigned char *p, std::size_t n) {
                // Once false, the flag stays false, so a single call from another thread is enough
                // to fail the check after Finish.
                sinkOnWriter = sinkOnWriter && std::this_thread::get_id() == writer;
                stream.insert(stream.end(), p, p + n);
                return true;
            }));
            for (qsizetype at = 0; at < size;) {
                // The added 1 makes each piece at least one byte long, so the loop always
                // advances.
                const qsizetype n = std::min<qsizetype>(size - at, 1 + random.bounded(200000));
                ASSERT_TRUE(deflate.Write(reinterpret_cast<const unsigned char *>(data.constData() + at), std::size_t(n)));
                at += n;
            }
            ASSERT_TRUE(deflate.Finish());
            EXPECT_TRUE(sinkOnWriter) << "the sink is called on the writing thread only";
            EXPECT_EQ(deflate.BytesIn(), quint64(size));
            EXPECT_EQ(deflate.BytesOut(), quint64(stream.size()));
            EXPECT_EQ(deflate.Crc(), quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(size))));
            QByteArray back;
            ASSERT_TRUE(Inflate(stream, back));
            EXPECT_TRUE(back == data);
            // For 5 * block + 7 bytes this is 6, so at least 5 blocks must have run on workers.
            // Streams counted as one or two blocks are exempt from that demand.
            const quint64 blocks = quint64(size / block) + 1;
            if (workers > 1 && blocks > 2) {
                EXPECT_GE(deflate.BlocksOnWorkers(), blocks - 1);
            }
            if (workers == 1) {
                EXPECT_EQ(deflate.BlocksOnWorkers(), 0u);
            }
            // Even a stream for no data has an end marker, and Inflate has just accepted this one,
            // so an empty `first` can only mean the first worker count.
            if (first.empty())
                first = stream;
            else
                EXPECT_TRUE(stream == first) << "the same stream for every worker count";
        }
    }
}

// Rows of a worksheet: a few hundred distinct lines in random order, each met again long after
// a block edge.
QByteArray SheetRows(qsizetype size)
{
    // A line is at most 97 bytes long, so all 300 together stay under 29,100 bytes, less than
    // deflate's 32 KB window. Earlier copies are thus often within reach, and a block that could
    // not look back past its own start would compress visibly worse.
    QRandomGenerator random(99);
    QList<QByteArray> lines;
    for (int i = 0; i < 300; ++i) {
        QByteArray text;
        for (int k = 0; k < 40; ++k)
            text += "abcdefghij "[random.bounded(11)];
        lines << "<row><c t=\"n\"><v>" + QByteArray::number(random.bounded(1000000)) + "</v></c><c t=\"s\"><v>" + text
                     + "</v></c></row>";
    }
    QByteArray data;
    while (data.size() < size)
        data += lines[random.bounded(int(lines.size()))];
    // The last line added may overshoot the size, so the data can end in the middle of a row.
    data.truncate(size);
    return data;
}

// The yardstick for the parallel deflater: the same level 9 and raw format, but one zlib stream.
// The buffer has deflateBound's size, so a single call with Z_FINISH completes; 0 stands for
// failure.
std::size_t OneStreamSize(const QByteArray &data)
{
    z_stream z {};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> out(deflateBound(&z, uLong(data.size())));
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int r = deflate(&z, Z_FINISH);
    const std::size_t size = out.size() - z.avail_out;
    deflateEnd(&z);
    return r == Z_STREAM_END ? size : 0;
}

// The size of data deflated whole by `deflate` (0 when it failed), counted at its sink.
std::size_t DeflatedSize(CParallelDeflate &deflate, const QByteArray &data)
{
    std::size_t out = 0;
    // The sink refers to a local variable, so it is valid only during this call. The chained &&
    // stops at the first step that fails.
    const bool ok = deflate.Begin(9, [&](const unsigned char *, std::size_t n) {
        out += n;
        return true;
    }) && deflate.Write(reinterpret_cast<const unsigned char *>(data.constData()), std::size_t(data.size())) && deflate.Finish();
    return ok ? out : 0;
}

// Each block starts from the data before it, so blocks compress as well as one stream does
// (within 1 %), for any worker count.
TEST(ParallelDeflate, BlocksCompressAsWellAsOneStream)
{
    const QByteArray data = SheetRows(3 << 20);
    const std::size_t one = OneStreamSize(data);
    ASSERT_GT(one, 0u);
    for (const int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        CParallelDeflate deflate;
        deflate.SetWorkers(workers);
        const std::size_t out = DeflatedSize(deflate, data);
        ASSERT_GT(out, 0u);
        EXPECT_LE(double(out), 1.01 * double(one)) << out << " bytes against " << one << " in one stream";
    }
}

// A writer far ahead of the workers (all of a long entry handed over at once, compressed at
// level 9) holds at most the bound of blocks between its writes: memory stays flat however
// long the entry.
TEST(ParallelDeflate, BlocksInFlightStayWithinTheirBound)
{
    const QByteArray data = Pattern(24 << 20);
    CParallelDeflate deflate;
    deflate.SetWorkers(4);
    const std::size_t out = DeflatedSize(deflate, data);
    ASSERT_GT(out, 0u);
    EXPECT_EQ(deflate.BytesOut(), out);
    const std::size_t blocks = std::size_t(data.size()) / CParallelDeflate::kBlockSize;
    // Without this the bound below could hold merely because the entry was short. More than twice
    // as many blocks as the bound means that the writer really had to be held back.
    ASSERT_GT(blocks, 2 * deflate.InFlightBound());
    EXPECT_GT(deflate.PeakInFlight(), 0u);
    EXPECT_LE(deflate.PeakInFlight(), deflate.InFlightBound());
}

// Through the archive: a long streamed entry with eight workers reads back whole (libzip
// checks its CRC), and a failing sink fails the entry.
TEST_F(ZipTest, StreamedEntriesDeflatedOnWorkersReadBackWhole)
{
    const QByteArray data = Pattern(6 << 20);
    const QString archive = Path("par.zip");
    CZip z;
    z.SetDeflateWorkers(8);
    EXPECT_EQ(z.DeflateWorkers(), 8);
    ASSERT_TRUE(z.Open(archive, CZip::ModeWrite));
    ASSERT_TRUE(z.OpenEntry("xl/worksheets/sheet1.xml"));
    // Gives two pieces, 4,000,000 and 2,291,456 bytes.
    for (qsizetype at = 0; at < data.size(); at += 4000000)
        ASSERT_GT(z.WriteEntry(data.constData() + at, int(std::min<qsizetype>(4000000, data.size() - at))), 0);
    ASSERT_TRUE(z.CloseEntry());
    ASSERT_TRUE(z.Close());
    CZip r;
    ASSERT_TRUE(r.Open(archive, CZip::ModeRead));
    QByteArray back;
    ASSERT_TRUE(r.ReadEntry("xl/worksheets/sheet1.xml", back));
    EXPECT_TRUE(back == data);
    EXPECT_EQ(Inspect(archive, "xl/worksheets/sheet1.xml").method, ZIP_CM_DEFLATE);

    CParallelDeflate refusing;
    refusing.SetWorkers(4);
    int calls = 0;
    // Accepts the first call and refuses from the second on, so the failure arrives in mid-stream.
    // Write's result is ignored, as the refusal may show there or later; Finish has to report it
    // in either case.
    ASSERT_TRUE(refusing.Begin(9, [&](const unsigned char *, std::size_t) { return ++calls < 2; }));
    refusing.Write(reinterpret_cast<const unsigned char *>(data.constData()), std::size_t(data.size()));
    EXPECT_FALSE(refusing.Finish());
}

} // namespace

namespace {

// A whole file of many buffers added while the archive's fill is cancelled: AddFile stops and
// fails, and the archive is not written.
TEST_F(ZipTest, ACancelStopsAddingALargeFile)
{
    const QString big = Path("grande.bin");
    WriteFile(big, Pattern(64 * CZip::EntryBufferSize));
    // Set before anything is added, so the outcome does not depend on timing. It is declared ahead
    // of the archive, which holds a pointer to it, and so outlives it.
    std::atomic<bool> cancel {true};
    CZip z;
    z.SetCancelFlag(&cancel);
    ASSERT_TRUE(z.Open(Path("a.zip"), CZip::ModeReplace));
    EXPECT_EQ(z.AddFile(big, "grande.bin"), 0);
    EXPECT_FALSE(z.Close());
    // Unlike a refused or duplicate entry, after which the rest of the archive is still written, a
    // cancel leaves no file at all.
    EXPECT_FALSE(QFileInfo::exists(Path("a.zip")));
}

} // namespace
