// The symbol render layer over real symbol buckets and the recording GL table:
// which drawables a tile gets, in which order, and the blocks its tweaker writes.
#include "support/bucket_tiles_source.hpp"
#include "support/fake_gl_backend.hpp"
#include "support/no_atlases.hpp"
#include "support/small_render_tree.hpp"
#include "support/uniform_blocks.hpp"

#include <support/symbol_layout_fixture.hpp>

#include <vdr/gfx/shader_group.hpp>
#include <vdr/gfx/shader_registry.hpp>
#include <vdr/gfx/uniform_buffer_array.hpp>
#include <vdr/gfx/uniform_property_set.hpp>
#include <vdr/gl/gl_drawable.hpp>
#include <vdr/gl/gl_shader_program.hpp>
#include <vdr/gl/gl_uniform_buffer.hpp>
#include <vdr/layout/placement_parameters.hpp>
#include <vdr/renderer/buckets/symbol_bucket.hpp>
#include <vdr/renderer/buckets/symbol_makers.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/renderer/frame_matrices.hpp>
#include <vdr/renderer/layers/render_symbol_layer.hpp>
#include <vdr/renderer/sources/render_source.hpp>
#include <vdr/renderer/tile_draw_item.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/renderer/tweakers/collision_layer_tweaker.hpp>
#include <vdr/renderer/tweakers/symbol_layer_tweaker.hpp>
#include <vdr/renderer/update_parameters.hpp>
#include <vdr/style/layers/generated/symbol_layer_properties.hpp>
#include <vdr/style/property_evaluation_parameters.hpp>
#include <vdr/tile/feature_index.hpp>
#include <vdr/tile/layer_render_data.hpp>
#include <vdr/tile/packed_texture_atlas.hpp>
#include <vdr/tile/queried_feature.hpp>
#include <vdr/tile/tile.hpp>
#include <vdr/tile/tile_draw_data.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vdr;
using symbol_test::Glyphs;
using symbol_test::Icons;
using symbol_test::Laid;

// Answers every variant with one program that the recording table needs no GLSL for.
class FixedShaderGroup final : public gfx::ShaderGroup {
public:
    // Serves whatever variant is asked for with the same program and notes the uniform names it
    // was asked with. A test can read that note after the layer's update to see which paint
    // properties were passed as uniforms.
    std::shared_ptr<gfx::CompiledShader> variantFor(gfx::Context&, const gfx::UniformPropertySet& uniforms,
                                                    std::string_view) override {
        // Emptied first, so the list describes the latest request alone and does not grow as
        // further variants are asked for.
        lastUniforms.clear();
        for (const auto& name : uniforms.getNames())
            lastUniforms.push_back(std::string(name));
        return program;
    }
    std::vector<std::string> lastUniforms;
    // Built from an empty program handle, no attributes, eleven zero locations and two empty
    // optionals. Sharing one instance means drawables from different requests hold the same shader
    // pointer.
    std::shared_ptr<gfx::CompiledShader> program =
        std::make_shared<gl::GlShaderProgram>(gl::UniqueProgram(), gfx::VertexAttributeArray(),
                                              std::array<gl::GLenum, 11>{}, std::array<std::optional<gl::GLint>, 2>{});
};

using vdr::test::noAtlases;

using Values = std::vector<std::pair<std::string, std::string>>;

using vdr::test::blockOf;
using vdr::test::floatsOf;

// Fixture that runs a symbol layer through evaluate, prepare and update with no real GL context.
// Tests set collisionBoxes and ranks first, then call frame(), which lays out buckets from them,
// and finally inspect the drawables and blocks that result. For another frame they swap in a fresh
// source and call prepare and update themselves.
class SymbolLayer : public ::testing::Test {
protected:
    SymbolLayer() {
        // The camera sits at zoom 3, and the tile ids in the tests are zoom 3 too, so tiles are
        // drawn at their own zoom without overscaling.
        state.setSize({256, 256});
        state.setCenterZoom(GeoPoint(0, 0), 3);
        for (const char* name : {"SymbolIconShader", "SymbolSDFShader", "SymbolTextAndIconShader", "CollisionBoxShader",
                                 "CollisionCircleShader"}) {
            auto group = std::make_shared<FixedShaderGroup>();
            // The registry and the map share one group object, so names recorded while the layer
            // asks the registry for a shader can be read back through groups.
            groups[name] = group;
            registry.addGroup(group, name);
        }
        registerSymbolMakers();
    }

    // The style layer "labels" with these layout and paint values, and its bucket for a tile.
    Immutable<style::Layer::Impl> layerImpl(const Values& values) {
        // Values are JSON text, so a string value carries its own quotes, as in "pin" with the
        // quotes included. setProperty returns an error when it refuses a value, hence
        // EXPECT_FALSE, with the property name printed on failure.
        style::SymbolLayer layer("labels", "source");
        for (const auto& [name, json] : values) {
            style::conversion::ConversionError error;
            style::conversion::withJsonDocument(json, error, [&](const style::conversion::ConvertibleValue& value) {
                EXPECT_FALSE(layer.setProperty(name, value)) << name;
            });
        }
        return layer.impl();
    }
    std::shared_ptr<SymbolBucket> bucketFor(const Values& values, const OverscaledTileID& id,
                                            std::shared_ptr<const LayerPropertySnapshot> paint) {
        // Reads collisionBoxes at the time of the call, so a test has to set the flag before the
        // bucket is laid out. Changing it later does not alter a bucket that already exists.
        return bucketFor(values, id, std::move(paint), collisionBoxes);
    }
    std::shared_ptr<SymbolBucket> bucketFor(const Values& values, const OverscaledTileID& id,
                                            std::shared_ptr<const LayerPropertySnapshot> paint, bool boxes) {
        Laid laid;
        // The bucket is laid out with the same evaluated paint that the render layer will draw
        // with. Properties of another type, or a null pointer, leave the fixture's default paint
        // in place.
        if (auto* properties = dynamic_cast<const style::SymbolLayerProperties*>(paint.get()))
            laid.paint = properties->evaluated;
        std::vector<symbol_test::Feature> features;
        // Each rank gives one feature with the same name and position. Features of a tile
        // therefore differ only in rank, which matters once a test reads it through
        // symbol-sort-key.
        for (const double rank : ranks)
            features.push_back(symbol_test::point({{"name", std::string("ab")}, {"rank", rank}}));
        laid.make(values, std::move(features), id);
        const Glyphs glyphs;
        const Icons icons;
        // Glyph and icon positions go into the labels first, then createBucket moves the finished
        // result into data under the layer's id.
        laid.layout->prepareLabels(glyphs.glyphs, glyphs.positions, icons.images, icons.positions);
        FeatureIndex index(nullptr);
        LayerRenderDataMap data;
        laid.layout->createBucket(icons.positions, index, data, true, boxes, id.canonical);
        const LayerRenderData* entry = data.find("labels");
        // Null tells the caller that the layout left no entry for "labels". The unchecked cast
        // relies on the fixture using that id for a symbol layer only.
        return entry ? std::static_pointer_cast<SymbolBucket>(entry->bucket) : nullptr;
    }

    // The layer evaluated, its tiles' buckets made with that evaluation, then prepared and updated.
    void frame(RenderSymbolLayer& layer, const Values& values, const std::vector<OverscaledTileID>& ids) {
        // Evaluation has to come first, because both the buckets and the source's tiles take the
        // layer's evaluated properties. The zoom passed is the camera's own, 3 in this fixture.
        layer.evaluate(style::PropertyEvaluationParameters(float(state.getZoom())));
        for (const auto& id : ids) {
            auto bucket = bucketFor(values, id, layer.getEvaluatedProperties());
            // A fatal assertion needs a function that returns void, which is why this helper hands
            // nothing back and tests read the layer instead.
            ASSERT_TRUE(bucket);
            source->addTile(id, "labels", bucket, layer.getEvaluatedProperties(), noAtlases());
        }
        // Tiles are prepared once all have been added. Then prepare lets the layer pick up the
        // source's tiles, and update turns them into drawables, so these three steps cannot change
        // places.
        source->prepareTiles(state);
        LayerPrepareParameters prepare;
        prepare.source = source.get();
        prepare.state = &state;
        layer.prepare(prepare);
        layer.update(registry, context, state, std::make_shared<UpdateParameters>(), tree, changes);
    }

    // Drawables of the layer group in the order they were made.
    static std::vector<gfx::Drawable*> drawables(LayerGroupBase* group) {
        // A null group gives an empty list, so a layer that made no group can be compared with an
        // empty expectation. Any other group must really be a TileLayerGroup, as the cast is
        // unchecked.
        std::vector<gfx::Drawable*> out;
        if (group)
            static_cast<TileLayerGroup&>(*group).visitDrawables([&](gfx::Drawable& d) { out.push_back(&d); });
        // Ids rise as drawables are made, so sorting by id restores the creation order whatever
        // order the group visits them in.
        std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->getID() < b->getID(); });
        return out;
    }

    // Declaration order matters here: the backend is built on fake, and context is a reference
    // into the backend. Members are destroyed in reverse, so the tree, registry and source go
    // before the GL objects they may still use.
    vdr::test::FakeGlFunctions fake;
    vdr::test::FakeGlBackend backend{fake};
    gl::GlContext& context = backend.getGlContext();
    gfx::ShaderRegistry registry;
    std::map<std::string, std::shared_ptr<FixedShaderGroup>> groups;
    TransformState state;
    vdr::test::SmallRenderTree tree{RenderTreeParameters{}};
    UniqueChangeRequestVec changes;
    // Held by pointer so that a test can replace it with an empty source, which is how a new tile
    // list or a new case begins.
    std::unique_ptr<vdr::test::BucketTilesSource> source = std::make_unique<vdr::test::BucketTilesSource>();
    bool collisionBoxes = false;
    // One feature per rank, all at one point.
    std::vector<double> ranks{1};
};

// Yields three drawables per tile: an icon, a red halo and a blue fill. The pure colours make it
// easy to tell which value landed where in the uniform block.
const Values iconAndText = {
    {"text-field", R"(["get", "name"])"}, {"icon-image", R"("pin")"},    {"text-size", "24"}, {"text-halo-width", "1"},
    {"text-halo-color", R"("#ff0000")"},  {"text-color", R"("#0000ff")"}};

// The tiles are handed over with the higher id first, x 4 before x 3, so an implementation that
// merely kept the list order would fail. Two tiles with three drawables each make the six
// expected.
TEST_F(SymbolLayer, IconsComeBeforeTextAndTilesInIdOrderWithHaloBeforeFill) {
    RenderSymbolLayer layer(layerImpl(iconAndText));
    const OverscaledTileID first{3, 0, {3, 4, 2}};
    const OverscaledTileID second{3, 0, {3, 3, 2}};
    frame(layer, iconAndText, {first, second});
    const auto made = drawables(layer.getLayerGroup().get());
    // Fatal, because the loop below indexes the expected array by the position in made, and a
    // seventh drawable would read past its end.
    ASSERT_EQ(made.size(), 6u);
    struct Expected {
        const char* name;
        OverscaledTileID tile;
        std::uint8_t type;
        bool halo;
    };
    // Key 1 holds both tiles' icons (the lower tile id first), key 2 their text.
    const Expected expected[] = {{"labels/icon", second, SymbolDrawableData::Icon, false},
                                 {"labels/icon", first, SymbolDrawableData::Icon, false},
                                 {"labels/halo", second, SymbolDrawableData::Text, true},
                                 {"labels/fill", second, SymbolDrawableData::Text, false},
                                 {"labels/halo", first, SymbolDrawableData::Text, true},
                                 {"labels/fill", first, SymbolDrawableData::Text, false}};
    for (std::size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(made[i]->getName(), expected[i].name);
        ASSERT_TRUE(made[i]->getTileID());
        EXPECT_EQ(*made[i]->getTileID(), expected[i].tile);
        const auto* data = dynamic_cast<const SymbolDrawableData*>(made[i]->getData());
        ASSERT_TRUE(data);
        EXPECT_EQ(data->symbolType, expected[i].type);
        EXPECT_EQ(data->isHalo, expected[i].halo);
        EXPECT_EQ(made[i]->getRenderPass(), 2);
        EXPECT_EQ(made[i]->getTweakers().size(), 1u) << "the tile's atlases tweaker";
    }
    EXPECT_EQ(layer.addedDrawableCount, 6);
    ASSERT_EQ(layer.getPlacementData().placementData.size(), 2u);
    // Placement keeps the order in which the source listed the tiles, unlike the drawables above,
    // which follow the tile ids.
    EXPECT_EQ(layer.getPlacementData().placementData[0].tile.id, first);

    // The next frame updates them in place.
    layer.update(registry, context, state, std::make_shared<UpdateParameters>(), tree, changes);
    // Compares pointers, so drawables that were rebuilt with equal contents would fail. The added
    // count staying at 6 shows the same from the layer's side.
    EXPECT_EQ(drawables(layer.getLayerGroup().get()), made);
    EXPECT_EQ(layer.addedDrawableCount, 6);
}

TEST_F(SymbolLayer, PaintDecidesWhichDrawablesATileGets) {
    struct Case {
        const char* what;
        Values paint;
        std::vector<std::string> names;
        RenderPass passes;
    };
    // Each case adds its paint to a layer with a text and an icon, then names the drawables in
    // creation order. In the data-driven case the colour depends on the feature, so no single
    // transparent value can rule out the fill for the whole layer. The last case leaves nothing
    // visible, and the layer then asks for no pass at all.
    const Case cases[] = {
        {"a plain text", {}, {"labels/icon", "labels/fill"}, RenderPass::Translucent},
        {"transparent text with a halo",
         {{"text-color", "\"rgba(0, 0, 0, 0)\""}, {"text-halo-width", "2"}, {"text-halo-color", R"("#000")"}},
         {"labels/icon", "labels/halo"},
         RenderPass::Translucent},
        {"data-driven text colour always fills",
         {{"text-color", R"j(["case", ["has", "name"], "#000", "rgba(0, 0, 0, 0)"])j"}},
         {"labels/icon", "labels/fill"},
         RenderPass::Translucent},
        {"everything transparent",
         {{"text-color", "\"rgba(0, 0, 0, 0)\""},
          {"icon-color", "\"rgba(0, 0, 0, 0)\""},
          {"text-halo-color", "\"rgba(0, 0, 0, 0)\""},
          {"icon-halo-color", "\"rgba(0, 0, 0, 0)\""}},
         {},
         RenderPass::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh source per case, otherwise the tile and bucket added by the previous case would
        // still be in the list.
        source = std::make_unique<vdr::test::BucketTilesSource>();
        Values values = {{"text-field", R"(["get", "name"])"}, {"icon-image", R"("pin")"}};
        values.insert(values.end(), c.paint.begin(), c.paint.end());
        RenderSymbolLayer layer(layerImpl(values));
        frame(layer, values, {{3, 0, {3, 4, 2}}});
        EXPECT_EQ(layer.getPasses(), c.passes);
        std::vector<std::string> names;
        for (auto* d : drawables(layer.getLayerGroup().get()))
            names.push_back(d->getName());
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(SymbolLayer, TheTweakerFillsTheSymbolBlocks) {
    RenderSymbolLayer layer(layerImpl(iconAndText));
    const OverscaledTileID id{3, 0, {3, 4, 2}};
    frame(layer, iconAndText, {id});
    const auto made = drawables(layer.getLayerGroup().get());
    ASSERT_EQ(made.size(), 3u);
    // None of the paint in iconAndText is data-driven, so all five properties arrive as uniforms.
    // The list comes from the last SDF request, and the plain icon shader has a group of its own.
    EXPECT_EQ(groups["SymbolSDFShader"]->lastUniforms,
              (std::vector<std::string>{"opacity", "fill_color", "halo_color", "halo_width", "halo_blur"}));

    const FrameMatrices matrices(state);
    FrameDrawContext drawFrame(context, 1.0f, backend, MapMode::Continuous, 0, 0, matrices, {}, 0, {});
    auto& group = *layer.getLayerGroup();
    // The tweaker is reached through a drawable and run by hand, since no frame is rendered here.
    // The uniform blocks read below are the ones this call writes, so it must come before them.
    auto tweaker = std::dynamic_pointer_cast<SymbolLayerTweaker>(made[0]->getLayerTweaker());
    ASSERT_TRUE(tweaker);
    tweaker->execute(group, drawFrame);

    const auto evaluated = floatsOf(group.getUniformBuffers().get(SymbolLayerTweaker::evaluatedSlot));
    ASSERT_EQ(evaluated.size(), 24u);
    // The first eight floats are the text's blue fill, 0, 0, 1, 1, and its red halo, 1, 0, 0, 1,
    // as set in iconAndText. Exact comparison works because these values are represented exactly
    // as floats.
    const std::vector<float> expectedEvaluated = {0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0,
                                                  0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(evaluated, expectedEvaluated);

    mat4 tile;
    state.matrixFor(tile, {0, id.canonical});
    mat4 expectedMatrix;
    // Rebuilds the expected matrix independently, projection times tile, from the same camera
    // state the draw context was given.
    multiplyMat4(expectedMatrix, matrices.projMatrix, tile);
    for (gfx::Drawable* drawable : made) {
        SCOPED_TRACE(drawable->getName());
        const auto* data = dynamic_cast<const SymbolDrawableData*>(drawable->getData());
        const auto block =
            blockOf<SymbolDrawableUBO>(drawable->getUniformBuffers().get(SymbolLayerTweaker::drawableSlot));
        const auto props =
            blockOf<SymbolTilePropsUBO>(drawable->getUniformBuffers().get(SymbolLayerTweaker::tilePropsSlot));
        // The tolerance grows with the element, because the block holds floats while the product
        // is computed in doubles. An element of 2 may be off by 2.1e-5, and one that should be 0
        // still gets 1e-6.
        for (std::size_t i = 0; i < 16; ++i)
            EXPECT_NEAR(block.matrix[i], float(expectedMatrix[i]), std::abs(float(expectedMatrix[i])) * 1e-5f + 1e-6f);
        const bool text = data->symbolType == SymbolDrawableData::Text;
        EXPECT_EQ(block.isTextProp, text ? 1u : 0u);
        EXPECT_EQ(block.pitchWithMap, 0u) << "point labels face the viewport";
        EXPECT_EQ(block.rotateSymbol, 0u);
        EXPECT_EQ(block.isSizeZoomConstant, 1u);
        EXPECT_EQ(block.isSizeFeatureConstant, 1u);
        // The text size comes from text-size, 24, while the icon has no size set and stays at 1.
        // Both are constant over zoom and features, which is why one number in the block is
        // enough.
        EXPECT_EQ(block.size, text ? 24.0f : 1.0f);
        EXPECT_EQ(props.isText, text ? 1u : 0u);
        EXPECT_EQ(props.isHalo, data->isHalo ? 1u : 0u);
        EXPECT_EQ(props.gammaScale, 1.0f);
    }

    // Screen-space symbols ignore the tile matrix.
    const Values screen = {{"text-field", R"(["get", "name"])"}, {"symbol-screen-space", "true"}};
    source = std::make_unique<vdr::test::BucketTilesSource>();
    RenderSymbolLayer flat(layerImpl(screen));
    frame(flat, screen, {id});
    const auto flatMade = drawables(flat.getLayerGroup().get());
    ASSERT_EQ(flatMade.size(), 1u);
    std::dynamic_pointer_cast<SymbolLayerTweaker>(flatMade[0]->getLayerTweaker())
        ->execute(*flat.getLayerGroup(), drawFrame);
    const auto block = blockOf<SymbolDrawableUBO>(flatMade[0]->getUniformBuffers().get(1));
    // The tile square spans clip space: (0, 0) at (-1, -1), (8192, 8192) at (1, 1), whatever the camera.
    EXPECT_NEAR(block.matrix[0] * 0 + block.matrix[12], -1, 1e-6);
    EXPECT_NEAR(block.matrix[5] * 0 + block.matrix[13], -1, 1e-6);
    EXPECT_NEAR(block.matrix[0] * 8192 + block.matrix[12], 1, 1e-6);
    EXPECT_NEAR(block.matrix[5] * 8192 + block.matrix[13], 1, 1e-6);
}

TEST_F(SymbolLayer, CollisionDebugShapesGoToTheirOwnGroupAndFollowTheTile) {
    // Must be set before frame(), which passes it to the layout, as the debug shapes are built
    // into the bucket.
    collisionBoxes = true;
    RenderSymbolLayer layer(layerImpl(iconAndText));
    const OverscaledTileID id{3, 0, {3, 4, 2}};
    frame(layer, iconAndText, {id});
    ASSERT_TRUE(layer.getCollisionLayerGroup());
    EXPECT_EQ(layer.getCollisionLayerGroup()->getName(), "labels-collision");
    std::vector<std::string> names;
    for (auto* d : drawables(layer.getCollisionLayerGroup().get())) {
        names.push_back(d->getName());
        const auto* data = dynamic_cast<const CollisionDrawableData*>(d->getData());
        ASSERT_TRUE(data);
        EXPECT_EQ(data->translateAnchor, 0);
        EXPECT_EQ(d->getTileID(), std::optional<OverscaledTileID>(id));
    }
    // Icons first, then text.
    EXPECT_EQ(names, (std::vector<std::string>{"labels-collision/icon/box", "labels-collision/text/box"}));
    // The debug shapes do not add to the symbol group, which holds its icon, halo and fill as it
    // does without them.
    EXPECT_EQ(drawables(layer.getLayerGroup().get()).size(), 3u);

    // Updated in place, the symbol drawables stay and the debug shapes are made again.
    std::vector<std::uint64_t> beforeIds;
    // Ids are kept instead of pointers, because a new drawable could be allocated at the address
    // of one that was freed and then look like the old one.
    for (auto* d : drawables(layer.getCollisionLayerGroup().get()))
        beforeIds.push_back(d->getID());
    // Pointers are enough here, since these drawables are expected to stay alive across the
    // update.
    const auto symbols = drawables(layer.getLayerGroup().get());
    layer.update(registry, context, state, std::make_shared<UpdateParameters>(), tree, changes);
    const auto after = drawables(layer.getCollisionLayerGroup().get());
    ASSERT_EQ(after.size(), 2u);
    for (auto* d : after)
        EXPECT_EQ(std::count(beforeIds.begin(), beforeIds.end(), d->getID()), 0) << "a debug drawable was kept";
    EXPECT_EQ(drawables(layer.getLayerGroup().get()), symbols);

    // A tile that leaves the list takes its drawables of both groups along.
    source = std::make_unique<vdr::test::BucketTilesSource>();
    LayerPrepareParameters prepare;
    prepare.source = source.get();
    prepare.state = &state;
    layer.prepare(prepare);
    layer.update(registry, context, state, std::make_shared<UpdateParameters>(), tree, changes);
    EXPECT_EQ(layer.getLayerGroup()->getDrawableCount(), 0u);
    EXPECT_EQ(layer.getCollisionLayerGroup()->getDrawableCount(), 0u);
}

TEST_F(SymbolLayer, SortKeysOrderSegmentsAcrossTilesIconsFirst) {
    // The higher rank comes first, so feature order and key order differ and the test can tell
    // them apart.
    ranks = {2, 1};
    Values values = iconAndText;
    values.emplace_back("symbol-sort-key", R"(["get", "rank"])");
    values.emplace_back("icon-allow-overlap", "true");
    values.emplace_back("text-allow-overlap", "true");
    RenderSymbolLayer layer(layerImpl(values));
    const OverscaledTileID high{3, 0, {3, 4, 2}};
    const OverscaledTileID low{3, 0, {3, 3, 2}};
    // Tiles again go in with the higher id first. Two keys, two tiles and three drawables for each
    // pair give the twelve expected entries.
    frame(layer, values, {high, low});
    std::vector<std::pair<std::string, OverscaledTileID>> order;
    for (auto* d : drawables(layer.getLayerGroup().get()))
        order.emplace_back(d->getName(), *d->getTileID());
    const std::vector<std::pair<std::string, OverscaledTileID>> expected = {
        {"labels/icon", low},  {"labels/icon", high}, {"labels/halo", low},  {"labels/fill", low},
        {"labels/halo", high}, {"labels/fill", high}, {"labels/icon", low},  {"labels/icon", high},
        {"labels/halo", low},  {"labels/fill", low},  {"labels/halo", high}, {"labels/fill", high}};
    EXPECT_EQ(order, expected) << "key 1 of both tiles, then key 2";

    // Placement gets one entry per range, by key, equal keys in tile order.
    const auto& entries = layer.getPlacementData().placementData;
    ASSERT_EQ(entries.size(), 4u);
    // Within one key the tile listed first, high, leads here, whereas the drawables above put low
    // first. Placement follows the source's order and drawing follows the tile ids, so the two
    // orders must not be merged.
    const std::vector<std::pair<float, OverscaledTileID>> placed = {{1, high}, {1, low}, {2, high}, {2, low}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ASSERT_TRUE(entries[i].sortKeyRange);
        EXPECT_EQ(entries[i].sortKeyRange->sortKey, placed[i].first);
        EXPECT_EQ(entries[i].tile.id, placed[i].second);
    }
}

TEST_F(SymbolLayer, ManySortKeyRangesOrderForPlacementInOneSort) {
    // A key per feature, every hundredth not a number: a range each, two tiles.
    constexpr int count = 12000;
    ranks.clear();
    // 7919 shares no factor with 12000, so the products taken modulo 12000 hit each key from 0 to
    // 11999 once, in scattered order: 1 gives 7919 and 2 gives 3838. The 120 keys replaced by NaN
    // are those ending in 33, such as 7433 for 7, so the largest key, 11999, survives for the
    // check at the end.
    for (int i = 0; i < count; ++i)
        ranks.push_back(i % 100 == 7 ? std::nan("") : double((i * 7919) % count));
    Values values = iconAndText;
    values.emplace_back("symbol-sort-key", R"(["get", "rank"])");
    RenderSymbolLayer layer(layerImpl(values));
    // The steps of frame() are written out here so that clock readings can be taken between them.
    // No update is needed, because placement data is ready after prepare.
    layer.evaluate(style::PropertyEvaluationParameters(float(state.getZoom())));
    const OverscaledTileID high{3, 0, {3, 4, 2}};
    const OverscaledTileID low{3, 0, {3, 3, 2}};
    const auto built = std::chrono::steady_clock::now();
    for (const auto& id : {high, low})
        source->addTile(id, "labels", bucketFor(values, id, layer.getEvaluatedProperties()),
                        layer.getEvaluatedProperties(), noAtlases());
    source->prepareTiles(state);
    const auto prepared = std::chrono::steady_clock::now();
    LayerPrepareParameters prepare;
    prepare.source = source.get();
    prepare.state = &state;
    layer.prepare(prepare);
    const auto done = std::chrono::steady_clock::now();
    // Ordering is measured against laying out the same tiles in the same run, not against a fixed
    // limit, so the check scales with the speed of the machine. Sorting again for each range
    // inserted would grow far faster than the layout does.
    EXPECT_LT(done - prepared, prepared - built) << "ordering the ranges took longer than laying out both tiles";

    const auto& entries = layer.getPlacementData().placementData;
    // With one range per feature a single tile gives at most 12000, so a larger number means that
    // both tiles contributed.
    ASSERT_GT(entries.size(), std::size_t(count));
    // Keys that are not numbers first, then rising keys, equal keys in tile order.
    for (std::size_t i = 1; i < entries.size(); ++i) {
        ASSERT_TRUE(entries[i].sortKeyRange);
        const float a = entries[i - 1].sortKeyRange->sortKey, b = entries[i].sortKeyRange->sortKey;
        // A NaN may be followed by anything. After a number the comparison a <= b is false when b
        // is NaN, so a NaN that turns up behind a number fails as well.
        ASSERT_TRUE(std::isnan(a) || a <= b) << i << ": " << a << " before " << b;
    }
    // The loop alone would also pass without any NaN entry, so this makes sure that such ranges
    // were kept and lead the list.
    EXPECT_TRUE(std::isnan(entries.front().sortKeyRange->sortKey));
    EXPECT_EQ(entries.back().sortKeyRange->sortKey, float(count - 1));
}

// A paint change runs its transition; a second change meanwhile starts from where the first had got to.
TEST_F(SymbolLayer, PaintTransitionsBlendAndEnd) {
    style::SymbolLayer style("labels", "source");
    style.setTextColor(Color{0, 0, 0, 1});
    RenderSymbolLayer layer(style.impl());
    // The first transition has no earlier paint to blend from, so the layer takes black at once
    // and is not in transition.
    layer.transition({});
    EXPECT_FALSE(layer.isTransitioning());

    // Fetches the evaluated properties anew on each call, so it reflects the latest evaluate.
    // Black and red differ only in the red channel, so this one number tells how far the blend has
    // got.
    const auto red = [&] {
        const auto& paint = static_cast<const style::SymbolLayerProperties&>(*layer.getEvaluatedProperties()).evaluated;
        return paint.textColor.constantOr({}).r;
    };
    style.setTextColor(Color{1, 0, 0, 1});
    style.setTextColorTransition(style::TransitionTiming(1000));
    layer.transitionWithImpl(style.impl().shared(), {});
    EXPECT_TRUE(layer.isTransitioning());
    // Time 500 is halfway through a transition of 1000. The bounds are wide because the blend need
    // not be linear, and they exclude just the two ends, a blend that has not moved or has already
    // finished.
    layer.evaluate(style::PropertyEvaluationParameters(3, 500));
    const float half = red();
    EXPECT_GT(half, 0.05f);
    EXPECT_LT(half, 0.95f);

    // Back to black from the blended colour: at the start of the new transition nothing jumps.
    style.setTextColor(Color{0, 0, 0, 1});
    // The second transition begins at 500 with the timing of 1000 still set on the style, so it
    // ends at 1500. Evaluating at 500 must give the blended red again, not full red or black.
    layer.transitionWithImpl(style.impl().shared(), style::TransitionParameters{500, {}});
    layer.evaluate(style::PropertyEvaluationParameters(3, 500));
    EXPECT_NEAR(red(), half, 0.02f);
    // 1600 lies past the end at 1500, so the colour is exactly black and no remainder of the blend
    // is tolerated.
    layer.evaluate(style::PropertyEvaluationParameters(3, 1600));
    EXPECT_EQ(red(), 0.0f);
    EXPECT_FALSE(layer.isTransitioning());
    EXPECT_EQ(layer.getPasses(), RenderPass::Translucent);
}

TEST_F(SymbolLayer, AKeptDrawablePointsAtThisFramesTileItem) {
    RenderSymbolLayer layer(layerImpl(iconAndText));
    const OverscaledTileID kept{3, 0, {3, 4, 2}};
    frame(layer, iconAndText, {kept});
    // The bucket is taken from a drawable before the source is replaced, and this shared pointer
    // keeps it alive. Handing the same bucket back lets the layer treat the tile as unchanged,
    // where a new one would not test kept drawables.
    const auto bucket = std::static_pointer_cast<SymbolBucket>(
        static_cast<gfx::Drawable*>(drawables(layer.getLayerGroup().get())[0])->getBucket());
    const auto added = layer.addedDrawableCount;

    // The next frame's items put another tile first, so last frame's item of the kept tile is gone.
    source = std::make_unique<vdr::test::BucketTilesSource>();
    const OverscaledTileID other{3, 0, {3, 3, 2}};
    source->addTile(other, "labels", bucketFor(iconAndText, other, layer.getEvaluatedProperties()),
                    layer.getEvaluatedProperties(), noAtlases());
    // The kept tile moves from the first to the second place in the list, so a drawable that
    // remembered its old item or position would now refer to the wrong one.
    source->addTile(kept, "labels", bucket, layer.getEvaluatedProperties(), noAtlases());
    source->prepareTiles(state);
    LayerPrepareParameters prepare;
    prepare.source = source.get();
    prepare.state = &state;
    layer.prepare(prepare);
    layer.update(registry, context, state, std::make_shared<UpdateParameters>(), tree, changes);
    // Only the other tile's icon, halo and fill are new. Without this check the test could pass by
    // rebuilding the drawables, which would give them fresh item pointers anyway.
    EXPECT_EQ(layer.addedDrawableCount, added + 3) << "the kept tile's drawables stay";
    const auto now = drawables(layer.getLayerGroup().get());
    ASSERT_EQ(now.size(), 6u);
    for (gfx::Drawable* d : now) {
        ASSERT_NE(d->getRenderTile(), nullptr);
        // The id read through the item pointer must match the id the drawable stores itself. This
        // covers both the three kept drawables and the three new ones.
        EXPECT_EQ(d->getRenderTile()->getOverscaledTileID(), *d->getTileID());
    }
}

}  // namespace
