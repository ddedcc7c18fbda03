/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// The checks a new address and netmask pass before a set request may carry them. The texts of
// addresses themselves (ParseDottedQuad, DottedQuad, NormalizeMacText) are read in
// platform/addresstext.h. Pure functions: no Qt, no sockets.
#include "platform/addresstext.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morv {

// Two address texts name the same address: as numbers when both are dotted decimal, else as texts.
bool SameAddress(std::string_view a, std::string_view b);

// The prefix length of a netmask whose ones are contiguous from the top (255.255.255.0 -> 24,
// 0.0.0.0 -> 0); nothing for any other netmask (255.0.255.0).
std::optional<int> NetmaskPrefix(uint32_t netmask);

// What is wrong with a new address and netmask, in the order the checks run.
enum class AddressProblem {
    None,
    IpNotDottedQuad,        // the IP address is not dotted decimal
    NetmaskNotDottedQuad,   // the netmask is not dotted decimal
    NetmaskNotContiguous,   // its ones are not contiguous (255.0.255.0)
    NetmaskNoNeighbours,    // 0.0.0.0 (/0) or 255.255.255.255 (/32): the device reaches no one on its link
    Unspecified,            // 0.0.0.0
    ThisNetwork,            // 0.0.0.0/8 ("this network", RFC 1122), but 0.0.0.0
    LimitedBroadcast,       // 255.255.255.255
    Loopback,               // 127.0.0.0/8
    Multicast,              // 224.0.0.0/4
    Reserved,               // 240.0.0.0/4 (but 255.255.255.255)
    NetmaskTooShort,        // a prefix of /1 to /7: almost surely a typing error
    NetworkAddress,         // the address of its own subnet (prefix up to /30)
    BroadcastAddress,       // the broadcast address of its own subnet (prefix up to /30)
};

struct AddressVerdict {
    AddressProblem problem = AddressProblem::None;
    // True only for a netmask of /1 to /7 and for the network and broadcast address of the
    // subnet: a confirmation (window) or --force (morvctl) sends it anyway. Every other problem is
    // never sent.
    bool overridable = false;
    // One line for the operator, naming the field and the text ("IP Address 127.0.0.5 is a
    // loopback address"); empty for None.
    std::string reason;

    bool ok() const { return problem == AddressProblem::None; }
};

// Runs the checks in the order of AddressProblem and returns the first that fails.
AddressVerdict CheckNewAddress(std::string_view ip, std::string_view netmask);

} // namespace morv
