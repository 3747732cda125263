// Sizes, intervals and times of a PC recording's journal are file contents: every value whose
// arithmetic would wrap is refused in every build, and the image never sums past its type.
#include "data/PcRecording.h"
#include "data/PcRecordingImage.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace {

// The journal's byte format, written here on its own so that any field can take any value.
class Bytes
{
public:
    // Bytes in file order. The helpers below only append, so the order of calls is the layout of
    // the journal.
    std::vector<std::uint8_t> b;
    void U8(unsigned v) { b.push_back(std::uint8_t(v)); }
    void U16(unsigned v)
    {
        U8((v >> 8) & 0xFF);
        U8(v & 0xFF);
    }
    // High half first, so multi-byte numbers are big-endian: 264 is written as 00 00 01 08.
    void U32(std::uint32_t v)
    {
        U16(v >> 16);
        U16(v & 0xFFFF);
    }
    void I64(std::int64_t v)
    {
        // The cast to unsigned comes before the shift, so a negative value is split by its bit
        // pattern: -1 gives eight FF bytes.
        U32(std::uint32_t(std::uint64_t(v) >> 32));
        U32(std::uint32_t(std::uint64_t(v)));
    }
    void Text(const char *s)
    {
        const QByteArray u(s);
        U32(std::uint32_t(u.size()));
        b.insert(b.end(), u.begin(), u.end());
    }
    // The count goes first, then the words 0, 1, 2 and so on. The stated length matches what
    // follows, so changing a word count in a test leaves the entry well formed.
    void Words(std::size_t n)
    {
        U32(std::uint32_t(n));
        for (std::size_t k = 0; k < n; ++k)
            U16(unsigned(k));
    }
};

// Bitwise CRC-32 with the reflected polynomial: the register starts as all ones and is
// complemented at the end. The text 123456789 gives 0xCBF43926.
std::uint32_t Crc32(const std::vector<std::uint8_t> &bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

// The defaults describe a journal the reader accepts. A test changes one field, so a refusal can
// be laid to that field alone.
struct JournalFields
{
    // With 25 events a record takes 10 + 10 * 25 = 260 bytes and fits in 264; 26 events would need
    // 270.
    std::uint32_t pageSize = 264;
    std::vector<unsigned> widths = {2, 2};
    std::uint32_t slotsPerRecord = 8;
    std::uint32_t eventsPerRecord = 25;
    bool eventMode = false;
    std::int64_t step = 65536;
    std::size_t setupWords = 16;
    std::size_t configWords = 40;
    std::size_t rangeWords = 6;
    // Times and step count in 1/65536 of a second, so these two sets lie exactly one default step
    // apart.
    std::vector<std::int64_t> times = {851000000LL << 16, (851000000LL + 1) << 16};
};

// Frames a payload as type, 32-bit length, payload and CRC. A 3-byte payload becomes 1 + 4 + 3 + 4
// = 12 bytes.
void Entry(Bytes &out, char type, const Bytes &payload)
{
    Bytes head;
    head.U8(std::uint8_t(type));
    head.U32(std::uint32_t(payload.b.size()));
    head.b.insert(head.b.end(), payload.b.begin(), payload.b.end());
    // The sum is taken before its own bytes are appended, so it covers type, length and payload
    // but not itself.
    head.U32(Crc32(head.b));
    out.b.insert(out.b.end(), head.b.begin(), head.b.end());
}

// Field values go in unchecked and the checksums are computed over them, so a bad layout arrives
// with a valid CRC and has to be refused for its values.
QByteArray Journal(const JournalFields &f)
{
    Bytes out;
    for (char c : {'T', 'S', 'R', 'P', 'C', 'R', 'E', 'C'})
        out.U8(std::uint8_t(c));
    Bytes start;
    start.U16(1);
    for (const char *text : {"rec.snx", "A0012345", "Sesion", "Q244", "Sala"})
        start.Text(text);
    start.U32(f.pageSize);
    start.U8(unsigned(f.widths.size()));
    for (unsigned w : f.widths)
        start.U8(w);
    start.U32(f.slotsPerRecord);
    start.U32(f.eventsPerRecord);
    start.U8(f.eventMode ? 1 : 0);
    start.U8(1);
    start.I64(f.step);
    start.U32(5244);
    start.Words(f.setupWords);
    start.Words(f.configWords);
    start.Words(f.rangeWords);
    Entry(out, 'H', start);
    Bytes sets;
    sets.U32(std::uint32_t(f.times.size()));
    for (std::int64_t t : f.times) {
        sets.I64(t);
        sets.U8(0);
        // One 32-bit value per channel, whatever width the header states for it.
        for (std::size_t j = 0; j < f.widths.size(); ++j)
            sets.U32(100);
    }
    Entry(out, 'S', sets);
    return QByteArray(reinterpret_cast<const char *>(out.b.data()), qsizetype(out.b.size()));
}

bool ReadJournal(const JournalFields &fields, PcRecordingJournalData &data)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.snx.journal"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(Journal(fields)) < 0)
        return false;
    // Closing flushes what QFile still buffers. Read opens the file by its path and could
    // otherwise find it short.
    file.close();
    return CPcRecordingJournal::Read(path, data);
}

struct LayoutCase
{
    const char *name;
    std::function<void(JournalFields &)> change;
};

} // namespace

TEST(PcRecordingLayout, AJournalWhoseLayoutWrapsIsRefused)
{
    PcRecordingJournalData sound;
    // The unchanged journal has to pass first, or the refusals below would prove nothing.
    ASSERT_TRUE(ReadJournal(JournalFields(), sound));
    EXPECT_EQ(sound.sets.Count(), 2);
    EXPECT_FALSE(sound.torn);
    EXPECT_EQ(sound.layout.eventsPerRecord, 25);

    // Taken as signed 32-bit, 0xFFFFFFFB is -5, giving 10 - 50 = -40 bytes, which a plain "fits
    // the page" test would let through. 0xCCCCCCCD times 10 leaves 2 in the low 32 bits.
    // 0x80000108 is 264 with the sign bit set.
    const LayoutCase cases[] = {
        // 10 + 10 * events: 10 * 0x1999999A is 2^32 + 4, which wraps to 4 in 32 bits.
        {"events wrapping to 4", [](JournalFields &f) { f.eventsPerRecord = 0x1999999Au; }},
        {"events wrapping negative", [](JournalFields &f) { f.eventsPerRecord = 0xCCCCCCCDu; }},
        {"negative events", [](JournalFields &f) { f.eventsPerRecord = 0xFFFFFFFBu; }},
        {"events past the page", [](JournalFields &f) { f.eventsPerRecord = 26; }},
        {"no events in event mode", [](JournalFields &f) { f.eventMode = true; f.eventsPerRecord = 0; }},
        {"sets past the page", [](JournalFields &f) { f.slotsPerRecord = 64; }},
        {"negative page", [](JournalFields &f) { f.pageSize = 0x80000108u; }},
        {"largest interval", [](JournalFields &f) { f.step = std::numeric_limits<std::int64_t>::max(); }},
        {"interval past the clock", [](JournalFields &f) { f.step = kPcMaxStep + 1; }},
        {"negative interval", [](JournalFields &f) { f.step = std::numeric_limits<std::int64_t>::min(); }},
        {"range words of another row count", [](JournalFields &f) { f.rangeWords = 9; }},
    };
    for (const LayoutCase &c : cases) {
        JournalFields fields;
        c.change(fields);
        PcRecordingJournalData data;
        EXPECT_FALSE(ReadJournal(fields, data)) << c.name;
    }
    // The other side of the bound: kPcMaxStep itself is accepted, while one more is refused above.
    JournalFields longest;
    longest.step = kPcMaxStep;
    PcRecordingJournalData data;
    EXPECT_TRUE(ReadJournal(longest, data)) << "the longest interval the clock holds";
}

TEST(PcRecordingLayout, SetsAtTimesNoClockHoldsEndTheJournalThere)
{
    const std::int64_t top = std::numeric_limits<std::int64_t>::max();
    const std::int64_t bottom = std::numeric_limits<std::int64_t>::min();
    const std::vector<std::int64_t> bad[] = {
        {851000000LL << 16, top - 5},
        {bottom, 0},
        {kPcTimeLimit + 1},
        {-kPcTimeLimit - 1},
    };
    for (const std::vector<std::int64_t> &times : bad) {
        JournalFields fields;
        fields.times = times;
        PcRecordingJournalData data;
        // Unlike a bad layout, a bad time does not fail the read: the header stands and the
        // journal counts as torn. In the first case the good time before the bad one is dropped
        // too, since both share one entry.
        ASSERT_TRUE(ReadJournal(fields, data)) << times.back();
        EXPECT_TRUE(data.torn) << times.back();
        EXPECT_EQ(data.sets.Count(), 0) << times.back();
    }
    // Both limits are inclusive.
    JournalFields edge;
    edge.times = {-kPcTimeLimit, kPcTimeLimit};
    PcRecordingJournalData data;
    ASSERT_TRUE(ReadJournal(edge, data));
    EXPECT_FALSE(data.torn);
    EXPECT_EQ(data.sets.Count(), 2);
}

TEST(PcRecordingLayout, ADurationPastTheClockIsHeldAtItsTopNotWrapped)
{
    PcRecordingJournalData data;
    ASSERT_TRUE(ReadJournal(JournalFields(), data));
    struct Case
    {
        std::int64_t first, last, step;
        std::uint32_t duration;
    };
    const std::int64_t top = std::numeric_limits<std::int64_t>::max();
    // Duration is (last - first + step) / 65536 seconds: (655360 + 65536) / 65536 = 11. In the
    // third case last + step alone would overflow, yet the answer is just 2. The fourth comes to
    // 2^32 + 1 seconds, one too many for 32 bits even after wrapping to 0, so it is held at the
    // top.
    const Case cases[] = {
        {0, 10 * 65536, 65536, 11},
        // last + step - first is 2^63 + 2^48: past the 64-bit range.
        {-(std::int64_t(1) << 62), std::int64_t(1) << 62, std::int64_t(1) << 48, 0xFFFFFFFFu},
        {top - 65536, top, 65536, 2},
        {0, std::int64_t(0x1'0000'0000) << 16, 65536, 0xFFFFFFFFu},
    };
    for (const Case &c : cases) {
        PcImageLayout layout = data.layout;
        layout.step = c.step;
        CPcMemoryImage image;
        image.Restore(layout);
        const std::int32_t raw[2] = {100, 100};
        // The times go straight into the image, past the checks of the journal reader, so the
        // image's own arithmetic is what is tested.
        image.AddRawSet(c.first, false, raw);
        image.AddRawSet(c.last, false, raw);
        std::array<std::uint16_t, CInstConfig::kMaxBlockWords> words{};
        ASSERT_GT(image.BuildSetupBlock(words.data()), 12);
        // The duration is split over two words, high word first. The cast keeps the shift
        // unsigned, as a 16-bit word would otherwise be promoted to int and 0xFFFF would reach its
        // sign bit.
        const std::uint32_t duration = std::uint32_t(words[11]) << 16 | words[12];
        EXPECT_EQ(duration, c.duration) << c.first << " .. " << c.last;
    }
}
