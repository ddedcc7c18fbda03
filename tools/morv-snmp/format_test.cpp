// SPDX-License-Identifier: Apache-2.0
#include "tools/morv-snmp/format.h"

#include <gtest/gtest.h>

#include <cstring>

namespace morv::snmpclient {
namespace {

// Checks formatting and parsing with tables of rows, each row traced by its name or input so that
// a failure tells which one broke. The first test sends hand-built bindings through FormatVarBind
// and compares whole output lines. The second feeds text to ParseOid and ParseValue and component
// lists to OidProblem, with values on both sides of their limits. The binding helper gives every
// value the same nine-component name and keeps only a pointer to the data, so the data must
// outlive the binding.
SnmpVarBind binding(uint8_t type, const void* value, uint16_t length)
{
    SnmpVarBind b = {};
    const uint32_t name[] = {1, 3, 6, 1, 2, 1, 1, 1, 0};
    std::memcpy(b.name, name, sizeof name);
    b.nameLength = 9;
    b.type = type;
    b.value = const_cast<void*>(value);
    b.valueLength = length;
    return b;
}

TEST(MorvSnmpFormat, ValuesPrintAsNetSnmpPrintsThem)
{
    const int32_t minusFive = -5;
    const uint32_t big = 4294967295u;
    const uint64_t largest64 = ~uint64_t{0};
    const uint32_t ticks99 = 99;
    // Two days, one hour, 61 seconds and 7 hundredths, in hundredths of a second: 17280000 +
    // 360000 + 6100 + 7 = 17646107. Every field of the output is thus non-zero, and the day count
    // takes the plural.
    const uint32_t ticksDays = 2u * 8640000u + 360000u + 6100u + 7u;
    const uint32_t ticksOneDay = 8640000u;
    const uint8_t ip[] = {127, 0, 0, 1};
    const uint8_t hex[] = {0x00, 0x1A};
    // One array serves two lengths: 17 octets need a line break before the last, while 16 fill a
    // line and must not end with a break.
    const uint8_t seventeen[17] = {};
    const uint32_t oid[] = {1, 3, 6, 1, 4, 1, 8072, 3, 2, 10};
    // Both strings are passed with sizeof minus 1. The terminating NUL isn't printable, so
    // including it would turn the expected STRING into a Hex-STRING.
    const char quoted[] = "say \"hi\"\\ now";
    const char text[] = "Linux host 6.1\n";
    // 0xC1200000 is the single precision pattern of -10, which also shows that the sign bit
    // survives.
    const uint8_t opaqueFloat[] = {0x9F, 0x78, 0x04, 0xC1, 0x20, 0x00, 0x00};
    // The double nearest to pi, rounded to six decimals by %f.
    const uint8_t opaqueDouble[] = {0x9F, 0x79, 0x08, 0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18};
    // Five octets, 01 followed by four zeros, make 2^32, a value that would be lost in 32 bits.
    const uint8_t opaqueCounter64[] = {0x9F, 0x76, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00};
    // One octet FF must be extended by its sign to -1; read as unsigned it would print 255.
    const uint8_t opaqueInt64[] = {0x9F, 0x7A, 0x01, 0xFF};
    // The octets 01 FF are 256 + 255 = 511.
    const uint8_t opaqueUInt64[] = {0x9F, 0x7B, 0x02, 0x01, 0xFF};
    // The inner length 3 agrees with the three octets that follow, so the value passes the header
    // check and is refused only because a float needs four. The expected output is the plain hex
    // form of all six octets.
    const uint8_t opaqueShort[] = {0x9F, 0x78, 0x03, 0x41, 0x20, 0x00};
    struct Row {
        const char* name;
        SnmpVarBind b;
        const char* expected;
    } rows[] = {
        {"integer", binding(SNMP_TYPE_INTEGER, &minusFive, 4), "INTEGER: -5"},
        {"counter", binding(SNMP_TYPE_COUNTER, &big, 4), "Counter32: 4294967295"},
        {"gauge", binding(SNMP_TYPE_GAUGE, &big, 4), "Gauge32: 4294967295"},
        {"timeticks", binding(SNMP_TYPE_TIMETICKS, &ticks99, 4), "Timeticks: (99) 0:00:00.99"},
        {"timeticks, one day", binding(SNMP_TYPE_TIMETICKS, &ticksOneDay, 4),
         "Timeticks: (8640000) 1 day, 0:00:00.00"},
        {"timeticks, days", binding(SNMP_TYPE_TIMETICKS, &ticksDays, 4),
         "Timeticks: (17646107) 2 days, 1:01:01.07"},
        {"ip address", binding(SNMP_TYPE_IPADDRESS, ip, 4), "IpAddress: 127.0.0.1"},
        {"oid", binding(SNMP_TYPE_OID, oid, sizeof oid), "OID: .1.3.6.1.4.1.8072.3.2.10"},
        {"null", binding(SNMP_TYPE_NULL, nullptr, 0), "NULL"},
        {"counter64", binding(SNMP_TYPE_COUNTER64, &largest64, 8), "Counter64: 18446744073709551615"},
        {"no such object", binding(SNMP_TYPE_NO_SUCH_OBJECT, nullptr, 0),
         "No Such Object available on this agent at this OID"},
        {"no such instance", binding(SNMP_TYPE_NO_SUCH_INSTANCE, nullptr, 0),
         "No Such Instance currently exists at this OID"},
        {"end of mib view", binding(SNMP_TYPE_END_OF_MIB_VIEW, nullptr, 0),
         "No more variables left in this MIB View (It is past the end of the MIB tree)"},
        {"empty string", binding(SNMP_TYPE_OCTET_STRING, nullptr, 0), "\"\""},
        {"text with a line break", binding(SNMP_TYPE_OCTET_STRING, text, sizeof text - 1),
         "STRING: \"Linux host 6.1\n\""},
        {"quotes and backslash", binding(SNMP_TYPE_OCTET_STRING, quoted, sizeof quoted - 1),
         "STRING: \"say \\\"hi\\\"\\\\ now\""},
        {"binary", binding(SNMP_TYPE_OCTET_STRING, hex, 2), "Hex-STRING: 00 1A "},
        {"binary over a line", binding(SNMP_TYPE_OCTET_STRING, seventeen, 17),
         "Hex-STRING: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \n00 "},
        {"binary of exactly one line", binding(SNMP_TYPE_OCTET_STRING, seventeen, 16),
         "Hex-STRING: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "},
        {"opaque of exactly one line", binding(SNMP_TYPE_OPAQUE, seventeen, 16),
         "OPAQUE: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "},
        {"opaque", binding(SNMP_TYPE_OPAQUE, hex, 2), "OPAQUE: 00 1A "},
        {"empty opaque", binding(SNMP_TYPE_OPAQUE, nullptr, 0), "OPAQUE: "},
        {"opaque float", binding(SNMP_TYPE_OPAQUE, opaqueFloat, sizeof opaqueFloat),
         "Opaque: Float: -10.000000"},
        {"opaque double", binding(SNMP_TYPE_OPAQUE, opaqueDouble, sizeof opaqueDouble),
         "Opaque: Float: 3.141593"},
        {"opaque counter64", binding(SNMP_TYPE_OPAQUE, opaqueCounter64, sizeof opaqueCounter64),
         "Opaque: Counter64: 4294967296"},
        {"opaque int64", binding(SNMP_TYPE_OPAQUE, opaqueInt64, sizeof opaqueInt64),
         "Opaque: Int64: -1"},
        {"opaque uint64", binding(SNMP_TYPE_OPAQUE, opaqueUInt64, sizeof opaqueUInt64),
         "Opaque: UInt64: 511"},
        {"opaque float of the wrong size", binding(SNMP_TYPE_OPAQUE, opaqueShort, sizeof opaqueShort),
         "OPAQUE: 9F 78 03 41 20 00 "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FormatVarBind(row.b), std::string(".1.3.6.1.2.1.1.1.0 = ") + row.expected);
    }
}

TEST(MorvSnmpFormat, CommandLineValuesAndOids)
{
    EXPECT_EQ(ParseOid(".1.3.6.1"), (std::vector<uint32_t>{1, 3, 6, 1}));
    EXPECT_EQ(ParseOid("1.3.4294967295"), (std::vector<uint32_t>{1, 3, 4294967295u}));
    // Covers the ways a component can fail: empty text, a lone dot, an empty component in the
    // middle or at the end, a letter, 2^32 and a minus sign.
    for (const char* bad : {"", ".", "1..3", "1.3.", "1.x", "1.4294967296", "-1"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseOid(bad));
    }
    // The first component plus 64 more make 65, one above the limit of 64.
    std::string sixtyFive = "1";
    for (int i = 0; i < 64; ++i)
        sixtyFive += ".1";
    EXPECT_FALSE(ParseOid(sixtyFive));

    struct OidRow {
        std::vector<uint32_t> oid;
        // Whether OidProblem must return an empty string. The rows sit on its boundaries: 2.999
        // shows that the limit of 40 doesn't hold under 2, and 268435375 + 80 = 268435455 is the
        // largest first sub-identifier allowed, so one more is refused.
        bool sendable;
    } oids[] = {
        {{1, 3, 6, 1}, true},
        {{2, 999}, true},
        {{1}, false},
        {{3, 1}, false},
        {{1, 40}, false},
        {{1, 3, 268435455}, true},
        {{1, 3, 268435456}, false},
        {{2, 268435375}, true},
        {{2, 268435376}, false},
    };
    for (const OidRow& row : oids) {
        SCOPED_TRACE(FormatOid(row.oid.data(), row.oid.size()));
        // On a mismatch the message adds the reason that OidProblem gave, which is empty if it
        // wrongly accepted the OID.
        EXPECT_EQ(OidProblem(row.oid).empty(), row.sendable) << OidProblem(row.oid);
    }

    struct Row {
        char letter;
        const char* text;
        bool ok;
        // In refused rows the type and bytes are fillers that are not compared.
        uint8_t type;
        // Integers and OID components are listed with the lowest octet first, as a little-endian
        // host stores them. The address and the strings keep the order in which they were written.
        std::vector<uint8_t> bytes;
    } rows[] = {
        {'i', "-2147483648", true, SNMP_TYPE_INTEGER, {0x00, 0x00, 0x00, 0x80}},
        {'i', "2147483648", false, 0, {}},
        {'u', "4294967295", true, SNMP_TYPE_GAUGE, {0xFF, 0xFF, 0xFF, 0xFF}},
        {'g', "1", true, SNMP_TYPE_GAUGE, {1, 0, 0, 0}},
        {'c', "2", true, SNMP_TYPE_COUNTER, {2, 0, 0, 0}},
        {'t', "3", true, SNMP_TYPE_TIMETICKS, {3, 0, 0, 0}},
        {'u', "-1", false, 0, {}},
        {'a', "10.0.0.1", true, SNMP_TYPE_IPADDRESS, {10, 0, 0, 1}},
        {'a', "10.0.0", false, 0, {}},
        {'o', ".1.3", true, SNMP_TYPE_OID, {1, 0, 0, 0, 3, 0, 0, 0}},
        {'s', "ab", true, SNMP_TYPE_OCTET_STRING, {'a', 'b'}},
        {'x', "00 1a:FF", true, SNMP_TYPE_OCTET_STRING, {0x00, 0x1A, 0xFF}},
        {'x', "0", false, 0, {}},
        {'x', "zz", false, 0, {}},
        {'n', "", true, SNMP_TYPE_NULL, {}},
        {'q', "1", false, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(1, row.letter) + " " + row.text);
        auto v = ParseValue(row.letter, row.text);
        // ASSERT_EQ ends the test at the first row whose acceptance is wrong, so the later rows
        // aren't run. The check below then skips rows that were rightly refused, since they hold
        // no value to read.
        ASSERT_EQ(v.has_value(), row.ok);
        if (v) {
            EXPECT_EQ(v->type, row.type);
            EXPECT_EQ(v->bytes, row.bytes);
        }
    }
}

} // namespace
} // namespace morv::snmpclient
