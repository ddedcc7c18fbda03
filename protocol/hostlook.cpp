// SPDX-License-Identifier: Apache-2.0
// The neighbour look: whether a host on a link answers for an address.
#include "protocol/operationstate.h"

#include "platform/links.h"

#include <algorithm>

namespace morv {

using operations::Call;
using operations::Listing;

bool DeviceOperations::LookForHost(const std::string& ip, const std::string& link, std::vector<std::string> mayHold,
                                   std::function<void(const HostLook&)> onLook)
{
    const std::optional<uint32_t> number = ParseDottedQuad(ip);
    if (!number)
        return false;
    // Only a link whose subnet holds the address can have a host that answers for it.
    const QHostAddress address(*number);
    std::vector<NetworkLink> links;
    for (NetworkLink& usable : UsableLinks()) {
        if ((link.empty() || usable.name == link) && address.isInSubnet(usable.address, usable.prefix))
            links.push_back(std::move(usable));
    }
    if (links.empty())
        return false;
    // What the links have said so far; the first that finds a holder gives the reason.
    struct Look {
        size_t waiting = 0;
        HostLook found;
        std::vector<std::string> mayHold;
        std::function<void(const HostLook&)> onLook;
    };
    auto look = std::make_shared<Look>();
    look->waiting = links.size();
    look->mayHold = std::move(mayHold);
    look->onLook = std::move(onLook);
    for (const NetworkLink& on : links) {
        lookup_(address, on, [look, ip, name = on.name](const NeighbourAnswer& answer) {
            const bool allowed = !answer.ownAddress
                && std::find(look->mayHold.begin(), look->mayHold.end(), answer.hardwareAddress) != look->mayHold.end();
            if (answer.state == NeighbourAnswer::State::Taken && !allowed && !look->found.taken) {
                look->found.taken = true;
                look->found.holder = answer.hardwareAddress;
                look->found.reason = ip
                    + (answer.ownAddress ? " is an address of this host"
                                         : " is held by "
                             + (answer.hardwareAddress.empty() ? std::string("a host") : answer.hardwareAddress)
                             + " on link " + name);
            }
            // Nothing known is no holder, and no sign of a free address either: the set goes on,
            // saying so.
            if (answer.state == NeighbourAnswer::State::Unknown && look->found.unsure.empty())
                look->found.unsure = "whether " + ip + " is held by another host could not be told on link " + name
                    + ": " + answer.reason;
            if (--look->waiting == 0)
                Call(look->onLook, look->found);
        });
    }
    return true;
}


} // namespace morv
