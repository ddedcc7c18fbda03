/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// Parsers of bytes are handed every prefix of a valid input, each in a heap block of exactly its
// size, so that a sanitizer build catches any read past the end.
#include "tests/support/bytes.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace morv::test {

// Calls `check(prefix)` for every proper prefix of `bytes`, from the empty one to the one a byte
// short of the whole, each from its own exact-size heap copy and under a trace that names its size.
template <typename Check>
void ForEveryPrefix(std::span<const uint8_t> bytes, Check&& check)
{
    for (size_t size = 0; size < bytes.size(); ++size) {
        SCOPED_TRACE(testing::Message() << "prefix of " << size << " bytes");
        const auto copy = ExactHeapCopy(bytes, size);
        check(std::span<const uint8_t>(copy.get(), size));
    }
}

// The same, and last the whole of `bytes` too (from its own exact-size copy).
template <typename Check>
void ForEveryPrefixAndWhole(std::span<const uint8_t> bytes, Check&& check)
{
    ForEveryPrefix(bytes, check);
    SCOPED_TRACE(testing::Message() << "the whole " << bytes.size() << " bytes");
    const auto copy = ExactHeapCopy(bytes);
    check(std::span<const uint8_t>(copy.get(), bytes.size()));
}

} // namespace morv::test
