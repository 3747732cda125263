/*
 * Fixes the byte layout of counted strings and the results of the text encoding, escaping, field
 * and array helpers. A counted string is a 16-bit little-endian count that includes a closing NUL,
 * followed by that many UTF-16 units, also little-endian. Written and ReadBack run the stream
 * functions over memory buffers and pass on both the data and the returned byte count, while
 * ShortDevice makes writing fail at a chosen point. Comparisons are exact, so any change of the
 * format shows up here.
 */
#include "TestSupport.h"

#include "util/StreamString.h"

#include <QBuffer>

namespace {

// A device that accepts only the first `room` bytes written.
class ShortDevice : public QIODevice
{
public:
    explicit ShortDevice(qint64 room) : m_room(room) { open(QIODevice::WriteOnly); }
    QByteArray written;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 len) override
    {
        // A write that does not fit is refused as a whole, never taken in part. With room for 2
        // bytes the count gets through and the text after it fails.
        if (written.size() + len > m_room)
            return -1;
        written.append(data, len);
        return len;
    }

private:
    qint64 m_room;
};

QByteArray Written(const QString &text, quint64 *result)
{
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    *result = WriteCountedString(buf, text);
    return bytes;
}

QString ReadBack(const QByteArray &bytes, quint64 *result)
{
    QByteArray copy = bytes;
    QBuffer buf(&copy);
    buf.open(QIODevice::ReadOnly);
    // Starts with old content so that a read which fails or finds nothing is seen to clear the
    // text.
    QString out = QStringLiteral("stale");
    *result = ReadCountedString(buf, out);
    return out;
}

TEST(CountedString, ByteExactFixtures)
{
    struct Case { QString text; QByteArray bytes; };
    // "ABC" has three units and a NUL, so the count is 4 and the size 2 + 8 = 10 bytes. The empty
    // text is special: its count is 1, yet no NUL follows, which leaves just 2 bytes.
    const Case cases[] = {
        {QStringLiteral("ABC"), QByteArray::fromHex("0400" "4100" "4200" "4300" "0000")},
        {QString(), QByteArray::fromHex("0100")},
        {QString::fromUtf8("ñ€"), QByteArray::fromHex("0300" "f100" "ac20" "0000")},
        {QStringLiteral(";"), QByteArray::fromHex("0200" "3b00" "0000")},
    };
    for (const Case &c : cases) {
        quint64 n = 0;
        EXPECT_EQ(Written(c.text, &n).toHex(), c.bytes.toHex()) << c.text.toStdString();
        EXPECT_EQ(n, quint64(c.bytes.size()));
        quint64 r = 0;
        EXPECT_EQ(ReadBack(c.bytes, &r), c.text);
        EXPECT_EQ(r, quint64(c.bytes.size()));
    }
}

TEST(CountedString, LongTextsUpToTheLimitRoundTrip)
{
    // 40000 gives a count of 40001, above the signed 16-bit range, so treating the count as signed
    // would fail here.
    for (qsizetype len : {qsizetype(40000), MaxCountedStringLength}) {
        QString text(len, u'x');
        text[0] = u'Á';
        quint64 n = 0;
        const QByteArray bytes = Written(text, &n);
        ASSERT_EQ(bytes.size(), 2 + 2 * (len + 1));
        EXPECT_EQ(n, quint64(bytes.size()));
        // Each byte is made unsigned before it is combined, since char may be signed. For 40001,
        // which is 0x9C41, the high byte 0x9C would otherwise become negative.
        const quint16 count = quint16(quint8(bytes[0]) | (quint8(bytes[1]) << 8));
        EXPECT_EQ(count, len + 1);
        EXPECT_EQ(bytes.right(2), QByteArray(2, '\0'));
        quint64 r = 0;
        EXPECT_EQ(ReadBack(bytes, &r), text);
        EXPECT_EQ(r, n);
    }
}

TEST(CountedString, TooLongTextsAreRefusedNotEmptied)
{
    // With its NUL a text of 65535 units needs the count 65536, which would wrap to 0 in 16 bits;
    // 70000 would wrap to 4465. Such texts must write nothing and return 0.
    for (qsizetype len : {qsizetype(65535), qsizetype(70000)}) {
        const QString text(len, u'y');
        EXPECT_FALSE(CountedStringFits(text));
        quint64 n = 99;
        const QByteArray bytes = Written(text, &n);
        EXPECT_EQ(n, 0u) << len;
        EXPECT_TRUE(bytes.isEmpty()) << len;
    }
    EXPECT_TRUE(CountedStringFits(QString(MaxCountedStringLength, u'z')));
}

TEST(CountedString, WriteFailuresGiveTheBytesCountedSoFar)
{
    ShortDevice none(0);
    EXPECT_EQ(WriteCountedString(none, QStringLiteral("ABC")), 0u);
    ShortDevice headOnly(2);
    EXPECT_EQ(WriteCountedString(headOnly, QStringLiteral("ABC")), 2u);
    ShortDevice roomy(100);
    EXPECT_EQ(WriteCountedString(roomy, QStringLiteral("ABC")), 10u);
}

TEST(CountedString, ShortAndOddStreamsReadSafely)
{
    struct Case { QByteArray bytes; const char *text; quint64 result; };
    // The result is the number of bytes consumed, including a partial unit. Counts 0 and 1 both
    // mean empty text and take only the 2 count bytes, so the unit after a count of 1 stays in the
    // stream for the next read.
    const Case cases[] = {
        {QByteArray(), "", 0},
        {QByteArray::fromHex("04"), "", 1},
        {QByteArray::fromHex("0000"), "", 2},
        {QByteArray::fromHex("0100" "4100"), "", 2},
        // Count 10 with only two units present: what arrived, and the short byte count.
        {QByteArray::fromHex("0a00" "4100" "4200"), "AB", 6},
        // A half unit at the end is not a character.
        {QByteArray::fromHex("0500" "4100" "42"), "A", 5},
        // No NUL inside the units: the text ends at count units.
        {QByteArray::fromHex("0300" "4100" "4200" "4300"), "ABC", 8},
        // A NUL inside ends the text, but every unit is consumed.
        {QByteArray::fromHex("0400" "4100" "0000" "4300" "0000" "5a00"), "A", 10},
    };
    for (const Case &c : cases) {
        quint64 r = 0;
        EXPECT_EQ(ReadBack(c.bytes, &r), QString::fromUtf8(c.text)) << c.bytes.toHex().toStdString();
        EXPECT_EQ(r, c.result) << c.bytes.toHex().toStdString();
    }
}

TEST(Encodings, ReadBigEndianText32)
{
    std::vector<unsigned char> bytes(64, 0);
    bytes[1] = 0x41;
    bytes[3] = 0x42;
    // The position counts bytes and is advanced by the call: 32 units of 2 bytes make 64.
    unsigned pos = 0;
    const QString t = ReadBigEndianText32(bytes, pos);
    EXPECT_EQ(t.size(), 32);
    EXPECT_EQ(t.left(2), QStringLiteral("AB"));
    EXPECT_EQ(t.mid(2), QString(30, QChar(0)));
    EXPECT_EQ(pos, 64u);
    // Conversion stops at the first NUL, so the 30 padding units leave no trace.
    EXPECT_EQ(WideToUtf8(t), QByteArray("AB"));

    // From an offset, a unit with a high byte, and a short image read as NUL past its end.
    std::vector<unsigned char> shortImage = {0xFF, 0xFF, 0x00, 0xD1, 0x20, 0xAC, 0x00};
    unsigned at = 2;
    const QString s = ReadBigEndianText32(shortImage, at);
    EXPECT_EQ(s.size(), 32);
    EXPECT_EQ(s.left(2), QString::fromUtf8("Ñ€"));
    EXPECT_EQ(s.mid(2), QString(30, QChar(0)));
    // The position always moves by the full 64 bytes, 2 + 64 = 66, although the image holds only
    // 7. It may therefore lie past the end afterwards.
    EXPECT_EQ(at, 66u);
}

TEST(Encodings, WideToUtf8AndAnsi)
{
    EXPECT_EQ(WideToUtf8(QString::fromUtf8("Año")), QByteArray("A\xc3\xb1o"));
    EXPECT_EQ(WideToUtf8(QString::fromUtf8("ab") + QChar(0) + QStringLiteral("cd")), QByteArray("ab"));
    EXPECT_EQ(WideToUtf8(QString()), QByteArray());
    EXPECT_EQ(MakeAnsiString("xyz"), QByteArray("xyz"));
    EXPECT_EQ(MakeAnsiString(nullptr), QByteArray());
}

TEST(Encodings, EscapeXml)
{
    struct Case { QByteArray in; QByteArray out; };
    // Input is taken as plain text, so an existing "&amp;" is escaped again, while entities just
    // inserted are not. Literals are split after hex escapes because a following letter such as b
    // would be read as another hex digit, and the embedded NUL needs an explicit length.
    const Case cases[] = {
        {"a<b & \"c\"", "a&lt;b &amp; &quot;c&quot;"},
        {"&amp;", "&amp;amp;"},
        {"it's > 2", "it&apos;s &gt; 2"},
        {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
        // Characters XML cannot carry are dropped, nothing else is.
        {QByteArray("a\x01" "b\x08" "c\x0b" "d\x0c" "e\x1f" "f"), "abcdef"},
        {QByteArray("x\0y", 3), "xy"},
        {"\xef\xbf\xbe" "z\xef\xbf\xbf", "z"},
        {"\xef\xbf\xbd\xc3\xb1", "\xef\xbf\xbd\xc3\xb1"},
    };
    for (const Case &c : cases) {
        QByteArray t = c.in;
        EscapeXml(t);
        EXPECT_EQ(t, c.out) << c.in.toHex().toStdString();
    }
}

TEST(Encodings, GetSecondField)
{
    struct Case { const char *in; const char *out; };
    // No separator, or nothing after it, gives an empty field; a closing separator is not
    // required.
    const Case cases[] = {{"a;b;c", "b"}, {"a;;c", ""}, {"abc", ""}, {"a;bc", "bc"}, {";x", "x"}, {"a;", ""}, {"", ""}};
    for (const Case &c : cases)
        EXPECT_EQ(GetSecondField(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    const QString longField = QStringLiteral("k;") + QString(300, u'v') + u';';
    // The field is cut to 254 characters, so 46 of the 300 are lost.
    EXPECT_EQ(GetSecondField(longField), QString(254, u'v'));
}

TEST(Arrays, WholeCopies)
{
    std::vector<double> d = {9.0};
    // The target is replaced, not extended: the old 9.0 must be gone.
    CopyDoubleArray(d, {1.5, 2.5});
    EXPECT_EQ(d, (std::vector<double>{1.5, 2.5}));
    CopyDoubleArray(d, {});
    EXPECT_TRUE(d.empty());
    std::vector<quint16> w;
    CopyWordArray(w, {1, 0xFFFF});
    EXPECT_EQ(w, (std::vector<quint16>{1, 0xFFFF}));
    QStringList s = {QStringLiteral("old")};
    CopyStringArray(s, {QStringLiteral("a"), QStringLiteral("b")});
    EXPECT_EQ(s, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    std::vector<int> i = {1, 2};
    // Source and target are the same array, so a copy that cleared the target first would lose the
    // values.
    CopyIntArray(i, i);
    EXPECT_EQ(i, (std::vector<int>{1, 2}));
}

} // namespace
