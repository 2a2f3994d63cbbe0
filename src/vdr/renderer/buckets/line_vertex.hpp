#pragma once

#include <vdr/gfx/vertex_vector.hpp>

#include <array>
#include <cstdint>

namespace vdr {

// 8 bytes: "a_pos_normal" (position doubled, flags in the low bits) and "a_data"
// (extrude, direction and line distance).
struct LineVertex {
    std::array<std::int16_t, 2> posNormal{};
    std::array<std::uint8_t, 4> data{};
};
static_assert(sizeof(LineVertex) == 8);

using LineVertexVector = gfx::VertexVector<LineVertex>;

}  // namespace vdr
