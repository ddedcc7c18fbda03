// SPDX-License-Identifier: Apache-2.0
#include "platform/tick.h"

#include <gtest/gtest.h>

#include <thread>

namespace morv {
namespace {

TEST(Tick, BeforeAcrossTheWrap)
{
    struct Row {
        uint32_t a, b;
        bool before;
    };
    // In the fourth row a - b is 0xFFFFFFE0, which is -32 as a signed number, so a comes first;
    // swapped, the difference is +32. Equal ticks give 0, which is not before.
    const Row rows[] = {
        {1, 2, true},
        {2, 1, false},
        {5, 5, false},
        {0xFFFFFFF0u, 0x10u, true},  // 0x10 comes 32 ms after the wrap
        {0x10u, 0xFFFFFFF0u, false},
        {0x7FFFFFFFu, 0x80000000u, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.a << " before " << row.b);
        EXPECT_EQ(TickBefore(row.a, row.b), row.before);
    }
}

TEST(Tick, OffsetMovesTheClockToItsWrap)
{
    const uint32_t plain = GetTickCount();
    // The unsigned subtraction cancels the current reading: plain plus this offset is 0xFFFFFFFB.
    SetTickOffsetForTesting(0u - plain - 5); // five milliseconds before the wrap
    const uint32_t nearWrap = GetTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint32_t afterWrap = GetTickCount();
    SetTickOffsetForTesting(0);
    EXPECT_GE(nearWrap, 0xFFFFFF00u);
    // Twenty milliseconds after 0xFFFFFFFB the tick is 15; the wider bound leaves room for a sleep
    // that overruns.
    EXPECT_LT(afterWrap, 0x100u);
    EXPECT_TRUE(TickBefore(nearWrap, afterWrap));
}

// TickSource is a plain function pointer and cannot carry state, so the stepped time lives outside
// the function.
uint32_t steppedNow = 0;
uint32_t steppedClock()
{
    return steppedNow;
}

TEST(Tick, ASetSourceStandsTimeStillAndTheOffsetStillApplies)
{
    steppedNow = 1000;
    SetTickSourceForTesting(steppedClock);
    EXPECT_EQ(GetTickCount(), 1000u);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(GetTickCount(), 1000u) << "a set source must not move by itself";
    steppedNow += 20;
    EXPECT_EQ(GetTickCount(), 1020u);
    SetTickOffsetForTesting(0xFFFFFFFFu - 1020u); // the reading just before the wrap
    EXPECT_EQ(GetTickCount(), 0xFFFFFFFFu);
    steppedNow += 2;
    // The source now gives 1022, and 1022 + 0xFFFFFFFF - 1020 wraps to 1.
    EXPECT_EQ(GetTickCount(), 1u);
    SetTickOffsetForTesting(0);
    SetTickSourceForTesting(nullptr);
    const uint32_t a = GetTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A source still standing at 1022 would give two equal ticks, for which TickBefore is false.
    EXPECT_TRUE(TickBefore(a, GetTickCount())) << "the monotonic clock is back";
}

} // namespace
} // namespace morv
