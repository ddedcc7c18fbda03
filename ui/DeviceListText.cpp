#include "ui/DeviceListText.h"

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

} // namespace

int CompareDevices(const DeviceRow& a, const DeviceRow& b, int column)
{
    if (column == DeviceListModel::ColumnIp || column == DeviceListModel::ColumnNetmask)
        return CompareAddresses(FieldText(a, column), FieldText(b, column));
    return CompareTexts(FieldText(a, column), FieldText(b, column));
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
