#include "tools/morvctl/output.h"

#include "protocol/devicetext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

#include <initializer_list>
#include <utility>

namespace morvctl {

namespace {

// The text as a JSON string literal, quotes included, escaped by Qt's JSON writer.
QByteArray JsonString(const QString& text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2); // strip the brackets of ["..."]
}

// Built by hand so the keys keep the order they are documented in; every value goes through
// the JSON writer.
QByteArray JsonObject(std::initializer_list<std::pair<const char*, QString>> members)
{
    QByteArray line = "{";
    for (const auto& [key, value] : members) {
        if (line.size() > 1)
            line += ',';
        line += JsonString(QString::fromLatin1(key));
        line += ':';
        line += JsonString(value);
    }
    line += "}\n";
    return line;
}

QString Shown(const std::string& bytes)
{
    return morv::DeviceTextToQString(bytes);
}

} // namespace

QByteArray FormatDevice(const DeviceRow& row, bool json)
{
    if (json) {
        return JsonObject({{"mac", Shown(row.mac)},
                           {"module", Shown(row.module)},
                           {"ip", Shown(row.ip)},
                           {"netmask", Shown(row.netmask)}});
    }
    // Fixed widths (a MAC is 12 characters, an address at most 15) keep the columns aligned even
    // though each line is printed as soon as its device answers.
    // Concatenated, not QString::arg: a device text such as "%2" must be printed as it is.
    const QString line = Shown(row.mac).leftJustified(12) + QStringLiteral("  ") + Shown(row.module).leftJustified(16)
        + QStringLiteral("  ") + Shown(row.ip).leftJustified(15) + QStringLiteral("  ") + Shown(row.netmask) + u'\n';
    return line.toUtf8();
}

QByteArray FormatAddress(const std::string& ip, const std::string& netmask, bool json)
{
    if (json)
        return JsonObject({{"ip", Shown(ip)}, {"netmask", Shown(netmask)}});
    return (Shown(ip).leftJustified(15) + QStringLiteral("  ") + Shown(netmask) + u'\n').toUtf8();
}

} // namespace morvctl
