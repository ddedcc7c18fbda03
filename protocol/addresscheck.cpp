// Stand-in for the address checks until their own implementation is merged: the interface of
// addresscheck.h, kept small.
#include "protocol/addresscheck.h"

#include <arpa/inet.h>

#include <cctype>

namespace morv {

std::optional<uint32_t> ParseDottedQuad(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::string copy(text);
    in_addr address{};
    if (inet_pton(AF_INET, copy.c_str(), &address) != 1)
        return std::nullopt;
    return ntohl(address.s_addr);
}

std::string DottedQuad(uint32_t address)
{
    return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xFF) + '.'
        + std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

std::optional<int> NetmaskPrefix(uint32_t netmask)
{
    const uint32_t inverted = ~netmask;
    if ((inverted & (inverted + 1)) != 0)
        return std::nullopt; // the zeros below the ones are not contiguous
    int prefix = 0;
    for (uint32_t bit = 0x80000000u; bit != 0 && (netmask & bit); bit >>= 1)
        ++prefix;
    return prefix;
}

AddressVerdict CheckNewAddress(std::string_view ipText, std::string_view netmaskText)
{
    auto refuse = [](AddressProblem problem, std::string reason, bool overridable = false) {
        return AddressVerdict{problem, overridable, std::move(reason)};
    };
    const std::optional<uint32_t> ip = ParseDottedQuad(ipText);
    if (!ip)
        return refuse(AddressProblem::IpNotDottedQuad,
                      "IP Address '" + std::string(ipText) + "' is not a dotted-decimal IPv4 address");
    const std::optional<uint32_t> netmask = ParseDottedQuad(netmaskText);
    if (!netmask)
        return refuse(AddressProblem::NetmaskNotDottedQuad,
                      "NetMask '" + std::string(netmaskText) + "' is not a dotted-decimal IPv4 address");
    const std::optional<int> prefix = NetmaskPrefix(*netmask);
    const std::string ipShown = DottedQuad(*ip);
    if (!prefix)
        return refuse(AddressProblem::NetmaskNotContiguous,
                      "NetMask " + DottedQuad(*netmask) + " has ones that are not contiguous");
    if (*ip == 0)
        return refuse(AddressProblem::Unspecified, "IP Address " + ipShown + " is the unspecified address");
    if (*ip == 0xFFFFFFFFu)
        return refuse(AddressProblem::LimitedBroadcast, "IP Address " + ipShown + " is the limited broadcast address");
    if ((*ip >> 24) == 127)
        return refuse(AddressProblem::Loopback, "IP Address " + ipShown + " is a loopback address");
    if ((*ip >> 28) == 0xE)
        return refuse(AddressProblem::Multicast, "IP Address " + ipShown + " is a multicast address");
    if ((*ip >> 28) == 0xF)
        return refuse(AddressProblem::Reserved, "IP Address " + ipShown + " is a reserved address");
    if (*prefix <= 30) {
        const std::string subnet = DottedQuad(*ip & *netmask) + '/' + std::to_string(*prefix);
        if ((*ip & ~*netmask) == 0)
            return refuse(AddressProblem::NetworkAddress,
                          "IP Address " + ipShown + " is the network address of " + subnet, true);
        if ((*ip & ~*netmask) == ~*netmask)
            return refuse(AddressProblem::BroadcastAddress,
                          "IP Address " + ipShown + " is the broadcast address of " + subnet, true);
    }
    return {};
}

std::optional<std::string> NormalizeMacText(std::string_view text)
{
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::string digits;
    if (text.size() == 12) {
        digits = text;
    } else if (text.size() == 17 && (text[2] == ':' || text[2] == '-')) {
        const char separator = text[2];
        for (size_t i = 0; i < text.size(); ++i) {
            if (i % 3 == 2) {
                if (text[i] != separator)
                    return std::nullopt;
            } else {
                digits += text[i];
            }
        }
    } else {
        return std::nullopt;
    }
    for (char& c : digits) {
        if (!hex(c))
            return std::nullopt;
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return digits;
}

} // namespace morv
