// SPDX-License-Identifier: Apache-2.0
#include "snmp/ber.h"

#include "tests/support/bytes.h"
#include "tests/support/prefixes.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace morv::snmp {
namespace {

using Bytes = std::vector<uint8_t>;
using test::ExactHeapCopy;
using test::ForEveryPrefix;
using test::Hex;

// ---- Lengths -------------------------------------------------------------------------------

struct LengthRow {
    uint16_t length;
    // The whole expected encoding as hex text. Its size in octets is also the exact room the build
    // gets.
    const char* encoded;
};

// Values lie on both sides of each change of form: 127 is the last in one octet, 128 the first
// behind 81, 256 the first behind 82. 8164 is 1F E4 in hex, so a swap of the two length octets
// would show.
const LengthRow kLengths[] = {
    {0, "00"},       {1, "01"},          {127, "7F"},        {128, "81 80"},
    {255, "81 FF"},  {256, "82 01 00"},  {8164, "82 1F E4"}, {65535, "82 FF FF"},
};

TEST(BerLength, BuildsAndParsesTheShortestForm)
{
    for (const auto& row : kLengths) {
        SCOPED_TRACE(row.length);
        const Bytes expected = Hex(row.encoded);
        const uint16_t size = static_cast<uint16_t>(expected.size());

        // Exactly the octets needed and no slack, so a memory checker can see a write past the
        // end.
        auto out = std::make_unique<uint8_t[]>(size);
        uint16_t counter = size;
        uint8_t* end = BerBuildLength(out.get(), counter, row.length);
        ASSERT_EQ(end, out.get() + size);
        EXPECT_EQ(counter, 0);
        EXPECT_EQ(Bytes(out.get(), out.get() + size), expected);

        // For a one-octet length this leaves a counter of 0; for 82 01 00 it leaves 2, enough for
        // a shorter form but not for this one.
        counter = static_cast<uint16_t>(size - 1);
        EXPECT_EQ(BerBuildLength(out.get(), counter, row.length), nullptr) << "one octet short";

        auto in = ExactHeapCopy(expected, size);
        // 57005 is the length of no row, so a parse that returns a position without storing the
        // length is noticed.
        uint32_t parsed = 0xDEAD;
        EXPECT_EQ(BerParseLength(in.get(), size, parsed), in.get() + size);
        EXPECT_EQ(parsed, row.length);
        // The first octet says how many must follow: 82 01 announces two length octets and brings
        // one, so the parse has to give null instead of a length made from what is there.
        ForEveryPrefix(expected, [&](std::span<const uint8_t> cut) {
            EXPECT_EQ(BerParseLength(cut.data(), static_cast<uint16_t>(cut.size()), parsed), nullptr);
        });
    }
}

// The low seven bits of a long form's first octet count the length octets: 80 gives 0, 85 gives 5
// and FF gives 127, all outside the 1 to 4 that readLength takes. The length itself is not
// compared with the octets behind it here, so 4294967295 is a valid result; readElement is where
// the content has to fit.
TEST(BerLength, ParseRefusesIndefiniteAndOverlongForms)
{
    struct Row {
        const char* octets;
        bool ok;
        // Compared only when ok is true; the 0 of a refused row is not looked at.
        uint32_t length;
    } rows[] = {
        {"80", false, 0},                    // indefinite
        {"85 00 00 00 00 00", false, 0},     // five length octets
        {"FF 00 00 00 00 00", false, 0},
        {"84 00 00 01 00", true, 256},       // long form need not be shortest
        {"84 FF FF FF FF", true, 0xFFFFFFFFu},
        {"81 05", true, 5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.octets);
        const Bytes bytes = Hex(row.octets);
        auto in = ExactHeapCopy(bytes, bytes.size());
        uint32_t length = 0;
        const uint8_t* end = BerParseLength(in.get(), static_cast<uint16_t>(bytes.size()), length);
        if (row.ok) {
            EXPECT_EQ(end, in.get() + bytes.size());
            EXPECT_EQ(length, row.length);
        } else {
            EXPECT_EQ(end, nullptr);
        }
    }
}

// ---- Headers -------------------------------------------------------------------------------

TEST(BerHeader, ParseSetsTheCounterToTheContent)
{
    // Two header octets and three of content. The counter goes from 5 to 3, the content length,
    // and not to what is left behind the element as in the other parse routines.
    const Bytes bytes = Hex("30 03 02 01 05");
    auto in = ExactHeapCopy(bytes, bytes.size());
    uint16_t counter = 5;
    uint8_t identifier = 0;
    EXPECT_EQ(BerParseHeader(in.get(), counter, identifier), in.get() + 2);
    EXPECT_EQ(identifier, 0x30);
    EXPECT_EQ(counter, 3);

    // All five octets are still in memory, but a counter of 4 leaves two behind the header where
    // the length asks for three. The counter alone decides.
    counter = 4;
    EXPECT_EQ(BerParseHeader(in.get(), counter, identifier), nullptr);
    ForEveryPrefix(bytes, [&](std::span<const uint8_t> cut) {
        // Given anew for each cut, because the counter is also an output and has no meaning after
        // a failure.
        counter = static_cast<uint16_t>(cut.size());
        EXPECT_EQ(BerParseHeader(cut.data(), counter, identifier), nullptr);
    });
}

// 1F, 3F and 9F differ in their top three bits but share the low five, which are all that the tag
// check looks at. For 84 FF FF FF FF, adding the six header octets in 32 bits would give 5,
// seemingly within the counter of 7. For 84 00 01 00 00, a length of 65536 cut to 16 bits would
// pass as empty content.
TEST(BerHeader, ParseRefusesHighTagNumbersAndOversizeLengths)
{
    const char* rows[] = {
        "1F 00", "3F 00", "9F 00",            // high-tag-number form
        "30 84 FF FF FF FF 00",               // a length near 2^32 must not wrap
        "30 84 00 01 00 00 00",               // more than the counter can hold
        "30 80 00 00",                        // indefinite
        "30 81",                              // length octets cut off
    };
    for (const char* row : rows) {
        SCOPED_TRACE(row);
        const Bytes bytes = Hex(row);
        auto in = ExactHeapCopy(bytes, bytes.size());
        uint16_t counter = static_cast<uint16_t>(bytes.size());
        uint8_t identifier = 0;
        EXPECT_EQ(BerParseHeader(in.get(), counter, identifier), nullptr);
    }
}

TEST(BerHeader, BuildChecksRoomForIdentifierAndLength)
{
    uint8_t out[4] = {};
    uint16_t counter = 0;
    EXPECT_EQ(BerBuildHeader(out, counter, 0x30, 0), nullptr);
    // Two octets would do for a content below 128, but 300 is above 255 and takes 82 and two more
    // octets behind the identifier.
    counter = 2;
    EXPECT_EQ(BerBuildHeader(out, counter, 0xA2, 300), nullptr) << "needs four octets";
    // Success with no room left for the 300 content octets: the build checks only the header's own
    // size, and whoever writes the content has to check the rest.
    counter = 4;
    EXPECT_EQ(BerBuildHeader(out, counter, 0xA2, 300), out + 4);
    EXPECT_EQ(counter, 0);
    EXPECT_EQ(Bytes(out, out + 4), Hex("A2 82 01 2C"));
}

// ---- Integers ------------------------------------------------------------------------------

struct IntegerRow {
    uint8_t identifier;
    // 64 bits wide so that one column holds both -2147483648 and 4294967295.
    int64_t value; // taken to 32 bits
    const char* encoded;
};

// The pairs around 127 and -128 show when an octet can go. 128 keeps its 00 because 80 alone would
// read as -128, and -129 keeps its FF because 7F alone would read as 127. -128 itself needs only
// 80, since its top bit already carries the sign.
const IntegerRow kIntegers[] = {
    {0x02, 0, "02 01 00"},
    {0x02, 127, "02 01 7F"},
    {0x02, 128, "02 02 00 80"},
    {0x02, 255, "02 02 00 FF"},
    {0x02, 256, "02 02 01 00"},
    {0x02, 65535, "02 03 00 FF FF"},
    {0x02, -1, "02 01 FF"},
    {0x02, -128, "02 01 80"},
    {0x02, -129, "02 02 FF 7F"},
    {0x02, 2147483647, "02 04 7F FF FF FF"},
    {0x02, -2147483648LL, "02 04 80 00 00 00"},
    {0x41, 4294967295LL, "41 01 FF"},        // Counter: signed rule, same 32 bits
    {0x41, 2147483648LL, "41 04 80 00 00 00"},
    {0x43, 12345, "43 02 30 39"},
};

TEST(BerInteger, BuildsAndParsesTheShortestTwosComplement)
{
    for (const auto& row : kIntegers) {
        SCOPED_TRACE(row.encoded);
        const Bytes expected = Hex(row.encoded);
        const uint16_t size = static_cast<uint16_t>(expected.size());
        // Cut to 32 bits first, then taken as signed: 4294967295 becomes FF FF FF FF and so -1,
        // which is why its row expects a single FF.
        const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(row.value));

        auto out = std::make_unique<uint8_t[]>(size);
        uint16_t counter = size;
        ASSERT_EQ(BerBuildInteger(out.get(), counter, row.identifier, value, 4), out.get() + size);
        EXPECT_EQ(counter, 0);
        EXPECT_EQ(Bytes(out.get(), out.get() + size), expected);
        counter = static_cast<uint16_t>(size - 1);
        EXPECT_EQ(BerBuildInteger(out.get(), counter, row.identifier, value, 4), nullptr);

        auto in = ExactHeapCopy(expected, size);
        // Seven more octets than the buffer has, so the parse must stop by the element's own
        // length and leave exactly 7 in the counter.
        counter = static_cast<uint16_t>(size + 7);
        uint8_t identifier = 0;
        // No row has this value, and its mixed bits would show if the old content of the output
        // got into the result.
        int32_t parsed = 0x5A5A5A5A;
        ASSERT_EQ(BerParseInteger(in.get(), counter, identifier, parsed, 4), in.get() + size);
        EXPECT_EQ(counter, 7) << "the element's whole size is charged";
        EXPECT_EQ(identifier, row.identifier);
        EXPECT_EQ(parsed, value);
        ForEveryPrefix(expected, [&](std::span<const uint8_t> cut) {
            counter = static_cast<uint16_t>(cut.size());
            EXPECT_EQ(BerParseInteger(cut.data(), counter, identifier, parsed, 4), nullptr);
        });
    }
}

// A value whose top bit is set in its first octet gains a 00: 128 becomes 00 80, and 2147483648
// takes five octets. FF800000 starts with nine equal bits, the case where the signed build drops
// an octet and would send 80 00 00; the unsigned build drops only zeros and must keep all four
// behind the 00.
TEST(BerInteger, UnsignedBuildKeepsCountersNonNegative)
{
    struct Row {
        uint8_t identifier;
        uint32_t value;
        const char* encoded;
    } rows[] = {
        {0x41, 0, "41 01 00"},
        {0x41, 127, "41 01 7F"},
        {0x42, 128, "42 02 00 80"},
        {0x43, 65535, "43 03 00 FF FF"},
        {0x41, 2147483647u, "41 04 7F FF FF FF"},
        {0x42, 2147483648u, "42 05 00 80 00 00 00"},
        {0x41, 4294967295u, "41 05 00 FF FF FF FF"}, // not 41 01 FF, which peers read as 255
        {0x43, 0xFF800000u, "43 05 00 FF 80 00 00"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.encoded);
        const Bytes expected = Hex(row.encoded);
        const uint16_t size = static_cast<uint16_t>(expected.size());
        auto out = std::make_unique<uint8_t[]>(size);
        uint16_t counter = size;
        ASSERT_EQ(BerBuildUnsigned(out.get(), counter, row.identifier, row.value, 4), out.get() + size);
        EXPECT_EQ(counter, 0);
        EXPECT_EQ(Bytes(out.get(), out.get() + size), expected);
        counter = static_cast<uint16_t>(size - 1);
        EXPECT_EQ(BerBuildUnsigned(out.get(), counter, row.identifier, row.value, 4), nullptr);
        counter = size;
        // The room is enough again, so the width of 8 is the only reason to refuse.
        EXPECT_EQ(BerBuildUnsigned(out.get(), counter, row.identifier, row.value, 8), nullptr);

        // The integer parse gives the same 32 bits back.
        counter = size;
        uint8_t identifier = 0;
        int32_t parsed = 0;
        ASSERT_EQ(BerParseInteger(out.get(), counter, identifier, parsed, 4), out.get() + size);
        // Compared as unsigned, because the parse hands 4294967295 back as -1.
        EXPECT_EQ(static_cast<uint32_t>(parsed), row.value);
    }
}

// The parse starts from all zeros or all ones, by the top bit of the first content octet, and
// shifts the octets in. FF 7F therefore becomes FF FF FF 7F, which is -129, while 12 34 56 78 9A
// BC pushes 12 and 34 out at the top. 81 00 is a valid long form of length 0, so it gets past the
// length and is refused as empty content.
TEST(BerInteger, ParseKeepsTheLastFourOctetsAndRefusesEmptyContent)
{
    struct Row {
        const char* octets;
        bool ok;
        // The expected result as a bit pattern, whatever its sign; read only when ok is true.
        uint32_t bits;
    } rows[] = {
        {"02 05 00 FF FF FF FF", true, 0xFFFFFFFFu},
        {"02 02 FF 7F", true, static_cast<uint32_t>(-129)},
        {"02 06 12 34 56 78 9A BC", true, 0x56789ABCu},
        {"41 05 00 80 00 00 00", true, 0x80000000u},
        {"02 00", false, 0},       // no content octets (X.690 8.3.1)
        {"02 81 00", false, 0},
        {"02 80 00", false, 0},    // indefinite
        {"02 03 01 02", false, 0}, // content cut off
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.octets);
        const Bytes bytes = Hex(row.octets);
        auto in = ExactHeapCopy(bytes, bytes.size());
        uint16_t counter = static_cast<uint16_t>(bytes.size());
        uint8_t identifier = 0;
        int32_t value = 0;
        const uint8_t* end = BerParseInteger(in.get(), counter, identifier, value, 4);
        if (row.ok) {
            EXPECT_EQ(end, in.get() + bytes.size());
            EXPECT_EQ(static_cast<uint32_t>(value), row.bits);
            // Octets shifted out of the value are charged as well: the eight-octet row takes 8 off
            // the counter although only four octets are kept.
            EXPECT_EQ(counter, 0);
        } else {
            EXPECT_EQ(end, nullptr);
        }
    }
}

TEST(BerInteger, WidthOtherThanFourFails)
{
    const Bytes bytes = Hex("02 01 05");
    // Left unset on purpose: the width check comes before any octet is written.
    uint8_t out[8];
    for (size_t width : {size_t{0}, size_t{1}, size_t{2}, size_t{8}}) {
        SCOPED_TRACE(width);
        uint16_t counter = 3;
        uint8_t identifier = 0;
        int32_t value = 0;
        EXPECT_EQ(BerParseInteger(bytes.data(), counter, identifier, value, width), nullptr);
        // Eight octets are more than the longest integer element of six, so a refusal can only
        // come from the width.
        counter = sizeof out;
        EXPECT_EQ(BerBuildInteger(out, counter, 0x02, value, width), nullptr);
    }
}

// ---- Strings -------------------------------------------------------------------------------

TEST(BerString, BuildsAndParsesEveryLengthForm)
{
    // 127 and 128, then 255 and 256, sit on the two changes of length form; 8000 goes well past
    // the last one.
    for (size_t count : {size_t{0}, size_t{1}, size_t{6}, size_t{127}, size_t{128}, size_t{200},
                         size_t{255}, size_t{256}, size_t{8000}}) {
        SCOPED_TRACE(count);
        Bytes octets(count);
        // Neighbours differ by 7 and the pattern repeats only after 256 octets, so a copy that is
        // shifted or stuck on one octet does not compare equal.
        for (size_t i = 0; i < count; ++i)
            octets[i] = static_cast<uint8_t>(i * 7 + 1);
        // Worked out here and not taken from BerLengthSize, so a mistake there cannot hide itself:
        // 200 octets need a header of 3 and a total of 203.
        const uint16_t headerSize = count < 128 ? 2 : (count < 256 ? 3 : 4);
        const uint16_t size = static_cast<uint16_t>(headerSize + count);

        auto out = std::make_unique<uint8_t[]>(size);
        uint16_t counter = size;
        // For a count of 0 data() may be null, which the build accepts because it asks for a
        // source only when there are octets to copy.
        ASSERT_EQ(BerBuildString(out.get(), counter, 0x04, octets.data(), static_cast<uint16_t>(count)),
                  out.get() + size);
        EXPECT_EQ(counter, 0);
        EXPECT_EQ(out[0], 0x04);
        EXPECT_EQ(Bytes(out.get() + headerSize, out.get() + size), octets);
        // With content to write, the header still fits and it is the last content octet that lacks
        // room; with a count of 0 it is the length octet.
        counter = static_cast<uint16_t>(size - 1);
        EXPECT_EQ(BerBuildString(out.get(), counter, 0x04, octets.data(), static_cast<uint16_t>(count)),
                  nullptr);

        // The refused build may have written some octets again, but the same ones in the same
        // places, so out still holds the complete encoding.
        const Bytes encoded(out.get(), out.get() + size);
        auto in = ExactHeapCopy(encoded, size);
        // One place more than the capacity passed below, marked with EE, so a write past that
        // capacity shows.
        Bytes buffer(count + 1, 0xEE);
        // Exactly the content's size: a capacity equal to the content has to be enough.
        uint16_t length = static_cast<uint16_t>(count);
        counter = size;
        uint8_t identifier = 0;
        ASSERT_EQ(BerParseString(in.get(), counter, identifier, buffer.data(), length), in.get() + size);
        EXPECT_EQ(length, count);
        EXPECT_EQ(counter, 0);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(count)), octets);
        EXPECT_EQ(buffer[count], 0xEE) << "no terminator is added";

        ForEveryPrefix(encoded, [&](std::span<const uint8_t> cut) {
            counter = static_cast<uint16_t>(cut.size());
            // Reset as well, since length is capacity on the way in and result on the way out. The
            // buffer is large enough, so the missing octets are the only cause of failure.
            length = static_cast<uint16_t>(count);
            EXPECT_EQ(BerParseString(cut.data(), counter, identifier, buffer.data(), length), nullptr);
        });
    }
}

TEST(BerString, ParseRefusesContentLongerThanTheBuffer)
{
    const Bytes bytes = Hex("04 05 61 62 63 64 65");
    uint8_t buffer[5] = {};
    uint16_t counter = 7;
    uint16_t length = 4;
    uint8_t identifier = 0;
    // The array has five places, but the parse goes by the capacity of 4 it is told, and refuses
    // the content instead of storing the first four octets.
    EXPECT_EQ(BerParseString(bytes.data(), counter, identifier, buffer, length), nullptr);
    counter = 7;
    length = 5;
    EXPECT_EQ(BerParseString(bytes.data(), counter, identifier, buffer, length), bytes.data() + 7);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(std::memcmp(buffer, "abcde", 5), 0);
}

TEST(BerString, EmptyStringIsIdentifierAndZero)
{
    uint8_t out[2] = {0xEE, 0xEE};
    uint16_t counter = 2;
    EXPECT_EQ(BerBuildString(out, counter, 0x44, nullptr, 0), out + 2);
    EXPECT_EQ(Bytes(out, out + 2), Hex("44 00"));
    // The element would need five octets, so with a counter of 8 room is not the problem; the null
    // source is refused before anything is written.
    counter = 8;
    EXPECT_EQ(BerBuildString(out, counter, 0x04, nullptr, 3), nullptr) << "no octets to copy";
}

// ---- Object identifiers --------------------------------------------------------------------

struct OidRow {
    // One more than the encoded sub-identifiers, because the first two components share one.
    std::vector<uint32_t> components;
    const char* encoded;
};

// 1.3 goes out as 40 + 3 = 43, or 2B, and 311 as 2 x 128 + 55, or 82 37. The first row has eight
// content octets below 128, which the parse takes as one block. The row with 128, 16383 and 16384
// also has eight, but bit 7 is set in some, so the block is given up, 2B is stored singly and the
// general loop does the rest.
const OidRow kOids[] = {
    {{1, 3, 6, 1, 2, 1, 1, 1, 0}, "06 08 2B 06 01 02 01 01 01 00"},
    {{1, 3, 6, 1, 4, 1, 311}, "06 07 2B 06 01 04 01 82 37"},
    {{1, 3, 268435455}, "06 05 2B FF FF FF 7F"},
    {{1, 3, 128, 16383, 16384}, "06 08 2B 81 00 FF 7F 81 80 00"},
    {{2, 39, 3}, "06 02 77 03"},
    {{0, 0}, "06 01 00"},
    {{2, 100}, "06 02 81 34"},          // X.690 8.19.4: 2.x with x of 40 or more is 80 + x
    {{2, 40}, "06 01 78"},
    {{2, 268435375}, "06 04 FF FF FF 7F"}, // the largest second component under 2
};

TEST(BerOid, BuildsAndParsesTheVectors)
{
    for (const auto& row : kOids) {
        SCOPED_TRACE(row.encoded);
        const Bytes expected = Hex(row.encoded);
        const uint16_t size = static_cast<uint16_t>(expected.size());
        const uint16_t count = static_cast<uint16_t>(row.components.size());

        auto out = std::make_unique<uint8_t[]>(size);
        uint16_t counter = size;
        ASSERT_EQ(BerBuildOid(out.get(), counter, 0x06, row.components.data(), count), out.get() + size);
        EXPECT_EQ(counter, 0);
        EXPECT_EQ(Bytes(out.get(), out.get() + size), expected);
        counter = static_cast<uint16_t>(size - 1);
        EXPECT_EQ(BerBuildOid(out.get(), counter, 0x06, row.components.data(), count), nullptr);

        auto in = ExactHeapCopy(expected, size);
        // Room for more than any row needs, so the content fits and the parse may take its quick
        // path for one-octet sub-identifiers.
        uint32_t parsed[64] = {};
        uint16_t parsedCount = 64;
        counter = size;
        uint8_t identifier = 0;
        ASSERT_EQ(BerParseOid(in.get(), counter, identifier, parsed, parsedCount), in.get() + size);
        EXPECT_EQ(counter, 0);
        EXPECT_EQ(std::vector<uint32_t>(parsed, parsed + parsedCount), row.components);
        // These fail while the element itself is read, before any sub-identifier is decoded.
        // Content that ends in a continuation inside a complete element is covered by
        // ParseRefusesMalformedContent.
        ForEveryPrefix(expected, [&](std::span<const uint8_t> cut) {
            counter = static_cast<uint16_t>(cut.size());
            parsedCount = 64;
            EXPECT_EQ(BerParseOid(cut.data(), counter, identifier, parsed, parsedCount), nullptr);
        });
    }
}

// Below 80 the value is divided by 40, so 79 gives 1 and 39. From 80 on the first component stays
// 2 and the rest is the second: 81 34 is 128 + 52 = 180 and gives 2.100, where a plain division
// would give 4.20.
TEST(BerOid, ParseSplitsTheFirstSubIdentifierAsX690Says)
{
    struct Row {
        const char* encoded;
        std::vector<uint32_t> components;
    } rows[] = {
        {"06 02 81 34", {2, 100}},  // 180
        {"06 01 50", {2, 0}},       // 80
        {"06 01 4F", {1, 39}},      // 79
        {"06 01 28", {1, 0}},       // 40
        {"06 01 27", {0, 39}},
        {"06 04 FF FF FF 7F", {2, 268435375}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.encoded);
        const Bytes bytes = Hex(row.encoded);
        uint32_t parsed[64] = {};
        uint16_t count = 64;
        uint16_t counter = static_cast<uint16_t>(bytes.size());
        uint8_t identifier = 0;
        ASSERT_NE(BerParseOid(bytes.data(), counter, identifier, parsed, count), nullptr);
        EXPECT_EQ(std::vector<uint32_t>(parsed, parsed + count), row.components);
    }
}

// Content of n sub-identifiers: 2B then n - 1 times 01.
Bytes oidWithSubIdentifiers(size_t n)
{
    Bytes out(2 + n, 0x01);
    out[0] = 0x06;
    // A single short-form length octet, so n has to stay below 128; it also has to be at least 1
    // for the first sub-identifier to have a place.
    out[1] = static_cast<uint8_t>(n);
    out[2] = 0x2B;
    return out;
}

TEST(BerOid, CapacityBoundsTheSubIdentifiers)
{
    uint32_t parsed[64];
    uint8_t identifier = 0;

    // 63 sub-identifiers fill a capacity of 64 exactly.
    Bytes full = oidWithSubIdentifiers(63);
    auto in = ExactHeapCopy(full, full.size());
    uint16_t counter = static_cast<uint16_t>(full.size());
    uint16_t count = 64;
    // 63 octets just fit the room behind the first place, so the quick path takes them all: seven
    // blocks of eight, then seven octets singly.
    ASSERT_EQ(BerParseOid(in.get(), counter, identifier, parsed, count), in.get() + full.size());
    EXPECT_EQ(count, 64);

    // One more is refused, not cut: storing it would need a 65th place.
    Bytes over = oidWithSubIdentifiers(64);
    auto in2 = ExactHeapCopy(over, over.size());
    counter = static_cast<uint16_t>(over.size());
    count = 64;
    // 64 octets exceed that room of 63, so the quick path is skipped and the general loop stores
    // 63 before it refuses the next.
    EXPECT_EQ(BerParseOid(in2.get(), counter, identifier, parsed, count), nullptr);

    // Small capacities: 1 holds no sub-identifier, 0 nothing at all.
    const Bytes two = Hex("06 02 2B 06");
    // 2B 06 is 1.3.6 and needs three places. Capacities 0 and 1 both leave no room and are refused
    // before a write; 2 leaves room for one sub-identifier and fails at the second.
    for (uint16_t capacity : {uint16_t{0}, uint16_t{1}, uint16_t{2}}) {
        SCOPED_TRACE(capacity);
        // At least one element, so that a capacity of 0 still comes with a real array.
        auto small = std::make_unique<uint32_t[]>(capacity ? capacity : 1);
        counter = 4;
        count = capacity;
        EXPECT_EQ(BerParseOid(two.data(), counter, identifier, small.get(), count), nullptr);
    }
    uint32_t three[3];
    counter = 4;
    count = 3;
    ASSERT_NE(BerParseOid(two.data(), counter, identifier, three, count), nullptr);
    EXPECT_EQ(count, 3);
}

// The limit is checked before each shift, so the value cannot overflow its 32 bits. For 81 80 80
// 80 00 the first four octets give 2^21, one above the largest value that may take another group,
// and the fifth octet is refused. Where the content ends after an octet with bit 7 set, the parse
// stops at the content's end and does not read on.
TEST(BerOid, ParseRefusesMalformedContent)
{
    const char* rows[] = {
        "06 00",                   // no sub-identifier at all
        "06 05 2B 81 80 80 80",    // last octet still announces more
        "06 02 2B 81",
        "06 06 2B 81 80 80 80 00", // 2^28
        "06 07 2B 8F FF FF FF FF 7F", // far above 2^28
        "06 06 2B FF FF FF FF 7F", // 2^35 - 1
    };
    for (const char* row : rows) {
        SCOPED_TRACE(row);
        const Bytes bytes = Hex(row);
        auto in = ExactHeapCopy(bytes, bytes.size());
        uint32_t parsed[64];
        uint16_t count = 64;
        uint16_t counter = static_cast<uint16_t>(bytes.size());
        uint8_t identifier = 0;
        EXPECT_EQ(BerParseOid(in.get(), counter, identifier, parsed, count), nullptr);
    }
}

// A first component above 2 is refused before the pair is combined. This matters for 107374183:
// times 40 it is 2^32 + 24, which in 32 bits would pass as 24 and read back as 0.24. For
// 2.268435376 the sum with 80 is exactly 2^28, one too many. 64 components make 63
// sub-identifiers, the most allowed.
TEST(BerOid, BuildRefusesWhatCannotBeEncodedWithinItsLimits)
{
    struct Row {
        const char* name;
        std::vector<uint32_t> components;
        bool ok;
    } rows[] = {
        {"one component is refused, as the parse refuses empty content", {1}, false},
        {"no component", {}, false},
        {"component 2^28", {1, 3, 268435456}, false},
        {"component 2^32 - 1", {1, 3, 0xFFFFFFFFu}, false},
        {"first component 3", {3, 0}, false},
        {"first pair above 2^28", {6710887, 0}, false},
        {"first pair wrapping 32 bits", {107374183, 0}, false},
        {"0.40 would read back as 1.0", {0, 40}, false},
        {"1.40 would read back as 2.0", {1, 40}, false},
        {"2.x whose sub-identifier passes 2^28", {2, 268435376}, false},
        {"64 components", std::vector<uint32_t>(64, 1), true},
        {"65 components", std::vector<uint32_t>(65, 1), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // More than kBerMaxOidElement, which is 1 + 2 + 252 = 255, so lack of room never explains
        // a refusal.
        uint8_t out[300];
        uint16_t counter = sizeof out;
        uint8_t* end = BerBuildOid(out, counter, 0x06, row.components.data(),
                                   static_cast<uint16_t>(row.components.size()));
        EXPECT_EQ(end != nullptr, row.ok);
    }
}

TEST(BerOid, EveryOidTheParseReadsTheBuildWrites)
{
    // The longest: 63 sub-identifiers of four octets each, 252 content octets. Built in full and
    // read back, and refused by a counter one octet short.
    std::vector<uint32_t> components(64, kBerMaxSubIdentifier);
    // Only under a first component of 2 can the second be large enough for the shared
    // sub-identifier to take four octets.
    components[0] = 2;
    // The build adds 80, which brings the first sub-identifier exactly to the limit of 2^28 - 1.
    components[1] = kBerMaxSubIdentifier - 80;
    uint8_t out[kBerMaxOidElement];
    uint16_t counter = sizeof out;
    ASSERT_EQ(BerBuildOid(out, counter, 0x06, components.data(), 64), out + sizeof out);
    EXPECT_EQ(counter, 0);
    EXPECT_EQ(Bytes(out, out + 3), Hex("06 81 FC"));
    const Bytes built(out, out + sizeof out);
    auto in = ExactHeapCopy(built, built.size());
    uint32_t parsed[64];
    uint16_t count = 64;
    uint8_t identifier = 0;
    counter = static_cast<uint16_t>(built.size());
    ASSERT_EQ(BerParseOid(in.get(), counter, identifier, parsed, count), in.get() + built.size());
    EXPECT_EQ(std::vector<uint32_t>(parsed, parsed + count), components);
    // With 254 the content still fits, as it is first written behind a two-octet header. The
    // refusal comes afterwards, when the third header octet is claimed.
    counter = sizeof out - 1;
    EXPECT_EQ(BerBuildOid(out, counter, 0x06, components.data(), 64), nullptr);

    // Past the 64 octets of content the build once stopped at.
    std::vector<uint32_t> wide(30, 300000);
    wide[0] = 1;
    wide[1] = 3;
    counter = sizeof out;
    uint8_t* end = BerBuildOid(out, counter, 0x06, wide.data(), 30);
    ASSERT_NE(end, nullptr);
    // 1.3 takes one octet and each 300000 three, as it lies between 2^14 and 2^21. The sum of 85
    // is below 128, so the second octet of the element is the length itself.
    EXPECT_EQ(out[1], 1 + 28 * 3);
    counter = static_cast<uint16_t>(end - out);
    count = 64;
    ASSERT_EQ(BerParseOid(out, counter, identifier, parsed, count), end);
    EXPECT_EQ(std::vector<uint32_t>(parsed, parsed + count), wide);
}

TEST(BerOid, ContentOf128OctetsTakesTheTwoOctetLength)
{
    // 1.3 (2B), then 200 (81 48) and 20000 (81 9C 20): 64 components whose content is 1 + 2 x twos
    // + 3 x threes octets. Each is built with exactly its room, and refused with one octet less.
    struct Row {
        const char* name;
        // In every row twos and threes add up to 62, which with 1.3 makes 64 components. Trading a
        // two-octet value for a three-octet one moves the content by a single octet: 1 + 120 + 6 =
        // 127, then 1 + 118 + 9 = 128.
        uint16_t twos;
        uint16_t threes;
        const char* header;
    } rows[] = {
        {"127 octets of content: one length octet", 60, 2, "06 7F"},
        {"128 octets of content: 81 and the length", 59, 3, "06 81 80"},
        {"129 octets of content", 58, 4, "06 81 81"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint32_t> components = {1, 3};
        Bytes expected = Hex(row.header);
        expected.push_back(0x2B);
        for (uint16_t i = 0; i < row.twos; ++i) {
            components.push_back(200);
            expected.insert(expected.end(), {0x81, 0x48});
        }
        for (uint16_t i = 0; i < row.threes; ++i) {
            // 20000 is 1 x 16384 + 28 x 128 + 32, hence 81 9C 20.
            components.push_back(20000);
            expected.insert(expected.end(), {0x81, 0x9C, 0x20});
        }
        const auto count = static_cast<uint16_t>(components.size());
        std::vector<uint8_t> out(expected.size());
        uint16_t counter = static_cast<uint16_t>(out.size());
        ASSERT_EQ(BerBuildOid(out.data(), counter, 0x06, components.data(), count),
                  out.data() + out.size());
        EXPECT_EQ(counter, 0);
        // From 128 octets on the build moves its content up by one to fit the 81, so the whole
        // element is compared: an octet lost or doubled in the move would show here.
        EXPECT_EQ(Bytes(out.begin(), out.end()), expected);
        // The rows fail at different points. With 127 octets of content the last one finds no
        // room; with 128 the content fits, and only the longer header makes the element too big.
        counter = static_cast<uint16_t>(out.size() - 1);
        EXPECT_EQ(BerBuildOid(out.data(), counter, 0x06, components.data(), count), nullptr);
    }
}

// ---- Null, byte routines, socket address ---------------------------------------------------

TEST(BerNull, IsIdentifierAndZero)
{
    uint8_t out[2] = {};
    uint16_t counter = 2;
    EXPECT_EQ(BerBuildNull(out, counter, 0x05), out + 2);
    EXPECT_EQ(counter, 0);
    EXPECT_EQ(Bytes(out, out + 2), Hex("05 00"));
    // The identifier alone would fit, but it is claimed together with the length octet, so the
    // build fails as a whole.
    counter = 1;
    EXPECT_EQ(BerBuildNull(out, counter, 0x05), nullptr);
}

TEST(BerBytes, CopyAndFillTouchExactlyCountOctets)
{
    // Distinct values, so the octets just before and after each copied or filled range show
    // whether it was overrun.
    uint8_t area[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t source[4] = {9, 9, 9, 9};
    CopyBytes(area + 1, source, 2);
    EXPECT_EQ(Bytes(area, area + 8), (Bytes{1, 9, 9, 4, 5, 6, 7, 8}));
    FillBytes(area + 4, 0, 3);
    EXPECT_EQ(Bytes(area, area + 8), (Bytes{1, 9, 9, 4, 0, 0, 0, 8}));
    CopyBytes(area, source, 0);
    // The count is signed: -5 has to end the loop at once and not turn into a huge unsigned size.
    CopyBytes(area, source, -5);
    FillBytes(area, 0xFF, 0);
    FillBytes(area, 0xFF, -1);
    EXPECT_EQ(Bytes(area, area + 8), (Bytes{1, 9, 9, 4, 0, 0, 0, 8})) << "counts of 0 or less do nothing";
    // Forward, one octet at a time: an overlapping copy to a later place repeats the pattern.
    uint8_t run[6] = {7, 8, 0, 0, 0, 0};
    // The first two steps write 7 and 8 to places 2 and 3, and the next two read them from there.
    // A copy that kept the source intact, as memmove does, would end in 0 0.
    CopyBytes(run + 2, run, 4);
    EXPECT_EQ(Bytes(run, run + 6), (Bytes{7, 8, 7, 8, 7, 8}));
}

TEST(BerSocketAddress, FillsFamilyPortAndAddressOnly)
{
    sockaddr_in address;
    // EE in all octets beforehand, so a field that is not set and a trailing octet that is can
    // both be seen.
    std::memset(&address, 0xEE, sizeof address);
    const uint8_t octets[4] = {127, 0, 0, 1};
    // 161 is 00 A1 in network order. The port is passed already converted, so a second conversion
    // inside would swap it back on a little-endian host.
    SetInetAddress(address, octets, htons(161));
    EXPECT_EQ(address.sin_family, AF_INET);
    uint8_t port[2];
    // Copied out as octets to check the order in memory, which is the same on every host, unlike
    // the value of the 16-bit field.
    std::memcpy(port, &address.sin_port, 2);
    EXPECT_EQ(port[0], 0x00);
    EXPECT_EQ(port[1], 0xA1);
    EXPECT_EQ(std::memcmp(&address.sin_addr, octets, 4), 0);
    for (unsigned char b : address.sin_zero)
        EXPECT_EQ(b, 0xEE) << "trailing octets stay as they were";
}

} // namespace
} // namespace morv::snmp
