// SPDX-License-Identifier: Apache-2.0
#include "platform/neighbourarp.h"

#include <algorithm>

namespace morv {

namespace {

constexpr uint16_t HardwareEthernet = 1;
constexpr uint16_t ProtocolIpv4 = 0x0800;
constexpr uint16_t OperationRequest = 1;
constexpr uint16_t OperationReply = 2;
// Offsets in the packet.
constexpr size_t SenderHardwareAt = 8;
constexpr size_t SenderProtocolAt = 14;
constexpr size_t TargetProtocolAt = 24;

void Put16(std::span<uint8_t> bytes, size_t at, uint16_t value)
{
    bytes[at] = static_cast<uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<uint8_t>(value & 0xFF);
}

void Put32(std::span<uint8_t> bytes, size_t at, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

uint16_t Get16(std::span<const uint8_t> bytes, size_t at)
{
    return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

uint32_t Get32(std::span<const uint8_t> bytes, size_t at)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = value << 8 | bytes[at + i];
    return value;
}

} // namespace

std::array<uint8_t, ArpPacketSize> ArpProbeRequest(const HardwareAddress& sender, uint32_t target)
{
    std::array<uint8_t, ArpPacketSize> packet{}; // target hardware address and sender IP stay zero
    Put16(packet, 0, HardwareEthernet);
    Put16(packet, 2, ProtocolIpv4);
    packet[4] = 6;
    packet[5] = 4;
    Put16(packet, 6, OperationRequest);
    for (size_t i = 0; i < sender.size(); ++i)
        packet[SenderHardwareAt + i] = sender[i];
    Put32(packet, TargetProtocolAt, target);
    return packet;
}

std::optional<std::string> ArpHolderOf(std::span<const uint8_t> packet, uint32_t target, const HardwareAddress& self)
{
    // The one bounds check: every field read below lies in the first ArpPacketSize bytes.
    if (packet.size() < ArpPacketSize)
        return std::nullopt;
    const uint16_t operation = Get16(packet, 6);
    if (Get16(packet, 0) != HardwareEthernet || Get16(packet, 2) != ProtocolIpv4 || packet[4] != 6 || packet[5] != 4
        || (operation != OperationRequest && operation != OperationReply))
        return std::nullopt;
    if (target == 0 || Get32(packet, SenderProtocolAt) != target)
        return std::nullopt;
    const std::span<const uint8_t> sender = packet.subspan(SenderHardwareAt, 6);
    if (std::equal(sender.begin(), sender.end(), self.begin()))
        return std::nullopt;
    constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const uint8_t byte : sender) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

} // namespace morv
