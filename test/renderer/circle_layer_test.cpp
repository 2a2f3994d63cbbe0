/*
 * Tests the circle layer from its registration and choice of passes to its pixels, uniform blocks
 * and hit tests. The frame tests evaluate the layer's properties first, build a bucket from the
 * evaluated values, hand it over through a fake tile source and then read back the drawables, the
 * buffers and the image. Results are judged by independent means: discs painted with QPainter for
 * the pixels, and buffered GEOS polygons for the hit tests. The last test loads GeoJSON tiles
 * through a whole renderer, in two map modes, to see that a point shared by neighbouring tiles is
 * blended once.
 */
#include "../expression/expression_test_util.hpp"
#include "support/event_loop.hpp"
#include "support/render_layer_frame.hpp"
#include "support/scene_frame.hpp"
#include "support/test_feature.hpp"

#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/uniform_buffer_array.hpp>
#include <vdr/gfx/vertex_attribute.hpp>
#include <vdr/gfx/vertex_attribute_array.hpp>
#include <vdr/renderer/buckets/circle_bucket.hpp>
#include <vdr/renderer/layers/layer_makers_a.hpp>
#include <vdr/renderer/layers/render_circle_layer.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/renderer/tweakers/circle_layer_tweaker.hpp>
#include <vdr/style/layer_registry.hpp>
#include <vdr/style/layers/generated/background_layer.hpp>
#include <vdr/style/layers/generated/circle_layer.hpp>
#include <vdr/style/sources/geojson_source.hpp>
#include <vdr/style/sources/geojson_source_options.hpp>

#include <QPainter>

#include <geos_c.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using namespace vdr;
using style::CircleLayer;

TEST(CircleLayer, TheRegistryMakesItsRenderLayer) {
    // The makers have to be registered before the registry is asked for a render layer. Casting a
    // null pointer also gives null, so the check below fails both for a missing layer and for one
    // of the wrong type.
    registerLayerMakersA();
    CircleLayer layer("c", "tiles");
    auto made = style::LayerRegistry::get().createRenderLayer(layer.impl());
    EXPECT_NE(dynamic_cast<RenderCircleLayer*>(made.get()), nullptr);
}

// One set of paint values and the pass bits expected for it, as a plain number; 0 means that the
// layer takes part in no pass.
struct PassCase {
    float radius;
    float strokeWidth;
    float opacity;
    float strokeOpacity;
    std::uint8_t passes;
};

// Size and opacity are judged apart: radius or stroke width must be above zero, and so must fill
// or stroke opacity. A circle of radius 0 with a stroke of 2 therefore draws. The fourth case
// keeps its pass through a stroke opacity of 0.5 even though its stroke width is 0.
TEST(CircleLayer, PassNeedsVisibleGeometryColourAndOpacity) {
    const PassCase cases[] = {
        {5, 0, 1, 1, 2}, {0, 0, 1, 1, 0}, {0, 2, 1, 1, 2}, {5, 0, 0, 0.5f, 2}, {5, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        CircleLayer layer("c", "tiles");
        layer.setCircleRadius(c.radius);
        layer.setCircleStrokeWidth(c.strokeWidth);
        layer.setCircleOpacity(c.opacity);
        layer.setCircleStrokeOpacity(c.strokeOpacity);
        RenderCircleLayer render(layer.impl());
        render.evaluate(style::PropertyEvaluationParameters(3));
        EXPECT_EQ(std::uint8_t(render.getPasses()), c.passes) << c.radius << " " << c.opacity;
    }
}

class CircleLayerFrames : public vdr::test::LayerFrameFixture {
protected:
    // Centres the camera on tile 2/1/1. Its middle lies at (1 + 0.5) / 4 = 0.375 of the world on
    // both axes, which the inverse Mercator formula turns into a latitude of about 41 degrees and
    // a longitude of -45. At zoom 1 a zoom 2 tile is 256 pixels wide and fills the frame, so 32
    // tile units make one pixel.
    static TransformState overTile() {
        const double y = 0.375;
        const double lat = std::atan(std::sinh(std::numbers::pi * (1 - 2 * y))) * 180 / std::numbers::pi;
        return camera(lat, 0.375 * 360 - 180, 1);
    }
    static constexpr OverscaledTileID tileID{2, 0, {2, 1, 1}};
    // The cast is unchecked and the pointer is dereferenced directly, so call this only after a
    // frame has given the layer its tile layer group.
    TileLayerGroup& group(RenderLayer& layer) { return static_cast<TileLayerGroup&>(*layer.getLayerGroup()); }
};

// Compares shapes by coverage alone: a pixel counts when its alpha is above 127, whatever its
// colour. The loops follow the size of the first image, so the second must be at least as large.
// Two empty images count as equal, which also avoids a division by zero.
double intersectionOverUnion(const QImage& a, const QImage& b) {
    std::size_t both = 0;
    std::size_t either = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const bool pa = qAlpha(a.pixel(x, y)) > 127;
            const bool pb = qAlpha(b.pixel(x, y)) > 127;
            both += pa && pb;
            either += pa || pb;
        }
    }
    return either == 0 ? 1.0 : double(both) / double(either);
}

// Pixels whose colour is nearer the stroke than the fill.
std::size_t strokePixels(const QImage& image) {
    std::size_t n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Works only for a red stroke around a green fill. Pixels that are mostly transparent
            // are left out, and so is an even mix of both colours.
            n += qAlpha(p) > 127 && qRed(p) > qGreen(p);
        }
    }
    return n;
}

TEST_F(CircleLayerFrames, CirclesWithStrokesAndBlurMatchQPainter) {
    CircleLayer layer("c", "tiles");
    layer.setCircleColor(Color{0, 1, 0, 1});
    layer.setCircleRadius(20.0f);
    layer.setCircleStrokeWidth(6.0f);
    layer.setCircleStrokeColor(Color{1, 0, 0, 1});
    layer.setCircleBlur(0.1f);
    RenderCircleLayer render(layer.impl());
    render.evaluate(style::PropertyEvaluationParameters(1));
    auto bucket = std::make_shared<CircleBucket>(LayerPropertiesByID{{"c", render.getEvaluatedProperties()}},
                                                 MapMode::Continuous, 2);
    const GeometryCollection points{{{2048, 2048}}, {{6144, 4096}}, {{3000, 6500}}};
    bucket->addFeaturePoints(style::test::TestFeature(), points, 0, 0, tileID.canonical);
    vdr::test::BucketTilesSource source;
    source.addTile(tileID, "c", bucket, render.getEvaluatedProperties());
    scene->layers = {&render};
    frame(render, overTile(), 0, &source);

    ASSERT_NE(render.getLayerGroup(), nullptr);
    ASSERT_EQ(group(render).getDrawableCount(), 1u);
    group(render).visitDrawables([](gfx::Drawable& d) {
        EXPECT_EQ(d.getName(), "circle");
        EXPECT_EQ(d.getRenderPass(), 2);
        EXPECT_EQ(d.getDepthType(), 0);
        EXPECT_EQ(d.getColorMode(), gfx::ColorMode::alphaBlended());
    });
    // A second frame keeps the drawable, pointing at the new draw item of its tile.
    const auto added = render.addedDrawableCount;
    // The counter was saved before the tile's draw items are replaced. If it stays the same after
    // the next frame, no drawable was built anew, and the old one must have been pointed at the
    // new item.
    source.remakeItems();
    frame(render, overTile(), 0, &source);
    EXPECT_EQ(render.addedDrawableCount, added);
    group(render).visitDrawables([&](gfx::Drawable& d) { EXPECT_EQ(d.getRenderTile(), &source.drawItems().front()); });

    // Both edges fade over the blur: the reference discs end half-way.
    QImage expected(256, 256, QImage::Format_RGBA8888_Premultiplied);
    expected.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is read, since painting is finished by
        // its destructor.
        QPainter painter(&expected);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Radius 20 and stroke 6 reach out to 26 pixels. A blur of 0.1 fades the last tenth, so
        // half coverage falls at 26 * 0.95 = 24.7 pixels. The fill's edge moves in by the same 1.3
        // pixels, from 20 to 18.7.
        const double outer = 26.0 * (1 - 0.1 / 2);
        for (const auto& ring : points) {
            const QPointF centre(ring[0].x / 32.0, ring[0].y / 32.0);
            painter.setBrush(QColor(255, 0, 0));
            painter.drawEllipse(centre, outer, outer);
            // Painted over the red disc, so that only a ring 6 pixels wide stays red.
            painter.setBrush(QColor(0, 255, 0));
            painter.drawEllipse(centre, 26.0 * (20.0 / 26.0 - 0.1 / 2), 26.0 * (20.0 / 26.0 - 0.1 / 2));
        }
    }
    const QImage pixels = readFrame();
    save(pixels, "veldra_circles");
    save(expected, "veldra_circles_expected");
    EXPECT_GE(intersectionOverUnion(pixels, expected), 0.99);
    // The stroke ring holds its share of pixels.
    const double ratio = double(strokePixels(pixels)) / double(strokePixels(expected));
    // The overlap test above looks at alpha only and would miss a border between fill and stroke
    // in the wrong place. The count of red pixels catches that, with a tenth allowed for
    // differences in smoothing.
    EXPECT_NEAR(ratio, 1.0, 0.1);

    // Values shared by the whole layer are read from the group's buffers, while those of a single
    // tile are read from the drawable's own buffers further down.
    const auto props = readBlock<CircleEvaluatedPropsUBO>(group(render).getUniformBuffers().get(3));
    ASSERT_TRUE(props);
    EXPECT_EQ(props->radius, 20);
    EXPECT_EQ(props->strokeWidth, 6);
    EXPECT_FLOAT_EQ(props->blur, 0.1f);
    EXPECT_EQ(props->color, (std::array<float, 4>{0, 1, 0, 1}));
    EXPECT_EQ(props->strokeColor, (std::array<float, 4>{1, 0, 0, 1}));
    EXPECT_EQ(props->scaleWithMap, 1u);
    EXPECT_EQ(props->pitchWithMap, 0u);
    group(render).visitDrawables([&](gfx::Drawable& d) {
        const auto block = readBlock<CircleDrawableUBO>(d.getUniformBuffers().get(1));
        ASSERT_TRUE(block);
        // Turns pixels into clip space, which spans 2 units over the 256 pixels of the frame: an
        // offset of 26 pixels becomes 26 * 2 / 256, about 0.2. The sign flips for y because pixels
        // count downwards and clip space upwards.
        EXPECT_FLOAT_EQ(block->extrudeScale[0], 2.0f / 256.0f);
        EXPECT_FLOAT_EQ(block->extrudeScale[1], -2.0f / 256.0f);
    });
}

TEST_F(CircleLayerFrames, ADataDrivenRadiusIsAnAttributeAndTheBlockKeepsTheDefault) {
    CircleLayer layer("c", "tiles");
    auto radius = style::test::parseExpression(R"(["get", "r"])", style::type::Number);
    ASSERT_TRUE(radius);
    layer.setCircleRadius(style::ExpressionProperty<float>(std::move(radius)));
    RenderCircleLayer render(layer.impl());
    render.evaluate(style::PropertyEvaluationParameters(1));
    EXPECT_EQ(render.getPasses(), RenderPass::Translucent);
    auto bucket = std::make_shared<CircleBucket>(LayerPropertiesByID{{"c", render.getEvaluatedProperties()}},
                                                 MapMode::Continuous, 2);
    // The feature's "r" of 12 is turned into vertex data here, which is why the bucket needs the
    // evaluated expression. The point at 4096, 4096 lands in the middle of the frame, at pixel
    // 128, 128.
    bucket->addFeaturePoints(style::test::TestFeature({{"r", 12.0}}), {{{4096, 4096}}}, 0, 0, tileID.canonical);
    vdr::test::BucketTilesSource source;
    source.addTile(tileID, "c", bucket, render.getEvaluatedProperties());
    scene->layers = {&render};
    frame(render, overTile(), 0, &source);
    ASSERT_EQ(group(render).getDrawableCount(), 1u);
    group(render).visitDrawables([](gfx::Drawable& d) {
        const auto& attribute = d.getVertexAttributes()->get(2);
        ASSERT_TRUE(attribute);
        EXPECT_EQ(attribute->getSharedType(), 25);
    });
    const auto props = readBlock<CircleEvaluatedPropsUBO>(group(render).getUniformBuffers().get(3));
    ASSERT_TRUE(props);
    // The expression has no single value for the layer, so the block holds the default of 5 while
    // the true radius travels with the vertices.
    EXPECT_EQ(props->radius, 5);
    // The 12-pixel circle is drawn from the attribute.
    const QImage pixels = readFrame();
    save(pixels, "veldra_circle_data_driven");
    // Ten pixels from the centre is inside a radius of 12 but outside the default of 5, so this
    // fails if the shader takes the block's value. Fifteen pixels is outside both.
    EXPECT_GT(qAlpha(pixels.pixel(128 + 10, 128)), 200);
    EXPECT_EQ(qAlpha(pixels.pixel(128 + 15, 128)), 0);
}

// A circle hits the query box when its centre is no further away than radius plus stroke. That is
// the same as the centre lying in the box grown by this distance, which GEOS can judge on its own.
// Points on a grid inside and around the box are put to both.
TEST(CircleLayer, MapAlignedHitTestsAgreeWithGeosBuffers) {
    GEOSContextHandle_t geos = GEOS_init_r();
    CircleLayer layer("c", "tiles");
    layer.setCircleRadius(5.0f);
    layer.setCircleStrokeWidth(1.0f);
    layer.setCirclePitchAlignment(style::AlignmentType::Map);
    RenderCircleLayer render(layer.impl());
    render.evaluate(style::PropertyEvaluationParameters(3));
    TransformState state;
    state.setSize({256, 256});
    mat4 matrix;
    identityMat4(matrix);
    const TilePointList query{{1000, 1000}, {1400, 1000}, {1400, 1300}, {1000, 1300}, {1000, 1000}};
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(geos, 5, 2);
    for (unsigned i = 0; i < 5; ++i)
        GEOSCoordSeq_setXY_r(geos, seq, i, query[i].x, query[i].y);
    // Each create call takes over what it is given: the ring owns the sequence and the polygon
    // owns the ring. Destroying the box at the end frees all three, and freeing the parts as well
    // would be a double free.
    GEOSGeometry* ring = GEOSGeom_createLinearRing_r(geos, seq);
    GEOSGeometry* box = GEOSGeom_createPolygon_r(geos, ring, nullptr, 0);
    // (5 + 1) pixels at 8 tile units each: 48 units.
    GEOSGeometry* buffered = GEOSBuffer_r(geos, box, 48, 32);
    int hits = 0;
    for (int x = 900; x <= 1500; x += 7) {
        for (int y = 900; y <= 1400; y += 11) {
            style::test::TestFeature feature;
            feature.geometries = {{{std::int16_t(x), std::int16_t(y)}}};
            GEOSGeometry* p = GEOSGeom_createPointFromXY_r(geos, x, y);
            // GEOS writes the distance through a pointer; the lambda wraps that so the result can
            // be const. It is 0 for points inside the box.
            const double distance = [&] {
                double d = 0;
                GEOSDistance_r(geos, box, p, &d);
                return d;
            }();
            const bool judged = GEOSIntersects_r(geos, buffered, p) == 1;
            // Destroyed before the skip below, so that no path through the loop leaks the point.
            GEOSGeom_destroy_r(geos, p);
            // GEOS rounds the corners with short chords, 32 to a quarter circle, which lie up to
            // about 0.015 units inside the true arc. Points within half a unit of the border are
            // skipped so that this cannot decide a result.
            if (std::abs(distance - 48) < 0.5)
                continue;  // the edge itself is either's call
            EXPECT_EQ(render.intersectsFeature(query, feature, 3, state, 8, matrix, {}), judged) << x << "," << y;
            hits += judged;
        }
    }
    // Guards against an empty agreement, in which both sides answer "no" for the whole grid.
    EXPECT_GT(hits, 100);
    style::test::TestFeature near;
    // The box ends at x = 1400, so this point is 47 units away and within the reach of 48; the one
    // at 1449 is 49 away and misses.
    near.geometries = {{{1447, 1100}}};
    EXPECT_TRUE(render.intersectsFeature(query, near, 3, state, 8, matrix, {}));
    style::test::TestFeature far;
    far.geometries = {{{1449, 1100}}};
    EXPECT_FALSE(render.intersectsFeature(query, far, 3, state, 8, matrix, {}));
    GEOSGeom_destroy_r(geos, buffered);
    GEOSGeom_destroy_r(geos, box);
    GEOS_finish_r(geos);
}

// The renderer's own scene: GeoJSON tiles cut with their buffers, so that a point near a tile edge also lies in
// the buffers of its neighbours. Every mode that shows the neighbours must draw the point once.
using CircleLayerScene = vdr::test::SceneFrameFixture;

TEST_F(CircleLayerScene, ATranslucentCircleNearTileEdgesBlendsOnceInEveryMode) {
    // At zoom 2 the frame's centre is the corner of four tiles; the point lies in tile 2/2/1, within the
    // buffers of 2/1/1, 2/1/2 and 2/2/2.
    const double longitude = 10;
    const double latitude = 5;
    const double radius = 20;
    // Web Mercator at zoom 2, where the world is 512 * 4 = 2048 pixels wide and the frame's centre
    // is pixel 128. The point falls near (184.9, 99.5), so the whole circle is in view.
    const double cx = 128 + 2048 * longitude / 360;
    const double cy = 128 - 2048 / (2 * std::numbers::pi) *
                                std::log(std::tan(std::numbers::pi / 4 + latitude * std::numbers::pi / 360));
    QImage reference(256, 256, QImage::Format_ARGB32_Premultiplied);
    reference.fill(Qt::white);
    {
        QPainter painter(&reference);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 0, 0, 128));
        painter.drawEllipse(QPointF(cx, cy), radius, radius);
    }

    for (const MapMode m : {MapMode::Continuous, MapMode::Static}) {
        // Each mode gets a renderer of its own, so that no tiles loaded in the previous mode can
        // help this one. The observer has to be set again for the new object, and its flag is
        // cleared before the wait.
        renderer.reset();
        renderer.emplace(*backend, 1.0f);
        renderer->setObserver(&observer);
        mode = m;
        style::GeoJSONSource source("points", style::GeoJSONSourceOptions::defaultOptions());
        source.setGeoJSON(
            GeoJSONValue(GeoFeatureCollection{{GeoGeometry(Point<double>{longitude, latitude}), {}, {}}}));
        style::BackgroundLayer background("bg");
        background.setBackgroundColor(Color{1, 1, 1, 1});
        CircleLayer layer("c", "points");
        layer.setCircleRadius(float(radius));
        layer.setCircleColor(Color{1, 0, 0, 1});
        layer.setCircleOpacity(0.5f);
        observer.full = false;
        // Tiles arrive between frames, so the test keeps drawing and lets pending work settle
        // until the observer sees a full frame. The limit of 200 rounds makes a load that never
        // ends fail instead of hang.
        for (int i = 0; i < 200 && !observer.full; ++i) {
            styleFrame({background.impl(), layer.impl()}, {source.impl()}, {}, {0, 0}, 2);
            if (!observer.full)
                vdr::test::settle(10);
        }
        ASSERT_TRUE(observer.full) << "the tiles never loaded, mode " << int(m);
        // Draws once more now that everything is loaded, and it is this frame that is read back.
        styleFrame({background.impl(), layer.impl()}, {source.impl()}, {}, {0, 0}, 2);
        const QImage image = readFrame().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        save(image, "veldra_circle_scene_mode" + std::to_string(int(m)));

        // Inside the circle the colour is red at half opacity over white; away from the rim QPainter's picture.
        int worstInside = 0;
        std::size_t off = 0;
        for (int y = 0; y < 256; ++y) {
            for (int x = 0; x < 256; ++x) {
                const QRgb a = image.pixel(x, y);
                const QRgb b = reference.pixel(x, y);
                const int d = std::max(
                    {std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
                // Measured from the pixel's centre, hence the 0.5. Pixels less than 18.5 from the
                // middle count as inside, and those from 18.5 to 21.5 are left out as rim.
                const double distance = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
                if (distance < radius - 1.5)
                    worstInside = std::max(worstInside, d);
                // The two rasterisers smooth the rim differently.
                off += std::abs(distance - radius) > 1.5 && d > 24;
            }
        }
        // One blend of half-opaque red over white leaves green and blue near 127, while a second
        // from a neighbour's copy would bring them to about 64. A limit of 3 tells these apart
        // with ease.
        EXPECT_LE(worstInside, 3) << "mode " << int(m);
        // Covers the outside too, where a stray or shifted copy of the circle would show up as red
        // on white.
        EXPECT_EQ(off, std::size_t(0)) << "mode " << int(m);
    }
}

}  // namespace
