// SPDX-License-Identifier: Apache-2.0
// The colours of marked rows: WCAG contrast computed as the standard defines it, and every marked
// row's text at AA contrast on its background under the default palette and a dark Fusion one.
#include "ui/RowColors.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <utility>

namespace morv {
namespace {

TEST(RowColors, ContrastFollowsTheWcagFormula)
{
    EXPECT_DOUBLE_EQ(ContrastRatio(Qt::black, Qt::white), 21.0);
    EXPECT_DOUBLE_EQ(ContrastRatio(Qt::white, Qt::black), 21.0);
    EXPECT_DOUBLE_EQ(ContrastRatio(QColor(120, 30, 200), QColor(120, 30, 200)), 1.0);
    // Known pairs: #767676 on white is the lightest grey at 4.5:1; #777777 just misses it.
    EXPECT_GE(ContrastRatio(QColor(0x76, 0x76, 0x76), Qt::white), 4.5);
    EXPECT_LT(ContrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.5);
    EXPECT_NEAR(RelativeLuminance(QColor(255, 0, 0)), 0.2126, 1e-9);
}

// Fusion's own palette (the style made for it is ours to delete).
QPalette FusionStandardPalette()
{
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion->standardPalette();
}

// A dark palette as Fusion users set it (Qt's own dark-palette example colours).
QPalette DarkFusionPalette()
{
    QPalette dark = FusionStandardPalette();
    dark.setColor(QPalette::Window, QColor(53, 53, 53));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(35, 35, 35));
    dark.setColor(QPalette::AlternateBase, QColor(53, 53, 53));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, QColor(53, 53, 53));
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, Qt::black);
    return dark;
}

TEST(RowColors, MarkedRowsKeepAaContrastOnLightAndDarkPalettes)
{
    const struct {
        const char* name;
        QPalette palette;
    } palettes[] = {
        {"default", QApplication::palette()},
        {"Fusion standard", FusionStandardPalette()},
        {"Fusion dark", DarkFusionPalette()},
    };
    const struct {
        const char* name;
        RowMark mark;
    } marks[] = {{"shared address (amber)", RowMark::Shared}, {"gone", RowMark::Gone}};
    for (const auto& palette : palettes) {
        for (const auto& mark : marks) {
            SCOPED_TRACE(std::string(palette.name) + ", " + mark.name);
            const RowColors colors = MarkedRowColors(mark.mark, palette.palette);
            const double contrast = ContrastRatio(colors.foreground, colors.background);
            std::printf("%-16s %-24s text %s on %s: %.2f:1\n", palette.name, mark.name,
                        qPrintable(colors.foreground.name()), qPrintable(colors.background.name()), contrast);
            EXPECT_GE(contrast, MarkedRowContrast);
            // A mark that is seen: the row differs from an ordinary one.
            const RowColors plain = MarkedRowColors(RowMark::None, palette.palette);
            EXPECT_TRUE(colors.foreground != plain.foreground || colors.background != plain.background);
        }
    }
    // The amber goes dark on a dark list, so a marked row does not glare among dark ones.
    EXPECT_LT(RelativeLuminance(MarkedRowColors(RowMark::Shared, DarkFusionPalette()).background), 0.18);
}

// Palettes whose own text is of low contrast on their base still get marked rows at AA.
TEST(RowColors, APaletteOfLowContrastStillGetsAaMarks)
{
    const std::pair<QColor, QColor> textOnBase[] = {
        {QColor(0xa0, 0xa0, 0xa0), QColor(0x20, 0x20, 0x20)},
        {QColor(0x60, 0x60, 0x60), QColor(0x20, 0x20, 0x20)}, // 2.4:1
        {QColor(0xb0, 0xb0, 0xb0), QColor(0xff, 0xff, 0xff)}, // 2.1:1
    };
    for (const auto& [text, base] : textOnBase) {
        SCOPED_TRACE(text.name().toStdString() + " on " + base.name().toStdString());
        QPalette palette;
        palette.setColor(QPalette::Base, base);
        palette.setColor(QPalette::Text, text);
        for (const RowMark mark : {RowMark::Shared, RowMark::Gone}) {
            const RowColors colors = MarkedRowColors(mark, palette);
            EXPECT_GE(ContrastRatio(colors.foreground, colors.background), MarkedRowContrast);
        }
    }
}

} // namespace
} // namespace morv

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
