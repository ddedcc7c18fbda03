// SPDX-License-Identifier: Apache-2.0
// An arbitrary datagram parsed as the answer to an SNMPv1 or SNMPv2c request (a GetBulk's answer
// among them): never past the caller's bindings, every value block held by a counted entry, the
// version-aware request-id peek agreeing with the parse, and Counter64 and the exceptions only in
// an SNMPv2c message, each with the value its type promises.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/memblock_testing.h"
#include "snmp/snmp_codec.h"

using namespace morv::snmp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // First octet: the room for bindings (0-63, a GetBulk answer can be long) and whether the
    // allocations fail from the third one on.
    const uint16_t room = data[0] & 0x3F;
    const bool failing = (data[0] & 0x40) != 0;
    const uint8_t* datagram = data + 1;
    const size_t length = size - 1;

    const size_t liveBefore = MemBlockLiveCount();
    auto bindings = std::make_unique<SnmpVarBind[]>(room ? room : 1);
    SnmpPdu pdu{};
    pdu.varBinds = room ? bindings.get() : nullptr;
    pdu.varBindCount = room;
    if (failing)
        MemBlockFailNextAllocations(2);
    int32_t version = -1;
    const int result = SnmpParseMessageVersion(pdu, datagram, length, room, version);
    MemBlockFailNextAllocations(0);

    if (result != SNMP_OK && (result < 4030 || result > 4071))
        std::abort();
    if (pdu.varBindCount > room)
        std::abort();
    if (result == SNMP_OK) {
        if (version != 0 && version != 1)
            std::abort();
        int32_t peeked = -1;
        if (pdu.type != SNMP_PDU_TRAP && SnmpPeekRequestIdVersion(datagram, length, peeked) != pdu.requestId)
            std::abort();
        if (pdu.type != SNMP_PDU_TRAP && peeked != version)
            std::abort();
        for (uint16_t i = 0; i < pdu.varBindCount; ++i) {
            const SnmpVarBind& b = bindings[i];
            const bool v2Type = b.type == SNMP_TYPE_COUNTER64 || b.type >= SNMP_TYPE_NO_SUCH_OBJECT;
            if (v2Type && version != SNMP_V2C)
                std::abort();
            if (b.type == SNMP_TYPE_COUNTER64 && (b.valueLength != 8 || !b.value))
                std::abort();
            if (b.type >= SNMP_TYPE_NO_SUCH_OBJECT && (b.valueLength != 0 || b.value || b.valueHandle))
                std::abort();
        }
    }
    for (uint16_t i = 0; i < pdu.varBindCount; ++i) {
        if (bindings[i].valueHandle) {
            MemBlockUnlock(bindings[i].valueHandle);
            if (MemBlockFree(bindings[i].valueHandle) != nullptr)
                std::abort();
        }
    }
    if (MemBlockLiveCount() != liveBefore)
        std::abort();
    return 0;
}
