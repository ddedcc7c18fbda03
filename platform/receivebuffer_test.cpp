// SPDX-License-Identifier: Apache-2.0
// MORV_RECEIVE_BUFFER: the sizes it takes, and what it refuses.
#include "platform/receivebuffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace morv {
namespace {

// The rows are compared as optionals, so a refusal has to come back as nothing; a returned 0 would
// fail the row.
TEST(ReceiveBuffer, ParsesBytesKibAndMib)
{
    struct Row {
        const char* text;
        std::optional<size_t> expected;
    };
    // The limit is tested from both sides of each unit. 1024M is 1024 * 2^20 = 2^30 and is taken;
    // 1025 passes the digit loop but exceeds 2^30 / 2^20 = 1024. "K" is empty once its suffix is
    // cut off, and "4MB" ends in no suffix, so its M is refused as a non-digit.
    const Row rows[] = {
        {"212992", 212992},
        {"1", 1},
        {"208K", 212992},
        {"4M", 4194304},
        {"1024M", 1073741824},
        {"1073741824", 1073741824},
        {"1073741825", std::nullopt},
        {"1025M", std::nullopt},
        {"1048577K", std::nullopt},
        {"99999999999999999999999", std::nullopt}, // would wrap a 64-bit number
        {"0", std::nullopt},
        {"0K", std::nullopt},
        {"", std::nullopt},
        {"K", std::nullopt},
        {"4k", std::nullopt},
        {"4MB", std::nullopt},
        {"-1", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"0x10", std::nullopt},
        {"1.5M", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(ParseReceiveBuffer(row.text), row.expected);
    }
}

TEST(ReceiveBuffer, ComesFromTheEnvironment)
{
    // Unset and set to nothing alike mean the default.
    for (const char* empty : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(empty ? "empty" : "unset");
        // setenv needs a real string, so the null entry takes the unsetenv branch.
        if (empty)
            ::setenv(ReceiveBufferVariable, empty, 1);
        else
            ::unsetenv(ReceiveBufferVariable);
        ReceiveBufferSetting unset = ReceiveBufferFromEnvironment();
        // No size together with no error means the default; a refused text also has no size but
        // sets the error.
        EXPECT_FALSE(unset.bytes);
        EXPECT_EQ(unset.error, "");
    }

    ::setenv(ReceiveBufferVariable, "256K", 1);
    ReceiveBufferSetting set = ReceiveBufferFromEnvironment();
    EXPECT_EQ(set.bytes, std::optional<size_t>(262144));
    EXPECT_EQ(set.error, "");

    ::setenv(ReceiveBufferVariable, "lots", 1);
    // The last character is no suffix, so the unit stays 1 and parsing stops at the 'l'.
    ReceiveBufferSetting wrong = ReceiveBufferFromEnvironment();
    EXPECT_FALSE(wrong.bytes);
    EXPECT_EQ(wrong.error, "MORV_RECEIVE_BUFFER must be a number of bytes from 1 to 1073741824, with K or M for "
                           "KiB or MiB, not 'lots'");
    ::unsetenv(ReceiveBufferVariable);
}

} // namespace
} // namespace morv
