// Data-driven patterns of the fill, line and fill-extrusion layers on the recording GL table: their
// drawables carry two pattern attributes, the image faded to and the image faded from, and the latter
// follows the direction the map crosses integer zooms in.
#include "../expression/expression_test_util.hpp"
#include "support/bucket_tiles_source.hpp"
#include "support/fake_gl_backend.hpp"
#include "support/image_position_for.hpp"
#include "support/no_atlases.hpp"
#include "support/pattern_fade.hpp"
#include "support/small_render_tree.hpp"
#include "support/test_feature.hpp"

#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/shader_build_parameters.hpp>
#include <vdr/gfx/shader_registry.hpp>
#include <vdr/gfx/vertex_attribute.hpp>
#include <vdr/gfx/vertex_attribute_array.hpp>
#include <vdr/gfx/vertex_vector.hpp>
#include <vdr/gl/gl_shader_group.hpp>
#include <vdr/renderer/buckets/fill_bucket.hpp>
#include <vdr/renderer/buckets/fill_extrusion_bucket.hpp>
#include <vdr/renderer/buckets/line_bucket.hpp>
#include <vdr/renderer/buckets/paint_value_binder.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/renderer/frame_matrices.hpp>
#include <vdr/renderer/layer_group_base.hpp>
#include <vdr/renderer/layers/render_fill_extrusion_layer.hpp>
#include <vdr/renderer/layers/render_fill_layer.hpp>
#include <vdr/renderer/layers/render_line_layer.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/renderer/update_parameters.hpp>
#include <vdr/style/layers/generated/fill_extrusion_layer.hpp>
#include <vdr/style/layers/generated/fill_layer.hpp>
#include <vdr/style/layers/generated/line_layer.hpp>
#include <vdr/style/property_evaluation_parameters.hpp>
#include <vdr/util/transform_state.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vdr;

using vdr::test::atlasImage;

// The images of the zooms below, at and above the tile's, as a layout records them for each feature.
const ImagePositions positions = {
    {"below", atlasImage(0, 0, 10, 10)}, {"at", atlasImage(10, 0, 12, 12)}, {"above", atlasImage(30, 0, 20, 20)}};
// Each rectangle is left, top, right, bottom of the atlas image without its one-pixel border. "at"
// starts at x 10 and is 12 wide and high, so it runs from 10 + 1 = 11 to 10 + 12 - 1 = 21 across
// and from 1 to 11 down.
const PatternImageRect belowRect{1, 1, 9, 9}, atRect{11, 1, 21, 11}, aboveRect{31, 1, 49, 19};

using vdr::test::patternByFeature;

// The evaluation of a frame at `zoom` after the map last crossed `lastIntegerZoom`.
style::PropertyEvaluationParameters crossing(float zoom, float lastIntegerZoom) {
    // The direction comes from comparing the two zooms: (2, 1) has risen past 1 and fades from the
    // lower zoom's image, while (2.5, 3) has dropped below 3 and fades from the higher zoom's.
    return vdr::test::crossingEvaluation(zoom, lastIntegerZoom, 0);
}

// The rectangles a shared attribute holds, one a vertex.
std::vector<PatternImageRect> rectsOf(const gfx::VertexAttribute* attribute) {
    // A missing attribute and one without shared data both give an empty list. Callers have to
    // check for that, since a loop over no rectangles would pass without testing anything.
    if (!attribute || !attribute->getSharedRawData())
        return {};
    const auto& raw = *attribute->getSharedRawData();
    // The raw data is untyped, so its element size is compared first. Only with equal sizes does
    // the byte count of the copy below match what the attribute holds.
    if (raw.getRawSize() != sizeof(PatternImageRect))
        return {};
    std::vector<PatternImageRect> rects(raw.getRawCount());
    std::memcpy(rects.data(), raw.getRawData(), rects.size() * sizeof(PatternImageRect));
    return rects;
}

// One row of the table that the first test walks. makeLayer runs first, the layer is then
// evaluated, and only then can makeBucket run, because the bucket is built from the layer's
// evaluated properties.
struct LayerCase {
    const char* name;
    // The same id has to appear in the style layer, in the bucket's properties, in the pattern map
    // and in the tile's entry, as these are all matched up by layer id.
    std::string layerId;
    std::function<std::unique_ptr<RenderLayer>()> makeLayer;
    std::function<std::shared_ptr<Bucket>(const RenderLayer&, const PatternLayerMap&)> makeBucket;
    // Slots of the shaders' "a_pattern_from" and "a_pattern_to".
    std::size_t fromSlot;
    // The slots differ by shader: 4 and 5 for fills, 9 and 10 for lines, 5 and 6 for fill
    // extrusions. Slot 5 is therefore "to" in one row and "from" in another.
    std::size_t toSlot;
};

// Holds what a layer needs to build drawables without a real GPU. Members are constructed in
// declaration order and destroyed in reverse, so the fake functions must stay above the backend
// that uses them, and the backend above the context reference taken from it.
class PatternAttributes : public ::testing::Test {
protected:
    PatternAttributes() {
        fake.shadersBuild = true;
        gl::registerBuiltinShaderGroups(registry, gfx::ShaderBuildParameters(1.0f, false));
        state.setSize({256, 256});
        // At zoom 2 the world is four tiles wide and high, and its centre is the corner shared by
        // tiles 1 and 2 on both axes. The tile 2/1/1 used below touches that corner and so lies in
        // view.
        state.setCenterZoom(GeoPoint(0, 0), 2);
    }

    // Prepares and updates the layer over the source's tiles, then runs its tweaker.
    void frame(RenderLayer& layer) {
        // The order matters: the source readies its tiles for this view, the layer picks them up
        // in prepare, and update turns them into drawables. Calling frame again with the same
        // layer goes through the same steps over the drawables it already has.
        source.prepareTiles(state);
        LayerPrepareParameters prepare;
        prepare.source = &source;
        prepare.state = &state;
        layer.prepare(prepare);
        layer.update(registry, context, state, std::make_shared<UpdateParameters>(), tree, changes);
        // A failed ASSERT returns from the enclosing function without a value, so this helper has
        // to stay void.
        ASSERT_TRUE(layer.getLayerGroup());
        const FrameMatrices matrices(state);
        FrameDrawContext drawFrame(context, 1.0f, backend, MapMode::Continuous, 0, 0, matrices, {}, 0, {});
        layer.getLayerGroup()->runTweakers(tree, drawFrame);
    }

    // Picks the layer's drawables that have something bound in the "from" slot. The pointers are
    // borrowed from the layer group and are good only until the layer drops its drawables.
    std::vector<gfx::Drawable*> patternDrawables(RenderLayer& layer, std::size_t fromSlot) {
        std::vector<gfx::Drawable*> found;
        static_cast<TileLayerGroup&>(*layer.getLayerGroup()).visitDrawables([&](gfx::Drawable& d) {
            if (d.getVertexAttributes() && d.getVertexAttributes()->get(fromSlot))
                found.push_back(&d);
        });
        return found;
    }

    vdr::test::FakeGlFunctions fake;
    vdr::test::FakeGlBackend backend{fake};
    gl::GlContext& context = backend.getGlContext();
    gfx::ShaderRegistry registry;
    TransformState state;
    vdr::test::SmallRenderTree tree{RenderTreeParameters{}};
    UniqueChangeRequestVec changes;
    vdr::test::BucketTilesSource source;
    const OverscaledTileID tileID{2, 0, {2, 1, 1}};
};

TEST_F(PatternAttributes, CarryTheImageFadedToAndTheOneFadedFrom) {
    // A lambda can capture a local by value but cannot name a member in its capture list, hence
    // this copy for the bucket makers.
    const OverscaledTileID tile = tileID;
    const std::vector<LayerCase> cases = {
        {"fill", "f",
         [] {
             style::FillLayer layer("f", "tiles");
             layer.setFillPattern(patternByFeature());
             layer.setFillAntialias(false);
             return std::make_unique<RenderFillLayer>(layer.impl());
         },
         [tile](const RenderLayer& layer, const PatternLayerMap& patterns) {
             auto bucket = std::make_shared<FillBucket>(LayerPropertiesByID{{"f", layer.getEvaluatedProperties()}}, 2);
             style::test::TestFeature feature({{"p", std::string("at")}}, NullValue(), FeatureGeometryType::Polygon);
             // The ring repeats its first point to close and spans the tile from 0 to 8192 on both
             // axes.
             const GeometryCollection square{{{0, 0}, {8192, 0}, {8192, 8192}, {0, 8192}, {0, 0}}};
             bucket->insertFeature(feature, square, positions, patterns, 0, tile.canonical);
             return std::shared_ptr<Bucket>(bucket);
         },
         4, 5},
        {"line", "l",
         [] {
             style::LineLayer layer("l", "tiles");
             layer.setLinePattern(patternByFeature());
             layer.setLineWidth(8.0f);
             return std::make_unique<RenderLineLayer>(layer.impl());
         },
         [tile](const RenderLayer& layer, const PatternLayerMap& patterns) {
             auto bucket = std::make_shared<LineBucket>(
                 LineLayoutValues{}, LayerPropertiesByID{{"l", layer.getEvaluatedProperties()}}, 2, 1);
             style::test::TestFeature feature({{"p", std::string("at")}}, NullValue(), FeatureGeometryType::LineString);
             bucket->insertFeature(feature, {{{1024, 4096}, {7168, 4096}}}, positions, patterns, 0, tile.canonical);
             return std::shared_ptr<Bucket>(bucket);
         },
         9, 10},
        {"fill-extrusion", "e",
         [] {
             style::FillExtrusionLayer layer("e", "tiles");
             layer.setFillExtrusionPattern(patternByFeature());
             layer.setFillExtrusionHeight(20.0f);
             return std::make_unique<RenderFillExtrusionLayer>(layer.impl());
         },
         [tile](const RenderLayer& layer, const PatternLayerMap& patterns) {
             auto bucket =
                 std::make_shared<FillExtrusionBucket>(LayerPropertiesByID{{"e", layer.getEvaluatedProperties()}}, 2);
             style::test::TestFeature feature({{"p", std::string("at")}}, NullValue(), FeatureGeometryType::Polygon);
             // This square stays inside the tile, from 2048 to 6144, so none of its walls falls on
             // the tile's border. The geometry is stored on the feature as well as passed to the
             // bucket.
             feature.geometries = {{{2048, 2048}, {6144, 2048}, {6144, 6144}, {2048, 6144}, {2048, 2048}}};
             bucket->insertFeature(feature, feature.geometries, positions, patterns, 0, tile.canonical);
             return std::shared_ptr<Bucket>(bucket);
         },
         5, 6},
    };

    for (const LayerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The source belongs to the fixture and outlives each row, so the previous layer's tile is
        // taken out before this one's is added.
        source.clear();
        auto layer = c.makeLayer();
        // Zooming in: the map came from zoom 1 and fades from its image.
        layer->evaluate(crossing(2, 1));
        // The three names per layer are the images below, at and above the tile's zoom. "mid" is
        // what both directions fade to; "min" is faded from when zooming in and "max" when zooming
        // out.
        const PatternLayerMap patterns{{c.layerId, {{"min", "below"}, {"mid", "at"}, {"max", "above"}}}};
        source.addTile(tileID, c.layerId, c.makeBucket(*layer, patterns), layer->getEvaluatedProperties(),
                       vdr::test::noAtlases(), positions);
        frame(*layer);

        const auto drawables = patternDrawables(*layer, c.fromSlot);
        // The checks below sit in a loop, which an empty list would skip, so finding no patterned
        // drawable has to fail here.
        ASSERT_FALSE(drawables.empty());
        for (gfx::Drawable* d : drawables) {
            const auto from = rectsOf(d->getVertexAttributes()->get(c.fromSlot).get());
            const auto to = rectsOf(d->getVertexAttributes()->get(c.toSlot).get());
            // With this and the equal sizes below, neither list can be empty when its rectangles
            // are compared. The sizes must agree because both attributes supply one value a
            // vertex.
            ASSERT_FALSE(to.empty());
            EXPECT_EQ(from.size(), to.size());
            for (const auto& rect : to)
                EXPECT_EQ(rect, atRect);
            for (const auto& rect : from)
                EXPECT_EQ(rect, belowRect);
        }

        // Zooming out from 3: the same attributes now hold the image above, newer than they were.
        const double before =
            drawables.front()->getVertexAttributes()->get(c.fromSlot)->getSharedRawData()->getLastModified();
        // Only the layer is evaluated again; the tile keeps its bucket. Any change in the "from"
        // rectangles must therefore come from the new crossing and not from a new layout.
        layer->evaluate(crossing(2.5f, 3));
        frame(*layer);
        const auto again = patternDrawables(*layer, c.fromSlot);
        // This compares pointers, in order: the very same drawables have to be found, not equal
        // ones made afresh.
        ASSERT_EQ(again, drawables) << "the bucket did not change, so the drawables stay";
        for (gfx::Drawable* d : again) {
            const auto& shared = d->getVertexAttributes()->get(c.fromSlot)->getSharedRawData();
            // The modification stamp has to grow along with the contents, as it is the sign that
            // data already shared with a drawable was rewritten.
            EXPECT_GT(shared->getLastModified(), before);
            for (const auto& rect : rectsOf(d->getVertexAttributes()->get(c.fromSlot).get()))
                EXPECT_EQ(rect, aboveRect);
            for (const auto& rect : rectsOf(d->getVertexAttributes()->get(c.toSlot).get()))
                EXPECT_EQ(rect, atRect);
        }
        // Drops this row's drawables before the next row uses the same tree, context and list of
        // changes.
        layer->clearAllDrawables();
    }
}

// A constant pattern comes through the tile block, so neither attribute is bound and both names select
// the uniform variant.
TEST_F(PatternAttributes, AConstantPatternBindsNoAttribute) {
    style::FillLayer style("f", "tiles");
    style.setFillPattern(style::ResolvedImage("at"));
    // With antialiasing off, the single square is expected to give exactly one drawable, which the
    // count at the end relies on.
    style.setFillAntialias(false);
    RenderFillLayer layer(style.impl());
    layer.evaluate(crossing(2, 1));
    auto bucket = std::make_shared<FillBucket>(LayerPropertiesByID{{"f", layer.getEvaluatedProperties()}}, 2);
    // The feature has no properties and the pattern map passed with it is empty, since a constant
    // pattern takes nothing from the feature.
    const style::test::TestFeature feature({}, NullValue(), FeatureGeometryType::Polygon);
    bucket->insertFeature(feature, {{{0, 0}, {8192, 0}, {8192, 8192}, {0, 8192}, {0, 0}}}, positions, {}, 0,
                          tileID.canonical);
    source.addTile(tileID, "f", bucket, layer.getEvaluatedProperties(), vdr::test::noAtlases(), positions);
    frame(layer);
    std::size_t seen = 0;
    static_cast<TileLayerGroup&>(*layer.getLayerGroup()).visitDrawables([&](gfx::Drawable& d) {
        // 4 and 5 are the fill shader's "from" and "to" slots, as in the table of the test above.
        EXPECT_EQ(d.getVertexAttributes()->get(4), nullptr);
        EXPECT_EQ(d.getVertexAttributes()->get(5), nullptr);
        ++seen;
    });
    // The count also proves that the visitor ran; without a drawable, the two null checks would
    // never be reached.
    EXPECT_EQ(seen, 1u);
}

}  // namespace
