/*
 * Describes colour blending and channel writes as one comparable value, with factories for the
 * common cases.
 */
#pragma once

#include <vdr/gfx/types.hpp>

#include <array>
#include <cstdint>

namespace vdr::gfx {

struct ColorMode {
    enum class Blend : std::int32_t {
        ReverseSubtract = 0,
        Subtract = 1,
        Add = 2,
        Replace = 3,
    };

    Blend blend = Blend::Replace;
    // Used by every kind but Replace.
    BlendFactor srcFactor = BlendFactor::One;
    BlendFactor dstFactor = BlendFactor::Zero;
    std::array<float, 4> blendColor{0, 0, 0, 0};
    std::array<bool, 4> mask{true, true, true, true};

    // The blend stays Replace; the all-false mask is what stops colour writes.
    static ColorMode disabled() {
        ColorMode mode;
        mode.mask = {false, false, false, false};
        return mode;
    }
    static ColorMode unblended() { return {}; }
    // Expects colours premultiplied by alpha: a source of 0.5 with alpha 0.5 over 1.0 gives 0.5 +
    // 1.0 * (1 - 0.5) = 1.0.
    static ColorMode alphaBlended() {
        ColorMode mode;
        mode.blend = Blend::Add;
        mode.srcFactor = BlendFactor::One;
        mode.dstFactor = BlendFactor::OneMinusSrcAlpha;
        return mode;
    }
    friend bool operator==(const ColorMode&, const ColorMode&) = default;
};

}  // namespace vdr::gfx
