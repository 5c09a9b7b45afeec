#pragma once

#include <QImage>
#include <QString>

namespace tarvex {

// The device rows' images by asset name ("icon-mask", "icon-shape", "icon-green", "icon-red"), read from
// ":/images/<name>" and rendered at the asset's own size. A null image for an unknown name.
struct ImageAssets
{
    static QImage imageNamed(const QString &name);
};

} // namespace tarvex
