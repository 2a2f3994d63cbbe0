#pragma once

#include <cstdint>
#include <vector>

namespace vdr::gfx {

// A run of vertices and indices drawn by one draw call, as buckets and render
// layers describe it to a drawable builder; lengths count vertices and indices.
struct Segment {
    std::uint32_t vertexOffset = 0;
    std::uint32_t indexOffset = 0;
    std::uint32_t vertexLength = 0;
    std::uint32_t indexLength = 0;
    float sortKey = 0;

    friend bool operator==(const Segment&, const Segment&) = default;
};
using SegmentVector = std::vector<Segment>;

}  // namespace vdr::gfx
