#include "protocol/devicetext.h"

#include <gtest/gtest.h>

#include <string>

namespace morv {
namespace {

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
