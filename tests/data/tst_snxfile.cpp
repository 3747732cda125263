/*
 * Checks that CSnxFile writes "key=value" records ended by ";" CR LF and reads them back,
 * including damaged, foreign, growing and cancelled input. Written() collects the bytes a writer
 * produces, and Parsed runs ParseFile() over given bytes so that the getters can be asked. A
 * device must be open and attached before writing or parsing. The tests also fix who keeps the
 * value bytes alive: entries, copies of the file and CValueBytes share the image that was read.
 * The last ones use devices that never end or that cancel midway, and paths that are not regular
 * files.
 */
#include "TestSupport.h"

#include "data/SnxFile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <algorithm>
#include <span>
#include <stdexcept>
#include <type_traits>

namespace {

// Takes int values so that a test can list zeros and bytes above 0x7F, which a string literal
// would cut short or make hard to read.
QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

std::vector<unsigned char> Vec(const QByteArray &bytes)
{
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

// Writes through a CSnxFile into memory and returns what reached the "disk".
template <typename Fn>
QByteArray Written(Fn fn)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    CSnxFile file;
    // The file only borrows the buffer, so it is detached before the buffer closes and both leave
    // scope.
    file.Attach(&buffer);
    fn(file);
    file.Detach();
    buffer.close();
    return data;
}

// Parses bytes written by the test; the parsed object is returned for the getters.
struct Parsed
{
    // The buffer reads from the member data, not from the argument, so the bytes live as long as
    // the object. The members are destroyed in reverse order: file, then buffer, then data.
    // ParseFile() may throw out of this constructor, so tests that expect an exception build the
    // parts themselves.
    explicit Parsed(const QByteArray &bytes) : data(bytes)
    {
        buffer.setBuffer(&data);
        buffer.open(QIODevice::ReadOnly);
        file.Attach(&buffer);
        file.ParseFile();
    }
    QByteArray data;
    QBuffer buffer;
    CSnxFile file;
};

// The first record ends at CR LF alone, without a semicolon. Tests put this line in front of their
// own records so that those are read by the ordinary rule, ";" CR LF.
const QByteArray kProgramLine = QByteArray("AppName=Tsr.exe\r\n");
const QByteArray kGeneratorLine = QByteArray("GeneratedBy=Tsr;\r\n");

} // namespace

TEST(SnxFileWrite, TextRecordEscapesCrLfAndBackslash)
{
    const QString text = QStringLiteral("a\r\nb\\c");
    const QByteArray bytes = Written([&](CSnxFile &f) { f.WriteString(text, QStringLiteral("X")); });
    // CR becomes "\r", LF becomes "\n" and a backslash is doubled, each as two characters. A text
    // can therefore not contain the terminator ";" CR LF by accident.
    EXPECT_EQ(bytes, Bytes({0x58, 0x3D, 0x61, 0x5C, 0x72, 0x5C, 0x6E, 0x62, 0x5C, 0x5C, 0x63, 0x3B, 0x0D, 0x0A}));

    Parsed p(kProgramLine + bytes);
    QString back;
    p.file.GetString(back, QStringLiteral("X"));
    EXPECT_EQ(back, text);
}

TEST(SnxFileWrite, TextsAreStoredOneBytePerCharacter)
{
    struct Case
    {
        QString text;
        QByteArray bytes;
        QString readBack;
    };
    const Case cases[] = {
        {QString(QChar(0xE9)), Bytes({0xE9}), QString(QChar(0xE9))},
        {QString(QChar(0x0141)), Bytes({0x41}), QStringLiteral("A")},   // high byte lost
        {QStringLiteral("\\q"), Bytes({0x5C, 0x5C, 0x71}), QStringLiteral("\\q")},
    };
    for (const Case &c : cases) {
        const QByteArray bytes = Written([&](CSnxFile &f) { f.WriteString(c.text, QStringLiteral("K")); });
        EXPECT_EQ(bytes, QByteArray("K=") + c.bytes + QByteArray(";\r\n"));
        Parsed p(kProgramLine + bytes);
        QString back;
        p.file.GetString(back, QStringLiteral("K"));
        EXPECT_EQ(back, c.readBack);
    }
}

TEST(SnxFileWrite, IntegerRecord)
{
    const QByteArray bytes = Written([](CSnxFile &f) { f.WriteInt(-5, QStringLiteral("N")); });
    EXPECT_EQ(bytes, Bytes({0x4E, 0x3D, 0x2D, 0x35, 0x3B, 0x0D, 0x0A}));

    Parsed p(kProgramLine + bytes);
    int value = 0;
    // The third argument is the default. 99 differs from the stored value, so a lookup that failed
    // would show.
    p.file.GetInt(value, QStringLiteral("N"), 99);
    EXPECT_EQ(value, -5);
    int missing = 1;
    p.file.GetInt(missing, QStringLiteral("M"), 42);
    EXPECT_EQ(missing, 42);
}

TEST(SnxFileWrite, BinaryRecordsFollowTheKeyDirectly)
{
    const QByteArray bytes = Written([](CSnxFile &f) {
        // The value holds ";" CR but no complete ";" CR LF, so it is written raw, with no length
        // record in front. Compare ValueHoldingTerminatorSurvivesThroughLengthRecord.
        f.WriteByteVector(Vec(Bytes({0x00, 0xFF, 0x3B, 0x0D})), QStringLiteral("B"));
        f.WriteByteArray(Bytes({0x01, 0x02}), QStringLiteral("C"));
        f.WriteString(QStringLiteral("t"), QStringLiteral("D"));
    });
    EXPECT_EQ(bytes, Bytes({'B', '=', 0x00, 0xFF, 0x3B, 0x0D, 0x3B, 0x0D, 0x0A, 'C', '=', 0x01, 0x02, 0x3B, 0x0D,
                            0x0A, 'D', '=', 't', 0x3B, 0x0D, 0x0A}));
}

TEST(SnxFileWrite, NothingWithoutFileOrKey)
{
    CSnxFile detached;
    detached.WriteString(QStringLiteral("v"), QStringLiteral("K"));   // no file: no crash
    detached.WriteInt(1, QStringLiteral("K"));
    detached.WriteByteVector(Vec("x"), QStringLiteral("K"));

    // An empty key suppresses the whole record, including its "=" and terminator.
    const QByteArray bytes = Written([](CSnxFile &f) {
        f.WriteString(QStringLiteral("v"), QString());
        f.WriteInt(3, QString());
        f.WriteByteArray(QByteArray("z"), QString());
    });
    EXPECT_TRUE(bytes.isEmpty());
}

TEST(SnxFileWrite, FailedWriteThrows)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);   // refuses writes
    CSnxFile file;
    file.Attach(&buffer);
    EXPECT_THROW(file.WriteString(QStringLiteral("v"), QStringLiteral("K")), CSnxFileException);
    EXPECT_THROW(file.WriteByteVector(Vec("abc"), QStringLiteral("K")), CSnxFileException);
}

TEST(SnxFileParse, ExportedFileHasTypeZeroAndThreeEntries)
{
    Parsed p(kProgramLine + kGeneratorLine + Bytes({0x41, 0x3D, 0x31, 0x3B, 0x0D, 0x0A}));
    EXPECT_EQ(p.file.GetFileType(), CSnxFile::TypeOwnGenerator);
    // The program line and the generator line count as ordinary entries, next to A.
    ASSERT_EQ(p.file.GetEntries().size(), 3u);
    QString app, gen, a;
    p.file.GetString(app, QStringLiteral("AppName"));
    p.file.GetString(gen, QStringLiteral("GeneratedBy"));
    p.file.GetString(a, QStringLiteral("A"));
    EXPECT_EQ(app, QStringLiteral("Tsr.exe"));
    EXPECT_EQ(gen, QStringLiteral("Tsr"));
    EXPECT_EQ(a, QStringLiteral("1"));
    EXPECT_FALSE(p.file.IsTruncated());
    // The whole image is available as it was read, separators included.
    EXPECT_EQ(p.file.GetEntireFileVector(), Vec(p.data));
}

TEST(SnxFileParse, TypeCheck)
{
    {
        Parsed p(kProgramLine + QByteArray("SN=123;\r\n"));
        EXPECT_EQ(p.file.GetFileType(), CSnxFile::TypeNoGenerator);
        QString sn;
        p.file.GetString(sn, QStringLiteral("SN"));
        EXPECT_EQ(sn, QStringLiteral("123"));
    }
    {
        // Case matters in both the prefix and the name.
        Parsed p(kProgramLine + QByteArray("generatedBy=VQT;\r\n"));
        EXPECT_EQ(p.file.GetFileType(), CSnxFile::TypeNoGenerator);
    }
    // A generator line that names anything but Tsr refuses the file, and an empty name or other
    // letter case counts as another name. Without such a line the file is accepted, as above.
    for (const char *line : {"GeneratedBy=VQT;\r\n", "GeneratedBy=tsr;\r\n", "GeneratedBy=\r\n"}) {
        QByteArray data = kProgramLine + QByteArray(line) + QByteArray("A=1;\r\n");
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        CSnxFile file;
        file.Attach(&buffer);
        try {
            file.ParseFile();
            ADD_FAILURE() << "no exception for " << line;
        } catch (const CSnxFileException &) {
            ADD_FAILURE() << "wrong exception for " << line;
        } catch (const std::exception &e) {
            EXPECT_STREQ(e.what(), "Invalid file");
        }
        // A refused file leaves no entries behind, not even the program line that came before the
        // generator.
        EXPECT_EQ(file.GetFileType(), CSnxFile::TypeInvalid);
        EXPECT_TRUE(file.GetEntries().empty());
    }
    {
        // The semicolons of the generator name are ignored wherever they stand.
        Parsed p(kProgramLine + QByteArray("GeneratedBy=T;s;r\r\n"));
        EXPECT_EQ(p.file.GetFileType(), CSnxFile::TypeOwnGenerator);
    }
}

TEST(SnxFileParse, TinyFiles)
{
    {
        Parsed p{QByteArray()};
        // An empty file gives TypeInvalid without an exception, while one to two bytes already
        // count as a file without generator.
        EXPECT_EQ(p.file.GetFileType(), CSnxFile::TypeInvalid);
        EXPECT_TRUE(p.file.GetEntries().empty());
    }
    for (const QByteArray &data : {QByteArray("A"), QByteArray("A="), QByteArray("\r\n")}) {
        Parsed p(data);
        EXPECT_EQ(p.file.GetFileType(), CSnxFile::TypeNoGenerator);
        EXPECT_TRUE(p.file.GetEntries().empty()) << data.toHex().constData();
    }
}

TEST(SnxFileParse, SemicolonOfFirstLineStaysInItsValue)
{
    Parsed p(QByteArray("AppName=Tsr.exe;\r\nB=2;\r\n"));
    QString app;
    p.file.GetString(app, QStringLiteral("AppName"));
    // The first value runs to CR LF, so a semicolon before it is data. In the records after it the
    // same semicolon belongs to the terminator.
    EXPECT_EQ(app, QStringLiteral("Tsr.exe;"));
}

TEST(SnxFileParse, FirstOfDuplicateKeysWins)
{
    Parsed p(kProgramLine + QByteArray("K=first;\r\nK=second;\r\n"));
    QString k;
    p.file.GetString(k, QStringLiteral("K"));
    EXPECT_EQ(k, QStringLiteral("first"));
    std::vector<unsigned char> bytes = {0x99};
    p.file.GetByteVector(bytes, QStringLiteral("K"));
    // GetByteVector() puts the value before what the vector already holds instead of replacing it.
    // Callers that want only the value must pass an empty vector.
    EXPECT_EQ(bytes, Vec(QByteArray("first\x99")));   // inserted in front
    std::vector<unsigned char> none = {7};
    p.file.GetByteVector(none, QStringLiteral("k"));  // keys are case-sensitive
    // A missing key leaves the vector as it was, unlike GetString(), which empties its text.
    EXPECT_EQ(none, std::vector<unsigned char>{7});
}

TEST(SnxFileParse, LastRecordWithoutTerminatorIsEmptyAndFlagged)
{
    Parsed p(kProgramLine + QByteArray("A=1;\r\nB=cut off"));
    ASSERT_EQ(p.file.GetEntries().size(), 3u);
    // The key is kept although the value is lost, so an empty value alone does not tell a cut
    // record from an empty one; IsTruncated() does.
    EXPECT_EQ(p.file.GetEntries()[2].key, QStringLiteral("B"));
    EXPECT_TRUE(p.file.GetEntries()[2].value.empty());
    EXPECT_TRUE(p.file.IsTruncated());
}

TEST(SnxFileParse, ProgramLineWithoutLineEnd)
{
    Parsed p(QByteArray("AppName=Tsr.exe"));
    ASSERT_EQ(p.file.GetEntries().size(), 1u);
    QString app;
    p.file.GetString(app, QStringLiteral("AppName"));
    // Unlike a later record, the first one keeps what was read of its value, minus the last byte.
    EXPECT_EQ(app, QStringLiteral("Tsr.ex"));   // the last byte is never taken
    EXPECT_TRUE(p.file.IsTruncated());
}

TEST(SnxFileParse, EmptyKeyJoinsTheNextKey)
{
    Parsed p(kProgramLine + QByteArray("v;\r\nK=1;\r\n"));
    // "v;\r\nK" has no '=' before the one of K, so it is one key.
    ASSERT_EQ(p.file.GetEntries().size(), 2u);
    EXPECT_EQ(p.file.GetEntries()[1].key, QStringLiteral("v;\r\nK"));
}

TEST(SnxFileParse, GetStringStopsAtZeroAndKeepsUnknownEscapes)
{
    // The value is a, backslash, x, backslash, zero, z. The unknown escape stays as two
    // characters, the backslash before the zero stays too, and the text ends at the zero, so z is
    // not returned.
    Parsed p(kProgramLine + Bytes({'S', '=', 'a', '\\', 'x', '\\', 0x00, 'z', ';', '\r', '\n'}));
    QString s;
    p.file.GetString(s, QStringLiteral("S"));
    EXPECT_EQ(s, QStringLiteral("a\\x\\"));
    QString missing = QStringLiteral("old");
    p.file.GetString(missing, QStringLiteral("Nope"));
    EXPECT_TRUE(missing.isEmpty());
}

TEST(SnxFileParse, GetIntReadsLikeAtoi)
{
    struct Case
    {
        const char *text;
        int value;
    };
    // Leading blanks and a sign are accepted, reading stops at the first character that is no
    // digit, and numbers out of range are held at the limits of int. An empty or unreadable value
    // gives 0 and not the default 5, because the key exists. The lowest int is written as a
    // subtraction since 2147483648 does not fit an int literal.
    const Case cases[] = {{"  42x", 42}, {"-7", -7}, {"+3", 3}, {"", 0}, {"abc", 0}, {"99999999999", 2147483647},
                          {"-99999999999", -2147483647 - 1}};
    for (const Case &c : cases) {
        Parsed p(kProgramLine + QByteArray("I=") + QByteArray(c.text) + QByteArray(";\r\n"));
        int v = 123;
        p.file.GetInt(v, QStringLiteral("I"), 5);
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST(SnxFileParse, ForeignBinaryWithTerminatorIsCut)
{
    // A file from a writer without length records: the value is cut at its first ";" CR LF.
    Parsed p(kProgramLine + Bytes({'B', '=', 0x01, 0x3B, 0x0D, 0x0A, 0x02, 0x3B, 0x0D, 0x0A}) + QByteArray("C=3;\r\n"));
    std::vector<unsigned char> b;
    p.file.GetByteVector(b, QStringLiteral("B"));
    EXPECT_EQ(b, std::vector<unsigned char>{0x01});
    // The rest of the value swallows the next key.
    ASSERT_EQ(p.file.GetEntries().size(), 3u);
    // The key search runs on to the next "=", so the leftover 0x02 and its terminator become part
    // of the key and a lookup of "C" finds nothing.
    EXPECT_EQ(p.file.GetEntries()[2].key, QString::fromLatin1("\x02;\r\nC"));
}

TEST(SnxFileParse, SecondParseAppendsAgain)
{
    Parsed p(kProgramLine + QByteArray("A=1;\r\n"));
    ASSERT_EQ(p.file.GetEntries().size(), 2u);
    // Entries of the first parse are kept and new ones go behind them. As the first key wins,
    // lookups go on returning the older values.
    p.file.ParseFile();
    // The first-entry flag is not set again: the program line now runs to the first ";" CR LF.
    ASSERT_EQ(p.file.GetEntries().size(), 3u);
    const std::span<const unsigned char> value = p.file.GetEntries()[2].value;
    EXPECT_EQ(std::vector<unsigned char>(value.begin(), value.end()), Vec("Tsr.exe\r\nA=1"));
}

// The entries' values are the file's bytes held once; they stay readable as long as some
// object holds them: after a second parse, in a copy, and in a copy of a released file.
TEST(SnxFileParse, ValuesOutliveReparsesCopiesAndReleases)
{
    const QByteArray bytes = kProgramLine + QByteArray("A=1;\r\nB=") + QByteArray(100000, 'x') + QByteArray(";\r\n");
    // The CValueBytes is kept in a named variable while its bytes are copied, so the image cannot
    // go away in between.
    auto valueOf = [](const CSnxFile &f, const char *key) {
        const CValueBytes v = f.GetByteSpan(QString::fromLatin1(key));
        return QByteArray(reinterpret_cast<const char *>(v.Span().data()), qsizetype(v.size()));
    };
    CSnxFile copy;
    {
        Parsed p(bytes);
        p.file.ParseFile();  // a second image: the first one's entries still read
        // Three entries from the first parse and two from the second, where the program line and A
        // merge into one record.
        EXPECT_EQ(p.file.GetEntries().size(), 5u);
        EXPECT_EQ(valueOf(p.file, "A"), "1");
        std::vector<unsigned char> b;
        p.file.GetByteVector(b, QStringLiteral("B"));
        EXPECT_EQ(b, Vec(QByteArray(100000, 'x')));
        // The copy shares the image, and it must still read after p has been destroyed at the end
        // of this block.
        copy = p.file;
        EXPECT_EQ(copy.GetFileSize(), int(bytes.size()));
    }
    EXPECT_EQ(valueOf(copy, "B"), QByteArray(100000, 'x')) << "the copy keeps the bytes of the one gone";

    CSnxFile kept = copy;
    // Releasing drops the values of this object only; the keys remain and lookups return empty
    // values.
    copy.ReleaseValues();
    EXPECT_EQ(copy.GetEntries().size(), 5u) << "the keys stay";
    EXPECT_EQ(copy.GetEntries()[2].key, QStringLiteral("B"));
    EXPECT_TRUE(copy.GetByteSpan(QStringLiteral("B")).empty());
    QString text;
    copy.GetString(text, QStringLiteral("A"));
    EXPECT_TRUE(text.isEmpty());
    EXPECT_EQ(valueOf(kept, "A"), "1") << "a copy made before keeps its values";
    kept.GetString(text, QStringLiteral("A"));
    EXPECT_EQ(text, QStringLiteral("1"));
}

// Value bytes hold the image they lie in: the file letting go of its values, parsing again or
// going cannot leave them pointing at freed memory. Bytes of a temporary cannot be taken.
template <class T>
constexpr bool kSpanTaken = requires(T &&t) { std::forward<T>(t).Span(); };
static_assert(kSpanTaken<CValueBytes &> && kSpanTaken<const CValueBytes &>);
// Both forms of temporary are checked because a member for const lvalues would also accept them
// unless that is ruled out separately. The span would point into an image whose holder is gone at
// the end of the statement.
static_assert(!kSpanTaken<CValueBytes> && !kSpanTaken<const CValueBytes &&>);
// An implicit conversion would get round the rule above by making a bare span that holds nothing.
static_assert(!std::is_convertible_v<CValueBytes, std::span<const unsigned char>>);

TEST(SnxFileParse, ValueBytesStayReadableAfterTheFileLetsGoOfItsValues)
{
    const QByteArray big(3 << 20, 'z');   // a file large enough for pages of its own
    const QByteArray bytes = kProgramLine + QByteArray("A=12;\r\nB=") + big + QByteArray(";\r\n");
    CValueBytes a;
    CValueBytes b;
    {
        Parsed p(bytes);
        // Both values are taken from the first image. The file then releases it, reads a second
        // one and is destroyed, which leaves a and b as the holders.
        a = p.file.GetByteSpan(QStringLiteral("A"));
        b = p.file.GetByteSpan(QStringLiteral("B"));
        p.file.ReleaseValues();
        EXPECT_TRUE(p.file.GetByteSpan(QStringLiteral("B")).empty());
        p.file.ParseFile();
    }
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(a.Span().data()), qsizetype(a.size())), "12");
    ASSERT_EQ(b.size(), std::size_t(big.size()));
    EXPECT_TRUE(std::all_of(b.Span().begin(), b.Span().end(), [](unsigned char c) { return c == 'z'; }));
    // "A=12;" CR LF takes 7 bytes and "B=" takes 2, so with the 17 bytes of the program line the
    // value starts at offset 26.
    EXPECT_EQ(b.FileOffset(), qsizetype(kProgramLine.size()) + 7 + 2);
    // Given back while another holder has the image: nothing goes.
    CValueBytes other = b;
    // Asks to give back all of b's bytes; since other holds the same image, each of its bytes must
    // still read as 'z'.
    b.GiveBackBefore(b.size());
    EXPECT_TRUE(std::all_of(other.Span().begin(), other.Span().end(), [](unsigned char c) { return c == 'z'; }));
}

TEST(SnxFileParse, BeforeAnyParseTheTypeIsInvalid)
{
    CSnxFile file;
    EXPECT_EQ(file.GetFileType(), CSnxFile::TypeInvalid);
    file.ParseFile();   // nothing attached: nothing happens
    EXPECT_TRUE(file.GetEntries().empty());
}

TEST(SnxFileBinary, ValueHoldingTerminatorSurvivesThroughLengthRecord)
{
    // Nine bytes with the terminator inside twice and a lone semicolon at the end. A search would
    // stop after the first byte.
    const QByteArray image = Bytes({0x10, 0x3B, 0x0D, 0x0A, 0x20, 0x3B, 0x0D, 0x0A, 0x3B});
    const QByteArray bytes = Written([&](CSnxFile &f) {
        f.WriteByteVector(Vec(image), QStringLiteral("ConfigData"));
        f.WriteString(QStringLiteral("after"), QStringLiteral("Next"));
    });
    // The writer puts a "ConfigData.Length" record before such a value, and the parser uses it to
    // step over the terminators inside.
    EXPECT_EQ(bytes, QByteArray("ConfigData.Length=9;\r\nConfigData=") + image + QByteArray(";\r\nNext=after;\r\n"));

    Parsed p(kProgramLine + bytes);
    std::vector<unsigned char> back;
    p.file.GetByteVector(back, QStringLiteral("ConfigData"));
    EXPECT_EQ(back, Vec(image));
    QString next;
    p.file.GetString(next, QStringLiteral("Next"));
    EXPECT_EQ(next, QStringLiteral("after"));
}

TEST(SnxFileBinary, BadLengthRecordFallsBackToTheTerminatorSearch)
{
    // Lengths that do not land on a terminator, or run past the end, are not trusted.
    for (const char *count : {"3", "500", "x", ""}) {
        Parsed p(kProgramLine + QByteArray("B.Length=") + count + QByteArray(";\r\nB=ab;\r\nC=1;\r\n"));
        std::vector<unsigned char> b;
        p.file.GetByteVector(b, QStringLiteral("B"));
        EXPECT_EQ(b, Vec("ab")) << count;
        QString c;
        p.file.GetString(c, QStringLiteral("C"));
        EXPECT_EQ(c, QStringLiteral("1"));
    }
}

TEST(SnxFileBinary, RealFileRoundTrip)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session.snx"));
    std::vector<unsigned char> image(4096);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<unsigned char>((i * 7) ^ (i >> 3));
    // Plants a terminator in the middle of the image, so the value needs its length record to come
    // back whole.
    image[100] = 0x3B;
    image[101] = 0x0D;
    image[102] = 0x0A;
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // Written raw because WriteString() would add a semicolon, which the first record would
        // keep as part of its value.
        out.write(kProgramLine);
        CSnxFile file;
        file.Attach(&out);
        file.WriteString(QStringLiteral("Tsr"), QStringLiteral("GeneratedBy"));
        file.WriteInt(264, QStringLiteral("PageSize"));
        file.WriteByteVector(image, QStringLiteral("ConfigData"));
        file.WriteString(QStringLiteral("Línea 1\r\nLínea 2"), QStringLiteral("Comments"));
    }
    QFile in(path);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    CSnxFile file;
    file.Attach(&in);
    file.ParseFile();
    EXPECT_EQ(file.GetFileType(), CSnxFile::TypeOwnGenerator);
    int pageSize = 0;
    // The default 10 differs from the stored 264, so a missed record cannot pass for a found one.
    file.GetInt(pageSize, QStringLiteral("PageSize"), 10);
    EXPECT_EQ(pageSize, 264);
    std::vector<unsigned char> back;
    file.GetByteVector(back, QStringLiteral("ConfigData"));
    EXPECT_EQ(back, image);
    QString comments;
    file.GetString(comments, QStringLiteral("Comments"));
    EXPECT_EQ(comments, QStringLiteral("Línea 1\r\nLínea 2"));
    EXPECT_FALSE(file.IsTruncated());
}

TEST(SnxFileParse, EveryCutOfAFileParsesSafely)
{
    const QByteArray full = kProgramLine + kGeneratorLine + QByteArray("B.Length=4;\r\nB=") +
                            Bytes({0x3B, 0x0D, 0x0A, 0x00}) + QByteArray(";\r\nName=x\\ry;\r\nN=12;\r\n");
    // Runs from the empty file to the complete one, so every boundary is hit: inside a key, a
    // length record, an escape or a terminator.
    for (qsizetype n = 0; n <= full.size(); ++n) {
        QByteArray data = full.left(n);
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        CSnxFile file;
        file.Attach(&buffer);
        try {
            file.ParseFile();
        } catch (const std::exception &e) {
            // A generator line cut inside "Tsr" names another program.
            EXPECT_STREQ(e.what(), "Invalid file");
            continue;
        }
        QString s;
        int v = 0;
        std::vector<unsigned char> b;
        file.GetString(s, QStringLiteral("Name"));
        file.GetInt(v, QStringLiteral("N"), 0);
        file.GetByteVector(b, QStringLiteral("B"));
        // A cut may shorten or empty the value, but it must not let the four bytes grow into the
        // records that follow.
        EXPECT_LE(b.size(), 4u);
    }
}

// A file of a million tiny records: each is found as before (the first of a key wins, a key
// seen once at the end is there), and what the parse holds stays within a few times the file.
TEST(SnxFileParse, AMillionTinyRecordsAreHeldInAFewBytesEach)
{
    QByteArray bytes = kProgramLine;
    constexpr int kRecords = 1000000;
    bytes.reserve(qsizetype(kRecords) * 8 + 64);
    // Every third record has a digit, the others are empty. They take 6 and 5 bytes, so 8 per
    // record is enough to reserve.
    for (int k = 0; k < kRecords; ++k)
        bytes += (k % 3 == 2) ? QByteArray("k=") + QByteArray::number(k % 7) + ";\r\n" : QByteArray("k=;\r\n");
    bytes += "Z=12;\r\n";
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // Taken after the input has been built, so its memory does not count as held by the parse.
    const struct mallinfo2 before = mallinfo2();
    CSnxFile file;
    file.Attach(&buffer);
    file.ParseFile();
    // Taken before the getters run, as GetEntries() returns a large vector that would otherwise be
    // counted too.
    const struct mallinfo2 after = mallinfo2();
    QString text;
    file.GetString(text, QStringLiteral("k"));
    // The first record for k is empty and wins over the later ones that have digits.
    EXPECT_TRUE(text.isEmpty());
    int z = 0;
    file.GetInt(z, QStringLiteral("Z"), -1);
    EXPECT_EQ(z, 12);
    EXPECT_TRUE(file.HasKey(QStringLiteral("k")));
    EXPECT_FALSE(file.HasKey(QStringLiteral("K")));
    const std::vector<CSnxFile::sInfo> entries = file.GetEntries();
    // The two extra entries are the program line and Z.
    ASSERT_EQ(entries.size(), std::size_t(kRecords) + 2);
    EXPECT_EQ(entries[3].key, QStringLiteral("k"));
    // Entry 3 is the record written for k = 2: 2 % 3 is 2, so it has a value, and 2 % 7 gives the
    // digit 2.
    EXPECT_EQ(std::vector<unsigned char>(entries[3].value.begin(), entries[3].value.end()), Vec("2"));
    // uordblks counts blocks in the heap and hblkhd those mapped on their own. Both are needed
    // because large blocks, such as the file image, usually come from mapping.
    const long long held = (long long)(after.uordblks + after.hblkhd) - (long long)(before.uordblks + before.hblkhd);
    if (held == 0)
        GTEST_SKIP() << "the allocator reports nothing here";
    // The input has 5,333,357 bytes, so the limit leaves about 21 bytes per record for image and
    // index together.
    EXPECT_LE(held, 4LL * bytes.size()) << "bytes held by the parse of a " << bytes.size() << "-byte file";
}

namespace {

// A device that says it has `size` bytes and gives bytes as long as it is read, as a file that
// is being written while it is read (or a device behind a name) does.
class EndlessDevice : public QIODevice
{
public:
    explicit EndlessDevice(qint64 size) : m_size(size) { open(QIODevice::ReadOnly); }
    qint64 size() const override { return m_size; }
    // Never reports an end, so a reader that waits for one would loop for ever.
    bool atEnd() const override { return false; }
    qint64 given = 0;

protected:
    qint64 readData(char *data, qint64 max) override
    {
        const QByteArray line = "AppName=Tsr.exe\r\n";
        // Repeats the program line, continuing where the last call stopped, so the content itself
        // looks valid and the refusal can only come from the amount read.
        for (qint64 i = 0; i < max; ++i)
            data[i] = line[int((given + i) % line.size())];
        given += max;
        return max;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 m_size;
};

} // namespace

// The read stops a small margin past the size the file had: what grows on without end is not
// held, and what was read is no whole file.
TEST(SnxFileParse, TheReadStopsASmallMarginPastTheFilesSize)
{
    for (const qint64 size : {qint64(0), qint64(1000), qint64(3) << 20}) {
        SCOPED_TRACE(size);
        EndlessDevice device(size);
        CSnxFile file;
        file.Attach(&device);
        EXPECT_THROW(file.ParseFile(), CSnxFileException);
        // given counts what the device handed out, including anything QIODevice reads ahead into
        // its own buffer.
        EXPECT_LE(device.given, size + CSnxFile::kReadMargin);
        // No part of the image is kept after the failure.
        EXPECT_EQ(file.GetFileSize(), 0);
    }
}

TEST(SnxFileParse, ACancelStopsTheRead)
{
    QByteArray data = "AppName=Tsr.exe\r\n";
    for (int i = 0; i < 20000; ++i)
        data += "A=1;\r\n";
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    // Set before the parse starts, so the read must give up by itself. The file gets only a
    // pointer to the flag, which is declared first and so outlives it.
    std::atomic<bool> cancel {true};
    CSnxFile file;
    file.SetCancelFlag(&cancel);
    file.Attach(&buffer);
    EXPECT_THROW(file.ParseFile(), CSnxFileException);
    EXPECT_TRUE(file.GetEntries().empty());
}

namespace {

// A file that sets the cancel flag at a set point of its read: once it has given its first
// bytes, or once the reader has found its end.
class CancellingBuffer : public QBuffer
{
public:
    enum class At { FirstPiece, End };
    CancellingBuffer(QByteArray *data, std::atomic<bool> &cancel, At at) : QBuffer(data), m_cancel(cancel), m_at(at)
    {
        // Unbuffered, so that each read comes straight here and given equals what the reader asked
        // for, without read-ahead by QIODevice.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    // Raises the flag at the moment the reader learns that nothing is left. All bytes are then
    // read, and only the split can still notice the cancel.
    bool atEnd() const override
    {
        const bool end = QBuffer::atEnd();
        if (end && m_at == At::End)
            m_cancel = true;
        return end;
    }
    qint64 given = 0;

protected:
    qint64 readData(char *data, qint64 max) override
    {
        const qint64 n = QBuffer::readData(data, max);
        // A failed read returns a negative number, which must not lower the count.
        given += std::max<qint64>(n, 0);
        if (n > 0 && m_at == At::FirstPiece)
            m_cancel = true;
        return n;
    }

private:
    std::atomic<bool> &m_cancel;
    At m_at;
};

} // namespace

// A cancel is seen while the file is read, between its pieces, and while the records are split
// after the read: the rest is not read, nothing is kept.
TEST(SnxFileParse, ACancelIsSeenDuringTheReadAndDuringTheSplit)
{
    struct Case { const char *name; const char *second; CancellingBuffer::At at; bool wholeRead; };
    // The split is tested for both file types, with and without a generator line, since each must
    // watch the flag.
    const Case cases[] = {
        {"read, own file", "GeneratedBy=Tsr;\r\n", CancellingBuffer::At::FirstPiece, false},
        {"split, own file", "GeneratedBy=Tsr;\r\n", CancellingBuffer::At::End, true},
        {"split, no generator", "SN=1;\r\n", CancellingBuffer::At::End, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray data = QByteArray("AppName=Tsr.exe\r\n") + c.second;
        // Three pieces and more of short records.
        const QByteArray record = "A=1;\r\n";
        // The spare 1024 bytes cover the two opening lines and the last record, which may reach
        // past the three pieces.
        data.reserve(3 * CSnxFile::kReadPiece + 1024);
        while (data.size() < 3 * CSnxFile::kReadPiece)
            data += record;
        std::atomic<bool> cancel {false};
        CancellingBuffer device(&data, cancel, c.at);
        CSnxFile file;
        file.SetCancelFlag(&cancel);
        file.Attach(&device);
        EXPECT_THROW(file.ParseFile(), CSnxFileException);
        EXPECT_TRUE(file.GetEntries().empty());
        if (c.wholeRead) {
            EXPECT_EQ(device.given, data.size());
        } else {
            // The flag goes up during the first piece, so no second one may be read and the size
            // stays 0.
            EXPECT_LE(device.given, CSnxFile::kReadPiece);
            EXPECT_EQ(file.GetFileSize(), 0);
        }
    }
}

// Only a regular file opens; a FIFO (which would hold a plain open until a writer came), a
// device, a socket and a folder are refused at once.
TEST(SnxFileOpen, OnlyRegularFilesOpen)
{
    QTemporaryDir dir;
    const QString regular = dir.filePath(QStringLiteral("a.snx"));
    {
        QFile f(regular);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("AppName=Tsr.exe\r\n");
    }
    const QString fifo = dir.filePath(QStringLiteral("fifo.snx"));
    // Nobody writes to this FIFO, so a plain open for reading would block and the test would hang
    // instead of failing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString device = dir.filePath(QStringLiteral("zero.snx"));
    // A link with an ordinary name to a device. With enlace.snx below, it shows that the target
    // decides and not the link or the file extension.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), device));
    const QString socketPath = dir.filePath(QStringLiteral("sock.snx"));
    const ListeningSocketFile socket(socketPath);
    ASSERT_TRUE(socket.Listening());
    const QString folder = dir.filePath(QStringLiteral("carpeta.snx"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString linkToRegular = dir.filePath(QStringLiteral("enlace.snx"));
    ASSERT_TRUE(QFile::link(regular, linkToRegular));

    const struct
    {
        QString path;
        bool opens;
    } cases[] = {{regular, true}, {linkToRegular, true}, {fifo, false}, {device, false},
                 {socketPath, false}, {folder, false}, {dir.filePath(QStringLiteral("no.snx")), false},
                 {QString(), false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QFile file;
        EXPECT_EQ(OpenRegularFileForReading(c.path, file), c.opens);
        // A refusal must also leave the QFile closed, so the caller has nothing to clean up.
        EXPECT_EQ(file.isOpen(), c.opens);
        if (c.opens) {
            CSnxFile snx;
            snx.Attach(&file);
            snx.ParseFile();
            // The 17 bytes of the program line, read through the path and through the link alike.
            EXPECT_EQ(snx.GetFileSize(), 17);
        }
    }
}
