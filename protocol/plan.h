/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// A plan of addresses for many devices: its text read and checked as a whole before anything is
// sent, then each row decided against the devices a discovery listed. Pure C++: no Qt, no sockets.
//
// The text is CSV, one row per line:
//   - UTF-8; a byte order mark at its very start is skipped. Lines end with LF or CR LF.
//   - Lines that are empty or hold only spaces and tabs are skipped, and so are comment lines,
//     whose first character other than a space or tab is '#'.
//   - The first other line is the header: the column names, separated by commas, in any order
//     and any case: mac, ip and netmask (each required), link and module (each optional); "MAC
//     address", "IP address" and "module name", as the window's export names them, stand for mac,
//     ip and module. Any other name, or a name given twice, makes the header wrong.
//   - Every further line is one row with exactly as many cells as the header has names.
//   - A cell is its text with the spaces and tabs around it dropped. A cell may be quoted
//     ("..."): inside the quotes a comma is text and a quote is written twice (""); the quotes
//     close on the same line (a row is always one line). A quote inside a cell that does not
//     start with one is wrong.
//   - mac: 12 hexadecimal digits, or six pairs with colons or with dashes, either case. ip and
//     netmask: dotted decimal, passing every check a set makes before it is sent (CheckNewAddress;
//     the network and broadcast address of a subnet included: a plan has no --force).
//   - link, may be empty: the link the device is expected to answer on; a device found answering
//     on another is not found. A leading ' before =, +, -, @, a tab or a CR is dropped (CsvCell
//     adds it to keep spreadsheets from reading a cell as a formula).
//   - module is not read: it is there for the operator (a discovery written as CSV carries it).
//   - No MAC address and no IP address may be planned on two rows.
// Each wrong line is reported with its number (the header is line 1 unless blank or comment
// lines come first; those count too): the first MaxNamedPlanProblems of them, the others counted.
// A reason is one line of printable ASCII, ready to print as it is: a text from the plan stands
// in it quoted, each byte that is not printable ASCII written as \xNN, and a long one cut after a
// few dozen bytes with "…" (U+2026, the only byte sequence of a reason outside ASCII).
//
// Reading takes memory in proportion to the plan's size, a small multiple of it: a row that is
// refused takes none once its problem is only counted, cells beyond the header's count are only
// counted, and a row that passes its checks is a line of some thirty bytes.
#include "protocol/attributes.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace morv {

// The columns in the order `morvctl discover --csv` writes them.
inline constexpr std::array<std::string_view, 5> PlanColumns{"mac", "ip", "netmask", "link", "module"};

// The largest plan text read: a million rows of this size would be more devices than any segment
// holds; what is larger is not a plan.
inline constexpr size_t LargestPlanText = 64u << 20;

struct PlanRow {
    size_t line = 0;     // the line of the plan text it was read from; 0 for a row made otherwise
    std::string mac;     // 12 upper-case hexadecimal digits once checked
    std::string ip;
    std::string netmask;
    std::string link;    // empty: any link
};

// The problems a plan's reading names in full; the ones after them are only counted.
inline constexpr size_t MaxNamedPlanProblems = 100;

struct PlanProblem {
    size_t line = 0;     // 0 when the problem is no one line's (the plan is too large)
    size_t row = SIZE_MAX; // the index of the row it is about, when it is about a row
    std::string reason;  // one line, without the line number
};

struct PlanReading {
    // The rows read: every row that passed its checks, and those whose problem is named.
    std::vector<PlanRow> rows;
    std::vector<PlanProblem> problems; // in line order; empty when the plan may be applied
    size_t moreProblems = 0;           // the problems after the named ones (ReadPlan)
};

PlanReading ReadPlan(std::string_view text);

// The checks of rows however they were made (read, or a range typed in the window): each MAC
// normalised in place, each address checked, MAC addresses and IP addresses planned twice. One
// problem per row at most, for the first check it fails; a row listed twice is named on the later
// row, with the line (or row number) of the earlier.
std::vector<PlanProblem> CheckPlanRows(std::vector<PlanRow>& rows);

// A range: the devices `macs`, in their order, get `first`, the address after it, and so on, each
// with `netmask`; the rows checked as CheckPlanRows checks them. A first address that is not
// dotted decimal is given to every row as typed (each row's check says so); a row whose address
// would run past 255.255.255.255 gets none, and a problem of its own.
PlanReading RangePlan(const std::vector<std::string>& macs, std::string_view first, std::string_view netmask);

// What is to become of a row, once the listed devices are known.
enum class RowAction {
    NotFound,  // no listed device has its MAC address (or it answered on another link)
    Unchanged, // the device holds the planned address and netmask already
    Set,       // to be set
    Refused,   // the planned address is held by a device that does not move away from it
};

struct RowDecision {
    RowAction action = RowAction::NotFound;
    // The row's device as listed, in the `listed` given to DecideRows (which must outlive the
    // decisions; its MAC may be written otherwise than the row's); null for NotFound. A pointer,
    // not a copy: a plan may have a million rows.
    const DiscoveredDevice* device = nullptr;
    std::string reason;      // NotFound (only when the device answered on another link), Refused
    // Set: the rows whose devices hold the planned address now and are planned to move away from
    // it: this row is set only once those are confirmed.
    std::vector<size_t> after;
    // Set: the MAC addresses a host answering for the planned address may have without the
    // address being taken: the device itself, and the devices of `after`.
    std::vector<std::string> mayHold;
};

// Decides every row of a checked plan (CheckPlanRows found no problem) against the devices
// `listed`. A planned address held by a listed device outside the plan is refused; held by one
// whose own row moves it away, the row waits for that one (RowDecision::after). When that row is
// not set, or rows wait on each other in a circle (A takes B's address and B takes A's), they are
// refused: a circle needs one of them given a free address first.
std::vector<RowDecision> DecideRows(const std::vector<PlanRow>& rows, const std::vector<DiscoveredDevice>& listed);

} // namespace morv
