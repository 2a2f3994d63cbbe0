#pragma once

#include <cstdint>

namespace vdr {

// The passes a drawable, a render layer or a frame takes part in, as bits.
enum class RenderPass : std::uint8_t {
    None = 0,
    Opaque = 1,
    Translucent = 2,
    Pass3D = 4,
};

constexpr RenderPass operator|(RenderPass a, RenderPass b) {
    return static_cast<RenderPass>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool contains(RenderPass set, RenderPass pass) {
    return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(pass)) != 0;
}

}  // namespace vdr
