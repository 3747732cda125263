/*
 * Exercises saving a recording session as a file of key=value records and loading it back. Most
 * tests fill a session or a plain record set, save it into a temporary folder, then compare the
 * raw bytes or parse them again to check keys, order and values. The failure tests first place an
 * old file at the target and require it to survive unchanged, with a message where the session
 * export is used. The rest feed hand-made bytes to the waveform list, acceptance and loading
 * functions to pin down their limits and result codes.
 */
#include "FileSizeLimit.h"
#include "TestSupport.h"
#include "SessionFixtures.h"

#include "data/RecSession.h"
#include "data/SessionExport.h"
#include "data/SnxFile.h"
#include "data/WaveformData.h"
#include "tools/fixtures/MemoryImageBuilder.h"
#include "util/ResString.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace sessionfx;

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so callers compare
// with content that is not empty.
QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// True means that every byte was accepted. The local QFile closes on return, which flushes its
// buffer before the caller goes on.
bool WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Parses bytes as a session file into a fresh reader.
struct Parsed
{
    // The member order matters: buffer keeps a pointer to bytes, and snx is attached to buffer.
    // Members are built in this order and destroyed in reverse, so each outlives its user.
    QByteArray bytes;
    QBuffer buffer;
    CSnxFile snx;

    explicit Parsed(const QByteArray &b) : bytes(b), buffer(&bytes)
    {
        // The buffer must be open for reading before the parser is attached and run.
        buffer.open(QIODevice::ReadOnly);
        snx.Attach(&buffer);
        snx.ParseFile();
    }
    QStringList Keys() const
    {
        QStringList keys;
        for (const CSnxFile::sInfo &e : snx.GetEntries()) {
            // Entries whose key ends in the length suffix are skipped, so the expected lists need
            // not mention them.
            if (!e.key.endsWith(QLatin1String(CSnxFile::kLengthKeySuffix)))
                keys << e.key;
        }
        return keys;
    }
    std::vector<unsigned char> Binary(const char *key)
    {
        // The vector starts empty and the call's result is not looked at. A key that fills nothing
        // therefore looks like an empty value; Keys() tells the two apart.
        std::vector<unsigned char> v;
        snx.GetByteVector(v, QString::fromLatin1(key));
        return v;
    }
    QString Text(const char *key)
    {
        QString s;
        snx.GetString(s, QString::fromLatin1(key));
        return s;
    }
};

QStringList HeaderKeys()
{
    QStringList keys;
    // Walking the field indexes keeps the expected list in step when a header field is added.
    for (int i = 0; i < SessionPropertiesType::FieldCount; ++i)
        keys << SessionHeaderKey(i);
    return keys;
}

// A session ready for export: two channels, a directory with page size 256 and a small image.
void Prepare(CRecSession &s, std::vector<std::uint8_t> image = {0x11, 0x22, 0x33})
{
    ConfigStat stat = MakeConfigStat(kModel, {1, 1});
    // Thirty words are enough for word 25, the page size, to exist. A later test shortens the
    // directory to 25 words to take it away.
    stat.Config->IdentityRegs.assign(30, 0);
    stat.Config->IdentityRegs[25] = 256;
    stat.Config->InstrumentName = QStringLiteral("Caldera");
    // The accented letter and the line break make each export of this session go through Latin-1
    // conversion and escaping.
    stat.Config->InstrumentLocation = QStringLiteral("Sótano\r\n2");
    stat.Image = std::move(image);
    s.SetSessionData(stat);
    s.SetFirmwareText(QStringLiteral("1.07"));
    s.Header().CompanyName = QStringLiteral("Empresa");
    // The backslash is also the escape character on disk, so this text comes back intact only if
    // it is itself escaped.
    s.Header().Custom = QStringLiteral("a\\b");
}

// GoogleTest builds a new fixture for each test, so each one has its own empty folder, deleted
// with its files at the end. File names can therefore repeat between tests.
class SessionExportTest : public AppTest
{
protected:
    QTemporaryDir dir;
    QString Path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
};

} // namespace

TEST_F(SessionExportTest, ExportWritesEveryRecordInOrder)
{
    CRecSession s(nullptr);
    Prepare(s);
    const QString path = Path("a.snx");
    ASSERT_EQ(s.ExportSessionFile(path), 1);
    const QByteArray bytes = ReadAll(path);
    // The raw bytes matter here: the AppName line ends in a bare CR LF, while the records after it
    // end in a semicolon and CR LF.
    const QByteArray head("AppName=Tsr.exe\r\nGeneratedBy=Tsr;\r\nPageSize=256;\r\nVersion=1.05.0009;\r\nSN=");
    EXPECT_TRUE(bytes.startsWith(head)) << bytes.left(90).constData();

    Parsed p(bytes);
    // The GeneratedBy record makes the difference: files from the other writers lack it and are
    // classed as TypeNoGenerator.
    EXPECT_EQ(p.snx.GetFileType(), CSnxFile::TypeOwnGenerator);
    QStringList expected = {QStringLiteral("AppName"), QStringLiteral("GeneratedBy"), QStringLiteral("PageSize"),
                            QStringLiteral("Version"), QStringLiteral("SN"), QStringLiteral("SessionName"),
                            QStringLiteral("InstName"), QStringLiteral("InstLoc"), QStringLiteral("InstFirmware")};
    // The report's range and options follow the header texts.
    expected << HeaderKeys() << QStringLiteral("ReportFirstPoint") << QStringLiteral("ReportLastPoint")
             << QStringLiteral("ReportIncluded") << QStringLiteral("ReportTable") << QStringLiteral("ConfigData");
    // Waveform, ImageExt and Image are absent because this session has no captures and includes no
    // picture.
    EXPECT_EQ(p.Keys(), expected);
    EXPECT_EQ(p.Text("SN"), s.GetConfig()->GetSerialNumberText());
    EXPECT_EQ(p.Text("SessionName"), QStringLiteral("Ensayo"));
    EXPECT_EQ(p.Text("InstLoc"), QStringLiteral("Sótano\r\n2"));
    EXPECT_EQ(p.Text("InstFirmware"), QStringLiteral("1.07"));
    EXPECT_EQ(p.Text("OperatorCompany"), QStringLiteral("Empresa"));
    EXPECT_EQ(p.Text("SiteCustom"), QStringLiteral("a\\b"));
    EXPECT_EQ(p.Binary("ConfigData"), (std::vector<unsigned char>{0x11, 0x22, 0x33}));
    // Latin-1 on disk: one byte per character, CR LF escaped.
    EXPECT_TRUE(bytes.contains(QByteArray("InstLoc=S\xF3tano\\r\\n2;\r\n")));
    // The image goes out as raw bytes. In such literals a hex escape swallows any hex digits that
    // follow it, so the character after \x33 must not be one.
    EXPECT_TRUE(bytes.endsWith(QByteArray("ConfigData=\x11\x22\x33;\r\n")));
}

TEST_F(SessionExportTest, NullPathAndUncreatableFile)
{
    CRecSession s(nullptr);
    Prepare(s);
    // The cast picks the overload that takes a pointer. A null path returns 0 silently, unlike the
    // failed write below, which shows a message.
    EXPECT_EQ(s.ExportSessionFile(static_cast<const QString *>(nullptr)), 0);
    EXPECT_EQ(messages.Count(), 0);

    // The parent folders do not exist and the export does not create them.
    EXPECT_EQ(s.ExportSessionFile(Path("no/such/folder/a.snx")), 0);
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_EQ(messages.Texts()[0], LoadResString(Str::k269_NoPuedenGuardar));
    EXPECT_FALSE(QFileInfo::exists(Path("no/such/folder/a.snx")));
}

TEST_F(SessionExportTest, SessionWithoutDataOrPageSizeIsNotWritten)
{
    const QString path = Path("old.snx");
    // The old content is a marker: any write to the target before the refusal would change it.
    ASSERT_TRUE(WriteAll(path, "bueno"));

    CRecSession empty(nullptr);
    EXPECT_EQ(empty.ExportSessionFile(path), 0);

    // A directory of 25 words has no page size, and nothing else gives one.
    CRecSession s(nullptr);
    Prepare(s);
    s.GetConfig()->IdentityRegs.assign(25, 7);
    EXPECT_EQ(s.GetPageSize(), 0);
    EXPECT_EQ(s.ExportSessionFile(path), 0);
    // One message for each of the two refused exports, as the list is not cleared between them.
    EXPECT_EQ(messages.Count(), 2);
    EXPECT_EQ(ReadAll(path), QByteArray("bueno"));
}

TEST_F(SessionExportTest, UnreadablePictureFailsAndKeepsTheOldFile)
{
    const QString path = Path("old.snx");
    ASSERT_TRUE(WriteAll(path, "bueno"));
    CRecSession s(nullptr);
    Prepare(s);
    s.m_includePicture = true;
    // This file was never created. A picture that was asked for but cannot be read stops the whole
    // export; the session is not saved without it.
    s.SetPicturePath(Path("missing.jpg"));
    EXPECT_EQ(s.ExportSessionFile(path), 0);
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_EQ(messages.Texts()[0], LoadResString(Str::k269_NoPuedenGuardar));
    EXPECT_EQ(ReadAll(path), QByteArray("bueno"));
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("old.snx")});
}

TEST_F(SessionExportTest, WriteThatFailsPartWayKeepsTheOldFile)
{
    SessionFileRecords r;
    r.pageSize = 264;
    r.serialText = QStringLiteral("00012345");
    // Larger than the file's write buffer, so it goes to the disk in one write of its own.
    r.configData.resize(40000);
    // A running A to Z pattern makes a cut or shifted value differ from the original.
    for (std::size_t i = 0; i < r.configData.size(); ++i)
        r.configData[i] = static_cast<unsigned char>('A' + i % 26);
    // This save runs without a limit. Its size sets the limits of the cases below, and its bytes
    // are the reference for the last comparison.
    ASSERT_TRUE(SaveSessionFile(Path("whole.snx"), SessionFileWriter::Export, r));
    const QByteArray whole = ReadAll(Path("whole.snx"));
    const QByteArray old("AppName=Tsr.exe\r\nSN=viejo;\r\n");
    const QString path = Path("old.snx");
    const struct
    {
        const char *what;
        qint64 limit;
    } cases[] = {
        {"in the first bytes", 10},
        {"inside the large value", whole.size() / 2},
        {"at the last byte, which leaves the buffer only at the end", whole.size() - 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The old file is written afresh for each case, so damage done by one case cannot hide in
        // the next.
        ASSERT_TRUE(WriteAll(path, old));
        {
            // The inner braces end the limit before the checks. If it stayed in force, writing the
            // old content again in the next round would exceed 10 bytes and fail as well.
            FileSizeLimit limit(c.limit);
            // Without a working limit the save would succeed, and the next check would fail for a
            // misleading reason.
            ASSERT_TRUE(limit.Active());
            EXPECT_FALSE(SaveSessionFile(path, SessionFileWriter::Export, r));
        }
        EXPECT_EQ(ReadAll(path), old);
        // The listing proves that the failed save left no partly written file beside the two known
        // ones.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name),
                  (QStringList{QStringLiteral("old.snx"), QStringLiteral("whole.snx")}));
    }
    // The export shows its message for such a failure too.
    CRecSession s(nullptr);
    Prepare(s);
    {
        FileSizeLimit limit(10);
        ASSERT_TRUE(limit.Active());
        EXPECT_EQ(s.ExportSessionFile(path), 0);
    }
    // Exactly one message: the three failed SaveSessionFile calls above added none, so the text
    // comes from the session's export.
    EXPECT_EQ(messages.Texts(), QStringList{LoadResString(Str::k269_NoPuedenGuardar)});
    EXPECT_EQ(ReadAll(path), old);
    // Without the limit the same save goes through.
    EXPECT_TRUE(SaveSessionFile(path, SessionFileWriter::Export, r));
    // Equal bytes also show that the output depends on the records alone, not on when or over what
    // it was saved.
    EXPECT_EQ(ReadAll(path), whole);
}

TEST_F(SessionExportTest, SavingOverItsOwnFileKeepsIt)
{
    const QString path = Path("self.snx");
    CRecSession s(nullptr);
    Prepare(s);
    ASSERT_EQ(s.ExportSessionFile(path), 1);
    const QByteArray first = ReadAll(path);
    // The second export replaces a file that already exists under the same path.
    ASSERT_EQ(s.ExportSessionFile(path), 1);
    EXPECT_EQ(ReadAll(path), first);
}

TEST_F(SessionExportTest, PictureRecords)
{
    // The value contains the record ending itself, semicolon and CR LF, and its 22nd byte is the
    // literal's closing zero. A reader that stopped at the first ending would lose the rest.
    const QByteArray picture("\xFF\xD8 foto ;\r\n dentro \xFF\xD9", 22);
    // Two dots and capitals: the extension runs from the last dot and keeps its case, giving .JPG.
    const QString picturePath = Path("obra.final.JPG");
    ASSERT_TRUE(WriteAll(picturePath, picture));

    CRecSession s(nullptr);
    Prepare(s);
    s.m_includePicture = true;
    s.SetPicturePath(picturePath);
    ASSERT_EQ(s.ExportSessionFile(Path("p.snx")), 1);
    Parsed p(ReadAll(Path("p.snx")));
    // The last three keys are compared, which fixes the picture records after ConfigData and the
    // extension before the picture.
    EXPECT_EQ(p.Keys().mid(p.Keys().size() - 3),
              (QStringList{QStringLiteral("ConfigData"), QStringLiteral("ImageExt"), QStringLiteral("Image")}));
    EXPECT_EQ(p.Text("ImageExt"), QStringLiteral(".JPG"));
    EXPECT_EQ(p.Binary("Image"), Bytes(picture));

    // Chosen but empty: both records, both empty.
    s.SetPicturePath(QString());
    // No path at all is accepted, whereas a path to a missing file makes the export fail.
    ASSERT_EQ(s.ExportSessionFile(Path("q.snx")), 1);
    const QByteArray q = ReadAll(Path("q.snx"));
    EXPECT_TRUE(q.endsWith(QByteArray("ImageExt=;\r\nImage=;\r\n")));

    // A picture whose name has no extension gives an empty ImageExt.
    const QString bare = Path("foto");
    ASSERT_TRUE(WriteAll(bare, "abc"));
    s.SetPicturePath(bare);
    ASSERT_EQ(s.ExportSessionFile(Path("r.snx")), 1);
    EXPECT_TRUE(ReadAll(Path("r.snx")).endsWith(QByteArray("ImageExt=;\r\nImage=abc;\r\n")));
}

TEST_F(SessionExportTest, PathFindExtensionTable)
{
    struct Case { const char *path; const char *ext; };
    // The extension starts at the last dot after the last separator, and both kinds of slash
    // count, so the dots in /tmp/a.b/foto and C:\fotos.d\foto are ignored. A lone final dot is
    // returned, and a name that starts with its only dot is returned whole.
    const Case cases[] = {
        {"obra.final.JPG", ".JPG"}, {"/tmp/a.b/foto", ""}, {"C:\\fotos.d\\foto", ""}, {"foto.", "."},
        {".oculto", ".oculto"}, {"", ""}, {"/x/y.png", ".png"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PathFindExtension(QString::fromLatin1(c.path)), QString::fromLatin1(c.ext)) << c.path;
}

TEST_F(SessionExportTest, PictureExtensionFromAFileCannotSteerThePath)
{
    struct Case { const char *ext; bool ok; };
    // The accepted form is a dot and up to eight letters or digits: .jpeg2000 has eight and
    // passes, .abcdefghi has nine and fails. Slashes, spaces and further dots are refused because
    // the text becomes part of a file name.
    const Case cases[] = {
        {".png", true}, {".JPG", true}, {".jpeg2000", true}, {".abcdefghi", false}, {"png", false},
        {".", false}, {"", false}, {"./../x", false}, {".a/b", false}, {".a\\b", false}, {"..", false},
        {".p ng", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsSafePictureExtension(QString::fromLatin1(c.ext)), c.ok) << c.ext;
    // Kept out of the table because its rows are read as Latin-1, which would turn a UTF-8 source
    // letter into two characters.
    EXPECT_FALSE(IsSafePictureExtension(QStringLiteral(".pñg")));

    // A refused call must leave the output path untouched; this text would show a change.
    QString path = QStringLiteral("sin cambiar");
    EXPECT_FALSE(WriteSessionPicture({1, 2, 3}, QStringLiteral("/../../etc/x"), path));
    EXPECT_FALSE(WriteSessionPicture({}, QStringLiteral(".png"), path));
    EXPECT_EQ(path, QStringLiteral("sin cambiar"));

    ASSERT_TRUE(WriteSessionPicture({1, 2, 3}, QStringLiteral(".png"), path));
    EXPECT_TRUE(path.endsWith(QStringLiteral(".png")));
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    EXPECT_EQ(ReadAll(path), QByteArray("\x01\x02\x03"));
    // The picture lies in the system's temporary folder, outside the fixture's own, so the test
    // has to delete it.
    QFile::remove(path);
}

TEST_F(SessionExportTest, WriterSubsets)
{
    // Every text is filled in, so a key missing from a file is the writer's choice and not the
    // result of an empty field.
    SessionFileRecords r;
    r.pageSize = 264;
    r.serialText = QStringLiteral("00012345");
    r.sessionName = QStringLiteral("S");
    r.instrumentName = QStringLiteral("I");
    r.instrumentLocation = QStringLiteral("L");
    // Just the four-byte head of a waveform list: 0x1458 is model 5208, followed by a count of 0.
    r.waveform = {0x14, 0x58, 0x00, 0x00};
    r.configData = {1, 2, 3};
    struct Case { SessionFileWriter writer; QStringList keys; };
    // Both the set and the order differ by writer. Download drops the waveform and the names
    // though they are given; RecordingReconfigure drops the session name and puts SN after
    // Version.
    const Case cases[] = {
        {SessionFileWriter::Download,
         {QStringLiteral("AppName"), QStringLiteral("SN"), QStringLiteral("PageSize"), QStringLiteral("Version"),
          QStringLiteral("ConfigData")}},
        {SessionFileWriter::RecordingButton,
         {QStringLiteral("AppName"), QStringLiteral("SN"), QStringLiteral("PageSize"), QStringLiteral("SessionName"),
          QStringLiteral("InstName"), QStringLiteral("InstLoc"), QStringLiteral("Version"), QStringLiteral("Waveform"),
          QStringLiteral("ConfigData")}},
        {SessionFileWriter::RecordingReconfigure,
         {QStringLiteral("AppName"), QStringLiteral("PageSize"), QStringLiteral("Version"), QStringLiteral("SN"),
          QStringLiteral("InstName"), QStringLiteral("InstLoc"), QStringLiteral("Waveform"),
          QStringLiteral("ConfigData")}},
    };
    for (const Case &c : cases) {
        const QString path = Path("w.snx");
        ASSERT_TRUE(SaveSessionFile(path, c.writer, r));
        const QByteArray bytes = ReadAll(path);
        Parsed p(bytes);
        EXPECT_EQ(p.snx.GetFileType(), CSnxFile::TypeNoGenerator);
        EXPECT_EQ(p.Keys(), c.keys);
        EXPECT_TRUE(bytes.contains("PageSize=264;\r\n"));
        EXPECT_TRUE(bytes.contains("Version=1.05.0009;\r\n"));
        EXPECT_EQ(p.Binary("ConfigData"), r.configData);
    }
    EXPECT_FALSE(SaveSessionFile(QString(), SessionFileWriter::Download, r));
}

TEST_F(SessionExportTest, WaveformBlockLengthChecksBounds)
{
    const std::vector<unsigned char> block = WaveformBlock(2, 64, 1);
    ASSERT_EQ(block.size(), 286u);
    EXPECT_EQ(WaveformBlockLength(block, 0), 286);
    // The block still describes 286 bytes but only 285 are left, so the answer is -1 and not a
    // shortened length.
    std::vector<unsigned char> cut(block.begin(), block.end() - 1);
    EXPECT_EQ(WaveformBlockLength(cut, 0), -1);
    // Starting one byte late shifts every field and leaves 285 bytes.
    EXPECT_EQ(WaveformBlockLength(block, 1), -1);
    // 286 is the first offset past the end. This and 5000 must be refused before any field is
    // read.
    EXPECT_EQ(WaveformBlockLength(block, 286), -1);
    EXPECT_EQ(WaveformBlockLength(block, 5000), -1);
    EXPECT_EQ(WaveformBlockLength({0, 1, 0}, 0), -1);
    // Six bytes are too few for the fixed part. The next line has the same start filled up to 14
    // bytes and is accepted.
    EXPECT_EQ(WaveformBlockLength({0, 1, 0, 0, 0, 5}, 0), -1);
    EXPECT_EQ(WaveformBlockLength({0, 1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0}, 0), 14);   // no channels
    EXPECT_EQ(WaveformBlockLength({0, 1, 0xFF, 0xFF, 0, 0}, 0), -1);
}

TEST_F(SessionExportTest, WaveformListRoundTrip)
{
    const std::vector<unsigned char> b1 = WaveformBlock(2, 64, 1);
    const std::vector<unsigned char> b2 = WaveformBlock(2, 64, 2);
    std::vector<unsigned char> list;
    ASSERT_TRUE(BuildWaveformList(kModel, {b1, b2}, list));
    // Four bytes of head plus two blocks of 286: 4 + 572 = 576.
    ASSERT_EQ(list.size(), 576u);
    // Model and count are stored high byte first: 0x14 x 256 + 0x58 = 5208, then 0x0002 for two
    // blocks.
    EXPECT_EQ(list[0], 0x14);   // 5208
    EXPECT_EQ(list[1], 0x58);
    EXPECT_EQ(list[2], 0x00);
    EXPECT_EQ(list[3], 0x02);

    CRecSession s(nullptr);
    std::vector<unsigned char> noImage;
    // The result 2 tells of the missing image data; it does not undo the captures read from the
    // list.
    EXPECT_EQ(s.LoadSessionData(noImage, list, 256), 2);   // captures stay without data
    ASSERT_EQ(s.GetWaveforms().size(), 2u);
    // Each capture keeps its block byte for byte, which lets the later export write the same list
    // again.
    EXPECT_EQ(s.GetWaveforms()[0]->m_rawBlock, std::vector<std::uint8_t>(b1.begin(), b1.end()));
    EXPECT_EQ(s.GetWaveforms()[1]->m_rawBlock, std::vector<std::uint8_t>(b2.begin(), b2.end()));

    // Prepare gives the same session its data and must not drop the captures already loaded, or
    // the Waveform record below would be missing.
    Prepare(s);
    ASSERT_EQ(s.ExportSessionFile(Path("w.snx")), 1);
    Parsed p(ReadAll(Path("w.snx")));
    EXPECT_EQ(p.Binary("Waveform"), list);
    const QStringList keys = p.Keys();
    EXPECT_EQ(keys.indexOf(QStringLiteral("Waveform")) + 1, keys.indexOf(QStringLiteral("ConfigData")));
}

TEST_F(SessionExportTest, WaveformCountIsNeverWrapped)
{
    std::vector<unsigned char> list;
    // 65535 is the highest count that fits in the two-byte field. The blocks are empty, so the
    // list stays four bytes long.
    std::vector<std::vector<unsigned char>> blocks(65535);
    ASSERT_TRUE(BuildWaveformList(-2, blocks, list));
    // Model -2 is stored as its 16-bit pattern 0xFFFE, followed by the count 0xFFFF.
    EXPECT_EQ(list, (std::vector<unsigned char>{0xFF, 0xFE, 0xFF, 0xFF}));
    // One more block makes 65536, which would wrap to a count of 0. The call fails and also clears
    // the list, which still held the earlier four bytes.
    blocks.emplace_back();
    EXPECT_FALSE(BuildWaveformList(kModel, blocks, list));
    EXPECT_TRUE(list.empty());
}

TEST_F(SessionExportTest, WaveformLoaderStaysInsideItsValue)
{
    const std::vector<unsigned char> good = WaveformBlock(2, 64, 3);
    std::vector<unsigned char> rejected = WaveformBlock(1, 8, 4, 7);   // unknown version
    struct Case { const char *name; std::vector<unsigned char> value; std::size_t captures; };
    // The count is passed separately from the blocks, so a row can announce more blocks than it
    // holds.
    auto list = [](unsigned n, std::initializer_list<std::vector<unsigned char>> blocks) {
        std::vector<unsigned char> v = {0x14, 0x58, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
        for (const auto &b : blocks)
            v.insert(v.end(), b.begin(), b.end());
        return v;
    };
    std::vector<unsigned char> cutSecond = list(2, {good, good});
    // Taking 10 bytes off the end cuts the second block while the announced count stays at 2. The
    // first block must still be loaded.
    cutSecond.resize(cutSecond.size() - 10);
    // Loading stops where the value ends, whatever the count says: 65535 announced with one block
    // present gives one capture. A block of unknown version still has a usable length, so the one
    // behind it is found.
    const Case cases[] = {
        {"one byte", {0x14}, 0},
        {"three bytes", {0x14, 0x58, 0x00}, 0},
        {"count only", list(0, {}), 0},
        {"count larger than the blocks", list(65535, {good}), 1},
        {"second block cut", cutSecond, 1},
        {"rejected block is stepped over", list(2, {rejected, good}), 1},
    };
    for (const Case &c : cases) {
        CRecSession s(nullptr);
        std::vector<unsigned char> noImage;
        s.LoadSessionData(noImage, c.value, 256);
        EXPECT_EQ(s.GetWaveforms().size(), c.captures) << c.name;
        // Whatever was loaded must be the good block, which shows that reading resumed at the
        // right byte after a rejected one.
        for (const auto &w : s.GetWaveforms())
            EXPECT_EQ(w->m_rawBlock, std::vector<std::uint8_t>(good.begin(), good.end())) << c.name;
    }
}

TEST_F(SessionExportTest, LoadRefusesBadPageSizes)
{
    // The refused sizes lie on both sides of the usable range: 0 and below, and 65536, the first
    // value that needs more than 16 bits. Twice 0x7FFFFFFF would not even fit in an int.
    for (int pageSize : {0, -1, 65536, 0x7FFFFFFF}) {
        CRecSession s(nullptr);
        std::vector<unsigned char> image(100, 0xFF);
        EXPECT_EQ(s.LoadSessionData(image, {}, pageSize), 2) << pageSize;
        EXPECT_FALSE(s.HasSessionData());
        // The image is passed as a vector that can be changed, so its size is checked after the
        // refusal.
        EXPECT_EQ(image.size(), 100u);
    }
    CRecSession s(nullptr);
    // Here the page size is accepted, but two pages of 0xFF hold nothing to decode. The result is
    // 2 as well, so the code alone does not tell the two causes apart.
    std::vector<unsigned char> erased(512, 0xFF);
    EXPECT_EQ(s.LoadSessionData(erased, {}, 256), 2);
}

TEST_F(SessionExportTest, AcceptanceTable)
{
    struct Case { const char *name; QByteArray bytes; int expected; };
    // 623 means nothing follows the program line; 624 means the file belongs to another program. A
    // VQ.exe file is let in by a page size of 264 or by GeneratedBy=Tsr. 263 is just too small,
    // and a missing size does not count as enough.
    const Case cases[] = {
        {"program line only", QByteArray("AppName=Tsr.exe\r\n"), 623},
        {"own file", QByteArray("AppName=Tsr.exe\r\nSN=1;\r\n"), 0},
        {"case ignored", QByteArray("AppName=tsr.EXE\r\nSN=1;\r\n"), 0},
        {"sibling, small page", QByteArray("AppName=VQ.exe\r\nPageSize=263;\r\n"), 624},
        {"sibling, page 264", QByteArray("AppName=VQ.exe\r\nPageSize=264;\r\n"), 0},
        {"sibling, no page size", QByteArray("AppName=VQ.exe\r\nSN=1;\r\n"), 624},
        {"sibling, written by us", QByteArray("AppName=VQ.exe\r\nGeneratedBy=Tsr;\r\n"), 0},
        {"other program", QByteArray("AppName=Foo.exe\r\nSN=1;\r\n"), 624},
    };
    for (const Case &c : cases) {
        Parsed p(c.bytes);
        EXPECT_EQ(CheckSessionFileAcceptance(p.snx), c.expected) << c.name;
    }
    QByteArray empty;
    QBuffer buffer(&empty);
    buffer.open(QIODevice::ReadOnly);
    CSnxFile snx;
    snx.Attach(&buffer);
    snx.ParseFile();
    // No program line at all gives the same code as a program line with nothing after it.
    EXPECT_EQ(CheckSessionFileAcceptance(snx), 623);
}

TEST_F(SessionExportTest, ReadingAFileWithoutUsableDataGivesTwo)
{
    // ConfigData of exactly 2 x PageSize + 5 bytes is not decoded at all.
    QByteArray bytes("AppName=Tsr.exe\r\nGeneratedBy=Tsr;\r\nPageSize=4;\r\nVersion=1.05.0009;\r\nInstFirmware=2.1;\r\nConfigData=");
    // With PageSize=4 the length is 2 x 4 + 5 = 13 bytes. Changing the page size above means
    // changing this number too.
    bytes += QByteArray(13, '\x01');
    bytes += ";\r\n";
    Parsed p(bytes);
    CRecSession s(nullptr);
    EXPECT_EQ(ReadSessionFileInto(p.snx, s, false), 2);
    EXPECT_FALSE(s.HasSessionData());
    // The descriptive records and flags are set even though the data was not decoded, so a result
    // of 2 does not mean an untouched session.
    EXPECT_EQ(s.GetFileVersion(), QStringLiteral("1.05.0009"));
    EXPECT_EQ(s.GetFirmwareText(), QStringLiteral("2.1"));
    EXPECT_TRUE(s.m_writtenByThisProgram);
    EXPECT_TRUE(s.m_present);
}

TEST_F(SessionExportTest, ReadingKeepsThePictureOnlyWithASafeExtension)
{
    struct Case { const char *ext; bool kept; };
    // A real sample image is needed because the picture is kept only when the data decodes.
    const std::vector<std::uint8_t> image = fixture::SampleMemoryImages().front();
    const Case cases[] = {{".png", true}, {"/../../x", false}, {"", false}};
    // The same data is saved with page size 256, which decodes, and with 0, which does not.
    for (int pageSize : {256, 0}) {
        for (const Case &c : cases) {
            SessionFileRecords r;
            r.pageSize = pageSize;
            r.configData.assign(image.begin(), image.end());
            r.includePicture = true;
            // The writer stores the extension unchecked, so the bad ones reach the file and the
            // reader has to turn them away.
            r.imageExt = QString::fromLatin1(c.ext);
            r.image = {'P', 'N', 'G'};
            ASSERT_TRUE(SaveSessionFile(Path("pic.snx"), SessionFileWriter::Export, r));
            Parsed p(ReadAll(Path("pic.snx")));
            CRecSession s(nullptr);
            // A file that does not decode is discarded: it leaves no picture file behind.
            EXPECT_EQ(ReadSessionFileInto(p.snx, s, true), pageSize ? 1 : 2);
            // The Export writer adds GeneratedBy, and this flag follows from it whether or not the
            // data decodes.
            EXPECT_TRUE(s.m_writtenByThisProgram);
            // Both conditions must hold: an accepted extension and a page size other than 0. A bad
            // extension costs only the picture; the session itself still loads with result 1.
            EXPECT_EQ(!s.GetPicturePath().isEmpty(), c.kept && pageSize) << c.ext;
            if (!s.GetPicturePath().isEmpty()) {
                EXPECT_EQ(QFileInfo(s.GetPicturePath()).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
                EXPECT_EQ(ReadAll(s.GetPicturePath()), QByteArray("PNG"));
                // The reader puts the picture in the system's temporary folder, which the fixture
                // does not clear.
                QFile::remove(s.GetPicturePath());
            }
        }
    }
}
