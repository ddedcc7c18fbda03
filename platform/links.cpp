// SPDX-License-Identifier: Apache-2.0
#include "platform/links.h"

#include <QNetworkInterface>

namespace morv {

namespace {

// One datagram per link: the first IPv4 address with a broadcast address stands for it.
std::optional<QNetworkAddressEntry> LinkAddress(const QNetworkInterface& interface)
{
    for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
        if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol && !entry.broadcast().isNull())
            return entry;
    }
    return std::nullopt;
}

// The one rule for what a usable link is, shared by UsableLinks and StateOfLink.
LinkState StateOf(const QNetworkInterface& interface)
{
    // The order decides which reason is given when several apply: a loopback interface that is
    // down is reported as Loopback, not as Down.
    const QNetworkInterface::InterfaceFlags flags = interface.flags();
    if (flags.testFlag(QNetworkInterface::IsLoopBack))
        return LinkState::Loopback;
    if (!flags.testFlag(QNetworkInterface::IsUp))
        return LinkState::Down;
    if (!flags.testFlag(QNetworkInterface::CanBroadcast))
        return LinkState::NoBroadcast;
    if (!LinkAddress(interface))
        return LinkState::NoIpv4;
    return LinkState::Usable;
}

} // namespace

// Takes one entry for each usable interface, in the order Qt lists them; the result is empty when
// there is none.
std::vector<NetworkLink> UsableLinks()
{
    std::vector<NetworkLink> links;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        if (StateOf(interface) != LinkState::Usable)
            continue;
        // Dereferencing is allowed because StateOf gives Usable only after LinkAddress found an
        // entry on this same interface object.
        const QNetworkAddressEntry entry = *LinkAddress(interface);
        links.push_back(NetworkLink{interface.name().toStdString(), entry.ip(), entry.prefixLength(),
                                    entry.broadcast(), interface.index()});
    }
    return links;
}

LinkState StateOfLink(std::string_view name)
{
    // The length is passed along because a string_view need not end in a NUL.
    const QNetworkInterface interface =
        QNetworkInterface::interfaceFromName(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    // An empty name counts as missing whatever the lookup returned.
    if (name.empty() || !interface.isValid())
        return LinkState::Missing;
    return StateOf(interface);
}

// Gives the reason a link cannot be used, or an empty text for a usable one.
std::string DescribeLinkState(std::string_view name, LinkState state)
{
    const std::string link(name);
    switch (state) {
    case LinkState::Usable: return {};
    case LinkState::Missing: return "there is no interface named " + link;
    case LinkState::Down: return "link " + link + " is down";
    case LinkState::Loopback: return link + " is the loopback interface";
    case LinkState::NoBroadcast: return "link " + link + " cannot broadcast";
    case LinkState::NoIpv4: return "link " + link + " has no IPv4 address";
    }
    return {};
}

// The pointer refers into the caller's vector and lasts only as long as that vector is neither
// changed nor destroyed. Names are compared exactly, and null means no match.
const NetworkLink* FindLink(const std::vector<NetworkLink>& links, std::string_view name)
{
    for (const NetworkLink& link : links) {
        if (link.name == name)
            return &link;
    }
    return nullptr;
}

std::string InterfaceName(int index)
{
    return QNetworkInterface::interfaceNameFromIndex(index).toStdString();
}

// An empty list and nullopt differ: without limited broadcast no link is needed and the list is
// empty, while nullopt means that the link named in only is not among the usable ones. An empty
// only keeps them all.
std::optional<std::vector<NetworkLink>> ChooseLinks(std::vector<NetworkLink> usable,
                                                    std::string_view only, bool limitedBroadcast)
{
    if (!limitedBroadcast)
        return std::vector<NetworkLink>{};
    if (only.empty())
        return usable;
    const NetworkLink* link = FindLink(usable, only);
    if (!link)
        return std::nullopt;
    // The link is copied, since the pointer leads into usable, which ends with this call.
    return std::vector<NetworkLink>{*link};
}

std::string LinkLabel(const NetworkLink& link)
{
    return link.name + ' ' + link.address.toString().toStdString() + '/' + std::to_string(link.prefix);
}

} // namespace morv
