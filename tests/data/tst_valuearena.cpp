// The arena the decoder carves records' values from: room comes from it while it lasts, copies get
// room of their own, and the arena lives exactly as long as something holds room in it.
#include "TestSupport.h"

#include "data/ChannelInfo.h"
#include "data/ValueArena.h"

#include <cstdint>
#include <memory>
#include <vector>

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
