// SPDX-License-Identifier: Apache-2.0
#include "platform/memblock.h"
#include "platform/memblock_locked.h"
#include "platform/memblock_testing.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#if defined(__has_include)
#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define MORV_HAVE_SINGLE_THREADED 1
#endif
#endif

namespace {

// A handle is a slot number (low 32 bits, plus one so no handle is null) and the slot's generation
// (high 32 bits). Freeing a block moves its slot to the next generation, so a stale handle no
// longer matches and is refused instead of reaching the slot's next block. A slot would have to be
// reused 2^32 times before one of its handles came back.
//
// Small blocks (decoded integers, short strings) live inside their slot, so taking one costs no
// heap allocation; slots sit in chunks that never move, so those addresses are stable too.
// Sanitizer builds take every block from the heap, so a use after free is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kInlineSize = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t kInlineSize = 0;
#else
constexpr size_t kInlineSize = 32;
#endif
#else
constexpr size_t kInlineSize = 32;
#endif
constexpr uint32_t kChunkSlots = 256;

struct Slot {
    unsigned char* bytes = nullptr; // null while the slot is free
    size_t size = 0;
    unsigned locks = 0;
    uint32_t generation = 1;
    alignas(16) unsigned char small[kInlineSize > 0 ? kInlineSize : 1];
};

// Held only for a few instructions and almost never contended: a spin lock that yields.
class SpinLock {
public:
    void lock()
    {
        while (flag_.test_and_set(std::memory_order_acquire))
            std::this_thread::yield();
    }
    void unlock() { flag_.clear(std::memory_order_release); }

private:
    std::atomic_flag flag_;
};

// Whether another thread may be running. The C library says so once the process has started a
// thread; before that, no other thread can take the lock, and taking it costs more than the rest
// of a call (every locked instruction waits for the stores before it), so a process that never
// starts a thread goes without. The answer does not change while a call runs: only the calling
// thread could start another one.
bool mayRunThreads()
{
#if MORV_HAVE_SINGLE_THREADED
    return !__libc_single_threaded;
#else
    return true;
#endif
}

// The registry's lock for the length of one call, taken only where another thread may run.
class RegistryGuard {
public:
    explicit RegistryGuard(SpinLock& lock) : lock_(mayRunThreads() ? &lock : nullptr)
    {
        if (lock_)
            lock_->lock();
    }
    ~RegistryGuard()
    {
        if (lock_)
            lock_->unlock();
    }
    RegistryGuard(const RegistryGuard&) = delete;
    RegistryGuard& operator=(const RegistryGuard&) = delete;

private:
    SpinLock* lock_;
};

struct Registry {
    SpinLock lock;
    std::vector<std::unique_ptr<Slot[]>> chunks;
    uint32_t slotCount = 0;
    std::vector<uint32_t> freeSlots;
    size_t live = 0;
    unsigned failNext = 0;

    Slot& slot(uint32_t index) { return chunks[index / kChunkSlots][index % kChunkSlots]; }
};

Registry registryInstance;

Registry& registry()
{
    return registryInstance;
}

MemBlockHandle makeHandle(uint32_t index, uint32_t generation)
{
    const uint64_t value = (static_cast<uint64_t>(generation) << 32) | (static_cast<uint64_t>(index) + 1);
    return reinterpret_cast<MemBlockHandle>(static_cast<uintptr_t>(value));
}

// The live slot a handle names, or null. The caller holds the lock.
[[gnu::always_inline]] inline Slot* find(Registry& r, MemBlockHandle block)
{
    const uint64_t value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(block));
    const uint64_t index = (value & 0xFFFFFFFFu);
    if (index == 0 || index > r.slotCount)
        return nullptr;
    Slot& slot = r.slot(static_cast<uint32_t>(index - 1));
    if (!slot.bytes || slot.generation != static_cast<uint32_t>(value >> 32))
        return nullptr;
    return &slot;
}

// Takes a zero-filled block, unlocked; null when none can be had. The caller holds the lock.
[[gnu::always_inline]] inline MemBlockHandle allocate(Registry& r, size_t size, Slot*& taken)
{
    if (r.failNext > 0) {
        --r.failNext;
        return nullptr;
    }
    uint32_t index;
    if (!r.freeSlots.empty()) {
        index = r.freeSlots.back();
        r.freeSlots.pop_back();
    } else {
        if (r.slotCount >= 0xFFFFFFFEu)
            return nullptr;
        if (r.slotCount % kChunkSlots == 0) {
            std::unique_ptr<Slot[]> chunk(new (std::nothrow) Slot[kChunkSlots]);
            if (!chunk)
                return nullptr;
            r.chunks.push_back(std::move(chunk));
        }
        index = r.slotCount++;
    }
    Slot& slot = r.slot(index);
    // Zero-filled; a 0-byte block still gets an address of its own. The bytes never move.
    if (size <= kInlineSize && kInlineSize > 0) {
        std::memset(slot.small, 0, sizeof slot.small);
        slot.bytes = slot.small;
    } else {
        slot.bytes = static_cast<unsigned char*>(std::calloc(size, 1));
        if (!slot.bytes) {
            r.freeSlots.push_back(index);
            return nullptr;
        }
    }
    slot.size = size;
    slot.locks = 0;
    ++r.live;
    taken = &slot;
    return makeHandle(index, slot.generation);
}

} // namespace

static_assert(sizeof(uintptr_t) >= sizeof(uint64_t), "handles carry a 64-bit slot and generation");

extern "C" {

MemBlockHandle MemBlockAlloc(size_t size)
{
    Registry& r = registry();
    RegistryGuard guard(r.lock);
    Slot* slot = nullptr;
    return allocate(r, size, slot);
}

void* MemBlockLock(MemBlockHandle block)
{
    Registry& r = registry();
    RegistryGuard guard(r.lock);
    Slot* slot = find(r, block);
    if (!slot)
        return nullptr;
    ++slot->locks;
    return slot->bytes;
}

int MemBlockUnlock(MemBlockHandle block)
{
    Registry& r = registry();
    RegistryGuard guard(r.lock);
    Slot* slot = find(r, block);
    if (!slot || slot->locks == 0)
        return 0;
    --slot->locks;
    return slot->locks > 0 ? 1 : 0;
}

MemBlockHandle MemBlockFree(MemBlockHandle block)
{
    if (!block)
        return nullptr;
    Registry& r = registry();
    RegistryGuard guard(r.lock);
    Slot* slot = find(r, block);
    if (!slot)
        return block;
    if (slot->bytes != slot->small)
        std::free(slot->bytes);
    slot->bytes = nullptr;
    slot->size = 0;
    slot->locks = 0;
    ++slot->generation;
    if (slot->generation == 0) // generation 0 never names a block, so no handle is null
        slot->generation = 1;
    r.freeSlots.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block) & 0xFFFFFFFFu) - 1);
    --r.live;
    return nullptr;
}

size_t MemBlockSize(MemBlockHandle block)
{
    Registry& r = registry();
    RegistryGuard guard(r.lock);
    Slot* slot = find(r, block);
    return slot ? slot->size : 0;
}

unsigned MemBlockLockCount(MemBlockHandle block)
{
    Registry& r = registry();
    RegistryGuard guard(r.lock);
    Slot* slot = find(r, block);
    return slot ? slot->locks : 0;
}

size_t MemBlockLiveCount(void)
{
    Registry& r = registry();
    RegistryGuard guard(r.lock);
    return r.live;
}

void MemBlockFailNextAllocations(unsigned count)
{
    Registry& r = registry();
    RegistryGuard guard(r.lock);
    r.failNext = count;
}

} // extern "C"

namespace morv {

void* MemBlockAllocLocked(size_t size, MemBlockHandle& handle)
{
    Registry& r = registry();
    RegistryGuard guard(r.lock);
    Slot* slot = nullptr;
    handle = allocate(r, size, slot);
    if (!handle)
        return nullptr;
    slot->locks = 1;
    return slot->bytes;
}

} // namespace morv
