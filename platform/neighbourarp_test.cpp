// SPDX-License-Identifier: Apache-2.0
#include "platform/neighbourarp.h"

#include "tests/support/prefixes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace morv {
namespace {

using Bytes = std::vector<uint8_t>;

// Checks the probe's exact bytes and which heard packets name a holder of Target. Packet lays out
// the expected and the heard packets by hand, without the byte writer used by the code under test.
// The holder rows pair one packet with the answer it must give, and each packet is read both whole
// and cut short. The addresses here are shared by both tests and are never changed.
const HardwareAddress Self{0x02, 0x77, 0x00, 0x00, 0x01, 0x01};
constexpr uint32_t Target = 0x0A4D0146; // 10.77.1.70

// An ARP packet as the wire has it: hardware type, protocol type, lengths, operation, then sender
// and target addresses.
Bytes Packet(uint16_t operation, const Bytes& senderMac, const Bytes& senderIp, const Bytes& targetIp,
             uint16_t hardware = 1, uint16_t protocol = 0x0800)
{
    // Each 16-bit field is split high byte first, as the wire has it: protocol 0x0800 becomes 08
    // 00. The cast to uint8_t keeps the low byte.
    Bytes bytes{static_cast<uint8_t>(hardware >> 8), static_cast<uint8_t>(hardware), static_cast<uint8_t>(protocol >> 8),
                static_cast<uint8_t>(protocol), 6, 4, static_cast<uint8_t>(operation >> 8),
                static_cast<uint8_t>(operation)};
    bytes.insert(bytes.end(), senderMac.begin(), senderMac.end());
    bytes.insert(bytes.end(), senderIp.begin(), senderIp.end());
    // The target hardware address is zero in requests and replies alike. The reader skips it, so
    // the rows do not depend on it.
    bytes.insert(bytes.end(), {0, 0, 0, 0, 0, 0});
    bytes.insert(bytes.end(), targetIp.begin(), targetIp.end());
    return bytes;
}

const Bytes HolderMac{0x02, 0x77, 0x00, 0x00, 0x01, 0x02};
// Copied from Self, so the expected probe and the row for this host's own packet follow a change
// of Self.
const Bytes SelfMac(Self.begin(), Self.end());
const Bytes TargetIp{10, 77, 1, 70};
// As sender address this makes a request a probe; as target address it is what a reply to such a
// probe carries.
const Bytes Nobody{0, 0, 0, 0};
const Bytes Host{10, 77, 1, 1};

TEST(NeighbourArp, TheProbeAsksForTheAddressFromNoAddress)
{
    const auto packet = ArpProbeRequest(Self, Target);
    const Bytes expected = Packet(1, SelfMac, Nobody, TargetIp);
    EXPECT_EQ(Bytes(packet.begin(), packet.end()), expected);
}

TEST(NeighbourArp, AHolderIsTheSenderOfTheAddress)
{
    const struct {
        const char* name;
        Bytes packet;
        std::optional<std::string> holder;
    } rows[] = {
        {"a reply to the probe", Packet(2, HolderMac, TargetIp, Nobody), "027700000102"},
        {"a reply to a request from the host's address", Packet(2, HolderMac, TargetIp, Host), "027700000102"},
        {"the holder's own request", Packet(1, HolderMac, TargetIp, Host), "027700000102"},
        {"an announcement", Packet(1, HolderMac, TargetIp, TargetIp), "027700000102"},
        {"with a trailer (frame padding)", [] { Bytes b = Packet(2, HolderMac, TargetIp, Nobody); b.resize(46, 0); return b; }(),
         "027700000102"},
        {"another host's probe for the address", Packet(1, HolderMac, Nobody, TargetIp), std::nullopt},
        {"another address", Packet(2, HolderMac, Host, Nobody), std::nullopt},
        {"this host's own probe, heard back", Packet(1, SelfMac, TargetIp, TargetIp), std::nullopt},
        {"another operation (RARP reply)", Packet(4, HolderMac, TargetIp, Nobody), std::nullopt},
        {"another hardware type", Packet(2, HolderMac, TargetIp, Nobody, 6), std::nullopt},
        {"another protocol type", Packet(2, HolderMac, TargetIp, Nobody, 1, 0x86DD), std::nullopt},
        {"other address lengths", [] { Bytes b = Packet(2, HolderMac, TargetIp, Nobody); b[4] = 8; return b; }(),
         std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ArpHolderOf(row.packet, Target, Self), row.holder);
        // A packet cut short says nothing.
        test::ForEveryPrefix(row.packet, [&](std::span<const uint8_t> bytes) {
            const auto holder = ArpHolderOf(bytes, Target, Self);
            // The answer switches at 28 bytes. The row padded to 46 must name its holder with the
            // padding cut away, while 27 bytes of it must give nothing.
            EXPECT_EQ(holder, bytes.size() >= ArpPacketSize ? row.holder : std::nullopt);
        });
    }
    // The probe for 0.0.0.0 would take every probe for a holder.
    EXPECT_EQ(ArpHolderOf(Packet(1, HolderMac, Nobody, TargetIp), 0, Self), std::nullopt);
}

} // namespace
} // namespace morv
