// SPDX-License-Identifier: Apache-2.0
#include "snmp/snmp_codec.h"

#include "platform/memblock_testing.h"
#include "tests/support/bytes.h"
#include "tests/support/prefixes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// Checks the SNMP codec against octets worked out by hand. Small helpers compose BER elements from
// the inside out (binding, PDU, message), and the tests compare these with what SnmpBuildMessage
// writes or feed them to SnmpParseMessage, SnmpPeekRequestId and the inner steps. Decoded values
// arrive in memory blocks that belong to the binding, so a test that parses successfully has to
// call releaseValues before it reuses the array; the fixture compares the live block count at both
// ends. The last test stands apart from the codec and compares struct offsets and constants as C++
// and C see them.
extern "C" size_t MorvSnmpCLayout(size_t* out, size_t room);

namespace morv::snmp {
namespace {

using Bytes = std::vector<uint8_t>;
using test::ExactHeapCopy;
using test::ForEveryPrefix;
using test::Cat;
using test::Hex;
using test::Tlv;

Bytes str(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// The name as a complete element, identifier and length included, so it can serve as a binding's
// name and also as an OID value. Its content is 8 octets for 9 components, because the first octet
// packs two of them: 0x2B = 43 = 1 * 40 + 3.
const Bytes kSysDescr = Hex("06 08 2B 06 01 02 01 01 01 00"); // 1.3.6.1.2.1.1.1.0
// The same OID as components in host order, which is the form SnmpVarBind holds. The two constants
// have to be changed together, since tests build from this one and expect the octets of the other.
const std::vector<uint32_t> kSysDescrOid{1, 3, 6, 1, 2, 1, 1, 1, 0};

// Wraps an encoded PDU in the message SEQUENCE. Version and community are passed as finished
// elements, so a failure test can swap in a wrong one while the outer length still comes out
// right. With the defaults the content is 3 + 8 octets plus the PDU.
Bytes message(const Bytes& pdu, const Bytes& version = Hex("02 01 00"),
              const Bytes& community = Tlv(0x04, str("public")))
{
    return Tlv(0x30, Cat({version, community, pdu}));
}

// The head is the three INTEGERs before the binding list: request-id 1, error-status 0,
// error-index 0. Callers replace it to choose another request-id. The bindings argument is the
// concatenated content of the list, so an empty one gives the list 30 00.
Bytes request(uint8_t type, const Bytes& bindings, const Bytes& head = Hex("02 01 01 02 01 00 02 01 00"))
{
    return Tlv(type, Cat({head, Tlv(0x30, bindings)}));
}

// Both arguments are complete elements and neither is checked, which lets the failure tests put a
// string where the name belongs or a value with a bad identifier.
Bytes binding(const Bytes& name, const Bytes& value)
{
    return Tlv(0x30, Cat({name, value}));
}

const Bytes kTrapHead = Cat({Hex("06 07 2B 06 01 04 01 82 37"), Hex("40 04 0A 00 00 01"),
                             Hex("02 01 06"), Hex("02 01 01"), Hex("43 02 30 39")});

// Makes a binding for the build side. The name is copied into the entry, but the value is
// borrowed: the caller's variable has to outlive the build. valueHandle stays null, so
// releaseValues would skip such an entry.
SnmpVarBind makeBinding(const std::vector<uint32_t>& name, uint8_t type, const void* value,
                        uint16_t valueLength)
{
    SnmpVarBind binding{};
    // Nothing bounds the copy, so the name must fit the entry's array. Tests that need an overlong
    // name set nameLength afterwards instead of passing more components.
    std::memcpy(binding.name, name.data(), name.size() * sizeof(uint32_t));
    binding.nameLength = static_cast<uint16_t>(name.size());
    binding.type = type;
    // The field is a plain void pointer because a parse stores writable blocks there. The cast is
    // needed for the const test data, which the build takes as input.
    binding.value = const_cast<void*>(value);
    binding.valueLength = valueLength;
    return binding;
}

// Gives back the blocks a parse left in the entries. Entries without a handle are skipped, so it
// can run over a whole array after a failed parse, when only some of the values were decoded.
// Clearing the handle makes a second call on the same array harmless.
void releaseValues(SnmpVarBind* bindings, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (bindings[i].valueHandle) {
            // The parse leaves the block locked once, so that lock has to go before the block is
            // freed. A null result from MemBlockFree is what the tests take as success.
            MemBlockUnlock(bindings[i].valueHandle);
            EXPECT_EQ(MemBlockFree(bindings[i].valueHandle), nullptr);
            bindings[i].valueHandle = nullptr;
        }
    }
}

// Checks that every value block a test takes is accounted for and given back.
class SnmpCodecTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears a failure count that an earlier test may have left armed, so the first allocation
        // of this test is not refused by accident.
        MemBlockFailNextAllocations(0);
        liveAtStart = MemBlockLiveCount();
    }
    void TearDown() override
    {
        // Disarmed here too, because a failed ASSERT can leave a test before it resets the count
        // itself.
        MemBlockFailNextAllocations(0);
        EXPECT_EQ(MemBlockLiveCount(), liveAtStart) << "value blocks leaked";
    }

    // Parses an exact-size heap copy of `bytes` over a fresh array of `room` bindings, `count` of
    // them announced as the request's.
    int parse(std::span<const uint8_t> bytes, SnmpPdu& pdu, std::vector<SnmpVarBind>& bindings, uint16_t room,
              uint16_t count)
    {
        // Replaces the entries of an earlier parse without freeing their blocks, so callers
        // release them first. It also has to come before data() is taken below, as assign may move
        // the array.
        bindings.assign(room, SnmpVarBind{});
        pdu = SnmpPdu{};
        pdu.varBinds = bindings.data();
        // The announced count is deliberately independent of room and of what the message carries.
        // Tests pass a wrong one, such as 3 for a single binding, to show that the parse replaces
        // it.
        pdu.varBindCount = count;
        // A heap block of exactly the datagram's size lets a memory checker catch a read of even
        // one octet past the end, which a larger buffer would hide.
        auto in = ExactHeapCopy(bytes, bytes.size());
        return SnmpParseMessage(pdu, in.get(), bytes.size(), room);
    }

    // Live blocks counted in SetUp. Comparing with this number rather than with zero keeps blocks
    // held elsewhere in the process from counting as leaks.
    size_t liveAtStart = 0;
};

// ---- The GetRequest both ways --------------------------------------------------------------

const Bytes kGetRequest = Hex("30 26 02 01 00 04 06 70 75 62 6C 69 63 A0 19 02 01 01 02 01 00 02 01 00"
                              " 30 0E 30 0C 06 08 2B 06 01 02 01 01 01 00 05 00");

// The lengths nest like this: the binding content is 10 + 2 = 12 (0C), the list content 14 (0E),
// the PDU content 9 + 16 = 25 (19), and the message content 3 + 8 + 27 = 38 (26). Two more octets
// for the outer header give 40.
TEST_F(SnmpCodecTest, BuildsTheFortyOctetGetRequest)
{
    SnmpVarBind bindings[1] = {makeBinding(kSysDescrOid, SNMP_TYPE_NULL, nullptr, 0)};
    SnmpPdu pdu{};
    pdu.type = SNMP_PDU_GET;
    pdu.requestId = 1;
    pdu.varBinds = bindings;
    pdu.varBindCount = 1;
    auto buffer = std::make_unique<uint8_t[]>(SNMP_MAX_MESSAGE_SIZE);
    uint16_t length = 0;
    ASSERT_EQ(SnmpBuildMessage(reinterpret_cast<const uint8_t*>("public"), 6, pdu, buffer.get(), length),
              SNMP_OK);
    EXPECT_EQ(length, 40);
    EXPECT_EQ(Bytes(buffer.get(), buffer.get() + length), kGetRequest);
}

TEST_F(SnmpCodecTest, ParsesTheFortyOctetGetRequest)
{
    SnmpPdu pdu;
    std::vector<SnmpVarBind> bindings;
    // There is room for four entries and three are announced, while the message carries one. The
    // three numbers differ so that the checks below can tell which of them ended up in
    // varBindCount.
    ASSERT_EQ(parse(kGetRequest, pdu, bindings, 4, 3), SNMP_OK);
    EXPECT_EQ(pdu.type, SNMP_PDU_GET);
    EXPECT_EQ(pdu.requestId, 1);
    EXPECT_EQ(pdu.errorStatus, 0);
    EXPECT_EQ(pdu.errorIndex, 0);
    EXPECT_EQ(pdu.varBindCount, 1) << "the count is what the message carried";
    EXPECT_EQ(std::vector<uint32_t>(bindings[0].name, bindings[0].name + bindings[0].nameLength),
              kSysDescrOid);
    EXPECT_EQ(bindings[0].type, SNMP_TYPE_NULL);
    EXPECT_EQ(bindings[0].valueLength, 0);
    EXPECT_EQ(bindings[0].value, nullptr);
    EXPECT_EQ(bindings[0].valueHandle, nullptr);
    EXPECT_EQ(bindings[1].nameLength, 0) << "entries past the message stay untouched";
    EXPECT_EQ(SnmpPeekRequestId(kGetRequest.data(), kGetRequest.size()), 1);

    // Octets after the message are ignored.
    Bytes trailing = kGetRequest;
    // The outer SEQUENCE still declares 38 octets, so the parse ends there and the two extra
    // octets lie outside the message. No release is needed after this parse because a NULL value
    // takes no block.
    trailing.insert(trailing.end(), {0xDE, 0xAD});
    EXPECT_EQ(parse(trailing, pdu, bindings, 1, 1), SNMP_OK);
}

// ---- Trap-PDU layout -----------------------------------------------------------------------

TEST_F(SnmpCodecTest, BuildsTheTrapPduLayout)
{
    // Seven components that encode to seven content octets: 1.3 shares one octet, while 311 needs
    // two.
    const std::vector<uint32_t> enterprise{1, 3, 6, 1, 4, 1, 311};
    SnmpVarBind bindings[1] = {makeBinding(kSysDescrOid, SNMP_TYPE_NULL, nullptr, 0)};
    SnmpPdu pdu{};
    pdu.type = SNMP_PDU_TRAP;
    pdu.requestId = 77; // not part of a Trap-PDU
    std::memcpy(pdu.enterprise, enterprise.data(), enterprise.size() * 4);
    pdu.enterpriseLength = 7;
    const uint8_t agent[4] = {10, 0, 0, 1};
    // The address is copied as four octets in network order, the order in which it travels, so the
    // test does not depend on the host's byte order.
    std::memcpy(&pdu.agentAddress.sin_addr, agent, 4);
    pdu.genericTrap = 6;
    pdu.specificTrap = 1;
    pdu.timeStamp = 12345;
    pdu.varBinds = bindings;
    pdu.varBindCount = 1;
    auto buffer = std::make_unique<uint8_t[]>(SNMP_MAX_MESSAGE_SIZE);
    uint16_t length = 0;
    ASSERT_EQ(SnmpBuildMessage(reinterpret_cast<const uint8_t*>("public"), 6, pdu, buffer.get(), length),
              SNMP_OK);
    const Bytes expected = Hex("30 36 02 01 00 04 06 70 75 62 6C 69 63 A4 29"
                               " 06 07 2B 06 01 04 01 82 37 40 04 0A 00 00 01 02 01 06 02 01 01 43 02 30 39"
                               " 30 0E 30 0C 06 08 2B 06 01 02 01 01 01 00 05 00");
    EXPECT_EQ(Bytes(buffer.get(), buffer.get() + length), expected);

    SnmpPdu parsed;
    std::vector<SnmpVarBind> out;
    // A count of 0 goes in while the array has ten entries. The one binding is still decoded,
    // which shows that the limit is the capacity argument and not varBindCount.
    ASSERT_EQ(parse(expected, parsed, out, 10, 0), SNMP_OK);
    EXPECT_EQ(parsed.type, SNMP_PDU_TRAP);
    EXPECT_EQ(std::vector<uint32_t>(parsed.enterprise, parsed.enterprise + parsed.enterpriseLength),
              enterprise);
    EXPECT_EQ(std::memcmp(&parsed.agentAddress.sin_addr, agent, 4), 0);
    EXPECT_EQ(parsed.genericTrap, 6);
    EXPECT_EQ(parsed.specificTrap, 1);
    EXPECT_EQ(parsed.timeStamp, 12345u);
    EXPECT_EQ(parsed.varBindCount, 1);
    EXPECT_EQ(out[0].type, SNMP_TYPE_NULL);
    EXPECT_EQ(SnmpPeekRequestId(expected.data(), expected.size()), 0) << "a trap has no request-id";
}

TEST_F(SnmpCodecTest, TrapWithoutBindingsAndShortAgentAddress)
{
    struct Row {
        const char* name;
        Bytes pduContent;
        int result;
    } rows[] = {
        {"ends after its time-stamp", kTrapHead, SNMP_OK},
        {"empty binding list", Cat({kTrapHead, Hex("30 00")}), SNMP_OK},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SnmpPdu pdu;
        std::vector<SnmpVarBind> bindings;
        // Both forms are accepted: a PDU that stops after the time-stamp and one with an empty
        // list. The announced count of 5 must drop to 0 in either case, or a caller would walk
        // entries the trap did not fill.
        EXPECT_EQ(parse(message(Tlv(0xA4, row.pduContent)), pdu, bindings, 10, 5), row.result);
        EXPECT_EQ(pdu.varBindCount, 0);
        EXPECT_EQ(pdu.timeStamp, 12345u);
    }

    // Three address octets: the fourth keeps its previous value.
    const Bytes shortAgent = message(Tlv(0xA4, Cat({Hex("06 07 2B 06 01 04 01 82 37"), Hex("40 03 0A 01 02"),
                                                    Hex("02 01 06 02 01 01 43 02 30 39")})));
    SnmpPdu pdu{};
    const uint8_t before[4] = {9, 9, 9, 7};
    std::memcpy(&pdu.agentAddress.sin_addr, before, 4);
    auto in = ExactHeapCopy(shortAgent, shortAgent.size());
    // Called directly because the parse helper clears the whole record, which would wipe the
    // address preset above. A capacity of 0 with no array is fine here, since this trap has no
    // bindings to store.
    ASSERT_EQ(SnmpParseMessage(pdu, in.get(), shortAgent.size(), 0), SNMP_OK);
    const uint8_t expected[4] = {10, 1, 2, 7};
    EXPECT_EQ(std::memcmp(&pdu.agentAddress.sin_addr, expected, 4), 0);
}

TEST_F(SnmpCodecTest, UnsignedKindsGoOutWithoutASignBit)
{
    // Counter, Gauge and TimeTicks of 2^31 and more keep a leading 00, as RFC 1155 peers expect.
    const uint32_t counter = 4294967295u;
    // All 32 bits are set, so the four content octets alone would start with a sign bit and read
    // as -1. The leading 00 makes the length 5: 41 05 00 FF FF FF FF. The time-stamp below takes
    // the same path with identifier 43.
    SnmpVarBind bindings[1] = {makeBinding({1, 3, 6, 1}, SNMP_TYPE_COUNTER, &counter, 4)};
    SnmpPdu pdu{};
    pdu.type = SNMP_PDU_TRAP;
    // The shortest enterprise in use here: the components 1.3 fold into the single octet 2B, hence
    // 06 01 2B in the expected message.
    pdu.enterprise[0] = 1;
    pdu.enterprise[1] = 3;
    pdu.enterpriseLength = 2;
    pdu.timeStamp = 4294967295u;
    pdu.varBinds = bindings;
    pdu.varBindCount = 1;
    auto buffer = std::make_unique<uint8_t[]>(SNMP_MAX_MESSAGE_SIZE);
    uint16_t length = 0;
    ASSERT_EQ(SnmpBuildMessage(reinterpret_cast<const uint8_t*>("public"), 6, pdu, buffer.get(), length),
              SNMP_OK);
    const Bytes expected = message(Tlv(0xA4, Cat({Hex("06 01 2B 40 04 00 00 00 00 02 01 00 02 01 00"),
                                                   Hex("43 05 00 FF FF FF FF"),
                                                   Tlv(0x30, binding(Hex("06 03 2B 06 01"),
                                                                     Hex("41 05 00 FF FF FF FF")))})));
    EXPECT_EQ(Bytes(buffer.get(), buffer.get() + length), expected);

    SnmpPdu parsed;
    std::vector<SnmpVarBind> out;
    ASSERT_EQ(parse(expected, parsed, out, 10, 0), SNMP_OK);
    EXPECT_EQ(parsed.timeStamp, 4294967295u);
    // Five octets on the wire become a four-octet value, as the leading 00 is not part of the
    // number. The ASSERT guards the read through a uint32_t pointer below.
    ASSERT_EQ(out[0].valueLength, 4);
    EXPECT_EQ(*static_cast<uint32_t*>(out[0].value), 4294967295u);
    releaseValues(out.data(), out.size());
}

// ---- Value types ---------------------------------------------------------------------------

TEST_F(SnmpCodecTest, DecodesEveryValueTypeIntoItsOwnBlock)
{
    // length and block describe the decoded form, which differs from the wire for numbers and
    // OIDs. An INTEGER of two octets gives 4, and the OID with 8 content octets gives 9 components
    // of 4 bytes, 36 in all.
    struct Row {
        const char* name;
        Bytes value;       // the value element as received
        uint8_t type;
        uint16_t length;   // valueLength after the parse
        Bytes block;       // the block's bytes (host order for integers and OIDs); empty: no block
    };
    // Lays the words out through memcpy in the host's byte order, so the expected bytes match a
    // decoded block on a host of either endianness.
    auto u32 = [](std::initializer_list<uint32_t> words) {
        Bytes out;
        for (uint32_t w : words) {
            uint8_t b[4];
            std::memcpy(b, &w, 4);
            out.insert(out.end(), b, b + 4);
        }
        return out;
    };
    // The number rows separate signed from unsigned decoding. FF 7F as INTEGER is -129 and
    // sign-extends to FFFFFF7F, whereas 80 00 01 as Counter must stay 00800001 and not become
    // FF800001. FF alone is -1 as INTEGER but 255 as TimeTicks.
    const Row rows[] = {
        {"INTEGER -129", Hex("02 02 FF 7F"), 0x02, 4, u32({0xFFFFFF7Fu})},
        {"Counter 00 FF FF FF FF", Hex("41 05 00 FF FF FF FF"), 0x41, 4, u32({0xFFFFFFFFu})},
        {"Gauge", Hex("42 01 07"), 0x42, 4, u32({7})},
        {"TimeTicks", Hex("43 04 80 00 00 00"), 0x43, 4, u32({0x80000000u})},
        {"TimeTicks without its leading 00 is unsigned", Hex("43 01 FF"), 0x43, 4, u32({255})},
        {"Counter without its leading 00", Hex("41 03 80 00 01"), 0x41, 4, u32({0x800001u})},
        {"INTEGER FF stays -1", Hex("02 01 FF"), 0x02, 4, u32({0xFFFFFFFFu})},
        {"OCTET STRING", Tlv(0x04, str("hello")), 0x04, 5, str("hello")},
        {"IpAddress", Hex("40 04 7F 00 00 01"), 0x40, 4, Hex("7F 00 00 01")},
        {"Opaque", Hex("44 02 9F 78"), 0x44, 2, Hex("9F 78")},
        {"NULL", Hex("05 00"), 0x05, 0, {}},
        {"OID of 9 components", kSysDescr, 0x06, 36, u32({1, 3, 6, 1, 2, 1, 1, 1, 0})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Taken per row, before the parse, so that the checks below can state exactly how many
        // blocks this one value took: none or one.
        const size_t live = MemBlockLiveCount();
        SnmpPdu pdu;
        std::vector<SnmpVarBind> bindings;
        ASSERT_EQ(parse(message(request(0xA2, binding(kSysDescr, row.value))), pdu, bindings, 1, 1),
                  SNMP_OK);
        const SnmpVarBind& b = bindings[0];
        EXPECT_EQ(b.type, row.type);
        EXPECT_EQ(b.valueLength, row.length);
        if (row.block.empty()) {
            EXPECT_EQ(b.value, nullptr);
            EXPECT_EQ(b.valueHandle, nullptr);
            EXPECT_EQ(MemBlockLiveCount(), live);
        } else {
            ASSERT_NE(b.valueHandle, nullptr);
            // MemBlockLock serves to obtain the block's address for the comparison, but it also
            // adds a lock. That lock is undone on the next line, before the count is read, so the
            // 1 found there is the parse's own.
            EXPECT_EQ(b.value, MemBlockLock(b.valueHandle)) << "value is the block's locked address";
            MemBlockUnlock(b.valueHandle);
            EXPECT_EQ(MemBlockLockCount(b.valueHandle), 1u) << "locked once";
            EXPECT_EQ(MemBlockSize(b.valueHandle), row.block.size());
            const auto* bytes = static_cast<const uint8_t*>(b.value);
            EXPECT_EQ(Bytes(bytes, bytes + row.block.size()), row.block);
            EXPECT_EQ(MemBlockLiveCount(), live + 1);
        }
        releaseValues(bindings.data(), bindings.size());
    }
}

TEST_F(SnmpCodecTest, EmptyStringTakesNoBlockAndLeavesTheHandle)
{
    // This handle is allocated but not locked, unlike one from a parse. It is therefore freed
    // directly at the end, without going through releaseValues, which would unlock it first.
    MemBlockHandle accounted = MemBlockAlloc(1); // a block the caller already holds
    std::vector<SnmpVarBind> bindings(1);
    bindings[0].valueHandle = accounted;
    // Any non-null address will do. It is there so that a null afterwards proves the parse wrote
    // the field rather than leaving it alone.
    bindings[0].value = &bindings; // cleared by the parse
    SnmpPdu pdu{};
    pdu.varBinds = bindings.data();
    pdu.varBindCount = 1;
    const Bytes bytes = message(request(0xA2, binding(kSysDescr, Hex("04 00"))));
    // Called without the parse helper, which would replace the entries and lose the preset handle.
    // Keeping the handle means that a caller reusing an entry must not take a non-null valueHandle
    // as proof that this parse decoded a value.
    ASSERT_EQ(SnmpParseMessage(pdu, bytes.data(), bytes.size(), 1), SNMP_OK);
    EXPECT_EQ(bindings[0].value, nullptr);
    EXPECT_EQ(bindings[0].valueHandle, accounted);
    EXPECT_EQ(bindings[0].valueLength, 0);
    EXPECT_EQ(MemBlockFree(accounted), nullptr);
}

// Covers ten bindings, including both values that have no octets (NULL and an empty string).
// Numbers go in and come out in host order, so a plain memcmp compares them although the octets on
// the wire are big-endian.
TEST_F(SnmpCodecTest, EveryValueTypeSurvivesBuildThenParse)
{
    const int32_t integer = -5;
    const uint32_t counter = 4294967295u;
    const uint32_t gauge = 2147483648u;
    const uint32_t ticks = 360000;
    const uint8_t ip[4] = {192, 168, 1, 20};
    // 300 octets are more than the short length form can express (up to 127), so the value and the
    // SEQUENCEs around it need long-form lengths, here 82 01 2C for the string itself.
    const std::string text(300, 'x');
    const uint8_t opaque[3] = {0x9F, 0x78, 0x04};
    const uint32_t oid[5] = {1, 3, 6, 1, 4};
    std::vector<SnmpVarBind> in = {
        makeBinding({1, 3, 6, 1, 2, 1, 2, 2, 1, 1, 1}, SNMP_TYPE_INTEGER, &integer, 4),
        makeBinding({1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 1}, SNMP_TYPE_COUNTER, &counter, 4),
        makeBinding({1, 3, 6, 1, 2, 1, 2, 2, 1, 5, 1}, SNMP_TYPE_GAUGE, &gauge, 4),
        makeBinding({1, 3, 6, 1, 2, 1, 1, 3, 0}, SNMP_TYPE_TIMETICKS, &ticks, 4),
        makeBinding({1, 3, 6, 1, 2, 1, 4, 20, 1, 1}, SNMP_TYPE_IPADDRESS, ip, 4),
        makeBinding(kSysDescrOid, SNMP_TYPE_OCTET_STRING, text.data(), 300),
        makeBinding({1, 3, 6, 1, 4, 1, 9}, SNMP_TYPE_OPAQUE, opaque, 3),
        makeBinding({1, 3, 6, 1, 2, 1, 1, 2, 0}, SNMP_TYPE_OID, oid, 20),
        makeBinding({1, 3, 6, 1, 2, 1, 1, 5, 0}, SNMP_TYPE_NULL, nullptr, 0),
        makeBinding({1, 3, 6, 1, 2, 1, 1, 6, 0}, SNMP_TYPE_OCTET_STRING, nullptr, 0),
    };
    SnmpPdu pdu{};
    pdu.type = SNMP_PDU_RESPONSE;
    // The field is a signed 32-bit number, so an unsigned id with all bits set becomes -1. Callers
    // that match ids as unsigned have to convert both sides the same way.
    pdu.requestId = static_cast<int32_t>(4294967295u); // travels as -1
    pdu.errorStatus = 2;
    pdu.errorIndex = 3;
    pdu.varBinds = in.data();
    pdu.varBindCount = static_cast<uint16_t>(in.size());
    auto buffer = std::make_unique<uint8_t[]>(SNMP_MAX_MESSAGE_SIZE);
    uint16_t length = 0;
    ASSERT_EQ(SnmpBuildMessage(reinterpret_cast<const uint8_t*>("private"), 7, pdu, buffer.get(), length),
              SNMP_OK);
    const Bytes built(buffer.get(), buffer.get() + length);
    EXPECT_EQ(SnmpPeekRequestId(built.data(), built.size()), -1);

    SnmpPdu parsed;
    std::vector<SnmpVarBind> out;
    ASSERT_EQ(parse(built, parsed, out, static_cast<uint16_t>(in.size()), static_cast<uint16_t>(in.size())),
              SNMP_OK);
    EXPECT_EQ(parsed.type, SNMP_PDU_RESPONSE);
    EXPECT_EQ(parsed.requestId, -1);
    EXPECT_EQ(parsed.errorStatus, 2);
    EXPECT_EQ(parsed.errorIndex, 3);
    for (size_t i = 0; i < in.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[i].nameLength, in[i].nameLength);
        EXPECT_EQ(std::memcmp(out[i].name, in[i].name, in[i].nameLength * 4u), 0);
        EXPECT_EQ(out[i].type, in[i].type);
        EXPECT_EQ(out[i].valueLength, in[i].valueLength);
        // The two empty values have null pointers, and memcmp must not be given those even for
        // zero octets.
        if (in[i].valueLength > 0) {
            ASSERT_NE(out[i].value, nullptr);
            EXPECT_EQ(std::memcmp(out[i].value, in[i].value, in[i].valueLength), 0);
        }
    }
    releaseValues(out.data(), out.size());

    // A cut message may fail late, after several values have been decoded into blocks. The release
    // inside the callback is therefore needed after failures as well, before the next parse
    // overwrites the entries.
    ForEveryPrefix(built, [&](std::span<const uint8_t> prefix) {
        EXPECT_NE(parse(prefix, parsed, out, 10, 10), SNMP_OK);
        releaseValues(out.data(), out.size());
    });
}

TEST_F(SnmpCodecTest, EveryPrefixOfAValidMessageIsRefused)
{
    Bytes allValues;
    // One binding for each value form, all under the same name; duplicates are no obstacle to the
    // parse. With the OID binding added after the loop the list has ten, which is just what the
    // parses below have room for.
    for (const char* value : {"02 02 FF 7F", "41 05 00 FF FF FF FF", "42 01 07", "43 04 80 00 00 00",
                              "04 05 68 65 6C 6C 6F", "40 04 7F 00 00 01", "44 02 9F 78", "05 00", "04 00"})
        allValues = Cat({allValues, binding(kSysDescr, Hex(value))});
    allValues = Cat({allValues, binding(kSysDescr, kSysDescr)});
    // The trap that ends after its time-stamp is valid by itself. A longer trap cut at that same
    // place must still fail, because the lengths of its outer SEQUENCE and PDU promise more octets
    // than the datagram has.
    const Bytes valid[] = {
        kGetRequest,
        message(request(0xA2, allValues)),
        message(Tlv(0xA4, kTrapHead)),
        message(Tlv(0xA4, Cat({kTrapHead, Hex("30 00")}))),
        message(Tlv(0xA4, Cat({kTrapHead, Tlv(0x30, allValues)}))),
    };
    for (const auto& bytes : valid) {
        SCOPED_TRACE(bytes.size());
        SnmpPdu pdu;
        std::vector<SnmpVarBind> bindings;
        // The full message must parse first. Otherwise the refusals below would prove nothing, as
        // a malformed sample would fail at each cut too.
        ASSERT_EQ(parse(bytes, pdu, bindings, 10, 10), SNMP_OK);
        releaseValues(bindings.data(), bindings.size());
        ForEveryPrefix(bytes, [&](std::span<const uint8_t> prefix) {
            EXPECT_NE(parse(prefix, pdu, bindings, 10, 10), SNMP_OK);
            releaseValues(bindings.data(), bindings.size());
        });
    }
}

// ---- Parse failures ------------------------------------------------------------------------

TEST_F(SnmpCodecTest, ParseFailureCodes)
{
    // The identifier of a NULL binding is well-formed and takes no block, so rows that use it can
    // fail for just the reason in their name.
    const Bytes nullBinding = binding(kSysDescr, Hex("05 00"));
    const Bytes trapPdu = Cat({Hex("06 07 2B 06 01 04 01 82 37"), Hex("40 04 0A 00 00 01")});
    // Rows that stop early leave out one more field than the row before them, and the code names
    // the first field that cannot be read. For the OID rows, 06 40 2B plus 63 octets of 01 is 64
    // sub-identifiers; the first yields two components, so 65 would be needed where 64 fit. BF
    // fails because its five low bits are all set, the mark of a multi-octet tag.
    struct Row {
        const char* name;
        Bytes bytes;
        int result;
    } rows[] = {
        {"binding list is not a SEQUENCE", Tlv(0x30, Cat({Hex("02 01 00"), Tlv(0x04, str("public")),
                                                          Tlv(0xA2, Cat({Hex("02 01 01 02 01 00 02 01 00"),
                                                                         Tlv(0x31, nullBinding)}))})),
         SNMP_ERR_VARBIND_LIST_TYPE},
        {"version 1", message(request(0xA2, nullBinding), Hex("02 01 01")), SNMP_ERR_VERSION},
        {"version -1", message(request(0xA2, nullBinding), Hex("02 01 FF")), SNMP_ERR_VERSION},
        {"empty datagram", {}, SNMP_ERR_MESSAGE_HEADER},
        {"outer identifier 0x31", Tlv(0x31, Cat({Hex("02 01 00"), Tlv(0x04, str("public"))})),
         SNMP_ERR_MESSAGE_HEADER},
        {"outer length beyond the datagram", Hex("30 10 02 01 00"), SNMP_ERR_MESSAGE_HEADER},
        {"version missing", Tlv(0x30, {}), SNMP_ERR_MESSAGE_HEADER},
        {"version without content", message(request(0xA2, nullBinding), Hex("02 00")),
         SNMP_ERR_MESSAGE_HEADER},
        {"community of 129 octets",
         message(request(0xA2, nullBinding), Hex("02 01 00"), Tlv(0x04, Bytes(129, 'c'))),
         SNMP_ERR_MESSAGE_HEADER},
        {"PDU missing", message({}), SNMP_ERR_PDU_HEADER},
        {"PDU longer than the message", message(Hex("A2 20 02 01 01")), SNMP_ERR_PDU_HEADER},
        {"PDU high tag number", message(Hex("BF 00")), SNMP_ERR_PDU_HEADER},
        {"binding list missing", message(Tlv(0xA2, Hex("02 01 01 02 01 00 02 01 00"))), SNMP_ERR_PDU_HEADER},
        {"request-id missing", message(Tlv(0xA2, {})), SNMP_ERR_REQUEST_ID},
        {"error-status missing", message(Tlv(0xA2, Hex("02 01 01"))), SNMP_ERR_ERROR_STATUS},
        {"error-index missing", message(Tlv(0xA2, Hex("02 01 01 02 01 00"))), SNMP_ERR_ERROR_INDEX},
        {"enterprise empty", message(Tlv(0xA4, Hex("06 00"))), SNMP_ERR_ENTERPRISE},
        {"enterprise missing", message(Tlv(0xA4, {})), SNMP_ERR_ENTERPRISE},
        {"agent address of 5 octets",
         message(Tlv(0xA4, Cat({Hex("06 07 2B 06 01 04 01 82 37"), Hex("40 05 0A 00 00 01 02")}))),
         SNMP_ERR_AGENT_ADDR},
        {"generic-trap missing", message(Tlv(0xA4, trapPdu)), SNMP_ERR_GENERIC_TRAP},
        {"specific-trap missing", message(Tlv(0xA4, Cat({trapPdu, Hex("02 01 06")}))), SNMP_ERR_SPECIFIC_TRAP},
        {"time-stamp missing", message(Tlv(0xA4, Cat({trapPdu, Hex("02 01 06 02 01 01")}))),
         SNMP_ERR_TIME_STAMP},
        {"value identifier 0x46", message(request(0xA2, binding(kSysDescr, Hex("46 01 00")))), SNMP_ERR_VARBIND},
        {"value identifier 0x30", message(request(0xA2, binding(kSysDescr, Hex("30 00")))), SNMP_ERR_VARBIND},
        {"name not an OID", message(request(0xA2, binding(Hex("04 01 2B"), Hex("05 00")))), SNMP_ERR_VARBIND},
        {"binding not a SEQUENCE", message(request(0xA2, Tlv(0x31, Cat({kSysDescr, Hex("05 00")})))),
         SNMP_ERR_VARBIND},
        {"INTEGER value without content", message(request(0xA2, binding(kSysDescr, Hex("02 00")))),
         SNMP_ERR_VARBIND},
        {"OID value of 64 sub-identifiers",
         message(request(0xA2, binding(kSysDescr, Cat({Hex("06 40 2B"), Bytes(63, 0x01)})))), SNMP_ERR_VARBIND},
        {"value beyond its binding", message(request(0xA2, Tlv(0x30, Cat({kSysDescr, Hex("04 05 61")})))),
         SNMP_ERR_VARBIND},
        {"name with 64 sub-identifiers",
         message(request(0xA2, binding(Cat({Hex("06 40 2B"), Bytes(63, 0x01)}), Hex("05 00")))),
         SNMP_ERR_VARBIND},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SnmpPdu pdu;
        std::vector<SnmpVarBind> bindings;
        EXPECT_EQ(parse(row.bytes, pdu, bindings, 2, 2), row.result);
        // Run although a failure is expected: if a row parsed further than intended, its blocks
        // would otherwise show up as a leak on top of the wrong code.
        releaseValues(bindings.data(), bindings.size());
    }
}

// The peek needs the message only up to the request-id, so several heads here lack later fields
// that a full parse would insist on. It returns 0 for failure, which means that a caller cannot
// tell an unreadable message from a genuine request-id of 0.
TEST_F(SnmpCodecTest, PeekReadsOnlyAReadableRequestId)
{
    struct Row {
        const char* name;
        Bytes bytes;
        int32_t id;
    } rows[] = {
        {"GetResponse", message(request(0xA2, {}, Hex("02 02 30 39 02 01 00 02 01 00"))), 12345},
        {"id 2^31 as a negative INTEGER", message(request(0xA2, {}, Hex("02 04 80 00 00 00 02 01 00"))),
         static_cast<int32_t>(0x80000000u)},
        {"nothing after the request-id", message(Tlv(0xA0, Hex("02 01 07"))), 7},
        {"version 1", message(request(0xA2, {}), Hex("02 01 01")), 0},
        {"Trap-PDU", message(Tlv(0xA4, kTrapHead)), 0},
        {"request-id missing", message(Tlv(0xA2, {})), 0},
        {"community of 129 octets", message(request(0xA2, {}), Hex("02 01 00"), Tlv(0x04, Bytes(129, 'c'))), 0},
        {"not a message", Hex("04 03 61 62 63"), 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t live = MemBlockLiveCount();
        auto in = ExactHeapCopy(row.bytes, row.bytes.size());
        EXPECT_EQ(SnmpPeekRequestId(in.get(), row.bytes.size()), row.id);
        EXPECT_EQ(MemBlockLiveCount(), live) << "peeking allocates nothing";
        // Even a cut that still contains the whole request-id gives 0. The outer length then
        // reaches past the end of the datagram, and that is refused before the id is looked at.
        ForEveryPrefix(row.bytes, [&](std::span<const uint8_t> cut) {
            EXPECT_EQ(SnmpPeekRequestId(cut.data(), cut.size()), 0);
        });
    }
}

// ---- Binding limits and memory failures ----------------------------------------------------

TEST_F(SnmpCodecTest, MoreBindingsThanTheArrayIsRefusedWithoutWritingPastIt)
{
    // Both values are INTEGERs, so each takes a block when decoded. That makes it visible which of
    // the two bindings was stored.
    Bytes two = Cat({binding(kSysDescr, Hex("02 01 05")), binding(kSysDescr, Hex("02 01 06"))});

    // An answer with two bindings to a request that had one (heap, exactly one entry).
    {
        // make_unique value-initialises the entry, so its handle starts out null. releaseValues
        // relies on this for entries that a parse does not reach.
        auto one = std::make_unique<SnmpVarBind[]>(1);
        SnmpPdu pdu{};
        pdu.varBinds = one.get();
        pdu.varBindCount = 1;
        const Bytes answer = message(request(0xA2, two));
        EXPECT_EQ(SnmpParseMessage(pdu, answer.data(), answer.size(), 1), SNMP_ERR_VARBIND);
        // The binding that found no room is not counted. The count thus stays within the array,
        // and a caller can use it as the bound when freeing after this error.
        EXPECT_EQ(pdu.varBindCount, 1);
        EXPECT_NE(one[0].valueHandle, nullptr) << "the first stays decoded, owned by its entry";
        releaseValues(one.get(), 1);
    }
    // Two into room for three: the count says two came.
    SnmpPdu pdu;
    std::vector<SnmpVarBind> bindings;
    EXPECT_EQ(parse(message(request(0xA2, two)), pdu, bindings, 3, 3), SNMP_OK);
    EXPECT_EQ(pdu.varBindCount, 2);
    EXPECT_EQ(bindings[2].nameLength, 0);
    EXPECT_EQ(bindings[2].valueHandle, nullptr);
    releaseValues(bindings.data(), bindings.size());

    // A trap with eleven bindings into an array of exactly ten (heap, so ASan sees an overrun).
    Bytes eleven;
    for (int i = 0; i < 11; ++i)
        eleven = Cat({eleven, binding(kSysDescr, Hex("04 01 41"))});
    // The message itself is well-formed; it is refused for the capacity alone. The same ten
    // entries are used again below, which works because releaseValues has cleared their handles.
    const Bytes trap = message(Tlv(0xA4, Cat({kTrapHead, Tlv(0x30, eleven)})));
    auto ten = std::make_unique<SnmpVarBind[]>(10);
    SnmpPdu trapPdu{};
    trapPdu.type = SNMP_PDU_TRAP;
    trapPdu.varBinds = ten.get();
    EXPECT_EQ(SnmpParseMessage(trapPdu, trap.data(), trap.size(), 10), SNMP_ERR_VARBIND);
    EXPECT_EQ(trapPdu.varBindCount, 10) << "the blocks of all ten entries are the caller's to free";
    releaseValues(ten.get(), 10);

    // Ten fit.
    Bytes tenBindings;
    for (int i = 0; i < 10; ++i)
        tenBindings = Cat({tenBindings, binding(kSysDescr, Hex("04 01 41"))});
    const Bytes trapTen = message(Tlv(0xA4, Cat({kTrapHead, Tlv(0x30, tenBindings)})));
    // Clears the fields left by the failed trap, including varBinds, which is why the pointer has
    // to be set again on the next line.
    trapPdu = SnmpPdu{};
    trapPdu.varBinds = ten.get();
    EXPECT_EQ(SnmpParseMessage(trapPdu, trapTen.data(), trapTen.size(), 10), SNMP_OK);
    EXPECT_EQ(trapPdu.varBindCount, 10);
    releaseValues(ten.get(), 10);

    // No array at all.
    trapPdu = SnmpPdu{};
    // The capacity says ten but varBinds is null. The parse has to notice the null pointer itself,
    // since the capacity alone would let the first binding through.
    EXPECT_EQ(SnmpParseMessage(trapPdu, trapTen.data(), trapTen.size(), 10), SNMP_ERR_VARBIND);
}

TEST_F(SnmpCodecTest, ValueBlockThatCannotBeTakenEndsTheParse)
{
    // The first binding is a NULL (no block), so the failing allocation is the second value's.
    const Bytes values[] = {Hex("02 01 05"), Hex("43 01 05"), Hex("04 02 61 62"), kSysDescr};
    // Four values stand for the different decoded forms: a signed number, an unsigned number,
    // octets and an OID. Each must cope with a refused block.
    for (const auto& value : values) {
        SCOPED_TRACE(value[0]);
        const Bytes bytes = message(request(0xA2, Cat({binding(kSysDescr, Hex("05 00")),
                                                       binding(kSysDescr, value)})));
        const size_t live = MemBlockLiveCount();
        SnmpPdu pdu;
        std::vector<SnmpVarBind> bindings;
        // Armed directly before the parse, with a count of one. The first binding is a NULL and
        // asks for no block, so the refusal is spent on the second value.
        MemBlockFailNextAllocations(1);
        EXPECT_EQ(parse(bytes, pdu, bindings, 2, 2), SNMP_ERR_VARBIND);
        EXPECT_EQ(bindings[1].value, nullptr) << "nothing is written through a missing block";
        EXPECT_EQ(bindings[1].valueHandle, nullptr);
        EXPECT_EQ(MemBlockLiveCount(), live);

        // The same octets are parsed again with allocation working. This shows that the failure
        // came from the refused block and not from the message.
        MemBlockFailNextAllocations(0);
        ASSERT_EQ(parse(bytes, pdu, bindings, 2, 2), SNMP_OK);
        EXPECT_NE(bindings[1].valueHandle, nullptr);
        releaseValues(bindings.data(), 2);
    }
}

// ---- Build failures ------------------------------------------------------------------------

TEST_F(SnmpCodecTest, BuildFailureCodes)
{
    const int32_t number = 5;
    const std::vector<uint32_t> tooLong(65, 1);
    std::vector<uint32_t> bigName = kSysDescrOid;
    // 268435456 is 2^28. An OID component is written in groups of 7 bits, so four octets reach
    // 2^28 - 1 and this is the first value that would need a fifth.
    bigName[8] = 268435456;
    const std::vector<uint32_t> bigOid(65, 1);
    struct Row {
        const char* name;
        SnmpVarBind binding;
        uint16_t communityLength;
        int result;
    };
    // Created with a valid 9-component name and changed afterwards, because makeBinding copies the
    // whole vector and 65 components would run over the entry's array.
    SnmpVarBind longName = makeBinding(kSysDescrOid, SNMP_TYPE_NULL, nullptr, 0);
    longName.nameLength = 65; // more than the array holds
    // Numbers must have a valueLength of exactly 4 here: 2 and 8 are both refused. An OID value's
    // length is in bytes, so 65 components are given as 260. A non-zero length with a null value
    // is an error, whereas NULL with length 0 is fine.
    const Row rows[] = {
        {"INTEGER with valueLength 2", makeBinding(kSysDescrOid, SNMP_TYPE_INTEGER, &number, 2), 6,
         SNMP_ERR_ENCODE_VARBIND},
        {"Counter with valueLength 8", makeBinding(kSysDescrOid, SNMP_TYPE_COUNTER, &number, 8), 6,
         SNMP_ERR_ENCODE_VARBIND},
        {"INTEGER without a value", makeBinding(kSysDescrOid, SNMP_TYPE_INTEGER, nullptr, 4), 6,
         SNMP_ERR_ENCODE_VARBIND},
        {"value type 0x46", makeBinding(kSysDescrOid, 0x46, &number, 4), 6, SNMP_ERR_ENCODE_VARBIND},
        {"name with 65 components", longName, 6, SNMP_ERR_ENCODE_VARBIND},
        {"name component 2^28", makeBinding(bigName, SNMP_TYPE_NULL, nullptr, 0), 6, SNMP_ERR_ENCODE_VARBIND},
        {"OID value of 65 components",
         makeBinding(kSysDescrOid, SNMP_TYPE_OID, bigOid.data(), static_cast<uint16_t>(65 * 4)), 6,
         SNMP_ERR_ENCODE_VARBIND},
        {"string without octets", makeBinding(kSysDescrOid, SNMP_TYPE_OCTET_STRING, nullptr, 3), 6,
         SNMP_ERR_ENCODE_VARBIND},
        {"community of 33 octets", makeBinding(kSysDescrOid, SNMP_TYPE_NULL, nullptr, 0), 33,
         SNMP_ERR_ENCODE_FIELD},
        {"community of 32 octets", makeBinding(kSysDescrOid, SNMP_TYPE_NULL, nullptr, 0), 32, SNMP_OK},
    };
    // Exactly 32 octets, the longest community the build takes. The row with 33 has to be refused
    // by its length alone, since there is no 33rd octet to read.
    const uint8_t community[32] = {'c', 'o', 'm'};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A local copy is needed because the rows are const while varBinds points to writable
        // entries.
        SnmpVarBind binding = row.binding;
        SnmpPdu pdu{};
        pdu.type = SNMP_PDU_GET;
        pdu.varBinds = &binding;
        pdu.varBindCount = 1;
        auto buffer = std::make_unique<uint8_t[]>(SNMP_MAX_MESSAGE_SIZE);
        uint16_t length = 0;
        EXPECT_EQ(SnmpBuildMessage(community, row.communityLength, pdu, buffer.get(), length), row.result);
        if (row.result != SNMP_OK) {
            EXPECT_EQ(length, SNMP_MAX_MESSAGE_SIZE) << "length is set to the capacity on entry";
        }
    }

    // Trap fields.
    SnmpPdu trap{};
    trap.type = SNMP_PDU_TRAP;
    // varBindCount is 0 in this record and varBinds is null, so the errors below can come only
    // from the trap's own fields.
    trap.enterpriseLength = 65;
    auto buffer = std::make_unique<uint8_t[]>(SNMP_MAX_MESSAGE_SIZE);
    uint16_t length = 0;
    EXPECT_EQ(SnmpBuildMessage(community, 6, trap, buffer.get(), length), SNMP_ERR_ENCODE_FIELD);
    // A valid length now, so that the next failure is due to the third component, 0x10000000 =
    // 2^28, and not to the count. Setting that component to 6 afterwards is the only change needed
    // for success.
    trap.enterpriseLength = 3;
    trap.enterprise[0] = 1;
    trap.enterprise[1] = 3;
    trap.enterprise[2] = 0x10000000;
    EXPECT_EQ(SnmpBuildMessage(community, 6, trap, buffer.get(), length), SNMP_ERR_ENCODE_FIELD);
    trap.enterprise[2] = 6;
    EXPECT_EQ(SnmpBuildMessage(community, 6, trap, buffer.get(), length), SNMP_OK);
    // A trap without bindings still carries an empty list.
    EXPECT_EQ(Bytes(buffer.get() + length - 2, buffer.get() + length), Hex("30 00"));
}

// A GetRequest with one OCTET STRING binding of `size` octets named 1.3.6.1 and community
// "public": the message takes size + 45 octets.
int buildLarge(uint16_t size, uint8_t* buffer, uint16_t& length)
{
    // As long as the largest uint16_t, so each size a caller can pass has real octets behind it.
    // Being static, it is filled once and reused by later calls.
    static const Bytes filler(65535, 'z');
    // Counting outwards from the value: 4 octets for its header and 5 for the name, 4 for the
    // binding, 4 for the list, 9 for the fields, 4 for the PDU, 11 for version and community, and
    // 4 for the message make the 45. This holds for sizes from 256 on, where lengths take the
    // three-octet form.
    SnmpVarBind big = makeBinding({1, 3, 6, 1}, SNMP_TYPE_OCTET_STRING, filler.data(), size);
    SnmpPdu pdu{};
    pdu.type = SNMP_PDU_SET;
    pdu.requestId = 1;
    pdu.varBinds = &big;
    pdu.varBindCount = 1;
    return SnmpBuildMessage(reinterpret_cast<const uint8_t*>("public"), 6, pdu, buffer, length);
}

TEST_F(SnmpCodecTest, MessagesNeverExceedTheCapacity)
{
    // The limits follow from the overhead at each level. One binding takes size + 13, so 8151
    // gives 8164 and just fits, while 8152 gives 8165 and fails with the binding code. Failures
    // further out have the other code: at 8120 the content is 8161 octets, and its 4-octet header
    // would bring it to 8165.
    struct Row {
        uint16_t size;
        int result;
    } rows[] = {
        {8119, SNMP_OK},                  // exactly 8164 octets
        {8120, SNMP_ERR_MESSAGE_TOO_BIG}, // the message header no longer fits
        {8140, SNMP_ERR_MESSAGE_TOO_BIG}, // the PDU no longer fits
        {8151, SNMP_ERR_MESSAGE_TOO_BIG}, // the binding list no longer fits beside the fields
        {8152, SNMP_ERR_ENCODE_VARBIND},  // the binding alone is over 8164 octets
        {65535, SNMP_ERR_ENCODE_VARBIND},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        // Exactly the capacity on the heap, followed by nothing the build may touch.
        auto buffer = std::make_unique<uint8_t[]>(SNMP_MAX_MESSAGE_SIZE);
        uint16_t length = 0;
        EXPECT_EQ(buildLarge(row.size, buffer.get(), length), row.result);
        if (row.result == SNMP_OK) {
            EXPECT_EQ(length, SNMP_MAX_MESSAGE_SIZE);
            SnmpPdu pdu;
            std::vector<SnmpVarBind> bindings;
            // Parsing the largest message back confirms that the long-form lengths at each level
            // agree, which the total size alone would not show.
            ASSERT_EQ(parse(Bytes(buffer.get(), buffer.get() + length), pdu, bindings, 1, 1), SNMP_OK);
            EXPECT_EQ(bindings[0].valueLength, row.size);
            releaseValues(bindings.data(), 1);
        }
    }

    // Many bindings that together pass the capacity fail at the binding that overflows.
    const std::string text(1000, 'y');
    // Each binding takes 1018 octets: name 10, value 4 + 1000, header 4. Nine need 9162, so the
    // build runs out of room while it is still encoding bindings.
    std::vector<SnmpVarBind> many(9, makeBinding(kSysDescrOid, SNMP_TYPE_OCTET_STRING, text.data(), 1000));
    SnmpPdu pdu{};
    pdu.type = SNMP_PDU_GET;
    pdu.varBinds = many.data();
    pdu.varBindCount = 9;
    auto buffer = std::make_unique<uint8_t[]>(SNMP_MAX_MESSAGE_SIZE);
    uint16_t length = 0;
    EXPECT_EQ(SnmpBuildMessage(reinterpret_cast<const uint8_t*>("public"), 6, pdu, buffer.get(), length),
              SNMP_ERR_ENCODE_VARBIND);
    pdu.varBindCount = 8; // 8144 octets of bindings fit, the whole message (8176) does not
    EXPECT_EQ(SnmpBuildMessage(reinterpret_cast<const uint8_t*>("public"), 6, pdu, buffer.get(), length),
              SNMP_ERR_MESSAGE_TOO_BIG);
    pdu.varBindCount = 7;
    EXPECT_EQ(SnmpBuildMessage(reinterpret_cast<const uint8_t*>("public"), 6, pdu, buffer.get(), length),
              SNMP_OK);
    // The terms are seven bindings, the list header, the three request fields, the PDU header, and
    // 15 for version (3), community (8) and the message header (4): 7158 octets.
    EXPECT_EQ(length, 7 * 1018 + 4 + 9 + 4 + 15);
}

// ---- Inner steps ---------------------------------------------------------------------------

TEST_F(SnmpCodecTest, VarBindEndsWithItsValueAndRefusesOctetsAfterIt)
{
    uint32_t name[64];
    uint16_t nameLength = 64;
    uint8_t type = 0;
    uint16_t valueLength = 0;
    const uint8_t* valueElement = nullptr;

    const Bytes exact = Tlv(0x30, Cat({kSysDescr, Hex("05 00")}));
    auto in = ExactHeapCopy(exact, exact.size());
    // Claims three octets more than the copy holds. The binding's own length has to bound the
    // reading, and the counter has to come down by 14, from 17 to 3, without the extra octets
    // being touched.
    uint16_t counter = static_cast<uint16_t>(exact.size() + 3); // room beyond the binding
    const uint8_t* end =
        SnmpParseVarBind(in.get(), name, nameLength, type, valueLength, valueElement, counter);
    ASSERT_EQ(end, in.get() + exact.size());
    // Points at the value's identifier, not its content: 2 octets of SEQUENCE header plus the
    // 10-octet name give offset 12.
    EXPECT_EQ(valueElement, in.get() + 2 + kSysDescr.size());
    EXPECT_EQ(counter, 3);
    EXPECT_EQ(type, 0x05);
    EXPECT_EQ(nameLength, 9);

    // The SEQUENCE declares two octets beyond the value: the binding cannot be read, and neither
    // can a message that carries it.
    const Bytes leftover = Tlv(0x30, Cat({kSysDescr, Hex("05 00"), Hex("05 00")}));
    counter = static_cast<uint16_t>(leftover.size());
    // nameLength is both capacity and result. The first call left 9 in it, so it has to be set
    // back to 64 before the next one.
    nameLength = 64;
    EXPECT_EQ(SnmpParseVarBind(leftover.data(), name, nameLength, type, valueLength, valueElement,
                               counter),
              nullptr);
    SnmpPdu pdu;
    std::vector<SnmpVarBind> bindings;
    EXPECT_EQ(parse(message(request(0xA2, leftover)), pdu, bindings, 4, 4), SNMP_ERR_VARBIND);
}

// The community buffer works like a C string: its size goes in, the length without the terminator
// comes out, and a zero octet follows the text.
TEST_F(SnmpCodecTest, MessageHeaderTerminatesTheCommunity)
{
    const Bytes bytes = message(Hex("A0 00"));
    uint8_t community[7];
    // A non-zero fill, so that the terminator found below must have been written by the parse.
    std::memset(community, 0xEE, sizeof community);
    uint16_t size = sizeof community;
    int32_t version = -1;
    uint16_t counter = static_cast<uint16_t>(bytes.size());
    const uint8_t* p = SnmpParseMessageHeader(bytes.data(), counter, community, size, version);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(size, 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(community)), "public");
    EXPECT_EQ(version, 0);
    // What remains is the two-octet PDU A0 00, since 13 octets of the 15 belong to the outer
    // header, the version and the community.
    EXPECT_EQ(counter, 2);

    // Six octets of community need a buffer of seven. The earlier call also changed size and
    // counter, so both are set again before this one.
    size = 6; // no room for the terminator after six octets
    counter = static_cast<uint16_t>(bytes.size());
    EXPECT_EQ(SnmpParseMessageHeader(bytes.data(), counter, community, size, version), nullptr);
}

TEST(SnmpPublicHeader, HasTheSameLayoutInC)
{
    // Entries are matched with those of MorvSnmpCLayout by position. A new item has to be added at
    // the same place in both lists, or the later comparisons pair unrelated fields.
    const size_t expected[] = {
        sizeof(SnmpVarBind),
        offsetof(SnmpVarBind, nameLength),
        offsetof(SnmpVarBind, type),
        offsetof(SnmpVarBind, value),
        offsetof(SnmpVarBind, valueHandle),
        offsetof(SnmpVarBind, valueLength),
        sizeof(SnmpPdu),
        offsetof(SnmpPdu, type),
        offsetof(SnmpPdu, requestId),
        offsetof(SnmpPdu, enterprise),
        offsetof(SnmpPdu, enterpriseLength),
        offsetof(SnmpPdu, agentAddress),
        offsetof(SnmpPdu, timeStamp),
        offsetof(SnmpPdu, varBinds),
        offsetof(SnmpPdu, varBindCount),
        SNMP_ERR_VARBIND,
        SNMP_TYPE_OPAQUE,
        offsetof(SnmpRequestEntry, answered),
        offsetof(SnmpRequestEntry, answerResult),
        offsetof(SnmpRequestEntry, next),
        offsetof(SnmpRequestEntry, bindings),
    };
    size_t fromC[32] = {};
    // Checked before the loop, with ASSERT, because comparing lists of different lengths would
    // report misleading offsets. The array has 32 places for the 21 items in use, which leaves
    // some room to add more.
    ASSERT_EQ(MorvSnmpCLayout(fromC, 32), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(fromC[i], expected[i]) << "item " << i;
}

} // namespace
} // namespace morv::snmp
