// SPDX-License-Identifier: Apache-2.0
// The link rule: which link a set or get goes out on.
#include "protocol/operationstate.h"

#include "platform/links.h"

namespace morv {

using operations::Call;
using operations::Listing;

LinkDecision DeviceOperations::ChooseLink(const std::string& answeredLink, const std::string& chosenLink)
{
    // A device on this host answers on loopback, which no request goes out on: then, as for a
    // device whose link is not known, the operator's choice decides.
    std::string name = chosenLink;
    if (!answeredLink.empty() && StateOfLink(answeredLink) != LinkState::Loopback)
        name = answeredLink;
    if (name.empty())
        return {};
    const LinkState state = StateOfLink(name);
    return {name, state == LinkState::Usable ? std::string() : DescribeLinkState(name, state)};
}

LinkDecision DeviceOperations::LinkFor(const std::string& answeredLink, const std::string& chosenLink) const
{
    if (!LimitedBroadcast())
        return {}; // a directed broadcast goes by the routing table
    return ChooseLink(answeredLink, chosenLink);
}


} // namespace morv
