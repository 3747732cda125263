// The arena the decoder carves records' values from: room comes from it while it lasts, copies get
// room of their own, and the arena lives exactly as long as something holds room in it.
#include "TestSupport.h"

#include "data/ChannelInfo.h"
#include "data/ValueArena.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

using Values = std::vector<std::int32_t, ValueAllocator<std::int32_t>>;

TEST(ValueArena, RoomComesFromTheArenaWhileItLastsThenFromTheHeap)
{
    std::shared_ptr<CValueArena> arena = CValueArena::Make(4096);
    ASSERT_TRUE(arena);
    std::vector<Values> records;
    int inArena = 0;
    for (int k = 0; k < 40; ++k) {
        Values v{ValueAllocator<std::int32_t>(arena)};
        v.reserve(100);
        for (int j = 0; j < 100; ++j)
            v.push_back(k * 1000 + j);
        inArena += arena->Holds(v.data()) ? 1 : 0;
        records.push_back(std::move(v));
    }
    // 4096 bytes hold ten records of 400 bytes, 16-byte aligned; the rest went to the heap.
    EXPECT_EQ(inArena, 10);
    for (int k = 0; k < 40; ++k) {
        ASSERT_EQ(records[std::size_t(k)].size(), 100u);
        for (int j = 0; j < 100; ++j)
            ASSERT_EQ(records[std::size_t(k)][std::size_t(j)], k * 1000 + j) << k << " " << j;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(records[std::size_t(k)].data()) % 16, 0u);
    }
}

TEST(ValueArena, ACopyHasRoomOfItsOwnAndTheArenaGoesWithItsLastHolder)
{
    std::weak_ptr<CValueArena> watch;
    CChannelInfo copy;
    {
        std::shared_ptr<CValueArena> arena = CValueArena::Make(1 << 16);
        ASSERT_TRUE(arena);
        watch = arena;
        CChannelInfo series(0, 0, 1.0, 1.0, QStringLiteral("V"), 30000, -30000);
        series.AddNewRecord(CTime(1000), 0.0);
        series.ReserveValues(500, arena);
        for (int k = 0; k < 500; ++k)
            series.AddValue(k - 250);
        arena.reset();
        // The series holds the arena; its copy does not.
        EXPECT_FALSE(watch.expired());
        ASSERT_TRUE(watch.lock()->Holds(series.GetRecord(0)->m_values.Values()));
        copy = series;
        EXPECT_FALSE(watch.lock()->Holds(copy.GetRecord(0)->m_values.Values()));
        CChannelInfo moved = std::move(series);
        EXPECT_TRUE(watch.lock()->Holds(moved.GetRecord(0)->m_values.Values()));
        EXPECT_EQ(moved.GetValue(499).Value(), 249);
    }
    EXPECT_TRUE(watch.expired());
    ASSERT_EQ(copy.GetNumDatapoints(), 500);
    for (int k = 0; k < 500; ++k)
        ASSERT_EQ(copy.GetValue(k).Value(), k - 250);
}

TEST(ValueArena, PagesMadeReadyWhileWrittenKeepWhatWasWritten)
{
    for (int cycle = 0; cycle < 8; ++cycle) {
        constexpr std::size_t kCount = std::size_t(6) << 20;
        std::shared_ptr<CValueArena> arena = CValueArena::Make(kCount * sizeof(std::int32_t));
        ASSERT_TRUE(arena);
        arena->StartReadying();
        auto *values = static_cast<std::int32_t *>(arena->Take(kCount * sizeof(std::int32_t)));
        ASSERT_NE(values, nullptr);
        for (std::size_t k = 0; k < kCount; ++k)
            values[k] = std::int32_t(k * 2654435761u) | 1;
        arena->StopReadying();
        for (std::size_t k = 0; k < kCount; ++k)
            ASSERT_EQ(values[k], std::int32_t(k * 2654435761u) | 1) << cycle << " " << k;
        EXPECT_EQ(arena->Take(1), nullptr);
    }
}

} // namespace

namespace {

// Pages of [p, p + bytes) the system holds for the process.
std::size_t ResidentPages(const void *p, std::size_t bytes)
{
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in((bytes + page - 1) / page);
    if (mincore(const_cast<void *>(p), bytes, in.data()) != 0)
        return std::size_t(-1);
    std::size_t n = 0;
    for (unsigned char c : in)
        n += c & 1;
    return n;
}

bool SystemReadiesPages()
{
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    void *p = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
    const bool ok = madvise(p, page, 23 /* MADV_POPULATE_WRITE */) == 0;
    munmap(p, page);
    return ok;
}

} // namespace

TEST(ValueArena, PagesAreMadeReadyOnlyALittleAheadOfTheWriter)
{
    if (!SystemReadiesPages())
        GTEST_SKIP() << "the system cannot make pages ready ahead";
    constexpr std::size_t kMiB = std::size_t(1) << 20;
    constexpr std::size_t kSize = 96 * kMiB;
    std::shared_ptr<CValueArena> arena = CValueArena::Make(kSize);
    ASSERT_TRUE(arena);
    std::byte *room = static_cast<std::byte *>(arena->Take(kSize));
    ASSERT_NE(room, nullptr);
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    // Fresh room holds no pages, or the very few an allocator writes into.
    const std::size_t fresh = ResidentPages(room, kSize);
    ASSERT_LE(fresh, 16u);
    // How far ahead of the writer the pages may be made: a few MiB, never the whole room.
    const std::size_t ahead = 16 * kMiB / page;
    auto settled = [&](std::size_t least) {
        // Until the thread has made what it may (bounded), then a little longer.
        for (int k = 0; k < 400 && ResidentPages(room, kSize) < least; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return ResidentPages(room, kSize);
    };
    arena->StartReadying();
    const std::size_t atStart = settled(fresh + 1);
    EXPECT_GT(atStart, fresh);
    EXPECT_LE(atStart, ahead) << "pages made with the writer at the start";
    arena->Reached(48 * kMiB);
    const std::size_t atHalf = settled(48 * kMiB / page);
    EXPECT_GE(atHalf, 48 * kMiB / page);
    EXPECT_LE(atHalf, 48 * kMiB / page + ahead) << "pages made with the writer half way";
    arena->StopReadying();
}
