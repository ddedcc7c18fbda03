// SPDX-License-Identifier: Apache-2.0
#include "ui/RowColors.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace morv {

namespace {

double Linear(double channel)
{
    // The sRGB transfer function undone (WCAG 2's constants).
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

// `from` moved `amount` (0 to 1) of the way towards `to`.
QColor Mix(const QColor& from, const QColor& to, double amount)
{
    const auto mix = [amount](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * amount)); };
    return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()), mix(from.blue(), to.blue()));
}

bool IsDark(const QColor& colour)
{
    return RelativeLuminance(colour) < 0.18;
}

// The colour between `muted` and `text` nearest `muted` that keeps AA contrast on `background`;
// black or white, whichever reads better, when not even `text` does.
QColor MutedText(const QColor& text, const QColor& muted, const QColor& background)
{
    for (int step = 0; step <= 20; ++step) {
        const QColor candidate = Mix(muted, text, step / 20.0);
        if (ContrastRatio(candidate, background) >= MarkedRowContrast)
            return candidate;
    }
    const QColor black(0, 0, 0);
    const QColor white(255, 255, 255);
    return ContrastRatio(black, background) >= ContrastRatio(white, background) ? black : white;
}

} // namespace

double RelativeLuminance(const QColor& colour)
{
    const QColor rgb = colour.toRgb();
    return 0.2126 * Linear(rgb.redF()) + 0.7152 * Linear(rgb.greenF()) + 0.0722 * Linear(rgb.blueF());
}

double ContrastRatio(const QColor& a, const QColor& b)
{
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

RowColors MarkedRowColors(RowMark mark, const QPalette& palette)
{
    return MarkedRowColors(mark, palette.color(QPalette::Active, QPalette::Text),
                           palette.color(QPalette::Active, QPalette::Base));
}

RowColors MarkedRowColors(RowMark mark)
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return MarkedRowColors(mark, QGuiApplication::palette());
    return MarkedRowColors(mark, QColor(0, 0, 0), QColor(255, 255, 255));
}

RowColors MarkedRowColors(RowMark mark, const QColor& text, const QColor& base)
{
    const bool dark = IsDark(base);
    switch (mark) {
    case RowMark::Shared: {
        // A soft amber under near-black text on a light list; a deep amber under near-white text
        // on a dark one, so the row stands out without glaring. The text is not the palette's: a
        // light palette's text could be any dark colour, and amber must stay readable under it.
        const QColor amber = dark ? QColor(110, 72, 0) : QColor(255, 214, 140);
        const QColor onAmber = dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
        return {MutedText(onAmber, text, amber), amber};
    }
    case RowMark::Gone:
        // The list's own background; the text half-way to it, or as near the text as AA asks.
        return {MutedText(text, Mix(text, base, 0.5), base), base};
    case RowMark::None:
        break;
    }
    return {text, base};
}

} // namespace morv
