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

} // namespace
} // namespace morv
