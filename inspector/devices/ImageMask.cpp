/*
 * Applies greyscale masks to images as inverse alpha, and builds the app icon's mask from the
 * "icon-mask" asset; maskUsingMaskImage forwards to maskImage.
 */
#include "inspector/devices/ImageMask.h"

#include "inspector/devices/ImageAssets.h"

#include <QPainter>

namespace tarvex {

QImage ImageMask::maskImage(const QImage &image, const QImage &mask)
{
    if (image.isNull() || mask.isNull())
        return image;

    QImage grey = mask.convertToFormat(QImage::Format_Grayscale8);
    if (grey.size() != image.size())
        grey = grey.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (grey.isNull())
        return image;

    // Non-premultiplied ARGB32, so only the alpha byte has to change.
    QImage result = image.convertToFormat(QImage::Format_ARGB32);
    if (result.isNull())
        return image;
    for (int y = 0; y < result.height(); ++y) {
        auto *pixels = reinterpret_cast<QRgb *>(result.scanLine(y));
        const uchar *samples = grey.constScanLine(y);
        for (int x = 0; x < result.width(); ++x) {
            // Alpha 255 with sample 0 stays 255, with sample 255 becomes 0, and with sample 128
            // becomes 255 × 127 / 255 = 127.
            const int alpha = qAlpha(pixels[x]) * (255 - samples[x]) / 255;
            pixels[x] = qRgba(qRed(pixels[x]), qGreen(pixels[x]), qBlue(pixels[x]), alpha);
        }
    }
    result.setDevicePixelRatio(image.devicePixelRatio());
    return result;
}

QImage ImageMask::iconMask()
{
    const QImage asset = ImageAssets::imageNamed(QStringLiteral("icon-mask"));
    if (asset.isNull())
        return {};
    QImage flat(asset.size(), QImage::Format_RGB32);
    // Filling with white first turns the asset's transparent parts white, which cuts the image
    // away there.
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, asset);
    painter.end();
    return flat.convertToFormat(QImage::Format_Grayscale8);
}

QImage maskUsingMaskImage(const QImage &image, const QImage &mask)
{
    return ImageMask::maskImage(image, mask);
}

} // namespace tarvex
