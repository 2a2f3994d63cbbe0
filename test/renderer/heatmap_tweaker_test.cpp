/*
 * Runs the two heatmap tweakers on small layer groups over a fake GL backend and reads back the
 * bytes they put into uniform buffers. One tweaker fills a block for the group and a matrix block
 * for a tile's drawable, the other the block of the composite that covers the surface. The fixture
 * supplies the shared camera, matrices and frame context; the tests differ in the properties and
 * drawables they add. An executed tweaker clears its changed flag, which decides whether the
 * group's block is written again.
 */
#include "../expression/expression_test_util.hpp"
#include "support/fake_gl_backend.hpp"
#include "support/tile_mask_support.hpp"

#include <vdr/gfx/shader_registry.hpp>
#include <vdr/gfx/uniform_buffer_array.hpp>
#include <vdr/gl/gl_drawable.hpp>
#include <vdr/gl/gl_shader_program.hpp>
#include <vdr/gl/gl_uniform_buffer.hpp>
#include <vdr/renderer/buckets/heatmap_bucket.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/renderer/layer_group.hpp>
#include <vdr/renderer/layer_group_factory.hpp>
#include <vdr/renderer/shared_draw_resources.hpp>
#include <vdr/renderer/tile_draw_item.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/renderer/tweakers/heatmap_layer_tweaker.hpp>
#include <vdr/renderer/tweakers/heatmap_texture_layer_tweaker.hpp>
#include <vdr/style/layers/generated/heatmap_layer_properties.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

using namespace vdr;
using vdr::test::BareTile;
using vdr::test::FakeGlBackend;
using vdr::test::FakeGlFunctions;

// The floats the GL buffer of a block was given.
std::vector<float> floatsOf(const std::shared_ptr<gfx::UniformBuffer>& buffer) {
    // A block that was not written gives an empty list, so the size or value checks fail with a
    // message instead of a null dereference.
    if (!buffer)
        return {};
    const auto& bytes = static_cast<const gl::GlUniformBuffer&>(*buffer).contents();
    // Four bytes a float: a block of 80 bytes gives 20 values. The bytes are copied because they
    // cannot portably be read through a float pointer.
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// Fills the evaluated paint directly, without setters, transitions or evaluation, so a test
// decides exactly which values are constant. The layer ID "heat" is also the key under which the
// bucket files its binders.
std::shared_ptr<const style::HeatmapLayerProperties> heatmapProperties(style::PossiblyEvaluatedValue<float> weight,
                                                                       style::PossiblyEvaluatedValue<float> radius,
                                                                       float intensity, float opacity) {
    Immutable<style::HeatmapLayer::Impl> impl = makeMutable<style::HeatmapLayer::Impl>("heat", "points");
    style::HeatmapEvaluatedPaint paint;
    paint.heatmapWeight = weight;
    paint.heatmapRadius = radius;
    paint.heatmapIntensity = intensity;
    paint.heatmapOpacity = opacity;
    return std::make_shared<style::HeatmapLayerProperties>(impl, paint);
}

style::PossiblyEvaluatedValue<float> dataDriven() {
    auto expression = style::test::parseExpression(R"(["get", "w"])", style::type::Number);
    return style::PossiblyEvaluatedValue<float>(style::ExpressionProperty<float>(std::move(expression)));
}

// Builds the frame context in dependency order: the transform state gets its size and centre
// before the matrices are computed from it, and the frame context refers to the matrices and the
// shared resources. Several members keep references or pointers to ones declared above them, so
// the order of declaration counts too.
class HeatmapTweakers : public ::testing::Test {
protected:
    HeatmapTweakers() {
        state.setSize({256, 256});
        // The map's zoom of 3.5 lies off the tile's zoom of 4, so a scale that ignored the
        // fraction or the tile's zoom would show in the block.
        state.setCenterZoom(GeoPoint(0, 0), 3.5);
        matrices.emplace(state);
        // Differs from the map's 256 x 256 on purpose of the checks: the composite has to project
        // by the surface, not by the map's viewport.
        staticData.backendSize = {300, 200};
        FrameDrawContext::Resources resources;
        resources.staticData = &staticData;
        frame.emplace(context, 1.0f, backend, MapMode::Continuous, 0, 0, *matrices, resources, 0,
                      std::array<double, 3>{});
        tile.emplace(WorldTileID{tileID.wrap, tileID.canonical}, bare);
        // The list holds the address of the draw item inside the optional, so the item must not be
        // emplaced anew while the list is in use.
        tileList = std::make_shared<gfx::Drawable::RenderTiles>(gfx::Drawable::RenderTiles{&*tile});
    }
    // A drawable with a tile ID and a shader that wraps no GL program. Binders, render tile and
    // tweaker are left out for the tests to add or withhold.
    std::unique_ptr<gl::GlDrawable> drawable() {
        auto made = std::make_unique<gl::GlDrawable>(context, "heatmap");
        made->setTileID(tileID);
        made->setShader(std::make_shared<gl::GlShaderProgram>(gl::UniqueProgram(), gfx::VertexAttributeArray(),
                                                              std::array<gl::GLenum, 11>{},
                                                              std::array<std::optional<gl::GLint>, 2>{}));
        return made;
    }

    FakeGlFunctions fake;
    FakeGlBackend backend{fake};
    gl::GlContext& context = backend.getGlContext();
    TransformState state;
    SharedDrawResources staticData{std::make_unique<gfx::ShaderRegistry>()};
    std::optional<FrameMatrices> matrices;
    std::optional<FrameDrawContext> frame;
    const OverscaledTileID tileID{4, 0, {4, 7, 8}};
    BareTile bare{OverscaledTileID{4, 0, {4, 7, 8}}};
    std::optional<TileDrawItem> tile;
    std::shared_ptr<gfx::Drawable::RenderTiles> tileList;
};

struct EvaluatedCase {
    bool weightConstant, radiusConstant;
    // Weight, radius, intensity and a zero that fills the block up to four floats.
    std::vector<float> expected;
};

TEST_F(HeatmapTweakers, TheEvaluatedBlockTakesConstantsAndTheDefaultsOtherwise) {
    // A data-driven property has no single value for the block, so its default stands there: 1 for
    // the weight, 30 for the radius. Intensity is constant in all four combinations.
    const EvaluatedCase cases[] = {{true, true, {2, 12, 0.5f, 0}},
                                   {false, true, {1, 12, 0.5f, 0}},
                                   {true, false, {2, 30, 0.5f, 0}},
                                   {false, false, {1, 30, 0.5f, 0}}};
    for (const auto& c : cases) {
        const auto properties =
            heatmapProperties(c.weightConstant ? style::PossiblyEvaluatedValue<float>(2.0f) : dataDriven(),
                              c.radiusConstant ? style::PossiblyEvaluatedValue<float>(12.0f) : dataDriven(), 0.5f, 1);
        BucketParameters p;
        p.tileID = tileID;
        HeatmapBucket bucket(p, {properties});
        HeatmapLayerTweaker tweaker("heat", properties);
        auto group = makeTileLayerGroup(context, 0, 4, "heat");
        auto made = drawable();
        made->setBucket(nullptr, &bucket.paintPropertyBinders.at("heat"));
        made->setRenderTile(tileList, &*tile);
        // The reference is taken before the unique pointer moves into the group, after which the
        // local pointer is empty.
        gfx::Drawable& d = *made;
        group->addDrawable(RenderPass::Translucent, tileID, std::move(made));

        tweaker.execute(*group, *frame);
        EXPECT_FALSE(tweaker.getPropertiesChanged());
        EXPECT_EQ(floatsOf(group->getUniformBuffers().get(3)), c.expected);
        // Slot 1 belongs to the drawable and slot 3 to the group. The drawable's block has 20
        // floats: 16 for the matrix, then the scale and the values that fill it up.
        const auto block = floatsOf(d.getUniformBuffers().get(1));
        ASSERT_EQ(block.size(), 20u);
        mat4 tileMatrix;
        state.matrixFor(tileMatrix, {tileID.wrap, tileID.canonical});
        mat4 expected;
        // The projection goes on the left, so a tile coordinate passes through the tile's matrix
        // first.
        multiplyMat4(expected, matrices->projMatrix, tileMatrix);
        for (std::size_t i = 0; i < 16; ++i)
            EXPECT_FLOAT_EQ(block[i], float(expected[i])) << i;
        // 8192 / (512 * 2^(3.5 - 4)) tile units a pixel.
        EXPECT_FLOAT_EQ(block[16], float(8192 / (512 * std::pow(2.0, -0.5))));
        EXPECT_EQ(block[19], 0);
    }
}

TEST_F(HeatmapTweakers, DrawablesWithoutBindersOrRenderTileOrOfAnotherTweakerAreLeftAlone) {
    const auto properties = heatmapProperties(2.0f, 12.0f, 1, 1);
    BucketParameters p;
    p.tileID = tileID;
    HeatmapBucket bucket(p, {properties});
    auto tweaker = std::make_shared<HeatmapLayerTweaker>("heat", properties);
    auto other = std::make_shared<HeatmapLayerTweaker>("heat", properties);
    auto group = makeTileLayerGroup(context, 0, 4, "heat");
    // An empty group leaves the tweaker as it was.
    tweaker->execute(*group, *frame);
    // The flag has to survive an empty group. Were it cleared here, the first run with a drawable
    // would take the block as written and leave it out.
    EXPECT_TRUE(tweaker->getPropertiesChanged());
    EXPECT_EQ(group->getUniformBuffers().get(3), nullptr);
    std::vector<gfx::Drawable*> untouched;
    // Kind 0 lacks the binders, kind 1 lacks the render tile, and kind 2 has both but belongs to
    // the other tweaker. Each thus fails for one reason alone.
    for (int kind = 0; kind < 3; ++kind) {
        auto made = drawable();
        if (kind != 0)
            made->setBucket(nullptr, &bucket.paintPropertyBinders.at("heat"));
        if (kind != 1)
            made->setRenderTile(tileList, &*tile);
        if (kind == 2)
            made->setLayerTweaker(other);
        // The raw pointer is noted before the move; the group owns the drawable from then on and
        // keeps it valid for the checks.
        untouched.push_back(made.get());
        group->addDrawable(RenderPass::Translucent, tileID, std::move(made));
    }
    tweaker->execute(*group, *frame);
    for (auto* d : untouched)
        EXPECT_EQ(d->getUniformBuffers().get(1), nullptr);
    // The block is rewritten only after new properties.
    const auto written = fake.count("glBufferData") + fake.count("glBufferSubData");
    // Buffer uploads are counted on the fake GL, so a rewrite with identical bytes would be
    // noticed as well.
    tweaker->execute(*group, *frame);
    EXPECT_EQ(fake.count("glBufferData") + fake.count("glBufferSubData"), written);
    tweaker->updateProperties(heatmapProperties(3.0f, 12.0f, 1, 1));
    tweaker->execute(*group, *frame);
    EXPECT_EQ(floatsOf(group->getUniformBuffers().get(3))[0], 3);
}

TEST_F(HeatmapTweakers, TheCompositeProjectsTheSurfaceInPixelsWithTheOpacity) {
    const auto properties = heatmapProperties(1.0f, 30.0f, 1, 0.6f);
    HeatmapTextureLayerTweaker tweaker("heat", properties);
    auto group = makeLayerGroup(context, 0, 1, "heat");
    // An empty group leaves everything as it was.
    tweaker.execute(*group, *frame);
    EXPECT_TRUE(tweaker.getPropertiesChanged());
    EXPECT_EQ(group->getUniformBuffers().get(3), nullptr);

    // One drawable is enough for the tweaker to write; the block goes to the group, so the
    // drawable needs neither binders nor a render tile.
    group->addDrawable(drawable());
    tweaker.execute(*group, *frame);
    EXPECT_FALSE(tweaker.getPropertiesChanged());
    const auto block = floatsOf(group->getUniformBuffers().get(3));
    ASSERT_EQ(block.size(), 20u);
    // Surface pixel (x, y) lands on clip (2x / 300 - 1, 1 - 2y / 200).
    const auto clip = [&](double x, double y) {
        // Column-major product for a point with z = 0 and w = 1, which is why the third column
        // does not appear.
        return std::array<double, 2>{block[0] * x + block[4] * y + block[12], block[1] * x + block[5] * y + block[13]};
    };
    // Two opposite corners and a point off the centre line: (0, 0) goes to (-1, 1), (300, 200) to
    // (1, -1) and (150, 50) to (0, 0.5). Together they pin down scale, offset and the downward y
    // axis.
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, {300.0, 200.0}, {150.0, 50.0}}) {
        const auto c = clip(x, y);
        EXPECT_NEAR(c[0], 2 * x / 300 - 1, 1e-6) << x;
        EXPECT_NEAR(c[1], 1 - 2 * y / 200, 1e-6) << y;
    }
    EXPECT_FLOAT_EQ(block[16], 0.6f);
    EXPECT_EQ(block[17], 0);
}

}  // namespace
