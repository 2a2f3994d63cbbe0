#pragma once

#include <cstdint>
#include <vector>

namespace vdr {

// A run of a bucket's vertices and indices drawn in one call. Indices are
// relative to the vertex offset, so one segment holds at most 65,535 vertices.
struct DrawSegment {
    std::uint32_t vertexOffset = 0;
    std::uint32_t indexOffset = 0;
    std::uint32_t vertexLength = 0;
    std::uint32_t indexLength = 0;
    float sortKey = 0;

    friend bool operator==(const DrawSegment&, const DrawSegment&) = default;
};

using DrawSegmentList = std::vector<DrawSegment>;

// Segment-relative indices are 16-bit.
constexpr std::uint32_t maxSegmentVertices = 65535;

}  // namespace vdr
