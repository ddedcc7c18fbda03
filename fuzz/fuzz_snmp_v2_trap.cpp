// SPDX-License-Identifier: Apache-2.0
// An arbitrary datagram on the trap port, as the trap socket reads it: parsed with the version-aware
// parse into ten bindings, never past them and every value block held by a counted entry; when it
// is an SNMPv2c InformRequest, the Response built for it parses back as a Response with the same
// version, request-id and bindings, and anything else gets no Response.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "snmp/snmp_codec.h"

using namespace morv::snmp;

namespace {

constexpr uint16_t kTrapBindings = 10;

void release(SnmpVarBind* bindings, uint16_t count)
{
    for (uint16_t i = 0; i < count; ++i) {
        if (bindings[i].valueHandle) {
            MemBlockUnlock(bindings[i].valueHandle);
            if (MemBlockFree(bindings[i].valueHandle) != nullptr)
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t liveBefore = MemBlockLiveCount();
    auto bindings = std::make_unique<SnmpVarBind[]>(kTrapBindings);
    SnmpPdu pdu{};
    pdu.varBinds = bindings.get();
    int32_t version = -1;
    const int result = SnmpParseMessageVersion(pdu, data, size, kTrapBindings, version);
    if (result != SNMP_OK && (result < 4030 || result > 4071))
        std::abort();
    if (pdu.varBindCount > kTrapBindings || pdu.enterpriseLength > SNMP_MAX_OID_LENGTH)
        std::abort();

    auto response = std::make_unique<uint8_t[]>(SNMP_MAX_MESSAGE_SIZE);
    uint16_t responseLength = 0;
    const int answered = SnmpBuildInformResponse(data, size, response.get(), responseLength);
    if (answered == SNMP_OK) {
        if (responseLength == 0 || responseLength > SNMP_MAX_MESSAGE_SIZE)
            std::abort();
        if (result == SNMP_OK) {
            if (version != SNMP_V2C || pdu.type != SNMP_PDU_INFORM)
                std::abort(); // only an inform is answered
            auto echoed = std::make_unique<SnmpVarBind[]>(kTrapBindings);
            SnmpPdu back{};
            back.varBinds = echoed.get();
            int32_t backVersion = -1;
            if (SnmpParseMessageVersion(back, response.get(), responseLength, kTrapBindings, backVersion) != SNMP_OK)
                std::abort();
            if (backVersion != SNMP_V2C || back.type != SNMP_PDU_RESPONSE ||
                back.requestId != pdu.requestId || back.errorStatus != 0 || back.errorIndex != 0 ||
                back.varBindCount != pdu.varBindCount)
                std::abort();
            for (uint16_t i = 0; i < back.varBindCount; ++i) {
                const SnmpVarBind& a = bindings[i];
                const SnmpVarBind& b = echoed[i];
                if (a.type != b.type || a.nameLength != b.nameLength || a.valueLength != b.valueLength ||
                    std::memcmp(a.name, b.name, a.nameLength * sizeof(uint32_t)) != 0 ||
                    (a.value == nullptr) != (b.value == nullptr) ||
                    // A NULL keeps its received content length without a value.
                    (a.value && a.valueLength && std::memcmp(a.value, b.value, a.valueLength) != 0))
                    std::abort();
            }
            release(echoed.get(), back.varBindCount);
        }
    } else if (responseLength != 0 ||
               (result == SNMP_OK && version == SNMP_V2C && pdu.type == SNMP_PDU_INFORM &&
                answered != SNMP_ERR_MESSAGE_TOO_BIG)) {
        std::abort(); // a readable SNMPv2c inform always gets its Response (SNMPv1 has no inform)
    }
    release(bindings.get(), pdu.varBindCount);
    if (MemBlockLiveCount() != liveBefore)
        std::abort();
    return 0;
}
