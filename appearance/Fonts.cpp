#include "appearance/Fonts.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QSet>
#include <QThread>

#include <utility>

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
    static const QStringList families = QFontDatabase::families();
    return families.contains(family, Qt::CaseInsensitive);
}

// The first text drawn in a font loads its face, builds its shaping plan and renders its glyphs,
// several milliseconds each time. The window makes its fonts when it is built, before any device is
// heard, so that is when this is done, rather than in the first paint of a flood's first rows.
void prepare(const QFont &font, const QString &faceName, double size)
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread())
        return;
    // Called on every font made, some of them in paints: the key costs no allocation.
    static QSet<std::pair<QString, double>> prepared;
    const std::pair<QString, double> key {faceName, size};
    if (prepared.contains(key))
        return;
    prepared.insert(key);
    static const QString sample = QStringLiteral("GET POST PUT DELETE https://api.example.com/v1/items?page=2 "
                                                 "200 OK 404 12:34:56 AM 0.25 s 1,024 ms {\"key\": [true]}");
    QImage image(256, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(font);
    painter.drawText(QPointF(0, QFontMetricsF(font).ascent()), sample);
}

} // namespace

double Fonts::qtPointSize(double layoutPoints)
{
    double dpi = 96.0;
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        if (QScreen *screen = app->primaryScreen())
            dpi = screen->logicalDotsPerInchY();
    }
    return layoutPoints * 72.0 / dpi;
}

QFont Fonts::fontWithName(const QString &faceName, double size)
{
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
    prepare(font, faceName, size);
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
