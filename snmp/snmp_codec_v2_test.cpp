// SPDX-License-Identifier: Apache-2.0
// SNMPv2c messages: GetBulkRequest, Counter64, the exceptions, SNMPv2-Trap, InformRequest and the
// Response that acknowledges an inform; and the SNMPv1 functions that keep refusing all of them.
#include "snmp/snmp_codec.h"

#include "snmp/ber.h"

#include "platform/memblock_testing.h"
#include "tests/support/bytes.h"
#include "tests/support/prefixes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace morv::snmp {
namespace {

using Bytes = std::vector<uint8_t>;
using test::ExactHeapCopy;
using test::ForEveryPrefix;
using test::Cat;
using test::Hex;
using test::Tlv;

// An SNMPv2c message with the community "public" around a PDU of the request layout.
Bytes v2Message(uint8_t type, const Bytes& head, const Bytes& bindings)
{
    // The head is the PDU's three leading INTEGERs, already encoded, and the bindings are
    // concatenated binding SEQUENCEs that get their list SEQUENCE here. Tlv derives the lengths
    // from the content, so a row can change its bindings without any length being recounted by
    // hand.
    return Tlv(0x30, Cat({Hex("02 01 01 04 06 70 75 62 6C 69 63"), Tlv(type, Cat({head, Tlv(0x30, bindings)}))}));
}

// Both arguments must be complete encodings with their own identifier and length, such as 06 08
// ... for a name and 05 00 for a NULL value. This function adds just the SEQUENCE around the pair.
Bytes binding(const Bytes& name, const Bytes& value)
{
    return Tlv(0x30, Cat({name, value}));
}

// The wire names here and the number lists further down describe the same OIDs and must be changed
// together. The first content octet packs two numbers: 2B is 43, which is 1 * 40 + 3, so it stands
// for 1.3.
const Bytes kSysDescrName = Hex("06 08 2B 06 01 02 01 01 01 00");          // 1.3.6.1.2.1.1.1.0
const Bytes kSysUpTimeName = Hex("06 08 2B 06 01 02 01 01 03 00");         // 1.3.6.1.2.1.1.3.0
const Bytes kTrapOidName = Hex("06 0A 2B 06 01 06 03 01 01 04 01 00");     // 1.3.6.1.6.3.1.1.4.1.0
const Bytes kIfInOctetsName = Hex("06 0A 2B 06 01 02 01 1F 01 01 01 06");  // ifHCInOctets
const std::vector<uint32_t> kSysDescr{1, 3, 6, 1, 2, 1, 1, 1, 0};
const std::vector<uint32_t> kSysUpTime{1, 3, 6, 1, 2, 1, 1, 3, 0};
const std::vector<uint32_t> kTrapOid{1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
const std::vector<uint32_t> kIfHcInOctets{1, 3, 6, 1, 2, 1, 31, 1, 1, 1, 6};
// A plain array, because the record holds an OID value as raw 32-bit numbers in host order. The
// rows copy its memory as the expected value: 10 numbers of 4 bytes give a valueLength of 40.
const uint32_t kLinkDown[] = {1, 3, 6, 1, 6, 3, 1, 1, 5, 3};

// One binding of a table row: its name, type and value in the record's form.
struct Value {
    // The sub-identifiers as numbers, not as BER octets. The record's nameLength counts these
    // numbers, so sysDescr.0 has length 9.
    std::vector<uint32_t> name;
    uint8_t type;
    Bytes value; // the bytes `value` points at (host order for numbers)
};

// Copies the number's memory as it lies, so the expected bytes match the record on a machine of
// either byte order. The type sets the size: hostBytes<uint64_t>(0) gives the 8 bytes a Counter64
// needs, while a plain 0 would be an int and give fewer.
template <typename T>
Bytes hostBytes(T number)
{
    Bytes out(sizeof number);
    std::memcpy(out.data(), &number, sizeof number);
    return out;
}

// One message in both forms, octets and record. The build test goes from the record to the octets
// and the parse test goes back, so a single table checks that the two directions agree.
struct Row {
    const char* name;
    Bytes wire;
    uint8_t type;
    int32_t requestId;
    // In a GetBulkRequest this field and the next one carry non-repeaters and max-repetitions. The
    // first row therefore expects 1 and 10 here although nothing failed.
    int32_t errorStatus;
    int32_t errorIndex;
    std::vector<Value> bindings;
};

// The octets must be exactly what the builder produces, with integers in their shortest form,
// since the build test compares them whole. A row may hold at most 8 bindings, the room the parse
// test offers, and needs a non-zero request id, because that test takes 0 as the SNMPv1 peek's
// refusal.
std::vector<Row> validRows()
{
    // 12345 is 0x3039, which appears on the wire as 43 02 30 39. The 32-bit type matters, since
    // hostBytes turns it into the 4-byte value expected for TimeTicks.
    const uint32_t ticks = 12345;
    return {
        {"GetBulkRequest: non-repeaters 1, max-repetitions 10",
         v2Message(0xA5, Hex("02 01 07 02 01 01 02 01 0A"),
                   Cat({binding(kSysDescrName, Hex("05 00")), binding(kSysUpTimeName, Hex("05 00"))})),
         SNMP_PDU_GETBULK, 7, 1, 10,
         {{kSysDescr, SNMP_TYPE_NULL, {}}, {kSysUpTime, SNMP_TYPE_NULL, {}}}},
        {"Counter64 values: 0, top bit clear, top bit set, the largest",
         v2Message(0xA2, Hex("02 02 01 00 02 01 00 02 01 00"),
                   Cat({binding(kIfInOctetsName, Hex("46 01 00")),
                        binding(kIfInOctetsName, Hex("46 08 7F FF FF FF FF FF FF FF")),
                        binding(kIfInOctetsName, Hex("46 05 00 80 00 00 00")),
                        binding(kIfInOctetsName, Hex("46 09 00 FF FF FF FF FF FF FF FF"))})),
         SNMP_PDU_RESPONSE, 256, 0, 0,
         {{kIfHcInOctets, SNMP_TYPE_COUNTER64, hostBytes<uint64_t>(0)},
          {kIfHcInOctets, SNMP_TYPE_COUNTER64, hostBytes<uint64_t>(0x7FFFFFFFFFFFFFFFull)},
          {kIfHcInOctets, SNMP_TYPE_COUNTER64, hostBytes<uint64_t>(0x80000000ull)},
          {kIfHcInOctets, SNMP_TYPE_COUNTER64, hostBytes<uint64_t>(~0ull)}}},
        {"the three exceptions",
         v2Message(0xA2, Hex("02 01 02 02 01 00 02 01 00"),
                   Cat({binding(kSysDescrName, Hex("80 00")), binding(kSysDescrName, Hex("81 00")),
                        binding(kSysDescrName, Hex("82 00"))})),
         SNMP_PDU_RESPONSE, 2, 0, 0,
         {{kSysDescr, SNMP_TYPE_NO_SUCH_OBJECT, {}},
          {kSysDescr, SNMP_TYPE_NO_SUCH_INSTANCE, {}},
          {kSysDescr, SNMP_TYPE_END_OF_MIB_VIEW, {}}}},
        {"a v2 error status: notWritable at binding 1",
         v2Message(0xA2, Hex("02 01 03 02 01 11 02 01 01"), binding(kSysDescrName, Hex("05 00"))),
         SNMP_PDU_RESPONSE, 3, SNMP_ERROR_NOT_WRITABLE, 1, {{kSysDescr, SNMP_TYPE_NULL, {}}}},
        {"SNMPv2-Trap: sysUpTime.0 and snmpTrapOID.0",
         v2Message(0xA7, Hex("02 01 04 02 01 00 02 01 00"),
                   Cat({binding(kSysUpTimeName, Hex("43 02 30 39")),
                        binding(kTrapOidName, Hex("06 09 2B 06 01 06 03 01 01 05 03"))})),
         SNMP_PDU_TRAPV2, 4, 0, 0,
         {{kSysUpTime, SNMP_TYPE_TIMETICKS, hostBytes(ticks)},
          {kTrapOid, SNMP_TYPE_OID, Bytes(reinterpret_cast<const uint8_t*>(kLinkDown),
                                          reinterpret_cast<const uint8_t*>(kLinkDown) + sizeof kLinkDown)}}},
        {"InformRequest",
         v2Message(0xA6, Hex("02 04 7F FF FF FF 02 01 00 02 01 00"),
                   Cat({binding(kSysUpTimeName, Hex("43 02 30 39")),
                        binding(kTrapOidName, Hex("06 09 2B 06 01 06 03 01 01 05 03"))})),
         SNMP_PDU_INFORM, 0x7FFFFFFF, 0, 0,
         {{kSysUpTime, SNMP_TYPE_TIMETICKS, hostBytes(ticks)},
          {kTrapOid, SNMP_TYPE_OID, Bytes(reinterpret_cast<const uint8_t*>(kLinkDown),
                                          reinterpret_cast<const uint8_t*>(kLinkDown) + sizeof kLinkDown)}}},
    };
}

// Parsed values live in memory blocks that the test has to give back. The fixture compares the
// number of live blocks before and after a test, so a test that parses a message with values must
// call release before it ends.
class SnmpCodecV2Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        MemBlockFailNextAllocations(0);
        // The count is kept as a baseline and not expected to be zero, so blocks that were already
        // live when the test began are not blamed on it.
        liveAtStart = MemBlockLiveCount();
    }
    void TearDown() override
    {
        MemBlockFailNextAllocations(0);
        // An ASSERT that fails between a parse and its release leaves the test early and can trip
        // this check as well. In that case the first failure is the one to look at.
        EXPECT_EQ(MemBlockLiveCount(), liveAtStart) << "value blocks leaked";
    }

    // Parses an exact-size heap copy over `room` fresh bindings with the version-aware parse.
    int parse(std::span<const uint8_t> bytes, SnmpPdu& pdu, std::vector<SnmpVarBind>& bindings,
              uint16_t room, int32_t& version)
    {
        // Overwrites the handles of an earlier parse. Call release on the vector before parsing
        // into it again, or those blocks can no longer be freed.
        bindings.assign(room, SnmpVarBind{});
        pdu = SnmpPdu{};
        pdu.varBinds = bindings.data();
        // The copy ends exactly where the message ends, so a memory checker can catch a read past
        // it. It is also destroyed when this function returns, so the values that the tests
        // compare afterwards must not point into the input.
        auto in = ExactHeapCopy(bytes, bytes.size());
        return SnmpParseMessageVersion(pdu, in.get(), bytes.size(), room, version);
    }

    // A block is unlocked before it is freed, and a null result from MemBlockFree is taken as
    // success. Clearing the handle makes a second call on the same vector harmless. The value
    // pointer is left as it was and must not be read after this.
    static void release(std::vector<SnmpVarBind>& bindings)
    {
        for (auto& binding : bindings) {
            if (binding.valueHandle) {
                MemBlockUnlock(binding.valueHandle);
                EXPECT_EQ(MemBlockFree(binding.valueHandle), nullptr);
                binding.valueHandle = nullptr;
            }
        }
    }

    size_t liveAtStart = 0;
};

// The returned bindings borrow their value bytes from the row, so the row must outlive them. The
// const_cast is there because the record's value pointer is not const; the build is expected to
// read through it.
std::vector<SnmpVarBind> recordBindings(const Row& row)
{
    std::vector<SnmpVarBind> out;
    for (const auto& value : row.bindings) {
        SnmpVarBind binding{};
        // nameLength counts sub-identifiers while memcpy counts bytes, hence the factor. The part
        // of the name behind the copied numbers stays zero from the initialisation above.
        std::memcpy(binding.name, value.name.data(), value.name.size() * sizeof(uint32_t));
        binding.nameLength = static_cast<uint16_t>(value.name.size());
        binding.type = value.type;
        // An empty vector may return any pointer from data(), so a value without content is passed
        // as an explicit null. That is also the form the parse test expects for NULL and the three
        // exceptions.
        binding.value = value.value.empty() ? nullptr : const_cast<uint8_t*>(value.value.data());
        binding.valueLength = static_cast<uint16_t>(value.value.size());
        out.push_back(binding);
    }
    return out;
}

TEST_F(SnmpCodecV2Test, EveryRowBuildsToItsOctets)
{
    for (const Row& row : validRows()) {
        SCOPED_TRACE(row.name);
        auto bindings = recordBindings(row);
        SnmpPdu pdu{};
        pdu.type = row.type;
        pdu.requestId = row.requestId;
        pdu.errorStatus = row.errorStatus;
        pdu.errorIndex = row.errorIndex;
        pdu.varBinds = bindings.data();
        pdu.varBindCount = static_cast<uint16_t>(bindings.size());
        // The build call is given no buffer size, so the buffer has to hold the largest message
        // the codec may write, not just the row at hand.
        auto buffer = std::make_unique<uint8_t[]>(SNMP_MAX_MESSAGE_SIZE);
        uint16_t length = 0;
        ASSERT_EQ(SnmpBuildMessageVersion(SNMP_V2C, reinterpret_cast<const uint8_t*>("public"), 6,
                                          pdu, buffer.get(), length),
                  SNMP_OK);
        EXPECT_EQ(Bytes(buffer.get(), buffer.get() + length), row.wire);
    }
}

// Checks the record first, then the functions that read just the request id, then the SNMPv1
// refusals, and last the cut-off messages. The accepted parse is released before its vector is
// used again by the prefixes.
TEST_F(SnmpCodecV2Test, EveryRowParsesToItsRecordAndEveryPrefixIsRefused)
{
    for (const Row& row : validRows()) {
        SCOPED_TRACE(row.name);
        SnmpPdu pdu;
        std::vector<SnmpVarBind> out;
        // Starts at a value that is no version, so a parse that leaves it untouched cannot pass
        // the check below.
        int32_t version = -1;
        ASSERT_EQ(parse(row.wire, pdu, out, 8, version), SNMP_OK);
        EXPECT_EQ(version, SNMP_V2C);
        EXPECT_EQ(pdu.type, row.type);
        EXPECT_EQ(pdu.requestId, row.requestId);
        EXPECT_EQ(pdu.errorStatus, row.errorStatus);
        EXPECT_EQ(pdu.errorIndex, row.errorIndex);
        // An ASSERT, because the loop below indexes the parsed bindings by the expected count. The
        // valueLength check inside the loop is one for the same reason: it guards the memcmp.
        ASSERT_EQ(pdu.varBindCount, row.bindings.size());
        for (size_t i = 0; i < row.bindings.size(); ++i) {
            SCOPED_TRACE(i);
            const Value& expected = row.bindings[i];
            EXPECT_EQ(out[i].nameLength, expected.name.size());
            EXPECT_EQ(std::memcmp(out[i].name, expected.name.data(), expected.name.size() * 4), 0);
            EXPECT_EQ(out[i].type, expected.type);
            ASSERT_EQ(out[i].valueLength, expected.value.size());
            // NULL and the exceptions have no content, so neither a pointer nor a block may come
            // with them.
            if (expected.value.empty()) {
                EXPECT_EQ(out[i].value, nullptr);
                EXPECT_EQ(out[i].valueHandle, nullptr);
            } else {
                ASSERT_NE(out[i].value, nullptr);
                EXPECT_EQ(std::memcmp(out[i].value, expected.value.data(), expected.value.size()), 0);
            }
        }
        release(out);
        int32_t peeked = -1;
        EXPECT_EQ(SnmpPeekRequestIdVersion(row.wire.data(), row.wire.size(), peeked), row.requestId);
        EXPECT_EQ(peeked, SNMP_V2C);
        // The SNMPv1 functions keep refusing an SNMPv2c message.
        EXPECT_EQ(SnmpPeekRequestId(row.wire.data(), row.wire.size()), 0);
        pdu.varBinds = out.data();
        // The code must name the version as the reason, although the PDU types and values here
        // would also be foreign to SNMPv1 in some rows.
        EXPECT_EQ(SnmpParseMessage(pdu, row.wire.data(), row.wire.size(), 8), SNMP_ERR_VERSION);

        ForEveryPrefix(row.wire, [&](std::span<const uint8_t> prefix) {
            EXPECT_NE(parse(prefix, pdu, out, 8, version), SNMP_OK);
            // Runs whatever the result was, so the live count comes out even whether or not a
            // refused parse left handles behind.
            release(out);
        });
    }
}

TEST_F(SnmpCodecV2Test, SnmpV1MessagesReadAsBeforeThroughTheVersionParse)
{
    // The lengths are written by hand here and must be recounted after a change. The binding has
    // 10 + 2 = 12 octets (0C), the list 14 (0E), the PDU 9 + 16 = 25 (19) and the message 3 + 8 +
    // 27 = 38 (26).
    const Bytes get = Hex("30 26 02 01 00 04 06 70 75 62 6C 69 63 A0 19 02 01 01 02 01 00 02 01 00"
                          " 30 0E 30 0C 06 08 2B 06 01 02 01 01 01 00 05 00");
    SnmpPdu pdu;
    std::vector<SnmpVarBind> out;
    int32_t version = -1;
    // The room of 1 is exactly the number of bindings, so a full array must still be accepted. The
    // value is NULL and brings no block, which is why nothing is released in this test.
    ASSERT_EQ(parse(get, pdu, out, 1, version), SNMP_OK);
    EXPECT_EQ(version, SNMP_V1);
    EXPECT_EQ(pdu.type, SNMP_PDU_GET);
    EXPECT_EQ(pdu.requestId, 1);
    int32_t peeked = -1;
    EXPECT_EQ(SnmpPeekRequestIdVersion(get.data(), get.size(), peeked), 1);
    EXPECT_EQ(peeked, SNMP_V1);
}

TEST_F(SnmpCodecV2Test, RefusedMessages)
{
    const Bytes v1Head = Hex("02 01 00 04 06 70 75 62 6C 69 63");
    // Differs from v2Response just in the version octet. A Counter64 or an exception that is well
    // formed is thus refused here because of the version alone.
    auto v1Response = [&](const Bytes& value) {
        return Tlv(0x30, Cat({v1Head, Tlv(0xA2, Cat({Hex("02 01 01 02 01 00 02 01 00"),
                                                       Tlv(0x30, binding(kSysDescrName, value))}))}));
    };
    auto v2Response = [](const Bytes& value) {
        return v2Message(0xA2, Hex("02 01 01 02 01 00 02 01 00"), binding(kSysDescrName, value));
    };
    // A Counter64 has at most 8 significant octets plus one leading zero that keeps it
    // non-negative, so 9 octets are the limit. Ten are too many even with zeros in front, and nine
    // that begin with 01 would need 65 bits.
    const struct {
        const char* name;
        Bytes bytes;
        int result;
    } rows[] = {
        {"Counter64 in an SNMPv1 message", v1Response(Hex("46 01 05")), SNMP_ERR_VARBIND},
        {"endOfMibView in an SNMPv1 message", v1Response(Hex("82 00")), SNMP_ERR_VARBIND},
        {"version 2 (SNMPv3 is 3, 2 is none)",
         Tlv(0x30, Cat({Hex("02 01 02 04 00"), Tlv(0xA2, Hex("02 01 01 02 01 00 02 01 00 30 00"))})),
         SNMP_ERR_VERSION},
        {"SNMPv3", Tlv(0x30, Cat({Hex("02 01 03 04 00"), Tlv(0xA2, Hex("02 01 01 02 01 00 02 01 00 30 00"))})),
         SNMP_ERR_VERSION},
        {"the SNMPv1 Trap-PDU in an SNMPv2c message",
         Tlv(0x30, Cat({Hex("02 01 01 04 00"), Tlv(0xA4, Hex("06 03 2B 06 01 40 04 0A 00 00 01 02 01 00"
                                                           " 02 01 00 43 01 00"))})),
         SNMP_ERR_PDU_HEADER},
        {"an exception with content", v2Response(Hex("82 01 00")), SNMP_ERR_VARBIND},
        {"an empty Counter64", v2Response(Hex("46 00")), SNMP_ERR_VARBIND},
        {"a Counter64 of ten octets", v2Response(Hex("46 0A 00 00 FF FF FF FF FF FF FF FF")), SNMP_ERR_VARBIND},
        {"a Counter64 of 65 bits", v2Response(Hex("46 09 01 FF FF FF FF FF FF FF FF")), SNMP_ERR_VARBIND},
        {"a value type of neither version", v2Response(Hex("47 01 00")), SNMP_ERR_VARBIND},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SnmpPdu pdu;
        std::vector<SnmpVarBind> out;
        int32_t version = -1;
        // Octet 2 is the identifier of the version INTEGER and octet 4 its content, after 30, the
        // length and 02 01. This holds while the outer length takes one octet, so a row with 128
        // or more content octets would need another test.
        const bool v1 = row.bytes[2] == 0x02 && row.bytes[4] == 0x00;
        EXPECT_EQ(parse(row.bytes, pdu, out, 2, version), row.result);
        release(out);
        if (v1) {
            // The SNMPv1 parse gives the same code.
            out.assign(2, SnmpVarBind{});
            pdu.varBinds = out.data();
            EXPECT_EQ(SnmpParseMessage(pdu, row.bytes.data(), row.bytes.size(), 2), row.result);
            release(out);
        }
    }
}

TEST_F(SnmpCodecV2Test, SnmpV2ValueTypesAreRefusedInAnSnmpV1BuildAndTheVersionIsChecked)
{
    // Eight bytes long, so the row that passes valueLength 4 fails on the stated length and not on
    // the memory behind the pointer.
    const uint64_t big = 1;
    // The four rows that expect SNMP_ERR_ENCODE_VARBIND have an acceptable version and PDU type,
    // so the value is what gets refused. The last two carry a plain NULL, so the refusal must come
    // from the PDU type or the version.
    struct {
        const char* name;
        int32_t version;
        uint16_t pduType;
        uint8_t valueType;
        const void* value;
        uint16_t valueLength;
        int result;
    } rows[] = {
        {"Counter64 in SNMPv1", SNMP_V1, SNMP_PDU_RESPONSE, SNMP_TYPE_COUNTER64, &big, 8,
         SNMP_ERR_ENCODE_VARBIND},
        {"noSuchObject in SNMPv1", SNMP_V1, SNMP_PDU_RESPONSE, SNMP_TYPE_NO_SUCH_OBJECT, nullptr, 0,
         SNMP_ERR_ENCODE_VARBIND},
        {"Counter64 with valueLength 4", SNMP_V2C, SNMP_PDU_RESPONSE, SNMP_TYPE_COUNTER64, &big, 4,
         SNMP_ERR_ENCODE_VARBIND},
        {"Counter64 without a value", SNMP_V2C, SNMP_PDU_RESPONSE, SNMP_TYPE_COUNTER64, nullptr, 8,
         SNMP_ERR_ENCODE_VARBIND},
        {"an SNMPv1 Trap-PDU in SNMPv2c", SNMP_V2C, SNMP_PDU_TRAP, SNMP_TYPE_NULL, nullptr, 0,
         SNMP_ERR_ENCODE_FIELD},
        {"version 3", 3, SNMP_PDU_GET, SNMP_TYPE_NULL, nullptr, 0, SNMP_ERR_ENCODE_FIELD},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SnmpVarBind binding{};
        std::memcpy(binding.name, kSysDescr.data(), kSysDescr.size() * 4);
        binding.nameLength = static_cast<uint16_t>(kSysDescr.size());
        binding.type = row.valueType;
        binding.value = const_cast<void*>(row.value);
        binding.valueLength = row.valueLength;
        SnmpPdu pdu{};
        pdu.type = row.pduType;
        pdu.varBinds = &binding;
        pdu.varBindCount = 1;
        auto buffer = std::make_unique<uint8_t[]>(SNMP_MAX_MESSAGE_SIZE);
        uint16_t length = 0;
        EXPECT_EQ(SnmpBuildMessageVersion(row.version, reinterpret_cast<const uint8_t*>("public"), 6, pdu,
                                          buffer.get(), length),
                  row.result);
        // SnmpBuildMessage takes no version argument, so it can be compared just for the rows that
        // ask for SNMPv1. Both ways of building such a message must give the same code.
        if (row.version == SNMP_V1) {
            EXPECT_EQ(SnmpBuildMessage(reinterpret_cast<const uint8_t*>("public"), 6, pdu, buffer.get(), length),
                      row.result);
        }
    }
}

// ---- The Response to an InformRequest ------------------------------------------------------

TEST_F(SnmpCodecV2Test, InformIsAnsweredWithItsOwnIdAndBindings)
{
    // The 200-octet value makes the encoding use long lengths. The three bindings take 16 + 25 +
    // 216 = 257 octets, so the value's length needs one octet after the 81 and the list's length
    // needs two after the 82.
    const Bytes bindings = Cat({binding(kSysUpTimeName, Hex("43 02 30 39")),
                                binding(kTrapOidName, Hex("06 09 2B 06 01 06 03 01 01 05 03")),
                                binding(kSysDescrName, Tlv(0x04, Bytes(200, 'x')))});
    // A sender's non-zero error fields are answered with zeros; the id of 2^31 + 5 travels negative.
    const Bytes inform = v2Message(0xA6, Hex("02 04 80 00 00 05 02 01 03 02 01 02"), bindings);
    // The binding octets are the very ones of the request. Apart from the PDU type, which goes
    // from A6 to A2, and the two error fields, the answer equals the inform, and it has the same
    // size.
    const Bytes expected = v2Message(0xA2, Hex("02 04 80 00 00 05 02 01 00 02 01 00"), bindings);
    auto buffer = std::make_unique<uint8_t[]>(SNMP_MAX_MESSAGE_SIZE);
    uint16_t length = 0;
    auto in = ExactHeapCopy(inform);
    ASSERT_EQ(SnmpBuildInformResponse(in.get(), inform.size(), buffer.get(), length), SNMP_OK);
    EXPECT_EQ(Bytes(buffer.get(), buffer.get() + length), expected);

    ForEveryPrefix(inform, [&](std::span<const uint8_t> prefix) {
        EXPECT_NE(SnmpBuildInformResponse(prefix.data(), prefix.size(), buffer.get(), length), SNMP_OK);
        // The successful build above left a non-zero length, so the first refused prefix also
        // shows that a failure resets it.
        EXPECT_EQ(length, 0);
    });
}

TEST_F(SnmpCodecV2Test, OnlyAnSnmpV2InformIsAnswered)
{
    const Bytes list = binding(kSysUpTimeName, Hex("43 01 01"));
    // Each row departs from an acceptable inform in one respect: the PDU type, the version, the
    // identifier of the list, or the list being absent. A list of the wrong type and a missing
    // list have different codes.
    const struct {
        const char* name;
        Bytes bytes;
        int result;
    } rows[] = {
        {"an SNMPv2-Trap", v2Message(0xA7, Hex("02 01 01 02 01 00 02 01 00"), list), SNMP_ERR_PDU_HEADER},
        {"an SNMPv1 message",
         Tlv(0x30, Cat({Hex("02 01 00 04 00"), Tlv(0xA6, Cat({Hex("02 01 01 02 01 00 02 01 00"), Tlv(0x30, list)}))})),
         SNMP_ERR_VERSION},
        {"a binding list that is no SEQUENCE",
         Tlv(0x30, Cat({Hex("02 01 01 04 00"), Tlv(0xA6, Cat({Hex("02 01 01 02 01 00 02 01 00"), Tlv(0x31, list)}))})),
         SNMP_ERR_VARBIND_LIST_TYPE},
        {"no binding list", Tlv(0x30, Cat({Hex("02 01 01 04 00"), Tlv(0xA6, Hex("02 01 01 02 01 00 02 01 00"))})),
         SNMP_ERR_PDU_HEADER},
    };
    auto buffer = std::make_unique<uint8_t[]>(SNMP_MAX_MESSAGE_SIZE);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Any non-zero start will do. It makes the check for 0 below prove that the refused call
        // wrote the length itself.
        uint16_t length = 7;
        auto in = ExactHeapCopy(row.bytes);
        EXPECT_EQ(SnmpBuildInformResponse(in.get(), row.bytes.size(), buffer.get(), length), row.result);
        EXPECT_EQ(length, 0);
    }
}

// ---- BER Counter64 -------------------------------------------------------------------------

TEST(BerCounter64, BuildsTheShortestNonNegativeFormAndParsesItBack)
{
    // The values sit on both sides of the points where the encoding grows. 0x7F fits one octet,
    // while 0x80 has its top bit set and needs a zero in front, giving 02 00 80. Zero still takes
    // one content octet.
    const struct {
        uint64_t value;
        const char* hex;
    } rows[] = {
        {0, "46 01 00"},
        {0x7F, "46 01 7F"},
        {0x80, "46 02 00 80"},
        {0xFFFFFFFFull, "46 05 00 FF FF FF FF"},
        {0x0100000000ull, "46 05 01 00 00 00 00"},
        {0x7FFFFFFFFFFFFFFFull, "46 08 7F FF FF FF FF FF FF FF"},
        {~0ull, "46 09 00 FF FF FF FF FF FF FF FF"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.hex);
        const Bytes expected = Hex(row.hex);
        // The longest encoding is that of the largest value: identifier, length and nine content
        // octets, 11 in all.
        uint8_t out[11];
        // When building, the counter is the room that is left. It starts at exactly the size
        // needed and must be used up, ending at 0.
        uint16_t counter = static_cast<uint16_t>(expected.size());
        uint8_t* end = BerBuildUnsigned64(out, counter, 0x46, row.value);
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(counter, 0);
        EXPECT_EQ(Bytes(out + 0, end), expected);
        // One octet less of room fails.
        counter = static_cast<uint16_t>(expected.size() - 1);
        EXPECT_EQ(BerBuildUnsigned64(out, counter, 0x46, row.value), nullptr);

        auto in = ExactHeapCopy(expected);
        // When parsing, the counter is the number of input octets left. It has to be set again,
        // since the calls above take it by reference and change it.
        counter = static_cast<uint16_t>(expected.size());
        uint8_t identifier = 0;
        // No row uses the value 1, so a parse that does not store its result fails for the zero
        // row too.
        uint64_t value = 1;
        // On success the result points just behind the last octet consumed, where a following
        // element would begin.
        ASSERT_EQ(BerParseUnsigned64(in.get(), counter, identifier, value), in.get() + expected.size());
        EXPECT_EQ(value, row.value);
        EXPECT_EQ(identifier, 0x46);
        EXPECT_EQ(counter, 0);
        ForEveryPrefix(expected, [&](std::span<const uint8_t> prefix) {
            // A fresh counter for each prefix, because the parse may change the one it is given
            // even when it fails.
            uint16_t shortCounter = static_cast<uint16_t>(prefix.size());
            EXPECT_EQ(BerParseUnsigned64(prefix.data(), shortCounter, identifier, value), nullptr);
        });
    }
}

} // namespace
} // namespace morv::snmp
