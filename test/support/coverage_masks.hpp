#pragma once

#include <QImage>

#include <cstddef>

namespace vdr::test {

// Intersection over union of two pixel classes, one taken from each image.
template <typename InA, typename InB>
double maskIntersectionOverUnion(const QImage& a, const QImage& b, InA inA, InB inB) {
    std::size_t both = 0;
    std::size_t either = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const bool pa = inA(a.pixel(x, y));
            const bool pb = inB(b.pixel(x, y));
            both += pa && pb;
            either += pa || pb;
        }
    }
    return either == 0 ? 1.0 : double(both) / double(either);
}

// Coverage masks: a pixel counts when its alpha passes half.
inline double intersectionOverUnion(const QImage& a, const QImage& b) {
    const auto covered = [](QRgb p) { return qAlpha(p) > 127; };
    return maskIntersectionOverUnion(a, b, covered, covered);
}

}  // namespace vdr::test
