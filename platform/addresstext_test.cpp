// SPDX-License-Identifier: Apache-2.0
// The readers and writers of address texts, and the words that refuse one.
#include "platform/addresstext.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <functional>
#include <string>

namespace morv {
namespace {

using namespace std::string_literals;

TEST(ParseDottedQuad, ReadsBothFormsAsTheTablesSay)
{
    struct Row {
        std::string text;
        std::optional<uint32_t> plain;
        std::optional<uint32_t> leadingZeros;
    };
    const Row rows[] = {
        {"0.0.0.0", 0u, 0u},
        {"192.168.1.2", 0xC0A80102u, 0xC0A80102u},
        {"255.255.255.255", 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"9.255.0.1", 0x09FF0001u, 0x09FF0001u},
        {"10.0.0.010", std::nullopt, 0x0A00000Au},
        {"00.1.2.3", std::nullopt, 0x00010203u},
        {"1.2.3.0004", std::nullopt, std::nullopt},
        {"256.0.0.1", std::nullopt, std::nullopt},
        {"1.2.3.1000", std::nullopt, std::nullopt},
        {"1.2.3", std::nullopt, std::nullopt},
        {"1.2.3.4.5", std::nullopt, std::nullopt},
        {"1..2.3", std::nullopt, std::nullopt},
        {"1.2.3.", std::nullopt, std::nullopt},
        {".1.2.3", std::nullopt, std::nullopt},
        {"1.2.3.4 ", std::nullopt, std::nullopt},
        {" 1.2.3.4", std::nullopt, std::nullopt},
        {"+1.2.3.4", std::nullopt, std::nullopt},
        {"0x1.2.3.4", std::nullopt, std::nullopt},
        {"16909060", std::nullopt, std::nullopt},
        {"a.b.c.d", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"1.2.3.4\0"s, std::nullopt, std::nullopt},
        {"1.2.3.4\0.5"s, std::nullopt, std::nullopt},
        {"1.2.3.\xC2\xB9", std::nullopt, std::nullopt}, // a superscript one in UTF-8
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // Called without a form, the reader has to behave as Plain, so both calls share one
        // expected value.
        EXPECT_EQ(ParseDottedQuad(row.text), row.plain);
        EXPECT_EQ(ParseDottedQuad(row.text, DottedQuadForm::Plain), row.plain);
        EXPECT_EQ(ParseDottedQuad(row.text, DottedQuadForm::LeadingZeros), row.leadingZeros);
    }
}

// The plain form is exactly what inet_pton takes for AF_INET: every text of up to seven characters
// from digits and dots around the limits, and some longer ones, read both ways.
TEST(ParseDottedQuad, PlainFormAgreesWithInetPton)
{
    // Digits that build fields on both sides of 255 and with leading zeros, the dot, and x as a
    // character that belongs to no address.
    const std::string alphabet = "0125.9x";
    // A failed ASSERT returns from this lambda only, so the walk goes on with the next text.
    // c_str() hands inet_pton the whole text because none of the texts tried here contains a NUL.
    auto agree = [](const std::string& text) {
        in_addr address{};
        const bool pton = inet_pton(AF_INET, text.c_str(), &address) == 1;
        const std::optional<uint32_t> ours = ParseDottedQuad(text);
        ASSERT_EQ(ours.has_value(), pton) << "'" << text << "'";
        // The address is filled in only on success, and in network order, hence ntohl before
        // comparing.
        if (pton) {
            ASSERT_EQ(*ours, ntohl(address.s_addr)) << "'" << text << "'";
        }
    };
    std::string text;
    // Every text of length 0..7 over the alphabet: 7^7 texts at the longest.
    std::function<void(size_t)> grow = [&](size_t left) {
        // Checking before going deeper covers each shorter text once, on the way to the longer
        // ones.
        agree(text);
        if (left == 0)
            return;
        for (const char c : alphabet) {
            // One shared string is extended and restored around the call, so each level finds its
            // own prefix unchanged.
            text.push_back(c);
            grow(left - 1);
            text.pop_back();
        }
    };
    grow(7);
    for (const char* longer : {"255.255.255.255", "255.255.255.256", "199.200.249.250", "1.22.133.244",
                               "01.22.133.244", "1.22.133.2440", "100.100.100.100.", "10.20.30.40"})
        agree(longer);
}

TEST(DottedQuad, WritesWhatTheReaderReadsBackAsInetNtopDoes)
{
    // Covers both ends of the range and fields of one, two and three digits: 0x00FF0A63 is
    // 0.255.10.99.
    for (const uint32_t address : {0u, 1u, 0x7F000001u, 0x0A00000Au, 0xC0A80102u, 0x09FF0001u, 0x64646464u,
                                   0xFFFFFFFFu, 0x00FF0A63u}) {
        SCOPED_TRACE(address);
        // inet_ntop reads the address in network order, while DottedQuad takes the host number.
        const in_addr raw{htonl(address)};
        char expected[INET_ADDRSTRLEN] = {};
        ASSERT_NE(inet_ntop(AF_INET, &raw, expected, sizeof expected), nullptr);
        const std::string text = DottedQuad(address);
        EXPECT_EQ(text, expected);
        EXPECT_LE(text.size(), DottedQuadMaxChars);
        EXPECT_EQ(ParseDottedQuad(text), address);
    }
}

TEST(DottedQuadRefusal, NamesTheFieldAndWhatItWasToBe)
{
    // The caller's words, with the quoted value in them, open the sentence unchanged; the role
    // picks the noun and the example.
    EXPECT_EQ(DottedQuadRefusal("IP Address \"1.2.3\"", DottedQuadRole::Address),
              "IP Address \"1.2.3\" is not a dotted-decimal IPv4 address (four numbers 0-255, as 192.168.1.20)");
    EXPECT_EQ(DottedQuadRefusal("NetMask \"x\"", DottedQuadRole::Netmask),
              "NetMask \"x\" is not a dotted-decimal IPv4 netmask (as 255.255.255.0)");
}

TEST(ParseMacDigits, TakesExactlyTwelveHexadecimalDigits)
{
    using Mac = std::array<uint8_t, 6>;
    struct Row {
        std::string text;
        std::optional<Mac> mac;
    };
    // The rows with a space and with a NUL are twelve characters long, so it is the character and
    // not the length that refuses them. The NUL literal is split in two because \0 followed by 23
    // would be read as the single octal escape \023.
    const Row rows[] = {
        {"00A0C9123456", Mac{0x00, 0xA0, 0xC9, 0x12, 0x34, 0x56}},
        {"00a0c9fFfF0f", Mac{0x00, 0xA0, 0xC9, 0xFF, 0xFF, 0x0F}},
        {"00A0C912345", std::nullopt},
        {"00A0C91234567", std::nullopt},
        {"00:A0:C9:12:34:56", std::nullopt},
        {"00A0C912345G", std::nullopt},
        {"00A0C9 23456", std::nullopt},
        {"00A0C9\0" "23456"s, std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(ParseMacDigits(row.text), row.mac);
    }
}

TEST(NormalizeMacText, GivesTwelveUpperCaseDigitsForEveryFormItTakes)
{
    struct Row {
        std::string text;
        std::optional<std::string> mac;
    };
    // One kind of separator has to be used throughout, between full pairs: mixed separators, dots,
    // a missing separator and single digits are all refused. The row ending in NUL has a valid
    // 17-character form before it.
    const Row rows[] = {
        {"02000000000a", "02000000000A"},
        {"02:00:00:00:00:0a", "02000000000A"},
        {"02-00-00-00-00-0A", "02000000000A"},
        {"02:00-00:00:00:0a", std::nullopt},
        {"02.00.00.00.00.0a", std::nullopt},
        {"0200:00:00:00:0a", std::nullopt},
        {"2:0:0:0:0:a", std::nullopt},
        {"02:00:00:00:00:0g", std::nullopt},
        {"02:00:00:00:00:0a\0"s, std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(NormalizeMacText(row.text), row.mac);
    }
}

TEST(MacTextRefusal, NamesTheFormsTaken)
{
    EXPECT_EQ(MacTextRefusal("MAC Address 'xyz'"),
              "MAC Address 'xyz' is neither 12 hexadecimal digits nor six pairs of them separated by colons or dashes");
    // The same forms are worded once more for use outside a refusal, so a new form has to be added
    // to both texts.
    EXPECT_EQ(MacTextForms, "12 hexadecimal digits, or six pairs of them separated by colons or dashes");
}

} // namespace
} // namespace morv
