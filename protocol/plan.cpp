// SPDX-License-Identifier: Apache-2.0
#include "protocol/plan.h"

#include "protocol/addresscheck.h"
#include "protocol/results.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>

namespace morv {

namespace {

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// How much of a text a reason quotes, and what stands for the rest (U+2026, in UTF-8).
constexpr size_t QuotedTextLimit = 40;
constexpr std::string_view Ellipsis = "\xE2\x80\xA6";

// The fewest bytes a row that passes its checks is written in: 12 digits of MAC, two addresses of
// at least 7 ("1.0.0.1") and the two commas between them.
constexpr size_t ShortestPlanRow = 28;

bool Blank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && Blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && Blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A text as it stands in a one-line reason: in quotes, every byte that is not printable ASCII
// written as \xNN, so that nothing read from a plan can break the line or act on a terminal; a
// long text cut after its first QuotedTextLimit bytes, with an ellipsis, so that a reason stays
// a line however large the cell.
std::string Quoted(std::string_view text)
{
    constexpr char digits[] = "0123456789ABCDEF";
    const bool cut = text.size() > QuotedTextLimit;
    if (cut)
        text = text.substr(0, QuotedTextLimit);
    std::string out = "'";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E || c == '\\') {
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0x0F];
        } else {
            out += c;
        }
    }
    if (cut)
        out += Ellipsis;
    return out + "'";
}

// The cells of a line: the first few kept, all of them counted.
struct Cells {
    std::vector<std::string> kept; // the first `keep` cells (SplitCells)
    size_t count = 0;
};

// The cells of one line (RFC 4180 quoting, within the line); nothing, and `error` why, when the
// line is not well-formed. Only the first `keep` cells are kept, the rest checked and counted: a
// line of a million commas is one wrong row, not a million cells in memory.
std::optional<Cells> SplitCells(std::string_view line, size_t keep, std::string& error)
{
    Cells cells;
    size_t at = 0;
    for (;;) {
        while (at < line.size() && Blank(line[at]))
            ++at;
        const bool kept = cells.count < keep;
        std::string cell;
        if (at < line.size() && line[at] == '"') {
            ++at;
            bool closed = false;
            while (at < line.size()) {
                if (line[at] != '"') {
                    if (kept)
                        cell += line[at];
                    ++at;
                } else if (at + 1 < line.size() && line[at + 1] == '"') {
                    if (kept)
                        cell += '"';
                    at += 2;
                } else {
                    ++at;
                    closed = true;
                    break;
                }
            }
            if (!closed) {
                error = "cell " + std::to_string(cells.count + 1) + " opens a quote that the line does not close";
                return std::nullopt;
            }
            while (at < line.size() && Blank(line[at]))
                ++at;
            if (at < line.size() && line[at] != ',') {
                error = "cell " + std::to_string(cells.count + 1) + " has text after its closing quote";
                return std::nullopt;
            }
        } else {
            const size_t end = std::min(line.find(',', at), line.size());
            const std::string_view text = Trimmed(line.substr(at, end - at));
            if (text.find('"') != std::string_view::npos) {
                error = "cell " + std::to_string(cells.count + 1)
                    + " has a quote inside; quote the whole cell and write the quote twice";
                return std::nullopt;
            }
            if (kept)
                cell.assign(text);
            at = end;
        }
        if (kept)
            cells.kept.push_back(std::move(cell));
        ++cells.count;
        if (at >= line.size())
            return cells;
        ++at; // the comma
    }
}

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The text CsvCell wrote: a leading ' that keeps a spreadsheet from reading a formula is dropped.
std::string Unguarded(std::string text)
{
    if (text.size() >= 2 && text[0] == '\'' && std::string_view("=+-@\t\r").find(text[1]) != std::string_view::npos)
        text.erase(0, 1);
    return text;
}

// Where each column is in a row; SIZE_MAX when the header has no such column.
struct Columns {
    size_t mac = SIZE_MAX;
    size_t ip = SIZE_MAX;
    size_t netmask = SIZE_MAX;
    size_t link = SIZE_MAX;
    size_t count = 0;
};

std::optional<Columns> ReadHeader(const std::vector<std::string>& names, std::string& error)
{
    Columns columns;
    columns.count = names.size();
    std::vector<bool> seen(PlanColumns.size(), false);
    for (size_t i = 0; i < names.size(); ++i) {
        std::string name = Lower(names[i]);
        // The window's export names its columns for people: a list exported, edited, is a plan.
        if (name == "mac address")
            name = "mac";
        else if (name == "ip address")
            name = "ip";
        else if (name == "module name")
            name = "module";
        const auto known = std::find(PlanColumns.begin(), PlanColumns.end(), name);
        if (known == PlanColumns.end()) {
            error = "the header names an unknown column " + Quoted(names[i])
                + " (the columns are mac, ip, netmask, link and module)";
            return std::nullopt;
        }
        const auto which = static_cast<size_t>(known - PlanColumns.begin());
        if (seen[which]) {
            error = "the header names the column " + name + " twice";
            return std::nullopt;
        }
        seen[which] = true;
        if (name == "mac")
            columns.mac = i;
        else if (name == "ip")
            columns.ip = i;
        else if (name == "netmask")
            columns.netmask = i;
        else if (name == "link")
            columns.link = i;
    }
    for (const char* required : {"mac", "ip", "netmask"}) {
        const auto which = static_cast<size_t>(std::find(PlanColumns.begin(), PlanColumns.end(), required) - PlanColumns.begin());
        if (!seen[which]) {
            error = std::string("the header has no column ") + required
                + " (a plan's header is mac,ip,netmask and may add link and module)";
            return std::nullopt;
        }
    }
    return columns;
}

// How a row is named in a problem of another: by its line, or its place when it was not read.
std::string Where(const PlanRow& row, size_t index)
{
    return row.line > 0 ? "line " + std::to_string(row.line) : "row " + std::to_string(index + 1);
}

// 12 hexadecimal digits (a normalised MAC) as the number they write.
uint64_t MacNumber(std::string_view mac)
{
    uint64_t number = 0;
    for (const char c : mac)
        number = number << 4 | static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'A' + 10);
    return number;
}

// The checks of CheckPlanRows, one row at a time, in the order the rows are planned: what a row
// is checked against is the rows before it. The MAC addresses and IP addresses are kept as
// numbers, so that a plan of a million rows takes a few tens of bytes a row here.
class RowChecker {
public:
    // The problem of rows[i], if it has one; its MAC normalised in place when it is well-formed.
    std::optional<std::string> Check(std::vector<PlanRow>& rows, size_t i)
    {
        PlanRow& row = rows[i];
        const std::optional<std::string> mac = NormalizeMacText(row.mac);
        if (!mac)
            return "MAC " + Quoted(row.mac)
                + " is neither 12 hexadecimal digits nor six pairs of them separated by colons or dashes";
        row.mac = *mac;
        const AddressVerdict verdict = CheckNewAddress(row.ip, row.netmask);
        if (!verdict.ok())
            return verdict.reason;
        if (const auto [earlier, added] = macs_.emplace(MacNumber(row.mac), i); !added)
            return "MAC " + row.mac + " is planned on " + Where(rows[earlier->second], earlier->second) + " too";
        if (const auto [earlier, added] = addresses_.emplace(*ParseDottedQuad(row.ip), i); !added)
            return "IP address " + row.ip + " is planned on " + Where(rows[earlier->second], earlier->second) + " too";
        return std::nullopt;
    }

private:
    std::unordered_map<uint64_t, size_t> macs_;      // MAC -> the first row with it
    std::unordered_map<uint32_t, size_t> addresses_; // IP address -> the first row with it
};

// The problems of a plan as read: the first MaxNamedPlanProblems in full, the others counted.
void AddProblem(PlanReading& reading, PlanProblem problem)
{
    if (reading.problems.size() < MaxNamedPlanProblems)
        reading.problems.push_back(std::move(problem));
    else
        ++reading.moreProblems;
}

} // namespace

PlanReading ReadPlan(std::string_view text)
{
    PlanReading reading;
    if (text.size() > LargestPlanText) {
        reading.problems.push_back({0, SIZE_MAX, "the plan has more than " + std::to_string(LargestPlanText >> 20)
                                                   + " MiB; no plan is that large"});
        return reading;
    }
    if (text.starts_with(ByteOrderMark))
        text.remove_prefix(ByteOrderMark.size());

    // Every row is checked as it is read, against the rows before it. A row with a problem is kept
    // only while its problem is named: past that, only the rows that may be sent take memory, and
    // each of those is a line of some thirty bytes at least. Room for them all is taken at once.
    reading.rows.reserve(std::min<size_t>(MaxNamedPlanProblems + text.size() / ShortestPlanRow,
                                          static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1));
    RowChecker checker;
    std::optional<Columns> columns;
    size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        const std::string_view content = Trimmed(line);
        if (content.empty() || content.front() == '#')
            continue;

        std::string error;
        // A header of more names than there are columns names one twice or one unknown: the
        // names kept show which.
        const std::optional<Cells> cells = SplitCells(line, columns ? columns->count : PlanColumns.size() + 1, error);
        if (!cells) {
            AddProblem(reading, {lineNumber, SIZE_MAX, error});
            if (!columns)
                return reading; // without a header no row can be read
            continue;
        }
        if (!columns) {
            columns = ReadHeader(cells->kept, error);
            if (!columns) {
                AddProblem(reading, {lineNumber, SIZE_MAX, error});
                return reading;
            }
            continue;
        }
        if (cells->count != columns->count) {
            AddProblem(reading, {lineNumber, SIZE_MAX,
                                 "the row has " + std::to_string(cells->count) + " cells, the header "
                                     + std::to_string(columns->count)});
            continue;
        }
        PlanRow row;
        row.line = lineNumber;
        row.mac = cells->kept[columns->mac];
        row.ip = cells->kept[columns->ip];
        row.netmask = cells->kept[columns->netmask];
        if (columns->link != SIZE_MAX)
            row.link = Unguarded(cells->kept[columns->link]);
        reading.rows.push_back(std::move(row));
        const size_t index = reading.rows.size() - 1;
        if (std::optional<std::string> problem = checker.Check(reading.rows, index)) {
            if (reading.problems.size() < MaxNamedPlanProblems) {
                reading.problems.push_back({lineNumber, index, std::move(*problem)});
            } else {
                reading.rows.pop_back(); // not named: nothing refers to it
                ++reading.moreProblems;
            }
        }
    }
    if (!columns)
        AddProblem(reading, {std::max<size_t>(lineNumber, 1), SIZE_MAX,
                             "the plan has no header line (mac,ip,netmask, and link and module if wanted)"});
    return reading;
}

std::vector<PlanProblem> CheckPlanRows(std::vector<PlanRow>& rows)
{
    std::vector<PlanProblem> problems;
    RowChecker checker;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (std::optional<std::string> problem = checker.Check(rows, i))
            problems.push_back({rows[i].line, i, std::move(*problem)});
    }
    return problems;
}

PlanReading RangePlan(const std::vector<std::string>& macs, std::string_view first, std::string_view netmask)
{
    PlanReading reading;
    const std::optional<uint32_t> start = ParseDottedQuad(first);
    std::vector<size_t> beyond; // rows past the last address
    for (size_t i = 0; i < macs.size(); ++i) {
        PlanRow row{0, macs[i], std::string(first), std::string(netmask), {}};
        if (start) {
            if (uint64_t{*start} + i > UINT32_MAX) {
                row.ip.clear();
                beyond.push_back(i);
            } else {
                row.ip = DottedQuad(static_cast<uint32_t>(*start + i));
            }
        }
        reading.rows.push_back(std::move(row));
    }
    // The rows beyond are left out of the checks: they have no address to check.
    std::vector<PlanRow> checked;
    std::vector<size_t> index;
    for (size_t i = 0; i < reading.rows.size(); ++i) {
        if (beyond.empty() || i < beyond.front()) { // the rows beyond are the last ones
            checked.push_back(reading.rows[i]);
            index.push_back(i);
        }
    }
    for (PlanProblem& problem : CheckPlanRows(checked)) {
        problem.row = index[problem.row];
        reading.problems.push_back(std::move(problem));
    }
    for (size_t i = 0; i < checked.size(); ++i)
        reading.rows[index[i]].mac = checked[i].mac;
    for (const size_t i : beyond)
        reading.problems.push_back({0, i, "the range runs past 255.255.255.255"});
    std::stable_sort(reading.problems.begin(), reading.problems.end(),
                     [](const PlanProblem& a, const PlanProblem& b) { return a.row < b.row; });
    return reading;
}

namespace {

// A MAC address of 12 hexadecimal digits as a number: a key of eight bytes, not a string, for
// maps as large as a plan. Texts of any other form (a row not checked) have none.
std::optional<uint64_t> MacKey(std::string_view mac)
{
    uint64_t key = 0;
    if (mac.size() != 12)
        return std::nullopt;
    const auto [end, error] = std::from_chars(mac.data(), mac.data() + mac.size(), key, 16);
    if (error != std::errc() || end != mac.data() + mac.size())
        return std::nullopt;
    return key;
}

} // namespace

std::vector<RowDecision> DecideRows(const std::vector<PlanRow>& rows, const std::vector<DiscoveredDevice>& listed)
{
    // MAC -> the device listed last for it, and each set of values listed for it, once, when
    // there are more than one (two devices with one MAC). Pointers into `listed`, which may hold
    // as many devices as the plan has rows.
    struct Listing {
        const DiscoveredDevice* latest = nullptr;
        std::vector<const DiscoveredDevice*> values; // empty while every listing agrees with `latest`
    };
    std::unordered_map<uint64_t, Listing> byMac;
    std::unordered_map<uint32_t, std::vector<const DiscoveredDevice*>> byAddress;
    for (const DiscoveredDevice& device : listed) {
        const std::optional<std::string> mac = NormalizeMacText(device.mac);
        if (!mac)
            continue;
        Listing& listing = byMac[*MacKey(*mac)];
        if (listing.latest && listing.values.empty() && !SameDeviceValues(*listing.latest, device))
            listing.values.push_back(listing.latest);
        if (!listing.values.empty()
            && std::none_of(listing.values.begin(), listing.values.end(),
                            [&device](const DiscoveredDevice* other) { return SameDeviceValues(*other, device); }))
            listing.values.push_back(&device);
        listing.latest = &device;
        if (const std::optional<uint32_t> address = ParseDottedQuad(device.ip))
            byAddress[*address].push_back(&device);
    }
    // The row of each listed device the plan names: only a listed device holds an address a row
    // may wait for, and a plan may name a million devices that are not there.
    std::unordered_map<uint64_t, size_t> rowOfMac;
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::optional<uint64_t> key = MacKey(rows[i].mac);
        if (key && byMac.count(*key) != 0)
            rowOfMac.emplace(*key, i);
    }

    std::vector<RowDecision> decisions(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const PlanRow& row = rows[i];
        RowDecision& decision = decisions[i];
        const std::optional<uint64_t> key = MacKey(row.mac);
        const auto found = key ? byMac.find(*key) : byMac.end();
        if (found == byMac.end())
            continue; // NotFound
        const DiscoveredDevice& device = *found->second.latest;
        // Both devices would take the address: refused before anything is sent.
        if (const std::vector<const DiscoveredDevice*>& listings = found->second.values; listings.size() > 1) {
            std::vector<DiscoveredDevice> values;
            for (const DiscoveredDevice* listing : listings)
                values.push_back(*listing);
            decision.action = RowAction::Refused;
            decision.device = &device;
            decision.reason = ResultText(ResultConflict) + " (" + MacConflictReason(row.mac, values) + ")";
            continue;
        }
        if (!row.link.empty() && !device.link.empty() && device.link != row.link) {
            decision.reason = "answered on link " + device.link + ", not on " + row.link;
            continue;
        }
        decision.device = &device;
        if (SameAddress(device.ip, row.ip) && SameAddress(device.netmask, row.netmask)) {
            decision.action = RowAction::Unchanged;
            continue;
        }
        decision.action = RowAction::Set;
        decision.mayHold.push_back(row.mac);
        const auto holders = byAddress.find(*ParseDottedQuad(row.ip));
        if (holders == byAddress.end())
            continue;
        for (const DiscoveredDevice* holder : holders->second) {
            const std::string mac = *NormalizeMacText(holder->mac);
            if (mac == row.mac)
                continue; // a new netmask for the address the device holds
            const auto moving = rowOfMac.find(*MacKey(mac));
            if (moving == rowOfMac.end()) {
                decision.action = RowAction::Refused;
                decision.reason = row.ip + " is held by " + mac + ", a listed device that the plan does not move";
                decision.after.clear();
                decision.mayHold.clear();
                break;
            }
            // Planned addresses differ, so its row moves it away from this one.
            decision.after.push_back(moving->second);
            decision.mayHold.push_back(mac);
        }
    }

    // A row waits on rows that will not be set: refused, and so on down every row waiting on it.
    std::vector<std::vector<size_t>> waiting(rows.size()); // row -> the rows that wait for it
    for (size_t i = 0; i < rows.size(); ++i) {
        for (const size_t first : decisions[i].after)
            waiting[first].push_back(i);
    }
    std::deque<size_t> unset;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (decisions[i].action != RowAction::Set)
            unset.push_back(i);
    }
    const auto refuse = [&](size_t i, std::string reason) {
        decisions[i].action = RowAction::Refused;
        decisions[i].reason = std::move(reason);
        decisions[i].after.clear();
        decisions[i].mayHold.clear();
    };
    while (!unset.empty()) {
        const size_t first = unset.front();
        unset.pop_front();
        for (const size_t i : waiting[first]) {
            if (decisions[i].action != RowAction::Set)
                continue;
            refuse(i, rows[i].ip + " is held by " + rows[first].mac + ", whose own row does not move it ("
                          + Where(rows[first], first) + ")");
            unset.push_back(i);
        }
    }

    // The rows left in order of what must come first; what is left over waits in a circle.
    std::vector<size_t> before(rows.size(), 0); // rows still to be set first
    std::deque<size_t> ready;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (decisions[i].action != RowAction::Set)
            continue;
        before[i] = decisions[i].after.size();
        if (before[i] == 0)
            ready.push_back(i);
    }
    while (!ready.empty()) {
        const size_t first = ready.front();
        ready.pop_front();
        for (const size_t i : waiting[first]) {
            if (decisions[i].action == RowAction::Set && --before[i] == 0)
                ready.push_back(i);
        }
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        if (decisions[i].action == RowAction::Set && before[i] > 0) {
            const size_t first = decisions[i].after.front();
            refuse(i, rows[i].ip + " is held by " + rows[first].mac
                          + ", and the moves wait on each other in a circle: give one of these devices a free "
                            "address first");
        }
    }
    return decisions;
}

} // namespace morv
