/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// The ARP packets of an address probe on an Ethernet link (RFC 826, the probe form of RFC 5227):
// the request that asks who holds an address, and what a packet heard on the link says about that
// address. Only the ARP packet itself: the link layer's header is the packet socket's business.
// Every field is big-endian on the wire.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace morv {

using HardwareAddress = std::array<uint8_t, 6>;

constexpr size_t ArpPacketSize = 28; // Ethernet and IPv4: 8 bytes of head, 6 + 4 + 6 + 4 of addresses

// A request for `target` from `sender` with sender protocol address 0.0.0.0: the form of an address
// probe, which no host takes into its own table, and which a holder of the address answers.
std::array<uint8_t, ArpPacketSize> ArpProbeRequest(const HardwareAddress& sender, uint32_t target);

// The holder that `packet` shows for `target`: the sender hardware address, as 12 upper-case
// hexadecimal digits, of an Ethernet/IPv4 ARP request or reply whose sender protocol address is
// `target` and whose sender is not `self` (a reply, a holder's own request, an announcement).
// Nothing for anything else: another host's probe (sender 0.0.0.0), other addresses, other
// operations, other hardware or protocol types, a packet too short.
std::optional<std::string> ArpHolderOf(std::span<const uint8_t> packet, uint32_t target, const HardwareAddress& self);

} // namespace morv
