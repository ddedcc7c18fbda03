/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// Tests that broadcast must run where only loopback exists (scripts/netns-run). This refuses to
// let them run anywhere else, whatever started them.
#include <ifaddrs.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace morv::test {

// True when every network interface visible to this process is loopback ("lo").
inline bool OnlyLoopbackVisible()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool onlyLoopback = true;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (it->ifa_name && std::strcmp(it->ifa_name, "lo") != 0)
            onlyLoopback = false;
    }
    freeifaddrs(list);
    return onlyLoopback;
}

// The UDP datagrams that the sockets of this network namespace have sent so far ("OutDatagrams" of
// /proc/net/snmp, which the system keeps per namespace); -1 when it cannot be read. In a test's
// private namespace only the test and the programs it starts send, and the count moves inside the
// send call: once a program has ended, an unchanged count shows that it sent nothing, however late
// a datagram might have arrived.
inline long long UdpDatagramsSent()
{
    std::ifstream table("/proc/net/snmp");
    std::string names;
    std::string values;
    while (std::getline(table, names)) {
        if (names.rfind("Udp: ", 0) == 0 && std::getline(table, values))
            break;
    }
    std::istringstream nameWords(names);
    std::istringstream valueWords(values);
    std::string name;
    std::string label;
    nameWords >> name;   // "Udp:"
    valueWords >> label; // "Udp:"
    long long value = -1;
    while (nameWords >> name && valueWords >> value) {
        if (name == "OutDatagrams")
            return value;
    }
    return -1;
}

// Ends the process unless it runs in a private network namespace.
inline void RequirePrivateNetwork()
{
    if (!OnlyLoopbackVisible()) {
        std::fprintf(stderr, "this test broadcasts: run it through scripts/netns-run\n");
        std::exit(77);
    }
}

} // namespace morv::test
