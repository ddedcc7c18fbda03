// SPDX-License-Identifier: Apache-2.0
#include "platform/neighbourarp.h"

#include "platform/addresstext.h"
#include "platform/bytes.h"

#include <algorithm>

namespace morv {

namespace {

// Builds the ARP probe for an IPv4 address and reads a heard packet for a sender that claims such
// an address. Both functions walk the fields in the same order through a byte cursor and share the
// constants below, so what is written and what is accepted stay in step. Neither keeps state
// between calls: the caller passes the address and its own hardware address each time.
constexpr uint16_t HardwareEthernet = 1;
constexpr uint16_t ProtocolIpv4 = 0x0800;
constexpr uint16_t OperationRequest = 1;
constexpr uint16_t OperationReply = 2;

} // namespace

std::array<uint8_t, ArpPacketSize> ArpProbeRequest(const HardwareAddress& sender, uint32_t target)
{
    std::array<uint8_t, ArpPacketSize> packet{};
    ByteWriter out(packet);
    // The packet has room for every field: the steps cannot fail.
    out.putU16(HardwareEthernet);
    out.putU16(ProtocolIpv4);
    out.putU8(6);
    out.putU8(4);
    out.putU16(OperationRequest);
    out.putBytes(sender);
    out.putU32(0);     // sender protocol address 0.0.0.0: a probe
    out.fill(6, 0);    // target hardware address: unknown
    out.putU32(target);
    return packet;
}

std::optional<std::string> ArpHolderOf(std::span<const uint8_t> packet, uint32_t target, const HardwareAddress& self)
{
    ByteReader in(packet);
    uint16_t hardware = 0;
    uint16_t protocol = 0;
    uint8_t hardwareSize = 0;
    uint8_t protocolSize = 0;
    uint16_t operation = 0;
    std::span<const uint8_t> sender;
    uint32_t senderAddress = 0;
    // The chain stops at the first failed read, so a short packet is dropped before its fields are
    // judged. Bytes after the 28th are left unread.
    if (!in.readU16(hardware) || !in.readU16(protocol) || !in.readU8(hardwareSize) || !in.readU8(protocolSize)
        || !in.readU16(operation) || !in.readBytes(6, sender) || !in.readU32(senderAddress)
        || !in.skip(6 + 4)) // the target's addresses, which a probe's answer need not repeat right
        return std::nullopt;
    if (hardware != HardwareEthernet || protocol != ProtocolIpv4 || hardwareSize != 6 || protocolSize != 4
        || (operation != OperationRequest && operation != OperationReply))
        return std::nullopt;
    // A probe carries sender address 0, so without the zero check a target of 0 would match it.
    if (target == 0 || senderAddress != target)
        return std::nullopt;
    if (std::equal(sender.begin(), sender.end(), self.begin()))
        return std::nullopt;
    return MacDigits(sender.first<6>());
}

} // namespace morv
