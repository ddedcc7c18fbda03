/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// Tests that broadcast must run where only loopback exists (scripts/netns-run). This refuses to
// let them run anywhere else, whatever started them.
#include <fcntl.h>
#include <ifaddrs.h>
#include <sys/types.h>
#include <unistd.h>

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

// The counter `wanted` of the "Udp:" lines of /proc/net/snmp, which the system keeps per
// namespace ("OutDatagrams", "RcvbufErrors", ...); -1 when it cannot be read.
inline long long UdpCounter(const std::string& wanted)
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
        if (name == wanted)
            return value;
    }
    return -1;
}

// The UDP datagrams that the sockets of this network namespace have sent so far. In a test's
// private namespace only the test and the programs it starts send, and the count moves inside the
// send call: once a program has ended, an unchanged count shows that it sent nothing, however late
// a datagram might have arrived.
inline long long UdpDatagramsSent()
{
    return UdpCounter("OutDatagrams");
}

// The state letter of process `pid` ('T' once stopped); 0 when it cannot be read. Only system
// calls, so a child forked from a threaded process may call it.
inline char ProcessState(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0)
        return 0;
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    text[n] = 0;
    const char* end = std::strrchr(text, ')'); // the name may hold anything; the state follows it
    return end && end[1] == ' ' ? end[2] : 0;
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
