// SPDX-License-Identifier: Apache-2.0
#include "tools/morvctl/output.h"

#include "protocol/devicetext.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>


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

QByteArray Rfc3339Utc(int64_t msSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, QTimeZone::utc())
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"))
        .toLatin1();
}

QByteArray FormatWatchEvent(const morv::WatchEvent& event, bool json)
{
    const QString name = QString::fromLatin1(morv::WatchEventName(event.kind));
    if (!json)
        return name.leftJustified(8).toUtf8() + "  " + FormatDevice(event.device, false);
    QByteArray line = morv::JsonObjectLine({{"event", name},
                                            {"mac", Shown(event.device.mac)},
                                            {"module", Shown(event.device.module)},
                                            {"ip", Shown(event.device.ip)},
                                            {"netmask", Shown(event.device.netmask)},
                                            {"link", QString::fromStdString(event.device.link)},
                                            {"last_seen", QString::fromLatin1(Rfc3339Utc(event.lastSeen))}});
    if (event.kind != morv::WatchEventKind::Changed)
        return line;
    // An object inside the object, which the writer of string members does not make: the values
    // before, appended before the end.
    QByteArray was = morv::JsonObjectLine({{"module", Shown(event.was.module)},
                                           {"ip", Shown(event.was.ip)},
                                           {"netmask", Shown(event.was.netmask)},
                                           {"link", QString::fromStdString(event.was.link)}});
    was.chop(1); // "\n"
    line.chop(2); // "}\n"
    return line + ",\"was\":" + was + "}\n";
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

QByteArray CsvHeader()
{
    QStringList names;
    for (const std::string_view name : morv::PlanColumns)
        names.append(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
    return morv::CsvRecord(names);
}

QByteArray FormatDeviceCsv(const morv::DiscoveredDevice& device)
{
    return morv::CsvRecord({Shown(device.mac), Shown(device.ip), Shown(device.netmask),
                            QString::fromStdString(device.link), ShownInColumn(device.module)});
}

QByteArray FormatApplyRow(const morv::PlanRow& row, const morv::ApplyRowOutcome& outcome, bool json)
{
    const QString link = QString::fromStdString(outcome.link);
    const QString result = QString::fromLatin1(morv::ApplyResultName(outcome.result));
    // Messages quote device texts (an address read back): shown as device texts are.
    const QString message = Shown(outcome.message);
    if (json) {
        return morv::JsonObjectLine({{"mac", Shown(row.mac)},
                                     {"ip", Shown(row.ip)},
                                     {"netmask", Shown(row.netmask)},
                                     {"link", link},
                                     {"result", result},
                                     {"message", message}});
    }
    const QString line = Shown(row.mac).leftJustified(12) + QStringLiteral("  ") + Shown(row.ip).leftJustified(15)
        + QStringLiteral("  ") + Shown(row.netmask).leftJustified(15) + QStringLiteral("  ")
        + (link.isEmpty() ? QStringLiteral("-") : morv::EscapeControlCharacters(link)).leftJustified(5)
        + QStringLiteral("  ") + result.leftJustified(9) + QStringLiteral("  ") + morv::EscapeControlCharacters(message)
        + u'\n';
    return line.toUtf8();
}

QString ApplyProgressText(const morv::ApplyProgress& progress)
{
    if (progress.discovering)
        return QStringLiteral("apply: discovering the plan's %1 devices").arg(progress.rows);
    return QStringLiteral("apply: %1 of %2 rows done, %3 devices under way")
        .arg(progress.done)
        .arg(progress.rows)
        .arg(progress.inFlight);
}

} // namespace morvctl
