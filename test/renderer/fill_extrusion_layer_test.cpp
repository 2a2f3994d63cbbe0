/*
 * Checks how a fill extrusion render layer evaluates its style, answers hit queries and turns tile
 * buckets into drawables. The plain tests make a style layer, wrap it in a render layer, evaluate
 * it and ask it directly; the frame tests go on to put a raw pointer to it in the fixture's scene,
 * hand it buckets through a tile source, call frame() and then inspect the drawables or the pixels
 * read back. Evaluation has to come before a bucket is built, because the bucket takes the layer's
 * evaluated properties. Expected answers come from outside the layer: GEOS for intersections, and
 * Qt painting or worked pixel positions for the pictures.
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
#include <vdr/renderer/buckets/fill_extrusion_bucket.hpp>
#include <vdr/renderer/frame_matrices.hpp>
#include <vdr/renderer/layers/render_fill_extrusion_layer.hpp>
#include <vdr/renderer/render_light.hpp>
#include <vdr/renderer/render_makers.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/renderer/tweakers/drawable_atlases_tweaker.hpp>
#include <vdr/style/layer_registry.hpp>
#include <vdr/style/layers/generated/fill_extrusion_layer.hpp>
#include <vdr/style/layers/generated/fill_extrusion_layer_properties.hpp>

#include <QPainter>
#include <QPolygonF>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <random>
#include <set>

namespace {

using namespace vdr;
using style::FillExtrusionLayer;

// Gives a closed ring of five points, the first corner repeated at the end. The callers pass the
// smaller coordinate first on both axes, so the corners run along the y0 edge first and then round
// through the y1 edge.
TilePointList rectangle(std::int16_t x0, std::int16_t y0, std::int16_t x1, std::int16_t y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

// The makers are registered before the lookup, which goes through the shared registry and not
// through the concrete class. The result stays owned by `made`; `render` borrows it for the type
// check.
TEST(FillExtrusionLayer, TheRegistryMakesItsRenderLayer) {
    registerRenderMakers();
    FillExtrusionLayer layer("e", "tiles");
    auto made = style::LayerRegistry::get().createRenderLayer(layer.impl());
    const auto* render = dynamic_cast<RenderFillExtrusionLayer*>(made.get());
    ASSERT_NE(render, nullptr);
    EXPECT_TRUE(render->needs3DPass());
}

// Zero opacity leaves the pass mask empty, so the layer is skipped altogether, while 0.01 is
// already enough to draw. Full opacity gives the same mask, 2, as half opacity: an opaque
// extrusion does not move to another pass.
TEST(FillExtrusionLayer, OnlyAVisibleOpacityDrawsInTheTranslucentPass) {
    for (const auto& [opacity, passes] : std::map<float, std::uint8_t>{{0.0f, 0}, {0.01f, 2}, {0.5f, 2}, {1.0f, 2}}) {
        FillExtrusionLayer layer("e", "tiles");
        layer.setFillExtrusionOpacity(opacity);
        RenderFillExtrusionLayer render(layer.impl());
        render.evaluate(style::PropertyEvaluationParameters(15));
        // The map's keys are floats written with the same literals that are set on the layer, so
        // no conversion comes between the case and the opacity evaluated.
        EXPECT_EQ(std::uint8_t(render.getPasses()), passes) << opacity;
        EXPECT_FALSE(render.isCrossfading());
    }
}

// The same layer is evaluated twice at zoom 15.5 and only the clock differs, so the change from
// fading to settled can come from nothing but the elapsed time.
TEST(FillExtrusionLayer, ItCrossFadesWhileTheZoomLevelsFade) {
    FillExtrusionLayer layer("e", "tiles");
    layer.setFillExtrusionPattern(style::ResolvedImage("bricks"));
    RenderFillExtrusionLayer render(layer.impl());
    style::ZoomHistory history;
    history.lastIntegerZoom = 15;
    history.lastIntegerZoomTime = 1000;
    // Just past zoom 15 with a fade running, then after it ended.
    render.evaluate(style::PropertyEvaluationParameters(15.5f, 1000, history, 300));
    EXPECT_TRUE(render.isCrossfading());
    const auto& fading = static_cast<const style::FillExtrusionLayerProperties&>(*render.getEvaluatedProperties());
    // At time 1000 none of the 300 of fade time has passed, so the 0.5 comes from the fractional
    // part of zoom 15.5 alone.
    EXPECT_FLOAT_EQ(fading.crossfade.t, 0.5f);
    EXPECT_EQ(fading.evaluated.fillExtrusionPattern.constantOr({}).to.id(), "bricks");
    // At time 2000, 1000 has passed since the integer zoom was crossed, well over the fade's 300,
    // so the fade counts as finished although the zoom is still between two levels.
    render.evaluate(style::PropertyEvaluationParameters(15.5f, 2000, history, 300));
    EXPECT_FALSE(render.isCrossfading());
}

// One hit query: the translate is in pixels, the bearing in radians, and `hit` is the expected
// answer.
struct HitCase {
    std::array<float, 2> translate;
    bool viewport;
    double bearing;
    bool hit;
};

TEST(FillExtrusionLayer, TheTranslateMovesTheFootprintAndTheViewportAnchorTurnsIt) {
    // A footprint from 1000 to 2000; the query sits 60 to 20 units above its top edge; 2 tile units a pixel.
    const HitCase cases[] = {
        {{0, 0}, false, 0, false},
        {{0, -50}, false, 0, true},
        {{50, 0}, false, 0, false},
        {{50, 0}, true, 0, false},
        // At a quarter turn a rightward viewport offset moves the footprint up the tile.
        {{50, 0}, true, std::numbers::pi / 2, true},
        {{50, 0}, true, -std::numbers::pi / 2, false},
    };
    for (const auto& c : cases) {
        FillExtrusionLayer layer("e", "tiles");
        // The height must not bring the query within reach: the first case has no translate and
        // expects a miss although the extrusion is 500 high.
        layer.setFillExtrusionHeight(500.0f);
        layer.setFillExtrusionTranslate(c.translate);
        if (c.viewport)
            layer.setFillExtrusionTranslateAnchor(style::TranslateAnchorType::Viewport);
        RenderFillExtrusionLayer render(layer.impl());
        render.evaluate(style::PropertyEvaluationParameters(15));
        vdr::style::test::TestFeature feature;
        feature.type = FeatureGeometryType::Polygon;
        feature.geometries = {rectangle(1000, 1000, 2000, 2000)};
        TransformState state;
        state.setBearing(c.bearing);
        const TilePointList query = rectangle(1400, 940, 1440, 980);
        // Worked through: a translate of -50 pixels is -100 units, so the footprint spans y 900 to
        // 1900 and takes in the query at 940 to 980. A translate of 50 in x gives x 1100 to 2100
        // with y unchanged, still a miss. At a quarter turn the viewport offset acts like the -50
        // case, and at the opposite turn it moves the footprint down to y 1100 to 2100, away from
        // the query.
        EXPECT_EQ(render.intersectsFeature(query, feature, 15, state, 2, {}, {}), c.hit)
            << c.translate[0] << "," << c.translate[1] << " viewport " << c.viewport << " bearing " << c.bearing;
    }
}

// Compares the layer's own intersection test with GEOS on 400 random scenes of one to three
// triangles and a square query. The corners are random, so rings wind either way and triangles may
// overlap, and the answer must not depend on either.
TEST(FillExtrusionLayer, HitTestsOfTheFootprintAgreeWithGeos) {
    const vdr::test::GeosJudge geos;
    FillExtrusionLayer layer("e", "tiles");
    layer.setFillExtrusionHeight(300.0f);
    RenderFillExtrusionLayer render(layer.impl());
    render.evaluate(style::PropertyEvaluationParameters(15));
    // The fixed seed makes a failing round repeatable. The standard fixes the generator's sequence
    // but not that of the distribution, so another standard library may draw other coordinates;
    // the floors on hits and misses at the end are loose enough for that.
    std::mt19937 random(49);
    // Even coordinates for the footprints, odd ones for the queries: no shared corners.
    std::uniform_int_distribution<int> coordinate(0, 4000);
    // Doubling gives 0 to 8000, which fits 16 bits with room to spare.
    const auto even = [&] { return std::int16_t(coordinate(random) * 2); };
    const auto odd = [&] { return std::int16_t(coordinate(random) * 2 + 1); };
    int hits = 0;
    int misses = 0;
    for (int round = 0; round < 400; ++round) {
        vdr::style::test::TestFeature feature;
        feature.type = FeatureGeometryType::Polygon;
        std::vector<vdr::test::GeosJudge::Geometry> parts;
        const int polygons = 1 + round % 3;
        for (int k = 0; k < polygons; ++k) {
            // Braces evaluate their elements from left to right, so x is drawn before y and the
            // sequence is well defined. The same calls as function arguments would have no fixed
            // order.
            const TilePoint a{even(), even()};
            const TilePoint b{even(), even()};
            const TilePoint c{even(), even()};
            const TilePointList ring{a, b, c, a};
            feature.geometries.push_back(ring);
            parts.push_back(geos.polygon({ring}));
        }
        // A collection accepts overlapping triangles, which a valid multipolygon may not contain.
        // The parts are moved in, so `parts` must not be read after this.
        const auto footprint = geos.collection(GEOS_GEOMETRYCOLLECTION, std::move(parts));
        const std::int16_t x = odd();
        const std::int16_t y = odd();
        // The size runs from 2 to 400 and is even, so the far corner stays odd like the near one.
        // The largest coordinate is 8001 + 400 = 8401, still within 16 bits.
        const std::int16_t size = std::int16_t(2 * (1 + round % 200));
        const TilePointList query = rectangle(x, y, std::int16_t(x + size), std::int16_t(y + size));
        const bool judged = geos.intersects(footprint, geos.polygon({query}));
        // One tile unit a pixel and a default camera leave the translate and the turn out of the
        // question, so what is compared is the bare footprint.
        EXPECT_EQ(render.intersectsFeature(query, feature, 15, TransformState(), 1, {}, {}), judged)
            << "round " << round;
        (judged ? hits : misses)++;
    }
    // Both answers were asked for.
    EXPECT_GT(hits, 50);
    EXPECT_GT(misses, 50);
}

// Column and row 32768 are half of the 65536 at zoom 16, so the tile's north-west corner is the
// middle of the world. It is a constant outside the fixture because projectedBox, a free function,
// has to project through the same tile.
constexpr OverscaledTileID extrusionTile{16, 0, {16, 32768, 32768}};

// Adds to the frame fixture what these tests share: one tile, a camera over it, a fixed light and
// helpers that build buckets and find drawables. The scene and the backend come from the base
// class.
class FillExtrusionLayerFrames : public vdr::test::LayerFrameFixture {
protected:
    static constexpr OverscaledTileID tileID = extrusionTile;

    // The tile over the whole frame width at zoom 15, seen from the south at a pitch.
    static TransformState pitched(double degrees) {
        // The degrees are turned into radians for the camera, so pitched(45) sets about 0.785. The
        // tile's 8192 units span the frame's 256 pixels at this zoom, 32 units a pixel before the
        // pitch.
        TransformState state = cameraOver(tileID.canonical, 15);
        state.setPitch(degrees * std::numbers::pi / 180);
        return state;
    }

    void SetUp() override {
        // The base set-up has to run first, as the light below is written into its scene. A skip
        // or a fatal failure there returns from the base method alone, so it is checked for here
        // before the scene is touched.
        LayerFrameFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // A white light from above, as the style's default light stands.
        ResolvedLight& light = scene->parameters.evaluatedLight;
        light.x = -0.2875f;
        light.y = -0.498f;
        light.z = 0.996f;
        light.color = {1, 1, 1, 1};
        light.intensity = 0.5f;
    }

    // Builds a bucket for the layer id "e" at zoom 16, with one polygon of one ring for each pair.
    // The layer must have been evaluated, since its evaluated properties are what the bucket is
    // given. An empty feature list gives a bucket without geometry, which the rebuild test uses.
    std::shared_ptr<FillExtrusionBucket> bucketFor(const RenderLayer& layer,
                                                   const std::vector<std::pair<PropertyMap, TilePointList>>& features,
                                                   const ImagePositions& patternPositions = {},
                                                   const PatternLayerMap& patterns = {}) {
        auto bucket =
            std::make_shared<FillExtrusionBucket>(LayerPropertiesByID{{"e", layer.getEvaluatedProperties()}}, 16.0f);
        std::size_t index = 0;
        for (const auto& [properties, ring] : features) {
            vdr::style::test::TestFeature feature(properties, NullValue(), FeatureGeometryType::Polygon);
            feature.geometries = {ring};
            // The running index numbers the features in the order of the list, so a caller decides
            // which comes first in the bucket. The occlusion test depends on this.
            bucket->insertFeature(feature, feature.geometries, patternPositions, patterns, index++, tileID.canonical);
        }
        return bucket;
    }
    // The cast is unchecked and the group pointer is dereferenced, so this may be called only once
    // a frame has given the layer its group.
    TileLayerGroup& group(RenderLayer& layer) { return static_cast<TileLayerGroup&>(*layer.getLayerGroup()); }
    // Returns an empty map when the layer has no group, so a layer that draws nothing can be asked
    // too. A later drawable replaces an earlier one of the same name, so this suits scenes of a
    // single tile. The pointers are borrowed and end with the drawables, at the latest when they
    // are cleared.
    std::map<std::string, gfx::Drawable*> drawablesByName(RenderLayer& layer) {
        std::map<std::string, gfx::Drawable*> found;
        if (!layer.getLayerGroup())
            return found;
        group(layer).visitDrawables([&](gfx::Drawable& d) { found[d.getName()] = &d; });
        return found;
    }
};

// The opacity and pattern of a layer and the number of drawables its one tile should get.
struct DrawableCase {
    float opacity;
    bool pattern;
    std::size_t drawables;
};

// An opaque plain layer needs one colour drawable. With translucency or a pattern a depth drawable
// comes before it: once the nearest depths are laid down, the colour drawable blends the front
// surface and not the walls behind it.
TEST_F(FillExtrusionLayerFrames, ATranslucentOrPatternedLayerDrawsDepthFirst) {
    const DrawableCase cases[] = {{0, false, 0}, {0.5f, false, 2}, {1, false, 1}, {1, true, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "opacity " << c.opacity << " pattern " << c.pattern);
        FillExtrusionLayer layer("e", "tiles");
        layer.setFillExtrusionColor(Color{0, 0, 1, 1});
        layer.setFillExtrusionHeight(100.0f);
        layer.setFillExtrusionOpacity(c.opacity);
        if (c.pattern)
            layer.setFillExtrusionPattern(style::ResolvedImage("bricks"));
        auto render = std::make_unique<RenderFillExtrusionLayer>(layer.impl());
        render->evaluate(style::PropertyEvaluationParameters(15));
        scene->layers = {render.get()};
        vdr::test::BucketTilesSource source;
        // The bucket is made after evaluate() above, and the source is given the same evaluated
        // properties, so tile and layer agree on the style.
        source.addTile(tileID, "e", bucketFor(*render, {{{}, rectangle(2048, 2048, 6144, 6144)}}),
                       render->getEvaluatedProperties());
        frame(*render, pitched(45), 0, &source);

        const auto drawables = drawablesByName(*render);
        ASSERT_EQ(drawables.size(), c.drawables);
        // With zero opacity there is no "e/color" to look up, and at() would throw.
        if (c.drawables == 0)
            continue;
        const gfx::Drawable& colour = *drawables.at("e/color");
        // Priority 1 against the depth drawable's 0 is what puts the colour second within the same
        // pass.
        EXPECT_EQ(colour.getDrawPriority(), 1);
        EXPECT_TRUE(colour.getIs3D());
        EXPECT_TRUE(colour.getEnableColor());
        // The stencil goes with the two-drawable form: a lone opaque colour drawable leaves it
        // off.
        EXPECT_EQ(colour.getEnableStencil(), c.drawables == 2);
        EXPECT_EQ(colour.getRenderPass(), 2);
        EXPECT_EQ(colour.getColorMode(), gfx::ColorMode::alphaBlended());
        EXPECT_TRUE(colour.getCullFaceMode().enabled);
        EXPECT_EQ(colour.getCullFaceMode().side, gfx::CullFaceSideType::Back);
        EXPECT_EQ(colour.getCullFaceMode().winding, gfx::CullFaceWindingType::CounterClockwise);
        // The kind tells the patterned form, 1, from the plain one, 0; both drawables of a tile
        // must agree on it.
        EXPECT_EQ(colour.getKind(), c.pattern ? 1 : 0);
        EXPECT_EQ(colour.getTileID(), tileID);
        if (c.drawables == 2) {
            const gfx::Drawable& depth = *drawables.at("e/depth");
            EXPECT_EQ(depth.getDrawPriority(), 0);
            EXPECT_TRUE(depth.getIs3D());
            // With colour writes off this drawable leaves nothing in the picture but depth.
            EXPECT_FALSE(depth.getEnableColor());
            EXPECT_EQ(depth.getRenderPass(), 2);
            EXPECT_TRUE(depth.getCullFaceMode().enabled);
            EXPECT_EQ(depth.getKind(), c.pattern ? 1 : 0);
            // Each builder has attributes of its own over the same vertices.
            EXPECT_NE(depth.getVertexAttributes(), colour.getVertexAttributes());
            // The attribute arrays are separate objects, yet the raw vertex data behind them is
            // the same object, so the second drawable does not bring a second copy of the
            // geometry.
            EXPECT_EQ(depth.getVertexAttributes()->get(1)->getSharedRawData(),
                      colour.getVertexAttributes()->get(1)->getSharedRawData());
        }
        const auto& position = colour.getVertexAttributes()->get(0);
        const auto& normal = colour.getVertexAttributes()->get(1);
        ASSERT_TRUE(position && normal);
        // Both attributes read one interleaved vertex of 12 bytes, the position from byte 0 and
        // the normal from byte 4. The normal of vertex 2, for example, starts at byte 2 × 12 + 4 =
        // 28.
        EXPECT_EQ(position->getSharedType(), 9);
        EXPECT_EQ(position->getSharedOffset(), 0);
        EXPECT_EQ(position->getSharedStride(), 12);
        EXPECT_EQ(normal->getSharedType(), 11);
        EXPECT_EQ(normal->getSharedOffset(), 4);
        EXPECT_EQ(normal->getSharedStride(), 12);
        // The scene holds a raw pointer to a render layer that dies with this round of the loop,
        // so the drawables and the pointer are dropped first.
        render->clearAllDrawables();
        scene->layers.clear();
    }
}

// Four neighbouring tiles share one patterned layer; three bring an atlas pair of their own and
// one brings none. Sampling through another tile's atlases would show the wrong image, so the
// tweakers are compared by identity.
TEST_F(FillExtrusionLayerFrames, APatternedLayerGivesEachTilesDrawablesThatTilesAtlases) {
    FillExtrusionLayer layer("e", "tiles");
    layer.setFillExtrusionHeight(100.0f);
    layer.setFillExtrusionPattern(style::ResolvedImage("bricks"));
    RenderFillExtrusionLayer render(layer.impl());
    render.evaluate(style::PropertyEvaluationParameters(15));
    scene->layers = {&render};
    vdr::test::BucketTilesSource source;
    const OverscaledTileID east{16, 0, {16, 32769, 32768}};
    const OverscaledTileID south{16, 0, {16, 32768, 32769}};
    const OverscaledTileID bare{16, 0, {16, 32769, 32769}};
    source.addTile(tileID, "e", bucketFor(render, {{{}, rectangle(2048, 2048, 6144, 6144)}}),
                   render.getEvaluatedProperties(), std::make_shared<TileAtlasTexturePair>());
    source.addTile(east, "e", bucketFor(render, {{{}, rectangle(2048, 2048, 6144, 6144)}}),
                   render.getEvaluatedProperties(), std::make_shared<TileAtlasTexturePair>());
    source.addTile(south, "e", bucketFor(render, {{{}, rectangle(2048, 2048, 6144, 6144)}}),
                   render.getEvaluatedProperties(), std::make_shared<TileAtlasTexturePair>());
    // A tile without atlases still draws, with nothing to sample.
    source.addTile(bare, "e", bucketFor(render, {{{}, rectangle(2048, 2048, 6144, 6144)}}),
                   render.getEvaluatedProperties());
    frame(render, pitched(30), 0, &source);
    // Four tiles with a depth and a colour drawable each make eight; the tile without atlases is
    // counted as well.
    ASSERT_EQ(group(render).getDrawableCount(), 8u);
    // The set holds pointers, so two drawables sharing a tweaker add one entry, while two equal
    // but separate tweakers would add two.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::set<const DrawableTweaker*>> tweakersByTile;
    group(render).visitDrawables([&](gfx::Drawable& d) {
        EXPECT_EQ(d.getKind(), 1);
        const auto key = std::make_pair(d.getTileID()->canonical.x, d.getTileID()->canonical.y);
        if (*d.getTileID() == bare) {
            EXPECT_TRUE(d.getTweakers().empty());
            return;
        }
        // One atlas tweaker, shared by the tile's depth and colour drawables and by no other tile.
        ASSERT_EQ(d.getTweakers().size(), 1u) << d.getName();
        EXPECT_NE(dynamic_cast<const DrawableAtlasesTweaker*>(d.getTweakers()[0].get()), nullptr);
        tweakersByTile[key].insert(d.getTweakers()[0].get());
    });
    ASSERT_EQ(tweakersByTile.size(), 3u);
    std::set<const DrawableTweaker*> all;
    for (const auto& [key, tweakers] : tweakersByTile) {
        EXPECT_EQ(tweakers.size(), 1u);
        all.insert(tweakers.begin(), tweakers.end());
    }
    // One tweaker per tile and three in the union together prove that no two tiles share. Had two
    // shared one, each tile's set would still have one entry but the union would have two.
    EXPECT_EQ(all.size(), 3u);
}

// Draws a striped roof from straight above and compares single pixels with the stripe expected
// there, once for each way a pattern can reach the shader. Both ways must give the same picture.
TEST_F(FillExtrusionLayerFrames, APatternedRoofShowsThePatternsTexels) {
    const vdr::test::StripesPattern stripes(*backend);
    ASSERT_TRUE(stripes.icons.texture);
    // A constant pattern comes as uniforms, one named by the feature from the bucket's pattern vertices.
    for (const bool dataDriven : {false, true}) {
        SCOPED_TRACE(dataDriven ? "data-driven" : "constant");
        FillExtrusionLayer layer("e", "tiles");
        // Low enough that the roof is not magnified towards the camera looking straight down.
        layer.setFillExtrusionHeight(1.0f);
        if (dataDriven)
            layer.setFillExtrusionPattern(vdr::test::patternByFeature());
        else
            layer.setFillExtrusionPattern(style::ResolvedImage("stripes"));
        layer.setFillExtrusionVerticalGradient(false);
        RenderFillExtrusionLayer render(layer.impl());
        // At the tile's own zoom a pattern pixel is a screen pixel: screen x is tile pixel 128 + x.
        render.evaluate(style::PropertyEvaluationParameters(16));
        scene->layers = {&render};
        vdr::test::BucketTilesSource source;
        // The map names an image for each of the three zoom variants. All are the same stripes, so
        // no fade between them can disturb the pixels.
        const PatternLayerMap uses{{"e", {{"min", "stripes"}, {"mid", "stripes"}, {"max", "stripes"}}}};
        source.addTile(tileID, "e",
                       bucketFor(render, {{{{"p", std::string("stripes")}}, rectangle(2560, 2560, 5632, 5632)}},
                                 stripes.icons.patternPositions, dataDriven ? uses : PatternLayerMap{}),
                       render.getEvaluatedProperties(), stripes.atlases, stripes.icons.patternPositions);
        frame(render, cameraOver(tileID.canonical, 16), 0, &source);
        ASSERT_EQ(group(render).getDrawableCount(), 2u);
        group(render).visitDrawables([&](gfx::Drawable& d) {
            // Attributes 5 and 6 exist just when the pattern varies by feature; a constant pattern
            // leaves both slots empty.
            EXPECT_EQ(d.getVertexAttributes()->get(5) != nullptr, dataDriven);
            EXPECT_EQ(d.getVertexAttributes()->get(6) != nullptr, dataDriven);
        });
        const QImage pixels = readFrame();
        save(pixels, dataDriven ? "veldra_extrusion_pattern_data_driven" : "veldra_extrusion_pattern");

        int judged = 0;
        // At 16 tile units a pixel, the roof from 2560 to 5632 covers tile pixels 160 to 352,
        // which are screen pixels 32 to 224. The rows and columns sampled stay at least four
        // pixels inside it.
        for (const int y : {40, 128, 216}) {
            for (int x = 36; x < 220; ++x) {
                // The half takes the sample to the pixel's centre. Screen x 36 lies at 164.5,
                // which is 4.5 into its stripe of 8 and is judged; x 40 lies at 168.5, only 0.5
                // in, and is skipped.
                const double along = 128 + x + 0.5;
                const double inStripe = std::fmod(along, 8.0);
                // Linear sampling blurs the stripe edges.
                if (inStripe < 1.5 || inStripe > 6.5)
                    continue;
                const bool red = vdr::test::StripesPattern::redAt(along);
                const QColor seen = QColor::fromRgba(pixels.pixel(x, y));
                EXPECT_GT(seen.alpha(), 245) << x << "," << y;
                // The limits leave room for the light to darken the roof, but not for the other
                // stripe's colour to show through.
                EXPECT_GT(red ? seen.red() : seen.blue(), 200) << x << "," << y;
                EXPECT_LT(red ? seen.blue() : seen.red(), 25) << x << "," << y;
                ++judged;
            }
        }
        // Six of every eight columns are judged, so 184 columns over three rows give 23 × 6 × 3 =
        // 414 checks. The floor guards against a loop that skips nearly everything and passes
        // without proof.
        EXPECT_GT(judged, 300);
        // Column 20 lies left of the roof's edge at 32, so nothing may be drawn there.
        EXPECT_EQ(qAlpha(pixels.pixel(20, 128)), 0);
        render.clearAllDrawables();
        scene->layers.clear();
    }
}

// A data-driven pattern on a roof fades from the image of the zoom the map came from to the image of its
// own zoom: with solid images, the roof's colour is the two blended by how far the fade has come (the light
// scales both alike).
TEST_F(FillExtrusionLayerFrames, ADataDrivenPatternCrossFadesBetweenTheZoomsImages) {
    // The pattern textures live on the fixture's backend, and the atlases made here serve both
    // cases below.
    const vdr::test::SolidZoomPatterns patterns(*backend);
    ASSERT_TRUE(patterns.icons.texture);
    FillExtrusionLayer layer("e", "tiles");
    layer.setFillExtrusionHeight(1.0f);
    layer.setFillExtrusionVerticalGradient(false);
    layer.setFillExtrusionPattern(vdr::test::patternByFeature());
    RenderFillExtrusionLayer render(layer.impl());
    // Builds an evaluation a quarter of the way through the fade, so the share of time passed is
    // 0.25 for both directions.
    const auto evaluation = [](float zoom, float lastIntegerZoom) {
        return vdr::test::crossingEvaluation(zoom, lastIntegerZoom, vdr::test::patternFade / 4);
    };
    // This first evaluation gives the bucket its properties. Each case then passes its own
    // evaluation to frame(), so one bucket serves both directions and nothing but the fade
    // differs.
    render.evaluate(evaluation(16, 15));
    scene->layers = {&render};
    vdr::test::BucketTilesSource source;
    const PatternLayerMap uses = vdr::test::SolidZoomPatterns::uses("e");
    source.addTile(tileID, "e",
                   bucketFor(render, {{{{"p", std::string("at")}}, rectangle(2560, 2560, 5632, 5632)}},
                             patterns.icons.patternPositions, uses),
                   render.getEvaluatedProperties(), patterns.atlases, patterns.icons.patternPositions);

    // One direction of zooming, with the image the fade leaves and how far it should have come.
    struct Case {
        const char* name;
        float zoom;
        float lastIntegerZoom;
        // The channel of the image faded from; the image faded to is blue.
        int fromChannel;
        // The share of the image faded to; the image faded from keeps 1 - t.
        double t;
    };
    // Zooming in to exactly 16 leaves no zoom fraction, so t is the time share, 0.25. Zooming out
    // to 16.5 scales the remaining time share by the fraction: 0.75 × 0.5 = 0.375 is left of the
    // old image and t is 0.625.
    const Case cases[] = {
        {"zooming in", 16.0f, 15, 0, 0.25},
        {"zooming out", 16.5f, 17, 1, 1 - 0.75 * 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frame(render, cameraOver(tileID.canonical, c.zoom), evaluation(c.zoom, c.lastIntegerZoom), &source);
        const QImage pixels = readFrame();
        save(pixels, std::string("veldra_extrusion_pattern_fade_") + (c.zoom == 16.0f ? "in" : "out"));

        // The roof, from tile unit 2560 to 5632 each way round the tile's centre.
        const double scale = std::exp2(c.zoom - 16) / 16;
        const double half = (5632 - 4096) * scale;
        QImage expected(pixels.size(), QImage::Format_RGBA8888_Premultiplied);
        expected.fill(Qt::transparent);
        {
            QPainter painter(&expected);
            painter.fillRect(QRectF(128 - half, 128 - half, 2 * half, 2 * half), Qt::white);
        }
        EXPECT_GE(vdr::test::intersectionOverUnion(pixels, expected), 0.95);
        int judged = 0;
        for (int y = 40; y < 216; y += 9) {
            for (int x = 40; x < 216; x += 9) {
                const QColor seen = QColor::fromRgba(pixels.pixel(x, y));
                const double from = c.fromChannel == 0 ? seen.red() : seen.green();
                // Makes sure there is enough light in the two channels before dividing by their
                // sum; near black, rounding would swamp the ratio.
                ASSERT_GT(from + seen.blue(), 150) << x << "," << y;
                // The ratio cancels the light. Zooming in, a light factor of 0.8 gives about 153
                // of red and 51 of blue, and 153 / 204 is 0.75, which is 1 - t.
                EXPECT_NEAR(from / (from + seen.blue()), 1 - c.t, 0.04) << x << "," << y;
                // The third channel belongs to neither image of this fade, so any real amount of
                // it would mean that the wrong zoom's image is mixed in.
                EXPECT_LT(c.fromChannel == 0 ? seen.green() : seen.red(), 12) << x << "," << y;
                ++judged;
            }
        }
        // Twenty steps each way give 400 samples, and none is skipped.
        EXPECT_GT(judged, 300);
    }
}

// A value that differs by feature has to travel with the vertices, while one that is the same for
// the whole layer need not. The height is read from the feature and the rest is constant, and the
// attribute slots must show that split.
TEST_F(FillExtrusionLayerFrames, ADataDrivenHeightIsAnAttributeAndConstantsAreUniforms) {
    FillExtrusionLayer layer("e", "tiles");
    auto height = style::test::parseExpression(R"(["get", "h"])", style::type::Number);
    // The parsed expression is checked before it is moved into the property, since afterwards it
    // can no longer be tested.
    ASSERT_TRUE(height);
    layer.setFillExtrusionHeight(style::ExpressionProperty<float>(std::move(height)));
    layer.setFillExtrusionBase(10.0f);
    layer.setFillExtrusionColor(Color{1, 0, 0, 1});
    RenderFillExtrusionLayer render(layer.impl());
    render.evaluate(style::PropertyEvaluationParameters(15));
    scene->layers = {&render};
    vdr::test::BucketTilesSource source;
    source.addTile(tileID, "e", bucketFor(render, {{{{"h", 120.0}}, rectangle(2048, 2048, 6144, 6144)}}),
                   render.getEvaluatedProperties());
    frame(render, pitched(30), 0, &source);
    const auto drawables = drawablesByName(render);
    // Opaque and without a pattern, the layer gets the colour drawable alone.
    ASSERT_EQ(drawables.size(), 1u);
    const auto& attributes = *drawables.at("e/color")->getVertexAttributes();
    // Base (2) and colour (3) are uniforms; the height (4) comes from the binder, one float a vertex.
    EXPECT_FALSE(attributes.get(2));
    EXPECT_FALSE(attributes.get(3));
    ASSERT_TRUE(attributes.get(4));
    EXPECT_EQ(attributes.get(4)->getSharedType(), 25);
    EXPECT_FALSE(attributes.get(5));
    EXPECT_FALSE(attributes.get(6));
}

// Walks one layer through a series of frames and counts what is rebuilt. The added count runs on
// from frame to frame, so it reads 2, 2, 4 and 6, while the group holds two at each of those
// steps. The steps build on each other and cannot be reordered.
TEST_F(FillExtrusionLayerFrames, AnUnchangedBucketKeepsItsDrawablesAndANewOneRebuildsThem) {
    FillExtrusionLayer layer("e", "tiles");
    layer.setFillExtrusionHeight(50.0f);
    // Half opacity gives the tile both a depth and a colour drawable, so keeping and rebuilding
    // are checked for the pair.
    layer.setFillExtrusionOpacity(0.5f);
    RenderFillExtrusionLayer render(layer.impl());
    render.evaluate(style::PropertyEvaluationParameters(15));
    scene->layers = {&render};
    vdr::test::BucketTilesSource source;
    source.addTile(tileID, "e", bucketFor(render, {{{}, rectangle(2048, 2048, 6144, 6144)}}),
                   render.getEvaluatedProperties());
    frame(render, pitched(30), 0, &source);
    ASSERT_EQ(group(render).getDrawableCount(), 2u);
    EXPECT_EQ(render.addedDrawableCount, 2);

    // Kept, pointing at this frame's draw item of its tile.
    source.remakeItems();
    frame(render, pitched(30), 0, &source);
    EXPECT_EQ(render.addedDrawableCount, 2);
    EXPECT_EQ(render.removedDrawableCount, 0);
    // The draw items were made anew, so a kept drawable that still held its old item would point
    // at something gone. Comparing addresses shows that it was updated.
    group(render).visitDrawables(
        [&](gfx::Drawable& d) { EXPECT_EQ(d.getRenderTile(), &source.drawItems().front()) << d.getName(); });

    source.clear();
    // The tile is the same but the bucket is a new object with another footprint, so the tile id
    // alone must not be enough to keep the old drawables.
    source.addTile(tileID, "e", bucketFor(render, {{{}, rectangle(0, 0, 4096, 4096)}}),
                   render.getEvaluatedProperties());
    frame(render, pitched(30), 0, &source);
    EXPECT_EQ(render.addedDrawableCount, 4);
    // Two in the group after four were added means that the first pair was removed and not left
    // beside the new one.
    EXPECT_EQ(group(render).getDrawableCount(), 2u);

    // A changed style layer drops the tweaker, and the tile is built again for the new one.
    UniqueChangeRequestVec changes;
    render.onLayerChanged({}, layer.impl().shared(), changes);
    frame(render, pitched(30), 0, &source);
    EXPECT_EQ(render.addedDrawableCount, 6);
    EXPECT_EQ(group(render).getDrawableCount(), 2u);
    // The rebuilt drawables must have a layer tweaker again, since the change dropped the earlier
    // one.
    group(render).visitDrawables([&](gfx::Drawable& d) { EXPECT_NE(d.getLayerTweaker(), nullptr); });

    // A tile without geometry loses its drawables; a tile that leaves loses them too.
    source.clear();
    source.addTile(tileID, "e", bucketFor(render, {}), render.getEvaluatedProperties());
    frame(render, pitched(30), 0, &source);
    EXPECT_EQ(group(render).getDrawableCount(), 0u);
    source.clear();
    // Brings the drawables back, so that the step after this has something to lose when the tile
    // leaves.
    source.addTile(tileID, "e", bucketFor(render, {{{}, rectangle(0, 0, 4096, 4096)}}),
                   render.getEvaluatedProperties());
    frame(render, pitched(30), 0, &source);
    ASSERT_EQ(group(render).getDrawableCount(), 2u);
    source.clear();
    source.addTile({16, 0, {16, 32769, 32768}}, "e", bucketFor(render, {{{}, rectangle(0, 0, 4096, 4096)}}),
                   render.getEvaluatedProperties());
    frame(render, pitched(30), 0, &source);
    ASSERT_EQ(group(render).getDrawableCount(), 2u);
    // The count is two before and after the tile changes, so the column is what proves that these
    // drawables belong to the new tile.
    group(render).visitDrawables([](gfx::Drawable& d) { EXPECT_EQ(d.getTileID()->canonical.x, 32769u); });
}

// The centre of the covered pixels.
std::pair<double, double> coveredCentre(const QImage& image) {
    double x = 0;
    double y = 0;
    double count = 0;
    for (int j = 0; j < image.height(); ++j) {
        for (int i = 0; i < image.width(); ++i) {
            if (qAlpha(image.pixel(i, j)) > 127) {
                x += i;
                y += j;
                ++count;
            }
        }
    }
    return count == 0 ? std::pair{-1.0, -1.0} : std::pair{x / count, y / count};
}

// Where the translate is anchored and how far the map is turned, in radians.
struct TranslateCase {
    bool viewport;
    double bearing;
};

// Draws the same box with and without the translate and compares the centres of the two pictures,
// so the box's own place and size drop out of the result.
TEST_F(FillExtrusionLayerFrames, TheTranslateMovesThePictureOnTheMapOrOnTheScreen) {
    const TranslateCase cases[] = {{false, 0}, {true, 0}, {true, std::numbers::pi / 2}, {false, std::numbers::pi / 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "viewport " << c.viewport << " bearing " << c.bearing);
        TransformState state = cameraOver(tileID.canonical, 15);
        state.setBearing(c.bearing);
        std::pair<double, double> centres[2];
        // The box is 2048 units, or 64 pixels, wide and stands in the middle of the frame. Moved
        // by 20 pixels in any direction it stays well inside, so no edge is clipped and the centre
        // moves by the full amount.
        for (int moved = 0; moved < 2; ++moved) {
            FillExtrusionLayer layer("e", "tiles");
            layer.setFillExtrusionHeight(40.0f);
            layer.setFillExtrusionColor(Color{0, 1, 0, 1});
            if (moved)
                layer.setFillExtrusionTranslate(std::array<float, 2>{20, 0});
            if (c.viewport)
                layer.setFillExtrusionTranslateAnchor(style::TranslateAnchorType::Viewport);
            RenderFillExtrusionLayer render(layer.impl());
            render.evaluate(style::PropertyEvaluationParameters(15));
            scene->layers = {&render};
            vdr::test::BucketTilesSource source;
            source.addTile(tileID, "e", bucketFor(render, {{{}, rectangle(3072, 3072, 5120, 5120)}}),
                           render.getEvaluatedProperties());
            frame(render, state, 0, &source);
            centres[moved] = coveredCentre(readFrame());
            render.clearAllDrawables();
            scene->layers.clear();
        }
        // Rules out the -1 of an empty picture, which would make the differences below
        // meaningless.
        ASSERT_GE(centres[0].first, 0);
        const double dx = centres[1].first - centres[0].first;
        const double dy = centres[1].second - centres[0].second;
        // 20 pixels either way; along the screen's x axis when anchored to the viewport or unturned.
        EXPECT_NEAR(std::hypot(dx, dy), 20, 1);
        // On a map turned by a quarter, the tile's x axis runs along the screen's y axis, so a
        // map-anchored translate shows up in dy. The absolute value leaves open whether that is up
        // or down.
        if (c.viewport || c.bearing == 0) {
            EXPECT_NEAR(dx, 20, 1);
        } else {
            EXPECT_NEAR(std::abs(dy), 20, 1);
        }
    }
}

// A box's corners on the screen, through the same camera the frame used.
QPolygonF projectedBox(const TransformState& state, const TilePointList& ring, double heightMetres) {
    const FrameMatrices matrices(state);
    mat4 tile;
    state.matrixFor(tile, WorldTileID{0, extrusionTile.canonical});
    mat4 matrix;
    // The tile matrix has to apply first and the projection after it, so the projection is the
    // left factor.
    multiplyMat4(matrix, matrices.nearClippedProjMatrix, tile);
    std::vector<QPointF> corners;
    for (const auto& p : ring) {
        for (const double z : {0.0, heightMetres}) {
            vec4 v{double(p.x), double(p.y), z, 1};
            transformVec4(v, v, matrix);
            // Dividing by v[3] gives -1 to 1 across the frame, which is scaled to 0 to 256. Clip
            // space points up and the image down, so y is flipped: 0.5 becomes 192 in x but 64 in
            // y.
            corners.emplace_back((v[0] / v[3] + 1) * 128.0, (1 - v[1] / v[3]) * 128.0);
        }
    }
    // A box is convex: its picture is the hull of its corners.
    std::sort(corners.begin(), corners.end(),
              [](const QPointF& a, const QPointF& b) { return a.x() < b.x() || (a.x() == b.x() && a.y() < b.y()); });
    // Positive when the path from o over a to b turns one way, negative for the other way, and
    // zero when the three lie on a line or two of them coincide.
    const auto cross = [](const QPointF& o, const QPointF& a, const QPointF& b) {
        return (a.x() - o.x()) * (b.y() - o.y()) - (a.y() - o.y()) * (b.x() - o.x());
    };
    // Both chains together cannot hold more than twice the number of points, so the writes below
    // stay in range; the surplus is cut off at the end.
    std::vector<QPointF> hull(2 * corners.size());
    std::size_t k = 0;
    // The first chain runs from left to right. A point that no longer makes a strict turn is taken
    // back, which also removes duplicates, since their cross product is zero.
    for (const auto& p : corners) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], p) <= 0)
            --k;
        hull[k++] = p;
    }
    // The second chain runs back from right to left. The test lowers i before the body runs, so it
    // starts at the last point but one, the last being in the hull already, and ends at 0 without
    // wrapping round. `lower` is fixed at the start and keeps the first chain from being taken
    // back.
    for (std::size_t i = corners.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && cross(hull[k - 2], hull[k - 1], corners[i]) <= 0)
            --k;
        hull[k++] = corners[i];
    }
    // The second chain ends on the point the first began with, so that repeated point is left out.
    hull.resize(k - 1);
    return QPolygonF(QList<QPointF>(hull.begin(), hull.end()));
}

// The layer's opacity and which of the two boxes is inserted first.
struct OcclusionCase {
    float opacity;
    bool frontFirst;
};

// Compares the frame with a picture painted from the projected boxes, for opaque and translucent
// layers and for both feature orders. Depth, not the order in the bucket, must decide which box is
// seen.
TEST_F(FillExtrusionLayerFrames, ATallerBoxInFrontHidesTheBoxBehindIt) {
    // The camera looks north: the blue box is south of the red one, so nearer, and taller.
    const TilePointList back = rectangle(2560, 1024, 5632, 2560);
    const TilePointList front = rectangle(3328, 4608, 4864, 5632);
    const double backHeight = 80;
    const double frontHeight = 260;
    const TransformState state = pitched(50);

    QImage expected(256, 256, QImage::Format_RGBA8888_Premultiplied);
    expected.fill(Qt::transparent);
    QImage overlap(256, 256, QImage::Format_RGBA8888_Premultiplied);
    overlap.fill(Qt::transparent);
    {
        // The painter's algorithm: far to near.
        QPainter painter(&expected);
        // An outline would widen the polygons past the projected box, so there is none.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 0, 0));
        painter.drawPolygon(projectedBox(state, back, backHeight));
        painter.setBrush(QColor(0, 0, 255));
        painter.drawPolygon(projectedBox(state, front, frontHeight));
        QPainter both(&overlap);
        both.setPen(Qt::NoPen);
        both.setBrush(Qt::white);
        // Clipping the front box to the back box's outline leaves white just where both cover the
        // screen.
        both.setClipRegion(QRegion(projectedBox(state, back, backHeight).toPolygon()));
        both.drawPolygon(projectedBox(state, front, frontHeight));
    }
    save(expected, "veldra_extrusion_expected");
    const auto covered = [](QRgb p) { return qAlpha(p) > 127; };
    std::size_t overlapPixels = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            overlapPixels += covered(overlap.pixel(x, y));
    // Without a fair overlap the checks on hidden pixels would have next to nothing to judge.
    ASSERT_GT(overlapPixels, 400u) << "the boxes must overlap on the screen";

    const OcclusionCase cases[] = {{1, true}, {1, false}, {0.6f, true}, {0.6f, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "opacity " << c.opacity << " front first " << c.frontFirst);
        // One layer per colour would order them by layer; here both are features of one bucket.
        FillExtrusionLayer layer("e", "tiles");
        auto colour = style::test::parseExpression(R"(["to-color", ["get", "c"]])", style::type::Color);
        auto height = style::test::parseExpression(R"(["get", "h"])", style::type::Number);
        ASSERT_TRUE(colour && height);
        layer.setFillExtrusionColor(style::ExpressionProperty<Color>(std::move(colour)));
        layer.setFillExtrusionHeight(style::ExpressionProperty<float>(std::move(height)));
        layer.setFillExtrusionOpacity(c.opacity);
        // Leaves the walls without a gradient, so height does not shade them further.
        layer.setFillExtrusionVerticalGradient(false);
        RenderFillExtrusionLayer render(layer.impl());
        render.evaluate(style::PropertyEvaluationParameters(15));
        scene->layers = {&render};
        const std::pair<PropertyMap, TilePointList> red{{{"c", std::string("#ff0000")}, {"h", backHeight}}, back};
        const std::pair<PropertyMap, TilePointList> blue{{{"c", std::string("#0000ff")}, {"h", frontHeight}}, front};
        vdr::test::BucketTilesSource source;
        // The same two features in either order; everything else about the bucket is equal.
        source.addTile(tileID, "e", bucketFor(render, c.frontFirst ? std::vector{blue, red} : std::vector{red, blue}),
                       render.getEvaluatedProperties());
        frame(render, state, 0, &source);
        ASSERT_EQ(group(render).getDrawableCount(), c.opacity < 1 ? 2u : 1u);

        const QImage pixels = readFrame();
        save(pixels, "veldra_extrusion_" + std::to_string(int(c.opacity * 10)) + (c.frontFirst ? "_front" : "_back"));
        // Comparing channels by ratio, not by value, keeps a pixel's class the same however the
        // light or the opacity scales it. The alpha limit of 127 lies below the 153 of a layer at
        // 0.6.
        const auto redPixel = [](QRgb p) { return qAlpha(p) > 127 && qRed(p) > 2 * qBlue(p); };
        const auto bluePixel = [](QRgb p) { return qAlpha(p) > 127 && qBlue(p) > 2 * qRed(p); };
        // Each mask is taken with the same rule from both pictures, so the part of the red box
        // hidden in the painted picture must be missing from the frame too.
        EXPECT_GE(vdr::test::maskIntersectionOverUnion(pixels, expected, bluePixel, bluePixel), 0.97);
        EXPECT_GE(vdr::test::maskIntersectionOverUnion(pixels, expected, redPixel, redPixel), 0.95);

        // Where the boxes overlap only the front one shows, drawn once and not over the back one.
        std::size_t hidden = 0;
        std::size_t redSum = 0;
        for (int y = 0; y < 256; ++y) {
            for (int x = 0; x < 256; ++x) {
                if (!covered(overlap.pixel(x, y)))
                    continue;
                // Counts the overlap pixels that show the front box; the comparison adds 1 or 0.
                hidden += bluePixel(pixels.pixel(x, y));
                redSum += std::size_t(qRed(pixels.pixel(x, y)));
            }
        }
        EXPECT_GE(double(hidden), 0.97 * double(overlapPixels));
        // The depth drawable writes no colour: every covered pixel holds the colour drawable's alpha alone.
        std::size_t alphaSum = 0;
        std::size_t coveredPixels = 0;
        for (int y = 0; y < 256; ++y) {
            for (int x = 0; x < 256; ++x) {
                const QRgb p = pixels.pixel(x, y);
                if (!bluePixel(p) && !redPixel(p))
                    continue;
                alphaSum += std::size_t(qAlpha(p));
                ++coveredPixels;
            }
        }
        ASSERT_GT(coveredPixels, 0u);
        // At opacity 0.6 the mean should be 153. Two surfaces blended on top of each other would
        // give 1 - 0.4 × 0.4 = 0.84, or about 214, far outside the margin.
        EXPECT_NEAR(double(alphaSum) / double(coveredPixels), 255.0 * c.opacity, 4);
        // Blue at 0.6 blended over the red box would let 0.4 × 0.6 × 255, about 61, of red through
        // before lighting. A mean under 16 shows that the back box was not drawn beneath.
        EXPECT_LT(double(redSum) / double(overlapPixels), 16.0);
        render.clearAllDrawables();
        scene->layers.clear();
    }
}

}  // namespace
