#include "protocol/devicetext.h"

#include <QStringDecoder>

namespace morv {

QString DeviceTextToQString(std::string_view bytes)
{
    const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(view);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(view);
}

bool IsControlCharacter(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

QString EscapeControlCharacters(const QString& text)
{
    static constexpr char Digits[] = "0123456789abcdef";
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (code == u'\\') {
            escaped += QLatin1String("\\\\");
        } else if (IsControlCharacter(code)) {
            escaped += QLatin1String("\\x");
            escaped += QLatin1Char(Digits[code >> 4]);
            escaped += QLatin1Char(Digits[code & 0xF]);
        } else {
            escaped += c;
        }
    }
    return escaped;
}

} // namespace morv
