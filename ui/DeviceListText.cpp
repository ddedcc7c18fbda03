// SPDX-License-Identifier: Apache-2.0
#include "ui/DeviceListText.h"

#include "platform/addresstext.h"

#include <algorithm>
#include <array>

namespace morv {

std::optional<uint32_t> Ipv4Number(const QString& text)
{
    // Sorting compares addresses often: the text is narrowed on the stack, without an allocation.
    // A character beyond ASCII is no part of an address, and a longer text is none.
    std::array<char, DottedQuadMaxChars> narrow{};
    if (text.size() > qsizetype(narrow.size()))
        return std::nullopt;
    size_t size = 0;
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return std::nullopt;
        narrow[size++] = static_cast<char>(c.unicode());
    }
    return ParseDottedQuad(std::string_view(narrow.data(), size), DottedQuadForm::LeadingZeros);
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
    // By time: the device heard most recently first in ascending order, as its text is the shortest
    // age; one never heard while keeping search goes last.
    if (column == DeviceListModel::ColumnLastSeen) {
        if (a.lastSeen == b.lastSeen)
            return 0;
        if (a.lastSeen == 0 || b.lastSeen == 0)
            return a.lastSeen == 0 ? 1 : -1;
        return a.lastSeen > b.lastSeen ? -1 : 1;
    }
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

QString WatchingText(qsizetype devices, qsizetype gone, quint64 answersLost)
{
    QString text = DevicesText(devices, answersLost);
    return gone > 0 ? text + QStringLiteral(", %1 gone").arg(gone) : text;
}

QString LastSeenText(qint64 ageMs)
{
    const qint64 seconds = std::max<qint64>(0, ageMs) / 1000;
    if (seconds < 1)
        return QStringLiteral("now");
    if (seconds < 60)
        return QStringLiteral("%1 s ago").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 min ago").arg(seconds / 60);
    if (seconds < 86400)
        return QStringLiteral("%1 h ago").arg(seconds / 3600);
    return QStringLiteral("%1 d ago").arg(seconds / 86400);
}

QString ClosingText(int outstanding)
{
    return outstanding == 1 ? QStringLiteral("Closing: waiting for 1 outstanding request")
                            : QStringLiteral("Closing: waiting for %1 outstanding requests").arg(outstanding);
}

} // namespace morv
