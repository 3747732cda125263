#include "report/SharedStrings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

QByteArrayView View(const std::string &text) { return QByteArrayView(text.data(), qsizetype(text.size())); }

// Every text the table gives back, in the order of their numbers.
std::vector<std::string> Texts(const CSharedStrings &table)
{
    std::vector<std::string> out;
    table.ForEach([&](QByteArrayView text) {
        out.emplace_back(text.data(), std::size_t(text.size()));
        return true;
    });
    return out;
}

// The times of a day at tenths of a second, as a trend sheet's rows give them.
std::string TimeText(int tenths)
{
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d,%03d", tenths / 36000, tenths / 600 % 60, tenths / 10 % 60,
                  tenths % 10 * 100);
    return text;
}

// A hash under which nearly all texts meet: those of one first byte share their slot's start
// and their tag, so only their bytes tell them apart.
std::uint64_t FirstByte(QByteArrayView text) { return text.isEmpty() ? 0 : std::uint8_t(text.front()); }

// Seeded texts of every kind, many met again: any bytes (zeros too), empty, ones that differ
// only in their last byte or are the start of another, and long ones around the size from
// which a text is kept on its own. Each is looked up, then added when new; every answer is
// checked against a plain map, and at the end every text comes back in its place. With the
// table's own hash, and with one under which texts keep meeting.
TEST(SharedStrings, EveryTextIsFoundAgainByItsExactBytesAndComesBackInItsPlace)
{
    struct Case
    {
        unsigned seed;
        CSharedStrings::HashFunction hash;
        int texts;
    } cases[] = {{1, nullptr, 60000}, {2, nullptr, 60000}, {3, &FirstByte, 4000}, {4, &FirstByte, 4000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seed);
        std::mt19937 random(c.seed);
        CSharedStrings table(c.hash);
        std::unordered_map<std::string, int> expected;
        std::vector<std::string> order;
        std::int64_t bytes = 0;
        const auto make = [&]() -> std::string {
            const unsigned kind = random() % 40;
            switch (kind < 4 ? 0 : kind < 8 ? 1 : kind == 8 ? 2 : kind < 13 ? 3 : 4) {
            case 0:
                if (!order.empty())
                    return order[random() % order.size()];
                return {};
            case 1: {
                if (order.empty())
                    return "x";
                std::string t = order[random() % order.size()];
                if (t.empty() || random() % 2)
                    t += char(random());
                else
                    t.back() = char(t.back() + 1 + random() % 255);
                return t;
            }
            case 2: {
                const std::size_t sizes[] = {0, CSharedStrings::kBlockSize / 16 - 9, CSharedStrings::kBlockSize / 16 - 8,
                                             CSharedStrings::kBlockSize / 16, 70000, CSharedStrings::kBlockSize + 3};
                const std::size_t size = sizes[random() % std::size(sizes)];
                return std::string(size, char('a' + random() % 3)) + std::to_string(random() % 4);
            }
            case 3:
                return TimeText(int(random() % 864000));
            default: {
                std::string t(random() % 40, '\0');
                for (char &c : t)
                    c = char(random());
                return t;
            }
            }
        };
        for (int i = 0; i < c.texts; ++i) {
            const std::string text = make();
            const auto known = expected.find(text);
            const int found = table.Find(View(text));
            if (known != expected.end()) {
                ASSERT_EQ(found, known->second) << i;
                continue;
            }
            ASSERT_EQ(found, -1) << i;
            const int number = table.Add(View(text));
            ASSERT_EQ(number, int(order.size())) << i;
            expected.emplace(text, number);
            order.push_back(text);
            bytes += std::int64_t(text.size());
        }
        EXPECT_EQ(table.Count(), int(order.size()));
        EXPECT_TRUE(Texts(table) == order);
        for (std::size_t n = 0; n < order.size(); ++n)
            ASSERT_EQ(table.Find(View(order[n])), int(n));
        // The texts' own bytes, their numbers and lengths, the slots at least 7/16 full, and what
        // the blocks leave unused: at most a sixteenth of each, the first few, and the last one.
        const std::int64_t n = std::int64_t(order.size());
        EXPECT_LE(table.MemoryBytes(), (bytes + 9 * n) * 17 / 16 + 8 * n * 16 / 7 + std::int64_t(CSharedStrings::kBlockSize) * 5 / 4 + 4096);
    }
}

// The 864,000 times of a day, each its own text of 12 bytes, cost the table 40 bytes each at
// the most: their bytes with a number and a length, and the slots.
TEST(SharedStrings, ADaysTimesCostAFewTensOfBytesEach)
{
    CSharedStrings table;
    for (int t = 0; t < 864000; ++t) {
        const std::string text = TimeText(t);
        ASSERT_EQ(table.Find(View(text)), -1);
        ASSERT_EQ(table.Add(View(text)), t);
    }
    EXPECT_LE(table.MemoryBytes(), 40 * std::int64_t(table.Count()))
        << double(table.MemoryBytes()) / table.Count() << " bytes a text";
    EXPECT_EQ(table.Find(View(TimeText(863999))), 863999);
}

TEST(SharedStrings, AClearedTableNumbersItsTextsFromNoughtAgain)
{
    CSharedStrings table;
    EXPECT_EQ(table.Find(QByteArrayView("")), -1);
    EXPECT_EQ(table.Add(QByteArrayView("uno")), 0);
    EXPECT_EQ(table.Add(QByteArrayView()), 1) << "empty, without any bytes";
    EXPECT_EQ(table.Find(QByteArrayView("")), 1);
    EXPECT_EQ(table.Find(QByteArrayView()), 1);
    table.Clear();
    EXPECT_EQ(table.Count(), 0);
    EXPECT_EQ(table.MemoryBytes(), 0);
    EXPECT_EQ(table.Find(QByteArrayView("uno")), -1);
    EXPECT_EQ(table.Add(QByteArrayView("dos")), 0);
    EXPECT_TRUE(Texts(table) == std::vector<std::string> {"dos"});
}

} // namespace
