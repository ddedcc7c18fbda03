/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// The bytes a test program holds through operator new, for tests that bound a piece's peak
// memory. Linking tests/support/heap_peak.cpp into a test replaces the program's operator new and
// delete with ones that count the blocks' usable sizes (a count of bytes, not a measure of time:
// the figures are the same on every machine that has this C++ library).
#include <cstddef>

namespace morv::test {

// Begins a new peak at the bytes held now, and returns them.
size_t StartPeak();
// The most bytes held at once since StartPeak, beyond the `start` it returned.
size_t PeakSince(size_t start);

} // namespace morv::test
