// SPDX-License-Identifier: Apache-2.0
#include "platform/memblock.h"
#include "platform/memblock_locked.h"
#include "platform/memblock_testing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each test starts with the failure switch off and leaves no block behind.
class MemBlockTest : public ::testing::Test {
protected:
    // The baseline is read instead of assumed to be zero, so blocks that were already live in the
    // process don't upset the comparison in TearDown.
    void SetUp() override
    {
        MemBlockFailNextAllocations(0);
        liveAtStart = MemBlockLiveCount();
    }
    void TearDown() override
    {
        // A failed ASSERT returns from the test body but TearDown still runs, so failures left
        // armed here can't reach the next test.
        MemBlockFailNextAllocations(0);
        EXPECT_EQ(MemBlockLiveCount(), liveAtStart);
    }
    size_t liveAtStart = 0;
};

// With 32 bytes of inline room, sizes 0, 1 and 4 are cleared by memset inside the slot, while 36
// and up come from calloc; a sanitizer build sends them all to the heap. The free list is last in,
// first out, so each pass gets the slot the previous pass dirtied.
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
            // This raises the count to 2, and neither lock is undone: MemBlockFree ignores the
            // count and resets it.
            EXPECT_EQ(MemBlockLock(block), bytes) << "one address";
            for (size_t i = 0; i < size; ++i)
                ASSERT_EQ(bytes[i], 0) << "byte " << i;
            // Must follow the zero check; it dirties the bytes that the next pass may be given.
            std::memset(bytes, 0xA5, size);
            EXPECT_EQ(MemBlockFree(block), nullptr);
        }
    }
}

// Slots come in chunks of 256, so about 2000 live blocks make the chunk list grow several times.
// That moves the pointers to the chunks, not the slots, and this block's 64 bytes sit on the heap
// or in a slot that stays put.
TEST_F(MemBlockTest, AddressStaysTheSameWhileOtherBlocksComeAndGo)
{
    MemBlockHandle block = MemBlockAlloc(64);
    ASSERT_NE(block, nullptr);
    auto* first = static_cast<unsigned char*>(MemBlockLock(block));
    ASSERT_NE(first, nullptr);
    std::memset(first, 0xA5, 64);

    // Churn the registry so that any rehash or reallocation inside it would show.
    std::vector<MemBlockHandle> others;
    // Sizes run from 0 to 96, which mixes inline and heap blocks.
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

// Unlock returns 0 both when the last lock goes and when there was none to undo, so the lock count
// is read as well to tell these apart.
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

    // The free cleared the slot's bytes and advanced its generation, so the lookup refuses the old
    // handle before any count or free list is touched.
    EXPECT_EQ(MemBlockFree(block), block) << "a second free fails and changes nothing";
    EXPECT_EQ(MemBlockLock(block), nullptr);
    EXPECT_EQ(MemBlockUnlock(block), 0);
    EXPECT_EQ(MemBlockSize(block), 0u);

    EXPECT_EQ(MemBlockFree(nullptr), nullptr);
    EXPECT_EQ(MemBlockLock(nullptr), nullptr);
    // The low half is read as slot number plus one, far above the number of slots in use here, and
    // the high half gives generation 0, which no block carries.
    auto* madeUp = reinterpret_cast<MemBlockHandle>(static_cast<uintptr_t>(0x7FFFFFF0));
    EXPECT_EQ(MemBlockLock(madeUp), nullptr);
    EXPECT_EQ(MemBlockFree(madeUp), madeUp);
}

// Each round gets back the slot it just freed, so the low half of the handle repeats and only the
// generation differs: for the first slot, 0x100000001 is followed by 0x200000001.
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
    // A forced failure returns before a slot is taken, so it can't change the live count.
    EXPECT_EQ(MemBlockLiveCount(), liveAtStart);
    MemBlockHandle block = MemBlockAlloc(4);
    EXPECT_NE(block, nullptr) << "the fourth allocation succeeds again";
    EXPECT_EQ(MemBlockFree(block), nullptr);

    MemBlockFailNextAllocations(1);
    MemBlockHandle none = nullptr;
    EXPECT_EQ(morv::MemBlockAllocLocked(4, none), nullptr) << "the switch fails a locked take too";
    EXPECT_EQ(MemBlockLiveCount(), liveAtStart);

    // The second call replaces the remaining count instead of adding to it.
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
    // A refused free has to leave the count alone, or it would drop by two for one block.
    EXPECT_EQ(MemBlockFree(a), a);
    EXPECT_EQ(MemBlockLiveCount(), liveAtStart + 1);
    EXPECT_EQ(MemBlockFree(b), nullptr);
}

// Threads taking, locking and giving back blocks at once, in tight loops so that their calls
// overlap, some of them on blocks another thread took (before the threads started): no block is
// handed out twice (each keeps the bytes its owner wrote), no lock of a shared block is lost,
// nothing leaks.
TEST_F(MemBlockTest, ThreadsShareTheRegistry)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 200000;
    constexpr size_t kHeld = 8; // blocks each thread holds at a time
    MemBlockHandle shared = MemBlockAlloc(8);
    ASSERT_NE(shared, nullptr);
    std::vector<MemBlockHandle> early(kThreads);
    for (auto& block : early) {
        block = MemBlockAlloc(24);
        ASSERT_NE(block, nullptr);
    }

    std::vector<std::vector<MemBlockHandle>> kept(kThreads);
    std::atomic<int> faults{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; the rest is by reference
        // and outlives the threads, which are joined below. An ASSERT that returned before the
        // joins would destroy joinable threads and end the process.
        threads.emplace_back([&, t] {
            const auto mark = static_cast<unsigned char>(0x10 + t);
            ++ready;
            // Holds each thread until all four have started, so that their loops overlap.
            while (ready.load() < kThreads)
                std::this_thread::yield();
            if (MemBlockFree(early[t]) != nullptr)
                ++faults;
            std::vector<MemBlockHandle> mine;
            for (int round = 0; round < kRounds; ++round) {
                if (MemBlockLock(shared) == nullptr)
                    ++faults;
                // Gives 1 to 48, on both sides of the 32-byte inline limit: for thread 0, round 1
                // takes 8 bytes and round 5 takes 36. It is never 0, so a first and a last byte
                // exist to check.
                const size_t size = static_cast<size_t>(1 + (round * 7 + t) % 48);
                MemBlockHandle block = nullptr;
                // Either way the block ends up with exactly one lock, which the check before its
                // free relies on.
                void* bytes = (round % 2) ? morv::MemBlockAllocLocked(size, block)
                                          : MemBlockLock(block = MemBlockAlloc(size));
                if (!bytes) {
                    ++faults;
                    continue;
                }
                std::memset(bytes, mark, size);
                mine.push_back(block);
                MemBlockUnlock(shared);
                if (mine.size() > kHeld) { // the oldest goes, after its bytes are checked
                    MemBlockHandle old = mine.front();
                    mine.erase(mine.begin());
                    const auto* oldBytes = static_cast<const unsigned char*>(MemBlockLock(old));
                    const size_t oldSize = MemBlockSize(old);
                    if (!oldBytes || oldSize == 0 || oldBytes[0] != mark || oldBytes[oldSize - 1] != mark)
                        ++faults;
                    // The block was locked when taken and again just above, so one unlock must
                    // leave it locked and return non-zero. The unlock has to come first, since the
                    // handle is unknown after the free.
                    if (MemBlockUnlock(old) == 0 || MemBlockFree(old) != nullptr)
                        ++faults;
                }
            }
            // Each thread writes only its own element of a vector sized beforehand, and the main
            // thread reads it after the join, so no lock is needed.
            kept[t] = std::move(mine);
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(MemBlockLockCount(shared), 0u) << "a lock or unlock of the shared block was lost";

    // Every block still held is its owner's alone: distinct handles and addresses, its bytes intact.
    std::set<MemBlockHandle> handles;
    // Addresses must differ only because these blocks are all live at once; a freed block's
    // address may be used again.
    std::set<const void*> addresses;
    size_t held = 0;
    for (int t = 0; t < kThreads; ++t) {
        for (MemBlockHandle block : kept[t]) {
            ++held;
            EXPECT_TRUE(handles.insert(block).second) << "handle handed out twice";
            const auto* bytes = static_cast<const unsigned char*>(MemBlockLock(block));
            ASSERT_NE(bytes, nullptr);
            EXPECT_TRUE(addresses.insert(bytes).second) << "address handed out twice";
            for (size_t i = 0; i < MemBlockSize(block); ++i)
                ASSERT_EQ(bytes[i], 0x10 + t) << "thread " << t << ", byte " << i;
        }
    }
    EXPECT_EQ(held, kThreads * kHeld);
    // Four threads keep 8 blocks each, so 32, plus the shared one; the early blocks were freed by
    // the threads.
    EXPECT_EQ(MemBlockLiveCount(), liveAtStart + held + 1);
    for (int t = 0; t < kThreads; ++t) {
        for (MemBlockHandle block : kept[t])
            EXPECT_EQ(MemBlockFree(block), nullptr);
    }
    EXPECT_EQ(MemBlockFree(shared), nullptr);
}

} // namespace
