#include "platform/tick.h"

#include <atomic>
#include <chrono>

namespace morv {

namespace {
std::atomic<uint32_t> tickOffset{0};
}

uint32_t GetTickCount()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    return static_cast<uint32_t>(ms) + tickOffset.load(std::memory_order_relaxed);
}

void SetTickOffsetForTesting(uint32_t offset)
{
    tickOffset.store(offset, std::memory_order_relaxed);
}

} // namespace morv
