#include "protocol/devicetext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>

namespace morv {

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

} // namespace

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

QByteArray JsonString(const QString& text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return EscapeJsonControls(array.mid(1, array.size() - 2)); // strip the brackets of ["..."]
}

// Built by hand so the keys keep the order they are given in; every value goes through the JSON
// writer.
QByteArray JsonObjectLine(std::initializer_list<std::pair<const char*, QString>> members)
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

} // namespace morv
