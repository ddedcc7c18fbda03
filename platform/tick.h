#pragma once
// The 32-bit millisecond tick that deadlines are measured in. It wraps about every 49.7 days, so
// deadlines are compared by the signed difference of two ticks, never by plain "<".
#include <cstdint>

namespace morv {

// Milliseconds of a monotonic clock, cut to 32 bits, plus the test offset below.
uint32_t GetTickCount();

// Tests move the tick near its wrap with an offset added to every reading.
void SetTickOffsetForTesting(uint32_t offset);

// True when tick a lies before tick b, across a wrap as well (for ticks less than 2^31 ms apart).
constexpr bool TickBefore(uint32_t a, uint32_t b)
{
    return static_cast<int32_t>(a - b) < 0;
}

} // namespace morv
