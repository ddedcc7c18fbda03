/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// How morv-snmp prints what it receives: one line per binding, as net-snmp's `snmpget -v1 -On`
// prints it without MIB files, so the two can be compared line for line. Plain C++ on the public
// records only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "snmp/morv_snmp.h"

namespace morv::snmpclient {

// ".1.3.6.1.2.1.1.1.0"
std::string FormatOid(const uint32_t* components, std::size_t count);
// "(99) 0:00:00.99", "(8640000) 1 day, 0:00:00.00"
std::string FormatTimeTicks(uint32_t ticks);
// The value part: `STRING: "Linux"`, `Gauge32: 10`, `""`, `Hex-STRING: 00 1A`, ...
std::string FormatValue(const SnmpVarBind& binding);
// ".1.3.6.1.2.1.1.1.0 = STRING: "Linux""
std::string FormatVarBind(const SnmpVarBind& binding);
// "TRAP .1.3.6.1.4.1.8072 127.0.0.1 generic=6 specific=1 uptime=(99) 0:00:00.99"; an SNMPv2-Trap
// "TRAP2 .1.3.6.1.6.3.1.1.5.3", an inform "INFORM .1.3.6.1.6.3.1.1.5.3" (its snmpTrapOID.0).
std::string FormatTrapLine(const SnmpPdu& pdu);
// The line that says `lost` datagrams of a kind (`one` and `many`: "trap" and "traps") were lost
// on the way in, with the hint morvctl gives for lost discovery answers.
std::string LostOnTheWayInText(unsigned long lost, const char* one, const char* many);
// The RFC 1157 / RFC 3416 name of an error status ("noSuchName", "notWritable"), or "status N".
std::string ErrorStatusName(int32_t status);

// "1.3.6.1" or ".1.3.6.1": at least one and at most 64 components, each below 2^32.
std::optional<std::vector<uint32_t>> ParseOid(const std::string& text);

// Why an OID cannot go out in a request (empty when it can): the interface sends what it can read
// back, at least two components, a first of 0, 1 or 2 (under 0 and 1 a second below 40), and
// every sub-identifier below 2^28.
inline constexpr uint32_t kLargestSubIdentifier = 0x0FFFFFFF;
std::string OidProblem(const std::vector<uint32_t>& oid);

// A value given on the command line with net-snmp's snmpset type letter (i u t a o s x n, and c, g
// for Counter and Gauge), encoded for a binding. Null on a bad letter or value.
struct ParsedValue {
    uint8_t type = SNMP_TYPE_NULL;
    std::vector<uint8_t> bytes; // what `value` points at; valueLength is its size
};
std::optional<ParsedValue> ParseValue(char letter, const std::string& text);

} // namespace morv::snmpclient
