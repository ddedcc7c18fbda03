#include "ui/DeviceListText.h"

#include "protocol/devicetext.h"


#include <algorithm>
#include <utility>

namespace morv {

std::optional<uint32_t> Ipv4Number(const QString& text)
{
    uint32_t value = 0;
    int parts = 0;
    int digits = 0;
    uint32_t part = 0;
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9') {
            part = part * 10 + static_cast<uint32_t>(c.unicode() - u'0');
            if (++digits > 3 || part > 255)
                return std::nullopt;
        } else if (c == u'.' && digits > 0 && parts < 3) {
            value = (value << 8) | part;
            ++parts;
            part = 0;
            digits = 0;
        } else {
            return std::nullopt;
        }
    }
    if (parts != 3 || digits == 0)
        return std::nullopt;
    return (value << 8) | part;
}

namespace {

int CompareAddresses(const QString& a, const QString& b)
{
    const std::optional<uint32_t> x = Ipv4Number(a);
    const std::optional<uint32_t> y = Ipv4Number(b);
    if (x && y)
        return *x < *y ? -1 : (*x > *y ? 1 : 0);
    if (x != y)
        return x ? -1 : 1; // an address before a text that is none
    return a.compare(b);
}

int CompareTexts(const QString& a, const QString& b)
{
    const int folded = a.compare(b, Qt::CaseInsensitive);
    return folded != 0 ? folded : a.compare(b);
}

QString Field(const DeviceRow& row, int column)
{
    switch (column) {
    case DeviceListModel::ColumnMac: return row.mac;
    case DeviceListModel::ColumnModule: return row.module;
    case DeviceListModel::ColumnIp: return row.ip;
    case DeviceListModel::ColumnNetmask: return row.netmask;
    case DeviceListModel::ColumnLink: return row.link;
    default: return {};
    }
}

QByteArray CsvField(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\r') && !bytes.contains('\n'))
        return bytes;
    bytes.replace('"', "\"\"");
    return '"' + bytes + '"';
}

} // namespace

int CompareDevices(const DeviceRow& a, const DeviceRow& b, int column)
{
    if (column == DeviceListModel::ColumnIp || column == DeviceListModel::ColumnNetmask)
        return CompareAddresses(Field(a, column), Field(b, column));
    return CompareTexts(Field(a, column), Field(b, column));
}

QByteArray CsvHeaderLine()
{
    return QByteArrayLiteral("MAC address,module name,IP address,netmask,link\r\n");
}

QByteArray CsvLine(const DeviceRow& row)
{
    QByteArray line;
    for (int column = 0; column < DeviceListModel::ColumnCount; ++column) {
        if (column > 0)
            line += ',';
        line += CsvField(Field(row, column));
    }
    line += "\r\n";
    return line;
}

QByteArray JsonLine(const DeviceRow& row)
{
    return JsonObjectLine({{"mac", row.mac}, {"module", row.module}, {"ip", row.ip}, {"netmask", row.netmask},
                           {"link", row.link}});
}

QString CopyText(const DeviceRow& row, CopyWhat what)
{
    switch (what) {
    case CopyWhat::Mac: return row.mac;
    case CopyWhat::Ip: return row.ip;
    case CopyWhat::Row: break;
    }
    QStringList fields;
    for (int column = 0; column < DeviceListModel::ColumnCount; ++column) {
        QString field = Field(row, column);
        for (QChar& c : field) {
            if (c == u'\t' || c == u'\n' || c == u'\r')
                c = u' ';
        }
        fields << field;
    }
    return fields.join(u'\t');
}

std::vector<int> FitColumnWidths(const std::vector<int>& captionNeeds, const std::vector<int>& contentNeeds,
                                 int available)
{
    std::vector<int> widths(captionNeeds.size());
    long long total = 0;
    long long spare = 0; // what the columns may give up, down to their captions
    for (size_t i = 0; i < widths.size(); ++i) {
        const int content = i < contentNeeds.size() ? contentNeeds[i] : 0;
        widths[i] = std::max(captionNeeds[i], content);
        total += widths[i];
        spare += widths[i] - captionNeeds[i];
    }
    const long long excess = std::min(total - available, spare);
    if (excess <= 0)
        return widths;
    long long given = 0;
    for (size_t i = 0; i < widths.size(); ++i) {
        const long long share = widths[i] - captionNeeds[i];
        // Rounded up, so the shares give up at least the excess; capped at the column's spare.
        const long long cut = std::min(share, std::min(excess - given, (excess * share + spare - 1) / spare));
        widths[i] -= static_cast<int>(cut);
        given += cut;
    }
    return widths;
}

QString SearchingText(qsizetype devices)
{
    return QStringLiteral("Searching… %1 devices").arg(devices);
}

QString DevicesText(qsizetype devices)
{
    return devices == 1 ? QStringLiteral("1 device") : QStringLiteral("%1 devices").arg(devices);
}

QString ClosingText(int outstanding)
{
    return outstanding == 1 ? QStringLiteral("Closing: waiting for 1 outstanding request")
                            : QStringLiteral("Closing: waiting for %1 outstanding requests").arg(outstanding);
}

} // namespace morv
