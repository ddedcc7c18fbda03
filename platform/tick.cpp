// SPDX-License-Identifier: Apache-2.0
#include "platform/tick.h"

#include <atomic>
#include <chrono>

namespace morv {

namespace {

// Shared by the whole process, so an offset one test leaves behind shifts the readings of the
// next.
std::atomic<uint32_t> tickOffset{0};
std::atomic<TickSource> tickSource{nullptr};

uint32_t monotonicMilliseconds()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

} // namespace

uint32_t GetTickCount()
{
    // Loaded once, so the null check and the call see the same pointer even if another thread
    // changes the source in between.
    const TickSource source = tickSource.load(std::memory_order_relaxed);
    const uint32_t ms = source ? source() : monotonicMilliseconds();
    // Unsigned addition wraps, so an offset of 0xFFFFFFFF sets the reading back by one.
    return ms + tickOffset.load(std::memory_order_relaxed);
}

void SetTickOffsetForTesting(uint32_t offset)
{
    tickOffset.store(offset, std::memory_order_relaxed);
}

void SetTickSourceForTesting(TickSource source)
{
    tickSource.store(source, std::memory_order_relaxed);
}

} // namespace morv
