// SPDX-License-Identifier: Apache-2.0
// The memory a plan's reading takes, counted by this program's own operator new: at most a small
// multiple of the plan's size, whatever the plan holds. (A count of bytes, not a measure of time:
// the figures are the same on every machine that has this C++ library.)
#include "protocol/plan.h"
#include "tests/support/heap_peak.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace morv {
namespace {

// The most bytes a reading of `text` holds at once, beyond what was held before it.
size_t PeakOfReading(const std::string& text, PlanReading& reading)
{
    const size_t before = test::StartPeak();
    reading = ReadPlan(text);
    return test::PeakSince(before);
}

std::string Repeated(std::string_view line, size_t bytes)
{
    std::string text = "mac,ip,netmask\n";
    while (text.size() + line.size() <= bytes)
        text += line;
    return text;
}

std::string ValidRows(size_t rows)
{
    std::string text = "mac,ip,netmask\n";
    char line[64];
    for (size_t i = 0; i < rows; ++i) {
        const size_t host = i + 1; // 10.0.0.1 on, each a host of 10.0.0.0/8
        std::snprintf(line, sizeof line, "02%010zX,10.%zu.%zu.%zu,255.0.0.0\n", i, (host >> 16) & 0xFF,
                      (host >> 8) & 0xFF, host & 0xFF);
        text += line;
    }
    return text;
}

// What each plan costs, as a multiple of its size: rows that pass (the costliest per byte that a
// plan can be), wrong rows of six bytes, a line of commas, a cell of many megabytes, rows of one
// cell too many. 8 times the plan, and a MiB for the named problems, holds for all of them.
TEST(ReadPlanMemory, IsASmallMultipleOfThePlansSize)
{
    constexpr size_t size = 4u << 20;
    struct Row {
        const char* name;
        std::string text;
    } rows[] = {
        {"rows that may be sent", ValidRows(130000)},
        {"wrong rows", Repeated("z,z,z\n", size)},
        {"a line of commas", "mac,ip,netmask\n" + std::string(size, ',')},
        {"one large cell", "mac,ip,netmask\n020000000001,10.0.0.9,255.0.0.0," + std::string(size, 'z')},
        {"a cell too many on every row", Repeated("020000000001,10.0.0.9,255.0.0.0,x\n", size)},
        {"empty cells", Repeated(",,\n", size)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PlanReading reading;
        const size_t peak = PeakOfReading(row.text, reading);
        std::printf("%-30s %9zu bytes of plan: %10zu bytes at most (%.1f times), %zu rows, %zu + %zu problems\n",
                    row.name, row.text.size(), peak, static_cast<double>(peak) / static_cast<double>(row.text.size()),
                    reading.rows.size(), reading.problems.size(), reading.moreProblems);
        EXPECT_LE(peak, 8 * row.text.size() + (1u << 20));
        EXPECT_LE(reading.problems.size(), MaxNamedPlanProblems);
    }
}

} // namespace
} // namespace morv
