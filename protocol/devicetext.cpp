#include "protocol/devicetext.h"

#include <QStringDecoder>

namespace morv {

std::optional<std::string> Latin1DeviceText(const QString& text)
{
    std::string bytes;
    bytes.reserve(static_cast<size_t>(text.size()));
    for (const QChar c : text) {
        if (c.unicode() > 0xFF)
            return std::nullopt; // surrogates of characters beyond U+FFFF land here too
        bytes.push_back(static_cast<char>(c.unicode()));
    }
    return bytes;
}

QString DeviceTextToQString(std::string_view bytes)
{
    const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(view);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(view);
}

} // namespace morv
