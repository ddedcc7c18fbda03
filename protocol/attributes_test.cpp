// SPDX-License-Identifier: Apache-2.0
#include "protocol/attributes.h"

#include "protocol/message.h"
#include "protocol/results.h"

#include "tests/support/bytes.h"
#include "tests/support/prefixes.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

namespace morv {
namespace {

using test::Hex;

// An empty binary has a null data(), so its length is asked first and the pointer is left alone;
// otherwise length() bytes are copied into a vector, which EXPECT_EQ can compare and print.
std::vector<uint8_t> Bytes(const RkBinaryString& binary)
{
    return binary.length() ? std::vector<uint8_t>(binary.data(), binary.data() + binary.length())
                           : std::vector<uint8_t>{};
}

// ---- Hexadecimal and MAC texts --------------------------------------------------------------

TEST(AttributeHexText, ReadsPairsLenientlyAndRendersUpperCase)
{
    // The rows pin plain arithmetic, not validation: a pair gives high * 16 + low, cut to eight
    // bits, where a letter counts from 10 up. So 'z' is 122 - 97 + 10 = 35, and 595 leaves 0x53.
    // The literal "\xFF" "0" is split because a hexadecimal escape would otherwise swallow the 0
    // as a further digit.
    struct Row {
        const char* name;
        std::string text;
        std::vector<uint8_t> bytes;
        std::string rendered;
    } rows[] = {
        {"mixed case", "0a1B", {0x0A, 0x1B}, "0A1B"},
        {"odd length drops the last character", "ABC", {0xAB}, "AB"},
        {"empty", "", {}, ""},
        {"single character", "7", {}, ""},
        {"lower case past f is not rejected", "zz", {0x53}, "53"},       // 35*16+35 = 595
        {"upper case past F is not rejected", "G0", {0x00}, "00"},       // 16*16 = 256
        {"a code above 127 counts as below A", "\xFF" "0", {0xF0}, "F0"}, // (-1-48)*16 mod 256
        {"punctuation below A", "/0", {0xF0}, "F0"},                     // -1*16 mod 256
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RkBinaryString binary(row.text);
        EXPECT_EQ(binary.length(), row.bytes.size());
        EXPECT_EQ(Bytes(binary), row.bytes);
        EXPECT_EQ(binary.toHex(), row.rendered);
        // A text too short for a single pair must leave no buffer at all: the pointer is null, not
        // merely a length of 0.
        if (row.bytes.empty()) {
            EXPECT_EQ(binary.data(), nullptr);
        }
        // The second constructor gets the expected bytes, so both ways of building a binary must
        // render alike. For the empty rows it is called with length 0 and whatever pointer an
        // empty vector gives, which may be null.
        const RkBinaryString copy(row.bytes.data(), static_cast<uint32_t>(row.bytes.size()));
        EXPECT_EQ(copy.toHex(), row.rendered);
    }
}

TEST(AttributeHexText, AssignmentCopiesTheBytes)
{
    // The target starts with other bytes of the same length, so an assignment that did nothing
    // would still read FFFF.
    RkBinaryString target("FFFF");
    {
        // The source dies with this block before the target is read. A target that only pointed at
        // the source's bytes would then read freed memory, so the check below depends on a real
        // copy.
        const RkBinaryString source("0102");
        target = source;
    }
    EXPECT_EQ(target.toHex(), "0102");
    EXPECT_EQ(RkBinaryString().length(), 0u);
    EXPECT_EQ(RkBinaryString().toHex(), "");
}

TEST(AttributeMacText, AcceptsExactlyTwelveCharactersInEitherCase)
{
    // The sentinel has six distinct bytes and equals no accepted address. A refused text that had
    // written even some of its bytes would therefore show in the comparison.
    const MacAddress untouched{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    struct Row {
        const char* name;
        std::string text;
        bool accepted;
        MacAddress mac;
    } rows[] = {
        {"lower case", "00a0c9123456", true, {0x00, 0xA0, 0xC9, 0x12, 0x34, 0x56}},
        {"upper case", "FFEEDDCCBBAA", true, {0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA}},
        {"all zero", "000000000000", true, {0, 0, 0, 0, 0, 0}},
        {"eleven characters", "00a0c912345", false, untouched},
        {"thirteen characters", "00a0c91234567", false, untouched},
        {"with separators", "00:a0:c9:12:34:56", false, untouched},
        {"empty", "", false, untouched},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts again from the sentinel, so no row can pass on the result of the one
        // before.
        MacAddress mac = untouched;
        EXPECT_EQ(TextToMac(row.text, mac), row.accepted);
        EXPECT_EQ(mac, row.mac);
    }
    MacAddress mac{};
    // The text goes in with lower-case letters and comes back in upper case: a MAC text survives
    // the trip in value, not in spelling. The assertion ends the test here if parsing fails, since
    // the rendering below would then say nothing.
    ASSERT_TRUE(TextToMac("00a0c9123456", mac));
    EXPECT_EQ(MacToText(mac), "00A0C9123456");
}

// ---- Value names ----------------------------------------------------------------------------

const ValueNameEntry NumberNames[] = {
    {1, nullptr, "On"},
    {0, nullptr, "Off"},
    {1, nullptr, "Enabled"},
    {-56, nullptr, "Low"},
    {0, nullptr, nullptr},
};

// The third pair differs from the first only in the case of its wire text. A lookup by wire text
// that ignores case stops at "LX" and does not get to it, while a lookup by name still finds it,
// so the order of the pairs carries meaning.
const ValueNameEntry WireNames[] = {
    {0, "LX", "Long Range"},
    {0, "SX", "Short Range"},
    {0, "lx", "Shadowed"},
    {0, nullptr, nullptr},
};

TEST(AttributeValueNames, NumbersMatchFirstPairAndFallBackToDecimal)
{
    // The value 1 has two names and the earlier one, "On", is given. The 2 has no pair and becomes
    // its decimal digits.
    EXPECT_EQ(NumberToText(NumberNames, 1), "On");
    EXPECT_EQ(NumberToText(NumberNames, 0), "Off");
    EXPECT_EQ(NumberToText(NumberNames, 2), "2");
    // The smallest 32-bit value is written as a subtraction because 2147483648 on its own does not
    // fit a 32-bit int, so a minus sign in front of it would not act on an int.
    EXPECT_EQ(NumberToText(nullptr, -2147483647 - 1), "-2147483648");

    // A text is first compared with the names as a whole and without regard to case, and only then
    // read as a number. "Onn" is thus no match for "On" and, having no digits, gives 0. Leading
    // blanks and one sign are accepted, but the digits must follow the sign at once: "- 5" gives
    // 0. The last row is 4294967296 + 200, which wraps to 200.
    struct Row {
        const char* text;
        const ValueNameEntry* list;
        int32_t number;
    } rows[] = {
        {"ON", NumberNames, 1},
        {"enabled", NumberNames, 1},
        {"low", NumberNames, -56},
        {"Onn", NumberNames, 0},
        {"42", NumberNames, 42},
        {"  -42abc", nullptr, -42},
        {"\t\n+7", nullptr, 7},
        {"abc", nullptr, 0},
        {"", nullptr, 0},
        {"- 5", nullptr, 0},
        {"12 34", nullptr, 12},
        {"2147483647", nullptr, 2147483647},
        {"-2147483648", nullptr, -2147483647 - 1},
        // Beyond 32 bits the digits wrap around: the low bits still follow the text.
        {"4294967496", nullptr, 200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(TextToNumber(row.list, row.text), row.number);
    }
}

TEST(AttributeValueNames, WireTextsMatchIgnoringCaseAndFallBackToTheText)
{
    EXPECT_EQ(WireToText(WireNames, "lx"), "Long Range"); // first match wins
    EXPECT_EQ(WireToText(WireNames, "Sx"), "Short Range");
    EXPECT_EQ(WireToText(WireNames, "ZX"), "ZX");
    EXPECT_EQ(WireToText(nullptr, "LX"), "LX");
    // The other direction matches the name without regard to case but returns the wire text
    // exactly as the list spells it.
    EXPECT_EQ(TextToWire(WireNames, "long RANGE"), "LX");
    // The pair hidden from wire lookups is reached by its name here. The trip is therefore not
    // reversible: "Shadowed" goes out as "lx", which reads back as "Long Range".
    EXPECT_EQ(TextToWire(WireNames, "Shadowed"), "lx");
    EXPECT_EQ(TextToWire(WireNames, "Medium"), "Medium");
    EXPECT_EQ(TextToWire(nullptr, "Long Range"), "Long Range");
}

// ---- Tables ---------------------------------------------------------------------------------

// Every test leaves the shared tables as it found them: unregistered.
class AttributeTables : public ::testing::Test {
protected:
    // The three tables are global and shared by the whole test program. Registering them before
    // each test gives it fresh empty texts, so the order in which tests run does not matter.
    void SetUp() override
    {
        RegisterTableValues(DiscoveryTable);
        RegisterTableValues(AddressTable);
        RegisterTableValues(ActionTable);
    }
    // This runs even when an assertion has ended the test early. Some tests release a table
    // themselves, so releasing one that has no value texts any more has to be harmless.
    void TearDown() override
    {
        ReleaseTableValues(DiscoveryTable);
        ReleaseTableValues(AddressTable);
        ReleaseTableValues(ActionTable);
    }

    // The discovery values hang below the table's single entry, not in the table itself. The tests
    // index this list in its fixed order: 0 module name, 1 MAC address, 2 IP address, 3 netmask, 4
    // the terminator.
    static SubAttributeEntry* Discovered() { return DiscoveryTable[0].subAttributes; }
};

TEST_F(AttributeTables, DescribeTheSystemsAttributes)
{
    // The discovery entry is only a group: its id and type are both 0, and 0 is no AttributeType.
    // What an answer holds is described by the sub-attributes checked below.
    EXPECT_STREQ(DiscoveryTable[0].name, "Discovery");
    EXPECT_EQ(DiscoveryTable[0].id, 0);
    EXPECT_EQ(DiscoveryTable[0].type, 0);
    EXPECT_EQ(DiscoveryTable[0].flags, uint32_t{afGet});
    EXPECT_EQ(DiscoveryTable[1].name, nullptr);
    // The order is part of the contract, not only the ids, because an answer is walked in table
    // order. A swapped pair of rows would make correct answers fail as bad packets.
    struct Sub {
        const char* name;
        uint8_t id;
        uint8_t type;
    } subs[] = {{"Module Name", 1, atString}, {"Mac Address", 2, atMacAddress},
                {"IP Address", 3, atIpAddress}, {"Netmask", 4, atIpAddress}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(subs[i].name);
        EXPECT_STREQ(Discovered()[i].name, subs[i].name);
        EXPECT_EQ(Discovered()[i].id, subs[i].id);
        EXPECT_EQ(Discovered()[i].type, subs[i].type);
    }
    // The null name after the fourth sub-attribute is what stops every loop over this list;
    // without it a lookup would run past the array.
    EXPECT_EQ(Discovered()[4].name, nullptr);

    // Ids 3 and 4 are the ones the discovery list uses for its address and netmask, but the second
    // name differs: "IP Netmask" here, "Netmask" there. Lookups compare names exactly, so the two
    // cannot be exchanged.
    EXPECT_STREQ(AddressTable[0].name, "IP Address");
    EXPECT_EQ(AddressTable[0].id, 3);
    EXPECT_STREQ(AddressTable[1].name, "IP Netmask");
    EXPECT_EQ(AddressTable[1].id, 4);
    EXPECT_EQ(AddressTable[1].flags, uint32_t{afGet | afSet});
    EXPECT_EQ(AddressTable[2].name, nullptr);
    // The action is set only: it is sent with its value, and neither a get asks for it nor an
    // answer is expected to hold it.
    EXPECT_STREQ(ActionTable[0].name, "Action");
    EXPECT_EQ(ActionTable[0].id, 5);
    EXPECT_EQ(ActionTable[0].type, atByte);
    EXPECT_EQ(ActionTable[0].flags, uint32_t{afSet});
    EXPECT_EQ(ActionTable[1].name, nullptr);
}

TEST_F(AttributeTables, RegisterGivesEmptyTextsAndReleaseTakesThemAway)
{
    // Comparing with an optional that holds "" tells an empty text from a missing one. EntryValue
    // and SubAttributeValue return "" for both, so the slots are looked at directly.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Discovered()[i].value, std::optional<std::string>(""));
    EXPECT_EQ(DiscoveryTable[0].value, std::optional<std::string>(""));
    // Both kinds of slot are marked, one in a sub-attribute and one in a plain entry, so the
    // second registration has to reach both levels.
    Discovered()[0].value = "old";
    AddressTable[0].value = "old";

    RegisterTableValues(DiscoveryTable); // a second registration gives fresh texts
    RegisterTableValues(AddressTable);
    EXPECT_EQ(Discovered()[0].value, std::optional<std::string>(""));
    EXPECT_EQ(AddressTable[0].value, std::optional<std::string>(""));

    ReleaseTableValues(DiscoveryTable);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(Discovered()[i].value.has_value());
    EXPECT_FALSE(DiscoveryTable[0].value.has_value());
    // A null table is accepted by both calls. There is nothing to compare afterwards; returning
    // without a crash is the whole check.
    RegisterTableValues(nullptr);
    ReleaseTableValues(nullptr);
}

// ---- Name lookups ---------------------------------------------------------------------------

TEST_F(AttributeTables, EntriesAndSubAttributesAreFoundByName)
{
    // The expected result is the address of the table's own entry, not an equal copy, because
    // callers write values through the returned pointer.
    struct Row {
        const char* name;
        AttributeEntry* table;
        const char* entry;
        AttributeEntry* found;
    } entries[] = {
        {"first entry", AddressTable, "IP Address", &AddressTable[0]},
        {"second entry", AddressTable, "IP Netmask", &AddressTable[1]},
        {"an entry with sub-attributes", DiscoveryTable, "Discovery", &DiscoveryTable[0]},
        {"a sub-attribute is no entry", DiscoveryTable, "Netmask", nullptr},
        {"names are compared exactly", AddressTable, "ip address", nullptr},
        {"a prefix is no match", AddressTable, "IP", nullptr},
        {"a longer name is no match", ActionTable, "Actions", nullptr},
        {"empty name", ActionTable, "", nullptr},
        {"no table", nullptr, "Action", nullptr},
    };
    // The cast selects the const overload, so both versions of the lookup go through the same rows
    // and cannot drift apart.
    for (const Row& row : entries) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FindEntry(row.table, row.entry), row.found);
        EXPECT_EQ(FindEntry(static_cast<const AttributeEntry*>(row.table), row.entry), row.found);
    }

    // The two lookups keep their levels apart: "Discovery" is found only as an entry and "Netmask"
    // only as a sub-attribute. AddressTable does have an entry named "IP Address", but no
    // sub-attribute list, so the search there gives null.
    struct SubRow {
        const char* name;
        AttributeEntry* table;
        const char* sub;
        SubAttributeEntry* found;
    } subs[] = {
        {"module name", DiscoveryTable, "Module Name", &Discovered()[0]},
        {"mac address", DiscoveryTable, "Mac Address", &Discovered()[1]},
        {"ip address", DiscoveryTable, "IP Address", &Discovered()[2]},
        {"netmask", DiscoveryTable, "Netmask", &Discovered()[3]},
        {"an entry is no sub-attribute", DiscoveryTable, "Discovery", nullptr},
        {"a table without sub-attributes", AddressTable, "IP Address", nullptr},
        {"names are compared exactly", DiscoveryTable, "netmask", nullptr},
        {"no table", nullptr, "Netmask", nullptr},
    };
    for (const SubRow& row : subs) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FindSubAttribute(row.table, row.sub), row.found);
        EXPECT_EQ(FindSubAttribute(static_cast<const AttributeEntry*>(row.table), row.sub), row.found);
    }
}

TEST_F(AttributeTables, ValueTextsAreReadAndWrittenByName)
{
    // Only the second entry is written. The first one is read below to show that its text stayed
    // empty.
    EXPECT_TRUE(SetEntryValue(AddressTable, "IP Netmask", "255.255.0.0"));
    EXPECT_EQ(AddressTable[1].value, std::optional<std::string>("255.255.0.0"));
    EXPECT_EQ(EntryValue(AddressTable, "IP Netmask"), "255.255.0.0");
    EXPECT_EQ(EntryValue(AddressTable, "IP Address"), "");
    // "Netmask" belongs to the discovery sub-attributes; this table calls its entry "IP Netmask".
    // A failed set adds no entry, and the read that follows still gives an empty text.
    EXPECT_FALSE(SetEntryValue(AddressTable, "Netmask", "1"));
    EXPECT_EQ(EntryValue(AddressTable, "Netmask"), "");
    EXPECT_FALSE(SetEntryValue(nullptr, "Action", "3"));

    Discovered()[3].value = "255.0.0.0";
    EXPECT_EQ(SubAttributeValue(DiscoveryTable, "Netmask"), "255.0.0.0");
    EXPECT_EQ(SubAttributeValue(DiscoveryTable, "Nothing"), "");

    // Without its value texts (an unregistered table) a value reads as empty.
    ReleaseTableValues(AddressTable);
    // Both tables lose their texts here, and TearDown releases them again later.
    ReleaseTableValues(DiscoveryTable);
    EXPECT_EQ(EntryValue(AddressTable, "IP Netmask"), "");
    EXPECT_EQ(SubAttributeValue(DiscoveryTable, "Netmask"), "");
    const DiscoveredDevice none = ReadDiscoveredDevice(DiscoveryTable);
    // The joined text is empty only if each of the five parts is, so one comparison covers the
    // whole device.
    EXPECT_EQ(none.mac + none.module + none.ip + none.netmask + none.link, "");
    // Setting a value of an unregistered table gives it that text.
    EXPECT_TRUE(SetEntryValue(AddressTable, "IP Address", "10.0.0.1"));
    EXPECT_EQ(AddressTable[0].value, std::optional<std::string>("10.0.0.1"));
}

TEST(AttributeByteView, TextsAndBytesAreViewsOfTheSameBytes)
{
    // The length is given explicitly because the text has a zero byte in the middle; built from
    // the literal alone it would end after the 'a'.
    const std::string text("a\0\xFF", 3);
    const std::span<const uint8_t> bytes = AsBytes(text);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), (std::vector<uint8_t>{0x61, 0x00, 0xFF}));
    // Equal addresses prove that no copy is made. The view is therefore valid only as long as the
    // string it was made from lives and keeps its buffer.
    EXPECT_EQ(static_cast<const void*>(bytes.data()), static_cast<const void*>(text.data()));
    EXPECT_EQ(AsText(bytes), std::string_view(text));
    EXPECT_TRUE(AsBytes("").empty());
    EXPECT_TRUE(AsText({}).empty());
}

// ---- Encoding -------------------------------------------------------------------------------

std::vector<uint8_t> Encode(const AttributeEntry* table, uint8_t command, int& result, size_t room = 512)
{
    // The buffer starts with its full room and is cut to the returned size afterwards, so a
    // comparison covers exactly the bytes reported as written. A negative code leaves an empty
    // vector, and the caller tells that from an empty request by the result.
    std::vector<uint8_t> out(room);
    result = EncodeAttributes(table, command, out);
    out.resize(result > 0 ? static_cast<size_t>(result) : 0);
    return out;
}

TEST_F(AttributeTables, AddressTableEncodesForSetAndGet)
{
    AddressTable[0].value = "192.168.1.10";
    AddressTable[1].value = "255.255.255.0";
    int result = 0;
    // For a set each record is 3 head bytes plus 4 address bytes, hence length 00 07 and 14 bytes
    // in all. The length field counts the head as well as the value.
    EXPECT_EQ(Encode(AddressTable, 3, result), Hex("03 00 07 C0 A8 01 0A 04 00 07 FF FF FF 00"));
    EXPECT_EQ(result, 14);
    // For a get the same two entries become bare heads of length 3, 6 bytes in all, although both
    // have a value text.
    EXPECT_EQ(Encode(AddressTable, 5, result), Hex("03 00 03 04 00 03"));
    EXPECT_EQ(result, 6);
}

TEST_F(AttributeTables, CommandDecidesBeforeAnyValueIsLookedAt)
{
    // This text cannot be encoded, so a row that got as far as the values would report
    // ResultBadValue instead of its own result.
    AddressTable[0].value = "not an address";
    // This table holds nothing but the terminator. The rows show that it behaves like a null
    // table: with no entry to encode, even the unknown command 2 gives 0, while the same command
    // is refused for a table that has entries.
    const AttributeEntry emptyTable[] = {{nullptr, 0, 0, 0, nullptr, nullptr, std::nullopt}};
    struct Row {
        const char* name;
        const AttributeEntry* table;
        uint8_t command;
        int result;
    } rows[] = {
        {"discovery of the discovery table", DiscoveryTable, 1, 0},
        {"discovery of the address table", AddressTable, 1, 0},
        {"discovery of the action table", ActionTable, 1, 0},
        {"unknown command 2", AddressTable, 2, ResultBadRequestType},
        {"unknown command 0", ActionTable, 0, ResultBadRequestType},
        {"unknown command 255", DiscoveryTable, 255, ResultBadRequestType},
        {"empty table, command 2", emptyTable, 2, 0},
        {"empty table, command 3", emptyTable, 3, 0},
        {"no table, command 7", nullptr, 7, 0},
        {"no table, command 5", nullptr, 5, 0},
        {"set of a table without afSet entries", DiscoveryTable, 3, 0},
        {"get of a table without afGet entries", ActionTable, 5, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The starting value 1 is expected by no row, so a 0 can only come from the call.
        int result = 1;
        EXPECT_TRUE(Encode(row.table, row.command, result).empty());
        EXPECT_EQ(result, row.result);
    }
}

TEST(AttributeEncoding, EachTypeEncodesItsValue)
{
    // Every record has id 9, and its length is 3 plus the size of the value: "abc" gives 6, an
    // empty text 3. Numbers are cut to the width of their type, so 257, which is 0x101, leaves the
    // byte 01, and -1 leaves FF.
    struct Row {
        const char* name;
        uint8_t type;
        std::string text;
        std::vector<uint8_t> record;
    } rows[] = {
        {"byte 200 is sent as C8", atByte, "200", Hex("09 00 04 C8")},
        {"byte -1", atByte, "-1", Hex("09 00 04 FF")},
        {"byte takes the low eight bits", atByte, "257", Hex("09 00 04 01")},
        {"byte of no digits", atByte, "x", Hex("09 00 04 00")},
        {"integer", atInteger, "-2", Hex("09 00 07 FF FF FF FE")},
        {"integer big-endian", atInteger, "16909060", Hex("09 00 07 01 02 03 04")},
        {"string", atString, "abc", Hex("09 00 06 61 62 63")},
        {"empty string", atString, "", Hex("09 00 03")},
        {"ip address", atIpAddress, "10.0.0.254", Hex("09 00 07 0A 00 00 FE")},
        {"mac address", atMacAddress, "00a0c9123456", Hex("09 00 09 00 A0 C9 12 34 56")},
        {"binary", atBinary, "0a1B", Hex("09 00 05 0A 1B")},
        {"binary of odd length", atBinary, "ABC", Hex("09 00 04 AB")},
        {"empty binary", atBinary, "", Hex("09 00 03")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A table of one entry and its terminator, rebuilt for each row, keeps the shared tables
        // out of this test.
        AttributeEntry table[] = {
            {"Value", 9, row.type, afSet, nullptr, nullptr, row.text},
            {nullptr, 0, 0, 0, nullptr, nullptr, std::nullopt},
        };
        int result = 0;
        EXPECT_EQ(Encode(table, 3, result), row.record);
        EXPECT_EQ(result, static_cast<int>(row.record.size()));
    }
}

TEST(AttributeEncoding, SetUsesValueNames)
{
    AttributeEntry table[] = {
        {"Switch", 1, atByte, afSet, NumberNames, nullptr, std::string("low")},
        {"Range", 2, atString, afSet, WireNames, nullptr, std::string("Short Range")},
        {nullptr, 0, 0, 0, nullptr, nullptr, std::nullopt},
    };
    int result = 0;
    // Names are translated before the value is coded. "low" matches the name "Low", whose number
    // -56 is the byte C8; "Short Range" becomes the wire text "SX", the bytes 53 58, in a record
    // of length 5.
    EXPECT_EQ(Encode(table, 3, result), Hex("01 00 04 C8 02 00 05 53 58"));
}

TEST(AttributeEncoding, GetIgnoresTypesAndValues)
{
    // A get looks only at the id and the afGet flag. The missing text, the type 99 and the
    // unusable address would stop a set, but here each still yields its bare head; only the entry
    // without afGet is left out.
    AttributeEntry table[] = {
        {"Group", 7, 0, afGet, nullptr, nullptr, std::nullopt},
        {"Odd type", 8, 99, afGet | afSet, nullptr, nullptr, std::string("x")},
        {"Set only", 9, atByte, afSet, nullptr, nullptr, std::string("1")},
        {"Bad address", 10, atIpAddress, afGet, nullptr, nullptr, std::string("nonsense")},
        {nullptr, 0, 0, 0, nullptr, nullptr, std::nullopt},
    };
    int result = 0;
    EXPECT_EQ(Encode(table, 5, result), Hex("07 00 03 08 00 03 0A 00 03"));
    EXPECT_EQ(result, 9);
}

TEST(AttributeEncoding, RefusesUnknownTypesAndInvalidAddresses)
{
    // Addresses must be four plain decimal parts, stricter than the classic parsers, which also
    // take octal or hexadecimal parts and single numbers: 3232235786 would be 192.168.1.10. The
    // zero-byte row passes its length of 12 so that the tail stays in the text; a parser that
    // stops at the zero would see a valid 1.2.3.4.
    struct Row {
        const char* name;
        uint8_t type;
        std::string text;
        int result;
    } rows[] = {
        {"type 0", 0, "1", ResultBadValueType},
        {"type 7", 7, "1", ResultBadValueType},
        {"type 255", 255, "1", ResultBadValueType},
        {"three parts", atIpAddress, "192.168.1", ResultBadValue},
        {"part above 255", atIpAddress, "256.1.1.1", ResultBadValue},
        {"trailing space", atIpAddress, "1.2.3.4 ", ResultBadValue},
        {"hexadecimal part", atIpAddress, "0x01.1.1.1", ResultBadValue},
        {"empty address", atIpAddress, "", ResultBadValue},
        {"name", atIpAddress, "localhost", ResultBadValue},
        {"zero byte hides a tail", atIpAddress, std::string("1.2.3.4\0junk", 12), ResultBadValue},
        {"five parts", atIpAddress, "1.2.3.4.5", ResultBadValue},
        {"leading zero (octal to inet_addr)", atIpAddress, "010.1.1.1", ResultBadValue},
        {"single number", atIpAddress, "3232235786", ResultBadValue},
        {"eleven-character mac", atMacAddress, "00a0c912345", ResultBadValue},
        {"empty mac", atMacAddress, "", ResultBadValue},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A valid entry stands in front, so the failure comes after a record that can be encoded.
        // The error code must still replace the byte count.
        AttributeEntry table[] = {
            {"Fine", 1, atByte, afSet, nullptr, nullptr, std::string("5")},
            {"Value", 9, row.type, afSet, nullptr, nullptr, row.text},
            {nullptr, 0, 0, 0, nullptr, nullptr, std::nullopt},
        };
        int result = 0;
        Encode(table, 3, result);
        EXPECT_EQ(result, row.result);
    }
}

TEST(AttributeEncoding, AllOnesAddressIsStillSentWhenTyped)
{
    AttributeEntry table[] = {
        {"Value", 3, atIpAddress, afSet, nullptr, nullptr, std::string("255.255.255.255")},
        {nullptr, 0, 0, 0, nullptr, nullptr, std::nullopt},
    };
    int result = 0;
    EXPECT_EQ(Encode(table, 3, result), Hex("03 00 07 FF FF FF FF"));
}

TEST(AttributeEncoding, RefusesRecordsThatDoNotFitAndNeverWritesPastTheOutput)
{
    // A set needs 7 bytes for the name (3 + 4) and 4 for the flag, 11 in all; a get needs 3 + 3 =
    // 6. The rooms below are the exact fit, one byte less, and cuts at or inside the first record.
    AttributeEntry table[] = {
        {"Name", 1, atString, afGet | afSet, nullptr, nullptr, std::string("abcd")},
        {"Flag", 2, atByte, afGet | afSet, nullptr, nullptr, std::string("1")},
        {nullptr, 0, 0, 0, nullptr, nullptr, std::nullopt},
    };
    struct Row {
        uint8_t command;
        size_t room;
        int result;
    } rows[] = {
        {3, 11, 11}, {3, 10, ResultNoMemory}, {3, 7, ResultNoMemory}, {3, 6, ResultNoMemory},
        {3, 0, ResultNoMemory}, {5, 6, 6}, {5, 5, ResultNoMemory}, {5, 2, ResultNoMemory},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "command " << int{row.command} << " room " << row.room);
        // Sixteen guard bytes follow the room, and the span handed over ends before them. They lie
        // in the same allocation, so an overrun changes a guard byte and is reported by the loop
        // below.
        std::vector<uint8_t> buffer(row.room + 16, 0xAA);
        EXPECT_EQ(EncodeAttributes(table, row.command, std::span(buffer.data(), row.room)), row.result);
        for (size_t i = row.room; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], 0xAA) << "written at " << i;
    }
}

TEST(AttributeEncoding, ValueTooLongForTheLengthFieldIsRefused)
{
    // The value is 65533 bytes, so its record would be 65536 long, one more than a 16-bit length
    // can say; cut to 16 bits it would read 0.
    AttributeEntry table[] = {
        {"Blob", 1, atString, afSet, nullptr, nullptr, std::string(0xFFFF - 2, 'x')},
        {nullptr, 0, 0, 0, nullptr, nullptr, std::nullopt},
    };
    // The output holds 131072 bytes, so the refusal below comes from the length field and not from
    // a lack of room, although both give the same code.
    std::vector<uint8_t> out(0x20000);
    EXPECT_EQ(EncodeAttributes(table, 3, out), ResultNoMemory);
    // One byte less makes the record 65532 + 3 = 65535, the largest possible, and both length
    // bytes are FF.
    table[0].value = std::string(0xFFFF - 3, 'x');
    EXPECT_EQ(EncodeAttributes(table, 3, out), 0xFFFF);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[2], 0xFF);
}

// ---- Decoding one value ---------------------------------------------------------------------

TEST(AttributeDecodeValue, ConvertsEachTypeAndChecksFixedLengths)
{
    // The last column is what the slot holds afterwards. "old" means it was not touched, which
    // goes both for a refused length and for an unknown type, and the latter still returns 0. A
    // string ends at its first zero byte: 61 62 00 63 64 gives "ab", although all five bytes
    // belong to the value.
    struct Row {
        const char* name;
        uint8_t type;
        std::vector<uint8_t> bytes;
        int result;
        std::string text;
    } rows[] = {
        {"byte C8 reads as -56", atByte, Hex("C8"), 0, "-56"},
        {"byte 7F", atByte, Hex("7F"), 0, "127"},
        {"byte of two bytes", atByte, Hex("01 02"), -1, "old"},
        {"byte of none", atByte, {}, -1, "old"},
        {"integer", atInteger, Hex("FF FF FF FE"), 0, "-2"},
        {"integer big-endian", atInteger, Hex("01 02 03 04"), 0, "16909060"},
        {"integer smallest", atInteger, Hex("80 00 00 00"), 0, "-2147483648"},
        {"integer of three bytes", atInteger, Hex("01 02 03"), -1, "old"},
        {"string", atString, Hex("4D 4F 52 56"), 0, "MORV"},
        {"string with embedded zero", atString, Hex("61 62 00 63 64"), 0, "ab"},
        {"string starting with zero", atString, Hex("00 61"), 0, ""},
        {"empty string", atString, {}, 0, ""},
        {"string of high bytes", atString, Hex("E9 FF"), 0, "\xE9\xFF"},
        {"ip address", atIpAddress, Hex("C0 A8 01 0A"), 0, "192.168.1.10"},
        {"ip address all ones", atIpAddress, Hex("FF FF FF FF"), 0, "255.255.255.255"},
        {"ip address of zero, one- and two-digit octets", atIpAddress, Hex("00 09 0A 63"), 0,
         "0.9.10.99"},
        {"ip address of three-digit octets", atIpAddress, Hex("64 C7 C8 FE"), 0, "100.199.200.254"},
        {"ip address of three bytes", atIpAddress, Hex("C0 A8 01"), -1, "old"},
        {"ip address of five bytes", atIpAddress, Hex("C0 A8 01 0A 00"), -1, "old"},
        {"mac address", atMacAddress, Hex("00 A0 C9 12 34 56"), 0, "00A0C9123456"},
        {"mac address of five bytes", atMacAddress, Hex("00 A0 C9 12 34"), -1, "old"},
        {"binary", atBinary, Hex("0A 1B 00"), 0, "0A1B00"},
        {"empty binary", atBinary, {}, 0, ""},
        {"type 0 leaves the text", 0, Hex("01"), 0, "old"},
        {"type 7 leaves the text", 7, Hex("01 02"), 0, "old"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An exact-size heap copy, so a read past the value shows under the sanitizers.
        const auto bytes = test::ExactHeapCopy(row.bytes);
        std::optional<std::string> slot = "old";
        // An empty value is passed as a null pointer with length 0, so the decoder has to judge
        // the length before it reads a byte.
        EXPECT_EQ(DecodeValue(static_cast<uint16_t>(row.bytes.size()), row.type, nullptr,
                              row.bytes.empty() ? nullptr : bytes.get(), slot),
                  row.result);
        EXPECT_EQ(slot, std::optional<std::string>(row.text));
    }
}

TEST(AttributeDecodeValue, UsesValueNames)
{
    // The slot starts without a text, so decoding also has to create one, not only replace one.
    std::optional<std::string> slot;
    // C8 matches "Low" only when it is read as signed, -56; read as 200 it would have no name.
    const uint8_t low = 0xC8;
    EXPECT_EQ(DecodeValue(1, atByte, NumberNames, &low, slot), 0);
    EXPECT_EQ(slot, std::optional<std::string>("Low"));
    const uint8_t wire[] = {'s', 'x'};
    EXPECT_EQ(DecodeValue(2, atString, WireNames, wire, slot), 0);
    EXPECT_EQ(slot, std::optional<std::string>("Short Range"));
}

TEST_F(AttributeTables, ByteRoundTripsThroughTheWire)
{
    // The byte survives the trip, the text does not: "200" is sent as C8 and reads back as "-56",
    // the same eight bits taken as signed.
    ActionTable[0].value = "200";
    int result = 0;
    const auto record = Encode(ActionTable, 3, result);
    ASSERT_EQ(record, Hex("05 00 04 C8"));
    std::optional<std::string> slot;
    // The pointer skips the 3-byte record head, since DecodeValue takes the value alone. The
    // assertion above makes sure that a fourth byte exists.
    EXPECT_EQ(DecodeValue(1, atByte, nullptr, record.data() + 3, slot), 0);
    EXPECT_EQ(slot, std::optional<std::string>("-56"));
}

// ---- The answer walk ------------------------------------------------------------------------

const char* const DiscoveryRecords = "01 00 0A 53 77 69 74 63 68 38"  // "Switch8"
                                     "02 00 09 00 A0 C9 12 34 56"
                                     "03 00 07 C0 A8 01 0A"
                                     "04 00 07 FF FF FF 00";

// The fields follow the order of the sub-attribute list, module first. DiscoveredDevice begins
// with the MAC, so initializer lists of the two are not interchangeable.
struct DiscoveredTexts {
    std::string module, mac, ip, netmask;
};

DiscoveredTexts ReadDiscovered()
{
    const SubAttributeEntry* sub = DiscoveryTable[0].subAttributes;
    return {sub[0].value.value_or("<none>"), sub[1].value.value_or("<none>"),
            sub[2].value.value_or("<none>"), sub[3].value.value_or("<none>")};
}

// Field-by-field comparison lets a failure name the text that differs.
void ExpectDiscovered(const DiscoveredTexts& expected)
{
    const DiscoveredTexts got = ReadDiscovered();
    EXPECT_EQ(got.module, expected.module);
    EXPECT_EQ(got.mac, expected.mac);
    EXPECT_EQ(got.ip, expected.ip);
    EXPECT_EQ(got.netmask, expected.netmask);
}

int Walk(AttributeEntry* table, const std::vector<uint8_t>& records)
{
    // Exact-size heap copy: reading one byte too far shows under the sanitizers.
    const auto copy = test::ExactHeapCopy(records);
    // The span is given the true size of the records, so the walk's own bounds checks are tested
    // and not only the end of the allocation.
    return DecodeAttributes(table, std::span<const uint8_t>(copy.get(), records.size()));
}

TEST_F(AttributeTables, DiscoveryWalk)
{
    // The walk stores each value as it goes and undoes nothing: after a mismatch the earlier
    // values are new and the later ones still "old". With a MAC record of length 8, only 5 value
    // bytes, the module name is already "Switch8" when the walk stops. Bytes behind the last
    // expected record are not looked at. Callers must not use the table's texts after a failure.
    const DiscoveredTexts old{"old", "old", "old", "old"};
    const DiscoveredTexts full{"Switch8", "00A0C9123456", "192.168.1.10", "255.255.255.0"};
    const std::string ip = "03 00 07 C0 A8 01 0A", mask = "04 00 07 FF FF FF 00";
    const std::string mac = "02 00 09 00 A0 C9 12 34 56";
    struct Row {
        const char* name;
        std::string records;
        int result;
        DiscoveredTexts after;
    } rows[] = {
        {"the four records", DiscoveryRecords, 0, full},
        {"extra records after the expected ones", std::string(DiscoveryRecords) + "05 00 04 01 09 00 03",
         0, full},
        {"extra bytes after the expected ones", std::string(DiscoveryRecords) + "FF", 0, full},
        {"mac record of length 8 fails after the module name",
         "01 00 0A 53 77 69 74 63 68 38 02 00 08 00 A0 C9 12 34" + ip + mask, ResultBadPacket,
         {"Switch8", "old", "old", "old"}},
        {"records out of order", "01 00 03" + ip + mac + mask, ResultBadPacket, {"", "old", "old", "old"}},
        {"first id wrong", "02 00 03" + mac + ip + mask, ResultBadPacket, old},
        {"module name with embedded zero", "01 00 07 61 62 00 63" + mac + ip + mask, 0,
         {"ab", "00A0C9123456", "192.168.1.10", "255.255.255.0"}},
        {"zero-length module name", "01 00 03" + mac + ip + mask, 0,
         {"", "00A0C9123456", "192.168.1.10", "255.255.255.0"}},
        {"record length 2", "01 00 02" + mac + ip + mask, ResultBadPacket, old},
        {"record length 0", "01 00 00" + mac + ip + mask, ResultBadPacket, old},
        {"netmask record length 2 at the end", "01 00 03" + mac + ip + "04 00 02", ResultBadPacket,
         {"", "00A0C9123456", "192.168.1.10", "old"}},
        {"record runs one byte past the end", "01 00 03" + mac + ip + "04 00 08 FF FF FF 00",
         ResultBadPacket, {"", "00A0C9123456", "192.168.1.10", "old"}},
        {"record length far past the end", "01 FF FF 41", ResultBadPacket, old},
        {"netmask missing", "01 00 03" + mac + ip, ResultBadPacket,
         {"", "00A0C9123456", "192.168.1.10", "old"}},
        {"record head cut short", "01 00", ResultBadPacket, old},
        {"no records", "", ResultBadPacket, old},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // All four texts are reset for each row, because values stored by the row before would
        // hide which ones this walk wrote.
        for (int i = 0; i < 4; ++i)
            DiscoveryTable[0].subAttributes[i].value = "old";
        EXPECT_EQ(Walk(DiscoveryTable, Hex(row.records)), row.result);
        ExpectDiscovered(row.after);
    }
}

TEST_F(AttributeTables, EveryPrefixOfTheDiscoveryRecordsIsRefused)
{
    const auto records = Hex(DiscoveryRecords);
    // Only the complete 33 bytes are accepted. A cut at 10, 19 or 26 bytes leaves whole records,
    // yet it is refused too, because the next expected attribute is missing.
    test::ForEveryPrefixAndWhole(records, [&](std::span<const uint8_t> prefix) {
        EXPECT_EQ(DecodeAttributes(DiscoveryTable, prefix),
                  prefix.size() == records.size() ? 0 : ResultBadPacket);
    });
}

TEST_F(AttributeTables, ReadDiscoveredDeviceGivesTheFourTexts)
{
    // The device is read from what the last walk left in the table, so the walk has to succeed
    // first.
    ASSERT_EQ(Walk(DiscoveryTable, Hex(DiscoveryRecords)), 0);
    const DiscoveredDevice device = ReadDiscoveredDevice(DiscoveryTable);
    EXPECT_EQ(device.mac, "00A0C9123456");
    EXPECT_EQ(device.module, "Switch8");
    EXPECT_EQ(device.ip, "192.168.1.10");
    EXPECT_EQ(device.netmask, "255.255.255.0");
    // The link is no part of an answer; it stays empty until a caller who knows it fills it in.
    EXPECT_EQ(device.link, "");
    // A table without those sub-attributes describes no device.
    const DiscoveredDevice none = ReadDiscoveredDevice(AddressTable);
    EXPECT_EQ(none.mac + none.module + none.ip + none.netmask + none.link, "");
}

// ---- Constant descriptions and values beside them ----------------------------------------------

// The descriptions code what the tables code, byte for byte and text for text: a request's
// records from values, and an answer's values from its records (every prefix of a discovery
// answer refused alike).
TEST_F(AttributeTables, DescriptionsCodeAsTheTablesDo)
{
    // The rows cover each outcome a request can have: records with values, bare heads, nothing to
    // send, a value that is refused and a command that is refused.
    const struct {
        const char* name;
        uint8_t command;
        std::string ip;
        std::string netmask;
    } requests[] = {
        {"set", CommandSet, "192.168.1.10", "255.255.255.0"},
        {"get", CommandGet, "192.168.1.10", "255.255.255.0"},
        {"discover", CommandDiscover, "", ""},
        {"set of an address that is none", CommandSet, "192.168.1", "255.255.255.0"},
        {"an unknown command", 4, "192.168.1.10", "255.255.255.0"},
    };
    for (const auto& row : requests) {
        SCOPED_TRACE(row.name);
        AddressTable[0].value = row.ip;
        AddressTable[1].value = row.netmask;
        // Both buffers start as zeros and are compared in full. That covers the bytes behind the
        // records as well, and for a refused request whatever was written before the error.
        std::vector<uint8_t> fromTable(64), fromValues(64);
        const int tableSize = EncodeAttributes(AddressTable, row.command, fromTable);
        const int valuesSize = EncodeValues(AddressAttributes, {{IpAddressId, row.ip}, {IpNetmaskId, row.netmask}},
                                            row.command, fromValues);
        EXPECT_EQ(valuesSize, tableSize);
        EXPECT_EQ(fromValues, fromTable);
    }

    const auto records = Hex(DiscoveryRecords);
    test::ForEveryPrefixAndWhole(records, [&](std::span<const uint8_t> prefix) {
        // DecodeValues appends, so every prefix needs a new list; a reused one would still hold
        // values from earlier prefixes.
        AttributeValues values;
        const int result = DecodeValues(DiscoveryAttributes, prefix, values);
        EXPECT_EQ(result, DecodeAttributes(DiscoveryTable, prefix));
        // The texts are compared only after success. A refused prefix may leave some values in the
        // list and in the table, and those describe no device.
        if (result == ResultOk) {
            const DiscoveredDevice fromValues = DeviceFromValues(values);
            const DiscoveredDevice fromTable = ReadDiscoveredDevice(DiscoveryTable);
            EXPECT_EQ(fromValues.mac, fromTable.mac);
            EXPECT_EQ(fromValues.module, fromTable.module);
            EXPECT_EQ(fromValues.ip, fromTable.ip);
            EXPECT_EQ(fromValues.netmask, fromTable.netmask);
            // The fixed text guards against both sides agreeing on an empty device.
            EXPECT_EQ(fromValues.mac, "00A0C9123456");
        }
    });
    // A value not given is carried as an empty text, as an empty table slot is; here refused.
    std::vector<uint8_t> out(64);
    // The netmask is left out here. Its empty text is no valid address, so the whole request is
    // refused even though the first record could be encoded.
    EXPECT_EQ(EncodeValues(AddressAttributes, {{IpAddressId, "10.0.0.1"}}, CommandSet, out), ResultBadValue);
}

// ---- The record reader ----------------------------------------------------------------------

struct ReadRecord {
    uint8_t id;
    // The bytes are copied because AttributeRecord holds only a view into the input.
    std::vector<uint8_t> value;
    bool operator==(const ReadRecord&) const = default;
};

// Every record the reader gives, and the bytes it leaves.
std::vector<ReadRecord> ReadAll(std::span<const uint8_t> bytes, size_t& left)
{
    std::vector<ReadRecord> records;
    RecordReader reader(bytes);
    // The loop ends on nullopt, which means either the end of the records or one that does not
    // fit; what is left over tells the two apart.
    while (const auto record = reader.next())
        records.push_back({record->id, std::vector<uint8_t>(record->value.begin(), record->value.end())});
    EXPECT_EQ(reader.atEnd(), reader.rest().empty());
    left = reader.rest().size();
    return records;
}

TEST(AttributeRecordReader, WalksRecordsAndStopsAtOneThatDoesNotFit)
{
    // The remainder is counted from the head of the broken record, since the cursor stays on it.
    // In the row with a good record followed by a broken one, the first takes 4 bytes, the second
    // claims 9 where 4 remain, and so 4 are left.
    struct Row {
        const char* name;
        const char* hex;
        std::vector<ReadRecord> records;
        size_t left; // bytes from the first record that does not fit to the end
    } rows[] = {
        {"nothing", "", {}, 0},
        {"one bare head", "05 00 03", {{5, {}}}, 0},
        {"two records", "01 00 05 61 62 02 00 04 FF", {{1, {0x61, 0x62}}, {2, {0xFF}}}, 0},
        {"head cut after the id", "01", {}, 1},
        {"head cut in the length", "01 00", {}, 2},
        {"length 2", "01 00 02 41", {}, 4},
        {"length 0", "01 00 00", {}, 3},
        {"one byte past the end", "01 00 05 61", {}, 4},
        {"length far past the end", "01 FF FF 41", {}, 4},
        {"a good record, then a broken one", "01 00 04 41 02 00 09 42", {{1, {0x41}}}, 4},
        {"a good record, then a cut head", "01 00 03 02 00", {{1, {}}}, 2},
        {"length 3 followed by more", "07 00 03 07 00 03", {{7, {}}, {7, {}}}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto bytes = Hex(row.hex);
        const auto copy = test::ExactHeapCopy(bytes);
        size_t left = 0;
        EXPECT_EQ(ReadAll(std::span<const uint8_t>(copy.get(), bytes.size()), left), row.records);
        EXPECT_EQ(left, row.left);
        // What AppendRecord builds, the reader reads back.
        if (row.left == 0) {
            // Only rows that were read to the end are rebuilt. The others hold bytes that no list
            // of complete records could reproduce.
            std::vector<uint8_t> built;
            for (const ReadRecord& record : row.records)
                AppendRecord(built, record.id, record.value);
            EXPECT_EQ(built, bytes);
        }
    }
}

TEST(AttributeRecordReader, EveryPrefixIsReadWithinItsBytes)
{
    const auto records = Hex(DiscoveryRecords);
    test::ForEveryPrefixAndWhole(records, [&](std::span<const uint8_t> prefix) {
        const size_t size = prefix.size();
        size_t left = 0;
        const auto read = ReadAll(prefix, left);
        // Each record read accounts for its 3 head bytes and its value. Together with the
        // remainder this must equal the prefix exactly, so no byte is skipped or counted twice.
        size_t consumed = 0;
        for (const ReadRecord& record : read)
            consumed += RecordHeadSize + record.value.size();
        EXPECT_EQ(consumed + left, size);
        // The records end after 10, 19, 26 and 33 bytes: a prefix holds those that end within it.
        const size_t whole = size_t{size >= 10} + (size >= 19) + (size >= 26) + (size >= 33);
        EXPECT_EQ(read.size(), whole);
        // The ids in these records run 1 to 4 in order, so the record at index i must have id i +
        // 1.
        for (size_t i = 0; i < read.size(); ++i)
            EXPECT_EQ(read[i].id, i + 1);
    });
}

TEST_F(AttributeTables, AddressAndActionWalks)
{
    EXPECT_EQ(Walk(AddressTable, Hex("03 00 07 0A 00 00 01 04 00 07 FF 00 00 00")), 0);
    EXPECT_EQ(AddressTable[0].value, std::optional<std::string>("10.0.0.1"));
    EXPECT_EQ(AddressTable[1].value, std::optional<std::string>("255.0.0.0"));
    // The same two records in the opposite order fail at the first one: the walk expects id 3 and
    // meets 4. It does not search ahead for a matching id.
    EXPECT_EQ(Walk(AddressTable, Hex("04 00 07 FF 00 00 00 03 00 07 0A 00 00 01")), ResultBadPacket);
    EXPECT_EQ(Walk(AddressTable, Hex("03 00 03 04 00 03")), ResultBadPacket); // bare heads: no value
    // Entries without afGet expect nothing.
    EXPECT_EQ(Walk(ActionTable, {}), 0);
    // The text is still the fresh empty one from SetUp: a walk that expects nothing succeeds
    // without writing anything.
    EXPECT_EQ(ActionTable[0].value, std::optional<std::string>(""));
    // A null table counts as one that expects nothing, so the walk succeeds.
    EXPECT_EQ(DecodeAttributes(nullptr, {}), 0);
}

TEST(AttributeWalk, VariableLengthValuesAndUnknownTypes)
{
    // The middle entry has a type without a decoder. Its record must still be there and is stepped
    // over whole, while its text stays as it was.
    AttributeEntry table[] = {
        {"Blob", 1, atBinary, afGet, nullptr, nullptr, std::string("old")},
        {"Opaque", 2, 0, afGet, nullptr, nullptr, std::string("old")},
        {"Count", 3, atInteger, afGet, nullptr, nullptr, std::string("old")},
        {nullptr, 0, 0, 0, nullptr, nullptr, std::nullopt},
    };
    // The three records take 3, 5 and 7 bytes. If the opaque one were not consumed, the integer
    // entry would meet id 2 and the walk would fail; as it is, 00 00 01 00 is read as 256.
    EXPECT_EQ(Walk(table, Hex("01 00 03 02 00 05 AA BB 03 00 07 00 00 01 00")), 0);
    EXPECT_EQ(table[0].value, std::optional<std::string>(""));
    EXPECT_EQ(table[1].value, std::optional<std::string>("old"));
    EXPECT_EQ(table[2].value, std::optional<std::string>("256"));
}

} // namespace
} // namespace morv
