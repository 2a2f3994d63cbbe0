#pragma once

#include <vdr/util/tile_geometry.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace vdr {

// Where a label sits in tile units, with the direction of the segment it lies on.
struct LabelAnchor {
    float x = 0;
    float y = 0;
    // Radians, atan2 of the segment's dy and dx.
    float angle = 0;
    // The index of the segment's first point; none off a line.
    std::optional<std::uint32_t> segment;
};
using LabelAnchors = std::vector<LabelAnchor>;

float lineLength(const TilePointList& line);

// Anchors repeated along the line at the spacing (layout pixels; box scale turns
// them into tile units), skipping those whose label would run off the line or
// bend by more than maxAngle (radians) within a window of glyphs.
LabelAnchors findLineAnchors(const TilePointList& line, float spacing, float maxAngle, float textLeft, float textRight,
                             float iconLeft, float iconRight, float glyphSize, float boxScale, float overscaling);

std::optional<LabelAnchor> centerLineAnchor(const TilePointList& line, float maxAngle, float textLeft, float textRight,
                                            float iconLeft, float iconRight, float glyphSize, float boxScale);

bool lineAngleWithinLimit(const TilePointList& line, const LabelAnchor& anchor, float labelLength, float windowSize,
                          float maxAngle);

}  // namespace vdr
