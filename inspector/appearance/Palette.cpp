/*
 * Builds each named colour from fixed sRGB components at full opacity, making a new QColor on
 * every call rather than keeping shared instances.
 */
#include "inspector/appearance/Palette.h"

namespace tarvex {

namespace {
// Components are given as doubles and narrowed to float for QColor::fromRgbF.
QColor srgb(double red, double green, double blue)
{
    return QColor::fromRgbF(float(red), float(green), float(blue), 1.0f);
}
} // namespace

QColor Palette::tarvex_navyColor() { return srgb(0.3465, 0.4938, 0.6586); }
QColor Palette::tarvex_darkNavyColor() { return srgb(0.1521, 0.3023, 0.4644); }
QColor Palette::tarvex_greenColor() { return srgb(0.161, 0.5213, 0.1337); }
QColor Palette::tarvex_darkGreenColor() { return srgb(0.1456, 0.3688, 0.1337); }
QColor Palette::tarvex_redColor() { return srgb(0.7586, 0.2219, 0.1693); }
QColor Palette::tarvex_darkRedColor() { return srgb(0.521, 0.243, 0.392); }
QColor Palette::tarvex_orangeColor() { return srgb(0.771, 0.3702, 0.0308); }

} // namespace tarvex
