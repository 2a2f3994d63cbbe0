#pragma once

#include <vdr/gfx/segment.hpp>

#include <cstdint>
#include <vector>

namespace vdr {

// A run of a bucket's vertices and indices drawn in one call. Indices are
// relative to the vertex offset, so one segment holds at most 65,535 vertices.
using DrawSegment = gfx::Segment;
using DrawSegmentList = gfx::SegmentVector;

// Segment-relative indices are 16-bit.
constexpr std::uint32_t maxSegmentVertices = 65535;

}  // namespace vdr
