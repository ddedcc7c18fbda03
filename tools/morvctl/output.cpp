#include "tools/morvctl/output.h"

#include "protocol/devicetext.h"

#include <QString>


namespace morvctl {

namespace {

QString Shown(const std::string& bytes)
{
    return morv::DeviceTextToQString(bytes);
}

// In columns a device text is escaped (\x1b, \\), so it cannot act on the terminal nor break
// its line: one device is always one line.
QString ShownInColumn(const std::string& bytes)
{
    return morv::EscapeControlCharacters(Shown(bytes));
}

} // namespace

QByteArray FormatDevice(const morv::DiscoveredDevice& device, bool json, const std::vector<std::string>& conflict)
{
    // An interface name is the host's, not the device's, but it may hold control characters too.
    const QString link = QString::fromStdString(device.link);
    if (json) {
        QByteArray line = morv::JsonObjectLine({{"mac", Shown(device.mac)},
                                                {"module", Shown(device.module)},
                                                {"ip", Shown(device.ip)},
                                                {"netmask", Shown(device.netmask)},
                                                {"link", link}});
        if (conflict.empty())
            return line;
        // An array, which the writer of string members does not make: appended before the end.
        line.chop(2); // "}\n"
        line += ",\"conflict\":[";
        for (size_t i = 0; i < conflict.size(); ++i)
            line += (i == 0 ? "" : ",") + morv::JsonString(Shown(conflict[i]));
        return line + "]}\n";
    }
    // Fixed widths (a MAC is 12 characters, an address at most 15) keep the columns aligned even
    // though each line is printed as soon as its device answers.
    // Concatenated, not QString::arg: a device text such as "%2" must be printed as it is.
    const QString line = ShownInColumn(device.mac).leftJustified(12) + QStringLiteral("  ")
        + ShownInColumn(device.module).leftJustified(16) + QStringLiteral("  ")
        + ShownInColumn(device.ip).leftJustified(15) + QStringLiteral("  ")
        + ShownInColumn(device.netmask).leftJustified(15) + QStringLiteral("  ")
        + (link.isEmpty() ? QStringLiteral("-") : morv::EscapeControlCharacters(link)) + u'\n';
    return line.toUtf8();
}

QByteArray FormatLink(const morv::NetworkLink& link, bool json)
{
    const QString name = QString::fromStdString(link.name);
    if (json) {
        // By hand, as the prefix is a number and the other values are texts.
        return "{\"name\":" + morv::JsonString(name) + ",\"address\":" + morv::JsonString(link.address.toString())
            + ",\"prefix\":" + QByteArray::number(link.prefix) + ",\"broadcast\":"
            + morv::JsonString(link.broadcast.toString()) + "}\n";
    }
    return (morv::EscapeControlCharacters(name).leftJustified(16) + QStringLiteral("  ")
            + (link.address.toString() + u'/' + QString::number(link.prefix)).leftJustified(18)
            + QStringLiteral("  ") + link.broadcast.toString() + u'\n')
        .toUtf8();
}

QByteArray FormatAddress(const std::string& ip, const std::string& netmask, bool json)
{
    if (json)
        return morv::JsonObjectLine({{"ip", Shown(ip)}, {"netmask", Shown(netmask)}});
    return (ShownInColumn(ip).leftJustified(15) + QStringLiteral("  ") + ShownInColumn(netmask) + u'\n').toUtf8();
}

} // namespace morvctl
