#pragma once

#include <vdr/util/color.hpp>
#include <vdr/util/light_position.hpp>
#include <vdr/util/padding.hpp>

#include <array>
#include <cstddef>
#include <type_traits>
#include <vector>

namespace vdr::style {

// How a transition blends a prior value a into the target b by the eased
// fraction t. Numbers, colours (premultiplied components), paddings, fixed
// arrays and light positions blend; every other kind keeps the prior value
// until the transition ends.
inline float blendValues(float a, float b, float t) {
    return a + (b - a) * t;
}
inline double blendValues(double a, double b, float t) {
    return a + (b - a) * t;
}
inline Color blendValues(const Color& a, const Color& b, float t) {
    return {blendValues(a.r, b.r, t), blendValues(a.g, b.g, t), blendValues(a.b, b.b, t), blendValues(a.a, b.a, t)};
}
inline Padding blendValues(const Padding& a, const Padding& b, float t) {
    return {blendValues(a.top, b.top, t), blendValues(a.right, b.right, t), blendValues(a.bottom, b.bottom, t),
            blendValues(a.left, b.left, t)};
}
inline LightPosition blendValues(const LightPosition& a, const LightPosition& b, float t) {
    return {blendValues(a.radial, b.radial, t), blendValues(a.azimuthal, b.azimuthal, t),
            blendValues(a.polar, b.polar, t)};
}
template <typename T, std::size_t N>
std::array<T, N> blendValues(const std::array<T, N>& a, const std::array<T, N>& b, float t) {
    std::array<T, N> result;
    for (std::size_t i = 0; i < N; ++i)
        result[i] = blendValues(a[i], b[i], t);
    return result;
}
template <typename T>
T blendValues(const T& a, const T&, float) {
    return a;
}

}  // namespace vdr::style
