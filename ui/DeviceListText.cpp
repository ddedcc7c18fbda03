#include "ui/DeviceListText.h"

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

QString SearchingText(qsizetype devices)
{
    return QStringLiteral("Searching… %1 devices").arg(devices);
}

QString DevicesText(qsizetype devices, quint64 answersLost)
{
    QString text = devices == 1 ? QStringLiteral("1 device") : QStringLiteral("%1 devices").arg(devices);
    if (answersLost > 0)
        text += answersLost == 1 ? QStringLiteral(", 1 answer lost")
                                 : QStringLiteral(", %1 answers lost").arg(answersLost);
    return text;
}

QString ClosingText(int outstanding)
{
    return outstanding == 1 ? QStringLiteral("Closing: waiting for 1 outstanding request")
                            : QStringLiteral("Closing: waiting for %1 outstanding requests").arg(outstanding);
}

} // namespace morv
