/*
 * Checks the geometry that carries map labels from tile space to the label plane and on to clip
 * space, and the walk that sets single glyphs along a projected line. Small helpers build a
 * camera, a tile matrix and a symbol, and the matrix test compares results with the same
 * transforms composed independently in Qt. The middle tests call the placement functions with
 * hand-made matrices, so expected positions can be worked out by hand. The last tests run whole
 * symbols through reprojectLineSymbols and look at the vertices it writes, four per glyph, where
 * negative infinity marks a hidden glyph.
 */
#include <vdr/layout/label_plane_projection.hpp>

#include <vdr/util/tile_id.hpp>
#include <vdr/util/transform_state.hpp>

#include <QMatrix4x4>
#include <QVector4D>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vdr;

namespace {

constexpr float pi = std::numbers::pi_v<float>;

// Bearing is in radians, as the conversion to degrees for Qt below shows. The default 800 by 600
// size is repeated as literals (400, -300, 2/800, 2/600) in the Qt compositions, so the two must
// change together.
TransformState cameraState(double zoom, double bearing, double pitch, std::uint32_t width = 800,
                           std::uint32_t height = 600) {
    TransformState state;
    state.setSize({width, height});
    state.setCenterZoom({10, 20}, zoom);
    state.setBearing(bearing);
    state.setPitch(pitch);
    return state;
}

mat4 tileMatrixOf(const TransformState& state, const WorldTileID& id) {
    mat4 world;
    state.matrixFor(world, id);
    mat4 m;
    // The world matrix applies first and the projection second, giving tile units straight to clip
    // space.
    multiplyMat4(m, state.getProjectionMatrix(), world);
    return m;
}

QMatrix4x4 toQt(const mat4& m) {
    QMatrix4x4 q;
    // mat4 stores columns one after another, while Qt's accessor takes row then column. Element
    // m[12], for example, is column 3, row 0, the x translation.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            q(r, c) = float(m[4 * c + r]);
    return q;
}

// Returns the homogeneous result without dividing by w, so that w itself can be compared with
// Qt's. The point lies on the ground, at z 0.
QVector4D apply(const mat4& m, float x, float y) {
    vec4 v{x, y, 0, 1};
    transformVec4(v, v, m);
    return QVector4D(float(v[0]), float(v[1]), float(v[2]), float(v[3]));
}

void expectNear(const QVector4D& a, const QVector4D& b) {
    // The tolerance grows with the largest expected component because Qt computes in float: an
    // expected x of 800 allows 0.016. The floor of 1 keeps it from vanishing near zero. z takes no
    // part in the comparison.
    const float scale = std::max({1.0f, std::abs(b.x()), std::abs(b.y()), std::abs(b.w())});
    EXPECT_NEAR(a.x(), b.x(), 2e-5f * scale);
    EXPECT_NEAR(a.y(), b.y(), 2e-5f * scale);
    EXPECT_NEAR(a.w(), b.w(), 2e-5f * scale);
}

// A straight identity-plane line along x.
PlacedSymbol lineSymbol(TilePointList line, float anchorX, std::uint32_t segment, std::vector<float> offsets,
                        std::uint8_t writingModes = 1) {
    PlacedSymbol symbol;
    // Must be read before the line is moved into the symbol below. The y comes from the segment's
    // start, so the anchor lies on the line only when that segment is horizontal; other lines need
    // the anchor set afterwards.
    symbol.anchorPoint = {anchorX, float(line[segment].y)};
    symbol.segment = segment;
    symbol.line = std::move(line);
    // One zero per line point, sized from the symbol's own copy since the parameter has been moved
    // from.
    symbol.tileDistances.assign(symbol.line.size(), 0);
    symbol.glyphOffsets = std::move(offsets);
    symbol.writingModes = writingModes;
    symbol.lowerSize = symbol.upperSize = 24;
    return symbol;
}

mat4 identity() {
    mat4 m;
    identityMat4(m);
    return m;
}

}  // namespace

TEST(LabelPlane, MatricesAgreeWithQtCompositions) {
    struct Case {
        double bearing, pitch;
        bool pitchWithMap, rotateWithMap;
    };
    // Covers the four flag combinations, with both flat and pitched views among them, so each
    // branch of the Qt composition below runs.
    const Case cases[] = {
        {0, 0, false, false},    {0.7, 0.5, false, true}, {0.7, 0.5, true, false},
        {-1.2, 0.9, true, true}, {2.5, 0, true, false},   {2.5, 1.0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bearing << " " << c.pitch << " " << c.pitchWithMap << c.rotateWithMap);
        const TransformState state = cameraState(5.3, c.bearing, c.pitch);
        const mat4 tile = tileMatrixOf(state, WorldTileID{0, {5, 16, 11}});
        // A level 5 tile seen at zoom 5.3 is 512 * 2^0.3, about 630 pixels wide, so one pixel
        // spans about 13 tile units.
        const float pixelsToTileUnits = 8192.0f / (std::pow(2.0f, 5.3f - 5.0f) * 512.0f);
        const mat4 label = labelPlaneMatrix(tile, c.pitchWithMap, c.rotateWithMap, state, pixelsToTileUnits);
        const mat4 glyph = glyphPlaneMatrix(tile, c.pitchWithMap, c.rotateWithMap, state, pixelsToTileUnits);

        QMatrix4x4 qLabel, qGlyph;
        const float bearingDegrees = float(c.bearing * 180 / std::numbers::pi);
        if (c.pitchWithMap) {
            QMatrix4x4 scale, rotate;
            // With the map's pitch the label plane is the tile plane measured in pixels, so the
            // tile matrix does not enter here; it appears only on the way back, in qGlyph.
            scale.scale(1 / pixelsToTileUnits, 1 / pixelsToTileUnits, 1);
            if (!c.rotateWithMap)
                rotate.rotate(bearingDegrees, 0, 0, 1);
            qLabel = scale * rotate;
            QMatrix4x4 scaleBack, unrotate;
            scaleBack.scale(pixelsToTileUnits, pixelsToTileUnits, 1);
            if (!c.rotateWithMap)
                unrotate.rotate(-bearingDegrees, 0, 0, 1);
            // Qt products apply the rightmost factor first. Undoing scale * rotate would strictly
            // put the rotation last, but x and y are scaled equally, so scaling and turning about
            // z can swap places.
            qGlyph = toQt(tile) * scaleBack * unrotate;
        } else {
            QMatrix4x4 toPixels, shift;
            toPixels.scale(400, -300, 1);
            shift.translate(1, -1, 0);
            // The shift moves clip x from -1..1 to 0..2 and y from 1..-1 to 0..-2; scaling by 400
            // and -300 then gives pixels with y pointing down. Clip (-1, 1) lands on (0, 0) and
            // (1, -1) on (800, 600).
            qLabel = toPixels * shift * toQt(tile);
            QMatrix4x4 flip, back, toClip;
            flip.scale(1, -1, 1);
            back.translate(-1, -1, 0);
            toClip.scale(2.0f / 800, 2.0f / 600, 1);
            // The reverse path: pixel (800, 600) scales to (2, 2), moves to (1, 1) and flips to
            // clip (1, -1).
            qGlyph = flip * back * toClip;
        }
        // The last point lies left of the tile's edge, as line geometry may run past its tile.
        for (const auto& [x, y] : {std::pair{0.0f, 0.0f}, {4096.0f, 1000.0f}, {8192.0f, 8192.0f}, {-300.0f, 7000.0f}}) {
            expectNear(apply(label, x, y), qLabel.map(QVector4D(x, y, 0, 1)));
            expectNear(apply(glyph, x, y), qGlyph.map(QVector4D(x, y, 0, 1)));
        }
        // Through the label plane and back lands where the tile matrix puts the point.
        if (!c.pitchWithMap) {
            // The label-plane point has already been divided by its w, so the result is compared
            // as a divided clip position and not component by component.
            const PlaneProjection viaLabel = projectToPlane({1234, 5678}, label);
            const PlaneProjection clip = projectToPlane(viaLabel.point, glyph);
            const PlaneProjection direct = projectToPlane({1234, 5678}, tile);
            EXPECT_NEAR(clip.point.x, direct.point.x, 1e-4);
            EXPECT_NEAR(clip.point.y, direct.point.y, 1e-4);
        }
    }
}

TEST(LabelPlane, GlyphExactlyAtTheLineEndHasNoRoom) {
    const TilePointList line{{0, 0}, {100, 0}};
    const mat4 m = identity();
    // The anchor is at 0 and the line is 100 long, so an offset of 100 reaches the last point
    // exactly and is refused, while 99.5 still fits.
    EXPECT_FALSE(placeGlyphOnLine(100, 0, 0, false, {0, 0}, {0, 0}, 0, line, {0, 100}, m, false));
    auto inside = placeGlyphOnLine(99.5f, 0, 0, false, {0, 0}, {0, 0}, 0, line, {0, 100}, m, false);
    ASSERT_TRUE(inside);
    EXPECT_FLOAT_EQ(inside->point.x, 99.5f);
    EXPECT_FLOAT_EQ(inside->point.y, 0);
    EXPECT_FLOAT_EQ(inside->angle, 0);
    // Before the first point there is no line either.
    EXPECT_FALSE(placeGlyphOnLine(-0.5f, 0, 0, false, {0, 0}, {0, 0}, 0, line, {0, 100}, m, false));
}

TEST(LabelPlane, LineOffsetsAndTileDistances) {
    const TilePointList line{{0, 0}, {100, 0}, {100, 100}};
    const mat4 m = identity();
    // 30 past the corner: on the second segment, shifted by the line offset to its left.
    auto glyph = placeGlyphOnLine(120, 0, 5, false, {20, 0}, {20, 0}, 0, line, {0, 100, 200}, m, true);
    ASSERT_TRUE(glyph);
    EXPECT_FLOAT_EQ(glyph->point.x, 100 - 5);
    EXPECT_FLOAT_EQ(glyph->point.y, 40);
    EXPECT_FLOAT_EQ(glyph->angle, pi / 2);
    ASSERT_TRUE(glyph->tileDistance);
    // The distance stored for the corner vertex, the last one passed, taken from {0, 100, 200}.
    // The remaining 40 is kept apart as a plane distance, so the two are not summed here.
    EXPECT_FLOAT_EQ(glyph->tileDistance->previousTileDistance, 100);
    EXPECT_FLOAT_EQ(glyph->tileDistance->lastSegmentScreenDistance, 40);
    // On the anchor's own segment the previous distance is 0.
    auto near = placeGlyphOnLine(10, 0, 0, false, {20, 0}, {20, 0}, 0, line, {0, 100, 200}, m, true);
    ASSERT_TRUE(near && near->tileDistance);
    EXPECT_FLOAT_EQ(near->tileDistance->previousTileDistance, 0);
    EXPECT_FLOAT_EQ(near->tileDistance->lastSegmentScreenDistance, 10);
}

TEST(LabelPlane, FlippingMirrorsTheGlyphAndAddsPi) {
    const TilePointList line{{-100, 0}, {0, 0}, {100, 0}};
    const mat4 m = identity();
    // The anchor at x 10 is on segment 1, which starts at x 0. An offset of 5 gives 15 unflipped
    // and 5 when flipped, both still on that segment.
    auto plain = placeGlyphOnLine(5, 0, 0, false, {10, 0}, {10, 0}, 1, line, {}, m, false);
    auto flipped = placeGlyphOnLine(5, 0, 0, true, {10, 0}, {10, 0}, 1, line, {}, m, false);
    ASSERT_TRUE(plain && flipped);
    EXPECT_FLOAT_EQ(plain->point.x, 15);
    EXPECT_FLOAT_EQ(flipped->point.x, 5);
    // Reduced to a single turn and compared by size, because a half turn may come out as either pi
    // or -pi.
    const float difference = std::remainder(flipped->angle - plain->angle, 2 * pi);
    EXPECT_NEAR(std::abs(difference), pi, 1e-5);
}

TEST(LabelPlane, AVertexBehindTheCameraIsReplacedAlongTheSegment) {
    // w = 1 - x / 50: the third point (x 100) lies behind the camera.
    mat4 m = identity();
    m[3] = -1.0 / 50;
    const TilePointList line{{0, 0}, {40, 0}, {100, 0}};
    // The vertex at x 40 has w 0.2 and projects to 200, so an offset of 300 needs another 100 on
    // the segment whose end is behind the camera.
    auto glyph = placeGlyphOnLine(300, 0, 0, false, {0, 0}, {0, 0}, 0, line, {}, m, false);
    ASSERT_TRUE(glyph);
    // Projected as is, the vertex would land at x = -100, behind the start of the walk.
    EXPECT_FLOAT_EQ(projectToPlane({100, 0}, m).point.x, -100);
    EXPECT_NEAR(glyph->point.x, 300, 1e-3);
    EXPECT_FLOAT_EQ(glyph->point.y, 0);
    EXPECT_NEAR(glyph->angle, 0, 1e-6);

    // The result extends from the previous projected point, 200, by the requested length of 301,
    // giving 501. Its being finite and ahead is what lets the walk above carry on in the same
    // direction.
    const PlanePoint substitute = truncatedSegmentPoint({0, 0}, {100, 0}, {200, 0}, 301, m);
    EXPECT_NEAR(substitute.x, 501, 1e-3);
    EXPECT_FLOAT_EQ(substitute.y, 0);
}

TEST(LabelPlane, HiddenGlyphsSitAtNegativeInfinity) {
    std::vector<SymbolDynamicVertex> vertices;
    pushGlyphVertices({3, 4}, 0.5f, vertices);
    hideGlyphVertices(2, vertices);
    // One visible glyph and two hidden ones, four vertices each; the hidden ones are appended
    // after the visible.
    ASSERT_EQ(vertices.size(), 12u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(vertices[i].x, 3);
        EXPECT_FLOAT_EQ(vertices[i].angle, 0.5f);
    }
    for (std::size_t i = 4; i < 12; ++i) {
        EXPECT_TRUE(std::isinf(vertices[i].x) && vertices[i].x < 0);
        EXPECT_TRUE(std::isinf(vertices[i].y) && vertices[i].y < 0);
        EXPECT_EQ(vertices[i].angle, 0);
    }
}

TEST(LabelPlane, SizeForSymbolByProviderKind) {
    PlacedSymbol symbol;
    symbol.lowerSize = 10;
    symbol.upperSize = 20;
    // The first case takes the size given by the provider and ignores the symbol. The second takes
    // the symbol's lower size, and the third interpolates: 10 + 0.25 * (20 - 10) = 12.5.
    EXPECT_FLOAT_EQ(sizeForSymbol({true, true, 0.3f, 16}, symbol), 16);
    EXPECT_FLOAT_EQ(sizeForSymbol({true, false, 0.3f, 16}, symbol), 10);
    EXPECT_FLOAT_EQ(sizeForSymbol({false, false, 0.25f, 16}, symbol), 12.5f);
}

namespace {

// A 512-pixel viewport at zoom 0 over tile 0/0/0: 16 tile units per pixel.
struct WorldView {
    TransformState state = cameraState(0, 0, 0, 512, 512);
    // Runs after the member initialiser and replaces the centre set by cameraState, so tile point
    // (4096, 4096) falls mid-screen.
    WorldView() { state.setCenterZoom({0, 0}, 0); }
    mat4 tile() const { return tileMatrixOf(state, WorldTileID{0, {0, 0, 0}}); }
};

// Tests the half-open range [from, to) and is true for an empty one, which is why callers check
// the vertex count first.
bool allHidden(const std::vector<SymbolDynamicVertex>& v, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
        if (!(std::isinf(v[i].x) && v[i].x < 0))
            return false;
    return true;
}

}  // namespace

TEST(LabelPlane, UpsideDownTextIsFlippedUpright) {
    WorldView view;
    // The line runs right to left on screen.
    const PlacedSymbol symbol = lineSymbol({{6000, 4096}, {2000, 4096}}, 4096, 0, {-10, 0, 10});
    std::vector<SymbolDynamicVertex> vertices;
    reprojectLineSymbols(vertices, {symbol}, view.tile(), false, true, true, 0, {true, true, 0, 24}, view.state);
    ASSERT_EQ(vertices.size(), 12u);
    ASSERT_FALSE(allHidden(vertices, 0, 12));
    // Read left to right, upright.
    EXPECT_LT(vertices[0].x, vertices[8].x);
    for (const auto& v : vertices)
        EXPECT_NEAR(std::remainder(v.angle, 2 * pi), 0, 1e-4);

    // Without keep-upright the text follows the line, upside down.
    reprojectLineSymbols(vertices, {symbol}, view.tile(), false, true, false, 0, {true, true, 0, 24}, view.state);
    // Still 12 although the same vector is passed again: each call replaces the earlier vertices.
    ASSERT_EQ(vertices.size(), 12u);
    EXPECT_GT(vertices[0].x, vertices[8].x);
    EXPECT_NEAR(std::abs(std::remainder(vertices[0].angle, 2 * pi)), pi, 1e-4);
}

TEST(LabelPlane, ASteepBothModesLabelHandsOverToItsVerticalVersion) {
    WorldView view;
    // The line runs straight up the screen.
    PlacedSymbol both2 = lineSymbol({{4096, 6000}, {4096, 2000}}, 0, 0, {-10, 10}, 3);
    // The helper would put the anchor at the segment's start, y 6000; this moves it to the middle
    // of the screen.
    both2.anchorPoint = {4096, 4096};
    PlacedSymbol vertical2 = both2;
    vertical2.writingModes = 2;
    std::vector<SymbolDynamicVertex> vertices;
    // Order matters: the symbol allowing both modes comes first, and its steepness asks the
    // vertical-only symbol after it to show instead.
    reprojectLineSymbols(vertices, {both2, vertical2}, view.tile(), false, true, true, 0, {true, true, 0, 24},
                         view.state);
    ASSERT_EQ(vertices.size(), 16u);
    EXPECT_TRUE(allHidden(vertices, 0, 8));
    EXPECT_FALSE(allHidden(vertices, 8, 16));

    // A vertical-only symbol without a preceding request stays hidden.
    reprojectLineSymbols(vertices, {vertical2}, view.tile(), false, true, true, 0, {true, true, 0, 24}, view.state);
    ASSERT_EQ(vertices.size(), 8u);
    EXPECT_TRUE(allHidden(vertices, 0, 8));
}

TEST(LabelPlane, AnchorsFarOutsideTheViewportAreHidden) {
    WorldView view;
    view.state.setCenterZoom({0, 0}, 3);
    // Tile 0/0/0 at zoom 3: its corner is thousands of pixels away from the centre.
    PlacedSymbol symbol = lineSymbol({{0, 100}, {200, 100}}, 100, 0, {-1, 1});
    std::vector<SymbolDynamicVertex> vertices;
    reprojectLineSymbols(vertices, {symbol}, view.tile(), false, true, true, 0, {true, true, 0, 24}, view.state);
    ASSERT_EQ(vertices.size(), 8u);
    EXPECT_TRUE(allHidden(vertices, 0, 8));
    // The same label at the centre is drawn.
    symbol = lineSymbol({{4000, 4096}, {4200, 4096}}, 4096, 0, {-1, 1});
    reprojectLineSymbols(vertices, {symbol}, view.tile(), false, true, true, 0, {true, true, 0, 24}, view.state);
    EXPECT_FALSE(allHidden(vertices, 0, 8));
}
