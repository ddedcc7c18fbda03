// SPDX-License-Identifier: Apache-2.0
#include "tests/support/heap_peak.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Operator new and delete update both counters from whichever thread calls them, hence atomics;
// constant initialisation makes them usable by allocations during static initialisation.
std::atomic<size_t> liveBytes{0};
std::atomic<size_t> peakBytes{0};

void* Take(size_t size)
{
    // malloc(0) may return null, which the next check would take for exhaustion.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (!block)
        throw std::bad_alloc();
    // The usable size can exceed the requested one; Give subtracts the same measure, so a freed
    // block cancels out exactly.
    const size_t live = liveBytes += malloc_usable_size(block);
    size_t peak = peakBytes.load();
    // A failed exchange reloads `peak`, so the loop ends once this thread's total is stored or
    // another thread's higher one stands.
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
    }
    return block;
}

void Give(void* block) noexcept
{
    if (!block)
        return;
    liveBytes -= malloc_usable_size(block);
    std::free(block);
}

} // namespace

void* operator new(size_t size) { return Take(size); }
void* operator new[](size_t size) { return Take(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Take(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block) noexcept { Give(block); }
void operator delete[](void* block) noexcept { Give(block); }
void operator delete(void* block, size_t) noexcept { Give(block); }
void operator delete[](void* block, size_t) noexcept { Give(block); }

namespace morv::test {

size_t StartPeak()
{
    const size_t now = liveBytes.load();
    // Lowers the peak to the present level, so PeakSince is 0 until more is held.
    peakBytes = now;
    return now;
}

size_t PeakSince(size_t start)
{
    return peakBytes.load() - start;
}

} // namespace morv::test
