// SPDX-License-Identifier: Apache-2.0
// The SNMPv1 codec against a real peer: net-snmp's library decodes what we build into the same
// fields, and we decode what it builds into the same values.
#include "snmp/snmp_codec.h"

#include <gtest/gtest.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace morv::snmp {
namespace {

using Bytes = std::vector<uint8_t>;

// Passes messages between the two codecs in both directions and compares the fields that come out.
// For net-snmp, peerBuild encodes, peerParse decodes and PeerPdu owns the result; for our codec,
// ourParse decodes into a caller's vector and release gives back the value blocks. Values supplies
// the bindings, and expectSameBinding compares one of them across the two representations. Tests
// that decode with our codec must call release before they end, because the fixture compares the
// count of live blocks at the start and end of each test.
struct PduFree {
    void operator()(netsnmp_pdu* pdu) const { snmp_free_pdu(pdu); }
};
using PeerPdu = std::unique_ptr<netsnmp_pdu, PduFree>;

class SnmpInterop : public ::testing::Test {
protected:
    // These options are global to the library, so they are set once, before any test initialises a
    // session.
    static void SetUpTestSuite()
    {
        // The library as a plain codec: no configuration files, no persistent state.
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_QUICK_PRINT, 1);
    }

    // The count is taken as a baseline for each test, so blocks that were already live do not
    // count as leaks.
    void SetUp() override { liveAtStart = MemBlockLiveCount(); }
    void TearDown() override { EXPECT_EQ(MemBlockLiveCount(), liveAtStart) << "value blocks leaked"; }

    // net-snmp decodes bytes into a PDU; null when it refuses them.
    static PeerPdu peerParse(const Bytes& bytes)
    {
        netsnmp_session session;
        snmp_sess_init(&session);
        // With the default version net-snmp takes the version from the message itself, so this one
        // helper decodes both SNMPv1 and SNMPv2c.
        session.version = SNMP_DEFAULT_VERSION;
        // The PDU is zeroed so that snmp_free_pdu finds null pointers in whatever a failed parse
        // left unset, and it comes from calloc because that function releases it with free.
        auto* pdu = static_cast<netsnmp_pdu*>(calloc(1, sizeof(netsnmp_pdu)));
        Bytes copy = bytes; // snmp_parse takes a non-const buffer
        if (snmp_parse(nullptr, &session, pdu, copy.data(), copy.size()) != 0) {
            snmp_free_pdu(pdu);
            return nullptr;
        }
        return PeerPdu(pdu);
    }

    // net-snmp encodes a PDU as SNMPv1 (or the version given) with the community "public".
    static Bytes peerBuild(netsnmp_pdu* pdu, long version = SNMP_VERSION_1)
    {
        netsnmp_session session;
        snmp_sess_init(&session);
        session.version = version;
        // The session borrows the literal; the cast is needed because the field is not const.
        session.community = reinterpret_cast<u_char*>(const_cast<char*>("public"));
        session.community_len = 6;
        pdu->version = version;
        // This copy must come from malloc, since it belongs to the PDU from here on and
        // snmp_free_pdu frees it.
        if (!pdu->community) {
            // Answers and traps take their community from the PDU, not the session.
            pdu->community = static_cast<u_char*>(malloc(6));
            std::memcpy(pdu->community, "public", 6);
            pdu->community_len = 6;
        }
        // snmp_build takes the addresses of the buffer and its size because it may reallocate the
        // buffer while encoding. Both must therefore be read again after the call, and the buffer
        // must come from malloc.
        size_t size = 2048;
        size_t used = 0;
        auto* packet = static_cast<u_char*>(malloc(size));
        const int result = snmp_build(&packet, &size, &used, &session, pdu);
        Bytes out;
        // On failure the result stays empty, which callers assert against. With the reverse
        // encoder, a size of 2048 and 60 octets used put the message at offsets 1988 to 2047, so
        // the start is computed from the size as it is after the build.
        if (result == 0) {
#ifdef NETSNMP_USE_REVERSE_ASNENCODING
            // The reverse encoder leaves the message at the end of its buffer.
            out.assign(packet + size - used, packet + size);
#else
            out.assign(packet, packet + used);
#endif
        }
        // The octets are already copied into out, so the buffer can go on both the success and the
        // failure path.
        free(packet);
        return out;
    }

    // Decodes into bindings, which is resized to room empty entries and which pdu then points
    // into, so the vector must outlive pdu and must not grow meanwhile. The count is what
    // varBindCount holds on entry, separate from the capacity: the response test passes 10 for
    // both, the trap test passes room 10 and count 0.
    static int ourParse(const Bytes& bytes, SnmpPdu& pdu, std::vector<SnmpVarBind>& bindings, uint16_t room,
                        uint16_t count)
    {
        bindings.assign(room, SnmpVarBind{});
        pdu = SnmpPdu{};
        pdu.varBinds = bindings.data();
        pdu.varBindCount = count;
        return SnmpParseMessage(pdu, bytes.data(), bytes.size(), room);
    }

    // Gives back the blocks the decoder attached. Bindings without a value have no handle and are
    // skipped, and clearing the handle makes a second call harmless. The value pointers are not
    // cleared, so they must not be read afterwards.
    static void release(std::vector<SnmpVarBind>& bindings)
    {
        for (auto& b : bindings) {
            if (b.valueHandle) {
                MemBlockUnlock(b.valueHandle);
                MemBlockFree(b.valueHandle);
                b.valueHandle = nullptr;
            }
        }
    }

    size_t liveAtStart = 0;
};

// Builds a binding that borrows its value: the pointed-to object must outlive it. The name is
// copied at 4 octets a component and must fit the fixed array. Note the units: nameLength counts
// components, while valueLength counts octets.
SnmpVarBind makeBinding(const std::vector<uint32_t>& name, uint8_t type, const void* value, uint16_t length)
{
    SnmpVarBind b{};
    std::memcpy(b.name, name.data(), name.size() * 4);
    b.nameLength = static_cast<uint16_t>(name.size());
    b.type = type;
    b.value = const_cast<void*>(value);
    b.valueLength = length;
    return b;
}

// Converts component by component, because net-snmp's oid type can be wider than our 32-bit
// components and a memcmp between the two would then fail.
std::vector<oid> toPeerOid(const uint32_t* components, size_t count)
{
    return std::vector<oid>(components, components + count);
}

// One binding of every value type, as both sides hold it.
struct Values {
    // Needs two content octets, FF 7F, since one octet reaches down to -128 only.
    int32_t integer = -129;
    // With bit 31 set, an unsigned value needs a leading zero octet to stay positive in BER: 00 FF
    // FF FF FF.
    uint32_t counter = 4294967295u;
    // The smallest value with bit 31 set, encoded in full as 00 80 00 00 00.
    uint32_t gauge = 2147483648u;
    uint32_t ticks = 8640000;
    uint8_t ip[4] = {192, 168, 7, 9};
    // 21 characters plus 200 dots make 221 octets. That is above 127, so the length takes the long
    // form, 81 DD.
    std::string text = std::string("sysDescr of a device ") + std::string(200, '.');
    uint8_t opaque[3] = {0x01, 0x02, 0x03};
    // The last component is 2^28 - 1, the largest that fits four base-128 octets: FF FF FF 7F.
    uint32_t oidValue[7] = {1, 3, 6, 1, 4, 1, 268435455};

    // The bindings point into this object, so it must stay alive and in place while they are used.
    // Order matters too: the trap test sends just the first three. The names also hold components
    // above 127, such as 192 and 2021, which take two octets each.
    std::vector<SnmpVarBind> bindings()
    {
        return {
            makeBinding({1, 3, 6, 1, 2, 1, 2, 2, 1, 1, 1}, SNMP_TYPE_INTEGER, &integer, 4),
            makeBinding({1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 1}, SNMP_TYPE_COUNTER, &counter, 4),
            makeBinding({1, 3, 6, 1, 2, 1, 2, 2, 1, 5, 1}, SNMP_TYPE_GAUGE, &gauge, 4),
            makeBinding({1, 3, 6, 1, 2, 1, 1, 3, 0}, SNMP_TYPE_TIMETICKS, &ticks, 4),
            makeBinding({1, 3, 6, 1, 2, 1, 4, 20, 1, 1, 192, 168, 7, 9}, SNMP_TYPE_IPADDRESS, ip, 4),
            makeBinding({1, 3, 6, 1, 2, 1, 1, 1, 0}, SNMP_TYPE_OCTET_STRING, text.data(),
                        static_cast<uint16_t>(text.size())),
            makeBinding({1, 3, 6, 1, 2, 1, 1, 4, 0}, SNMP_TYPE_OCTET_STRING, nullptr, 0),
            makeBinding({1, 3, 6, 1, 4, 1, 2021, 9}, SNMP_TYPE_OPAQUE, opaque, 3),
            makeBinding({1, 3, 6, 1, 2, 1, 1, 2, 0}, SNMP_TYPE_OID, oidValue, sizeof oidValue),
            makeBinding({1, 3, 6, 1, 2, 1, 1, 5, 0}, SNMP_TYPE_NULL, nullptr, 0),
        };
    }
};

// The peer's binding holds the same name, type and value as ours.
void expectSameBinding(const netsnmp_variable_list* peer, const SnmpVarBind& ours)
{
    // A fatal failure leaves this helper but not the test that called it, which is why the callers
    // check the pointer again before stepping to the next binding.
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(std::vector<oid>(peer->name, peer->name + peer->name_length),
              toPeerOid(ours.name, ours.nameLength));
    EXPECT_EQ(peer->type, ours.type);
    switch (ours.type) {
    case SNMP_TYPE_INTEGER: {
        int32_t v;
        // Copied out because value is an untyped pointer; memcpy makes no assumption about its
        // alignment.
        std::memcpy(&v, ours.value, 4);
        // The peer holds the value in a long, so -129 matches only if its decoder extended the
        // sign.
        EXPECT_EQ(*peer->val.integer, v);
        break;
    }
    case SNMP_TYPE_COUNTER:
    case SNMP_TYPE_GAUGE:
    case SNMP_TYPE_TIMETICKS: {
        uint32_t v;
        std::memcpy(&v, ours.value, 4);
        // Narrowing to 32 bits compares the value itself, whatever the upper half of the peer's
        // long holds.
        EXPECT_EQ(static_cast<uint32_t>(*peer->val.integer), v);
        break;
    }
    case SNMP_TYPE_OID: {
        const auto* components = static_cast<const uint32_t*>(ours.value);
        // Both lengths are in octets and are divided by their own component size. Our 28 octets
        // give 7 components, as do 56 octets on the peer's side where oid has 8.
        EXPECT_EQ(std::vector<oid>(peer->val.objid, peer->val.objid + peer->val_len / sizeof(oid)),
                  toPeerOid(components, ours.valueLength / 4u));
        break;
    }
    case SNMP_TYPE_NULL:
        EXPECT_EQ(peer->val_len, 0u);
        break;
    default: // the octet kinds
        // The lengths must agree before memcmp reads that many octets from both sides.
        ASSERT_EQ(peer->val_len, ours.valueLength);
        // An empty string has a null value here, and memcmp must not be given a null pointer.
        if (ours.valueLength > 0) {
            EXPECT_EQ(std::memcmp(peer->val.string, ours.value, ours.valueLength), 0);
        }
    }
}

TEST_F(SnmpInterop, PeerDecodesOurRequestsAndAnswers)
{
    Values values;
    std::vector<SnmpVarBind> bindings = values.bindings();
    // The request id is unsigned here so that the rows can name values on both sides of the sign
    // bit. As signed values, 2147483648 becomes -2147483648 and 4294967295 becomes -1.
    struct Row {
        uint16_t type;
        uint32_t requestId;
        int32_t errorStatus;
        int32_t errorIndex;
    } rows[] = {
        {SNMP_PDU_GET, 1, 0, 0},
        {SNMP_PDU_GETNEXT, 2147483647u, 0, 0},
        {SNMP_PDU_SET, 2147483648u, 0, 0},       // travels as a negative INTEGER
        {SNMP_PDU_RESPONSE, 4294967295u, 2, 5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.requestId);
        SnmpPdu pdu{};
        pdu.type = row.type;
        pdu.requestId = static_cast<int32_t>(row.requestId);
        pdu.errorStatus = row.errorStatus;
        pdu.errorIndex = row.errorIndex;
        pdu.varBinds = bindings.data();
        pdu.varBindCount = static_cast<uint16_t>(bindings.size());
        // The build call is given no capacity, so the buffer has the codec's maximum message size.
        uint8_t buffer[SNMP_MAX_MESSAGE_SIZE];
        uint16_t length = 0;
        // This community differs from the "public" used elsewhere, so the check below shows that
        // the argument itself travels in the message.
        ASSERT_EQ(SnmpBuildMessage(reinterpret_cast<const uint8_t*>("s3cret"), 6, pdu, buffer, length), SNMP_OK);

        PeerPdu peer = peerParse(Bytes(buffer, buffer + length));
        ASSERT_NE(peer, nullptr) << "net-snmp refused our message";
        EXPECT_EQ(peer->version, SNMP_VERSION_1);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(peer->community), peer->community_len), "s3cret");
        // Compares directly, which requires our PDU type constants to equal net-snmp's command
        // values.
        EXPECT_EQ(peer->command, row.type);
        // The peer decodes a signed number. Casting it back to 32 unsigned bits turns -1 into
        // 4294967295 again.
        EXPECT_EQ(static_cast<uint32_t>(peer->reqid), row.requestId);
        EXPECT_EQ(peer->errstat, row.errorStatus);
        EXPECT_EQ(peer->errindex, row.errorIndex);
        const netsnmp_variable_list* v = peer->variables;
        // Walks the peer's linked list in step with our vector. A list that is too short fails
        // inside the helper and stops the loop; one that is too long leaves v non-null for the
        // check after it.
        for (const auto& ours : bindings) {
            SCOPED_TRACE(static_cast<int>(ours.type));
            expectSameBinding(v, ours);
            if (!v)
                break;
            v = v->next_variable;
        }
        EXPECT_EQ(v, nullptr) << "the peer saw more bindings than we sent";
    }
}

// An SNMPv1 trap has its own layout: enterprise, agent address, two trap numbers and a time stamp
// stand where the other PDUs have a request id and error fields. It therefore needs a test of its
// own.
TEST_F(SnmpInterop, PeerDecodesOurTrap)
{
    struct Row {
        std::vector<uint32_t> enterprise;
        uint8_t agent[4];
        int32_t generic;
        int32_t specific;
        uint32_t timeStamp;
    } rows[] = {
        {{1, 3, 6, 1, 4, 1, 311}, {10, 0, 0, 1}, 6, 1, 12345},
        {{1, 3, 6, 1, 4, 1, 8072, 4}, {192, 168, 255, 254}, 0, 0, 0},
        {{1, 3, 6, 1, 6, 3, 1, 1, 5}, {127, 0, 0, 1}, 3, 0, 4294967295u}, // TimeTicks with bit 31 set
    };
    Values values;
    std::vector<SnmpVarBind> bindings = values.bindings();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.timeStamp);
        SnmpPdu pdu{};
        pdu.type = SNMP_PDU_TRAP;
        std::memcpy(pdu.enterprise, row.enterprise.data(), row.enterprise.size() * 4);
        pdu.enterpriseLength = static_cast<uint16_t>(row.enterprise.size());
        // The four octets are already in network order, as sin_addr keeps them, so no byte swap is
        // needed.
        std::memcpy(&pdu.agentAddress.sin_addr, row.agent, 4);
        pdu.genericTrap = row.generic;
        pdu.specificTrap = row.specific;
        pdu.timeStamp = row.timeStamp;
        pdu.varBinds = bindings.data();
        // Sends the INTEGER, Counter and Gauge bindings of the ten; the loop below and its closing
        // null check rely on the same number.
        pdu.varBindCount = 3;
        uint8_t buffer[SNMP_MAX_MESSAGE_SIZE];
        uint16_t length = 0;
        ASSERT_EQ(SnmpBuildMessage(reinterpret_cast<const uint8_t*>("public"), 6, pdu, buffer, length), SNMP_OK);

        PeerPdu peer = peerParse(Bytes(buffer, buffer + length));
        ASSERT_NE(peer, nullptr) << "net-snmp refused our trap";
        EXPECT_EQ(peer->command, SNMP_MSG_TRAP);
        EXPECT_EQ(std::vector<oid>(peer->enterprise, peer->enterprise + peer->enterprise_length),
                  toPeerOid(row.enterprise.data(), row.enterprise.size()));
        EXPECT_EQ(std::memcmp(peer->agent_addr, row.agent, 4), 0);
        EXPECT_EQ(peer->trap_type, row.generic);
        EXPECT_EQ(peer->specific_type, row.specific);
        EXPECT_EQ(static_cast<uint32_t>(peer->time), row.timeStamp);
        const netsnmp_variable_list* v = peer->variables;
        for (int i = 0; i < 3; ++i) {
            expectSameBinding(v, bindings[static_cast<size_t>(i)]);
            if (!v)
                break;
            v = v->next_variable;
        }
        EXPECT_EQ(v, nullptr);
    }
}

TEST_F(SnmpInterop, WeDecodeThePeersGetResponseWithEveryValueType)
{
    Values values;
    const std::vector<SnmpVarBind> expected = values.bindings();

    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_RESPONSE);
    // A negative id shows that our decoder extends the sign: -2 is the single content octet FE.
    pdu->reqid = -2;
    pdu->errstat = 1;
    pdu->errindex = 4;
    for (const auto& b : expected) {
        const std::vector<oid> name = toPeerOid(b.name, b.nameLength);
        switch (b.type) {
        case SNMP_TYPE_INTEGER: {
            // net-snmp takes an INTEGER as a long, so the 32-bit value is widened first. The
            // library copies the value into the PDU, so these locals may end with their case.
            long v = values.integer;
            snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_INTEGER, &v, sizeof v);
            break;
        }
        case SNMP_TYPE_COUNTER:
        case SNMP_TYPE_GAUGE:
        case SNMP_TYPE_TIMETICKS: {
            uint32_t raw;
            std::memcpy(&raw, b.value, 4);
            // Widened from an unsigned 32-bit value, so 4294967295 stays positive in the peer's
            // u_long.
            u_long v = raw;
            snmp_pdu_add_variable(pdu, name.data(), name.size(), b.type, &v, sizeof v);
            break;
        }
        case SNMP_TYPE_OID: {
            // The peer wants its own oid components and a length in octets, hence the conversion
            // and the multiplication by sizeof(oid).
            const std::vector<oid> v = toPeerOid(values.oidValue, 7);
            snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_OBJECT_ID, v.data(), v.size() * sizeof(oid));
            break;
        }
        case SNMP_TYPE_NULL:
            snmp_add_null_var(pdu, name.data(), name.size());
            break;
        default:
            // Handles the octet types, whose values look the same on both sides, including the
            // empty string with its null pointer and length 0.
            snmp_pdu_add_variable(pdu, name.data(), name.size(), b.type, b.value, b.valueLength);
        }
    }
    const Bytes bytes = peerBuild(pdu);
    snmp_free_pdu(pdu);
    ASSERT_FALSE(bytes.empty()) << "net-snmp could not build the answer";

    SnmpPdu ours;
    std::vector<SnmpVarBind> bindings;
    ASSERT_EQ(ourParse(bytes, ours, bindings, static_cast<uint16_t>(expected.size()),
                       static_cast<uint16_t>(expected.size())),
              SNMP_OK);
    EXPECT_EQ(ours.type, SNMP_PDU_RESPONSE);
    EXPECT_EQ(ours.requestId, -2);
    EXPECT_EQ(ours.errorStatus, 1);
    EXPECT_EQ(ours.errorIndex, 4);
    // Reads the id from the raw message, without the decoded PDU, and must agree with the full
    // decode.
    EXPECT_EQ(SnmpPeekRequestId(bytes.data(), bytes.size()), -2);
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const SnmpVarBind& got = bindings[i];
        EXPECT_EQ(got.nameLength, expected[i].nameLength);
        EXPECT_EQ(std::memcmp(got.name, expected[i].name, expected[i].nameLength * 4u), 0);
        EXPECT_EQ(got.type, expected[i].type);
        EXPECT_EQ(got.valueLength, expected[i].valueLength);
        // The decoder must deliver numbers as 4 octets in host order and OIDs as 32-bit
        // components, the form the expected values have, so one memcmp serves all the types.
        if (expected[i].valueLength > 0) {
            ASSERT_NE(got.value, nullptr);
            EXPECT_EQ(std::memcmp(got.value, expected[i].value, expected[i].valueLength), 0);
        } else {
            // A zero-length value comes back as a null pointer, for the empty string as well as
            // for NULL.
            EXPECT_EQ(got.value, nullptr);
        }
    }
    release(bindings);
}

TEST_F(SnmpInterop, WeDecodeThePeersTrap)
{
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_TRAP);
    const oid enterprise[] = {1, 3, 6, 1, 4, 1, 8072, 2, 3, 1};
    // The PDU owns its enterprise and snmp_free_pdu frees it, so the local array must be
    // duplicated on the heap.
    pdu->enterprise = snmp_duplicate_objid(enterprise, 10);
    pdu->enterprise_length = 10;
    const uint8_t agent[4] = {172, 16, 5, 4};
    std::memcpy(pdu->agent_addr, agent, 4);
    pdu->trap_type = SNMP_TRAP_ENTERPRISESPECIFIC;
    pdu->specific_type = 17;
    // Above 2^31, so the time stamp is decoded correctly only if it is treated as unsigned.
    pdu->time = 3000000000u;
    const oid linkName[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 1, 3};
    long index = 3;
    snmp_pdu_add_variable(pdu, linkName, 11, ASN_INTEGER, &index, sizeof index);
    const oid descrName[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 2, 3};
    snmp_pdu_add_variable(pdu, descrName, 11, ASN_OCTET_STR, "eth2", 4);
    const Bytes bytes = peerBuild(pdu);
    snmp_free_pdu(pdu);
    ASSERT_FALSE(bytes.empty());

    SnmpPdu ours;
    std::vector<SnmpVarBind> bindings;
    // The count goes in as 0 with room for 10, so the 2 expected below must come from the message.
    ASSERT_EQ(ourParse(bytes, ours, bindings, 10, 0), SNMP_OK);
    EXPECT_EQ(ours.type, SNMP_PDU_TRAP);
    // Narrows the peer's components to 32 bits so that the two vectors have the same element type.
    EXPECT_EQ(std::vector<uint32_t>(ours.enterprise, ours.enterprise + ours.enterpriseLength),
              std::vector<uint32_t>(enterprise, enterprise + 10));
    EXPECT_EQ(std::memcmp(&ours.agentAddress.sin_addr, agent, 4), 0);
    EXPECT_EQ(ours.genericTrap, SNMP_TRAP_ENTERPRISESPECIFIC);
    EXPECT_EQ(ours.specificTrap, 17);
    EXPECT_EQ(ours.timeStamp, 3000000000u);
    // Fatal, because the checks that follow read through both bindings' values.
    ASSERT_EQ(ours.varBindCount, 2);
    EXPECT_EQ(bindings[0].type, SNMP_TYPE_INTEGER);
    ASSERT_NE(bindings[0].value, nullptr);
    EXPECT_EQ(*static_cast<int32_t*>(bindings[0].value), 3);
    EXPECT_EQ(bindings[1].type, SNMP_TYPE_OCTET_STRING);
    ASSERT_EQ(bindings[1].valueLength, 4);
    EXPECT_EQ(std::memcmp(bindings[1].value, "eth2", 4), 0);
    // A version 1 trap carries no request id, and the peek reports 0 for it.
    EXPECT_EQ(SnmpPeekRequestId(bytes.data(), bytes.size()), 0);
    release(bindings);
}

// Equal octets are a stricter demand than equal decoded values, since they also cover the headers
// and length fields. For instance 65535 must be 02 03 00 FF FF, where the zero octet keeps it
// positive, and 100 ticks take a single content octet.
TEST_F(SnmpInterop, BothSidesBuildTheSameOctetsForSignedValues)
{
    // Where both encoders follow the shortest form (no unsigned type with bit 31 set), the octets
    // must agree exactly.
    int32_t integer = 65535;
    uint32_t ticks = 100;
    const char* text = "router-1";
    uint32_t oidValue[4] = {1, 3, 6, 1};
    std::vector<SnmpVarBind> bindings = {
        makeBinding({1, 3, 6, 1, 2, 1, 1, 1, 0}, SNMP_TYPE_OCTET_STRING, text, 8),
        makeBinding({1, 3, 6, 1, 2, 1, 1, 3, 0}, SNMP_TYPE_TIMETICKS, &ticks, 4),
        makeBinding({1, 3, 6, 1, 2, 1, 1, 7, 0}, SNMP_TYPE_INTEGER, &integer, 4),
        makeBinding({1, 3, 6, 1, 2, 1, 1, 2, 0}, SNMP_TYPE_OID, oidValue, 16),
        makeBinding({1, 3, 6, 1, 2, 1, 1, 5, 0}, SNMP_TYPE_NULL, nullptr, 0),
    };
    SnmpPdu pdu{};
    pdu.type = SNMP_PDU_SET;
    pdu.requestId = 4242;
    pdu.varBinds = bindings.data();
    pdu.varBindCount = static_cast<uint16_t>(bindings.size());
    uint8_t buffer[SNMP_MAX_MESSAGE_SIZE];
    uint16_t length = 0;
    ASSERT_EQ(SnmpBuildMessage(reinterpret_cast<const uint8_t*>("public"), 6, pdu, buffer, length), SNMP_OK);

    // The peer's PDU repeats the same request id and the same five bindings in the same order, as
    // any difference in order would change the octets.
    netsnmp_pdu* peer = snmp_pdu_create(SNMP_MSG_SET);
    peer->reqid = 4242;
    const oid n1[] = {1, 3, 6, 1, 2, 1, 1, 1, 0};
    snmp_pdu_add_variable(peer, n1, 9, ASN_OCTET_STR, text, 8);
    const oid n2[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
    u_long t = ticks;
    snmp_pdu_add_variable(peer, n2, 9, ASN_TIMETICKS, &t, sizeof t);
    const oid n3[] = {1, 3, 6, 1, 2, 1, 1, 7, 0};
    long i = integer;
    snmp_pdu_add_variable(peer, n3, 9, ASN_INTEGER, &i, sizeof i);
    const oid n4[] = {1, 3, 6, 1, 2, 1, 1, 2, 0};
    const oid v4[] = {1, 3, 6, 1};
    // The length is in the peer's oid units, so it can differ from the 16 octets given for our
    // copy although both hold four components.
    snmp_pdu_add_variable(peer, n4, 9, ASN_OBJECT_ID, v4, sizeof v4);
    const oid n5[] = {1, 3, 6, 1, 2, 1, 1, 5, 0};
    snmp_add_null_var(peer, n5, 9);
    const Bytes theirs = peerBuild(peer);
    snmp_free_pdu(peer);
    // Holds only because peerBuild uses version 1 and the community "public", the same as our call
    // above.
    EXPECT_EQ(Bytes(buffer, buffer + length), theirs);
}

// ---- SNMPv2c ------------------------------------------------------------------------------

TEST_F(SnmpInterop, PeerDecodesOurSnmpV2Messages)
{
    const uint64_t octets = 0x8000000000000001ull; // takes the leading 00
    std::vector<SnmpVarBind> bindings = {
        makeBinding({1, 3, 6, 1, 2, 1, 31, 1, 1, 1, 6, 1}, SNMP_TYPE_COUNTER64, &octets, 8),
        makeBinding({1, 3, 6, 1, 2, 1, 1, 9, 0}, SNMP_TYPE_NO_SUCH_OBJECT, nullptr, 0),
        makeBinding({1, 3, 6, 1, 2, 1, 1, 1, 1}, SNMP_TYPE_NO_SUCH_INSTANCE, nullptr, 0),
        makeBinding({1, 3, 6, 1, 6, 3, 99}, SNMP_TYPE_END_OF_MIB_VIEW, nullptr, 0),
    };
    struct Row {
        uint16_t type;
        int32_t errorStatus; // non-repeaters of a GetBulk
        int32_t errorIndex;  // max-repetitions of a GetBulk
    } rows[] = {
        {SNMP_PDU_GETBULK, 1, 50},
        {SNMP_PDU_RESPONSE, SNMP_ERROR_NOT_WRITABLE, 2},
        {SNMP_PDU_TRAPV2, 0, 0},
        {SNMP_PDU_INFORM, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        SnmpPdu pdu{};
        pdu.type = row.type;
        pdu.requestId = 77;
        // GetBulk has its two numbers in the positions of the error fields, so one pair of members
        // serves all four rows.
        pdu.errorStatus = row.errorStatus;
        pdu.errorIndex = row.errorIndex;
        pdu.varBinds = bindings.data();
        pdu.varBindCount = static_cast<uint16_t>(bindings.size());
        uint8_t buffer[SNMP_MAX_MESSAGE_SIZE];
        uint16_t length = 0;
        // The version is passed explicitly because Counter64, the exception types and these PDU
        // types belong to SNMPv2c.
        ASSERT_EQ(SnmpBuildMessageVersion(SNMP_V2C, reinterpret_cast<const uint8_t*>("public"), 6, pdu, buffer,
                                          length),
                  SNMP_OK);
        PeerPdu peer = peerParse(Bytes(buffer, buffer + length));
        ASSERT_NE(peer, nullptr) << "net-snmp refused our message";
        EXPECT_EQ(peer->version, SNMP_VERSION_2c);
        EXPECT_EQ(peer->command, row.type);
        EXPECT_EQ(peer->reqid, 77);
        // net-snmp has separate names for the GetBulk meaning of these positions, so the check
        // follows the PDU type.
        if (row.type == SNMP_PDU_GETBULK) {
            EXPECT_EQ(peer->non_repeaters, row.errorStatus);
            EXPECT_EQ(peer->max_repetitions, row.errorIndex);
        } else {
            EXPECT_EQ(peer->errstat, row.errorStatus);
            EXPECT_EQ(peer->errindex, row.errorIndex);
        }
        const netsnmp_variable_list* v = peer->variables;
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->type, ASN_COUNTER64);
        ASSERT_EQ(v->val_len, sizeof(struct counter64));
        // net-snmp splits the number into two 32-bit halves: 0x8000000000000001 gives high
        // 0x80000000 and low 1.
        EXPECT_EQ(v->val.counter64->high, 0x80000000u);
        EXPECT_EQ(v->val.counter64->low, 1u);
        // The order here must match bindings 2 to 4 above, since each pass moves one step along
        // the peer's list. The three exceptions have a type but no value.
        for (const uint8_t exception : {SNMP_NOSUCHOBJECT, SNMP_NOSUCHINSTANCE, SNMP_ENDOFMIBVIEW}) {
            v = v->next_variable;
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->type, exception);
        }
        EXPECT_EQ(v->next_variable, nullptr);
    }
}

TEST_F(SnmpInterop, WeDecodeThePeersSnmpV2AnswerTrapAndInform)
{
    const oid ifHcIn[] = {1, 3, 6, 1, 2, 1, 31, 1, 1, 1, 6, 2};
    const oid sysUpTime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
    const oid trapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
    const oid linkUp[] = {1, 3, 6, 1, 6, 3, 1, 1, 5, 4};
    // The same OID in our 32-bit components, 10 times 4 or 40 octets, so that it can be compared
    // with the decoded value by memcmp.
    const uint32_t linkUpOurs[] = {1, 3, 6, 1, 6, 3, 1, 1, 5, 4};
    for (const int command : {SNMP_MSG_RESPONSE, SNMP_MSG_TRAP2, SNMP_MSG_INFORM}) {
        SCOPED_TRACE(command);
        netsnmp_pdu* pdu = snmp_pdu_create(command);
        pdu->reqid = 0x12345678;
        u_long ticks = 4000000000u;
        snmp_pdu_add_variable(pdu, sysUpTime, 9, ASN_TIMETICKS, &ticks, sizeof ticks);
        snmp_pdu_add_variable(pdu, trapOid, 11, ASN_OBJECT_ID, linkUp, sizeof linkUp);
        struct counter64 big {};
        // Together the halves make 0xFFFFFFFFFFFFFFFE. The low halves differ from each other in
        // one bit, so swapped halves would fail the comparison below.
        big.high = 0xFFFFFFFFu;
        big.low = 0xFFFFFFFEu;
        snmp_pdu_add_variable(pdu, ifHcIn, 12, ASN_COUNTER64, &big, sizeof big);
        snmp_pdu_add_variable(pdu, ifHcIn, 12, SNMP_NOSUCHINSTANCE, nullptr, 0);
        snmp_pdu_add_variable(pdu, ifHcIn, 12, SNMP_ENDOFMIBVIEW, nullptr, 0);
        const Bytes bytes = peerBuild(pdu, SNMP_VERSION_2c);
        snmp_free_pdu(pdu);
        ASSERT_FALSE(bytes.empty());

        SnmpPdu ours{};
        std::vector<SnmpVarBind> bindings(10);
        ours.varBinds = bindings.data();
        // Starts at a value that is not the expected version, so the check shows that the parser
        // set it.
        int32_t version = -1;
        // Calls the parser directly rather than through ourParse, which does not report the
        // version found.
        ASSERT_EQ(SnmpParseMessageVersion(ours, bytes.data(), bytes.size(), 10, version), SNMP_OK);
        EXPECT_EQ(version, SNMP_V2C);
        EXPECT_EQ(ours.type, command);
        EXPECT_EQ(ours.requestId, 0x12345678);
        ASSERT_EQ(ours.varBindCount, 5);
        EXPECT_EQ(bindings[0].type, SNMP_TYPE_TIMETICKS);
        EXPECT_EQ(*static_cast<uint32_t*>(bindings[0].value), 4000000000u);
        ASSERT_EQ(bindings[1].type, SNMP_TYPE_OID);
        ASSERT_EQ(bindings[1].valueLength, sizeof linkUpOurs);
        EXPECT_EQ(std::memcmp(bindings[1].value, linkUpOurs, sizeof linkUpOurs), 0);
        ASSERT_EQ(bindings[2].type, SNMP_TYPE_COUNTER64);
        uint64_t value = 0;
        // The 64-bit value is copied out as 8 octets in host order, with no assumption about the
        // block's alignment.
        std::memcpy(&value, bindings[2].value, 8);
        EXPECT_EQ(value, 0xFFFFFFFFFFFFFFFEull);
        EXPECT_EQ(bindings[3].type, SNMP_TYPE_NO_SUCH_INSTANCE);
        EXPECT_EQ(bindings[4].type, SNMP_TYPE_END_OF_MIB_VIEW);
        EXPECT_EQ(bindings[4].value, nullptr);

        // Our Response to the peer's inform reads, for the peer, as the answer to it.
        uint8_t response[SNMP_MAX_MESSAGE_SIZE];
        uint16_t length = 0;
        // The answer is built from the inform's raw octets, not from the decoded PDU. It is tried
        // for all three commands, because a Response or a trap must be refused with
        // SNMP_ERR_PDU_HEADER.
        const int answered = SnmpBuildInformResponse(bytes.data(), bytes.size(), response, length);
        if (command == SNMP_MSG_INFORM) {
            ASSERT_EQ(answered, SNMP_OK);
            PeerPdu peer = peerParse(Bytes(response, response + length));
            ASSERT_NE(peer, nullptr);
            EXPECT_EQ(peer->version, SNMP_VERSION_2c);
            EXPECT_EQ(peer->command, SNMP_MSG_RESPONSE);
            // The sender matches an answer to its inform by this id, so it must come back
            // unchanged.
            EXPECT_EQ(peer->reqid, 0x12345678);
            EXPECT_EQ(peer->errstat, 0);
            int count = 0;
            for (const netsnmp_variable_list* v = peer->variables; v; v = v->next_variable)
                ++count;
            // The answer must carry all five of the inform's bindings.
            EXPECT_EQ(count, 5);
        } else {
            EXPECT_EQ(answered, SNMP_ERR_PDU_HEADER);
        }
        // Released on every pass, because the vector is local to the loop and its handles would
        // otherwise be lost with it.
        release(bindings);
    }
}

} // namespace
} // namespace morv::snmp
