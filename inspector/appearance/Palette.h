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
};

} // namespace tarvex
