/*
 * Loads the device images from Qt resources by name and keeps each result in a process-wide cache
 * behind a mutex, so every name is rendered at most once.
 */
#include "inspector/devices/ImageAssets.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QSvgRenderer>

static void initDeviceResources()
{
    Q_INIT_RESOURCE(devices);
}

namespace tarvex {

namespace {

QImage render(const QString &name)
{
    // Runs initDeviceResources once, on the first render; Q_INIT_RESOURCE has to be called outside
    // any namespace.
    static const bool initialised = (initDeviceResources(), true);
    Q_UNUSED(initialised);

    const QString path = QStringLiteral(":/images/") + name;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // A file containing "<svg" is rendered at its default size onto transparency; any other goes
    // to QImage::fromData.
    if (bytes.contains("<svg")) {
        QSvgRenderer renderer(bytes);
        if (!renderer.isValid())
            return {};
        QImage image(renderer.defaultSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        return image;
    }
    return QImage::fromData(bytes);
}

} // namespace

QImage ImageAssets::imageNamed(const QString &name)
{
    // Rendered once per name; QImage copies share their pixels.
    static QMutex mutex;
    static QHash<QString, QImage> cache;
    QMutexLocker locker(&mutex);
    auto it = cache.constFind(name);
    // A failed render caches a null image too, so a missing asset is not read again.
    if (it == cache.constEnd())
        it = cache.insert(name, render(name));
    return *it;
}

} // namespace tarvex
