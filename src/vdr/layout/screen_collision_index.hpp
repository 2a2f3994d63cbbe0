#pragma once

#include <vdr/tile/cell_grid_index.hpp>
#include <vdr/tile/feature_index.hpp>
#include <vdr/util/map_mode.hpp>
#include <vdr/util/mat4.hpp>
#include <vdr/util/transform_state.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vdr {

class CollisionShape;
struct CollisionBox;
struct PlacedSymbol;

// One projected box or circle in padded screen pixels.
struct ScreenShape {
    enum Kind : std::uint8_t { Unused = 0, Box = 1, Circle = 2 };
    // Box: x1, y1, x2, y2. Circle: centre x, centre y, radius.
    std::array<float, 4> values{};
    std::uint8_t kind = Unused;

    std::array<float, 4> bounds() const;
};

// Corners in padded screen pixels.
struct ScreenRect {
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct TileEdgeCrossing {
    // 1: the top or bottom edge is crossed, 2: the left or right edge.
    std::uint8_t borders = 0;
    std::int32_t sectionLength = 0;
};

struct PlaceResult {
    bool placed = false;
    bool offscreen = false;
};

struct ScreenPlanePoint {
    float x = 0, y = 0;
};

using CollisionGroupPredicate = std::function<bool(const IndexedFeatureRef&)>;

// The screen-space collision test of one placement pass. Coordinates are
// padded screen pixels: the viewport grown by a margin on every side. Owned
// by its placement, on the render thread.
class ScreenCollisionIndex {
public:
    using Grid = CellGridIndex<IndexedFeatureRef>;

    ScreenCollisionIndex(const TransformState& state, MapMode mode);

    // Trades grid room with an index whose pass is over; both are left empty.
    void takeRoomOf(ScreenCollisionIndex& old);

    PlaceResult placeFeature(const CollisionShape& shape, const std::array<float, 2>& shift, const mat4& tileMatrix,
                             const mat4& labelPlaneMatrix, float textPixelRatio, const PlacedSymbol& symbol,
                             float scale, float fontSize, bool allowOverlap, bool pitchWithMap, bool collisionDebug,
                             const std::optional<ScreenRect>& avoidEdges,
                             const std::optional<CollisionGroupPredicate>& predicate,
                             std::vector<ScreenShape>& shapes) const;

    void insertFeature(const CollisionShape& shape, const std::vector<ScreenShape>& shapes, bool ignorePlacement,
                       std::uint32_t bucketInstanceID, std::uint16_t collisionGroupID);

    TileEdgeCrossing crossesTileEdge(const CollisionBox& box, const std::array<float, 2>& shift, const mat4& tileMatrix,
                                     float textPixelRatio, const ScreenRect& tileEdges) const;
    ScreenRect projectTileBoundaries(const mat4& tileMatrix) const;
    ScreenPlanePoint projectPoint(const mat4& tileMatrix, float x, float y) const;
    // The box's anchor and its perspective ratio.
    std::pair<ScreenPlanePoint, float> projectAnchor(const mat4& tileMatrix, const CollisionBox& box) const;
    ScreenRect projectBox(const mat4& tileMatrix, const std::array<float, 2>& shift, float textPixelRatio,
                          const CollisionBox& box) const;

    float getMargin() const { return margin; }
    const TransformState& getTransformState() const { return transformState; }
    const Grid& placed() const { return placedGrid; }
    const Grid& ignored() const { return ignoredGrid; }

private:
    bool isInsideGrid(float x1, float y1, float x2, float y2) const;
    bool isOffscreen(float x1, float y1, float x2, float y2) const;
    PlaceResult placeAlongLine(const CollisionShape& shape, const mat4& tileMatrix, const mat4& labelPlaneMatrix,
                               float textPixelRatio, const PlacedSymbol& symbol, float scale, float fontSize,
                               bool allowOverlap, bool pitchWithMap, bool collisionDebug,
                               const std::optional<ScreenRect>& avoidEdges,
                               const std::optional<CollisionGroupPredicate>& predicate,
                               std::vector<ScreenShape>& shapes) const;

    TransformState transformState;
    float margin;
    Grid placedGrid;
    Grid ignoredGrid;
    float screenRight;
    float screenBottom;
    float gridRight;
    float gridBottom;
    float pitchScale;
};

}  // namespace vdr
