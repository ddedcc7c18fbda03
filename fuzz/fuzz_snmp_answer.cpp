// SPDX-License-Identifier: Apache-2.0
// An arbitrary datagram parsed as the answer to a request: never past the request's bindings, the
// count never above them, every value block accounted for in a counted entry, and the request-id
// peek agreeing with the parse.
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
    // First octet: the request's binding count (0-15) and how many allocations fail (0-15).
    const uint16_t count = data[0] & 0x0F;
    const unsigned failing = data[0] >> 4;
    const uint8_t* datagram = data + 1;
    const size_t length = size - 1;

    const size_t liveBefore = MemBlockLiveCount();
    auto bindings = std::make_unique<SnmpVarBind[]>(count ? count : 1);
    SnmpPdu pdu{};
    pdu.type = SNMP_PDU_GET;
    pdu.varBinds = count ? bindings.get() : nullptr;
    pdu.varBindCount = count;
    MemBlockFailNextAllocations(failing);
    const int result = SnmpParseMessage(pdu, datagram, length, count);
    MemBlockFailNextAllocations(0);

    if (result != SNMP_OK && (result < 4030 || result > 4071))
        std::abort();
    if (pdu.varBindCount > count)
        std::abort(); // never more bindings than the request had room for
    if (result == SNMP_OK && pdu.type != SNMP_PDU_TRAP &&
        SnmpPeekRequestId(datagram, length) != pdu.requestId)
        std::abort();
    const uint16_t filled = pdu.varBindCount;
    for (uint16_t i = 0; i < filled; ++i) {
        if (bindings[i].valueHandle) {
            MemBlockUnlock(bindings[i].valueHandle);
            if (MemBlockFree(bindings[i].valueHandle) != nullptr)
                std::abort();
        }
    }
    if (MemBlockLiveCount() != liveBefore)
        std::abort(); // a block was taken that no entry holds
    return 0;
}
