// SPDX-License-Identifier: Apache-2.0
#include "protocol/devicetext.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace morv {
namespace {

// Checks how texts pass between devices, the screen and exported files: typed text to Latin-1
// bytes, device bytes to QString, and from there to the escaped, JSON and CSV forms. Most tests
// send a table of named rows through one function and compare the exact result, with SCOPED_TRACE
// naming the row that fails. Others walk whole ranges of bytes or characters, so that a gap
// between hand-picked rows cannot hide a loss. Unescape is the reverse of EscapeControlCharacters
// and serves the read-back test. The tests share no state and may run in any order.
TEST(DeviceText, TypedTextIsSentAsLatin1OrRefused)
{
    struct Row {
        const char* name;
        QString typed;
        std::optional<std::string> bytes;
    };
    // The row with a NUL gives its length, 4, on both sides; without it the literal would end
    // after "a". U+00FF is the last character that fits and U+0100 the first refused. The
    // character beyond U+FFFF is held as the surrogates 0xD83D and 0xDD11, both above 0xFF, so the
    // first of them already refuses the text.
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
        // Compares optionals, so an empty text, which gives an empty string, stays distinct from a
        // refused one, which gives nullopt.
        EXPECT_EQ(Latin1DeviceText(row.typed), row.bytes);
    }
}

// The choice is made for the whole text: a single invalid sequence makes every byte of it read as
// Latin-1, also those that would be valid UTF-8 by themselves.
TEST(DeviceText, Utf8WhenValidElseLatin1ByteForByte)
{
    struct Row {
        const char* name;
        std::string bytes;
        QString shown;
    };
    // Literals are split before "e" because a hexadecimal escape takes in every hex digit that
    // follows: "\x9Fe" would be one escape. In the cut sequence 0xC3 lacks its second byte, so the
    // text falls back to Latin-1 and shows U+00C3. The byte-order mark must come out as U+FEFF; a
    // decoder without ConvertInitialBom would drop it.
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

// The ascending bytes cannot be valid UTF-8, since 0x80 follows 0x7F and is a continuation byte
// with no lead byte. The whole string therefore takes the Latin-1 path, where each byte becomes
// the character of the same value.
TEST(DeviceText, EveryByteValueSurvivesAsLatin1)
{
    std::string all;
    // The counter is an int because an 8-bit one would wrap before reaching 256 and the loop would
    // not end.
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const QString shown = DeviceTextToQString(all);
    // 255 characters for 255 bytes shows that no two bytes were joined into one character.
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
    // The byte 0x9B alone is invalid UTF-8 and becomes U+009B through Latin-1, while 0xC2 0x9B
    // decodes to the same character; both must show as \x9b. A device that types the four
    // characters \x1b gets its backslash doubled, which keeps it apart from a real ESC, shown with
    // one backslash. The row of neighbours holds U+200D, U+202F, U+2065, U+206A and U+061B, each
    // just outside a range that is escaped.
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
        {"vertical tab, form feed, FS GS RS", "a\x0b\x0c\x1c\x1d\x1e" "b", "a\\x0b\\x0c\\x1c\\x1d\\x1eb"},
        {"NEL as UTF-8", "a\xc2\x85" "b", "a\\x85b"},
        {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9" "c", "a\\u2028b\\u2029c"},
        {"right-to-left override", "rlo\xe2\x80\xaetxt.exe", "rlo\\u202etxt.exe"},
        {"every bidirectional control",
         "\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae"
         "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9\xd8\x9c",
         "\\u200e\\u200f\\u202a\\u202b\\u202c\\u202d\\u202e\\u2066\\u2067\\u2068\\u2069\\u061c"},
        {"neighbours of the controls kept", "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b",
         "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b"},
        {"an escape of a layout control typed by the device", "\\u202e", "\\\\u202e"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Decodes first and escapes second, since the escaping works on characters: run on raw
        // bytes it would take the continuation bytes of UTF-8 letters for C1 controls.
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
        // A backslash at the very end has no kind; the null character stands in, matches no escape
        // and leads to nullopt below.
        const QChar kind = i + 1 < shown.size() ? shown[i + 1] : QChar();
        if (kind == u'\\') {
            text += u'\\';
            // Skips the second backslash; the loop's own increment skips the first.
            i += 1;
            continue;
        }
        const int digits = kind == u'x' ? 2 : kind == u'u' ? 4 : 0;
        // An escape takes 2 + digits characters from i. For \x1b at i = 0 that is 4, which fits a
        // text of 4; the cut form \x1 has only 3 and is refused.
        if (digits == 0 || i + 2 + digits > shown.size())
            return std::nullopt;
        bool ok = false;
        const uint code = shown.mid(i + 2, digits).toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        text += QChar(char16_t(code));
        i += 1 + digits;
    }
    return text;
}

TEST(DeviceText, EscapingEveryCharacterIsVisibleAndReadsBack)
{
    // The three ranges cover C0, DEL, C1 and all layout controls, together with ordinary
    // characters around them.
    QString all;
    for (char16_t c = 0; c < 0x200; ++c)
        all += QChar(c);
    for (char16_t c = 0x600; c < 0x620; ++c)
        all += QChar(c);
    for (char16_t c = 0x2000; c < 0x2070; ++c)
        all += QChar(c);
    // Adds text that already looks like escapes. It must read back as typed, so \x41 must not turn
    // into the letter A.
    all += QStringLiteral("\\x41\\u202e\\\\");
    const QString shown = EscapeControlCharacters(all);
    for (const QChar c : shown) {
        EXPECT_FALSE(IsControlCharacter(c.unicode())) << int(c.unicode());
        EXPECT_FALSE(IsLayoutControl(c.unicode())) << int(c.unicode());
    }
    // Equality with the input shows that the escaped form lost nothing; a malformed escape would
    // give nullopt and fail here too.
    EXPECT_EQ(Unescape(shown), std::optional<QString>(all));
}

// Which characters count as layout controls, at the edges of each range.
TEST(DeviceText, LayoutControlsAreTheSeparatorsAndTheBidirectionalControls)
{
    const char16_t controls[] = {0x061C, 0x200E, 0x200F, 0x2028, 0x2029, 0x202A, 0x202E, 0x2066, 0x2069};
    // U+0085 ends a line as well, but it belongs to IsControlCharacter and is shown as \x85, so it
    // must not count as a layout control.
    const char16_t others[] = {0x061B, 0x061D, 0x200D, 0x2010, 0x2027, 0x202F, 0x2065, 0x206A, 0x0085, u'a'};
    for (const char16_t c : controls)
        EXPECT_TRUE(IsLayoutControl(c)) << int(c);
    for (const char16_t c : others)
        EXPECT_FALSE(IsLayoutControl(c)) << int(c);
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
        {"layout controls", QString::fromUtf8("rlo\u202Etxt\u2028\u2066\u061C"), "\"rlo\\u202etxt\\u2028\\u2066\\u061c\""},
        {"other characters beyond Latin-1 stay", QString::fromUtf8("\u20AC\u200D"), "\"\xE2\x82\xAC\xE2\x80\x8D\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(JsonString(row.text), row.json);
    }
    // "mac" before "link" is the order given; a QJsonObject would sort its keys and put "link"
    // first. A null QString is written as an empty string.
    EXPECT_EQ(JsonObjectLine({{"mac", QStringLiteral("02")}, {"link", QString()}}), "{\"mac\":\"02\",\"link\":\"\"}\n");
}

// CSV as RFC 4180 writes it, and as a spreadsheet must not read it: a cell that begins with
// = + - @ TAB or CR gets a leading ' and stays text, quoted as any other cell would be.
TEST(DeviceText, CsvCellsAreQuotedWhereNeededAndNeverAFormula)
{
    // The leading ' goes in before the quoting, so it ends up inside the quotes: the HYPERLINK
    // cell starts with "'=. A tab alone needs no quotes, but a carriage return does, so that row
    // gets both. Only the first character decides about the ', which is why a=1+2-3@4 stays as it
    // is.
    const struct {
        const char* name;
        QString text;
        QByteArray cell;
    } rows[] = {
        {"plain", QStringLiteral("MORV-100"), "MORV-100"},
        {"empty", QString(), ""},
        {"comma", QStringLiteral("Hall 1, rack 2"), "\"Hall 1, rack 2\""},
        {"quotes doubled", QStringLiteral("the \"big\" one"), "\"the \"\"big\"\" one\""},
        {"line feed", QStringLiteral("two\nlines"), "\"two\nlines\""},
        {"UTF-8", QString::fromUtf8("Ger\xC3\xA4t \xC2\xB5"), "Ger\xC3\xA4t \xC2\xB5"},
        {"hyperlink formula", QStringLiteral("=HYPERLINK(\"http://x\",\"y\")"),
         "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"plus", QStringLiteral("+1+2"), "'+1+2"},
        {"minus", QStringLiteral("-2+3"), "'-2+3"},
        {"at", QStringLiteral("@SUM(A1:A9)"), "'@SUM(A1:A9)"},
        {"tab", QStringLiteral("\t=1"), "'\t=1"},
        {"carriage return", QStringLiteral("\r=1"), "\"'\r=1\""},
        {"only an equals sign", QStringLiteral("="), "'="},
        {"formula characters later stay", QStringLiteral("a=1+2-3@4"), "a=1+2-3@4"},
        {"a leading space is no formula", QStringLiteral(" =1"), " =1"},
        {"a leading quote stays one quote", QStringLiteral("'=1"), "'=1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CsvCell(row.text), row.cell);
    }
    // The empty cell leaves nothing between two commas, and the comma in "c,d" is quoted, so a
    // reader still counts four cells.
    EXPECT_EQ(CsvRecord({QStringLiteral("a"), QStringLiteral("=b"), QString(), QStringLiteral("c,d")}),
              "a,'=b,,\"c,d\"\r\n");
}

} // namespace
} // namespace morv
