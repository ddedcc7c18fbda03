#include "platform/memblock.h"
#include "platform/memblock_locked.h"
#include "platform/memblock_testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Each test starts with the failure switch off and leaves no block behind.
class MemBlockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MemBlockFailNextAllocations(0);
        liveAtStart = MemBlockLiveCount();
    }
    void TearDown() override
    {
        MemBlockFailNextAllocations(0);
        EXPECT_EQ(MemBlockLiveCount(), liveAtStart);
    }
    size_t liveAtStart = 0;
};

TEST_F(MemBlockTest, BlocksComeZeroFilledWithTheirSize)
{
    // Taken and locked in two calls, or in one (as the codec takes its value blocks). Each block
    // is written all over before it is given back, so a slot used again must be cleared again.
    for (const bool inOneStep : {false, true}) {
        for (size_t size : {size_t{0}, size_t{1}, size_t{4}, size_t{36}, size_t{8164}, size_t{1} << 20}) {
            SCOPED_TRACE(std::string(inOneStep ? "taken locked, " : "taken, then locked, ")
                         + std::to_string(size) + " bytes");
            MemBlockHandle block = nullptr;
            unsigned char* bytes = nullptr;
            if (inOneStep) {
                bytes = static_cast<unsigned char*>(morv::MemBlockAllocLocked(size, block));
            } else {
                block = MemBlockAlloc(size);
                bytes = static_cast<unsigned char*>(MemBlockLock(block));
            }
            ASSERT_NE(block, nullptr);
            ASSERT_NE(bytes, nullptr);
            EXPECT_EQ(MemBlockSize(block), size);
            EXPECT_EQ(MemBlockLockCount(block), 1u);
            EXPECT_EQ(MemBlockLock(block), bytes) << "one address";
            for (size_t i = 0; i < size; ++i)
                ASSERT_EQ(bytes[i], 0) << "byte " << i;
            std::memset(bytes, 0xA5, size);
            EXPECT_EQ(MemBlockFree(block), nullptr);
        }
    }
}

TEST_F(MemBlockTest, AddressStaysTheSameWhileOtherBlocksComeAndGo)
{
    MemBlockHandle block = MemBlockAlloc(64);
    ASSERT_NE(block, nullptr);
    auto* first = static_cast<unsigned char*>(MemBlockLock(block));
    ASSERT_NE(first, nullptr);
    std::memset(first, 0xA5, 64);

    // Churn the registry so that any rehash or reallocation inside it would show.
    std::vector<MemBlockHandle> others;
    for (int i = 0; i < 2000; ++i)
        others.push_back(MemBlockAlloc(static_cast<size_t>(i % 97)));
    for (size_t i = 0; i < others.size(); i += 2)
        EXPECT_EQ(MemBlockFree(others[i]), nullptr);

    EXPECT_EQ(MemBlockLock(block), first);
    EXPECT_EQ(MemBlockLockCount(block), 2u);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(first[i], 0xA5);

    for (size_t i = 1; i < others.size(); i += 2)
        EXPECT_EQ(MemBlockFree(others[i]), nullptr);
    EXPECT_EQ(MemBlockFree(block), nullptr);
}

TEST_F(MemBlockTest, UnlockCountsDownAndReportsWhetherStillLocked)
{
    MemBlockHandle block = MemBlockAlloc(8);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(MemBlockUnlock(block), 0) << "unlocking an unlocked block";
    ASSERT_NE(MemBlockLock(block), nullptr);
    ASSERT_NE(MemBlockLock(block), nullptr);
    EXPECT_EQ(MemBlockLockCount(block), 2u);
    EXPECT_NE(MemBlockUnlock(block), 0);
    EXPECT_EQ(MemBlockUnlock(block), 0);
    EXPECT_EQ(MemBlockLockCount(block), 0u);
    EXPECT_EQ(MemBlockUnlock(block), 0);
    EXPECT_EQ(MemBlockLockCount(block), 0u) << "the count never goes below zero";
    EXPECT_EQ(MemBlockFree(block), nullptr);
}

TEST_F(MemBlockTest, FreedAndUnknownHandlesAreRecognised)
{
    MemBlockHandle block = MemBlockAlloc(16);
    ASSERT_NE(block, nullptr);
    ASSERT_NE(MemBlockLock(block), nullptr);
    EXPECT_EQ(MemBlockFree(block), nullptr) << "a locked block can be freed";

    EXPECT_EQ(MemBlockFree(block), block) << "a second free fails and changes nothing";
    EXPECT_EQ(MemBlockLock(block), nullptr);
    EXPECT_EQ(MemBlockUnlock(block), 0);
    EXPECT_EQ(MemBlockSize(block), 0u);

    EXPECT_EQ(MemBlockFree(nullptr), nullptr);
    EXPECT_EQ(MemBlockLock(nullptr), nullptr);
    auto* madeUp = reinterpret_cast<MemBlockHandle>(static_cast<uintptr_t>(0x7FFFFFF0));
    EXPECT_EQ(MemBlockLock(madeUp), nullptr);
    EXPECT_EQ(MemBlockFree(madeUp), madeUp);
}

TEST_F(MemBlockTest, HandlesAreNeverReused)
{
    std::set<MemBlockHandle> seen;
    for (int i = 0; i < 500; ++i) {
        MemBlockHandle block = MemBlockAlloc(4);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(seen.insert(block).second) << "handle handed out twice";
        EXPECT_EQ(MemBlockFree(block), nullptr);
    }
}

TEST_F(MemBlockTest, FailSwitchFailsExactlyTheNextAllocations)
{
    MemBlockFailNextAllocations(3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(MemBlockAlloc(4), nullptr) << "allocation " << i;
    EXPECT_EQ(MemBlockLiveCount(), liveAtStart);
    MemBlockHandle block = MemBlockAlloc(4);
    EXPECT_NE(block, nullptr) << "the fourth allocation succeeds again";
    EXPECT_EQ(MemBlockFree(block), nullptr);

    MemBlockFailNextAllocations(1);
    MemBlockHandle none = nullptr;
    EXPECT_EQ(morv::MemBlockAllocLocked(4, none), nullptr) << "the switch fails a locked take too";
    EXPECT_EQ(MemBlockLiveCount(), liveAtStart);

    MemBlockFailNextAllocations(5);
    MemBlockFailNextAllocations(0);
    block = MemBlockAlloc(4);
    EXPECT_NE(block, nullptr) << "0 switches failing off";
    EXPECT_EQ(MemBlockFree(block), nullptr);
}

TEST_F(MemBlockTest, LiveCountFollowsAllocAndFree)
{
    MemBlockHandle a = MemBlockAlloc(1);
    MemBlockHandle b = MemBlockAlloc(2);
    EXPECT_EQ(MemBlockLiveCount(), liveAtStart + 2);
    EXPECT_EQ(MemBlockFree(a), nullptr);
    EXPECT_EQ(MemBlockLiveCount(), liveAtStart + 1);
    EXPECT_EQ(MemBlockFree(a), a);
    EXPECT_EQ(MemBlockLiveCount(), liveAtStart + 1);
    EXPECT_EQ(MemBlockFree(b), nullptr);
}

} // namespace
