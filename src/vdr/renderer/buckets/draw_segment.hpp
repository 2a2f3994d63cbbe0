#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vdr {

// A run of indices drawn in one call. Indices in the run are relative to
// vertexOffset, so one segment never addresses more than 65,535 vertices.
struct DrawSegment {
    std::uint32_t vertexOffset = 0;
    std::uint32_t indexOffset = 0;
    std::uint32_t vertexLength = 0;
    std::uint32_t indexLength = 0;
    // Per-segment draw state a backend may attach; buckets leave it empty.
    std::map<std::string, std::uint32_t> drawState;
    float sortKey = 0;
};

using DrawSegmentList = std::vector<DrawSegment>;

// Segment-relative indices are 16-bit.
constexpr std::uint32_t maxSegmentVertices = 65535;

}  // namespace vdr
