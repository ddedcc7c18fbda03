// SPDX-License-Identifier: Apache-2.0
// An arbitrary datagram parsed as a trap into a working array of ten bindings, as the trap socket
// does: never past the array, and every value block held by a counted entry.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "snmp/snmp_codec.h"

using namespace morv::snmp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr uint16_t kTrapBindings = 10;
    const size_t liveBefore = MemBlockLiveCount();
    auto bindings = std::make_unique<SnmpVarBind[]>(kTrapBindings);
    SnmpPdu pdu{};
    pdu.type = SNMP_PDU_TRAP;
    pdu.varBindCount = 0;
    pdu.varBinds = bindings.get();
    const int result = SnmpParseMessage(pdu, data, size, kTrapBindings);
    if (result != SNMP_OK && (result < 4030 || result > 4071))
        std::abort();
    if (pdu.varBindCount > kTrapBindings)
        std::abort();
    if (pdu.enterpriseLength > SNMP_MAX_OID_LENGTH)
        std::abort();
    for (uint16_t i = 0; i < pdu.varBindCount; ++i) {
        if (bindings[i].nameLength > SNMP_MAX_OID_LENGTH)
            std::abort();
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
