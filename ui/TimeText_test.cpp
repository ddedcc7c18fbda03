// SPDX-License-Identifier: Apache-2.0
#include "ui/MorvDiag.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace morv {
namespace {

// Log lines end with the time of day in the user's long time format, without a time zone.
TEST(TimeText, LongTimeFormatWithoutTheZone)
{
    struct Row {
        QLocale::Language language;
        QLocale::Territory territory;
        const char* expected;
    };
    const Row rows[] = {
        {QLocale::C, QLocale::AnyTerritory, "14:05:09"},
        {QLocale::German, QLocale::Germany, "14:05:09"},
        {QLocale::English, QLocale::UnitedStates, "2:05:09\u202fPM"},
    };
    for (const Row& row : rows) {
        const QLocale locale(row.language, row.territory);
        SCOPED_TRACE(locale.name().toStdString());
        QLocale::setDefault(locale);
        const QString text = TTheMorv::TimeText(QTime(14, 5, 9));
        // The long format's own spaces may be plain or narrow; compare them alike.
        QString normalized = text;
        normalized.replace(QChar(0x202F), QLatin1Char(' '));
        QString expected = QString::fromUtf8(row.expected);
        expected.replace(QChar(0x202F), QLatin1Char(' '));
        EXPECT_EQ(normalized, expected);
    }
    QLocale::setDefault(QLocale::system());
}

} // namespace
} // namespace morv
