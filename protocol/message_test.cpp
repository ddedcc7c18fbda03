// SPDX-License-Identifier: Apache-2.0
#include "protocol/message.h"

#include "protocol/results.h"

#include "protocol/tables_fixture.h"
#include "tests/support/bytes.h"
#include "tests/support/prefixes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace morv {
namespace {

using test::Hex;

// Gives two lower-case digits for each byte, high half first and without separators, so 0xD4
// becomes "d4". This is the form the expected MD5 digests below are written in.
std::string HexOf(std::span<const uint8_t> bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

// The two addresses differ only in their last byte, 0x56 against 0x57, so a comparison that
// stopped early would take one for the other and fail the WrongMac rows.
constexpr MacAddress Device{0x00, 0xA0, 0xC9, 0x12, 0x34, 0x56};
constexpr MacAddress OtherDevice{0x00, 0xA0, 0xC9, 0x12, 0x34, 0x57};

// The records of a discovery answer from Device: "Switch8", 192.168.1.10, 255.255.255.0.
const char* const DiscoveryRecords = "01 00 0A 53 77 69 74 63 68 38"
                                     "02 00 09 00 A0 C9 12 34 56"
                                     "03 00 07 C0 A8 01 0A"
                                     "04 00 07 FF FF FF 00";

// The composition buffer followed by guard bytes that must survive every composition.
class Composer {
public:
    // The whole storage starts as 0xAA, not zero. A byte that ComposeRequest failed to clear
    // inside the buffer therefore shows up, and so does a byte written behind it.
    Composer() : storage_(ComposeBufferSize + Guard, 0xAA) {}

    // The span covers just the first 8192 bytes, so the guard lies directly behind the room the
    // composer was told of. The result is kept for message(), and one Composer may compose several
    // times.
    int compose(uint8_t command, uint8_t sequence, const MacAddress& target,
                const AttributeEntry* table, std::string_view password)
    {
        result_ = ComposeRequest(std::span<uint8_t, ComposeBufferSize>(storage_.data(), ComposeBufferSize),
                                 command, sequence, target, table, password);
        return result_;
    }
    // Gives the bytes that would be sent. It is empty after a refusal, whose code is negative, and
    // before the first compose, when result_ is still 0.
    std::vector<uint8_t> message() const
    {
        return result_ > 0 ? std::vector<uint8_t>(storage_.begin(), storage_.begin() + result_)
                           : std::vector<uint8_t>{};
    }
    // False as soon as one byte behind the buffer is no longer 0xAA.
    bool guardIntact() const
    {
        return std::all_of(storage_.begin() + ComposeBufferSize, storage_.end(),
                           [](uint8_t b) { return b == 0xAA; });
    }
    const std::vector<uint8_t>& storage() const { return storage_; }

private:
    // Part of the same vector, so an overrun of up to 64 bytes stays in owned memory and is seen
    // by guardIntact.
    static constexpr size_t Guard = 64;
    std::vector<uint8_t> storage_;
    int result_ = 0;
};

// Every test leaves the shared tables unregistered.
using MessageTables = test::TablesFixture;

// ---- MD5 ------------------------------------------------------------------------------------

TEST(MessageMd5, MatchesTheRfc1321TestSuite)
{
    // The inputs are 0, 1, 3, 14, 26, 62 and 80 bytes long. MD5 works in blocks of 64 bytes: the
    // 62 byte input needs a second block for its padding alone, and the 80 byte one fills more
    // than a block with data. The empty input takes the branch of Md5 that substitutes a pointer
    // to a dummy byte.
    struct Row {
        const char* input;
        const char* digest;
    } rows[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(HexOf(Md5(AsBytes(row.input))), row.digest);
    }
}

// ---- Headers --------------------------------------------------------------------------------

TEST(MessageHeaderFields, ReadAndWrittenFieldByFieldBigEndian)
{
    // Each row is used in both directions, so its hex must hold what WriteHeader puts into the
    // unread bytes: 00 00 at offset 8 and 01 00 at offset 34, even where every field is at its
    // largest. In the second row the bytes 01 02 at offset 6 must read as 0x0102, which a
    // little-endian reader would turn into 0x0201.
    struct Row {
        const char* name;
        const char* hex;
        MessageHeader header;
    } rows[] = {
        {"discovery request, sequence 0",
         "09 2B 13 38 01 00 00 24 00 00 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
         "00 00 00 00 00 00 01 00",
         {Signature, CommandDiscover, 0, 36, 0x1000, {}, {}}},
        {"set answer with status 2 and a digest",
         "09 2B 13 38 03 FF 01 02 00 00 12 34 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"
         "00 A0 C9 12 34 56 01 00",
         {Signature, CommandSet, 0xFF, 0x0102, 0x1234,
          {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, Device}},
        {"every field at its largest",
         "FF FF FF FF FF FF FF FF 00 00 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF"
         "FF FF FF FF FF FF 01 00",
         {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFF, 0xFF, 0xFFFF, 0xFFFF,
          {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
          {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
    };
    // MessageHeader has no comparison of its own. A field added to it must be added here too, or a
    // wrong value in it would pass unnoticed.
    auto same = [](const MessageHeader& a, const MessageHeader& b) {
        return a.signature == b.signature && a.command == b.command && a.sequence == b.sequence &&
               a.length == b.length && a.flags == b.flags && a.digest == b.digest && a.mac == b.mac;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto bytes = Hex(row.hex);
        ASSERT_EQ(bytes.size(), HeaderSize);
        const auto read = ReadHeader(bytes);
        ASSERT_TRUE(read);
        EXPECT_TRUE(same(*read, row.header));
        // Filled with 0xAA, a value that none of the rows contains, so that a header byte left
        // unwritten makes the comparison fail.
        std::vector<uint8_t> written(HeaderSize, 0xAA);
        ASSERT_TRUE(WriteHeader(written, row.header));
        EXPECT_EQ(written, bytes);
        // Records behind the header are neither read nor written.
        auto longer = bytes;
        // One byte more than a header: reading must still succeed and give the same fields.
        longer.push_back(0x77);
        ASSERT_TRUE(ReadHeader(longer));
        EXPECT_TRUE(same(*ReadHeader(longer), row.header));
        // The 37th byte has to keep its 0xAA, which shows that WriteHeader stays within the header
        // when there is more room.
        std::vector<uint8_t> roomy(HeaderSize + 1, 0xAA);
        ASSERT_TRUE(WriteHeader(roomy, row.header));
        EXPECT_EQ(roomy.back(), 0xAA);
    }
}

TEST(MessageHeaderFields, StatusAndSignature)
{
    MessageHeader header;
    EXPECT_TRUE(header.hasSignature());
    EXPECT_EQ(header.flags, 0x1000);
    EXPECT_EQ(header.length, HeaderSize);
    EXPECT_EQ(header.status(), 0);
    // The status is the low half of the high byte: 0x11FF gives 0x11 and then 1, while 0xE200
    // gives 0xE2 and then 2. The row 0x00FF shows that the low byte has no influence.
    for (const auto& [flags, status] : std::vector<std::pair<uint16_t, uint8_t>>{
             {0x1000, 0}, {0x1F00, 15}, {0x11FF, 1}, {0xE200, 2}, {0x00FF, 0}, {0x0300, 3}}) {
        SCOPED_TRACE(flags);
        header.flags = flags;
        EXPECT_EQ(header.status(), status);
    }
    // One bit is flipped in one byte of a fresh header at a time, so each of the four signature
    // bytes is shown to count.
    for (size_t i = 0; i < Signature.size(); ++i) {
        MessageHeader other;
        other.signature[i] ^= 0x01;
        EXPECT_FALSE(other.hasSignature());
    }
}

// The message has 39 bytes, a header and one record of three, and its length field says 0x27.
// Prefixes of 36 to 38 bytes are still read although they contradict that field, because
// ReadHeader does not compare it; CheckAnswerHeader does.
TEST(MessageHeaderFields, EveryPrefixShorterThanAHeaderIsRefused)
{
    const auto bytes = Hex("09 2B 13 38 05 11 00 27 00 00 12 00 00 00 00 00 00 00 00 00 00 00 00 00"
                           "00 00 00 00 00 A0 C9 12 34 56 01 00 03 00 03");
    test::ForEveryPrefixAndWhole(bytes, [](std::span<const uint8_t> prefix) {
        const size_t size = prefix.size();
        const auto header = ReadHeader(prefix);
        EXPECT_EQ(header.has_value(), size >= HeaderSize);
        if (header) {
            EXPECT_EQ(header->sequence, 0x11);
            EXPECT_EQ(header->length, 0x27);
            EXPECT_EQ(header->status(), 2);
            EXPECT_EQ(header->mac, Device);
        }
        // The block is as large as the prefix, so a write past the span also leaves the
        // allocation, where a memory checker can report it. For the empty prefix one byte is
        // allocated, but the span still has size 0.
        auto out = std::make_unique<uint8_t[]>(size ? size : 1);
        std::fill_n(out.get(), size, uint8_t{0xAA});
        EXPECT_EQ(WriteHeader(std::span<uint8_t>(out.get(), size), MessageHeader{}), size >= HeaderSize);
        // A refusal has to come before the first byte is written, not halfway through the fields.
        if (size < HeaderSize) {
            EXPECT_TRUE(std::all_of(out.get(), out.get() + size, [](uint8_t b) { return b == 0xAA; }));
        }
    });
}

// ---- Composing requests ---------------------------------------------------------------------

TEST(MessageComposeRequest, DiscoveryRequestIsThirtySixBytes)
{
    // A discovery request carries no records although a table is given: the length field is 00 24,
    // which is 36, the header alone.
    Composer composer;
    ASSERT_EQ(composer.compose(CommandDiscover, 0, MacAddress{}, DiscoveryTable, ""), 36);
    const auto message = composer.message();
    const auto expected = Hex("09 2B 13 38 01 00 00 24 00 00 10 00"
                              "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                              "00 00 00 00 00 00 01 00");
    // The digest at offsets 12 to 27 is cleared in a copy, so the fixed bytes can be compared
    // first and the digest on its own afterwards.
    std::vector<uint8_t> withoutDigest = message;
    std::fill_n(withoutDigest.begin() + 12, 16, uint8_t{0});
    EXPECT_EQ(withoutDigest, expected);
    // The digest is MD5 of the message with a zero digest field and no password.
    const auto digest = Md5(expected);
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), message.begin() + 12));
    EXPECT_TRUE(VerifyDigest(message, ""));
    // The password is part of the digested bytes, so a single extra character must already fail.
    EXPECT_FALSE(VerifyDigest(message, "x"));
    // Nothing else of the buffer is left written.
    EXPECT_TRUE(std::all_of(composer.storage().begin() + 36,
                            composer.storage().begin() + ComposeBufferSize, [](uint8_t b) { return b == 0; }));
    // Clearing the buffer has to stop at its end as well.
    EXPECT_TRUE(composer.guardIntact());
}

TEST_F(MessageTables, SetRequestCarriesRecordsAndDigestsThePassword)
{
    // Each address makes a record of 7 bytes, 3 of head and 4 of value, so the message is 36 + 7 +
    // 7 = 50 bytes and its length field reads 00 32. The six password bytes are not counted.
    AddressTable[0].value = "192.168.1.10";
    AddressTable[1].value = "255.255.255.0";
    Composer composer;
    ASSERT_EQ(composer.compose(CommandSet, 0x42, Device, AddressTable, "secret"), 50);
    const auto message = composer.message();
    std::vector<uint8_t> withoutDigest = message;
    std::fill_n(withoutDigest.begin() + 12, 16, uint8_t{0});
    EXPECT_EQ(withoutDigest, Hex("09 2B 13 38 03 42 00 32 00 00 10 00"
                                 "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                                 "00 A0 C9 12 34 56 01 00"
                                 "03 00 07 C0 A8 01 0A 04 00 07 FF FF FF 00"));
    // The digest input is rebuilt by hand, the 50 bytes with a zero digest field and then the 6 of
    // the password. VerifyDigest alone could share a mistake with ComposeRequest; this comparison
    // would reveal it.
    std::vector<uint8_t> digested = withoutDigest;
    for (char c : std::string("secret"))
        digested.push_back(static_cast<uint8_t>(c));
    const auto digest = Md5(digested);
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), message.begin() + 12));
    EXPECT_TRUE(VerifyDigest(message, "secret"));
    // Differs from the right password only in the case of its last letter.
    EXPECT_FALSE(VerifyDigest(message, "secreT"));
    EXPECT_FALSE(VerifyDigest(message, ""));
    // The password is not left behind the message.
    EXPECT_EQ(composer.storage()[50], 0);

    // The table still holds both values, yet a get sends only the record heads: two times 3 bytes
    // behind the header make 42. Each head has length 3, which counts the head itself.
    ASSERT_EQ(composer.compose(CommandGet, 0x43, Device, AddressTable, ""), 42);
    EXPECT_EQ(std::vector<uint8_t>(composer.storage().begin() + 36, composer.storage().begin() + 42),
              Hex("03 00 03 04 00 03"));
    EXPECT_EQ(composer.storage()[4], CommandGet);
    // The low byte of the length field; it must be the new 42 and not the 50 of the set composed
    // before in the same buffer.
    EXPECT_EQ(composer.storage()[7], 42);
}

TEST(MessageComposeRequest, PasswordChangesOnlyTheDigest)
{
    const std::string twenty = "abcdefghijklmnopqrst";
    // The pairs change the first character, the last one or the number of characters. A digest
    // that cut the password short or left out an end would give the same result for one of them.
    struct Row {
        const char* name;
        std::string first, second;
    } rows[] = {
        {"empty against one character", "", "a"},
        {"one character changed", "secret", "secreu"},
        {"last of twenty characters changed", twenty, twenty.substr(0, 19) + "u"},
        {"first of twenty characters changed", twenty, "u" + twenty.substr(1)},
        {"one character longer", "secret", "secret!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Composer a, b;
        // A discovery composes with a null table too, which leaves the header as the whole message
        // and the password as the only difference between the two.
        ASSERT_EQ(a.compose(CommandDiscover, 9, MacAddress{}, nullptr, row.first), 36);
        ASSERT_EQ(b.compose(CommandDiscover, 9, MacAddress{}, nullptr, row.second), 36);
        auto ma = a.message(), mb = b.message();
        // This must be checked before the digests are cleared; afterwards the two messages have to
        // be equal in every byte.
        EXPECT_FALSE(std::equal(ma.begin() + 12, ma.begin() + 28, mb.begin() + 12));
        std::fill_n(ma.begin() + 12, 16, uint8_t{0});
        std::fill_n(mb.begin() + 12, 16, uint8_t{0});
        EXPECT_EQ(ma, mb);
        EXPECT_TRUE(VerifyDigest(a.message(), row.first));
        EXPECT_TRUE(VerifyDigest(b.message(), row.second));
    }
}

TEST(MessageComposeRequest, SequenceAndTargetGoIntoTheHeader)
{
    // The values lie at the edges of a byte. 128 and 255 would come out negative if the number
    // passed through a signed byte.
    for (int sequence : {0, 1, 127, 128, 255}) {
        SCOPED_TRACE(sequence);
        Composer composer;
        ASSERT_EQ(composer.compose(CommandDiscover, static_cast<uint8_t>(sequence), Device, nullptr, ""), 36);
        EXPECT_EQ(composer.storage()[5], sequence);
        // The target lies at offsets 28 to 33. It is written for a discovery as well, whatever
        // address the caller gives.
        EXPECT_EQ(std::vector<uint8_t>(composer.storage().begin() + 28, composer.storage().begin() + 34),
                  std::vector<uint8_t>(Device.begin(), Device.end()));
    }
}

TEST_F(MessageTables, EncoderRefusalsSendNothing)
{
    // A table with one entry of type 0 that is marked for setting, closed by the entry with the
    // null name.
    AttributeEntry typeZero[] = {
        {"Group", 1, 0, afSet, nullptr, nullptr, std::string("1")},
        {nullptr, 0, 0, 0, nullptr, nullptr, std::nullopt},
    };
    // Both values are valid, so in the first two rows the command is the only thing that can be
    // refused.
    AddressTable[0].value = "192.168.1.10";
    AddressTable[1].value = "255.255.255.0";
    struct Row {
        const char* name;
        const AttributeEntry* table;
        uint8_t command;
        int result;
    } rows[] = {
        {"command 2", AddressTable, 2, ResultBadRequestType},
        {"command 4", AddressTable, 4, ResultBadRequestType},
        {"type 0 with afSet", typeZero, CommandSet, ResultBadValueType},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Composer composer;
        // The code of the encoder must come back unchanged. ComposeRequestWith returns it before
        // it writes a header or copies the password into the buffer.
        EXPECT_EQ(composer.compose(row.command, 1, Device, row.table, "pw"), row.result);
        EXPECT_TRUE(composer.guardIntact());
    }
    // The netmask now has three parts instead of four. The address before it is still valid, so
    // one bad value is enough to refuse the whole request.
    AddressTable[1].value = "255.255.255";
    Composer composer;
    EXPECT_EQ(composer.compose(CommandSet, 1, Device, AddressTable, "pw"), ResultBadValue);
}

TEST(MessageComposeRequest, RecordsMustFitWithThePassword)
{
    // 36 header + 3 record head + value + password = 8192 exactly fits.
    struct Row {
        // The result is the size to send, which leaves the password out while the limit counts it:
        // 36 + 3 + 8053 = 8092 is returned, and the 100 password bytes bring it to 8192. With a
        // password of 8153 bytes just 3 are left, enough for the head of an empty record and a
        // result of 39; with 8154 even the head does not fit.
        const char* name;
        uint8_t type;
        size_t passwordSize;
        size_t valueSize;
        int result;
    } rows[] = {
        {"string fills the buffer", atString, 0, 8153, 8192},
        {"string one byte too long", atString, 0, 8154, ResultNoMemory},
        {"string far too long", atString, 0, 20000, ResultNoMemory},
        {"string with password fills the buffer", atString, 100, 8053, 8092},
        {"string with password one byte too long", atString, 100, 8054, ResultNoMemory},
        {"binary fills the buffer", atBinary, 0, 8153, 8192},
        {"binary one byte too long", atBinary, 0, 8154, ResultNoMemory},
        {"binary with password fills the buffer", atBinary, 8000, 153, 192},
        {"binary with password one byte too long", atBinary, 8000, 154, ResultNoMemory},
        {"password alone fills the buffer", atString, 8153, 0, 39},
        {"password too long for any record", atString, 8154, 0, ResultNoMemory},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A binary value is given as hex text with two digits for each byte, so 153 bytes need 306
        // characters. A string takes one character for each byte.
        const std::string value = row.type == atBinary ? std::string(row.valueSize * 2, '5')
                                                       : std::string(row.valueSize, 'v');
        AttributeEntry table[] = {
            {"Big", 7, row.type, afSet, nullptr, nullptr, value},
            {nullptr, 0, 0, 0, nullptr, nullptr, std::nullopt},
        };
        const std::string password(row.passwordSize, 'p');
        Composer composer;
        // The guard is checked for refused rows too, since an encoder might write past its room
        // before it notices that the value is too long.
        EXPECT_EQ(composer.compose(CommandSet, 3, Device, table, password), row.result);
        EXPECT_TRUE(composer.guardIntact());
        if (row.result > 0) {
            const auto message = composer.message();
            EXPECT_TRUE(VerifyDigest(message, password));
            // The length field is put together from its high and low byte. The largest message,
            // 8192 bytes, has 20 00 there, so a writer that kept only the low byte would fail
            // here.
            EXPECT_EQ((size_t{message[6]} << 8) | message[7], message.size());
        }
    }
}

// At 8156 bytes the password leaves no room for records, and a discovery needs none, so 36 is
// still right. One byte more must be refused before the room is computed, because that unsigned
// subtraction would wrap round to a huge size.
TEST(MessageComposeRequest, DiscoveryWithPasswordNearTheLimit)
{
    Composer composer;
    EXPECT_EQ(composer.compose(CommandDiscover, 0, MacAddress{}, DiscoveryTable,
                               std::string(ComposeBufferSize - HeaderSize, 'p')),
              36);
    EXPECT_TRUE(VerifyDigest(composer.message(), std::string(ComposeBufferSize - HeaderSize, 'p')));
    EXPECT_TRUE(composer.guardIntact());
    EXPECT_EQ(composer.compose(CommandDiscover, 0, MacAddress{}, DiscoveryTable,
                               std::string(ComposeBufferSize - HeaderSize + 1, 'p')),
              ResultNoMemory);
    EXPECT_TRUE(composer.guardIntact());
}

// ---- Accepting answers ----------------------------------------------------------------------

std::vector<uint8_t> Answer(uint8_t command, uint8_t sequence, uint8_t status, const MacAddress& mac,
                            const std::vector<uint8_t>& records = {})
{
    // 0xFFFF is the largest size the length field can state. If the records do not fit,
    // ComposeAnswer returns 0 and the result is an empty vector.
    std::vector<uint8_t> buffer(0xFFFF);
    const size_t size = ComposeAnswer(buffer, command, sequence, status, mac, records);
    buffer.resize(size);
    return buffer;
}

// Overwrites only the field at offsets 6 and 7, high byte first; 99 becomes 00 63. The datagram
// keeps its size, so the two can be made to disagree on purpose. It must have at least 8 bytes.
void SetLength(std::vector<uint8_t>& datagram, size_t length)
{
    datagram[6] = static_cast<uint8_t>(length >> 8);
    datagram[7] = static_cast<uint8_t>(length & 0xFF);
}

TEST(MessageComposeAnswer, LaysOutTheHeader)
{
    // Status 2 becomes 0x12 at offset 10, and 36 + 3 bytes give the length 00 27. The digest stays
    // zero: an answer is composed without one.
    const auto answer = Answer(CommandGet, 0x11, 2, Device, Hex("03 00 03"));
    EXPECT_EQ(answer, Hex("09 2B 13 38 05 11 00 27 00 00 12 00"
                          "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                          "00 A0 C9 12 34 56 01 00 03 00 03"));
    // The answer needs 39 bytes. A header alone would fit into 38, so the untouched 0xAA shows
    // that the size is checked before anything is written.
    std::vector<uint8_t> small(38, 0xAA);
    EXPECT_EQ(ComposeAnswer(small, CommandGet, 0, 0, Device, Hex("03 00 03")), 0u);
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint8_t b) { return b == 0xAA; }));

    std::vector<uint8_t> records;
    // The length in a record includes its 3 bytes of head: "ab" gives 00 05 and an empty value 00
    // 03.
    AppendRecord(records, 1, AsBytes("ab"));
    AppendRecord(records, 2, {});
    EXPECT_EQ(records, Hex("01 00 05 61 62 02 00 03"));
}

TEST_F(MessageTables, DiscoveryRecordsAreWhatTheDiscoveryTableExpects)
{
    const std::array<uint8_t, 4> ip{192, 168, 1, 10};
    const std::array<uint8_t, 4> netmask{255, 255, 255, 0};
    std::vector<uint8_t> records = Hex("AA"); // appended behind what is there
    AppendDiscoveryRecords(records, "Switch8", Device, ip, netmask);
    EXPECT_EQ(records, Hex(std::string("AA") + DiscoveryRecords));
    // The leading AA has done its work and must go, because decoding starts at the first byte.
    records.erase(records.begin());
    EXPECT_EQ(DecodeAttributes(DiscoveryTable, records), ResultOk);
    // The decoded values are text: the MAC address as hex digits without separators, the addresses
    // as dotted numbers.
    const DiscoveredDevice device = ReadDiscoveredDevice(DiscoveryTable);
    EXPECT_EQ(device.module, "Switch8");
    EXPECT_EQ(device.mac, "00A0C9123456");
    EXPECT_EQ(device.ip, "192.168.1.10");
    EXPECT_EQ(device.netmask, "255.255.255.0");

    // Values go out as given, so a device may send a MAC address one byte short on purpose.
    std::vector<uint8_t> shortMac;
    // Five MAC bytes make a record length of 8 and an empty module name one of 3. Both records are
    // well formed in themselves; it is decoding against the table that refuses the result.
    AppendDiscoveryRecords(shortMac, "", std::span(Device.data(), 5), ip, netmask);
    EXPECT_EQ(shortMac, Hex("01 00 03 02 00 08 00 A0 C9 12 34 03 00 07 C0 A8 01 0A 04 00 07 FF FF FF 00"));
    EXPECT_EQ(DecodeAttributes(DiscoveryTable, shortMac), ResultBadPacket);
}

// An answer through the acceptance tests as the control runs them: the tests of the datagram alone,
// the oldest pending request with its sequence number, the tests against that request.
struct Acceptance {
    AnswerVerdict verdict;
    const PendingKey* request; // with Accepted: the request it answers
};

// The steps depend on their order. AnswerSequence gives 0 for a datagram shorter than a header,
// which could match a pending request numbered 0, so the datagram is tested first. The request
// returned points into the caller's list and is valid only as long as that list.
Acceptance Accept(std::span<const uint8_t> datagram, uint16_t port, std::span<const PendingKey> pending)
{
    const AnswerVerdict header = CheckAnswerHeader(datagram, port);
    if (header != AnswerVerdict::Accepted)
        return {header, nullptr};
    // Null when no request has the number; CheckAnswerTarget turns that into NoPending.
    const PendingKey* oldest = OldestPending(pending, AnswerSequence(datagram), &PendingKey::sequence);
    const AnswerVerdict target = CheckAnswerTarget(datagram, oldest);
    return {target, target == AnswerVerdict::Accepted ? oldest : nullptr};
}

TEST(MessageAcceptance, TestsRunInOrder)
{
    // One request of each command with its own sequence number, so the number in an answer decides
    // which rule applies to it.
    const std::vector<PendingKey> pending = {
        {1, CommandDiscover, MacAddress{}},
        {7, CommandSet, Device},
        {8, CommandGet, Device},
    };
    const auto setAnswer = Answer(CommandSet, 7, 0, Device);
    struct Row {
        const char* name;
        std::vector<uint8_t> datagram;
        uint16_t port;
        AnswerVerdict verdict;
        // The place in pending of the request that is answered; it is read only for rows with the
        // verdict Accepted.
        size_t index;
    };
    std::vector<Row> rows;
    rows.push_back({"36-byte set answer", setAnswer, DevicePort, AnswerVerdict::Accepted, 1});
    {
        // The length field is set to 35 as well, so it agrees with the size and the missing header
        // byte is the only reason for refusal.
        auto d = setAnswer;
        d.resize(35);
        SetLength(d, 35);
        rows.push_back({"35 bytes with length 35", d, DevicePort, AnswerVerdict::TooShort, 0});
    }
    rows.push_back({"empty datagram", {}, DevicePort, AnswerVerdict::TooShort, 0});
    rows.push_back({"from port 64513", setAnswer, 64513, AnswerVerdict::WrongSourcePort, 0});
    rows.push_back({"from port 0", setAnswer, 0, AnswerVerdict::WrongSourcePort, 0});
    // Wrong in two ways; the verdict shows that the port is tested before the size.
    rows.push_back({"short and from another port", Hex("09 2B"), 161, AnswerVerdict::WrongSourcePort, 0});
    for (size_t i = 0; i < 4; ++i) {
        auto d = setAnswer;
        d[i] ^= 0x01;
        rows.push_back({"signature byte changed", d, DevicePort, AnswerVerdict::BadSignature, 0});
    }
    {
        // The length is made wrong too, which shows that the signature is tested first.
        auto d = setAnswer;
        d[0] = 0;
        SetLength(d, 99);
        rows.push_back({"bad signature before bad length", d, DevicePort, AnswerVerdict::BadSignature, 0});
    }
    {
        auto d = setAnswer;
        SetLength(d, 37);
        rows.push_back({"length one more", d, DevicePort, AnswerVerdict::BadLength, 0});
        SetLength(d, 35);
        rows.push_back({"length one less", d, DevicePort, AnswerVerdict::BadLength, 0});
        // The length is still 35 here, and no pending request has the number 99. The length has to
        // win, as it is tested before any request is looked up.
        d[5] = 99;
        rows.push_back({"bad length before unknown sequence", d, DevicePort, AnswerVerdict::BadLength, 0});
    }
    {
        // The datagram has 9000 bytes and its length field says so, so only the limit of 8912 can
        // refuse it.
        auto d = Answer(CommandSet, 7, 0, Device, std::vector<uint8_t>(9000 - 36, 0));
        rows.push_back({"larger than the answer buffer", d, DevicePort, AnswerVerdict::BadLength, 0});
    }
    rows.push_back({"unknown sequence", Answer(CommandSet, 9, 0, Device), DevicePort,
                    AnswerVerdict::NoPending, 0});
    // Both the number and the MAC address are wrong. Without a request there is no address to
    // compare, so the verdict is NoPending.
    rows.push_back({"unknown sequence from another device", Answer(CommandSet, 9, 0, OtherDevice),
                    DevicePort, AnswerVerdict::NoPending, 0});
    rows.push_back({"set answered by another device", Answer(CommandSet, 7, 0, OtherDevice), DevicePort,
                    AnswerVerdict::WrongMac, 0});
    rows.push_back({"get answered by another device", Answer(CommandGet, 8, 0, OtherDevice), DevicePort,
                    AnswerVerdict::WrongMac, 0});
    // Status 1 reports a failure of the request, not of the answer: the answer is accepted, and
    // AnswerResult deals with the status later.
    rows.push_back({"get answered", Answer(CommandGet, 8, 1, Device), DevicePort,
                    AnswerVerdict::Accepted, 2});
    rows.push_back({"discovery answered by any device", Answer(CommandDiscover, 1, 0, OtherDevice),
                    DevicePort, AnswerVerdict::Accepted, 0});
    // Number 7 belongs to a set, yet an answer with the get command completes it. Only the
    // sequence number and the MAC address tie an answer to its request.
    rows.push_back({"command byte is not compared", Answer(CommandGet, 7, 0, Device), DevicePort,
                    AnswerVerdict::Accepted, 1});
    {
        // The extra byte is covered by a length of 37, so the row is correct in all that is tested
        // and stays so when the other bytes change.
        auto d = setAnswer;
        d.push_back(0x55);
        SetLength(d, 37);
        d[12] = 0xEE; // digest and the bytes around the flags are not examined
        d[8] = 0xEE;
        d[34] = 0xEE;
        rows.push_back({"unexamined bytes", d, DevicePort, AnswerVerdict::Accepted, 1});
    }

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A heap block of the datagram's own size lets a memory checker notice a read past its
        // end, which spare room in a vector could hide.
        const auto copy = test::ExactHeapCopy(row.datagram);
        const std::span<const uint8_t> datagram(copy.get(), row.datagram.size());
        const Acceptance check = Accept(datagram, row.port, pending);
        EXPECT_EQ(check.verdict, row.verdict);
        if (row.verdict == AnswerVerdict::Accepted) {
            // Compares addresses, not contents: the caller needs the very entry that is pending.
            EXPECT_EQ(check.request, &pending[row.index]);
        }
        // The request step alone never reads a datagram shorter than a header.
        if (datagram.size() < HeaderSize) {
            // The first entry is a discovery, which takes any MAC address, so TooShort can come
            // only from the missing header.
            EXPECT_EQ(CheckAnswerTarget(datagram, &pending[0]), AnswerVerdict::TooShort);
        }
    }
}

TEST(MessageAcceptance, OldestPendingWithTheSequenceWins)
{
    // Two requests share the number 7, as happens once the numbers have gone round.
    const std::vector<PendingKey> getFirst = {
        {3, CommandSet, Device},
        {7, CommandGet, OtherDevice},
        {7, CommandSet, Device},
    };
    // The oldest request with sequence 7 names another device, so the answer is dropped even
    // though a younger request with the same number would take it.
    EXPECT_EQ(Accept(Answer(CommandSet, 7, 0, Device), DevicePort, getFirst).verdict,
              AnswerVerdict::WrongMac);
    // The same pending list with the other address: the answer goes to the older get at index 1,
    // although the datagram carries the set command.
    const Acceptance other = Accept(Answer(CommandSet, 7, 0, OtherDevice), DevicePort, getFirst);
    EXPECT_EQ(other.verdict, AnswerVerdict::Accepted);
    EXPECT_EQ(other.request, &getFirst[1]);

    // With a discovery as the oldest, any address is accepted, so it takes an answer that would
    // also have fitted the younger set.
    const std::vector<PendingKey> discoveryFirst = {
        {7, CommandDiscover, MacAddress{}},
        {7, CommandSet, Device},
    };
    const Acceptance check = Accept(Answer(CommandSet, 7, 0, Device), DevicePort, discoveryFirst);
    EXPECT_EQ(check.verdict, AnswerVerdict::Accepted);
    EXPECT_EQ(check.request, &discoveryFirst[0]);
    // An empty list has to give NoPending, not a read of its first entry.
    EXPECT_EQ(Accept(Answer(CommandSet, 7, 0, Device), DevicePort, {}).verdict, AnswerVerdict::NoPending);
}

// What the control keeps per request, in the container it keeps them in.
struct Kept {
    // The member has another name than in PendingKey and the entries lie in a deque, so the test
    // shows that OldestPending relies on neither the type nor the container, only on the accessor
    // passed to it.
    uint8_t Sequence;
    int order;
};

TEST(MessageAcceptance, OldestPendingFindsTheFirstWithTheNumber)
{
    // In the last row 0 is sought in 255, 0, 1, 255, 0: index 1 is the older of the two matches,
    // and a search from the back would give 4.
    struct Row {
        const char* name;
        std::vector<uint8_t> sequences; // oldest first
        uint8_t sequence;
        int found; // index, or -1 for none
    } rows[] = {
        {"none pending", {}, 0, -1},
        {"only one", {5}, 5, 0},
        {"not there", {1, 2, 3}, 4, -1},
        {"the oldest of two", {9, 4, 9}, 9, 0},
        {"after others", {1, 2, 3}, 3, 2},
        {"numbers repeat after 255", {255, 0, 1, 255, 0}, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both containers receive the same numbers in the same order, so one expected index serves
        // for both.
        std::vector<PendingKey> keys;
        std::deque<Kept> kept;
        for (size_t i = 0; i < row.sequences.size(); ++i) {
            keys.push_back({row.sequences[i], CommandSet, Device});
            kept.push_back({row.sequences[i], static_cast<int>(i)});
        }
        const PendingKey* key = OldestPending(keys, row.sequence, &PendingKey::sequence);
        Kept* request = OldestPending(kept, row.sequence, &Kept::Sequence);
        if (row.found < 0) {
            EXPECT_EQ(key, nullptr);
            EXPECT_EQ(request, nullptr);
        } else {
            EXPECT_EQ(key, &keys[static_cast<size_t>(row.found)]);
            // Asserted rather than expected, because the next line reads through the pointer.
            ASSERT_NE(request, nullptr);
            EXPECT_EQ(request->order, row.found);
        }
    }
}

// ---- Outcomes -------------------------------------------------------------------------------

TEST(MessageStatus, LowFourBitsOfByteTenGiveTheResult)
{
    // The high half of byte 10 varies while the result follows only the low half: 0x01 and 0x11
    // both mean status 1. Statuses from 4 up share one result, shown here by 4 and 15.
    struct Row {
        uint8_t byte10;
        uint8_t status;
        int result;
    } rows[] = {
        {0x10, 0, ResultOk},           {0x1F, 15, ResultUnknown},     {0x11, 1, ResultPasswordError},
        {0x12, 2, ResultNotDone},      {0x13, 3, ResultBadRequestType}, {0x14, 4, ResultUnknown},
        {0x01, 1, ResultPasswordError}, {0xF0, 0, ResultOk},          {0xE2, 2, ResultNotDone},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "byte 10 = " << int{row.byte10});
        // A set answer is used because AnswerResult then returns without decoding, so AddressTable
        // is left alone in this test, which does not use the fixture.
        auto answer = Answer(CommandSet, 0, 0, Device);
        // Written directly, because ComposeAnswer always puts 1 in the high half and could not
        // produce 0x01, 0xF0 or 0xE2.
        answer[10] = row.byte10;
        answer[11] = 0xFF; // the low byte of the flags is not examined
        EXPECT_EQ(AnswerStatus(answer), row.status);
        EXPECT_EQ(StatusToResult(row.status), row.result);
        EXPECT_EQ(AnswerResult(answer, CommandSet, AddressTable), row.result);
    }
}

TEST_F(MessageTables, AnswerResultDecodesOnlyStatusZeroDiscoveryAndGetAnswers)
{
    // Points at the entries the decoder fills, so each check below sees the state left by the
    // calls before it.
    const SubAttributeEntry* sub = DiscoveryTable[0].subAttributes;
    EXPECT_EQ(AnswerResult(Answer(CommandDiscover, 0, 0, Device, Hex(DiscoveryRecords)), CommandDiscover,
                           DiscoveryTable),
              ResultOk);
    EXPECT_EQ(sub[0].value, std::optional<std::string>("Switch8"));
    EXPECT_EQ(sub[1].value, std::optional<std::string>("00A0C9123456"));
    EXPECT_EQ(sub[2].value, std::optional<std::string>("192.168.1.10"));
    EXPECT_EQ(sub[3].value, std::optional<std::string>("255.255.255.0"));

    // A failed status decodes nothing.
    EXPECT_EQ(AnswerResult(Answer(CommandDiscover, 0, 1, OtherDevice, Hex("01 00 04 41")), CommandDiscover,
                           DiscoveryTable),
              ResultPasswordError);
    // The refused answer carried a well-formed record with the one-letter name "A". The older name
    // is still there, so its records were not decoded.
    EXPECT_EQ(sub[0].value, std::optional<std::string>("Switch8"));

    // A discovery answer without records does not match the table.
    EXPECT_EQ(AnswerResult(Answer(CommandDiscover, 0, 0, Device), CommandDiscover, DiscoveryTable),
              ResultBadPacket);

    // A set answer's records are never read, however broken.
    EXPECT_EQ(AnswerResult(Answer(CommandSet, 0, 0, Device, Hex("77 00 01")), CommandSet, AddressTable),
              ResultOk);
    // For a set, AnswerResult returns before it calls DecodeAttributes, so nothing from the
    // datagram can reach this value.
    EXPECT_EQ(AddressTable[0].value, std::optional<std::string>(""));

    EXPECT_EQ(AnswerResult(Answer(CommandGet, 0, 0, Device, Hex("03 00 07 0A 00 00 02 04 00 07 FF FF 00 00")),
                           CommandGet, AddressTable),
              ResultOk);
    EXPECT_EQ(AddressTable[0].value, std::optional<std::string>("10.0.0.2"));
    EXPECT_EQ(AddressTable[1].value, std::optional<std::string>("255.255.0.0"));
    // The one record is correct, but the table also expects a netmask, so an answer that ends
    // early is refused.
    EXPECT_EQ(AnswerResult(Answer(CommandGet, 0, 0, Device, Hex("03 00 07 0A 00 00 02")), CommandGet,
                           AddressTable),
              ResultBadPacket);
}

TEST_F(MessageTables, EveryPrefixOfADiscoveryAnswerIsReadSafely)
{
    // The records take 10 + 9 + 7 + 7 = 33 bytes, so the answer has 69 and its length field says
    // so in every prefix that contains it.
    const auto answer = Answer(CommandDiscover, 5, 0, Device, Hex(DiscoveryRecords));
    const std::vector<PendingKey> pending = {{5, CommandDiscover, MacAddress{}}};
    test::ForEveryPrefixAndWhole(answer, [&](std::span<const uint8_t> prefix) {
        const size_t size = prefix.size();
        const bool whole = size == answer.size();
        // Up to 35 bytes the header is incomplete; from 36 to 68 it can be read, but its length of
        // 69 does not match.
        EXPECT_EQ(Accept(prefix, DevicePort, pending).verdict,
                  whole ? AnswerVerdict::Accepted
                        : size < HeaderSize ? AnswerVerdict::TooShort : AnswerVerdict::BadLength);
        (void)AnswerSequence(prefix);
        (void)AnswerStatus(prefix);
        // The walk itself, as if the length had matched.
        EXPECT_EQ(AnswerResult(prefix, CommandDiscover, DiscoveryTable), whole ? ResultOk : ResultBadPacket);
    });
}

// ---- Result texts ---------------------------------------------------------------------------

TEST(MessageResultText, EveryCodeHasItsText)
{
    // The codes are written as numbers and the texts in full, so renumbering a result or changing
    // a single character of its text fails here. The last three rows are codes without a text of
    // their own, below and above the known range; they share the text of -11.
    struct Row {
        int code;
        const char* text;
    } rows[] = {
        {0, "Ok!"},
        {-1, "No Memory!"},
        {-2, "Bad timeout value.It should be more than 30 !"},
        {-3, "Password Error!"},
        {-4, "Not Done!"},
        {-5, "Bad Request Type!"},
        {-6, "Bad Attribute Value Type!"},
        {-7, "Socket Not Ready! Please check if the network is ready."},
        {-8, "Socket: Read/Write Error!"},
        {-9, "Timeout!"},
        {-10, "Bad Packet!"},
        {-11, "Unknown Error!"},
        {-12, "Bad Attribute Value!"},
        {-13, "Conflicting answers!"},
        {-14, "Address already in use!"},
        {-15, "Read-back shows other values!"},
        {-16, "No answer to the read-back!"},
        {-17, "Unknown Error!"},
        {1, "Unknown Error!"},
        {255, "Unknown Error!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(ResultText(row.code), row.text);
    }
}

} // namespace
} // namespace morv
