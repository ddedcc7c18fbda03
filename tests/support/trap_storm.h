/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// A storm of SNMPv1 traps, as a site sees one when power fails and every agent reports at once:
// valid traps to 127.0.0.1:162, each numbered by its specific-trap field (0, 1, 2, ...), sent back
// to back by a plain sendto loop (not even batched). Shared by the storm test and its benchmark.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "snmp/morv_snmp.h"
#include "snmp/snmp_codec.h"

namespace morv::test {

inline constexpr uint32_t StormEnterprise[] = {1, 3, 6, 1, 4, 1, 8072, 2, 3};

// `count` traps, the i-th with specific-trap i and one binding (sysLocation, a short string).
inline std::vector<std::vector<uint8_t>> BuildTrapStorm(size_t count)
{
    std::vector<std::vector<uint8_t>> traps;
    traps.reserve(count);
    static const char location[] = "rack 7, row 3";
    for (size_t i = 0; i < count; ++i) {
        SnmpVarBind bind = {};
        const uint32_t name[] = {1, 3, 6, 1, 2, 1, 1, 6, 0};
        std::memcpy(bind.name, name, sizeof name);
        bind.nameLength = 9;
        bind.type = SNMP_TYPE_OCTET_STRING;
        bind.value = const_cast<char*>(location);
        bind.valueLength = sizeof location - 1;
        SnmpPdu trap = {};
        trap.type = SNMP_PDU_TRAP;
        std::memcpy(trap.enterprise, StormEnterprise, sizeof StormEnterprise);
        trap.enterpriseLength = sizeof StormEnterprise / sizeof StormEnterprise[0];
        trap.agentAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        trap.genericTrap = 6;
        trap.specificTrap = static_cast<int32_t>(i);
        trap.timeStamp = 100;
        trap.varBinds = &bind;
        trap.varBindCount = 1;
        std::vector<uint8_t> bytes(SNMP_MAX_MESSAGE_SIZE);
        uint16_t length = 0;
        if (morv::snmp::SnmpBuildMessage(reinterpret_cast<const uint8_t*>("public"), 6, trap, bytes.data(), length)
            != 0)
            return {};
        bytes.resize(length);
        traps.push_back(std::move(bytes));
    }
    return traps;
}

// Sends `traps` to 127.0.0.1:`port` one sendto each, back to back: how many the system took.
// Only system calls, so a child process forked from a threaded one may call it.
inline size_t SendTrapStorm(const std::vector<std::vector<uint8_t>>& traps, uint16_t port = 162)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size_t sent = 0;
    for (const std::vector<uint8_t>& trap : traps) {
        if (::sendto(fd, trap.data(), trap.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to)
            == static_cast<ssize_t>(trap.size()))
            ++sent;
    }
    ::close(fd);
    return sent;
}

} // namespace morv::test
