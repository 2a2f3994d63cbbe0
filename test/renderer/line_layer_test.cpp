/*
 * Checks a line layer from its evaluated properties down to the pixels it draws. The plain tests
 * ask a RenderLineLayer for its passes, widths, ramp or hit answers without drawing anything. The
 * fixture tests go further: the evaluated properties feed a bucket, the bucket goes into a tile
 * source, a frame turns it into drawables in the layer's group, and counts, attributes or pixels
 * are judged, often against a QPainter picture. Evaluation has to come before the bucket, which
 * takes the evaluated properties over. Loops clear or remake the source so that each case draws
 * alone.
 */
#include "../expression/expression_test_util.hpp"
#include "support/coverage_masks.hpp"
#include "support/geos_judge.hpp"
#include "support/pattern_fade.hpp"
#include "support/render_layer_frame.hpp"
#include "support/stripes_pattern.hpp"
#include "support/test_feature.hpp"

#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/vertex_attribute_array.hpp>
#include <vdr/renderer/buckets/line_bucket.hpp>
#include <vdr/renderer/dash_pattern_atlas.hpp>
#include <vdr/renderer/layers/render_line_layer.hpp>
#include <vdr/renderer/render_makers.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/renderer/tweakers/line_layer_tweaker.hpp>
#include <vdr/style/layer_registry.hpp>
#include <vdr/style/layers/generated/line_layer.hpp>
#include <vdr/style/layers/generated/line_layer_properties.hpp>

#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <set>

namespace {

using namespace vdr;
using style::LineLayer;

TEST(LineLayer, TheRegistryMakesItsRenderLayer) {
    registerRenderMakers();
    LineLayer layer("l", "tiles");
    // The registry hands back a base pointer, so only a dynamic_cast can tell which class was
    // made. registerRenderMakers has to run first, as it is what this test relies on to fill the
    // registry.
    auto made = style::LayerRegistry::get().createRenderLayer(layer.impl());
    EXPECT_NE(dynamic_cast<RenderLineLayer*>(made.get()), nullptr);
}

// One style and the pass bits expected from it: 2 is the translucent pass, 0 means the layer draws
// in no pass.
struct PassCase {
    Color color;
    float opacity;
    float width;
    std::uint8_t passes;
};

// Zero opacity, zero colour alpha or zero width each suffice to drop the pass. The last case
// multiplies to an alpha of 0.2 * 0.1 = 0.02 at half a pixel and still expects 2, so the test is
// for exactly nothing and not for barely visible.
TEST(LineLayer, OnlyAVisibleLineDrawsInTheTranslucentPass) {
    const PassCase cases[] = {
        {{1, 0, 0, 1}, 1, 2, 2}, {{1, 0, 0, 1}, 0, 2, 0},          {{1, 0, 0, 0}, 1, 2, 0},
        {{1, 0, 0, 1}, 1, 0, 0}, {{1, 0, 0, 0.2f}, 0.1f, 0.5f, 2},
    };
    for (const auto& c : cases) {
        LineLayer layer("l", "tiles");
        layer.setLineColor(c.color);
        layer.setLineOpacity(c.opacity);
        layer.setLineWidth(c.width);
        RenderLineLayer render(layer.impl());
        render.evaluate(style::PropertyEvaluationParameters(3));
        // The cast turns the pass enum into its bits, so that it compares with the table and
        // prints as a number.
        EXPECT_EQ(std::uint8_t(render.getPasses()), c.passes) << c.opacity << " " << c.color.a << " " << c.width;
    }
}

TEST(LineLayer, TheFloorWidthIsTheWidthAtTheIntegerZoomBelow) {
    LineLayer layer("l", "tiles");
    // The stops 0 to 1 and 10 to 11 make the width the zoom plus one, so any zoom's expected width
    // can be read off directly.
    auto width =
        style::test::parseExpression(R"(["interpolate", ["linear"], ["zoom"], 0, 1, 10, 11])", style::type::Number);
    ASSERT_TRUE(width);
    layer.setLineWidth(style::ExpressionProperty<float>(std::move(width)));
    RenderLineLayer render(layer.impl());
    render.evaluate(style::PropertyEvaluationParameters(3.7f));
    // The evaluated properties come as a base reference; the static_cast relies on this layer
    // being a line layer. At zoom 3.7 the width is 4.7, while the floor width is evaluated at zoom
    // 3 and gives 4. constantOr(0) would yield 0, and fail, if a value had not become a constant.
    const auto& paint = static_cast<const style::LineLayerProperties&>(*render.getEvaluatedProperties()).evaluated;
    EXPECT_FLOAT_EQ(paint.lineWidth.constantOr(0), 4.7f);
    EXPECT_FLOAT_EQ(paint.lineFloorwidth.constantOr(0), 4.0f);
}

TEST(LineLayer, TheRampHas256PixelsFromTheStart) {
    LineLayer layer("l", "tiles");
    // No gradient is set and nothing is evaluated: the ramp image must exist from construction on,
    // while the texture stays null because no frame has needed one.
    RenderLineLayer render(layer.impl());
    EXPECT_EQ(render.getColorRamp().size, (Size{256, 1}));
    EXPECT_TRUE(render.getColorRamp().valid());
    EXPECT_EQ(render.getGradientTexture(), nullptr);
}

// Width, gap and offset are in pixels, y is in tile units, so the two scales meet only through the
// factor handed to intersectsFeature.
struct HitCase {
    float width;
    float gap;
    float offset;
    std::int16_t y;
    bool hit;
};

// Half the width times 2 units gives the band: width 10 reaches 10 units, so the square around y =
// 7 hits and the one around 13 misses. A gap of 4 puts a line on either side, (2 * 10 + 4) / 2 * 2
// = 24 units, so 21 hits and 27 misses. An offset of 20 moves the band to 30 to 50, which takes in
// 45 but no longer 0; a negative offset mirrors it.
TEST(LineLayer, HitTestsWidenByTheGapAndFollowTheOffset) {
    // A line along x from 0 to 1000 at 2 tile units a pixel; small squares queried at x = 500.
    const HitCase cases[] = {
        {10, 0, 0, 7, true},     {10, 0, 0, 13, false},  {10, 0, 0, -7, true},  {10, 4, 0, 21, true},
        {10, 4, 0, 27, false},   {10, 0, 20, 45, true},  {10, 0, 20, 0, false}, {10, 0, -20, -45, true},
        {10, 0, -20, 45, false}, {0.5f, 0, 0, 2, false},
    };
    for (const auto& c : cases) {
        LineLayer layer("l", "tiles");
        layer.setLineWidth(c.width);
        layer.setLineGapWidth(c.gap);
        layer.setLineOffset(c.offset);
        RenderLineLayer render(layer.impl());
        render.evaluate(style::PropertyEvaluationParameters(3));
        vdr::style::test::TestFeature feature;
        feature.type = FeatureGeometryType::LineString;
        feature.geometries = {{{0, 0}, {1000, 0}}};
        // A closed ring, its first point repeated at the end, 2 units on a side around (500, c.y).
        // It is small enough that its extent never decides a case of the table.
        const TilePointList query{{499, std::int16_t(c.y - 1)},
                                  {501, std::int16_t(c.y - 1)},
                                  {501, std::int16_t(c.y + 1)},
                                  {499, std::int16_t(c.y + 1)},
                                  {499, std::int16_t(c.y - 1)}};
        EXPECT_EQ(render.intersectsFeature(query, feature, 3, TransformState(), 2, {}, {}), c.hit)
            << c.width << " " << c.gap << " " << c.offset << " " << c.y;
    }
}

// The translate is in pixels and the bearing in radians; viewport tells whether the offset is held
// to the screen or to the map.
struct TranslateCase {
    std::array<float, 2> translate;
    bool viewport;
    double bearing;
    bool hit;
};

// The untranslated band is -10 to 10 units and the square spans 26 to 28, so it misses. Moving 10
// pixels down is 20 units, the band becomes 10 to 30 and the square hits. With the map anchor the
// bearing changes nothing. With the viewport anchor a rightward offset only slides the line along
// itself until the map is turned.
TEST(LineLayer, HitTestsFollowTheTranslateAndItsAnchor) {
    // A 10-pixel line along x at 2 tile units a pixel, queried 27 units below it.
    const TranslateCase cases[] = {
        {{0, 0}, false, 0, false},
        {{0, 10}, false, 0, true},
        {{0, 10}, false, std::numbers::pi / 2, true},
        {{10, 0}, true, 0, false},
        // A quarter turn one way moves the line up the tile with a rightward viewport offset, the other way down.
        {{10, 0}, true, std::numbers::pi / 2, false},
        {{10, 0}, true, -std::numbers::pi / 2, true},
    };
    for (const auto& c : cases) {
        LineLayer layer("l", "tiles");
        layer.setLineWidth(10.0f);
        layer.setLineTranslate(c.translate);
        // Left alone, the anchor keeps its default, which the third case shows to follow the map:
        // the same offset hits at a quarter turn as well.
        if (c.viewport)
            layer.setLineTranslateAnchor(style::TranslateAnchorType::Viewport);
        RenderLineLayer render(layer.impl());
        render.evaluate(style::PropertyEvaluationParameters(3));
        vdr::style::test::TestFeature feature;
        feature.type = FeatureGeometryType::LineString;
        feature.geometries = {{{0, 0}, {1000, 0}}};
        TransformState state;
        state.setBearing(c.bearing);
        const TilePointList query{{499, 26}, {501, 26}, {501, 28}, {499, 28}, {499, 26}};
        EXPECT_EQ(render.intersectsFeature(query, feature, 3, state, 2, {}, {}), c.hit)
            << c.translate[0] << "," << c.translate[1] << " viewport " << c.viewport << " bearing " << c.bearing;
    }
}

struct WidthCase {
    float width;
    float gap;
};

// Compares the hit test with an independent geometry library on random lines. Each of the four
// widths gets 150 rounds, and each round places a small square near one of the line's points and
// asks both sides.
TEST(LineLayer, HitTestsOfTheBufferedLineAgreeWithGeos) {
    const vdr::test::GeosJudge geos;
    // The fixed seed gives the same lines and queries on each run with one standard library, so a
    // failing round can be repeated from its printed number.
    std::mt19937 random(125);
    // The range leaves room for the shift below: the widest band is 64 units, so a query strays at
    // most 2 * 64 + 60 + 9 = 197 units from a point and the casts to 16 bits lose nothing.
    std::uniform_int_distribution<int> coordinate(500, 7500);
    std::uniform_int_distribution<int> pointCount(2, 5);
    const WidthCase widths[] = {{6, 0}, {20, 0}, {5, 8}, {1, 30}};
    int hits = 0;
    int misses = 0;
    for (const auto& w : widths) {
        LineLayer layer("l", "tiles");
        layer.setLineWidth(w.width);
        layer.setLineGapWidth(w.gap);
        RenderLineLayer render(layer.impl());
        render.evaluate(style::PropertyEvaluationParameters(3));
        // 4 tile units a pixel.
        const float pixelsToTileUnits = 4;
        // With a gap the line is drawn twice, once on each side, and the hit area also covers the
        // space between. Width 5 and gap 8 give (10 + 8) * 0.5 * 4 = 36 units; width 20 without a
        // gap gives 40.
        const double halfWidth = (w.gap == 0 ? w.width : 2 * w.width + w.gap) * 0.5 * pixelsToTileUnits;
        for (int round = 0; round < 150; ++round) {
            vdr::style::test::TestFeature feature;
            feature.type = FeatureGeometryType::LineString;
            TilePointList line;
            // The count is drawn once, in the loop's start, and k counts it down. The braces fix
            // the order of the two draws, x before y, which keeps the random sequence defined.
            for (int k = pointCount(random); k > 0; --k)
                line.push_back({std::int16_t(coordinate(random)), std::int16_t(coordinate(random))});
            feature.geometries = {line};
            // Queries near the line's points, so that both answers come up.
            const TilePoint& near = line[std::size_t(round) % line.size()];
            // The shift reaches about twice the half width plus a margin: for width 6, whose half
            // is 12 units, it runs from -84 to 84. A wider range would turn nearly every query
            // into a miss.
            std::uniform_int_distribution<int> shift(-int(2 * halfWidth) - 60, int(2 * halfWidth) + 60);
            const auto x = std::int16_t(near.x + shift(random));
            const auto y = std::int16_t(near.y + shift(random));
            const TilePointList query{{x, y},
                                      {std::int16_t(x + 9), y},
                                      {std::int16_t(x + 9), std::int16_t(y + 9)},
                                      {x, std::int16_t(y + 9)},
                                      {x, y}};
            // The distance is 0 where the line meets the box, so one comparison with the half
            // width covers touching, overlapping and merely near shapes.
            const auto box = geos.polygon({query});
            const auto path = geos.lineString(line);
            const double distance = geos.distance(path, box);
            // Too close to the edge of the band to call either way on 16-bit coordinates.
            if (std::abs(distance - halfWidth) < 1)
                continue;
            const bool judged = distance < halfWidth;
            // The buffered polygon, whose round ends are polygons, says the same away from the band's edge.
            if (std::abs(distance - halfWidth) > 2) {
                // The library's round ends and corners are polygons that depart a little from the
                // true circle, so its buffer is only asked where the distance is more than 2 units
                // from the edge. This checks the judge itself, not the layer.
                EXPECT_EQ(geos.intersects(geos.buffer(path, halfWidth), box), judged);
            }
            EXPECT_EQ(render.intersectsFeature(query, feature, 3, TransformState(), pixelsToTileUnits, {}, {}), judged)
                << "width " << w.width << " gap " << w.gap << " round " << round << " distance " << distance;
            (judged ? hits : misses)++;
        }
    }
    // Both counts must be large, or a hit test that gave one answer throughout could pass on a
    // lopsided sample.
    EXPECT_GT(hits, 100);
    EXPECT_GT(misses, 100);
}

// Builds what a drawn test needs beyond the shared frame set-up: one fixed tile, a camera over it
// and buckets made from plain coordinates. All tests here name their drawn layer "l", which the
// bucket's property map relies on.
class LineLayerFrames : public vdr::test::LayerFrameFixture {
protected:
    // A camera that shows tile 2/1/1 exactly over the frame: 32 tile units a pixel.
    static constexpr OverscaledTileID tileID{2, 0, {2, 1, 1}};
    // Zoom 1 shows a level 2 tile at half its own size, so its 8192 units cover the 256 pixels of
    // the frame. A tile coordinate divided by 32 is therefore a pixel position, which the
    // reference pictures use.
    static TransformState overTile() { return cameraOver(tileID.canonical, 1); }

    // Puts all the given lines into one bucket as the geometry of a single feature. The layer must
    // be evaluated before the call, since its evaluated properties are handed over here. Patterns
    // count only when both their positions and their uses are passed; the defaults make a plain
    // line.
    std::shared_ptr<LineBucket> bucketFor(const RenderLayer& layer, style::LineCapType cap,
                                          const GeometryCollection& lines,
                                          style::LineJoinType join = style::LineJoinType::Miter,
                                          PropertyMap properties = {}, const ImagePositions& patternPositions = {},
                                          const PatternLayerMap& patterns = {},
                                          FeatureGeometryType type = FeatureGeometryType::LineString) {
        LineLayoutValues layout;
        layout.lineCap = cap;
        layout.lineJoin = join;
        // The properties are keyed by layer id. A layer that later draws from the bucket looks
        // itself up under that id, and fails if it is not there.
        auto bucket =
            std::make_shared<LineBucket>(layout, LayerPropertiesByID{{"l", layer.getEvaluatedProperties()}}, 2.0f, 1);
        const vdr::style::test::TestFeature feature(std::move(properties), NullValue(), type);
        bucket->insertFeature(feature, lines, patternPositions, patterns, 0, tileID.canonical);
        return bucket;
    }
    // Dereferences the group at once, so it may be called only after a frame has given the layer
    // one. The cast holds because a line layer draws by tile.
    TileLayerGroup& group(RenderLayer& layer) { return static_cast<TileLayerGroup&>(*layer.getLayerGroup()); }
};

// Two short horizontal lines and one vertical, well apart, so that only the caps differ.
GeometryCollection threeLines() {
    // In frame pixels these are (32, 48) to (224, 48), (64, 128) to (128, 128) and (192, 96) to
    // (192, 224). Later tests count on the first one covering row 48 at the middle of the frame.
    return {{{1024, 1536}, {7168, 1536}}, {{2048, 4096}, {4096, 4096}}, {{6144, 3072}, {6144, 7168}}};
}

// Pairs a layer's cap with the painter's cap of the same shape; the name labels failures and saved
// pictures.
struct CapCase {
    style::LineCapType cap;
    Qt::PenCapStyle pen;
    const char* name;
};

TEST_F(LineLayerFrames, CapsMatchQPainter) {
    LineLayer layer("l", "tiles");
    layer.setLineColor(Color{0, 0, 1, 1});
    layer.setLineWidth(16.0f);
    RenderLineLayer render(layer.impl());
    render.evaluate(style::PropertyEvaluationParameters(1));
    // The scene holds a bare pointer and does not own the layer, so the layer has to outlive the
    // frames drawn from it.
    scene->layers = {&render};
    vdr::test::BucketTilesSource source;

    const CapCase cases[] = {
        {style::LineCapType::Butt, Qt::FlatCap, "butt"},
        {style::LineCapType::Square, Qt::SquareCap, "square"},
        {style::LineCapType::Round, Qt::RoundCap, "round"},
    };
    double previousIoU = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the previous cap's bucket would stay in the source and be drawn as well.
        source.clear();
        source.addTile(tileID, "l", bucketFor(render, c.cap, threeLines()), render.getEvaluatedProperties());
        frame(render, overTile(), 0, &source);

        ASSERT_NE(render.getLayerGroup(), nullptr);
        ASSERT_EQ(group(render).getDrawableCount(), 1u);
        group(render).visitDrawables([&](gfx::Drawable& d) {
            EXPECT_EQ(d.getName(), "line");
            EXPECT_EQ(d.getKind(), LineLayerTweaker::Simple);
            EXPECT_EQ(d.getRenderPass(), 2);
            EXPECT_EQ(d.getDepthType(), 0);
            EXPECT_TRUE(d.getEnableStencil());
            EXPECT_EQ(d.getColorMode(), gfx::ColorMode::alphaBlended());
            const auto* data = dynamic_cast<const LineDrawableData*>(d.getData());
            // A failed assertion in this lambda leaves only the lambda, not the test, but it does
            // keep the next line from reading through a null pointer.
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(data->roundCap, c.cap == style::LineCapType::Round);
        });

        QImage expected(256, 256, QImage::Format_RGBA8888_Premultiplied);
        expected.fill(Qt::transparent);
        {
            // The painter lives in its own block so that it has finished with the image before the
            // image is saved and compared.
            QPainter painter(&expected);
            painter.setRenderHint(QPainter::Antialiasing);
            QPen pen(QColor(0, 0, 255), 16);
            pen.setCapStyle(c.pen);
            painter.setPen(pen);
            for (const auto& line : threeLines())
                painter.drawLine(QPointF(line[0].x / 32.0, line[0].y / 32.0),
                                 QPointF(line[1].x / 32.0, line[1].y / 32.0));
        }
        const QImage pixels = readFrame();
        save(pixels, std::string("veldra_line_") + c.name);
        save(expected, std::string("veldra_line_") + c.name + "_expected");
        const double iou = vdr::test::intersectionOverUnion(pixels, expected);
        // The lines are 384 pixels long in all and 16 wide, an area of 6144. Square caps on butt
        // lines would add 8 * 16 = 128 at each of six ends, and 6144 / 6912 is about 0.89, well
        // below the limit.
        EXPECT_GE(iou, 0.97);
        previousIoU = iou;
    }
    EXPECT_GT(previousIoU, 0);
}

// Tile positions are packed doubled into 16 bits, so points beyond 16383 units
// (a tile buffer as wide as the tile) wrapped and drew a line across the tile.
TEST_F(LineLayerFrames, LinesReachingFarBeyondTheTileDrawOnlyTheirOwnCourse) {
    LineLayer layer("l", "tiles");
    layer.setLineColor(Color{1, 0, 0, 1});
    layer.setLineWidth(12.0f);
    RenderLineLayer render(layer.impl());
    render.evaluate(style::PropertyEvaluationParameters(1));
    scene->layers = {&render};
    vdr::test::BucketTilesSource source;
    // The lines leave the tile to the right, enter it from the left, cross it diagonally and run
    // through it vertically; the last lies wholly outside at the lowest 16-bit value and must draw
    // nothing. Doubled, 30000 becomes 60000, which wraps to -5536 in signed 16 bits, a point left
    // of the tile instead of far right of it.
    const GeometryCollection lines = {{{4096, 2048}, {30000, 2048}},
                                      {{-30000, 6144}, {-20000, 6000}, {4096, 6144}},
                                      {{1024, 1024}, {32000, 32000}},
                                      {{7000, -32000}, {7000, 32000}},
                                      {{-32768, -32768}, {-20000, -32768}}};
    source.addTile(tileID, "l", bucketFor(render, style::LineCapType::Butt, lines), render.getEvaluatedProperties());
    frame(render, overTile(), 0, &source);

    QImage expected(256, 256, QImage::Format_RGBA8888_Premultiplied);
    expected.fill(Qt::transparent);
    {
        QPainter painter(&expected);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor(255, 0, 0), 12);
        // Set explicitly because a pen's own default is a square cap, which would lengthen the
        // line that starts inside the frame.
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        for (const auto& line : lines) {
            QPolygonF polyline;
            for (const auto& point : line)
                polyline << QPointF(point.x / 32.0, point.y / 32.0);
            painter.drawPolyline(polyline);
        }
    }
    const QImage pixels = readFrame();
    save(pixels, "veldra_line_far");
    save(expected, "veldra_line_far_expected");
    EXPECT_GE(vdr::test::intersectionOverUnion(pixels, expected), 0.97);

    // A polygon's outline: closed rings reaching out of range, one with its
    // first point inside the tile, keep their corners there.
    const GeometryCollection rings = {{{2048, 2048}, {30000, 2048}, {30000, 30000}, {2048, 6144}, {2048, 2048}},
                                      {{-30000, 7168}, {6144, 7168}, {6144, -30000}, {-30000, 7168}}};
    // The open lines must go before the rings are drawn, or they would show up in the second
    // comparison.
    source.clear();
    // The polygon type is what tells the bucket that these are closed rings: the reference has a
    // mitred corner at the repeated first point, where an open line would end in two butt caps.
    source.addTile(tileID, "l",
                   bucketFor(render, style::LineCapType::Butt, rings, style::LineJoinType::Miter, {}, {}, {},
                             FeatureGeometryType::Polygon),
                   render.getEvaluatedProperties());
    frame(render, overTile(), 0, &source);
    QImage outline(256, 256, QImage::Format_RGBA8888_Premultiplied);
    outline.fill(Qt::transparent);
    {
        QPainter painter(&outline);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor(255, 0, 0), 12);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        for (const auto& ring : rings) {
            QPolygonF polygon;
            for (const auto& point : ring)
                polygon << QPointF(point.x / 32.0, point.y / 32.0);
            // The painter has no brush by default, so this strokes the closed outline and leaves
            // the inside empty, as the line layer does.
            painter.drawPolygon(polygon);
        }
    }
    const QImage ringPixels = readFrame();
    save(ringPixels, "veldra_line_far_rings");
    save(outline, "veldra_line_far_rings_expected");
    EXPECT_GE(vdr::test::intersectionOverUnion(ringPixels, outline), 0.97);
}

// Two polylines whose corners turn by a right angle and by 100 degrees, where miter, bevel and round differ.
GeometryCollection cornered() {
    // The first polyline runs through pixels (24, 48), (96, 48), (96, 120), (168, 120) and (168,
    // 200), turning both left and right, so a join built on the wrong side would show.
    return {{{768, 1536}, {3072, 1536}, {3072, 3840}, {5376, 3840}, {5376, 6400}},
            {{6144, 1024}, {7424, 2560}, {5888, 3840}, {7424, 5376}}};
}

struct JoinCase {
    style::LineJoinType join;
    Qt::PenJoinStyle pen;
    const char* name;
};

TEST_F(LineLayerFrames, JoinsMatchQPainter) {
    LineLayer layer("l", "tiles");
    layer.setLineColor(Color{0, 0.5f, 0, 1});
    layer.setLineWidth(24.0f);
    RenderLineLayer render(layer.impl());
    render.evaluate(style::PropertyEvaluationParameters(1));
    scene->layers = {&render};
    vdr::test::BucketTilesSource source;

    const JoinCase cases[] = {
        {style::LineJoinType::Miter, Qt::MiterJoin, "miter"},
        {style::LineJoinType::Bevel, Qt::BevelJoin, "bevel"},
        {style::LineJoinType::Round, Qt::RoundJoin, "round"},
    };
    // Draws the same polylines with a given join. It is a function because each case compares its
    // frame with its own join's picture and with those of the other two.
    const auto reference = [](Qt::PenJoinStyle join) {
        QImage image(256, 256, QImage::Format_RGBA8888_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor(0, 128, 0), 24);
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(join);
        // The limit counts in pen widths, 2 * 24 = 48 pixels from the corner. A right angle's
        // miter tip lies 12 * sqrt(2), about 17 pixels, away, so no miter is cut off there and
        // turned into a bevel.
        pen.setMiterLimit(2);
        painter.setPen(pen);
        for (const auto& line : cornered()) {
            QPolygonF polyline;
            for (const auto& p : line)
                polyline << QPointF(p.x / 32.0, p.y / 32.0);
            painter.drawPolyline(polyline);
        }
        return image;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        source.clear();
        source.addTile(tileID, "l", bucketFor(render, style::LineCapType::Butt, cornered(), c.join),
                       render.getEvaluatedProperties());
        frame(render, overTile(), 0, &source);
        ASSERT_EQ(group(render).getDrawableCount(), 1u);
        const QImage pixels = readFrame();
        save(pixels, std::string("veldra_line_join_") + c.name);
        const QImage expected = reference(c.pen);
        save(expected, std::string("veldra_line_join_") + c.name + "_expected");
        const double own = vdr::test::intersectionOverUnion(pixels, expected);
        EXPECT_GE(own, 0.97);
        // The other joins' pictures fit worse: the corners are what is judged.
        for (const auto& other : cases) {
            if (other.pen != c.pen) {
                // The joins differ only in small areas at the corners, so all three pictures may
                // overlap well. Asking for the best fit with the matching join catches a mix-up
                // that a fixed limit could let through.
                EXPECT_GT(own, vdr::test::intersectionOverUnion(pixels, reference(other.pen))) << other.name;
            }
        }
    }
}

// Lengths of the runs of covered and bare pixels along one row, from x0 to x1.
std::vector<std::pair<bool, int>> runsAlong(const QImage& image, int row, int x0, int x1) {
    // Neighbouring entries always differ in their flag and the lengths add up to x1 - x0, as x1
    // itself is left out. Two covered pixels and one bare one give (true, 2), (false, 1). An empty
    // range gives no runs.
    std::vector<std::pair<bool, int>> runs;
    for (int x = x0; x < x1; ++x) {
        // Half coverage counts as covered, so an antialiased edge pixel falls to one side and a
        // run can be off by a pixel at either end.
        const bool covered = qAlpha(image.pixel(x, row)) > 127;
        // The empty check has to come first, since back() on an empty vector is undefined.
        if (runs.empty() || runs.back().first != covered)
            runs.emplace_back(covered, 0);
        ++runs.back().second;
    }
    return runs;
}

TEST_F(LineLayerFrames, DashesAlternateTheirOnAndOffLengthsAlongTheLine) {
    // Dash lengths count in line widths: 8-pixel wide, 16 on and 8 off.
    LineLayer layer("l", "tiles");
    layer.setLineColor(Color{1, 0, 0, 1});
    layer.setLineWidth(8.0f);
    // The pattern 2 on, 1 off is scaled by the width of 8 to 16 and 8 pixels, a period of 24.
    layer.setLineDasharray(std::vector<float>{2, 1});
    RenderLineLayer render(layer.impl());
    render.evaluate(style::PropertyEvaluationParameters(1));
    scene->layers = {&render};
    vdr::test::BucketTilesSource source;
    // From x = 16 to 240 on row 128. Butt caps matter here, as caps that reach out would lengthen
    // the dashes and shorten the gaps.
    source.addTile(tileID, "l", bucketFor(render, style::LineCapType::Butt, {{{512, 4096}, {7680, 4096}}}),
                   render.getEvaluatedProperties());
    frame(render, overTile(), 0, &source);
    ASSERT_EQ(group(render).getDrawableCount(), 1u);
    group(render).visitDrawables([](gfx::Drawable& d) {
        EXPECT_EQ(d.getName(), "lineSDF");
        EXPECT_NE(d.getTexture(0), nullptr);
    });
    const QImage pixels = readFrame();
    save(pixels, "veldra_line_dashes");

    // The line starts with a dash at x = 16; runs cut by the line's ends are not judged.
    const auto runs = runsAlong(pixels, 128, 16, 240);
    // 224 pixels hold nine full periods and a cut dash of 8, about 19 runs. Too few would mean
    // that dashes merged or vanished, and the loop below would then judge little.
    ASSERT_GE(runs.size(), 12u);
    EXPECT_TRUE(runs.front().first);
    EXPECT_NEAR(runs.front().second, 16, 2);
    // Starts after the first run, checked above, and stops before the last, which the line's end
    // cuts. Writing i + 1 < size() instead of subtracting from the unsigned size avoids a wrap on
    // an empty list.
    for (std::size_t i = 1; i + 1 < runs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(runs[i].second, runs[i].first ? 16 : 8, 2);
    }
    // Across the line the first dash keeps the line's width.
    int across = 0;
    // Column 24 is the middle of the first dash, x 16 to 32, so the count is not disturbed by the
    // dash's own ends.
    for (int y = 100; y < 156; ++y)
        across += qAlpha(pixels.pixel(24, y)) > 127;
    EXPECT_NEAR(across, 8, 1);
}

TEST_F(LineLayerFrames, AGradientRunsItsRampFromStartToEnd) {
    LineLayer layer("l", "tiles");
    layer.setLineWidth(8.0f);
    layer.setLineGradient(style::ColorRampStyleValue(style::test::parseExpression(
        R"json(["interpolate", ["linear"], ["line-progress"], 0, "#ff0000", 0.5, "#00ff00", 1, "#0000ff"])json",
        style::type::Color)));
    RenderLineLayer render(layer.impl());
    // Tests that draw a gradient run the transition before evaluating; the gradient is picked up
    // in that step, as a later test shows by changing the ramp through a transition alone.
    render.transition({});
    render.evaluate(style::PropertyEvaluationParameters(1));
    scene->layers = {&render};
    vdr::test::BucketTilesSource source;
    // The source's line metrics: this feature is the whole line.
    source.addTile(tileID, "l",
                   bucketFor(render, style::LineCapType::Butt, {{{512, 4096}, {7680, 4096}}},
                             style::LineJoinType::Miter, {{"ostrel_clip_start", 0.0}, {"ostrel_clip_end", 1.0}}),
                   render.getEvaluatedProperties());
    frame(render, overTile(), 0, &source);
    ASSERT_EQ(group(render).getDrawableCount(), 1u);
    const QImage pixels = readFrame();
    save(pixels, "veldra_line_gradient");

    struct Sample {
        int x;
        QColor colour;
    };
    // The line spans x = 16 to 240; progress (x + 0.5 - 16) / 224 through the ramp.
    const auto ramp = [](double t) {
        // The red weight falls from 1 to 0 over the first half and the blue weight rises over the
        // second; green takes what is left. At t = 0.25 that is half red and half green, at 0.5
        // pure green.
        const double a = std::clamp(1 - 2 * t, 0.0, 1.0);
        const double c = std::clamp(2 * t - 1, 0.0, 1.0);
        return QColor::fromRgbF(float(a), float(1 - a - c), float(c));
    };
    // The samples lie near both ends, at the quarters and in the middle. For x = 128 the progress
    // is 112.5 / 224, about 0.502, almost pure green; x = 72 gives about 0.252, red and green
    // nearly equal.
    for (const int x : {20, 72, 128, 180, 236}) {
        SCOPED_TRACE(x);
        const QColor expected = ramp((x + 0.5 - 16) / 224.0);
        const QColor seen = QColor::fromRgba(pixels.pixel(x, 128));
        EXPECT_NEAR(seen.red(), expected.red(), 12);
        EXPECT_NEAR(seen.green(), expected.green(), 12);
        EXPECT_NEAR(seen.blue(), expected.blue(), 12);
        EXPECT_GT(seen.alpha(), 245);
    }
}

TEST_F(LineLayerFrames, APatternRepeatsItsTexelsAlongTheLine) {
    const vdr::test::StripesPattern stripes(*backend);
    // Stop here if the icon atlas is missing: without it no pattern drawable can be made and the
    // pixel checks would fail for an unrelated reason.
    ASSERT_TRUE(stripes.icons.texture);
    ASSERT_TRUE(stripes.icons.patternPositions.contains("stripes"));

    // A constant pattern comes as uniforms, one named by the feature from the bucket's pattern vertices.
    for (const bool dataDriven : {false, true}) {
        SCOPED_TRACE(dataDriven ? "data-driven" : "constant");
        LineLayer layer("l", "tiles");
        layer.setLineWidth(8.0f);
        if (dataDriven)
            layer.setLinePattern(vdr::test::patternByFeature());
        else
            layer.setLinePattern(style::ResolvedImage("stripes"));
        RenderLineLayer render(layer.impl());
        // At the tile's own zoom a pattern pixel is a screen pixel.
        const TransformState state = cameraOver(tileID.canonical, 2);
        render.evaluate(style::PropertyEvaluationParameters(2));
        scene->layers = {&render};
        vdr::test::BucketTilesSource source;
        // From x = 16 to 240 on the screen, 16 tile units a pixel.
        const PatternLayerMap uses{{"l", {{"min", "stripes"}, {"mid", "stripes"}, {"max", "stripes"}}}};
        // Both the bucket and the tile get the pattern positions, the bucket when its vertices are
        // built and the tile for drawing. The constant case passes an empty map of uses, so the
        // bucket has no per-feature pattern to store even though the feature carries the property.
        source.addTile(tileID, "l",
                       bucketFor(render, style::LineCapType::Butt, {{{2304, 4096}, {5888, 4096}}},
                                 style::LineJoinType::Miter, {{"p", std::string("stripes")}},
                                 stripes.icons.patternPositions, dataDriven ? uses : PatternLayerMap{}),
                       render.getEvaluatedProperties(), stripes.atlases, stripes.icons.patternPositions);
        frame(render, state, 0, &source);
        ASSERT_EQ(group(render).getDrawableCount(), 1u);
        group(render).visitDrawables([&](gfx::Drawable& d) {
            EXPECT_EQ(d.getName(), "linePattern");
            // Attributes 9 and 10 carry the pattern's place per vertex, so they exist only when
            // the feature chooses the image; with a constant pattern their absence shows that the
            // uniforms are used.
            EXPECT_EQ(d.getVertexAttributes()->get(9) != nullptr, dataDriven);
            EXPECT_EQ(d.getVertexAttributes()->get(10) != nullptr, dataDriven);
        });
        const QImage pixels = readFrame();
        save(pixels, dataDriven ? "veldra_line_pattern_data_driven" : "veldra_line_pattern");

        int judged = 0;
        for (int x = 18; x < 238; ++x) {
            // Distance from the line's start to the pixel's centre, which is where the shader
            // samples. It starts at 2.5 for x = 18.
            const double along = x + 0.5 - 16;
            // Position within an 8-pixel stripe. Of the eight centres 0.5 to 7.5 in a stripe, the
            // first and last fall to the blur and six are judged.
            const double inStripe = std::fmod(along, 8.0);
            // Linear sampling blurs the stripe edges.
            if (inStripe < 1.5 || inStripe > 6.5)
                continue;
            const bool red = vdr::test::StripesPattern::redAt(along);
            // The line covers rows 124 to 131, so these rows are inside it and clear of its
            // antialiased edges.
            for (const int y : {125, 128, 130}) {
                const QColor seen = QColor::fromRgba(pixels.pixel(x, y));
                EXPECT_GT(seen.alpha(), 245) << x << "," << y;
                EXPECT_GT(red ? seen.red() : seen.blue(), 230) << x << "," << y;
                EXPECT_LT(red ? seen.blue() : seen.red(), 25) << x << "," << y;
                ++judged;
            }
        }
        // 220 columns leave 166 to judge, on three rows each, 498 in all; a much lower count would
        // mean the checks were skipped.
        EXPECT_GT(judged, 300);
        // Nothing beyond the line's half width.
        EXPECT_EQ(qAlpha(pixels.pixel(128, 128 - 6)), 0);
        EXPECT_EQ(qAlpha(pixels.pixel(128, 128 + 6)), 0);
        // The layer is local to this round of the loop while the scene lives on, so both its
        // drawables and the pointer to it must be given up before it is destroyed.
        render.clearAllDrawables();
        scene->layers.clear();
    }
}

// A data-driven pattern fades from the image of the zoom the map came from to the image of its own zoom:
// with solid images, the line is the two colours blended by how far the fade has come.
TEST_F(LineLayerFrames, ADataDrivenPatternCrossFadesBetweenTheZoomsImages) {
    const vdr::test::SolidZoomPatterns patterns(*backend);
    ASSERT_TRUE(patterns.icons.texture);
    LineLayer layer("l", "tiles");
    layer.setLineWidth(8.0f);
    layer.setLinePattern(vdr::test::patternByFeature());
    RenderLineLayer render(layer.impl());
    // Puts the evaluation a quarter of the way through the fade. The last integer zoom tells the
    // direction: 1 to 2 is zooming in, 3 to 2.5 is zooming out.
    const auto evaluation = [](float zoom, float lastIntegerZoom) {
        return vdr::test::crossingEvaluation(zoom, lastIntegerZoom, vdr::test::patternFade / 4);
    };
    render.evaluate(evaluation(2, 1));
    scene->layers = {&render};
    vdr::test::BucketTilesSource source;
    const PatternLayerMap uses = vdr::test::SolidZoomPatterns::uses("l");
    // Added once and used by both cases, so this single bucket has to hold the images for zooming
    // in and for zooming out.
    source.addTile(
        tileID, "l",
        bucketFor(render, style::LineCapType::Butt, {{{2304, 4096}, {5888, 4096}}}, style::LineJoinType::Miter,
                  {{"p", std::string("at")}}, patterns.icons.patternPositions, uses),
        render.getEvaluatedProperties(), patterns.atlases, patterns.icons.patternPositions);

    struct Case {
        const char* name;
        float zoom;
        float lastIntegerZoom;
        QColor from;
        // How far the fade has come a quarter through its time: the zoom's fraction counts when zooming out.
        double t;
    };
    // Zooming in, a quarter of the time gives t = 0.25, three parts red to one part blue. Zooming
    // out, the remaining 0.75 is scaled by the zoom's fraction 0.5, so t = 1 - 0.375 = 0.625 and
    // the colour is mostly blue with some green.
    const Case cases[] = {
        {"zooming in", 2.0f, 1, QColor(255, 0, 0), 0.25},
        {"zooming out", 2.5f, 3, QColor(0, 255, 0), 1 - 0.75 * 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frame(render, cameraOver(tileID.canonical, c.zoom), evaluation(c.zoom, c.lastIntegerZoom), &source);
        ASSERT_EQ(group(render).getDrawableCount(), 1u);
        const QImage pixels = readFrame();
        save(pixels, std::string("veldra_line_pattern_fade_") + (c.zoom == 2.0f ? "in" : "out"));

        // The line runs through the middle, from tile x 2304 to 5888, 8 pixels wide.
        const double scale = std::exp2(c.zoom - 2) / 16;
        // The image faded to is pure blue, so blue is just t, while the starting colour's red and
        // green are weighted by the rest.
        const QColor blend =
            QColor::fromRgbF(float(c.from.redF() * (1 - c.t)), float(c.from.greenF() * (1 - c.t)), float(c.t));
        QImage expected(pixels.size(), QImage::Format_RGBA8888_Premultiplied);
        expected.fill(Qt::transparent);
        {
            QPainter painter(&expected);
            // At zoom 2 this runs from x = 16 to 240. At zoom 2.5 the scale is about 0.088 and it
            // would run from about -30 to 286, so the frame cuts it at both sides. The height
            // stays 8 pixels, as a line's width does not grow with the zoom.
            painter.fillRect(
                QRectF(QPointF(128 + (2304 - 4096) * scale, 124), QPointF(128 + (5888 - 4096) * scale, 132)), blend);
        }
        save(expected, std::string("veldra_line_pattern_fade_") + (c.zoom == 2.0f ? "in" : "out") + "_expected");
        EXPECT_GE(vdr::test::intersectionOverUnion(pixels, expected), 0.9);
        // Inside, away from the antialiased edges, the blend itself.
        int judged = 0;
        // 31 columns on three rows make 93 samples, and the expected picture is covered at each of
        // them in both cases.
        for (int x = 20; x < 236; x += 7) {
            for (const int y : {126, 128, 130}) {
                if (qAlpha(expected.pixel(x, y)) == 0)
                    continue;
                const QColor seen = QColor::fromRgba(pixels.pixel(x, y));
                EXPECT_NEAR(seen.red(), blend.red(), 10) << x << "," << y;
                EXPECT_NEAR(seen.green(), blend.green(), 10) << x << "," << y;
                EXPECT_NEAR(seen.blue(), blend.blue(), 10) << x << "," << y;
                ++judged;
            }
        }
        EXPECT_GT(judged, 60);
    }
}

// Follows one layer through several frames. The added and removed counters run on across frames,
// so later checks compare with the value saved after the first frame or with a running total.
TEST_F(LineLayerFrames, AnUnchangedBucketKeepsItsDrawableAndANewOneRebuildsIt) {
    LineLayer layer("l", "tiles");
    layer.setLineColor(Color{1, 0, 0, 1});
    layer.setLineWidth(4.0f);
    RenderLineLayer render(layer.impl());
    render.evaluate(style::PropertyEvaluationParameters(1));
    scene->layers = {&render};
    vdr::test::BucketTilesSource source;
    source.addTile(tileID, "l", bucketFor(render, style::LineCapType::Butt, threeLines()),
                   render.getEvaluatedProperties());
    frame(render, overTile(), 0, &source);
    ASSERT_EQ(group(render).getDrawableCount(), 1u);
    const auto added = render.addedDrawableCount;

    // Kept, pointing at this frame's draw item of its tile.
    source.remakeItems();
    frame(render, overTile(), 0, &source);
    EXPECT_EQ(render.addedDrawableCount, added);
    EXPECT_EQ(render.removedDrawableCount, 0);
    // Compares addresses: the drawable was kept, but the draw items were made anew, so its pointer
    // must have been moved to the new item.
    group(render).visitDrawables([&](gfx::Drawable& d) { EXPECT_EQ(d.getRenderTile(), &source.drawItems().front()); });

    // The same tile with a different bucket counts as changed: the old drawable goes and one new
    // one comes, which leaves the group at one.
    source.clear();
    source.addTile(tileID, "l", bucketFor(render, style::LineCapType::Butt, {{{0, 0}, {4096, 4096}}}),
                   render.getEvaluatedProperties());
    frame(render, overTile(), 0, &source);
    EXPECT_EQ(render.addedDrawableCount, added + 1);
    EXPECT_EQ(render.removedDrawableCount, 1);
    EXPECT_EQ(group(render).getDrawableCount(), 1u);

    // A tile that leaves loses its drawable.
    source.clear();
    // The camera stays where it was; it is the source's tile list, not the view, that decides
    // which drawables the group keeps.
    source.addTile({2, 0, {2, 2, 1}}, "l", bucketFor(render, style::LineCapType::Butt, threeLines()),
                   render.getEvaluatedProperties());
    frame(render, overTile(), 0, &source);
    ASSERT_EQ(group(render).getDrawableCount(), 1u);
    group(render).visitDrawables([](gfx::Drawable& d) { EXPECT_EQ(d.getTileID()->canonical.x, 2u); });

    // Opacity 0: nothing is drawn any more.
    layer.setLineOpacity(0.0f);
    // The emplaced duration is zero, so the opacity takes its new value at once. A running
    // transition would still give a value above 0 at the next evaluation, and the layer would go
    // on drawing.
    style::TransitionParameters immediately;
    immediately.defaults.duration.emplace();
    render.transitionWithImpl(layer.impl().shared(), immediately);
    // The tiles' render data carry the passes of the evaluation they were laid out with.
    render.evaluate(style::PropertyEvaluationParameters(1));
    source.clear();
    source.addTile({2, 0, {2, 2, 1}}, "l", bucketFor(render, style::LineCapType::Butt, threeLines()),
                   render.getEvaluatedProperties());
    frame(render, overTile(), 0, &source);
    EXPECT_EQ(std::uint8_t(render.getPasses()), 0);
    EXPECT_EQ(group(render).getDrawableCount(), 0u);
}

TEST_F(LineLayerFrames, AKeptDrawablePointsAtThisFramesTileItem) {
    LineLayer layer("l", "tiles");
    layer.setLineWidth(4.0f);
    RenderLineLayer render(layer.impl());
    render.evaluate(style::PropertyEvaluationParameters(1));
    scene->layers = {&render};
    vdr::test::BucketTilesSource source;
    // Held in a variable because both frames must add the very same bucket; a fresh one with equal
    // lines would be rebuilt and would not test a kept drawable.
    const auto bucket = bucketFor(render, style::LineCapType::Butt, threeLines());
    source.addTile(tileID, "l", bucket, render.getEvaluatedProperties());
    frame(render, overTile(), 0, &source);
    const auto added = render.addedDrawableCount;

    // The next frame's items put another tile first, so last frame's item of this tile is gone.
    source.clear();
    const OverscaledTileID other{2, 0, {2, 2, 1}};
    source.addTile(other, "l", bucketFor(render, style::LineCapType::Butt, threeLines()),
                   render.getEvaluatedProperties());
    source.addTile(tileID, "l", bucket, render.getEvaluatedProperties());
    frame(render, overTile(), 0, &source);
    // Only the other tile's drawable is new, so the count rises by one and not by two.
    EXPECT_EQ(render.addedDrawableCount, added + 1) << "the kept tile's drawable stays";
    ASSERT_EQ(group(render).getDrawableCount(), 2u);
    // Each drawable's item must belong to its own tile. An item remembered by its place in the
    // list would now be the other tile's, because that one was added first.
    group(render).visitDrawables([](gfx::Drawable& d) {
        ASSERT_NE(d.getRenderTile(), nullptr);
        EXPECT_EQ(d.getRenderTile()->getOverscaledTileID(), *d.getTileID());
    });
}

TEST_F(LineLayerFrames, AnUnknownLayerIdInTheBucketIsAnError) {
    LineLayer layer("l", "tiles");
    RenderLineLayer render(layer.impl());
    render.evaluate(style::PropertyEvaluationParameters(1));
    scene->layers = {&render};
    LineLayer other("other", "tiles");
    RenderLineLayer otherRender(other.impl());
    otherRender.evaluate(style::PropertyEvaluationParameters(1));
    LineLayoutValues layout;
    // Built by hand instead of through bucketFor, which would key the properties by "l". Here only
    // "other" is known, yet the tile offers the bucket to layer "l".
    auto bucket = std::make_shared<LineBucket>(
        layout, LayerPropertiesByID{{"other", otherRender.getEvaluatedProperties()}}, 2.0f, 1);
    const vdr::style::test::TestFeature feature({}, NullValue(), FeatureGeometryType::LineString);
    bucket->insertFeature(feature, threeLines(), {}, {}, 0, tileID.canonical);
    vdr::test::BucketTilesSource source;
    source.addTile(tileID, "l", bucket, render.getEvaluatedProperties());
    // Written as a try block because the message is checked too. The failure inside it fires only
    // if the frame returns without throwing.
    try {
        frame(render, overTile(), 0, &source);
        ADD_FAILURE() << "drew a bucket without the layer's binders";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "map::at:  key not found");
    }
}

TEST_F(LineLayerFrames, ATileWithoutTheLayersDataGoesOnToTheNextTile) {
    LineLayer layer("l", "tiles");
    layer.setLineWidth(4.0f);
    RenderLineLayer render(layer.impl());
    render.evaluate(style::PropertyEvaluationParameters(1));
    scene->layers = {&render};
    vdr::test::BucketTilesSource source;
    // First a tile with another layer's data only, then one whose data holds no bucket, then a drawn one.
    source.addTile({2, 0, {2, 0, 1}}, "other", bucketFor(render, style::LineCapType::Butt, threeLines()),
                   render.getEvaluatedProperties());
    // A null bucket under the right layer id must be passed over without being read, and must not
    // end the walk over the tiles before the last one.
    source.addTile({2, 0, {2, 2, 1}}, "l", nullptr, render.getEvaluatedProperties());
    source.addTile(tileID, "l", bucketFor(render, style::LineCapType::Butt, threeLines()),
                   render.getEvaluatedProperties());
    frame(render, overTile(), 0, &source);
    ASSERT_EQ(group(render).getDrawableCount(), 1u);
    group(render).visitDrawables([](gfx::Drawable& d) { EXPECT_EQ(*d.getTileID(), tileID); });
    const QImage pixels = readFrame();
    // (128, 48) lies on the first of the three lines, 1536 / 32 = 48, so this shows that the
    // drawable was really drawn and not just made.
    EXPECT_GT(qAlpha(pixels.pixel(128, 48)), 200);
}

// A ramp from black to red along the line.
style::ColorRampStyleValue blackToRed() {
    return style::ColorRampStyleValue(style::test::parseExpression(
        R"json(["interpolate", ["linear"], ["line-progress"], 0, "rgba(0, 0, 0, 1)", 1, "rgba(255, 0, 0, 1)"])json",
        style::type::Color));
}

// Which of the three properties are set, and the kind and drawable name that should follow. A null
// name stands for no drawable at all.
struct KindCase {
    bool dashes;
    bool pattern;
    bool gradient;
    std::int32_t kind;
    const char* name;
};

// Dashes win over a pattern and a pattern over a gradient. The last case still follows that order:
// the pattern is chosen although it cannot be drawn, and the gradient does not step in for it.
TEST_F(LineLayerFrames, TheKindFollowsDashesThenPatternThenGradient) {
    // The tile here has no icon atlas, so a pattern gets no drawable.
    const KindCase cases[] = {
        {false, false, false, LineLayerTweaker::Simple, "line"},
        {false, false, true, LineLayerTweaker::Gradient, "lineGradient"},
        {true, false, true, LineLayerTweaker::SDF, "lineSDF"},
        {true, true, true, LineLayerTweaker::SDF, "lineSDF"},
        {false, true, true, LineLayerTweaker::Pattern, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        LineLayer layer("l", "tiles");
        if (c.dashes)
            layer.setLineDasharray(std::vector<float>{2, 1});
        if (c.pattern)
            layer.setLinePattern(style::ResolvedImage("stripes"));
        if (c.gradient)
            layer.setLineGradient(blackToRed());
        auto render = std::make_unique<RenderLineLayer>(layer.impl());
        render->transition({});
        render->evaluate(style::PropertyEvaluationParameters(1));
        scene->layers = {render.get()};
        vdr::test::BucketTilesSource source;
        // Round caps, so that the flag checked in the drawable's data below has to be set rather
        // than left at a default of false.
        source.addTile(tileID, "l", bucketFor(*render, style::LineCapType::Round, threeLines()),
                       render->getEvaluatedProperties());
        frame(*render, overTile(), 0, &source);

        // A separate empty atlas, so that the pending count comes from this prepare call alone.
        // One pattern is asked for when there are dashes, even with a pattern and a gradient set
        // beside them, and none otherwise.
        DashPatternAtlas dashes;
        LayerPrepareParameters prepare;
        prepare.source = &source;
        prepare.dashPatternAtlas = &dashes;
        render->prepare(prepare);
        EXPECT_EQ(dashes.pendingCount(), c.dashes ? 1u : 0u);

        ASSERT_NE(render->getLayerGroup(), nullptr);
        ASSERT_EQ(group(*render).getDrawableCount(), c.name ? 1u : 0u);
        group(*render).visitDrawables([&](gfx::Drawable& d) {
            // The null name of the pattern case is never compared, since its group is empty and
            // the lambda does not run.
            EXPECT_EQ(d.getName(), c.name);
            EXPECT_EQ(d.getKind(), c.kind);
            const auto* data = dynamic_cast<const LineDrawableData*>(d.getData());
            ASSERT_NE(data, nullptr);
            EXPECT_TRUE(data->roundCap);
            // The ramp for a gradient; the tweaker puts the dash pattern in for dashes.
            EXPECT_EQ(d.getTexture(0) != nullptr,
                      c.kind == LineLayerTweaker::Gradient || c.kind == LineLayerTweaker::SDF);
        });
        // Four of the cases set a gradient, but the texture is made only where the gradient is
        // what gets drawn.
        EXPECT_EQ(render->getGradientTexture() != nullptr, c.kind == LineLayerTweaker::Gradient);
        // The scene lets go of the group before the layer goes.
        render->clearAllDrawables();
        scene->layers.clear();
    }
}

// The ramp is baked into a texture that the drawables hold, so a new gradient must drop both even
// though neither the tile nor its bucket changed.
TEST_F(LineLayerFrames, ANewGradientRebuildsEveryDrawable) {
    LineLayer layer("l", "tiles");
    layer.setLineGradient(blackToRed());
    layer.setLineWidth(8.0f);
    RenderLineLayer render(layer.impl());
    render.transition({});
    render.evaluate(style::PropertyEvaluationParameters(1));
    // Red rises along the line.
    EXPECT_LT(render.getColorRamp().data[0], 10);
    // Four bytes a pixel with red first, so 255 * 4 is the red of the last of the 256 pixels.
    EXPECT_GT(render.getColorRamp().data[255 * 4], 245);
    scene->layers = {&render};
    vdr::test::BucketTilesSource source;
    source.addTile(tileID, "l", bucketFor(render, style::LineCapType::Butt, threeLines()),
                   render.getEvaluatedProperties());
    frame(render, overTile(), 0, &source);
    ASSERT_EQ(group(render).getDrawableCount(), 1u);
    const auto texture = render.getGradientTexture();
    ASSERT_NE(texture, nullptr);
    const auto added = render.addedDrawableCount;

    layer.setLineGradient(style::ColorRampStyleValue(style::test::parseExpression(
        R"json(["interpolate", ["linear"], ["line-progress"], 0, "rgba(0, 0, 255, 1)", 1, "rgba(0, 255, 0, 1)"])json",
        style::type::Color)));
    // The ramp, the texture and the drawables are dealt with right here, before any further
    // evaluation or frame.
    render.transitionWithImpl(layer.impl().shared(), {});
    EXPECT_EQ(render.getGradientTexture(), nullptr);
    EXPECT_EQ(group(render).getDrawableCount(), 0u);
    EXPECT_EQ(render.removedDrawableCount, 1);
    // Byte 2 is the blue of the first pixel: the new ramp starts at blue where the old one started
    // at black.
    EXPECT_GT(render.getColorRamp().data[2], 245);

    // The source still offers the same bucket, which would otherwise keep its drawable; it is
    // added again only because the group was emptied.
    frame(render, overTile(), 0, &source);
    EXPECT_EQ(render.addedDrawableCount, added + 1);
    EXPECT_NE(render.getGradientTexture(), nullptr);
    EXPECT_NE(render.getGradientTexture(), texture);
}

}  // namespace
