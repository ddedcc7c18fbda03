// SPDX-License-Identifier: Apache-2.0
// The memory a dry run of a large plan takes in the applier (PlanApplier), counted by this
// program's own operator new: a small multiple of the plan's text, whether its devices are found
// or not. (A count of bytes, not a measure of time: the figures are the same on every machine that
// has this C++ library.) In a private network namespace: the control binds a socket, and a dry run
// still looks for every planned address on the links (here there are none but loopback).
#include "protocol/apply.h"
#include "tests/support/heap_peak.h"
#include "tests/support/operations.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace morv::test {
namespace {

struct Plan {
    std::vector<PlanRow> rows;
    size_t textBytes = 0; // the plan as CSV text: a header and one line a row
};

// `count` rows, each a host of 10.0.0.0/8, as `morvctl apply` reads them.
Plan ValidRows(size_t count)
{
    Plan plan;
    plan.textBytes = std::string("mac,ip,netmask\n").size();
    plan.rows.reserve(count);
    char mac[16];
    char ip[16];
    for (size_t i = 0; i < count; ++i) {
        const size_t host = i + 1;
        std::snprintf(mac, sizeof mac, "02%010zX", i);
        std::snprintf(ip, sizeof ip, "10.%zu.%zu.%zu", (host >> 16) & 0xFF, (host >> 8) & 0xFF, host & 0xFF);
        plan.rows.push_back({i + 2, mac, ip, "255.0.0.0", ""});
        plan.textBytes += plan.rows.back().mac.size() + plan.rows.back().ip.size() + 9 + 3;
    }
    return plan;
}

// A dry run of 200,000 rows: none of the devices listed (every row not found), or all of them
// listed with other addresses (every row would be set). Beyond the rows and the list themselves,
// which the caller has made, the run holds at most 12 times the plan's text, and a MiB: it keeps
// no result of a row once that row is reported, and no copy of a listed device per row.
TEST(ApplyMemory, ADryRunOfALargePlanIsASmallMultipleOfItsText)
{
    constexpr size_t Rows = 200000;
    const struct {
        const char* name;
        bool listed;
        ApplyResult result;
    } cases[] = {
        {"no device found", false, ApplyResult::NotFound},
        {"every device found", true, ApplyResult::Ok},
    };
    TestOperations test;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Plan plan = ValidRows(Rows);
        ApplyOptions options;
        options.dryRun = true;
        options.listed.emplace();
        if (row.listed) {
            options.listed->reserve(Rows);
            for (const PlanRow& planned : plan.rows)
                options.listed->push_back({planned.mac, "SIM", "192.168.0.1", "255.255.255.0", ""});
        }
        size_t reported = 0;
        size_t expected = 0;
        std::optional<ApplyEnd> end;
        ApplyHandlers handlers;
        handlers.row = [&](const ApplyRowOutcome& outcome) {
            ++reported;
            expected += outcome.result == row.result ? 1 : 0;
        };
        handlers.end = [&](const ApplyEnd& ended) { end = ended; };

        const size_t textBytes = plan.textBytes;
        const size_t before = StartPeak();
        {
            PlanApplier applier(*test.operations, std::move(plan.rows), std::move(options), std::move(handlers));
            applier.Start();
            ASSERT_TRUE(WaitUntil([&] { return end.has_value(); }, 120000));
        }
        const size_t peak = PeakSince(before);
        std::printf("%-20s %9zu bytes of plan: %10zu bytes at most (%.1f times)\n", row.name, textBytes, peak,
                    static_cast<double>(peak) / static_cast<double>(textBytes));
        EXPECT_EQ(reported, Rows);
        EXPECT_EQ(expected, Rows);
        EXPECT_LE(peak, 12 * textBytes + (1u << 20));
    }
}

} // namespace
} // namespace morv::test
