// SPDX-License-Identifier: Apache-2.0
#include "protocol/plan.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace morv {
namespace {

using namespace std::string_literals;

struct Expected {
    size_t line;
    std::string mac;
    std::string ip;
    std::string netmask;
    std::string link;
};

// For plans that should be read without a problem: one named problem fails the test even when the
// rows themselves match.
void ExpectRows(const PlanReading& reading, const std::vector<Expected>& expected)
{
    // Problems are printed before the row count is asserted, so a plan that was refused shows its
    // reasons and not only a wrong size.
    for (const PlanProblem& problem : reading.problems)
        ADD_FAILURE() << "line " << problem.line << ": " << problem.reason;
    // The loop below indexes reading.rows by the expected count, so a shorter reading must stop
    // here. The assertion leaves only this helper, and the calling test goes on after it.
    ASSERT_EQ(reading.rows.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(reading.rows[i].line, expected[i].line);
        EXPECT_EQ(reading.rows[i].mac, expected[i].mac);
        EXPECT_EQ(reading.rows[i].ip, expected[i].ip);
        EXPECT_EQ(reading.rows[i].netmask, expected[i].netmask);
        EXPECT_EQ(reading.rows[i].link, expected[i].link);
    }
}

// A reason is one line of printable ASCII, with U+2026 where a quoted text is cut.
void ExpectPrintable(std::string reason)
{
    // The three bytes are U+2026 in UTF-8, which the check below would refuse. The replacement
    // never contains the sequence, so searching again from the start comes to an end.
    for (size_t at = reason.find("\xE2\x80\xA6"); at != std::string::npos; at = reason.find("\xE2\x80\xA6"))
        reason.replace(at, 3, "~");
    // The range test holds whether plain char is signed or not: byte 0xE2 is -30 or 226, and both
    // fall outside 0x20 to 0x7E. The cast through unsigned char makes the message say 226 in
    // either case.
    for (const char c : reason)
        EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << "byte " << static_cast<int>(static_cast<unsigned char>(c)) << " in " << reason;
}

TEST(ReadPlan, ReadsTheRowsOfAPlainPlan)
{
    ExpectRows(ReadPlan("mac,ip,netmask\n"
                        "020000000001,192.168.1.50,255.255.255.0\n"
                        "02:00:00:00:00:0a,192.168.1.51,255.255.255.0\n"
                        "02-00-00-00-00-0B,10.0.0.9,255.0.0.0"),
               {{2, "020000000001", "192.168.1.50", "255.255.255.0", ""},
                {3, "02000000000A", "192.168.1.51", "255.255.255.0", ""},
                {4, "02000000000B", "10.0.0.9", "255.0.0.0", ""}});
}

// What a spreadsheet or an edited `morvctl discover --csv` may hand over: a byte order mark, CR LF,
// columns in another order and case, quoted cells, spaces around cells, blank and comment lines,
// the module column (not read) and the guard a CSV writer puts before a formula-like cell.
TEST(ReadPlan, ReadsWhatEditorsAndSpreadsheetsWrite)
{
    ExpectRows(ReadPlan("\xEF\xBB\xBF# rack 3, shelf 2\r\n"
                        "\r\n"
                        "Netmask , MAC,link,Module,IP\r\n"
                        "  # first row follows\r\n"
                        "255.255.255.0,020000000001,eth1,\"MORV, \"\"rev B\"\"\",192.168.1.50\r\n"
                        " \t \r\n"
                        "\"255.255.255.0\" , \"020000000002\" ,  , =cmd|x ,192.168.1.51\r\n"
                        "255.255.255.0,020000000003,'-lan,m,192.168.1.52\r\n"),
               {{5, "020000000001", "192.168.1.50", "255.255.255.0", "eth1"},
                {7, "020000000002", "192.168.1.51", "255.255.255.0", ""},
                {8, "020000000003", "192.168.1.52", "255.255.255.0", "-lan"}});
}

// The window's export, edited: its header names the columns for people.
TEST(ReadPlan, ReadsTheWindowsExport)
{
    // The long names must lead to the same columns as mac and ip. The module name stands between
    // them here, so cells have to be found by the header's names and not by a fixed place.
    ExpectRows(ReadPlan("MAC address,module name,IP address,netmask,link\r\n"
                        "020000000001,MORV-SIM,192.168.1.50,255.255.255.0,lo\r\n"),
               {{2, "020000000001", "192.168.1.50", "255.255.255.0", "lo"}});
}

TEST(ReadPlan, AHeaderWithoutRowsIsAnEmptyPlan)
{
    // A header alone is a valid plan with nothing to do. A text that lacks the header is a
    // problem, as the first two entries of the next test show.
    const PlanReading reading = ReadPlan("mac,ip,netmask,link,module\r\n");
    EXPECT_TRUE(reading.problems.empty());
    EXPECT_TRUE(reading.rows.empty());
}

TEST(ReadPlan, NamesTheLineOfEveryProblem)
{
    struct Row {
        const char* name;
        std::string text;
        std::vector<std::pair<size_t, std::string>> problems; // line, the reason's start
    } rows[] = {
        {"empty", "", {{1, "the plan has no header line"}}},
        {"only comments", "# a\n\n# b\n", {{3, "the plan has no header line"}}},
        {"unknown column", "mac,ip,mask\n", {{1, "the header names an unknown column 'mask'"}}},
        {"column twice", "mac,ip,netmask,MAC\n", {{1, "the header names the column mac twice"}}},
        {"column twice, once by its long name", "mac,ip,netmask,IP Address\n",
         {{1, "the header names the column ip twice"}}},
        {"no netmask column", "mac,ip,link\n", {{1, "the header has no column netmask"}}},
        {"header with a broken quote", "\"mac,ip,netmask\n020000000001,10.0.0.9,255.0.0.0\n",
         {{1, "cell 1 opens a quote that the line does not close"}}},
        {"a row with a cell more", "mac,ip,netmask\n020000000001,10.0.0.9,255.0.0.0,\n",
         {{2, "the row has 4 cells, the header 3"}}},
        {"a row with a cell fewer", "mac,ip,netmask\n020000000001,10.0.0.9\n", {{2, "the row has 2 cells, the header 3"}}},
        {"quote inside a cell", "mac,ip,netmask\n0200\"00000001,10.0.0.9,255.0.0.0\n",
         {{2, "cell 1 has a quote inside"}}},
        {"text after a quote", "mac,ip,netmask\n\"020000000001\"x,10.0.0.9,255.0.0.0\n",
         {{2, "cell 1 has text after its closing quote"}}},
        {"MAC of 11 digits", "mac,ip,netmask\n02000000001,10.0.0.9,255.0.0.0\n", {{2, "MAC '02000000001' is neither"}}},
        {"MAC with a control character", "mac,ip,netmask\n02000000001\x1b,10.0.0.9,255.0.0.0\n",
         {{2, "MAC '02000000001\\x1B' is neither"}}},
        {"IP not an address", "mac,ip,netmask\n020000000001,10.0.0.256,255.0.0.0\n", {{2, "IP Address \"10.0.0.256\""}}},
        {"netmask not contiguous", "mac,ip,netmask\n020000000001,10.0.0.9,255.0.255.0\n", {{2, "NetMask 255.0.255.0 is not a valid netmask"}}},
        {"loopback", "mac,ip,netmask\n020000000001,127.0.0.9,255.0.0.0\n", {{2, "IP Address 127.0.0.9 is a loopback"}}},
        // No --force for a plan: the network or broadcast address of the subnet is refused too.
        {"broadcast address of its subnet", "mac,ip,netmask\n020000000001,192.168.1.255,255.255.255.0\n",
         {{2, "IP Address 192.168.1.255 is the broadcast address"}}},
        {"MAC planned twice, in two forms",
         "mac,ip,netmask\n020000000001,10.0.0.9,255.0.0.0\n# moved\n02:00:00:00:00:01,10.0.0.10,255.0.0.0\n",
         {{4, "MAC 020000000001 is planned on line 2 too"}}},
        {"IP planned twice",
         "mac,ip,netmask\n020000000001,10.0.0.9,255.0.0.0\n020000000002,10.0.0.9,255.255.0.0\n",
         {{3, "IP address 10.0.0.9 is planned on line 2 too"}}},
        {"every bad row, in line order",
         "mac,ip,netmask\n"
         "020000000001,10.0.0.9,255.0.0.0\n"
         "020000000002,10.0.0.9,255.0.0.0\n"
         "zz,10.0.0.11,255.0.0.0\n"
         "020000000003,10.0.0.12\n"
         "020000000004,10.0.0.13,255.0.0.0\n",
         {{3, "IP address 10.0.0.9 is planned on line 2 too"},
          {4, "MAC 'zz' is neither"},
          {5, "the row has 2 cells, the header 3"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const PlanReading reading = ReadPlan(row.text);
        // The count must match exactly, so a second complaint about the same row fails the entry
        // too. It also keeps the indexing below within reading.problems.
        ASSERT_EQ(reading.problems.size(), row.problems.size());
        EXPECT_EQ(reading.moreProblems, 0u);
        for (size_t i = 0; i < row.problems.size(); ++i) {
            EXPECT_EQ(reading.problems[i].line, row.problems[i].first);
            EXPECT_TRUE(reading.problems[i].reason.starts_with(row.problems[i].second)) << reading.problems[i].reason;
            ExpectPrintable(reading.problems[i].reason);
        }
    }
}

// A plan of nothing but wrong rows names the first of them and counts the others; the rows it
// keeps are the ones named and those that may be sent.
TEST(ReadPlan, NamesTheFirstProblemsAndCountsTheRest)
{
    std::string text = "mac,ip,netmask\n";
    // Has to be larger than MaxNamedPlanProblems, or the unsigned subtraction below would wrap
    // round.
    constexpr size_t wrong = 200000;
    // Three cells match the header, so these lines fail for their values and not for their number
    // of cells.
    for (size_t i = 0; i < wrong; ++i)
        text += "z,z,z\n";
    text += "020000000001,10.0.0.9,255.0.0.0\n";
    const PlanReading reading = ReadPlan(text);
    ASSERT_EQ(reading.problems.size(), MaxNamedPlanProblems);
    EXPECT_EQ(reading.moreProblems, wrong - MaxNamedPlanProblems);
    for (size_t i = 0; i < MaxNamedPlanProblems; ++i) {
        EXPECT_EQ(reading.problems[i].line, i + 2);
        // The row field is an index into reading.rows. It equals i here because each named wrong
        // row is kept, in order, and no valid row comes before them.
        EXPECT_EQ(reading.problems[i].row, i);
    }
    // Of the 200001 rows in the text, the kept ones are those that a named problem points to and
    // the valid one at the end. Wrong rows that are merely counted are dropped.
    ASSERT_EQ(reading.rows.size(), MaxNamedPlanProblems + 1);
    EXPECT_EQ(reading.rows.back().mac, "020000000001");
    EXPECT_EQ(reading.rows.back().line, wrong + 2);

    // Problems of lines and of rows count alike, and a duplicate is still found after the cut.
    text = "mac,ip,netmask\n020000000001,10.0.0.9,255.0.0.0\n";
    // Even turns add a row of three bad values, odd turns a line with a cell missing. Together
    // they use up exactly the problems that can be named, so the next one can only be counted.
    for (size_t i = 0; i < MaxNamedPlanProblems; ++i)
        text += i % 2 == 0 ? "z,z,z\n" : "z,z\n";
    text += "020000000001,10.0.0.10,255.0.0.0\n";
    const PlanReading mixed = ReadPlan(text);
    EXPECT_EQ(mixed.problems.size(), MaxNamedPlanProblems);
    EXPECT_EQ(mixed.moreProblems, 1u);
}

// A line of a million commas is one wrong row, with its cells counted.
TEST(ReadPlan, ALineOfManyCellsIsOneProblem)
{
    // A million commas separate 1000001 empty cells, and the reason has to give that full number
    // instead of stopping at the first cell too many.
    const std::string text = "mac,ip,netmask\n" + std::string(1000000, ',') + "\n";
    const PlanReading reading = ReadPlan(text);
    ASSERT_EQ(reading.problems.size(), 1u);
    EXPECT_EQ(reading.problems[0].reason, "the row has 1000001 cells, the header 3");
    // A header of too many names says which name is wrong.
    const PlanReading header = ReadPlan("mac,ip,netmask,link,module,mac" + std::string(100000, ',') + "\n");
    // The sixth name repeats mac and a long run of empty names follows it. One problem is
    // expected, for the first name that is wrong; a mere count of the names would not show the
    // reader which one to mend.
    ASSERT_EQ(header.problems.size(), 1u);
    EXPECT_EQ(header.problems[0].reason, "the header names the column mac twice");
}

// A reason quotes a few dozen bytes of a cell, however large the cell, each byte escaped once.
TEST(ReadPlan, AReasonQuotesTheStartOfALargeCell)
{
    // 10485760 bytes, which has to stay within LargestPlanText: a longer text is refused as a
    // whole and its cells would never be looked at.
    const std::string huge(10u << 20, 'z');
    // The limit of 40 counts bytes of the cell before they are escaped. Fifty bytes of value 1
    // therefore give forty escapes of four characters, 160 in all, and then U+2026. Were the cut
    // made after escaping, it could fall in the middle of an escape.
    struct Row {
        const char* name;
        std::string text;
        std::string reason; // in full
    } rows[] = {
        {"a MAC of ten million bytes", "mac,ip,netmask\n" + huge + ",10.0.0.9,255.0.0.0\n",
         "MAC '" + std::string(40, 'z') + "\xE2\x80\xA6' is neither 12 hexadecimal digits nor six pairs of them "
                                          "separated by colons or dashes"},
        {"a quoted MAC of control characters", "mac,ip,netmask\n\"" + std::string(50, '\x01') + "\",10.0.0.9,255.0.0.0\n",
         [] {
             std::string reason = "MAC '";
             // The doubled backslash adds the four characters of the escape as text, not the
             // control byte itself.
             for (int i = 0; i < 40; ++i)
                 reason += "\\x01";
             return reason + "\xE2\x80\xA6' is neither 12 hexadecimal digits nor six pairs of them separated by colons or dashes";
         }()},
        {"an unknown column of ten million bytes", huge + ",mac,ip,netmask\n",
         "the header names an unknown column '" + std::string(40, 'z')
             + "\xE2\x80\xA6' (the columns are mac, ip, netmask, link and module)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const PlanReading reading = ReadPlan(row.text);
        ASSERT_EQ(reading.problems.size(), 1u);
        // Compared in full, because the part after the cut matters as well: the closing quote and
        // the explanation must survive however large the cell is.
        EXPECT_EQ(reading.problems[0].reason, row.reason);
        ExpectPrintable(reading.problems[0].reason);
    }
    // The address checks quote the same way.
    const PlanReading ip = ReadPlan("mac,ip,netmask\n020000000001," + huge + ",255.0.0.0\n");
    ASSERT_EQ(ip.problems.size(), 1u);
    // The message shows at most 200 characters of the reason, so a failure does not print the ten
    // million bytes it complains about.
    EXPECT_LT(ip.problems[0].reason.size(), 200u) << ip.problems[0].reason.substr(0, 200);
    // The address reasons put the cell in double quotes, so the mark of the cut must be followed
    // by one, again after 40 bytes.
    EXPECT_NE(ip.problems[0].reason.find(std::string(40, 'z') + "\xE2\x80\xA6\""), std::string::npos);
    ExpectPrintable(ip.problems[0].reason);
}

TEST(ReadPlan, RefusesATextLargerThanAnyPlan)
{
    // The header makes the text 15 bytes longer than LargestPlanText. The filler is one comment
    // line, which would be no problem in itself, so size is the only ground for the refusal.
    const std::string text = "mac,ip,netmask\n" + std::string(LargestPlanText, '#');
    const PlanReading reading = ReadPlan(text);
    ASSERT_EQ(reading.problems.size(), 1u);
    // The problem concerns the text as a whole, so it names no line.
    EXPECT_EQ(reading.problems[0].line, 0u);
    EXPECT_TRUE(reading.rows.empty());
}

// Rows made in the window (a range) are named by their place, and normalised as read rows are.
TEST(CheckPlanRows, NamesRowsThatWereNotReadByTheirPlace)
{
    std::vector<PlanRow> rows = {{0, "02:00:00:00:00:01", "10.0.0.9", "255.0.0.0", ""},
                                 {0, "020000000002", "10.0.0.10", "255.0.0.0", ""},
                                 {0, "020000000001", "10.0.0.11", "255.0.0.0", ""}};
    const std::vector<PlanProblem> problems = CheckPlanRows(rows);
    ASSERT_EQ(problems.size(), 1u);
    // The field counts from 0 and the reason from 1: rows[2] repeats rows[0], which the reason
    // calls row 1.
    EXPECT_EQ(problems[0].row, 2u);
    EXPECT_EQ(problems[0].reason, "MAC 020000000001 is planned on row 1 too");
    // CheckPlanRows changes the caller's rows in place, so the colons are gone after the call.
    EXPECT_EQ(rows[0].mac, "020000000001");
}

TEST(RangePlan, CountsUpFromTheFirstAddress)
{
    const PlanReading range = RangePlan({"020000000001", "02:00:00:00:00:02", "020000000003"}, "192.168.1.254", "255.255.0.0");
    ExpectRows(range, {{0, "020000000001", "192.168.1.254", "255.255.0.0", ""},
                       {0, "020000000002", "192.168.1.255", "255.255.0.0", ""},
                       {0, "020000000003", "192.168.2.0", "255.255.0.0", ""}});
}

TEST(RangePlan, EachRowThatCannotBeSentHasItsProblem)
{
    struct Row {
        const char* name;
        std::vector<std::string> macs;
        const char* first;
        const char* netmask;
        std::vector<std::pair<size_t, std::string>> problems; // row, the reason's start
    } rows[] = {
        {"into the broadcast address", {"020000000001", "020000000002", "020000000003"}, "192.168.1.253",
         "255.255.255.0", {{2, "IP Address 192.168.1.255 is the broadcast address"}}},
        {"first not an address", {"020000000001", "020000000002"}, "192.168.1.x", "255.255.255.0",
         {{0, "IP Address \"192.168.1.x\""}, {1, "IP Address \"192.168.1.x\""}}},
        {"netmask not contiguous", {"020000000001"}, "10.0.0.1", "255.0.255.0", {{0, "NetMask 255.0.255.0"}}},
        {"past the last address", {"020000000001", "020000000002", "020000000003"}, "255.255.255.254",
         "255.255.255.254",
         {{0, "IP Address 255.255.255.254 is a reserved"},
          {1, "IP Address 255.255.255.255 is the limited broadcast"},
          {2, "the range runs past 255.255.255.255"}}},
        {"a device twice", {"020000000001", "020000000001"}, "10.0.0.1", "255.0.0.0",
         {{1, "MAC 020000000001 is planned on row 1 too"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const PlanReading range = RangePlan(row.macs, row.first, row.netmask);
        // Each MAC keeps its row even when no address could be counted out for it, so a problem's
        // row number also finds the MAC that the caller passed in.
        ASSERT_EQ(range.rows.size(), row.macs.size());
        ASSERT_EQ(range.problems.size(), row.problems.size());
        for (size_t i = 0; i < row.problems.size(); ++i) {
            EXPECT_EQ(range.problems[i].row, row.problems[i].first);
            EXPECT_TRUE(range.problems[i].reason.starts_with(row.problems[i].second)) << range.problems[i].reason;
        }
    }
}

// ---- Deciding rows -------------------------------------------------------------------------------

DiscoveredDevice Device(const char* mac, const char* ip, const char* netmask = "255.255.255.0", const char* link = "eth0")
{
    // The module name is the same for each device made here, so the tests that use this helper
    // tell devices apart by MAC, address, netmask and link alone.
    return {mac, "MORV", ip, netmask, link};
}

PlanRow Row(const char* mac, const char* ip, const char* netmask = "255.255.255.0", const char* link = "")
{
    return {0, mac, ip, netmask, link};
}

TEST(DecideRows, EachRowByWhatTheListShows)
{
    // The last device has no row of its own, yet it holds the address that rows[5] plans.
    const std::vector<DiscoveredDevice> listed = {
        Device("020000000001", "192.168.1.10"),
        Device("020000000002", "192.168.1.11"),
        Device("020000000003", "192.168.1.12"),
        Device("020000000004", "192.168.1.13", "255.255.255.0", "eth1"),
        Device("02000000000F", "192.168.1.99"), // in no row
    };
    const std::vector<PlanRow> rows = {
        Row("020000000001", "192.168.1.50"),                   // to a free address
        Row("020000000002", "192.168.1.11"),                   // as it is
        Row("020000000003", "192.168.1.12", "255.255.0.0"),     // a new netmask only
        Row("020000000004", "192.168.1.53", "255.255.255.0", "eth0"), // answered on another link
        Row("020000000005", "192.168.1.54"),                   // not listed
        Row("020000000006", "192.168.1.99"),                   // not listed
        Row("02000000000A", "192.168.1.12"),                   // not listed either
    };
    const std::vector<RowDecision> decisions = DecideRows(rows, listed);
    ASSERT_EQ(decisions.size(), rows.size());
    EXPECT_EQ(decisions[0].action, RowAction::Set);
    // Asserted, because the next checks read through the pointer.
    ASSERT_NE(decisions[0].device, nullptr);
    EXPECT_EQ(decisions[0].device->ip, "192.168.1.10");
    EXPECT_EQ(decisions[0].device->link, "eth0");
    EXPECT_TRUE(decisions[0].after.empty());
    // No other listed device holds the planned address, so only the row's own MAC is named.
    // Holders that have to move first are added after it, as the next test shows.
    EXPECT_EQ(decisions[0].mayHold, std::vector<std::string>{"020000000001"});
    EXPECT_EQ(decisions[1].action, RowAction::Unchanged);
    // The address stays and only the netmask differs, which is enough for a set. The device holds
    // the planned address itself, and it must not be made to wait for its own move.
    EXPECT_EQ(decisions[2].action, RowAction::Set);
    EXPECT_TRUE(decisions[2].after.empty());
    EXPECT_EQ(decisions[3].action, RowAction::NotFound);
    // The MAC is listed, but on a link other than the row's. That is NotFound with a reason, while
    // a MAC that is not listed at all leaves the reason empty.
    EXPECT_EQ(decisions[3].reason, "answered on link eth1, not on eth0");
    EXPECT_EQ(decisions[4].action, RowAction::NotFound);
    EXPECT_EQ(decisions[4].reason, "");
    EXPECT_EQ(decisions[5].action, RowAction::NotFound);
    EXPECT_EQ(decisions[6].action, RowAction::NotFound);
}

TEST(DecideRows, AnAddressAListedDeviceHoldsIsRefusedUnlessThatDeviceMovesFirst)
{
    const std::vector<DiscoveredDevice> listed = {
        Device("020000000001", "192.168.1.10"),
        Device("020000000002", "192.168.1.11"),
        Device("020000000003", "192.168.1.12"),
        Device("020000000004", "192.168.1.13", "255.255.255.0", "eth1"),
        Device("020000000009", "192.168.1.19"),
    };
    const std::vector<PlanRow> rows = {
        Row("020000000001", "192.168.1.11"), // 2's address; 2 moves to 3's, which moves to a free one
        Row("020000000002", "192.168.1.12"),
        Row("020000000003", "192.168.1.60"),
        Row("020000000005", "192.168.1.19"), // held by 9, which the plan leaves where it is
        Row("020000000006", "192.168.1.13"), // held by 4, whose row finds it on another link
        Row("020000000004", "192.168.1.61", "255.255.255.0", "eth0"),
        Row("020000000007", "192.168.1.62"), // not listed: no holder to wait for
    };
    const std::vector<RowDecision> decisions = DecideRows(rows, listed);
    EXPECT_EQ(decisions[0].action, RowAction::Set);
    EXPECT_EQ(decisions[0].after, std::vector<size_t>{1});
    // Names the row's own device and the direct holder of its address. 020000000003, further down
    // the chain, is not included.
    EXPECT_EQ(decisions[0].mayHold, (std::vector<std::string>{"020000000001", "020000000002"}));
    EXPECT_EQ(decisions[1].action, RowAction::Set);
    EXPECT_EQ(decisions[1].after, std::vector<size_t>{2});
    EXPECT_EQ(decisions[2].action, RowAction::Set);
    EXPECT_TRUE(decisions[2].after.empty());
    EXPECT_EQ(decisions[3].action, RowAction::NotFound); // 5 itself is not listed
    EXPECT_EQ(decisions[4].action, RowAction::NotFound);
    EXPECT_EQ(decisions[5].action, RowAction::NotFound);
    EXPECT_EQ(decisions[6].action, RowAction::NotFound);

    // Listed, the same rows are refused for their holders.
    std::vector<DiscoveredDevice> more = listed;
    // Listing these two devices is the only change, and it turns their rows from NotFound into
    // Refused.
    more.push_back(Device("020000000005", "192.168.1.20"));
    more.push_back(Device("020000000006", "192.168.1.21"));
    const std::vector<RowDecision> again = DecideRows(rows, more);
    EXPECT_EQ(again[3].action, RowAction::Refused);
    // The holder has no row in the plan, so its address will not become free and there is nothing
    // to wait for.
    EXPECT_EQ(again[3].reason, "192.168.1.19 is held by 020000000009, a listed device that the plan does not move");
    EXPECT_EQ(again[4].action, RowAction::Refused);
    // Row 6 is rows[5], which cannot be set because its device answered on eth1 and not on eth0.
    // Having a row is therefore not enough: a holder frees its address only if its row can be
    // carried out.
    EXPECT_EQ(again[4].reason, "192.168.1.13 is held by 020000000004, whose own row does not move it (row 6)");
}

TEST(DecideRows, AChainOfMovesIsOrderedAndACircleRefused)
{
    const std::vector<DiscoveredDevice> listed = {
        Device("020000000001", "10.0.0.1", "255.0.0.0"),
        Device("020000000002", "10.0.0.2", "255.0.0.0"),
        Device("020000000003", "10.0.0.3", "255.0.0.0"),
        Device("020000000004", "10.0.0.4", "255.0.0.0"),
        Device("020000000005", "10.0.0.5", "255.0.0.0"),
    };
    // 1 to a free address, 2 to 1's, 4 to 2's, 3 to 4's: a chain, set from its free end.
    std::vector<PlanRow> rows = {
        Row("020000000001", "10.0.0.20", "255.0.0.0"),
        Row("020000000002", "10.0.0.1", "255.0.0.0"),
        Row("020000000003", "10.0.0.4", "255.0.0.0"),
        Row("020000000004", "10.0.0.2", "255.0.0.0"),
        Row("020000000005", "10.0.0.50", "255.0.0.0"),
    };
    // The order that works is rows 0, 1, 3, 2, which differs from the order of the plan. Whoever
    // sends the sets has to follow after and not the index.
    std::vector<RowDecision> decisions = DecideRows(rows, listed);
    for (const RowDecision& decision : decisions)
        EXPECT_EQ(decision.action, RowAction::Set);
    EXPECT_TRUE(decisions[0].after.empty());
    EXPECT_EQ(decisions[1].after, std::vector<size_t>{0});
    EXPECT_EQ(decisions[3].after, std::vector<size_t>{1});
    EXPECT_EQ(decisions[2].after, std::vector<size_t>{3});

    // 1 to 3's address instead closes the chain into a circle: no order sets it.
    rows[0].ip = "10.0.0.3";
    // Row 0 now waits for row 2, row 2 for row 3, row 3 for row 1 and row 1 for row 0, so none of
    // them can go first.
    decisions = DecideRows(rows, listed);
    for (const size_t i : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(decisions[i].action, RowAction::Refused);
        EXPECT_NE(decisions[i].reason.find("in a circle"), std::string::npos) << decisions[i].reason;
        // A refused row is not going to be sent, so it must not name rows to wait for.
        EXPECT_TRUE(decisions[i].after.empty());
    }
    // This row shares no address with the circle, so the refusal must not spread to it.
    EXPECT_EQ(decisions[4].action, RowAction::Set);

    // Two that swap.
    const std::vector<RowDecision> swap =
        DecideRows({Row("020000000001", "10.0.0.2", "255.0.0.0"), Row("020000000002", "10.0.0.1", "255.0.0.0")}, listed);
    // The shortest circle: each device could move only after the other had left its address.
    EXPECT_EQ(swap[0].action, RowAction::Refused);
    EXPECT_EQ(swap[1].action, RowAction::Refused);
}

// Two listed devices share the address a row plans (forty factory-fresh devices do): the row waits
// for both to move.
TEST(DecideRows, WaitsForEveryDeviceThatHoldsTheAddress)
{
    const std::vector<DiscoveredDevice> listed = {
        Device("020000000001", "192.168.1.1"),
        Device("020000000002", "192.168.1.1"),
        Device("020000000003", "192.168.1.3"),
    };
    const std::vector<PlanRow> rows = {
        Row("020000000003", "192.168.1.1"),
        Row("020000000001", "192.168.1.101"),
        Row("020000000002", "192.168.1.102"),
    };
    const std::vector<RowDecision> decisions = DecideRows(rows, listed);
    EXPECT_EQ(decisions[0].action, RowAction::Set);
    // Both holders are waited for: once the first has moved, the second still has 192.168.1.1.
    EXPECT_EQ(decisions[0].after, (std::vector<size_t>{1, 2}));
    // The row's own device comes first, then the holders.
    EXPECT_EQ(decisions[0].mayHold, (std::vector<std::string>{"020000000003", "020000000001", "020000000002"}));
}

} // namespace
} // namespace morv

namespace morv {
namespace {

// A MAC listed twice with other values is two devices: its row is refused, whatever it plans. The
// same values twice (one device on two links) are one device.
TEST(DecideRows, AMacListedWithTwoSetsOfValuesIsRefused)
{
    const std::vector<PlanRow> rows = {{2, "020000000001", "10.0.0.77", "255.255.255.0", ""},
                                       {3, "020000000002", "10.0.0.78", "255.255.255.0", ""}};
    const std::vector<DiscoveredDevice> listed = {{"020000000001", "SIM", "10.0.0.10", "255.255.255.0", "a"},
                                                  {"020000000002", "SIM", "10.0.0.20", "255.255.255.0", "a"},
                                                  {"020000000001", "SIM", "10.0.0.50", "255.255.255.0", "a"},
                                                  {"020000000002", "SIM", "10.0.0.20", "255.255.255.0", "b"}};
    const std::vector<RowDecision> decisions = DecideRows(rows, listed);
    ASSERT_EQ(decisions.size(), 2u);
    EXPECT_EQ(decisions[0].action, RowAction::Refused);
    // Compared in full: the words that ResultText gives for ResultConflict, then both sets of
    // values in the order in which they were listed.
    EXPECT_EQ(decisions[0].reason,
              "Conflicting answers! (020000000001 answered with different values: 10.0.0.10 255.255.255.0 (SIM) and "
              "10.0.0.50 255.255.255.0 (SIM); two devices may share its MAC address)");
    EXPECT_EQ(decisions[1].action, RowAction::Set);
}

} // namespace
} // namespace morv
