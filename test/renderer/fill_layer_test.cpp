/*
 * Runs fill layers through property evaluation, complete rendered frames and hit tests, and judges
 * the results against independent references: images painted by QPainter and intersections
 * computed by GEOS. The frame tests share one sequence: evaluate the render layer, build a bucket
 * from its evaluated properties, register that bucket with a tile source under the layer id, list
 * the layer in the scene, then draw. Drawables, uniform blocks and pixels are examined only after
 * that. Several tests draw the same layer repeatedly and use its running count of added drawables
 * to tell a kept drawable from a rebuilt one.
 */
#include "../expression/expression_test_util.hpp"
#include "support/coverage_masks.hpp"
#include "support/geos_judge.hpp"
#include "support/pattern_fade.hpp"
#include "support/render_layer_frame.hpp"
#include "support/stripes_pattern.hpp"
#include "support/test_feature.hpp"

#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/uniform_buffer_array.hpp>
#include <vdr/gfx/vertex_attribute_array.hpp>
#include <vdr/renderer/buckets/fill_bucket.hpp>
#include <vdr/renderer/buckets/pattern_bucket_layout.hpp>
#include <vdr/renderer/layers/layer_makers_a.hpp>
#include <vdr/renderer/layers/render_fill_layer.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/renderer/tweakers/fill_layer_tweaker.hpp>
#include <vdr/style/layer_registry.hpp>
#include <vdr/style/layers/generated/fill_layer.hpp>
#include <vdr/style/layers/generated/fill_layer_properties.hpp>
#include <vdr/tile/feature_index.hpp>
#include <vdr/tile/layer_render_data.hpp>

#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

namespace {

using namespace vdr;
using style::FillLayer;

// The cast is unchecked and the properties pointer is dereferenced, so pass only a fill render
// layer that has been evaluated.
const style::FillLayerProperties& evaluated(const RenderLayer& layer) {
    return static_cast<const style::FillLayerProperties&>(*layer.getEvaluatedProperties());
}

TEST(FillLayer, TheRegistryMakesItsRenderLayer) {
    registerLayerMakersA();
    FillLayer layer("f", "tiles");
    auto made = style::LayerRegistry::get().createRenderLayer(layer.impl());
    EXPECT_NE(dynamic_cast<RenderFillLayer*>(made.get()), nullptr);
}

// One row of the pass table. A null pattern leaves the pattern property unset, and passes is a bit
// mask: 3 is both passes, 2 the translucent one alone.
struct PassCase {
    Color color;
    float opacity;
    const char* pattern;
    std::uint8_t passes;
};

TEST(FillLayer, OnlyAnOpaqueConstantFillWithoutPatternDrawsInTheOpaquePass) {
    // The first row meets every condition for the opaque pass; each later row breaks exactly one
    // of them: opacity, colour alpha, then pattern. A failure therefore points at a single
    // condition.
    const PassCase cases[] = {
        {{1, 0, 0, 1}, 1, nullptr, 3},
        {{1, 0, 0, 1}, 0.99f, nullptr, 2},
        {{1, 0, 0, 0.5f}, 1, nullptr, 2},
        {{1, 0, 0, 1}, 1, "stripes", 2},
    };
    for (const auto& c : cases) {
        FillLayer layer("f", "tiles");
        layer.setFillColor(c.color);
        layer.setFillOpacity(c.opacity);
        if (c.pattern)
            layer.setFillPattern(style::ResolvedImage(c.pattern));
        RenderFillLayer render(layer.impl());
        render.evaluate(style::PropertyEvaluationParameters(3));
        EXPECT_EQ(std::uint8_t(render.getPasses()), c.passes) << c.opacity;
    }
}

TEST(FillLayer, AnUndefinedOutlineTakesTheFillColour) {
    FillLayer layer("f", "tiles");
    layer.setFillColor(Color{0, 0.5f, 0, 1});
    RenderFillLayer render(layer.impl());
    render.evaluate(style::PropertyEvaluationParameters(3));
    // No outline colour was set on the layer, so the value read here can only come from the
    // fallback to the fill colour. The comparison also fails if the outline is not constant,
    // because constantOr then returns its default argument.
    EXPECT_EQ(evaluated(render).evaluated.fillOutlineColor.constantOr({}), (Color{0, 0.5f, 0, 1}));
}

// A square ring of tile coordinates, counter-clockwise or clockwise.
TilePointList square(std::int16_t x0, std::int16_t y0, std::int16_t x1, std::int16_t y1, bool hole) {
    // The first point is repeated at the end, so the ring is closed. Reversing it for a hole keeps
    // it closed and changes only the winding.
    TilePointList ring{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
    if (hole)
        std::reverse(ring.begin(), ring.end());
    return ring;
}

// Two squares, each with a square hole.
GeometryCollection squaresWithHoles() {
    // Each outer ring is followed directly by its hole. The coordinates are multiples of 32, and a
    // tile of 8192 units covers 256 pixels here, so edges fall on whole pixels: 512 becomes 16 and
    // 3584 becomes 112. That keeps edge rounding out of the image comparison.
    return {square(512, 512, 3584, 3584, false), square(1536, 1536, 2560, 2560, true),
            square(4608, 4096, 7680, 7680, false), square(5632, 5120, 6656, 6656, true)};
}

// Fixture for tests that draw complete frames of one fill layer. The layer id "f" ties the pieces
// together: buckets are built under it, and the tile source hands them out under it.
class FillLayerFrames : public vdr::test::LayerFrameFixture {
protected:
    // A camera that shows tile 2/1/1 exactly over the frame.
    static constexpr OverscaledTileID tileID{2, 0, {2, 1, 1}};
    // At zoom 1 a zoom 2 tile is half its 512 pixel size, so it covers the 256 pixel frame edge to
    // edge.
    static TransformState overTile() { return cameraOver(tileID.canonical, 1); }

    // Evaluate the layer before calling this, because the bucket is built from the properties it
    // holds at that moment. The result is shared, so a test can hand the same bucket to several
    // frames and check that nothing is rebuilt.
    std::shared_ptr<FillBucket> bucketFor(const RenderLayer& layer, const GeometryCollection& geometry) {
        auto bucket = std::make_shared<FillBucket>(LayerPropertiesByID{{"f", layer.getEvaluatedProperties()}}, 2);
        const vdr::style::test::TestFeature feature;
        bucket->insertFeature(feature, geometry, {}, {}, 0, tileID.canonical);
        return bucket;
    }
    // Dereferences the layer group without a check, so call it after a frame has been drawn.
    TileLayerGroup& group(RenderLayer& layer) { return static_cast<TileLayerGroup&>(*layer.getLayerGroup()); }
};

TEST_F(FillLayerFrames, SquaresWithHolesMatchQPainter) {
    FillLayer layer("f", "tiles");
    layer.setFillColor(Color{0, 0, 1, 1});
    // Without antialiasing there is no outline drawable, which is why exactly one drawable is
    // expected below.
    layer.setFillAntialias(false);
    RenderFillLayer render(layer.impl());
    render.evaluate(style::PropertyEvaluationParameters(1));
    vdr::test::BucketTilesSource source;
    source.addTile(tileID, "f", bucketFor(render, squaresWithHoles()), render.getEvaluatedProperties());
    scene->layers = {&render};
    frame(render, overTile(), 0, &source);

    ASSERT_NE(render.getLayerGroup(), nullptr);
    ASSERT_EQ(group(render).getDrawableCount(), 1u);
    group(render).visitDrawables([](gfx::Drawable& d) {
        EXPECT_EQ(d.getName(), "f/fill");
        EXPECT_EQ(d.getKind(), 0);
        EXPECT_EQ(d.getRenderPass(), 2);
        EXPECT_EQ(d.getDepthType(), 1);
        EXPECT_EQ(d.getSubLayerIndex(), 1);
        EXPECT_TRUE(d.getEnableStencil());
        EXPECT_EQ(d.getColorMode(), gfx::ColorMode::alphaBlended());
    });

    QImage expected(256, 256, QImage::Format_RGBA8888_Premultiplied);
    expected.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is saved and compared.
        QPainter painter(&expected);
        QPainterPath path;
        // With the odd-even rule a point inside both an outer ring and its hole is crossed twice
        // and stays empty, so the reference does not depend on the winding of the rings.
        path.setFillRule(Qt::OddEvenFill);
        for (const auto& ring : squaresWithHoles()) {
            QPolygonF polygon;
            // 8192 tile units over 256 pixels makes 32 units per pixel.
            for (const auto& p : ring)
                polygon << QPointF(p.x / 32.0, p.y / 32.0);
            path.addPolygon(polygon);
        }
        painter.fillPath(path, QColor(0, 0, 255));
    }
    const QImage pixels = readFrame();
    save(pixels, "veldra_fill_squares");
    save(expected, "veldra_fill_squares_expected");
    // The limit is tight enough to notice a lost hole. The expected shape covers 17408 pixels;
    // filling just the smaller hole of 32 by 32 would add 1024 and drop the ratio to 17408 /
    // 18432, about 0.94.
    EXPECT_GE(vdr::test::intersectionOverUnion(pixels, expected), 0.99);

    // The blocks the tweaker wrote.
    const auto props = readBlock<FillEvaluatedPropsUBO>(group(render).getUniformBuffers().get(4));
    ASSERT_TRUE(props);
    EXPECT_EQ(props->color, (std::array<float, 4>{0, 0, 1, 1}));
    // No outline colour was set, so the block carries the fill's blue here too.
    EXPECT_EQ(props->outlineColor, (std::array<float, 4>{0, 0, 1, 1}));
    EXPECT_EQ(props->opacity, 1);
    group(render).visitDrawables([&](gfx::Drawable& d) {
        const auto block = readBlock<FillDrawableUBO>(d.getUniformBuffers().get(1));
        // Inside the lambda a failed ASSERT leaves only the lambda, but that is enough to keep the
        // empty block from being dereferenced.
        ASSERT_TRUE(block);
        // Tile corner (0, 0) lands on clip (-1, 1), (8192, 8192) on (1, -1).
        const auto& m = block->matrix;
        // The matrix is stored by columns. With y = 0 the clip x of a tile point is (m[0] * x +
        // m[12]) / (m[3] * x + m[15]), so x = 0 leaves m[12] / m[15]. The second check puts x =
        // 8192 into the same formula.
        EXPECT_NEAR(m[12] / m[15], -1, 1e-4);
        EXPECT_NEAR((m[0] * 8192 + m[12]) / (m[3] * 8192 + m[15]), 1, 1e-4);
        EXPECT_EQ(block->colorT, 0);
    });
}

// A layer in transition is evaluated every frame; one whose outline colour is left to the fill colour must
// still finish its transition, or it evaluates, and rebinds its tiles, for ever.
TEST(FillLayerTransitions, EveryPropertyEndsItsTransitionAndEvaluationStops) {
    struct Case {
        const char* name;
        bool outline;
    };
    for (const Case c : {Case{"outline left to the fill colour", false}, Case{"own outline colour", true}}) {
        SCOPED_TRACE(c.name);
        FillLayer layer("f", "tiles");
        layer.setFillColor(Color{1, 0, 0, 1});
        // When this is skipped the outline has no value of its own, the case in which a transition
        // could be left unfinished.
        if (c.outline)
            layer.setFillOutlineColor(Color{0, 0, 1, 1});
        RenderFillLayer render(layer.impl());
        style::TransitionParameters transition;
        // Start time and duration share one unit with the evaluation times below: 100000000 after
        // the start is a third of the duration of 300000000, and 400000000 is beyond its end.
        transition.now = 1000;
        transition.defaults.duration = style::Duration(300000000);
        // The transition has to be started before the evaluations, which then only move along it.
        render.transition(transition);
        render.evaluate(style::PropertyEvaluationParameters(1, 1000 + 100000000));
        EXPECT_TRUE(render.isTransitioning()) << "a third of the way";
        render.evaluate(style::PropertyEvaluationParameters(1, 1000 + 400000000));
        EXPECT_FALSE(render.isTransitioning()) << "past the end";
    }
}

// Frames with nothing new for a tile keep its drawables as they were bound: its draw item is the only
// thing that changes, and the attributes are not made and bound again.
TEST_F(FillLayerFrames, AnUnchangedTileKeepsItsBoundAttributes) {
    FillLayer layer("f", "tiles");
    // Antialiasing keeps its default here, so the tile gets a fill and an outline drawable, the
    // two counted in the loop.
    layer.setFillColor(Color{1, 0, 0, 0.5f});
    RenderFillLayer render(layer.impl());
    render.evaluate(style::PropertyEvaluationParameters(1));
    vdr::test::BucketTilesSource source;
    source.addTile(tileID, "f", bucketFor(render, squaresWithHoles()), render.getEvaluatedProperties());
    scene->layers = {&render};
    frame(render, overTile(), 0, &source);
    const auto added = render.addedDrawableCount;
    // Arrays are compared by address: binding the attributes again with a new array would bring an
    // address that is not in this set.
    std::set<const gfx::VertexAttributeArray*> bound;
    group(render).visitDrawables([&](gfx::Drawable& d) { bound.insert(d.getVertexAttributes().get()); });
    // Guards the loop below, whose lookups need the arrays collected in the first frame.
    ASSERT_FALSE(bound.empty());
    for (int i = 0; i < 3; ++i) {
        // Replaces the tile's draw item while the bucket stays the same, so the pointer held by a
        // kept drawable has to be updated by the next frame.
        source.remakeItems();
        frame(render, overTile(), 0, &source);
        ASSERT_EQ(group(render).getDrawableCount(), 2u);
        group(render).visitDrawables([&](gfx::Drawable& d) {
            EXPECT_EQ(d.getRenderTile(), &source.drawItems().front());
            EXPECT_TRUE(bound.count(d.getVertexAttributes().get()));
        });
    }
    EXPECT_EQ(render.addedDrawableCount, added) << "the bucket did not change";
}

TEST_F(FillLayerFrames, AntialiasingAddsAnOutlineAndANewBucketRebuildsTheTile) {
    FillLayer layer("f", "tiles");
    layer.setFillColor(Color{1, 0, 0, 0.5f});
    RenderFillLayer render(layer.impl());
    render.evaluate(style::PropertyEvaluationParameters(1));
    vdr::test::BucketTilesSource source;
    source.addTile(tileID, "f", bucketFor(render, squaresWithHoles()), render.getEvaluatedProperties());
    scene->layers = {&render};
    frame(render, overTile(), 0, &source);
    ASSERT_EQ(group(render).getDrawableCount(), 2u);
    std::set<std::string> names;
    group(render).visitDrawables([&](gfx::Drawable& d) {
        names.insert(d.getName());
        // Kind 2 is the outline. It sits on sublayer 2, after the sublayer 1 that the opaque fill
        // uses in the QPainter test. Both drawables of this half-transparent fill have depth type
        // 0, where that opaque fill has 1.
        if (d.getKind() == 2) {
            EXPECT_EQ(d.getLineWidth(), 2);
            EXPECT_EQ(d.getSubLayerIndex(), 2);
            EXPECT_EQ(d.getDepthType(), 0);
        } else {
            EXPECT_EQ(d.getDepthType(), 0);
        }
    });
    EXPECT_EQ(names, (std::set<std::string>{"f/fill", "f/fill-outline"}));
    const auto added = render.addedDrawableCount;

    // The same bucket again: the drawables stay, pointing at this frame's draw item of their tile.
    source.remakeItems();
    frame(render, overTile(), 0, &source);
    EXPECT_EQ(render.addedDrawableCount, added);
    group(render).visitDrawables(
        [&](gfx::Drawable& d) { EXPECT_EQ(d.getRenderTile(), &source.drawItems().front()) << d.getName(); });

    // A new bucket under the same tile: built anew.
    source.clear();
    source.addTile(tileID, "f", bucketFor(render, {square(0, 0, 4096, 4096, false)}), render.getEvaluatedProperties());
    frame(render, overTile(), 0, &source);
    // The count is a running total, so it grows by the new fill and the new outline. The group
    // itself still holds two, which shows that the old pair was removed and not merely joined by
    // another.
    EXPECT_EQ(render.addedDrawableCount, added + 2);
    EXPECT_EQ(group(render).getDrawableCount(), 2u);

    // A tile that leaves loses its drawables.
    source.clear();
    source.addTile({2, 0, {2, 2, 1}}, "f", bucketFor(render, {square(0, 0, 4096, 4096, false)}),
                   render.getEvaluatedProperties());
    frame(render, overTile(), 0, &source);
    // A drawable left over from tile 2/1/1 would show up here with x = 1.
    group(render).visitDrawables([](gfx::Drawable& d) { EXPECT_EQ(d.getTileID()->canonical.x, 2u); });
}

TEST_F(FillLayerFrames, AKeptDrawablePointsAtThisFramesTileItem) {
    FillLayer layer("f", "tiles");
    RenderFillLayer render(layer.impl());
    render.evaluate(style::PropertyEvaluationParameters(1));
    scene->layers = {&render};
    vdr::test::BucketTilesSource source;
    // Kept in a variable so that the second frame can be given this very bucket; an equal but
    // newly built one would count as a change and rebuild the tile.
    const auto bucket = bucketFor(render, squaresWithHoles());
    source.addTile(tileID, "f", bucket, render.getEvaluatedProperties());
    frame(render, overTile(), 0, &source);
    const auto added = render.addedDrawableCount;

    // The next frame's items put another tile first, so last frame's item of this tile is gone.
    source.clear();
    source.addTile({2, 0, {2, 2, 1}}, "f", bucketFor(render, {square(0, 0, 4096, 4096, false)}),
                   render.getEvaluatedProperties());
    source.addTile(tileID, "f", bucket, render.getEvaluatedProperties());
    frame(render, overTile(), 0, &source);
    // Only the added tile contributes, with its fill and outline. Together with the kept pair that
    // makes the four drawables expected next.
    EXPECT_EQ(render.addedDrawableCount, added + 2) << "the kept tile's drawables stay";
    ASSERT_EQ(group(render).getDrawableCount(), 4u);
    // The kept tile's item moved from first to second place, so a drawable that remembered a
    // position or last frame's pointer would fail. Comparing tile ids checks that the item belongs
    // to the drawable's own tile.
    group(render).visitDrawables([](gfx::Drawable& d) {
        ASSERT_NE(d.getRenderTile(), nullptr);
        EXPECT_EQ(d.getRenderTile()->getOverscaledTileID(), *d.getTileID());
    });
}

TEST_F(FillLayerFrames, ABucketWithoutTheLayersBindersIsAnError) {
    FillLayer layer("f", "tiles");
    RenderFillLayer render(layer.impl());
    render.evaluate(style::PropertyEvaluationParameters(1));
    // The bucket is built for layer id "other" but registered below under "f", so looking up the
    // binders of "f" in it finds nothing.
    auto bucket = std::make_shared<FillBucket>(LayerPropertiesByID{{"other", render.getEvaluatedProperties()}}, 2);
    const vdr::style::test::TestFeature feature;
    bucket->insertFeature(feature, squaresWithHoles(), {}, {}, 0, tileID.canonical);
    vdr::test::BucketTilesSource source;
    source.addTile(tileID, "f", bucket, render.getEvaluatedProperties());
    scene->layers = {&render};
    // Caught by hand because the message is checked as well as the type. Reaching the line after
    // the draw means that nothing was thrown, which is recorded as a failure.
    try {
        frame(render, overTile(), 0, &source);
        ADD_FAILURE() << "drew a bucket without the layer's binders";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "map::at:  key not found");
    }
}

// Patterns to fade between: "low" has red columns, 8 of every 16 pixels, "high" blue rows, 4 of every 8,
// "third" green columns, 4 of every 8, all black elsewhere; so each channel shows one tiling.
struct ZoomPatterns : vdr::test::PatternAtlas {
    using Rgba = std::array<std::uint8_t, 4>;
    // Opaque, so the dark parts of a pattern cover the frame too and alpha stays at 255 throughout
    // a fade.
    static constexpr Rgba black{0, 0, 0, 255};

    // The atlas patterns are given as functions from pixel to colour, and the images below repeat
    // them for QPainter. Change a pattern in both places, or the expected frames no longer
    // describe what is drawn.
    explicit ZoomPatterns(gfx::RendererBackend& backend)
        : PatternAtlas(backend, {{"low",
                                  {16, 16},
                                  [](std::uint32_t x, std::uint32_t) {
                                      return x < 8 ? Rgba{255, 0, 0, 255} : black;
                                  }},
                                 {"high",
                                  {8, 8},
                                  [](std::uint32_t, std::uint32_t y) {
                                      return y < 4 ? Rgba{0, 0, 255, 255} : black;
                                  }},
                                 {"third", {8, 8}, [](std::uint32_t x, std::uint32_t) {
                                      return x < 4 ? Rgba{0, 255, 0, 255} : black;
                                  }}}) {
        low = qimage(16, [](int x, int) { return x < 8 ? qRgb(255, 0, 0) : qRgb(0, 0, 0); });
        high = qimage(8, [](int, int y) { return y < 4 ? qRgb(0, 0, 255) : qRgb(0, 0, 0); });
        third = qimage(8, [](int x, int) { return x < 4 ? qRgb(0, 255, 0) : qRgb(0, 0, 0); });
    }
    // The same pixels for QPainter.
    template <typename Pixel>
    static QImage qimage(int size, Pixel pixel) {
        QImage image(size, size, QImage::Format_RGBA8888_Premultiplied);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                image.setPixel(x, y, pixel(x, y));
        return image;
    }

    QImage low;
    QImage high;
    QImage third;
};

// A data layer holding a single feature, enough to drive a bucket layout without parsing a tile.
// The index passed to getFeature is ignored.
class OneLayer final : public TileDataLayer {
public:
    explicit OneLayer(vdr::style::test::TestFeature feature_) : feature(std::move(feature_)) {}
    std::size_t featureCount() const override { return 1; }
    std::unique_ptr<TileDataFeature> getFeature(std::size_t) const override {
        // Hands out a copy that the caller owns, so the stored feature stays intact however often
        // it is requested.
        return std::make_unique<vdr::style::test::TestFeature>(feature);
    }
    std::string getName() const override { return "areas"; }
    vdr::style::test::TestFeature feature;
};

// The frame QPainter fills with a pattern tiled from world pixel 0 at the integer zoom, drawn `scale` times its
// size, under a camera `magnify` times the integer zoom whose centre is world pixel (`centre`, `centre`).
QImage tiling(const QImage& pattern, double scale, double magnify, double centre) {
    QImage out(256, 256, QImage::Format_RGBA8888_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    // Interpolates between pattern pixels when the brush is scaled, which softens the edges of the
    // stripes.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QBrush brush(pattern);
    const double k = scale * magnify;
    // Pattern pixel p lands on frame pixel 128 + (p * scale - centre) * magnify. With centre 768,
    // scale 2 and magnify 1, world pixel 0 lies at -640; a 16 pixel pattern then repeats every 32
    // pixels, so a repeat begins exactly at the frame's left edge.
    brush.setTransform(QTransform(k, 0, 0, k, 128 - centre * magnify, 128 - centre * magnify));
    painter.fillRect(out.rect(), brush);
    return out;
}

// Mixes two images byte by byte, with weight t for the second; both must have the same size and
// four bytes per pixel. At t = 0.25 a red of 255 in the first becomes 191 and a blue of 255 in the
// second becomes 64.
QImage blend(const QImage& from, const QImage& to, double t) {
    QImage out(from.size(), QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < out.height(); ++y) {
        const auto* a = from.constScanLine(y);
        const auto* b = to.constScanLine(y);
        auto* o = out.scanLine(y);
        for (int i = 0; i < out.width() * 4; ++i)
            o[i] = std::uint8_t(std::lround(a[i] * (1 - t) + b[i] * t));
    }
    return out;
}

// The share of pixels whose channels all lie within `tolerance` of the reference's.
double matchingShare(const QImage& seen, const QImage& expected, int tolerance) {
    int matching = 0;
    for (int y = 0; y < seen.height(); ++y) {
        const auto* a = seen.constScanLine(y);
        const auto* b = expected.constScanLine(y);
        for (int x = 0; x < seen.width(); ++x) {
            // One channel out of tolerance rules out the whole pixel, so a frame with the right
            // red but the wrong blue does not count as matching.
            bool close = true;
            for (int c = 0; c < 4; ++c)
                close = close && std::abs(int(a[x * 4 + c]) - int(b[x * 4 + c])) <= tolerance;
            matching += close ? 1 : 0;
        }
    }
    return double(matching) / double(seen.width() * seen.height());
}

// A pattern chosen per zoom by feature data fades, after the map crossed an integer zoom, from the image of
// the zoom it came from (drawn at that zoom's size) to the image of the zoom it is at.
TEST_F(FillLayerFrames, DataDrivenPatternsCrossFadeBetweenTheZoomsImages) {
    const ZoomPatterns patterns(*backend);
    ASSERT_TRUE(patterns.icons.texture);
    FillLayer layer("f", "tiles");
    layer.setFillAntialias(false);
    // Below zoom 2 the expression yields the feature's "below" image, from 2 up to 3 "at", and
    // from 3 on "above". With the properties given further down these are "low", "high" and
    // "third".
    layer.setFillPattern(style::ExpressionProperty<style::ResolvedImage>(style::test::parseExpression(
        R"(["step", ["zoom"], ["image", ["get", "below"]], 2, ["image", ["get", "at"]], 3, ["image", ["get", "above"]]])",
        style::type::ResolvedImage)));
    RenderFillLayer render(layer.impl());
    constexpr std::int64_t fade = vdr::test::patternFade;

    struct Case {
        const char* name;
        double zoom;
        float lastIntegerZoom;
        std::int64_t now;
        // The image faded from, its scale, and how far the fade has come.
        const QImage* from;
        double fromScale;
        double t;
    };
    // Zooming in to 2 from 1 ("low" there) a quarter through the fade; zooming out to 2.5 from 3 ("third"
    // there, drawn at half its size) a quarter through: t = 1 - 0.75 * 0.5; at rest.
    const Case cases[] = {
        {"zooming in", 2.0, 1, fade / 4, &patterns.low, 2, 0.25},
        {"zooming out", 2.5, 3, fade / 4, &patterns.third, 0.5, 0.625},
        {"at rest", 2.0, 1, fade * 2, &patterns.low, 2, 1},
    };
    const auto evaluation = [&](const Case& c) {
        return vdr::test::crossingEvaluation(float(c.zoom), c.lastIntegerZoom, c.now);
    };
    // The layout below takes the layer's evaluated properties, so one evaluation has to come
    // before it.
    render.evaluate(evaluation(cases[0]));

    // The tile's bucket as a worker lays it out at tile zoom 2: a square over the whole tile.
    vdr::style::test::TestFeature feature(
        {{"below", std::string("low")}, {"at", std::string("high")}, {"above", std::string("third")}}, NullValue(),
        FeatureGeometryType::Polygon);
    // At zoom 2 and above the frame shows only the middle of the tile, so a square over the whole
    // tile fills every pixel and no edge enters the comparison.
    feature.geometries = {square(0, 0, 8192, 8192, false)};
    const BucketParameters bucketParameters{tileID, MapMode::Continuous, 1, nullptr};
    GlyphRequestSet glyphs;
    ImageRequestSet images;
    const std::set<std::string> available;
    // Left null, as a fill has no text to lay out.
    const std::shared_ptr<const FontFaces> fonts;
    const LayoutParameters layoutParameters{bucketParameters, glyphs, images, available, fonts};
    PatternBucketLayout layout(PatternBucketLayout::Kind::Fill, layoutParameters, std::make_unique<OneLayer>(feature),
                               {render.getEvaluatedProperties()});
    // The layout asks for the images of zooms 1, 2 and 3, not just its own, because a fade can
    // come from either neighbour. It adds them to the set passed in through the parameters.
    EXPECT_EQ(images, (ImageRequestSet{{"low", 1}, {"high", 1}, {"third", 1}}));
    FeatureIndex index(nullptr);
    LayerRenderDataMap data;
    // The bucket needs the images' places in the atlas, so it is created after the atlas exists.
    // It is then looked up by layer id.
    layout.createBucket(patterns.icons.patternPositions, index, data, true, false, tileID.canonical);
    ASSERT_NE(data.find("f"), nullptr);
    vdr::test::BucketTilesSource source;
    source.addTile(tileID, "f", data.find("f")->bucket, render.getEvaluatedProperties(), patterns.atlases,
                   patterns.icons.patternPositions);
    scene->layers = {&render};

    // One bucket and one drawable throughout: turning from zooming in to zooming out makes the drawable
    // upload the other neighbour's rectangles.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frame(render, cameraOver(tileID.canonical, c.zoom), evaluation(c), &source);

        ASSERT_EQ(group(render).getDrawableCount(), 1u);
        group(render).visitDrawables([](gfx::Drawable& d) {
            // Kind 1 is the patterned fill, as opposed to the plain fill's 0.
            EXPECT_EQ(d.getKind(), 1);
            EXPECT_NE(d.getVertexAttributes()->get(4), nullptr);
            EXPECT_NE(d.getVertexAttributes()->get(5), nullptr);
        });
        const QImage pixels = readFrame();
        // The bucket belongs to zoom 2, so zoom 2.5 enlarges it by the square root of 2, about
        // 1.41.
        const double magnify = std::exp2(c.zoom - 2);
        // Tile 1 starts at world pixel 512 at zoom 2 and is 512 wide, so its centre, and the
        // camera's, is 768 on both axes.
        const QImage to = tiling(patterns.high, 1, magnify, 768);
        const QImage from = tiling(*c.from, c.fromScale, magnify, 768);
        const QImage expected = blend(from, to, c.t);
        const std::string name = std::string("veldra_fill_pattern_fade_") + (c.zoom == 2.0 ? "2" : "2_5") + "_" +
                                 std::to_string(int(c.t * 1000));
        save(pixels, name);
        save(expected, name + "_expected");
        // The tolerance and the remaining 5 percent leave room for the two renderers filtering
        // stripe edges differently.
        EXPECT_GE(matchingShare(pixels, expected, 24), 0.95);
        // The judge tells the fade from either image alone.
        if (c.t < 1) {
            // At a quarter of the fade, blue is 255 in the target image but 64 in the blend, and
            // red is 0 against 191. Only pixels dark in both patterns agree, roughly a quarter of
            // the frame. At rest the blend equals the target image, hence the condition.
            EXPECT_LT(matchingShare(to, expected, 24), 0.8);
            EXPECT_LT(matchingShare(from, expected, 24), 0.8);
        }
    }
    // One drawable served all three cases, including the turn from zooming in to zooming out.
    EXPECT_EQ(render.addedDrawableCount, 1);
}

TEST(FillLayer, HitTestsAgreeWithGeos) {
    const vdr::test::GeosJudge geos;
    FillLayer layer("f", "tiles");
    RenderFillLayer render(layer.impl());
    render.evaluate(style::PropertyEvaluationParameters(3));
    // Outer ring first, then the hole; the GEOS polygon below is given them in the same order.
    const GeometryCollection rings{square(1000, 1000, 5000, 5000, false), square(2000, 2000, 4000, 4000, true)};
    vdr::style::test::TestFeature feature;
    feature.geometries = rings;
    feature.type = FeatureGeometryType::Polygon;
    const auto target = geos.polygon({rings[0], rings[1]});
    TransformState state;
    int checked = 0;
    // Offsets keep every query clear of touching an edge, where the two conventions differ.
    for (std::int16_t x = 30; x <= 6000; x += 250) {
        for (std::int16_t y = 45; y <= 6000; y += 750) {
            // The queries cover the distinct situations: the square at (1280, 1545) lies wholly
            // within the filled part and must hit without crossing an edge, while the one at
            // (2280, 2295) lies wholly in the hole and must miss.
            const TilePointList query = square(x, y, std::int16_t(x + 100), std::int16_t(y + 100), false);
            const bool judged = geos.intersects(target, geos.polygon({query}));
            EXPECT_EQ(render.intersectsFeature(query, feature, 3, state, 1, {}, {}), judged) << x << "," << y;
            ++checked;
        }
    }
    // Makes sure the loops really ran: 24 values of x times 8 of y give 192 queries.
    EXPECT_GT(checked, 100);
}

}  // namespace
