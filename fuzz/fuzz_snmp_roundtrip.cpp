// SPDX-License-Identifier: Apache-2.0
// Build-then-parse: an arbitrary SnmpPdu is built into an exact 8164-octet heap buffer; whatever
// builds parses back into the same fields and values.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "snmp/snmp_codec.h"

using namespace morv::snmp;

namespace {

// Uses abort instead of assert, so the checks still run when NDEBUG is defined, and the fuzzer
// records the abort as a crash.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Reads the fuzz input front to back; zeros once it runs out.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(byte() << 8 | byte()); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) << 16 | u16(); }
    // Mostly small components, now and then any 32-bit value.
    uint32_t component()
    {
        const uint8_t b = byte();
        // First octets 0xF0 to 0xFE shift a 16-bit value up by 12, at most 0x0FFFF000, which still
        // fits the 28 bits of four base-128 octets; only 0xFF leads to a full 32-bit value.
        return b < 0xF0 ? b : (b == 0xFF ? u32() : static_cast<uint32_t>(u16()) << 12);
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

const uint8_t kTypes[] = {0x02, 0x04, 0x05, 0x06, 0x40, 0x41, 0x42, 0x43, 0x44, 0x46};

// The types whose length is mostly forced to 4 below; the others keep the length drawn for them.
bool isInteger(uint8_t t) { return t == 0x02 || (t >= 0x41 && t <= 0x43); }

// What the parse gives for OID components that were built: the same components, since the build
// takes only OIDs that read back as they were.
std::vector<uint32_t> expectedOid(const uint32_t* c, size_t n)
{
    return std::vector<uint32_t>(c, c + n);
}

} // namespace

// The order of the draws decides what each input octet means, so a draw inserted in the middle
// changes what saved inputs stand for.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in(data, size);
    uint8_t community[40] = {};
    const uint16_t communityLength = in.byte() % 40; // above 32 must be refused
    for (uint16_t i = 0; i < communityLength; ++i)
        community[i] = in.byte();

    SnmpPdu pdu{};
    const uint8_t typeChoice = in.byte();
    // Choices below 0xF0 give 0xA0 to 0xA4 (7 gives 0xA2); the rest are used unchanged as types
    // outside that range, which are never compared field by field.
    pdu.type = typeChoice < 0xF0 ? static_cast<uint16_t>(0xA0 + typeChoice % 5) : typeChoice;
    pdu.requestId = static_cast<int32_t>(in.u32());
    pdu.errorStatus = static_cast<int32_t>(in.u32());
    pdu.errorIndex = static_cast<int32_t>(in.u32());
    pdu.enterpriseLength = in.byte() % 68;
    // The loop stops at SNMP_MAX_OID_LENGTH but enterpriseLength stays as drawn, up to 67, so the
    // build also meets lengths above the limit.
    for (uint16_t i = 0; i < pdu.enterpriseLength && i < SNMP_MAX_OID_LENGTH; ++i)
        pdu.enterprise[i] = in.component();
    const uint32_t agent = in.u32();
    std::memcpy(&pdu.agentAddress.sin_addr, &agent, 4);
    pdu.genericTrap = static_cast<int32_t>(in.u32());
    pdu.specificTrap = static_cast<int32_t>(in.u32());
    pdu.timeStamp = in.u32();

    const uint16_t count = in.byte() % 12;
    std::vector<SnmpVarBind> bindings(count);
    // Owns the octets that each binding's value points to, so it must stay alive and unresized
    // until the comparisons are done.
    std::vector<std::vector<uint8_t>> values(count);
    // BER packs the first two components of an OID into one sub-identifier, so a PDU with a
    // shorter OID is not held to the comparison. The enterprise counts only for a trap.
    bool shortOid = pdu.type == SNMP_PDU_TRAP && pdu.enterpriseLength < 2;
    for (auto& b : bindings) {
        const size_t index = static_cast<size_t>(&b - bindings.data());
        b.nameLength = in.byte() % 67;
        for (uint16_t i = 0; i < b.nameLength && i < SNMP_MAX_OID_LENGTH; ++i)
            b.name[i] = in.component();
        shortOid = shortOid || b.nameLength < 2;
        b.type = kTypes[in.byte() % sizeof kTypes];
        const uint8_t sizeChoice = in.byte();
        // Usually 0 to 69 octets; from 0xF0 on, any 16-bit length, which can exceed a whole
        // message.
        b.valueLength = sizeChoice < 0xF0 ? static_cast<uint16_t>(sizeChoice % 70) : in.u16();
        // Choices 0xE0 to 0xEF keep their remainder, 14 to 29, so integers of a wrong width are
        // tried too.
        if (isInteger(b.type) && sizeChoice < 0xE0)
            b.valueLength = 4; // mostly valid widths
        if (b.type == 0x06 && sizeChoice < 0xE0)
            b.valueLength = static_cast<uint16_t>(b.valueLength / 4 * 4);
        values[index].resize(b.valueLength);
        for (auto& octet : values[index])
            octet = in.byte();
        if (b.type == 0x06) {
            // Keep the components mostly small, so OID values build often.
            for (size_t i = 0; i + 4 <= values[index].size(); i += 4) {
                uint32_t c;
                std::memcpy(&c, &values[index][i], 4);
                // A component whose top octet is 0xFF stays whole; any other is cut to 16 bits, so
                // 0x12345678 becomes 0x5678. The copies through memcpy avoid assuming that the
                // octets are aligned.
                if ((c & 0xFF000000u) != 0xFF000000u)
                    c &= 0xFFFF;
                std::memcpy(&values[index][i], &c, 4);
            }
            shortOid = shortOid || b.valueLength / 4 < 2;
        }
        b.value = values[index].empty() ? nullptr : values[index].data();
    }
    pdu.varBinds = bindings.data();
    pdu.varBindCount = count;

    // Allocated at exactly the maximum size, so a memory checker can catch a write one octet past
    // it.
    auto buffer = std::make_unique<uint8_t[]>(SNMP_MAX_MESSAGE_SIZE);
    uint16_t length = 0;
    const int built = SnmpBuildMessage(community, communityLength, pdu, buffer.get(), length);
    if (built != SNMP_OK) {
        check(built == 4031 || built == 4032 || built == 4034 || built == 4036);
        // Another fault in the same PDU may be reported first, so an overlong community may also
        // end in 4031 or 4032, but not in 4036.
        check(communityLength <= SNMP_COMMUNITY_SIZE || built == 4034 || built == 4031 || built == 4032);
        return 0;
    }
    check(communityLength <= SNMP_COMMUNITY_SIZE);
    check(length <= SNMP_MAX_MESSAGE_SIZE);

    // Counted after the build, so the final check covers just the parse and the release loop.
    const size_t liveBefore = MemBlockLiveCount();
    std::vector<SnmpVarBind> out(count ? count : 1);
    SnmpPdu parsed{};
    parsed.varBinds = out.data();
    parsed.varBindCount = count;
    const int result = SnmpParseMessage(parsed, buffer.get(), length, count);
    const bool comparable = !shortOid && pdu.type >= 0xA0 && pdu.type <= 0xA4;
    if (comparable) {
        check(result == SNMP_OK);
        check(parsed.type == pdu.type);
        // A trap carries its own header fields in place of the request-id and error fields, so
        // each branch compares what its PDU type holds.
        if (pdu.type == SNMP_PDU_TRAP) {
            check(expectedOid(pdu.enterprise, pdu.enterpriseLength) ==
                  std::vector<uint32_t>(parsed.enterprise, parsed.enterprise + parsed.enterpriseLength));
            check(std::memcmp(&parsed.agentAddress.sin_addr, &agent, 4) == 0);
            check(parsed.genericTrap == pdu.genericTrap && parsed.specificTrap == pdu.specificTrap);
            check(parsed.timeStamp == pdu.timeStamp);
        } else {
            check(parsed.requestId == pdu.requestId && parsed.errorStatus == pdu.errorStatus &&
                  parsed.errorIndex == pdu.errorIndex);
            check(SnmpPeekRequestId(buffer.get(), length) == pdu.requestId);
        }
        check(parsed.varBindCount == count);
        for (uint16_t i = 0; i < count; ++i) {
            const SnmpVarBind& a = bindings[i];
            const SnmpVarBind& b = out[i];
            check(expectedOid(a.name, a.nameLength) == std::vector<uint32_t>(b.name, b.name + b.nameLength));
            check(a.type == b.type);
            if (a.type == 0x05) {
                // Octets drawn for a NULL are not expected back: the parsed binding must be empty.
                check(b.valueLength == 0 && b.value == nullptr);
            } else if (a.type == 0x06) {
                // valueLength counts octets of 32-bit components in memory, not encoded octets: 12
                // means three components. With shortOid false, n is at least 2, so a.value is not
                // null here.
                const size_t n = a.valueLength / 4u;
                std::vector<uint32_t> components(n);
                std::memcpy(components.data(), a.value, n * 4);
                check(b.valueLength == n * 4);
                const auto* got = static_cast<const uint32_t*>(b.value);
                check(expectedOid(components.data(), n) == std::vector<uint32_t>(got, got + n));
            } else {
                check(a.valueLength == b.valueLength);
                check(a.valueLength == 0 ? b.value == nullptr
                                         : std::memcmp(a.value, b.value, a.valueLength) == 0);
            }
        }
    } else {
        check(result == SNMP_OK || (result >= 4030 && result <= 4071));
    }
    // The count is unchecked when the PDU was not comparable, so the minimum keeps the loop inside
    // out. Entries are released even after a failed parse, since they may already hold blocks.
    const uint16_t filled = std::min(parsed.varBindCount, count);
    for (uint16_t i = 0; i < filled; ++i) {
        if (out[i].valueHandle) {
            MemBlockUnlock(out[i].valueHandle);
            MemBlockFree(out[i].valueHandle);
        }
    }
    check(MemBlockLiveCount() == liveBefore);
    return 0;
}
