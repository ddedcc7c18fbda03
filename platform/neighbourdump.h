/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// The byte format of a dump of the kernel's IPv4 neighbour table over NETLINK_ROUTE: the request,
// and what one datagram of the answer says about one address on one interface. Netlink carries its
// headers in the host's byte order; addresses inside the attributes are in network order. Linux
// only.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace morv {

// An RTM_GETNEIGH dump request for the IPv4 entries of the interface `interfaceIndex`, numbered
// `sequence`. The kernel may list other interfaces too: the reader filters again.
std::vector<uint8_t> NeighbourDumpRequest(uint32_t sequence, int interfaceIndex);

// What one datagram of the answer to request `sequence` says. Messages of other sequence numbers
// (late answers to an earlier request) are passed over.
struct NeighbourDumpPart {
    bool found = false;          // it lists the entry of the address on the interface
    uint16_t state = 0;          // that entry's NUD_* state bits
    std::string hardwareAddress; // its link-layer address as 12 upper-case hexadecimal digits;
                                 // empty when it has none, or one that is not 6 bytes long
    // How long ago a host last confirmed the entry (NDA_CACHEINFO's ndm_confirmed), in the
    // kernel's clock ticks (sysconf(_SC_CLK_TCK) a second), cut down to whole ticks; -1 when the
    // entry carries no such information.
    int64_t confirmedTicksAgo = -1;
    bool done = false;           // the dump ends with this datagram (NLMSG_DONE)
    int error = 0;               // the errno of an error answer (NLMSG_ERROR, or a failed dump)
    bool malformed = false;      // a message or attribute runs past its container: the reading
                                 // stopped there
};

// Reads `datagram` for the entry of `address` (0xC0A80102 for 192.168.1.2) on `interfaceIndex`.
NeighbourDumpPart ReadNeighbourDump(std::span<const uint8_t> datagram, uint32_t sequence, uint32_t address,
                                    int interfaceIndex);

// What the state of an entry says of its address.
enum class NeighbourStateMeaning {
    // A host answered for it once (REACHABLE, STALE, DELAY, PROBE). The kernel keeps such an entry
    // for a while after the host has gone, even REACHABLE: only a confirmation newer than a
    // question says that the host answers now.
    Answered,
    SetByHand,  // PERMANENT: the administrator says which host holds it
    GivenUp,    // the kernel asked on the link and nobody answered (FAILED)
    Unresolved, // the link resolves no addresses (NOARP): nothing can be told
    Resolving,  // the kernel still asks (INCOMPLETE), or has not begun (NONE)
};
NeighbourStateMeaning MeaningOfNeighbourState(uint16_t state);

} // namespace morv
