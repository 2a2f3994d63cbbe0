/*
 * Decides whether a label fits on screen among those already placed. Boxes and circles are
 * projected from tile units to screen pixels, shifted by a margin so that labels just outside the
 * viewport still take part. Placing a feature only tests its shapes and hands them back; it
 * changes neither grid. The caller must insert the accepted shapes before it tests the next
 * feature, or later labels will not see them. Placement tests read only placedGrid, so shapes put
 * in ignoredGrid block nothing here.
 */
#include <vdr/layout/screen_collision_index.hpp>

#include <vdr/layout/collision_shape.hpp>
#include <vdr/layout/label_plane_projection.hpp>
#include <vdr/layout/placed_symbol.hpp>

#include <algorithm>
#include <cmath>

namespace vdr {

namespace {

// The width in pixels of the band kept around the viewport; a pitched map gets twice the band of a
// flat one.
float marginFor(const TransformState& state, MapMode mode) {
    if (mode == MapMode::Tile)
        return 1024;
    return state.getPitch() != 0 ? 200 : 100;
}

// The low edges are inclusive and the high edges exclusive, so a shape that ends exactly on x2 or
// y2 is not inside.
bool insideEdges(const ScreenRect& e, float x1, float y1, float x2, float y2) {
    return x1 >= e.x1 && y1 >= e.y1 && x2 < e.x2 && y2 < e.y2;
}

}  // namespace

// A circle holds its centre in the first two values and its radius in the third.
std::array<float, 4> ScreenShape::bounds() const {
    if (kind == Box)
        return values;
    const float r = values[2];
    return {values[0] - r, values[1] - r, values[0] + r, values[1] + r};
}

// The margin has to be initialised before the grids that are sized with it. For a flat view 800
// pixels wide outside tile mode, the margin is 100, the grid is 1000 wide and the viewport spans
// 100 to 900.
ScreenCollisionIndex::ScreenCollisionIndex(const TransformState& state, MapMode mode)
    : transformState(state),
      margin(marginFor(state, mode)),
      placedGrid(float(state.getSize().width) + 2 * margin, float(state.getSize().height) + 2 * margin, 25),
      ignoredGrid(float(state.getSize().width) + 2 * margin, float(state.getSize().height) + 2 * margin, 25),
      screenRight(float(state.getSize().width) + margin),
      screenBottom(float(state.getSize().height) + margin),
      gridRight(float(state.getSize().width) + 2 * margin),
      gridBottom(float(state.getSize().height) + 2 * margin),
      pitchScale(float(std::cos(state.getPitch()) * state.getCameraToCenterDistance())) {}

void ScreenCollisionIndex::takeRoomOf(ScreenCollisionIndex& old) {
    placedGrid.takeRoomOf(old.placedGrid);
    ignoredGrid.takeRoomOf(old.ignoredGrid);
}

bool ScreenCollisionIndex::isInsideGrid(float x1, float y1, float x2, float y2) const {
    return x2 >= 0 && x1 < gridRight && y2 >= 0 && y1 < gridBottom;
}

// Stricter than isInsideGrid: with a margin of 100, a box from x = 50 to 90 is in the grid yet
// offscreen, so it can be placed and block others without being seen.
bool ScreenCollisionIndex::isOffscreen(float x1, float y1, float x2, float y2) const {
    return x2 < margin || x1 >= screenRight || y2 < margin || y1 >= screenBottom;
}

ScreenPlanePoint ScreenCollisionIndex::projectPoint(const mat4& tileMatrix, float x, float y) const {
    vec4 p{x, y, 0, 1};
    transformVec4(p, p, tileMatrix);
    const Size size = transformState.getSize();
    // Dividing by p[3] gives -1 to 1 across the viewport, and y is flipped because it grows
    // downwards on screen. A point at 0 in a view 800 wide with a margin of 100 lands at x = 500.
    return {float(margin + (p[0] / p[3] + 1) * 0.5 * size.width),
            float(margin + (1 - p[1] / p[3]) * 0.5 * size.height)};
}

std::pair<ScreenPlanePoint, float> ScreenCollisionIndex::projectAnchor(const mat4& tileMatrix,
                                                                       const CollisionBox& box) const {
    vec4 p{box.anchorX, box.anchorY, 0, 1};
    transformVec4(p, p, tileMatrix);
    const Size size = transformState.getSize();
    const ScreenPlanePoint point{float(margin + (p[0] / p[3] + 1) * 0.5 * size.width),
                                 float(margin + (1 - p[1] / p[3]) * 0.5 * size.height)};
    // The ratio is 1 at the camera's centre distance and 0.75 at twice that distance, so labels
    // shrink more slowly than the map does.
    return {point, float(0.5 + 0.5 * transformState.getCameraToCenterDistance() / p[3])};
}

// The shift is added before scaling, so it shrinks with distance just as the box does.
ScreenRect ScreenCollisionIndex::projectBox(const mat4& tileMatrix, const std::array<float, 2>& shift,
                                            float textPixelRatio, const CollisionBox& box) const {
    const auto [anchor, ratio] = projectAnchor(tileMatrix, box);
    const float k = ratio * textPixelRatio;
    return {anchor.x + (box.x1 + shift[0]) * k, anchor.y + (box.y1 + shift[1]) * k, anchor.x + (box.x2 + shift[0]) * k,
            anchor.y + (box.y2 + shift[1]) * k};
}

// Two opposite corners are enough only while the tile stays an upright rectangle on screen, which
// means no rotation and no pitch.
ScreenRect ScreenCollisionIndex::projectTileBoundaries(const mat4& tileMatrix) const {
    const ScreenPlanePoint a = projectPoint(tileMatrix, 0, 0);
    const ScreenPlanePoint b = projectPoint(tileMatrix, 8192, 8192);
    return {a.x, a.y, b.x, b.y};
}

// The result holds whether the feature fits and whether it lies offscreen. For a box, shapes must
// come in empty, because the box is appended here while insertFeature reads the first entry.
PlaceResult ScreenCollisionIndex::placeFeature(const CollisionShape& shape, const std::array<float, 2>& shift,
                                               const mat4& tileMatrix, const mat4& labelPlaneMatrix,
                                               float textPixelRatio, const PlacedSymbol& symbol, float scale,
                                               float fontSize, bool allowOverlap, bool pitchWithMap,
                                               bool collisionDebug, const std::optional<ScreenRect>& avoidEdges,
                                               const std::optional<CollisionGroupPredicate>& predicate,
                                               std::vector<ScreenShape>& shapes) const {
    if (shape.alongLine) {
        return placeAlongLine(shape, tileMatrix, labelPlaneMatrix, textPixelRatio, symbol, scale, fontSize,
                              allowOverlap, pitchWithMap, collisionDebug, avoidEdges, predicate, shapes);
    }
    if (shape.boxes.empty())
        return {false, false};
    const ScreenRect r = projectBox(tileMatrix, shift, textPixelRatio, shape.boxes.front());
    // Stored before the tests, so a rejected box still reports where it would have been.
    shapes.push_back({{r.x1, r.y1, r.x2, r.y2}, ScreenShape::Box});
    if (avoidEdges && !insideEdges(*avoidEdges, r.x1, r.y1, r.x2, r.y2))
        return {false, false};
    if (r.x2 < 0 || !isInsideGrid(r.x1, r.y1, r.x2, r.y2))
        return {false, false};
    // Allowing overlap skips only the grid lookup; the edge and range checks above still apply.
    // Without a predicate the filter passes each key.
    if (!allowOverlap) {
        const auto accepts = [&](const IndexedFeatureRef& key) { return !predicate || (*predicate)(key); };
        if (placedGrid.hitTest(Grid::Box{r.x1, r.y1, r.x2, r.y2}, accepts))
            return {false, false};
    }
    return {true, isOffscreen(r.x1, r.y1, r.x2, r.y2)};
}

PlaceResult ScreenCollisionIndex::placeAlongLine(const CollisionShape& shape, const mat4& tileMatrix,
                                                 const mat4& labelPlaneMatrix, float textPixelRatio,
                                                 const PlacedSymbol& symbol, float scale, float fontSize,
                                                 bool allowOverlap, bool pitchWithMap, bool collisionDebug,
                                                 const std::optional<ScreenRect>& avoidEdges,
                                                 const std::optional<CollisionGroupPredicate>& predicate,
                                                 std::vector<ScreenShape>& shapes) const {
    const PlanePoint tileAnchor{symbol.anchorPoint[0], symbol.anchorPoint[1]};
    // The depth at the label's anchor stands for the whole label, so its circles share one scale.
    const float w = projectToPlane(tileAnchor, tileMatrix).w;
    const PlanePoint labelPlaneAnchor = projectToPlane(tileAnchor, labelPlaneMatrix).point;
    const auto ends = fitLabelEnds(fontSize / 24.0f, symbol.lineOffset[0] * fontSize, symbol.lineOffset[1] * fontSize,
                                   false, labelPlaneAnchor, tileAnchor, symbol, labelPlaneMatrix, true);

    const float cameraToCenter = transformState.getCameraToCenterDistance();
    const float tileToScreen = (0.5f + 0.5f * cameraToCenter / w) * textPixelRatio;
    const float pixelsToTileUnits = 1 / (textPixelRatio * scale);
    float firstDistance = 0;
    float lastDistance = 0;
    // If no ends are found, both distances stay at zero, the loop keeps no circle and the result
    // is {false, true}.
    if (ends) {
        const float s = pitchWithMap ? 0.0f : w / pitchScale - 1;
        const auto approximate = [&](const GlyphOnLine& glyph) {
            const float l = glyph.tileDistance->lastSegmentScreenDistance * pixelsToTileUnits;
            // Estimates how far along the line the label reaches, in tile units. On a pitched
            // view, a last segment that runs up or down the screen covers more tile distance: l =
            // 10, s = 0.5 and a sine of 1 add 15 instead of 10. With pitchWithMap, s is 0 and
            // nothing extra is added.
            return glyph.tileDistance->previousTileDistance + l + s * l * std::abs(std::sin(glyph.angle));
        };
        firstDistance = approximate(ends->first);
        lastDistance = approximate(ends->second);
    }

    const std::size_t count = shape.boxes.size();
    // There is one slot for each box, so shapes[i] belongs to boxes[i] even where circles are
    // skipped.
    shapes.assign(count, ScreenShape{});
    if (count == 0)
        return {false, true};

    const auto accepts = [&](const IndexedFeatureRef& key) { return !predicate || (*predicate)(key); };
    const auto usable = [&](float d) { return d > -firstDistance && d < lastDistance; };
    bool previousPlaced = false;
    std::size_t previous = 0;
    bool collisionSeen = false;
    bool inGrid = false;
    bool allOffscreen = true;
    for (std::size_t i = 0; i < count; ++i) {
        const CollisionBox& circle = shape.boxes[i];
        const float d = circle.signedDistanceFromAnchor;
        if (!ends || d < -firstDistance || d > lastDistance) {
            // Cleared so that the next circle is not compared with one that lies before a gap.
            previousPlaced = false;
            continue;
        }
        const ScreenPlanePoint centre = projectPoint(tileMatrix, circle.anchorX, circle.anchorY);
        const float radius = tileToScreen * (circle.x2 - circle.x1) / 2;
        if (previousPlaced) {
            const float dx = centre.x - shapes[previous].values[0];
            const float dy = centre.y - shapes[previous].values[1];
            // True when the centres are closer than the radius times the square root of 2. For a
            // radius of 10, a distance of 14 (196 < 200) is packed and 15 (225) is not.
            const bool packed = radius * radius * 2 > dx * dx + dy * dy;
            // A packed circle is dropped only if the next one is still within the label, so the
            // end stays covered. Clearing previousPlaced keeps the next circle whatever its
            // distance, so two in a row are never thinned out.
            if (packed && i + 1 < count && usable(shape.boxes[i + 1].signedDistanceFromAnchor)) {
                previousPlaced = false;
                continue;
            }
        }
        previousPlaced = true;
        previous = i;
        shapes[i] = {{centre.x, centre.y, radius, 0}, ScreenShape::Circle};
        const float x1 = centre.x - radius, y1 = centre.y - radius, x2 = centre.x + radius, y2 = centre.y + radius;
        allOffscreen = allOffscreen && isOffscreen(x1, y1, x2, y2);
        inGrid = inGrid || isInsideGrid(x1, y1, x2, y2);

        bool collides = false;
        // Leaving the allowed edges counts as a collision even when overlap is permitted. A circle
        // inside them still needs the grid lookup unless overlap is allowed.
        if (avoidEdges) {
            const bool inside = insideEdges(*avoidEdges, x1, y1, x2, y2);
            if (inside && allowOverlap)
                continue;
            collides = !inside;
        } else if (allowOverlap) {
            continue;
        }
        if (!collides)
            collides = placedGrid.hitTest(Grid::Circle{centre.x, centre.y, radius}, accepts);
        if (collides) {
            collisionSeen = true;
            // Debug drawing needs the remaining circles as well, so the loop goes on; otherwise
            // the first collision ends the work and later slots stay unfilled.
            if (!collisionDebug)
                return {false, false};
        }
    }
    if (collisionSeen)
        return {false, allOffscreen};
    // One circle that touches the grid is enough, while offscreen requires that all the kept
    // circles are.
    return {ends.has_value() && inGrid, allOffscreen};
}

// The key carries the collision group so that a predicate can tell groups apart in later tests.
// For a line, only the slots filled with circles are stored; for a box, empty shapes store
// nothing.
void ScreenCollisionIndex::insertFeature(const CollisionShape& shape, const std::vector<ScreenShape>& shapes,
                                         bool ignorePlacement, std::uint32_t bucketInstanceID,
                                         std::uint16_t collisionGroupID) {
    IndexedFeatureRef key = shape.feature.ref();
    key.bucketInstance = bucketInstanceID;
    key.collisionGroup = collisionGroupID;
    Grid& grid = ignorePlacement ? ignoredGrid : placedGrid;
    if (shape.alongLine) {
        for (const ScreenShape& s : shapes) {
            if (s.kind == ScreenShape::Circle)
                grid.insertCircle(key, {s.values[0], s.values[1], s.values[2]});
        }
    } else if (!shapes.empty()) {
        const ScreenShape& s = shapes.front();
        grid.insertBox(key, {s.values[0], s.values[1], s.values[2], s.values[3]});
    }
}

TileEdgeCrossing ScreenCollisionIndex::crossesTileEdge(const CollisionBox& box, const std::array<float, 2>& shift,
                                                       const mat4& tileMatrix, float textPixelRatio,
                                                       const ScreenRect& t) const {
    const ScreenRect r = projectBox(tileMatrix, shift, textPixelRatio, box);
    TileEdgeCrossing crossing;
    // The smaller distance from the border to the box's two sides is positive only if the border
    // runs through the box: a box from 90 to 130 and a border at 100 give min(30, 10) = 10. The
    // cast drops fractions, so a cut of less than one pixel counts as none. The far border is
    // tried only when the near one is not crossed.
    int v = int(std::min(r.x2 - t.x1, t.x1 - r.x1));
    if (v <= 0)
        v = int(std::min(r.x2 - t.x2, t.x2 - r.x1));
    if (v > 0) {
        crossing.borders = 2;
        crossing.sectionLength = v;
    }
    int h = int(std::min(r.y2 - t.y1, t.y1 - r.y1));
    if (h <= 0)
        h = int(std::min(r.y2 - t.y2, t.y2 - r.y1));
    if (h > 0) {
        // Bit 1 marks a horizontal border and bit 2 a vertical one, so crossing both gives 3. The
        // shorter section is then kept: 10 and 4 give 4.
        crossing.borders |= 1;
        crossing.sectionLength = std::min(h, crossing.sectionLength);
    }
    return crossing;
}

}  // namespace vdr
