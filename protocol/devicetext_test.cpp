#include "protocol/devicetext.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace morv {
namespace {

TEST(DeviceText, TypedTextIsSentAsLatin1OrRefused)
{
    struct Row {
        const char* name;
        QString typed;
        std::optional<std::string> bytes;
    };
    const Row rows[] = {
        {"ascii unchanged", QStringLiteral("secret 42"), "secret 42"},
        {"empty", QString(), ""},
        {"latin-1 one byte each", QString::fromUtf8("p\xC3\xA4ss\xC3\xBF"), "p\xE4ss\xFF"},
        {"control and NUL bytes kept", QString::fromLatin1("a\0\x7F\x80", 4), std::string("a\0\x7F\x80", 4)},
        {"euro sign refused", QString::fromUtf8("pw\xE2\x82\xAC"), std::nullopt},
        {"first character past latin-1 refused", QString(QChar(0x100)), std::nullopt},
        {"character beyond U+FFFF refused", QString::fromUtf8("x\xF0\x9F\x94\x91"), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Latin1DeviceText(row.typed), row.bytes);
    }
}

TEST(DeviceText, Utf8WhenValidElseLatin1ByteForByte)
{
    struct Row {
        const char* name;
        std::string bytes;
        QString shown;
    };
    const Row rows[] = {
        {"ascii", "EX-9132", QStringLiteral("EX-9132")},
        {"utf-8", "Gr\xC3\xBC\xC3\x9F" "e", QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e")},
        {"latin-1", "Gr\xFC\xDF" "e", QString::fromLatin1("Gr\xFC\xDF" "e")},
        {"cut utf-8 sequence", "ab\xC3", QString::fromLatin1("ab\xC3")},
        {"byte-order mark kept", "\xEF\xBB\xBFx", QString(QChar(0xFEFF)) + QLatin1Char('x')},
        {"empty", "", QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString shown = DeviceTextToQString(row.bytes);
        EXPECT_EQ(shown, row.shown);
    }
}

TEST(DeviceText, EveryByteValueSurvivesAsLatin1)
{
    std::string all;
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const QString shown = DeviceTextToQString(all);
    ASSERT_EQ(shown.size(), 255);
    EXPECT_EQ(shown.toLatin1().toStdString(), all);
}

// What a hostile device puts in its module name, and how it is shown: every control character is
// visible, nothing spans lines, and a backslash of the device's own cannot fake an escape.
TEST(DeviceText, ControlCharactersAreEscapedVisibly)
{
    struct Row {
        const char* name;
        std::string bytes;
        const char* shown; // UTF-8
    };
    const Row rows[] = {
        {"plain", "MORV-100", "MORV-100"},
        {"window title", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
        {"clear screen and colour", "\x1b[2J\x1b[31mRED", "\\x1b[2J\\x1b[31mRED"},
        {"carriage return", "good\rEVIL", "good\\x0dEVIL"},
        {"backspaces", "abc\b\b\bxyz", "abc\\x08\\x08\\x08xyz"},
        {"delete", "a\x7f" "b", "a\\x7fb"},
        {"forged device line", "X\n00A0C9FFFFFF  FAKE", "X\\x0a00A0C9FFFFFF  FAKE"},
        {"tab and NUL-free C0", std::string("\t\x01\x1f", 3), "\\x09\\x01\\x1f"},
        {"C1 CSI as Latin-1 byte", "\x9b" "2J", "\\x9b2J"},
        {"C1 CSI as UTF-8", "\xc2\x9b" "2J", "\\x9b2J"},
        {"C1 ends at U+009F", "\xc2\x9f\xc2\xa0", "\\x9f\xc2\xa0"},
        {"printable edges kept", " ~", " ~"},
        {"backslash doubled", "a\\b", "a\\\\b"},
        {"an escape typed by the device", "\\x1b", "\\\\x1b"},
        {"UTF-8 letters kept", "Ger\xc3\xa4t", "Ger\xc3\xa4t"},
        {"Latin-1 letters kept", "Pr\xfc" "f", "Pr\xc3\xbc" "f"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(EscapeControlCharacters(DeviceTextToQString(row.bytes)).toUtf8().toStdString(), row.shown);
    }
}

// Reads the escaped form back; the test's own reader, so that "unambiguous" is checked, not assumed.
std::optional<QString> Unescape(const QString& shown)
{
    QString text;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (shown[i] != u'\\') {
            text += shown[i];
            continue;
        }
        if (i + 1 < shown.size() && shown[i + 1] == u'\\') {
            text += u'\\';
            i += 1;
        } else if (i + 3 < shown.size() && shown[i + 1] == u'x') {
            bool ok = false;
            const uint code = shown.mid(i + 2, 2).toUInt(&ok, 16);
            if (!ok)
                return std::nullopt;
            text += QChar(char16_t(code));
            i += 3;
        } else {
            return std::nullopt;
        }
    }
    return text;
}

TEST(DeviceText, EscapingEveryCharacterIsVisibleAndReadsBack)
{
    QString all;
    for (char16_t c = 0; c < 0x200; ++c)
        all += QChar(c);
    all += QStringLiteral("\\x41\\\\");
    const QString shown = EscapeControlCharacters(all);
    for (const QChar c : shown)
        EXPECT_FALSE(IsControlCharacter(c.unicode())) << int(c.unicode());
    EXPECT_EQ(Unescape(shown), std::optional<QString>(all));
}

TEST(DeviceText, JsonStringsEscapeEveryControlCharacter)
{
    const struct {
        const char* name;
        QString text;
        QByteArray json;
    } rows[] = {
        {"plain", QStringLiteral("MORV-100"), "\"MORV-100\""},
        {"quote and backslash", QStringLiteral("a\"b\\c"), "\"a\\\"b\\\\c\""},
        {"C0", QStringLiteral("\x1b[2J\n"), "\"\\u001b[2J\\n\""},
        {"DEL", QString(QChar(0x7F)), "\"\\u007f\""},
        {"C1", QString(QChar(0x9B)) + QChar(0x85), "\"\\u009b\\u0085\""},
        {"Latin-1 above C1 stays", QString(QChar(0xE4)), "\"\xC3\xA4\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(JsonString(row.text), row.json);
    }
    EXPECT_EQ(JsonObjectLine({{"mac", QStringLiteral("02")}, {"link", QString()}}), "{\"mac\":\"02\",\"link\":\"\"}\n");
}

} // namespace
} // namespace morv
