// SPDX-License-Identifier: Apache-2.0
#include "snmp/ber.h"

#include <cstring>

namespace morv::snmp {

// Work straight on the caller's memory, with no alignment needed. The copy runs from the lowest
// octet up, so when the destination overlaps a later part of the source, octets already written
// are read again and repeat.
void CopyBytes(void* destination, const void* source, int32_t count)
{
    auto* to = static_cast<uint8_t*>(destination);
    const auto* from = static_cast<const uint8_t*>(source);
    for (int32_t i = 0; i < count; ++i)
        to[i] = from[i];
}

void FillBytes(void* destination, uint8_t value, int32_t count)
{
    auto* to = static_cast<uint8_t*>(destination);
    for (int32_t i = 0; i < count; ++i)
        to[i] = value;
}

void SetInetAddress(sockaddr_in& address, const uint8_t octets[4], uint16_t networkPort)
{
    address.sin_family = AF_INET;
    address.sin_port = networkPort;
    std::memcpy(&address.sin_addr, octets, 4);
}

} // namespace morv::snmp
