/*
 * Holds the fixed sRGB colours and the colour arithmetic the views share. contrastRatio compares
 * relative luminance computed from linearised channels. readableColor mixes a colour toward white
 * in steps until it reaches minimumContrast.
 */
#include "appearance/Palette.h"

#include <algorithm>
#include <cmath>

namespace tarvex {

namespace {

double linear(float channel)
{
    // Undoes the sRGB transfer curve: a linear segment below 0.04045, a 2.4 power above it.
    return channel <= 0.04045f ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &color)
{
    const QColor rgb = color.toRgb();
    // Luminance runs from 0 for black to 1 for white.
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

QColor srgb(double red, double green, double blue)
{
    return QColor::fromRgbF(float(red), float(green), float(blue), 1.0f);
}
} // namespace

QColor Palette::tarvex_navyColor()
{
    return srgb(0.3465, 0.4938, 0.6586);
}
QColor Palette::tarvex_darkNavyColor()
{
    return srgb(0.1521, 0.3023, 0.4644);
}
QColor Palette::tarvex_greenColor()
{
    return srgb(0.161, 0.5213, 0.1337);
}
QColor Palette::tarvex_darkGreenColor()
{
    return srgb(0.1456, 0.3688, 0.1337);
}
QColor Palette::tarvex_redColor()
{
    return srgb(0.7586, 0.2219, 0.1693);
}
QColor Palette::tarvex_darkRedColor()
{
    return srgb(0.521, 0.243, 0.392);
}
QColor Palette::tarvex_orangeColor()
{
    return srgb(0.771, 0.3702, 0.0308);
}

QColor Palette::mix(const QColor &base, const QColor &tint, float amount)
{
    const QColor from = base.toRgb();
    const QColor to = tint.toRgb();
    // Interpolates the encoded channels, not linear light; alpha is always the base's.
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * amount,
        from.greenF() + (to.greenF() - from.greenF()) * amount, from.blueF() + (to.blueF() - from.blueF()) * amount,
        from.alphaF());
}

QColor Palette::selectionColor(const QColor &base, const QColor &text)
{
    return mix(base, text, selectionTint);
}

double Palette::contrastRatio(const QColor &a, const QColor &b)
{
    const double first = luminance(a);
    const double second = luminance(b);
    // The +0.05 keeps black finite: black against white gives 1.05 / 0.05 = 21.
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor Palette::readableColor(const QColor &color, const QColor &surface)
{
    // A surface of luminance 0.18 or more counts as light, and the colour is kept there even when
    // its contrast is low.
    if (luminance(surface) >= 0.18 || contrastRatio(color, surface) >= minimumContrast)
        return color;
    QColor lighter = color;
    // If no step reaches the target, the loop ends at step 20, which is white with the colour's
    // alpha.
    for (int step = 1; step <= 20; ++step) {
        lighter = mix(color, Qt::white, float(step) / 20.0f);
        if (contrastRatio(lighter, surface) >= minimumContrast)
            break;
    }
    return lighter;
}

} // namespace tarvex
