#include "CommaDecimalCLocale.h"
#include "TestSupport.h"

#include "data/ProjectArchive.h"

#include <QBuffer>

#include <ctime>

namespace {

template <typename Fn>
QByteArray Written(Fn fn)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    CProjectArchive archive(&buffer);
    fn(archive);
    EXPECT_FALSE(archive.HasWriteError());
    return data;
}

struct Reader
{
    explicit Reader(const QByteArray &bytes) : data(bytes)
    {
        buffer.setBuffer(&data);
        buffer.open(QIODevice::ReadOnly);
        archive.SetDevice(&buffer);
    }
    QByteArray data;
    QBuffer buffer;
    CProjectArchive archive;
};

qint64 Local(int y, int mo, int d, int h, int mi, int s)
{
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_isdst = -1;
    return qint64(std::mktime(&t));
}

} // namespace

TEST(ProjectArchiveWrite, TextEscapesAndReadsBack)
{
    const QString text = QStringLiteral("a\\b\r\n");
    const QByteArray bytes = Written([&](CProjectArchive &a) {
        a.WriteChars(QStringLiteral("[S]\r\n"));
        a.WriteString(text, QStringLiteral("K"));
    });
    EXPECT_EQ(bytes, QByteArray("[S]\r\nK=a\\\\b\\r\\n\r\n"));

    Reader r(bytes);
    ASSERT_TRUE(r.archive.ReadNextSection());
    EXPECT_EQ(r.archive.SectionName(), QStringLiteral("[S]"));
    QString back;
    EXPECT_EQ(r.archive.TakeEntryText(QStringLiteral("k"), back), 1);
    EXPECT_EQ(back, text);
}

TEST(ProjectArchiveWrite, NumberFormats)
{
    struct Case
    {
        std::function<void(CProjectArchive &)> write;
        QByteArray bytes;
    };
    const Case cases[] = {
        {[](CProjectArchive &a) { a.WriteInt(-12, QStringLiteral("I")); }, "I=-12\r\n"},
        {[](CProjectArchive &a) { a.WriteInt(7); }, "7\r\n"},
        {[](CProjectArchive &a) { a.WriteWord(65535, QStringLiteral("W")); }, "W=65535\r\n"},
        {[](CProjectArchive &a) { a.WriteLong(-2147483647L - 1, QStringLiteral("L")); }, "L=-2147483648\r\n"},
        {[](CProjectArchive &a) { a.WriteDouble(10.0, QStringLiteral("D")); }, "D=10\r\n"},
        {[](CProjectArchive &a) { a.WriteDouble(0.1, QStringLiteral("D")); }, "D=0.10000000000000000555\r\n"},
        {[](CProjectArchive &a) { a.WriteDouble(-2.5, QStringLiteral("D")); }, "D=-2.5\r\n"},
        {[](CProjectArchive &a) { a.WriteDouble(1e300, QStringLiteral("D")); }, "D=1.0000000000000000525e+300\r\n"},
        {[](CProjectArchive &a) { a.WriteString(QString(QChar(0x03A9)), QStringLiteral("U")); }, "U=\xA9\r\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Written(c.write), c.bytes);
}

TEST(ProjectArchiveWrite, DoublesKeepThePointUnderACommaLocale)
{
    QByteArray bytes;
    {
        CommaDecimalCLocale comma;
        ASSERT_TRUE(comma.Switched());
        bytes = Written([](CProjectArchive &a) { a.WriteDouble(12.5, QStringLiteral("D")); });
    }
    EXPECT_EQ(bytes, QByteArray("D=12.5\r\n"));
}

TEST(ProjectArchiveWrite, TimeAsLocalParts)
{
    const qint64 t = Local(2019, 10, 11, 14, 5, 9);
    EXPECT_EQ(Written([&](CProjectArchive &a) { a.WriteTime(t, QStringLiteral("T")); }),
              QByteArray("T=2019,10,11,14,5,9\r\n"));
}

TEST(ProjectArchiveRead, RepeatedKeysComeOutInFileOrder)
{
    Reader r("[Configuration]\r\nChannel=1\r\nChannel=2\r\nOther=x\r\n");
    ASSERT_TRUE(r.archive.ReadNextSection());
    EXPECT_EQ(r.archive.EntryCount(), 3);
    QString v;
    EXPECT_EQ(r.archive.TakeEntryText(QStringLiteral("channel"), v), 1);
    EXPECT_EQ(v, QStringLiteral("1"));
    EXPECT_EQ(r.archive.TakeEntryText(QStringLiteral("CHANNEL"), v), 1);
    EXPECT_EQ(v, QStringLiteral("2"));
    EXPECT_EQ(r.archive.TakeEntryText(QStringLiteral("Channel"), v), 0);
    EXPECT_TRUE(v.isEmpty());
}

TEST(ProjectArchiveRead, LinesBeforeTheFirstHeaderAreSkipped)
{
    Reader r("junk=1\r\n\r\nmore\r\n[A]\r\nK=v\r\n");
    ASSERT_TRUE(r.archive.ReadNextSection());
    EXPECT_EQ(r.archive.SectionName(), QStringLiteral("[A]"));
    ASSERT_EQ(r.archive.EntryCount(), 1);
    EXPECT_EQ(r.archive.Entry(0).key, QStringLiteral("K"));
}

TEST(ProjectArchiveRead, SecondSectionStaysPending)
{
    Reader r("[A]\r\nK=1\r\n\r\n[B]\r\nK=2\r\nL=3\r\n");
    ASSERT_TRUE(r.archive.ReadNextSection());
    EXPECT_EQ(r.archive.SectionName(), QStringLiteral("[A]"));
    EXPECT_EQ(r.archive.PendingSection(), QStringLiteral("[B]"));
    EXPECT_EQ(r.archive.EntryCount(), 1);   // the blank line is dropped
    ASSERT_TRUE(r.archive.ReadNextSection());
    EXPECT_EQ(r.archive.SectionName(), QStringLiteral("[B]"));
    EXPECT_EQ(r.archive.EntryCount(), 2);
    QString v;
    r.archive.TakeEntryText(QStringLiteral("K"), v);
    EXPECT_EQ(v, QStringLiteral("2"));
    EXPECT_FALSE(r.archive.ReadNextSection());
    EXPECT_TRUE(r.archive.SectionName().isEmpty());
    EXPECT_EQ(r.archive.EntryCount(), 0);
}

TEST(ProjectArchiveRead, LastLineWithoutLineEndIsNotAnEntry)
{
    Reader r("[A]\r\nK=1\r\nL=2");
    ASSERT_TRUE(r.archive.ReadNextSection());
    ASSERT_EQ(r.archive.EntryCount(), 1);
    QString v;
    EXPECT_EQ(r.archive.TakeEntryText(QStringLiteral("L"), v), 0);
}

TEST(ProjectArchiveRead, LineFeedsAreIgnoredAndCrEndsALine)
{
    Reader r("\n[A]\n\r\nK=a\nb\rM=\r\n");
    ASSERT_TRUE(r.archive.ReadNextSection());
    QString v;
    r.archive.TakeEntryText(QStringLiteral("K"), v);
    EXPECT_EQ(v, QStringLiteral("ab"));
    EXPECT_EQ(r.archive.TakeEntryText(QStringLiteral("M"), v), 1);
    EXPECT_TRUE(v.isEmpty());
}

TEST(ProjectArchiveRead, HexLine)
{
    Reader r("[A]\r\nK==0A1fF\r\nZ==zz\r\n");
    ASSERT_TRUE(r.archive.ReadNextSection());
    QByteArray bytes;
    EXPECT_EQ(r.archive.TakeEntryBytes(QStringLiteral("K"), bytes), 1);
    EXPECT_EQ(bytes, QByteArray("\x0A\x1F"));
    r.archive.TakeEntryBytes(QStringLiteral("Z"), bytes);
    EXPECT_EQ(bytes, QByteArray(1, '\0'));
}

TEST(ProjectArchiveRead, TakeEntryTextLimitsAndUnknownEscapes)
{
    Reader r("[A]\r\nK=ab\\qcdef\r\nL=abcdef\r\n");
    ASSERT_TRUE(r.archive.ReadNextSection());
    QString v;
    r.archive.TakeEntryText(QStringLiteral("K"), v);
    EXPECT_EQ(v, QStringLiteral("ab\\qcdef"));
    r.archive.TakeEntryText(QStringLiteral("L"), v, 3);
    EXPECT_EQ(v, QStringLiteral("abc"));
}

TEST(ProjectArchiveRead, BytesAboveAsciiReadAsLatin1)
{
    Reader r(QByteArray("[A]\r\nU=\xB5\xE9\r\n"));
    ASSERT_TRUE(r.archive.ReadNextSection());
    QString v;
    r.archive.TakeEntryText(QStringLiteral("U"), v);
    EXPECT_EQ(v, QString::fromUtf8("µé"));
}

TEST(ProjectArchiveRead, LongFileCrossesTheReadBuffer)
{
    QByteArray data("[A]\r\n");
    for (int i = 0; i < 1000; ++i)
        data += "Key" + QByteArray::number(i) + "=" + QByteArray(20, 'x') + "\r\n";
    Reader r(data);
    ASSERT_TRUE(r.archive.ReadNextSection());
    EXPECT_EQ(r.archive.EntryCount(), 1000);
    QString v;
    r.archive.TakeEntryText(QStringLiteral("key999"), v);
    EXPECT_EQ(v, QString(20, QLatin1Char('x')));
}

TEST(ProjectArchiveTime, ReadTimeCases)
{
    struct Case
    {
        const char *value;
        bool ok;
        qint64 expected;   // -1 = unchanged
    };
    const qint64 keep = 12345;
    const Case cases[] = {
        {"2019,10,11", true, Local(2019, 10, 11, 1, 1, 1)},
        {"2019,10,11,14,5,9", true, Local(2019, 10, 11, 14, 5, 9)},
        {",2,3,4,5,6", true, Local(1990, 2, 3, 4, 5, 6)},
        {"2021,7,1,12,0,0", true, Local(2021, 7, 1, 12, 0, 0)},   // summer time
        {"0,0,0,-1,-1,-1", true, -1},                            // our writer's "no time"
        {"1969,1,1,0,0,0", false, -1},
        {"2019,13,1,0,0,0", false, -1},
        {"2019,1,32,0,0,0", false, -1},
        {"2019,1,1,24,0,0", false, -1},
        {"2019,1,1,0,60,0", false, -1},
    };
    for (const Case &c : cases) {
        Reader r(QByteArray("[A]\r\nT=") + c.value + "\r\n");
        ASSERT_TRUE(r.archive.ReadNextSection());
        qint64 t = keep;
        EXPECT_EQ(r.archive.ReadTime(t, QStringLiteral("T")), c.ok) << c.value;
        EXPECT_EQ(t, c.expected < 0 ? keep : c.expected) << c.value;
    }
    Reader missing("[A]\r\n");
    ASSERT_TRUE(missing.archive.ReadNextSection());
    qint64 t = keep;
    EXPECT_TRUE(missing.archive.ReadTime(t, QStringLiteral("T")));
    EXPECT_EQ(t, keep);
}

TEST(ProjectArchiveTime, WriteReadRoundTripIncludingUnconvertible)
{
    const qint64 summer = Local(2024, 6, 30, 23, 59, 58);
    const qint64 huge = qint64(1) << 62;   // no local form
    const QByteArray bytes = Written([&](CProjectArchive &a) {
        a.WriteChars(QStringLiteral("[A]\r\n"));
        a.WriteTime(summer, QStringLiteral("S"));
        a.WriteTime(huge, QStringLiteral("H"));
    });
    EXPECT_TRUE(bytes.contains("H=0,0,0,-1,-1,-1\r\n"));
    Reader r(bytes);
    ASSERT_TRUE(r.archive.ReadNextSection());
    qint64 s = 0, h = 77;
    EXPECT_TRUE(r.archive.ReadTime(s, QStringLiteral("S")));
    EXPECT_EQ(s, summer);
    EXPECT_TRUE(r.archive.ReadTime(h, QStringLiteral("H")));
    EXPECT_EQ(h, 77);
}

TEST(ProjectArchiveWrite, FailedWriteIsReported)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    CProjectArchive archive(&buffer);
    archive.WriteInt(1, QStringLiteral("K"));
    EXPECT_TRUE(archive.HasWriteError());
}
