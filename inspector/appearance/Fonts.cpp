/*
 * Builds the views' fonts from a small table of face names, each naming a preferred family, a
 * weight and a fallback family used when the preferred one is not installed. Sizes come in as
 * layout points and are turned into Qt point sizes through the primary screen's logical DPI.
 */
#include "inspector/appearance/Fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

namespace tarvex {

namespace {

struct Face
{
    const char *name;
    const char *family;
    QFont::Weight weight;
    const char *fallbackFamily;
};

constexpr Face kFaces[] = {
    {"HelveticaNeue", "Helvetica Neue", QFont::Normal, "Inter"},
    {"HelveticaNeue-Medium", "Helvetica Neue", QFont::Medium, "Inter"},
    {"HelveticaNeue-Light", "Helvetica Neue", QFont::Light, "Inter"},
    {"Monaco", "Monaco", QFont::Normal, "DejaVu Sans Mono"},
};

bool familyInstalled(const QString &family)
{
    // The family list is read on the first call and reused for every later one.
    static const QStringList families = QFontDatabase::families();
    return families.contains(family, Qt::CaseInsensitive);
}

} // namespace

double Fonts::qtPointSize(double layoutPoints)
{
    // 96 DPI is used when there is no GUI application or no primary screen.
    double dpi = 96.0;
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        if (QScreen *screen = app->primaryScreen())
            dpi = screen->logicalDotsPerInchY();
    }
    // Example: 13 layout points on a 96 DPI screen give 13 × 72 / 96 = 9.75 points, while at 72
    // DPI they stay 13.
    return layoutPoints * 72.0 / dpi;
}

QFont Fonts::fontWithName(const QString &faceName, double size)
{
    // A name missing from the table leaves the default font, so only its size is set.
    QFont font;
    for (const Face &face : kFaces) {
        if (faceName != QLatin1String(face.name))
            continue;
        const QString family = familyInstalled(QLatin1String(face.family)) ? QLatin1String(face.family)
                                                                           : QLatin1String(face.fallbackFamily);
        font = QFont(family);
        font.setWeight(face.weight);
        if (QLatin1String(face.name) == QLatin1String("Monaco"))
            font.setStyleHint(QFont::Monospace);
        break;
    }
    font.setPointSizeF(qtPointSize(size));
    return font;
}

QFont Fonts::tarvex_standardFontOfSize(double size)
{
    return fontWithName(QStringLiteral("HelveticaNeue"), size);
}

QFont Fonts::tarvex_mediumFontOfSize(double size)
{
    return fontWithName(QStringLiteral("HelveticaNeue-Medium"), size);
}

QFont Fonts::tarvex_lightFontOfSize(double size)
{
    return fontWithName(QStringLiteral("HelveticaNeue-Light"), size);
}

QFont Fonts::monospacedFontOfSize(double size)
{
    return fontWithName(QStringLiteral("Monaco"), size);
}

} // namespace tarvex
