#pragma once

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QRect>

#include <algorithm>
#include <cmath>

namespace tarvex::test {

// A dark colour scheme as qt6ct or KDE's Breeze Dark set it on Fusion.
inline QPalette darkPalette()
{
    QPalette palette;
    const QColor window(0x2a, 0x2e, 0x32);
    const QColor base(0x1b, 0x1e, 0x20);
    const QColor text(0xfc, 0xfc, 0xfc);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::AlternateBase, window);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Button, QColor(0x31, 0x36, 0x3b));
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
        palette.setColor(group, QPalette::HighlightedText, text);
        palette.setColor(group, QPalette::PlaceholderText, QColor(0xa1, 0xa9, 0xb1));
    }
    return palette;
}

// Sets the application palette for the life of the object, then restores the style's own.
class ScopedPalette
{
public:
    explicit ScopedPalette(const QPalette &palette)
        : m_previous(QApplication::palette())
    {
        QApplication::setPalette(palette);
    }
    ~ScopedPalette() { QApplication::setPalette(m_previous); }
    ScopedPalette(const ScopedPalette &) = delete;
    ScopedPalette &operator=(const ScopedPalette &) = delete;

private:
    QPalette m_previous;
};

// The contrast ratio of two colours by their relative luminance (1 for equal colours, 21 for black on white).
inline double contrast(const QColor &a, const QColor &b)
{
    auto luminance = [](const QColor &color) {
        auto linear = [](float c) { return c <= 0.04045f ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        const QColor rgb = color.toRgb();
        return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
    };
    const double first = luminance(a);
    const double second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

// The highest contrast that any pixel inside `area` has against `background`: the ink of a text drawn
// there, anti-aliased edges aside.
inline double strongestContrast(const QImage &image, const QRect &area, const QColor &background)
{
    double best = 1.0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            best = std::max(best, contrast(image.pixelColor(x, y), background));
    }
    return best;
}

} // namespace tarvex::test
