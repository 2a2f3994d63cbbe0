#pragma once

#include <vdr/layout/placed_symbol.hpp>
#include <vdr/layout/placement_vertices.hpp>
#include <vdr/layout/size_at_zoom.hpp>
#include <vdr/util/geometry.hpp>
#include <vdr/util/mat4.hpp>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vdr {

class TransformState;

using PlanePoint = Point<float>;

struct PlaneProjection {
    PlanePoint point;
    float w = 0;
};

// Where the walk along the line ended, for the collision test of line labels.
struct GlyphTileDistance {
    float previousTileDistance = 0;
    float lastSegmentScreenDistance = 0;
};

struct GlyphOnLine {
    PlanePoint point;
    // Radians.
    float angle = 0;
    std::optional<GlyphTileDistance> tileDistance;
};

enum class LineFitResult : std::uint8_t { Fits, NoRoom, NeedsFlip, UseVertical };

// Tile units to the plane labels are laid out in: viewport pixels (y down), or
// the map plane scaled to pixels when the label is pitched with the map.
mat4 labelPlaneMatrix(const mat4& tileMatrix, bool pitchWithMap, bool rotateWithMap, const TransformState& state,
                      float pixelsToTileUnits);
// The label plane back to clip space, where the glyphs are drawn.
mat4 glyphPlaneMatrix(const mat4& tileMatrix, bool pitchWithMap, bool rotateWithMap, const TransformState& state,
                      float pixelsToTileUnits);

PlaneProjection projectToPlane(const PlanePoint& point, const mat4& matrix);
float sizeForSymbol(const SizeAtZoom& size, const PlacedSymbol& symbol);

void pushGlyphVertices(const PlanePoint& point, float angle, std::vector<SymbolDynamicVertex>& vertices);
void hideGlyphVertices(std::size_t glyphCount, std::vector<SymbolDynamicVertex>& vertices);

// Stands in for a line vertex behind the camera: a point along the segment far
// enough from the previous projected point.
PlanePoint truncatedSegmentPoint(const PlanePoint& previousTilePoint, const PlanePoint& currentTilePoint,
                                 const PlanePoint& previousProjected, float minimumLength, const mat4& matrix);

std::optional<GlyphOnLine> placeGlyphOnLine(float offsetX, float lineOffsetX, float lineOffsetY, bool flip,
                                            const PlanePoint& projectedAnchor, const PlanePoint& tileAnchor,
                                            std::uint32_t anchorSegment, const TilePointList& line,
                                            const std::vector<float>& tileDistances, const mat4& matrix,
                                            bool withTileDistance);

// The first and the last glyph of the label on its line.
std::optional<std::pair<GlyphOnLine, GlyphOnLine>> fitLabelEnds(float fontScale, float lineOffsetX, float lineOffsetY,
                                                                bool flip, const PlanePoint& projectedAnchor,
                                                                const PlanePoint& tileAnchor,
                                                                const PlacedSymbol& symbol, const mat4& matrix,
                                                                bool withTileDistance);

// Appends four dynamic vertices per glyph when the label fits.
LineFitResult placeGlyphsAlongLine(const PlacedSymbol& symbol, float fontSize, bool flip, bool keepUpright,
                                   const mat4& tileMatrix, const mat4& labelPlane, const mat4& glyphPlane,
                                   std::vector<SymbolDynamicVertex>& vertices, const PlanePoint& projectedAnchor,
                                   float aspectRatio);

// Rewrites the dynamic vertices of every line label of a buffer for the camera.
void reprojectLineSymbols(std::vector<SymbolDynamicVertex>& vertices, const std::vector<PlacedSymbol>& symbols,
                          const mat4& tileMatrix, bool pitchWithMap, bool rotateWithMap, bool keepUpright,
                          std::uint8_t tileCanonicalZ, const SizeAtZoom& size, const TransformState& state);

}  // namespace vdr
