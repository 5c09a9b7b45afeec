#pragma once

#include <QImage>

namespace tarvex {

// Cuts an image to the shape of a greyscale mask: each mask sample is an inverse alpha (black shows the
// image, white cuts it away, grey in between), and a mask of another pixel size is stretched to the
// image's without interpolation. The result keeps the image's pixel size and device pixel ratio.
// A null image or a null mask gives the image back unchanged.
struct ImageMask
{
    static QImage maskImage(const QImage &image, const QImage &mask);
    // The asset "icon-mask" as a greyscale mask: transparent parts count as white (cut away).
    static QImage iconMask();
};

// The instance form: the image masked by the mask.
QImage maskUsingMaskImage(const QImage &image, const QImage &mask);

} // namespace tarvex
