// SPDX-License-Identifier: Apache-2.0
#include "protocol/addresscheck.h"

#include <array>
#include <cstddef>

namespace morv {

namespace {

// The caption of each field in the window, so that a reason points at what to correct.
constexpr std::string_view IpField = "IP Address";
constexpr std::string_view NetmaskField = "NetMask";

// A text as it can stand in a one-line reason: in quotes, with every byte that is not printable
// ASCII (a line end, a zero byte, UTF-8) written as \xNN, and quotes and backslashes escaped; a
// text longer than any address cut after its first 40 bytes, with "…" (U+2026) for the rest.
std::string Quoted(std::string_view text)
{
    constexpr char digits[] = "0123456789ABCDEF";
    constexpr size_t limit = 40;
    const bool cut = text.size() > limit;
    if (cut)
        text = text.substr(0, limit);
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte > 0x7E) {
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0x0F];
        } else {
            out += c;
        }
    }
    if (cut)
        out += "\xE2\x80\xA6";
    out += '"';
    return out;
}

AddressVerdict Problem(AddressProblem problem, std::string reason)
{
    const bool overridable = problem == AddressProblem::NetmaskTooShort || problem == AddressProblem::NetworkAddress
        || problem == AddressProblem::BroadcastAddress;
    return AddressVerdict{problem, overridable, std::move(reason)};
}

std::string Field(std::string_view field, std::string_view text)
{
    std::string out(field);
    out += ' ';
    out += text;
    return out;
}

bool InBlock(uint32_t address, uint32_t block, int prefix)
{
    const uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
    return (address & mask) == block;
}

} // namespace

bool SameAddress(std::string_view a, std::string_view b)
{
    const std::optional<uint32_t> x = ParseDottedQuad(a);
    const std::optional<uint32_t> y = ParseDottedQuad(b);
    return x && y ? *x == *y : a == b;
}

std::optional<int> NetmaskPrefix(uint32_t netmask)
{
    // Contiguous ones from the top: the inverted mask is a run of ones from the bottom, and adding
    // one to such a run carries through all of it.
    const uint32_t hostBits = ~netmask;
    if ((hostBits & (hostBits + 1)) != 0)
        return std::nullopt;
    int prefix = 0;
    for (uint32_t bits = netmask; bits != 0; bits <<= 1)
        ++prefix;
    return prefix;
}

AddressVerdict CheckNewAddress(std::string_view ip, std::string_view netmask)
{
    const std::optional<uint32_t> address = ParseDottedQuad(ip);
    if (!address)
        return Problem(AddressProblem::IpNotDottedQuad,
                       DottedQuadRefusal(Field(IpField, Quoted(ip)), DottedQuadRole::Address));
    const std::optional<uint32_t> mask = ParseDottedQuad(netmask);
    if (!mask)
        return Problem(AddressProblem::NetmaskNotDottedQuad,
                       DottedQuadRefusal(Field(NetmaskField, Quoted(netmask)), DottedQuadRole::Netmask));
    const std::optional<int> prefix = NetmaskPrefix(*mask);
    if (!prefix)
        return Problem(AddressProblem::NetmaskNotContiguous,
                       Field(NetmaskField, DottedQuad(*mask)) + " is not a valid netmask: its one bits are not contiguous (as in 255.255.255.0)");
    // With /0 every address seems to be on the link and with /32 none is: either way the device
    // could reach no one beside it. A /31 (RFC 3021) is a point-to-point link's, and stays.
    if (*prefix == 0 || *prefix == 32)
        return Problem(AddressProblem::NetmaskNoNeighbours,
                       Field(NetmaskField, DottedQuad(*mask)) + " is not a valid netmask: with /" + std::to_string(*prefix)
                           + " the device reaches no one on its link (use a prefix of /8 to /31, as 255.255.255.0)");

    const std::string ipText = Field(IpField, DottedQuad(*address));
    if (*address == 0)
        return Problem(AddressProblem::Unspecified, ipText + " is the unspecified address");
    if (InBlock(*address, 0x00000000, 8))
        return Problem(AddressProblem::ThisNetwork, ipText + " is in \"this network\" (0.0.0.0/8), which no host may hold");
    if (*address == 0xFFFFFFFF)
        return Problem(AddressProblem::LimitedBroadcast, ipText + " is the limited broadcast address");
    if (InBlock(*address, 0x7F000000, 8))
        return Problem(AddressProblem::Loopback, ipText + " is a loopback address (127.0.0.0/8)");
    if (InBlock(*address, 0xE0000000, 4))
        return Problem(AddressProblem::Multicast, ipText + " is a multicast address (224.0.0.0/4)");
    if (InBlock(*address, 0xF0000000, 4))
        return Problem(AddressProblem::Reserved, ipText + " is a reserved address (240.0.0.0/4)");

    // No link is that large: a prefix this short is almost surely a typing error (128.0.0.0 for
    // 255.128.0.0), sent only when forced.
    if (*prefix < 8)
        return Problem(AddressProblem::NetmaskTooShort,
                       Field(NetmaskField, DottedQuad(*mask)) + " is a netmask of /" + std::to_string(*prefix)
                           + ", a subnet larger than any link (as 255.0.0.0 is /8)");
    // A /31 (RFC 3021) has no network or broadcast address: both its addresses are hosts'.
    if (*prefix <= 30) {
        const uint32_t network = *address & *mask;
        const std::string subnet = " of its subnet " + DottedQuad(network) + '/' + std::to_string(*prefix);
        if (*address == network)
            return Problem(AddressProblem::NetworkAddress, ipText + " is the network address" + subnet);
        if (*address == (network | ~*mask))
            return Problem(AddressProblem::BroadcastAddress, ipText + " is the broadcast address" + subnet);
    }
    return AddressVerdict{};
}

} // namespace morv
