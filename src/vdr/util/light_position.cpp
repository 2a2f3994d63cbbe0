#include <vdr/util/light_position.hpp>

#include <cmath>

namespace vdr::style {

LightPosition::LightPosition(float radial_, float azimuthal_, float polar_)
    : radial(radial_), azimuthal(azimuthal_), polar(polar_) {
    // Single precision throughout, with pi as the nearest float.
    constexpr float pi = 3.1415927f;
    const float a = (azimuthal + 90.0f) * pi / 180.0f;
    const float p = polar * pi / 180.0f;
    x = radial * std::cos(a) * std::sin(p);
    y = radial * std::sin(a) * std::sin(p);
    z = radial * std::cos(p);
}

}  // namespace vdr::style
