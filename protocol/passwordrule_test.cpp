// SPDX-License-Identifier: Apache-2.0
// The password's length rule: the limit of each request and the words that refuse a longer one.
#include "protocol/passwordrule.h"

#include "protocol/devicemessages.h"
#include "protocol/message.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace morv {
namespace {

TEST(PasswordLengthRefusal, RefusesOnlyWhatTheRequestCannotCarry)
{
    // The rows below write these limits as plain numbers, so a changed limit stops the test here
    // instead of failing row by row.
    ASSERT_EQ(RequestPasswordLimit(CommandSet), 8142u);
    ASSERT_EQ(RequestPasswordLimit(CommandGet), 8150u);
    struct Row {
        const char* name;
        uint8_t command;
        size_t length;
        // Compared as a whole, so a change to the wording fails as surely as a wrong limit;
        // nullopt expects no refusal.
        std::optional<std::string> refusal;
    };
    // Each limit is tried on both sides: 8142 bytes pass for a set and 8143 do not, while a get
    // still takes 8150.
    const Row rows[] = {
        {"empty, set", CommandSet, 0, std::nullopt},
        {"at the set limit", CommandSet, 8142, std::nullopt},
        {"one past the set limit", CommandSet, 8143, "the password has 8143 bytes; a set request carries at most 8142"},
        {"at the get limit", CommandGet, 8150, std::nullopt},
        {"one past the get limit", CommandGet, 8151, "the password has 8151 bytes; a get request carries at most 8150"},
        {"far past", CommandGet, 1u << 20, "the password has 1048576 bytes; a get request carries at most 8150"},
        {"a discovery carries none", CommandDiscover, 9000, std::nullopt},
    };
    for (const Row& row : rows) {
        // EXPECT_EQ lets the loop go on after a mismatch, so the trace tells which row failed.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PasswordLengthRefusal(row.command, row.length), row.refusal);
    }
}

} // namespace
} // namespace morv
