/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// The host's IPv4 links that a limited broadcast can be sent on, read afresh on each call (a cable
// plugged in while the program runs counts at the next call).
#include <QHostAddress>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morv {

// One usable link: up, not loopback, able to broadcast, with an IPv4 address.
struct NetworkLink {
    std::string name;       // interface name, for example "eth1"
    QHostAddress address;   // the link's first IPv4 address
    int prefix = 0;         // its prefix length
    QHostAddress broadcast; // its directed broadcast address
    int index = 0;          // the system's interface index
};

// Every usable link, in the order the system lists its interfaces. Empty when there is none (a
// host with only loopback).
std::vector<NetworkLink> UsableLinks();

// The link named `name` among `links`, or null.
const NetworkLink* FindLink(const std::vector<NetworkLink>& links, std::string_view name);

// The name of the interface with that index ("lo", "eth1"), empty when there is none.
std::string InterfaceName(int index);

// The links one request leaves on, the outgoing interface chosen per datagram; an empty list means
// once, as the routing table says. A limited broadcast goes out on every usable link, or on the one
// named `only`; with no usable link at all it goes by the routing table (a host with only
// loopback). Any other destination (a directed broadcast, a unicast address) always goes by the
// routing table. Nothing when `only` names no usable link.
std::optional<std::vector<NetworkLink>> ChooseLinks(std::vector<NetworkLink> usable,
                                                    std::string_view only, bool limitedBroadcast);

// "eth1 192.168.1.5/24": how a link is offered to the operator.
std::string LinkLabel(const NetworkLink& link);

// What an interface name is as a link, read afresh: usable (as UsableLinks counts it), or why not.
enum class LinkState {
    Usable,
    Missing,     // no interface has that name
    Down,        // the interface is not up
    Loopback,    // the loopback interface, which no request goes out on
    NoBroadcast, // the interface cannot broadcast (a point-to-point link)
    NoIpv4,      // up, but without an IPv4 address that has a broadcast address
};
LinkState StateOfLink(std::string_view name);

// The state as the end of a reason: "link a1 is down", "there is no interface named a1",
// "link a1 has no IPv4 address", ...; empty for Usable.
std::string DescribeLinkState(std::string_view name, LinkState state);

} // namespace morv
