/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// The 32-bit millisecond tick that deadlines are measured in. It wraps about every 49.7 days, so
// deadlines are compared by the signed difference of two ticks, never by plain "<".
//
// Every reading goes through one seam: a settable source (a monotonic clock unless a test sets
// another) plus an offset, so tests can stand time still, step it, or move it near the wrap.
#include <chrono>
#include <cstdint>

namespace morv {

// Milliseconds of the tick source, cut to 32 bits, plus the test offset below.
uint32_t GetTickCount();

// Tests move the tick near its wrap with an offset added to every reading.
void SetTickOffsetForTesting(uint32_t offset);

// Where GetTickCount reads its milliseconds from; null restores the monotonic clock. Tests set a
// function that returns a value they step by hand.
using TickSource = uint32_t (*)();
void SetTickSourceForTesting(TickSource source);

// True when tick a lies before tick b, across a wrap as well (for ticks less than 2^31 ms apart).
constexpr bool TickBefore(uint32_t a, uint32_t b)
{
    return static_cast<int32_t>(a - b) < 0;
}

// A duration as a number of ticks, for a deadline: negative ones are none, longer ones than
// kLongestTickWait are cut to it (TickBefore compares no further).
constexpr uint32_t Ticks(std::chrono::milliseconds span)
{
    return static_cast<uint32_t>(span.count() < 0 ? 0 : span.count() > 0x7FFFFFFF ? 0x7FFFFFFF : span.count());
}

// The longest wait from now whose deadline TickBefore still compares correctly (about 24.8 days).
inline constexpr uint32_t kLongestTickWait = 0x7FFFFFFF;

} // namespace morv
