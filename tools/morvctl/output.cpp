#include "tools/morvctl/output.h"

#include "protocol/devicetext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

#include <initializer_list>
#include <utility>

namespace morvctl {

namespace {

// Qt's JSON writer escapes C0 but writes DEL and C1 as they are, which a terminal acts on just
// the same: those become \u007f and \u0080..\u009f. In UTF-8, C1 is 0xC2 then 0x80..0x9F, and
// 0xC2 is never a continuation byte, so the pair cannot be part of another character.
QByteArray EscapeJsonControls(const QByteArray& json)
{
    static constexpr char Digits[] = "0123456789abcdef";
    QByteArray escaped;
    escaped.reserve(json.size());
    for (qsizetype i = 0; i < json.size(); ++i) {
        const auto byte = static_cast<unsigned char>(json[i]);
        int code = -1;
        if (byte == 0x7F)
            code = 0x7F;
        else if (byte == 0xC2 && i + 1 < json.size() && static_cast<unsigned char>(json[i + 1]) <= 0x9F
                 && static_cast<unsigned char>(json[i + 1]) >= 0x80)
            code = static_cast<unsigned char>(json[++i]);
        if (code < 0) {
            escaped += json[i];
            continue;
        }
        escaped += "\\u00";
        escaped += Digits[code >> 4];
        escaped += Digits[code & 0xF];
    }
    return escaped;
}

// The text as a JSON string literal, quotes included, escaped by Qt's JSON writer.
QByteArray JsonString(const QString& text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return EscapeJsonControls(array.mid(1, array.size() - 2)); // strip the brackets of ["..."]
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

// In columns a device text is escaped (\x1b, \\), so it cannot act on the terminal nor break
// its line: one device is always one line.
QString ShownInColumn(const std::string& bytes)
{
    return morv::EscapeControlCharacters(Shown(bytes));
}

} // namespace

QByteArray FormatDevice(const morv::DiscoveredDevice& device, bool json)
{
    // An interface name is the host's, not the device's, but it may hold control characters too.
    const QString link = QString::fromStdString(device.link);
    if (json) {
        return JsonObject({{"mac", Shown(device.mac)},
                           {"module", Shown(device.module)},
                           {"ip", Shown(device.ip)},
                           {"netmask", Shown(device.netmask)},
                           {"link", link}});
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
        return "{\"name\":" + JsonString(name) + ",\"address\":" + JsonString(link.address.toString())
            + ",\"prefix\":" + QByteArray::number(link.prefix) + ",\"broadcast\":"
            + JsonString(link.broadcast.toString()) + "}\n";
    }
    return (morv::EscapeControlCharacters(name).leftJustified(16) + QStringLiteral("  ")
            + (link.address.toString() + u'/' + QString::number(link.prefix)).leftJustified(18)
            + QStringLiteral("  ") + link.broadcast.toString() + u'\n')
        .toUtf8();
}

QByteArray FormatAddress(const std::string& ip, const std::string& netmask, bool json)
{
    if (json)
        return JsonObject({{"ip", Shown(ip)}, {"netmask", Shown(netmask)}});
    return (ShownInColumn(ip).leftJustified(15) + QStringLiteral("  ") + ShownInColumn(netmask) + u'\n').toUtf8();
}

} // namespace morvctl
