#pragma once

#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace vdr::test {

// The shares of a picture of the bundled map in its style's ocean colour and in any of its
// country colours: a map drawn shows both, a black or empty picture neither.
struct BundledMapShares {
    double ocean = 0;
    double land = 0;
};

inline BundledMapShares bundledMapSharesOf(const QImage& picture) {
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const auto near = [](QRgb pixel, QRgb colour) {
        return std::abs(qRed(pixel) - qRed(colour)) <= 6 && std::abs(qGreen(pixel) - qGreen(colour)) <= 6 &&
               std::abs(qBlue(pixel) - qBlue(colour)) <= 6;
    };
    const QRgb ocean = qRgb(0xa9, 0xcf, 0xe6);
    const QRgb land[] = {qRgb(0xf3, 0xe3, 0xb5), qRgb(0xd9, 0xe8, 0xb8), qRgb(0xf5, 0xcf, 0xa9), qRgb(0xe3, 0xc9, 0xe6),
                         qRgb(0xc9, 0xe0, 0xd8), qRgb(0xf2, 0xd0, 0xc4), qRgb(0xe8, 0xe4, 0xd0)};
    long oceanPixels = 0;
    long landPixels = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (near(pixel, ocean)) {
                ++oceanPixels;
            } else if (std::any_of(std::begin(land), std::end(land), [&](QRgb c) { return near(pixel, c); })) {
                ++landPixels;
            }
        }
    }
    const double all = double(image.width()) * image.height();
    return {all > 0 ? oceanPixels / all : 0, all > 0 ? landPixels / all : 0};
}

}  // namespace vdr::test
