/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// The colours of a marked row of the device list, chosen against the palette the list is drawn
// with, so that a marked row's text keeps WCAG AA contrast (4.5:1) on a light palette and a dark
// one alike.
#include <QColor>

class QPalette;

namespace morv {

// Why a row is marked.
enum class RowMark {
    None,   // an ordinary row: the palette's own colours
    Shared, // its device shares its address with another listed device: amber
    Gone,   // its device no longer answers: muted text
};

struct RowColors {
    QColor foreground;
    QColor background;
};

// The least contrast a marked row's text keeps against its background (WCAG 2 level AA for
// normal text).
inline constexpr double MarkedRowContrast = 4.5;

// The text and background of a row marked `mark` in a list drawn with `palette` (its Text and
// Base colours). For RowMark::None: those two as they are.
RowColors MarkedRowColors(RowMark mark, const QPalette& palette);
// The same for a list whose text is `text` on `base`.
RowColors MarkedRowColors(RowMark mark, const QColor& text, const QColor& base);
// The colours of the application's palette; black on white where there is none (no GUI).
RowColors MarkedRowColors(RowMark mark);

// WCAG 2 relative luminance of `colour` (0 black to 1 white) and the contrast ratio of two
// colours (1 to 21), the lighter's luminance plus 0.05 over the darker's plus 0.05.
double RelativeLuminance(const QColor& colour);
double ContrastRatio(const QColor& a, const QColor& b);

} // namespace morv
