#include "platform/links.h"

#include <QNetworkInterface>

namespace morv {

std::vector<NetworkLink> UsableLinks()
{
    std::vector<NetworkLink> links;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::CanBroadcast)
            || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        // One datagram per link: the first IPv4 address with a broadcast address stands for it.
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol || entry.broadcast().isNull())
                continue;
            links.push_back(NetworkLink{interface.name().toStdString(), entry.ip(), entry.prefixLength(),
                                        entry.broadcast(), interface.index()});
            break;
        }
    }
    return links;
}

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
    return std::vector<NetworkLink>{*link};
}

std::string LinkLabel(const NetworkLink& link)
{
    return link.name + ' ' + link.address.toString().toStdString() + '/' + std::to_string(link.prefix);
}

} // namespace morv
