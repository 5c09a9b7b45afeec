#pragma once

#include <QColor>

namespace tarvex {

// The seven colours the views draw in code. Each call builds the colour anew in sRGB.
struct Palette
{
    static QColor tarvex_navyColor();
    static QColor tarvex_darkNavyColor();
    static QColor tarvex_greenColor();
    static QColor tarvex_darkGreenColor();
    static QColor tarvex_redColor();
    static QColor tarvex_darkRedColor();
    static QColor tarvex_orangeColor();

    // Secondary text (a device row's bundle and device lines, the JSON outline's type column) is the
    // text colour of its view at this opacity, so that it follows a light or dark palette and selection.
    static constexpr float secondaryTextAlpha = 0.65f;

    // The background of a selected row in the device list and the request list: both keep the
    // unemphasised look, focused or not, a quiet tint of the list's text colour over its base (light
    // grey under a light palette, dark grey under a dark one), never the style's accent colour.
    static QColor selectionColor(const QColor &base, const QColor &text);
    static constexpr float selectionTint = 0.14f;

    // `base` moved by `amount` (0 to 1) toward `tint`: what `tint` at that opacity over `base` shows.
    static QColor mix(const QColor &base, const QColor &tint, float amount);
    // The contrast ratio of two colours by their relative luminance, from 1 (equal) to 21 (black on white).
    static double contrastRatio(const QColor &a, const QColor &b);
    // The colour to draw text of `color` in on `surface`. The palette's colours are made for light
    // surfaces and are kept there; on a dark surface a colour that does not stand out is replaced by its
    // lighter counterpart of the same hue, the first that reaches minimumContrast.
    static QColor readableColor(const QColor &color, const QColor &surface);
    static constexpr double minimumContrast = 4.5;
};

} // namespace tarvex
