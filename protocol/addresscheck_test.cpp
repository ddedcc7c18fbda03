// SPDX-License-Identifier: Apache-2.0
#include "protocol/addresscheck.h"

#include "protocol/attributes.h"
#include "protocol/message.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace morv {
namespace {

using namespace std::string_literals;

// ---- Dotted decimal ------------------------------------------------------------------------------

// Whether the codec would send `text` as an address: a one-entry table of its own, encoded for a
// set request.
bool CodecSends(const std::string& text)
{
    // One named entry carries the text, and the entry after it has a null name and no value, so
    // whether anything gets encoded depends on that text alone.
    AttributeEntry table[] = {
        {"IP Address", 3, atIpAddress, afSet, nullptr, nullptr, text},
        {nullptr, 0, 0, 0, nullptr, nullptr, std::nullopt},
    };
    // The result tells no more than whether something was encoded: a count above zero is taken as
    // sent, and the bytes in the buffer are not compared.
    std::array<uint8_t, 64> out{};
    return EncodeAttributes(table, CommandSet, out) > 0;
}

// Holds the parser and the codec to the same grammar. Each row runs through both, so a text that
// one accepts and the other refuses fails here, before a checked address could turn out to be one
// that the codec drops.
TEST(DottedQuad, ParsesExactlyWhatTheCodecSends)
{
    struct Row {
        const char* name;
        // A std::string and not a char pointer, because two rows hold a zero byte. With the s
        // suffix their literals keep their full length, where a pointer would end at the zero and
        // look like the plain 192.168.1.2.
        std::string text;
        std::optional<uint32_t> address;
    } rows[] = {
        {"plain", "192.168.1.2", 0xC0A80102},
        {"all zero", "0.0.0.0", 0x00000000},
        {"all ones", "255.255.255.255", 0xFFFFFFFF},
        {"single zero octets", "10.0.0.1", 0x0A000001},
        {"leading zero", "192.168.01.2", std::nullopt},
        {"octal-looking", "010.0.0.1", std::nullopt},
        {"octet above 255", "192.168.1.256", std::nullopt},
        {"three parts", "192.168.1", std::nullopt},
        {"five parts", "1.2.3.4.5", std::nullopt},
        {"one number", "3232235778", std::nullopt},
        {"hexadecimal", "0xC0.0xA8.1.2", std::nullopt},
        {"empty", "", std::nullopt},
        {"empty part", "192..1.2", std::nullopt},
        {"trailing dot", "192.168.1.2.", std::nullopt},
        {"leading space", " 192.168.1.2", std::nullopt},
        {"trailing space", "192.168.1.2 ", std::nullopt},
        {"trailing line end", "192.168.1.2\n", std::nullopt},
        {"zero byte inside", "192.168.1.2\0junk"s, std::nullopt},
        {"zero byte at the end", "192.168.1.2\0"s, std::nullopt},
        {"sign", "+192.168.1.2", std::nullopt},
        {"IPv6", "::1", std::nullopt},
        {"IPv4-mapped IPv6", "::ffff:192.168.1.2", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ParseDottedQuad(row.text), row.address);
        EXPECT_EQ(CodecSends(row.text), row.address.has_value());
        // The way back is tested for accepted texts alone. It can demand the identical text
        // because leading zeros are refused, which leaves one spelling for each number.
        if (row.address) {
            EXPECT_EQ(DottedQuad(*row.address), row.text);
        }
    }
}

// ---- Netmasks ------------------------------------------------------------------------------------

TEST(NetmaskPrefix, CountsContiguousOnesOnly)
{
    // Contiguity is the one thing judged here. 0x00000000 and 0xFFFFFFFF therefore have the
    // prefixes 0 and 32, although CheckNewAddress refuses both as netmasks. The refused rows put
    // the hole at the top, in the middle and near the end, so a check that looks at one end of the
    // mask would not pass.
    struct Row {
        uint32_t netmask;
        std::optional<int> prefix;
    } rows[] = {
        {0x00000000, 0},
        {0x80000000, 1},
        {0xFF000000, 8},
        {0xFFFFFF00, 24},
        {0xFFFFFFFC, 30},
        {0xFFFFFFFE, 31},
        {0xFFFFFFFF, 32},
        {0xFF00FF00, std::nullopt}, // 255.0.255.0
        {0x00FFFFFF, std::nullopt}, // ones at the bottom
        {0x00000001, std::nullopt},
        {0xFFFFFFFD, std::nullopt}, // one hole near the end
        {0x7FFFFFFF, std::nullopt}, // one hole at the top
        {0xFFFEFFFF, std::nullopt},
    };
    for (const Row& row : rows) {
        // Shows the mask as dotted decimal in a failure, since a bare integer such as 4278255360
        // would hardly be recognised as 255.0.255.0.
        SCOPED_TRACE(DottedQuad(row.netmask));
        EXPECT_EQ(NetmaskPrefix(row.netmask), row.prefix);
    }
}

// ---- The checks of a new address -----------------------------------------------------------------

struct CheckRow {
    // A plain pointer, so a text in these rows ends at its first zero byte. A case with a zero
    // byte inside has to call CheckNewAddress itself with a std::string, as the test of the texts
    // in the reason does.
    const char* ip;
    const char* netmask;
    AddressProblem problem;
    const char* reason; // the exact line the operator reads; empty when the address passes
};

// Runs rows through CheckNewAddress and compares the whole verdict. A row states the problem and
// the reason; what ok() and overridable must be follows from the problem, so a row cannot
// contradict the rule for them.
void ExpectVerdicts(const std::vector<CheckRow>& rows)
{
    for (const CheckRow& row : rows) {
        SCOPED_TRACE(std::string(row.ip) + " / " + row.netmask);
        const AddressVerdict verdict = CheckNewAddress(row.ip, row.netmask);
        EXPECT_EQ(verdict.problem, row.problem);
        // Compared as a whole line, so any change to the wording of a reason has to be made in the
        // rows too.
        EXPECT_EQ(verdict.reason, row.reason);
        EXPECT_EQ(verdict.ok(), row.problem == AddressProblem::None);
        // Three problems may be overridden. A new AddressProblem is expected to be not overridable
        // until it is added to this condition.
        EXPECT_EQ(verdict.overridable,
                  row.problem == AddressProblem::NetmaskTooShort || row.problem == AddressProblem::NetworkAddress
                      || row.problem == AddressProblem::BroadcastAddress);
    }
}

// One plain example per problem, plus an address that passes. NetmaskNoNeighbours, NetmaskTooShort
// and ThisNetwork have their rows in the tests further down.
TEST(CheckNewAddress, NamesEveryProblemWithItsReason)
{
    ExpectVerdicts({
        {"192.168.1.300", "255.255.255.0", AddressProblem::IpNotDottedQuad,
         "IP Address \"192.168.1.300\" is not a dotted-decimal IPv4 address (four numbers 0-255, as 192.168.1.20)"},
        {"192.168.1.20", "255.255.255", AddressProblem::NetmaskNotDottedQuad,
         "NetMask \"255.255.255\" is not a dotted-decimal IPv4 netmask (as 255.255.255.0)"},
        {"192.168.1.20", "255.0.255.0", AddressProblem::NetmaskNotContiguous,
         "NetMask 255.0.255.0 is not a valid netmask: its one bits are not contiguous (as in 255.255.255.0)"},
        {"0.0.0.0", "255.255.255.0", AddressProblem::Unspecified, "IP Address 0.0.0.0 is the unspecified address"},
        {"255.255.255.255", "255.255.255.0", AddressProblem::LimitedBroadcast,
         "IP Address 255.255.255.255 is the limited broadcast address"},
        {"127.0.0.5", "255.0.0.0", AddressProblem::Loopback,
         "IP Address 127.0.0.5 is a loopback address (127.0.0.0/8)"},
        {"224.0.0.1", "255.255.255.0", AddressProblem::Multicast,
         "IP Address 224.0.0.1 is a multicast address (224.0.0.0/4)"},
        {"240.0.0.1", "255.255.255.0", AddressProblem::Reserved,
         "IP Address 240.0.0.1 is a reserved address (240.0.0.0/4)"},
        {"192.168.1.0", "255.255.255.0", AddressProblem::NetworkAddress,
         "IP Address 192.168.1.0 is the network address of its subnet 192.168.1.0/24"},
        {"192.168.1.255", "255.255.255.0", AddressProblem::BroadcastAddress,
         "IP Address 192.168.1.255 is the broadcast address of its subnet 192.168.1.0/24"},
        {"192.168.1.20", "255.255.255.0", AddressProblem::None, ""},
    });
}

TEST(CheckNewAddress, RunsTheChecksInOrder)
{
    ExpectVerdicts({
        // Both texts bad: the address is named first.
        {"nonsense", "nonsense", AddressProblem::IpNotDottedQuad,
         "IP Address \"nonsense\" is not a dotted-decimal IPv4 address (four numbers 0-255, as 192.168.1.20)"},
        // The netmask before what the address is.
        {"0.0.0.0", "255.0.255.0", AddressProblem::NetmaskNotContiguous,
         "NetMask 255.0.255.0 is not a valid netmask: its one bits are not contiguous (as in 255.255.255.0)"},
        {"127.0.0.1", "255.255.255.256", AddressProblem::NetmaskNotDottedQuad,
         "NetMask \"255.255.255.256\" is not a dotted-decimal IPv4 netmask (as 255.255.255.0)"},
        // 0.0.0.0 is also the network address of 0.0.0.0/8, 255.255.255.255 the broadcast address
        // of every subnet: what they are comes first, and is not overridable.
        {"0.0.0.0", "255.0.0.0", AddressProblem::Unspecified, "IP Address 0.0.0.0 is the unspecified address"},
        {"255.255.255.255", "255.255.255.252", AddressProblem::LimitedBroadcast,
         "IP Address 255.255.255.255 is the limited broadcast address"},
        // 127.0.0.0 is also its /8's network address.
        {"127.0.0.0", "255.0.0.0", AddressProblem::Loopback, "IP Address 127.0.0.0 is a loopback address (127.0.0.0/8)"},
        {"224.0.0.255", "255.255.255.0", AddressProblem::Multicast,
         "IP Address 224.0.0.255 is a multicast address (224.0.0.0/4)"},
    });
}

TEST(CheckNewAddress, BoundariesOfTheRanges)
{
    ExpectVerdicts({
        {"126.255.255.254", "255.0.0.0", AddressProblem::None, ""},
        {"127.0.0.1", "255.0.0.0", AddressProblem::Loopback, "IP Address 127.0.0.1 is a loopback address (127.0.0.0/8)"},
        {"127.255.255.254", "255.255.255.0", AddressProblem::Loopback,
         "IP Address 127.255.255.254 is a loopback address (127.0.0.0/8)"},
        {"128.0.0.1", "255.255.0.0", AddressProblem::None, ""},
        {"223.255.255.254", "255.255.255.0", AddressProblem::None, ""},
        {"223.255.255.255", "255.255.255.254", AddressProblem::None, ""},
        {"224.0.0.0", "255.255.255.254", AddressProblem::Multicast,
         "IP Address 224.0.0.0 is a multicast address (224.0.0.0/4)"},
        {"239.255.255.255", "255.255.255.254", AddressProblem::Multicast,
         "IP Address 239.255.255.255 is a multicast address (224.0.0.0/4)"},
        {"240.0.0.0", "255.255.255.254", AddressProblem::Reserved,
         "IP Address 240.0.0.0 is a reserved address (240.0.0.0/4)"},
        {"255.255.255.254", "255.255.255.254", AddressProblem::Reserved,
         "IP Address 255.255.255.254 is a reserved address (240.0.0.0/4)"},
        {"0.0.0.1", "255.255.255.254", AddressProblem::ThisNetwork,
         "IP Address 0.0.0.1 is in \"this network\" (0.0.0.0/8), which no host may hold"},
        {"1.0.0.1", "255.255.255.254", AddressProblem::None, ""},
    });
}

TEST(CheckNewAddress, NetworkAndBroadcastAddressesUpToSlash30)
{
    ExpectVerdicts({
        // /30: two host addresses between its network and broadcast address.
        {"192.168.1.4", "255.255.255.252", AddressProblem::NetworkAddress,
         "IP Address 192.168.1.4 is the network address of its subnet 192.168.1.4/30"},
        {"192.168.1.5", "255.255.255.252", AddressProblem::None, ""},
        {"192.168.1.6", "255.255.255.252", AddressProblem::None, ""},
        {"192.168.1.7", "255.255.255.252", AddressProblem::BroadcastAddress,
         "IP Address 192.168.1.7 is the broadcast address of its subnet 192.168.1.4/30"},
        // A /31 has neither.
        {"192.168.1.4", "255.255.255.254", AddressProblem::None, ""},
        {"192.168.1.5", "255.255.255.254", AddressProblem::None, ""},
        // Wider subnets: the first and last address of the block, whatever the octets look like.
        {"10.0.0.0", "255.0.0.0", AddressProblem::NetworkAddress,
         "IP Address 10.0.0.0 is the network address of its subnet 10.0.0.0/8"},
        {"10.255.255.255", "255.0.0.0", AddressProblem::BroadcastAddress,
         "IP Address 10.255.255.255 is the broadcast address of its subnet 10.0.0.0/8"},
        {"10.1.0.0", "255.0.0.0", AddressProblem::None, ""},
        {"172.16.1.255", "255.255.252.0", AddressProblem::None, ""},
        {"172.16.2.0", "255.255.252.0", AddressProblem::None, ""},
        {"172.16.7.255", "255.255.252.0", AddressProblem::BroadcastAddress,
         "IP Address 172.16.7.255 is the broadcast address of its subnet 172.16.4.0/22"},
        {"192.168.1.128", "255.255.255.128", AddressProblem::NetworkAddress,
         "IP Address 192.168.1.128 is the network address of its subnet 192.168.1.128/25"},
    });
}

// A netmask with which the device reaches no one is refused as a non-contiguous one is; one of /1
// to /7 is sent only when forced; /8 to /31 pass.
TEST(CheckNewAddress, NetmasksOfNoLinkAndOfTooLargeALink)
{
    // The two netmask rules stand at different places in the order. /0 and /32 are refused before
    // the address is looked at, but /1 to /7 after it: a short netmask can be overridden, so if it
    // were reported first, forcing it would also let a loopback address through.
    ExpectVerdicts({
        {"10.1.2.3", "0.0.0.0", AddressProblem::NetmaskNoNeighbours,
         "NetMask 0.0.0.0 is not a valid netmask: with /0 the device reaches no one on its link (use a prefix of /8 "
         "to /31, as 255.255.255.0)"},
        {"192.168.1.20", "255.255.255.255", AddressProblem::NetmaskNoNeighbours,
         "NetMask 255.255.255.255 is not a valid netmask: with /32 the device reaches no one on its link (use a "
         "prefix of /8 to /31, as 255.255.255.0)"},
        // Before what the address is, as every netmask problem.
        {"127.0.0.1", "255.255.255.255", AddressProblem::NetmaskNoNeighbours,
         "NetMask 255.255.255.255 is not a valid netmask: with /32 the device reaches no one on its link (use a "
         "prefix of /8 to /31, as 255.255.255.0)"},
        {"192.168.1.20", "128.0.0.0", AddressProblem::NetmaskTooShort,
         "NetMask 128.0.0.0 is a netmask of /1, a subnet larger than any link (as 255.0.0.0 is /8)"},
        {"10.1.2.3", "254.0.0.0", AddressProblem::NetmaskTooShort,
         "NetMask 254.0.0.0 is a netmask of /7, a subnet larger than any link (as 255.0.0.0 is /8)"},
        // What the address is comes first: that is never sent, forced or not.
        {"127.0.0.1", "128.0.0.0", AddressProblem::Loopback, "IP Address 127.0.0.1 is a loopback address (127.0.0.0/8)"},
        {"0.1.2.3", "254.0.0.0", AddressProblem::ThisNetwork,
         "IP Address 0.1.2.3 is in \"this network\" (0.0.0.0/8), which no host may hold"},
        {"10.1.2.3", "255.0.0.0", AddressProblem::None, ""},
        {"10.1.2.3", "255.255.255.254", AddressProblem::None, ""},
    });
}

// Every prefix length, in order: which are refused, which only unless forced.
TEST(CheckNewAddress, EveryPrefixLength)
{
    for (int prefix = 0; prefix <= 32; ++prefix) {
        SCOPED_TRACE(prefix);
        // Prefix 0 is set apart because shifting a 32-bit value by 32 is undefined in C++. For
        // prefix 24 the shift is by 8 and gives 0xFFFFFF00.
        const uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
        // 10.1.2.2 is no subnet's network or broadcast address from /8 to /30.
        const AddressVerdict verdict = CheckNewAddress("10.1.2.2", DottedQuad(mask));
        // Mirrors the ranges: 0 and 32 reach no neighbours, 1 to 7 are too short, 8 to 31 pass.
        // The ends are tested first, as 0 would otherwise fall under "below 8".
        const AddressProblem expected = prefix == 0 || prefix == 32 ? AddressProblem::NetmaskNoNeighbours
            : prefix < 8                                            ? AddressProblem::NetmaskTooShort
                                                                    : AddressProblem::None;
        EXPECT_EQ(verdict.problem, expected);
        EXPECT_EQ(verdict.overridable, expected == AddressProblem::NetmaskTooShort);
    }
}

// A refused text is quoted in the reason, so it must not be able to break the line or blur where
// the quotes end. Line ends and bytes beyond ASCII are written as \x and two hex digits, and a
// quote or backslash gets a backslash before it. The doubled backslashes in the rows are C++
// escaping: \\x0A stands for the four characters \x0A.
TEST(CheckNewAddress, TextsInTheReasonStayOnOneLine)
{
    ExpectVerdicts({
        {"192.168.1.2\n", "255.255.255.0", AddressProblem::IpNotDottedQuad,
         "IP Address \"192.168.1.2\\x0A\" is not a dotted-decimal IPv4 address (four numbers 0-255, as 192.168.1.20)"},
        {"", "255.255.255.0", AddressProblem::IpNotDottedQuad,
         "IP Address \"\" is not a dotted-decimal IPv4 address (four numbers 0-255, as 192.168.1.20)"},
        {"10.0.0.1", "255.\"255\\.0", AddressProblem::NetmaskNotDottedQuad,
         "NetMask \"255.\\\"255\\\\.0\" is not a dotted-decimal IPv4 netmask (as 255.255.255.0)"},
        {"10.0.0.1", "255.255.255.0\xC3\xA9", AddressProblem::NetmaskNotDottedQuad,
         "NetMask \"255.255.255.0\\xC3\\xA9\" is not a dotted-decimal IPv4 netmask (as 255.255.255.0)"},
        {"010.0.0.1", "255.0.0.0", AddressProblem::IpNotDottedQuad,
         "IP Address \"010.0.0.1\" is not a dotted-decimal IPv4 address (four numbers 0-255, as 192.168.1.20)"},
    });
    // A zero byte inside is shown, not cut off there.
    const AddressVerdict verdict = CheckNewAddress("10.0.0.1\0x"s, "255.0.0.0");
    EXPECT_EQ(verdict.problem, AddressProblem::IpNotDottedQuad);
    // The zero byte becomes \x00 and the x after it follows unchanged, hence \x00x.
    EXPECT_EQ(verdict.reason,
              "IP Address \"10.0.0.1\\x00x\" is not a dotted-decimal IPv4 address (four numbers 0-255, as 192.168.1.20)");
}

// ---- MAC texts -----------------------------------------------------------------------------------

TEST(NormalizeMacText, TakesTheFormsOperatorsTypeAndRefusesTheRest)
{
    // An accepted text comes out as twelve upper-case digits without separators, so different
    // spellings of one MAC compare equal. Accepted are bare digits, or six pairs joined throughout
    // by colons or throughout by dashes.
    struct Row {
        const char* name;
        // Some refused rows have the length of a valid form, so a length check alone would not
        // stop them: "020:00:00:00:00:1" has 17 characters, like six pairs with colons. The row
        // with the zero byte has 12. Its literal is split after \0 because the digits that follow
        // would otherwise be read as part of the octal escape.
        std::string text;
        std::optional<std::string> mac;
    } rows[] = {
        {"12 upper-case digits", "020000000001", "020000000001"},
        {"12 lower-case digits", "00a0c9ab12ef", "00A0C9AB12EF"},
        {"mixed case", "00A0c9Ab12eF", "00A0C9AB12EF"},
        {"colons, as ip link prints", "02:00:00:00:00:01", "020000000001"},
        {"colons, lower case", "aa:bb:cc:dd:ee:ff", "AABBCCDDEEFF"},
        {"dashes", "02-00-00-00-00-01", "020000000001"},
        {"dashes, mixed case", "0a-0B-0c-0D-0e-0F", "0A0B0C0D0E0F"},
        {"empty", "", std::nullopt},
        {"11 digits", "02000000000", std::nullopt},
        {"13 digits", "0200000000011", std::nullopt},
        {"a letter past f", "02000000000g", std::nullopt},
        {"a letter past F", "02:00:00:00:00:0G", std::nullopt},
        {"mixed separators", "02:00-00:00:00:01", std::nullopt},
        {"dash then colons", "02-00:00:00:00:01", std::nullopt},
        {"dots", "02.00.00.00.00.01", std::nullopt},
        {"Cisco groups of four", "0200.0000.0001", std::nullopt},
        {"single-digit groups", "2:0:0:0:0:1", std::nullopt},
        {"a group of three", "020:00:00:00:00:1", std::nullopt},
        {"a trailing separator", "02:00:00:00:00:01:", std::nullopt},
        {"a leading separator", ":02:00:00:00:00:01", std::nullopt},
        {"seven pairs", "02:00:00:00:00:01:02", std::nullopt},
        {"spaces", "02 00 00 00 00 01", std::nullopt},
        {"a trailing space", "020000000001 ", std::nullopt},
        {"a zero byte inside", "02000000\0" "001"s, std::nullopt},
        {"0x prefix", "0x020000000001", std::nullopt},
        {"separator where a digit goes", "02:0::00:00:00:01", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Compares the optionals themselves, so a refused text must give no value at all, not an
        // empty or partly converted string.
        EXPECT_EQ(NormalizeMacText(row.text), row.mac);
    }
}

} // namespace
} // namespace morv
