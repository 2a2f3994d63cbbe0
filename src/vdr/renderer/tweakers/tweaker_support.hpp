#pragma once

#include <vdr/style/possibly_evaluated_value.hpp>
#include <vdr/util/color.hpp>
#include <vdr/util/mat4.hpp>

#include <array>
#include <cstddef>

namespace vdr {

class PaintValueBinderBase;
namespace gfx {
class Drawable;
}  // namespace gfx

// The binder's interpolation factor at the zoom; 0 without a binder.
float binderFactor(const PaintValueBinderBase* binder, float zoom);
// The width and height of the drawable's texture in the slot; zeros without one.
std::array<float, 2> textureSizeOf(const gfx::Drawable& drawable, std::size_t slot);

// Matrices are computed in double and handed to the shaders as floats.
inline std::array<float, 16> toFloatMatrix(const mat4& matrix) {
    std::array<float, 16> out{};
    for (std::size_t i = 0; i < 16; ++i)
        out[i] = static_cast<float>(matrix[i]);
    return out;
}

inline std::array<float, 4> toArray(const Color& c) {
    return {c.r, c.g, c.b, c.a};
}

template <typename T, typename E>
T constantOr(const style::PossiblyEvaluatedValue<T, E>& value, const T& otherwise) {
    return value.constantOr(otherwise);
}

}  // namespace vdr
