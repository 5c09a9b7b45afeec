#pragma once

#include <QFont>
#include <QString>

namespace tarvex {

// The three faces of the window's styled texts, and the monospaced face of body text. Sizes are in
// points as the layouts give them: one point is one logical pixel, as on the desktop these layouts were
// drawn for, so a 13-point face is 13 logical pixels high whatever the screen's DPI setting.
struct Fonts
{
    static QFont tarvex_standardFontOfSize(double size); // "HelveticaNeue", else Inter Regular
    static QFont tarvex_mediumFontOfSize(double size); // "HelveticaNeue-Medium", else Inter Medium
    static QFont tarvex_lightFontOfSize(double size); // "HelveticaNeue-Light", else Inter Light
    static QFont monospacedFontOfSize(double size); // "Monaco", else DejaVu Sans Mono

    // A face by its PostScript-style name ("HelveticaNeue-Medium", "Monaco"), with the fallbacks above;
    // an unknown name gives the application's default family at that size.
    static QFont fontWithName(const QString &faceName, double size);

    // Point size of the layouts to the QFont point size that draws it as that many logical pixels.
    static double qtPointSize(double layoutPoints);
};

} // namespace tarvex
