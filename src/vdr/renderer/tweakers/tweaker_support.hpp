#pragma once

#include <vdr/style/possibly_evaluated_value.hpp>
#include <vdr/util/color.hpp>
#include <vdr/util/mat4.hpp>

#include <array>

namespace vdr {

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
