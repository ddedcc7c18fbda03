#pragma once
// Tests that broadcast must run where only loopback exists (scripts/netns-run). This refuses to
// let them run anywhere else, whatever started them.
#include <ifaddrs.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Ends the process unless it runs in a private network namespace.
inline void RequirePrivateNetwork()
{
    if (!OnlyLoopbackVisible()) {
        std::fprintf(stderr, "this test broadcasts: run it through scripts/netns-run\n");
        std::exit(77);
    }
}

} // namespace morv::test
