// SPDX-License-Identifier: Apache-2.0
#include "protocol/devicetext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>

#include <algorithm>

namespace morv {

namespace {

// Appends \ `marker` and `code` in `digits` lower-case hexadecimal digits: \x1b, \u202e.
void AppendEscape(QString& out, char marker, char16_t code, int digits)
{
    static constexpr char Digits[] = "0123456789abcdef";
    out += u'\\';
    out += QLatin1Char(marker);
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out += QLatin1Char(Digits[(code >> shift) & 0xF]);
}

// Qt's JSON writer escapes C0 but writes DEL, C1 and the layout controls as they are, which a
// terminal acts on just the same: those become \u007f, \u009b, \u202e. Every escape the writer
// makes is ASCII, so a character at or above U+007F always stands for itself and may be replaced
// by its escape; a JSON reader reads the same text.
QByteArray EscapeJsonControls(const QByteArray& json)
{
    const bool ascii = std::all_of(json.begin(), json.end(), [](char byte) { return byte >= 0 && byte < 0x7F; });
    if (ascii)
        return json;
    const QString text = QString::fromUtf8(json);
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (code >= 0x7F && (IsControlCharacter(code) || IsLayoutControl(code)))
            AppendEscape(escaped, 'u', code, 4);
        else
            escaped += c;
    }
    return escaped.toUtf8();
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

std::optional<std::string> TypedDevicePassword(const QString& typed, QString& refusal)
{
    std::optional<std::string> password = Latin1DeviceText(typed);
    if (!password)
        refusal = QStringLiteral("The password has a character outside Latin-1; nothing was sent.");
    return password;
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

bool IsLayoutControl(char16_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E)
        || (c >= 0x2066 && c <= 0x2069);
}

QString EscapeControlCharacters(const QString& text)
{
    // Most texts have nothing to escape: those are shared, not copied (the window's list asks for
    // the shown text of every cell it paints).
    const bool plain = std::none_of(text.begin(), text.end(), [](QChar c) {
        return c == u'\\' || IsControlCharacter(c.unicode()) || IsLayoutControl(c.unicode());
    });
    if (plain)
        return text;
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (code == u'\\')
            escaped += QLatin1String("\\\\");
        else if (IsControlCharacter(code))
            AppendEscape(escaped, 'x', code, 2);
        else if (IsLayoutControl(code))
            AppendEscape(escaped, 'u', code, 4);
        else
            escaped += c;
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

QByteArray CsvCell(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    if (!bytes.isEmpty() && QByteArrayView("=+-@\t\r").contains(bytes.front()))
        bytes.prepend('\'');
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\r') && !bytes.contains('\n'))
        return bytes;
    bytes.replace('"', "\"\"");
    return '"' + bytes + '"';
}

QByteArray CsvRecord(const QStringList& cells)
{
    QByteArrayList line;
    line.reserve(cells.size());
    for (const QString& cell : cells)
        line << CsvCell(cell);
    return line.join(',') + "\r\n";
}

} // namespace morv
