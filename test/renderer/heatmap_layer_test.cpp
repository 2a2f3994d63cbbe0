/*
 * Checks the heatmap render layer from its registration and colour ramp to finished pixels.
 * Weighted points go into a bucket, their kernels are summed into a half-size float target, and a
 * composite drawable colours that density through a 256-pixel ramp. Expected values come from a
 * Gaussian sum and a ramp written out here a second time, so an error in the library cannot cancel
 * itself out. The frame tests depend on an order: transition and evaluate the layer, build the
 * bucket from the evaluated properties, give it to the source, then draw and read back.
 */
#include "../expression/expression_test_util.hpp"
#include "support/event_loop.hpp"
#include "support/render_layer_frame.hpp"
#include "support/scene_frame.hpp"
#include "support/test_feature.hpp"

#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/offscreen_surface.hpp>
#include <vdr/gfx/texture2d.hpp>
#include <vdr/gfx/uniform_buffer_array.hpp>
#include <vdr/gl/gl_offscreen_surface.hpp>
#include <vdr/renderer/buckets/heatmap_bucket.hpp>
#include <vdr/renderer/layer_group.hpp>
#include <vdr/renderer/layers/layer_makers_g.hpp>
#include <vdr/renderer/layers/render_heatmap_layer.hpp>
#include <vdr/renderer/render_target.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/renderer/tweakers/heatmap_layer_tweaker.hpp>
#include <vdr/renderer/tweakers/heatmap_texture_layer_tweaker.hpp>
#include <vdr/style/expression/expression.hpp>
#include <vdr/style/layer_registry.hpp>
#include <vdr/style/layers/generated/heatmap_layer.hpp>
#include <vdr/style/layers/generated/heatmap_layer_properties.hpp>
#include <vdr/style/sources/geojson_source.hpp>
#include <vdr/style/sources/geojson_source_options.hpp>

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#ifndef GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE
// Headers for plain OpenGL ES may lack these two enumerants, so they are defined with their
// standard values only where the GL headers in use left them out.
#define GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE 0x8211
#endif
#ifndef GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE
#define GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE 0x8212
#endif

namespace {

using namespace vdr;
using style::HeatmapLayer;

// 1 / sqrt(2 pi), the kernel's own factor.
constexpr double gaussCoefficient = 0.3989422804014327;

// The lookups run after registerLayerMakersG(), since they ask the shared registry for makers. The
// factory and its render makers are asserted rather than expected, because the next line
// dereferences them.
TEST(HeatmapLayer, TheRegistryMakesItsRenderLayerAndKeepsItsBucket) {
    registerLayerMakersG();
    HeatmapLayer layer("h", "points");
    auto made = style::LayerRegistry::get().createRenderLayer(layer.impl());
    EXPECT_NE(dynamic_cast<RenderHeatmapLayer*>(made.get()), nullptr);
    const auto* factory = style::LayerRegistry::get().getFactoryByName("heatmap");
    ASSERT_NE(factory, nullptr);
    ASSERT_TRUE(factory->renderMakers());
    EXPECT_TRUE(factory->renderMakers()->bucket);
}

// Zero opacity must leave no pass at all, while any of the other opacities tried keeps the full
// mask of 6. The mask is read from the layer and from its evaluated properties, so that the two
// cannot drift apart.
TEST(HeatmapLayer, PassesFollowTheOpacity) {
    for (const auto& [opacity, passes] : {std::pair{1.0f, 6}, {0.0f, 0}, {0.25f, 6}}) {
        HeatmapLayer layer("h", "points");
        layer.setHeatmapOpacity(opacity);
        RenderHeatmapLayer render(layer.impl());
        render.evaluate(style::PropertyEvaluationParameters(3));
        EXPECT_EQ(int(render.getPasses()), passes) << opacity;
        EXPECT_EQ(render.getEvaluatedProperties()->renderPasses, passes) << opacity;
    }
}

// The default stops written out apart from the style's expression, interpolated on premultiplied channels.
std::array<double, 4> defaultRampAt(double t) {
    // Position on the ramp from 0 to 1, colour channels from 0 to 255 and alpha from 0 to 1, not
    // yet premultiplied.
    struct Stop {
        double t, r, g, b, a;
    };
    const Stop stops[] = {{0, 0, 0, 1, 0},     {0.1, 65, 105, 225, 1}, {0.3, 0, 255, 255, 1},
                          {0.5, 0, 255, 0, 1}, {0.7, 255, 255, 0, 1},  {1, 255, 0, 0, 1}};
    // Premultiplying comes before interpolation: the first stop has alpha 0 and so becomes four
    // zeros, and the colours fade in from nothing up to 0.1. Interpolating first and multiplying
    // afterwards would give darker values in between.
    const auto premultiplied = [](const Stop& s) {
        return std::array<double, 4>{s.r / 255 * s.a, s.g / 255 * s.a, s.b / 255 * s.a, s.a};
    };
    // Finds the first stop at or past t and blends from the one before it, which is why the index
    // starts at 1. For t = 0.2 the segment is 0.1 to 0.3 and f = 0.5, so green is (105 + 255) / 2
    // / 255, about 0.706. At t = 0 the first segment is taken with f = 0.
    for (std::size_t i = 1; i < std::size(stops); ++i) {
        if (t <= stops[i].t) {
            const double f = (t - stops[i - 1].t) / (stops[i].t - stops[i - 1].t);
            const auto a = premultiplied(stops[i - 1]);
            const auto b = premultiplied(stops[i]);
            return {a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f,
                    a[3] + (b[3] - a[3]) * f};
        }
    }
    // Reached for t above 1, where the ramp stays at its last stop.
    return premultiplied(stops[std::size(stops) - 1]);
}

// Compares the ramp twice: loosely with the stops written out above, then byte for byte with the
// style's own expression. The first comparison would catch a wrong default expression, the second
// a wrong way of sampling it.
TEST(HeatmapLayer, ALayerWithoutAColourGetsTheDefaultRampInItsSamples) {
    HeatmapLayer layer("h", "points");
    RenderHeatmapLayer render(layer.impl());
    // No evaluate() call comes before the ramp is read: the transition alone has to leave it
    // filled, even for a layer that sets no colour.
    render.transition(style::TransitionParameters{0, {}});
    const PremultipliedRgbaImage& ramp = render.getColorRamp();
    ASSERT_EQ(ramp.size, (Size{256, 1}));
    int worst = 0;
    for (int k = 0; k < 256; ++k) {
        // The samples divide by 256, not 255, so the last one lies at 0.996 and not at the end of
        // the ramp. Its green is still about 3.3 of 255, which is why the checks on pixel 255
        // below avoid demanding pure red.
        const auto expected = defaultRampAt(k / 256.0);
        for (int c = 0; c < 4; ++c) {
            const int got = ramp.data[std::size_t(4 * k + c)];
            // Channels are cut down to a byte, not rounded. The reference works in doubles, so a
            // value close to a whole number may fall on the other side of it; hence the tolerance
            // of one level.
            const int want = int(std::floor(expected[std::size_t(c)] * 255));
            worst = std::max(worst, std::abs(got - want));
        }
    }
    EXPECT_LE(worst, 1);
    // Sample k is the style's own default expression at k / 256.
    const auto expression = HeatmapLayer::defaultHeatmapColor().getExpression();
    ASSERT_NE(expression, nullptr);
    for (int k = 0; k < 256; ++k) {
        style::EvaluationContext context;
        // The sample position reaches the expression through the context as the heatmap density;
        // no feature or zoom is set.
        context.colorRampParameter = k / 256.0;
        const auto colour = expression->evaluate(context);
        ASSERT_TRUE(colour && colour->is<Color>()) << k;
        const Color& c = colour->get<Color>();
        const float channels[4] = {c.r, c.g, c.b, c.a};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(ramp.data[std::size_t(4 * k + i)], std::uint8_t(std::floor(channels[i] * 255.0f))) << k;
    }
    // Pixel 0 is the transparent start, pixel 255 almost the red end.
    EXPECT_EQ(ramp.data[3], 0);
    EXPECT_GE(ramp.data[4 * 255], 250);
    EXPECT_EQ(ramp.data[4 * 255 + 2], 0);
}

// With black to white the expected byte is the sample position itself, cut down: k = 64 gives
// 63.75 and so 63, k = 128 gives 127, k = 255 gives 254. Alpha is 255 throughout, since both ends
// are opaque, whereas the default ramp starts transparent.
TEST(HeatmapLayer, ADeclaredColourReplacesTheDefaultRamp) {
    HeatmapLayer layer("h", "points");
    layer.setHeatmapColor(style::ColorRampStyleValue(style::test::parseExpression(
        R"(["interpolate", ["linear"], ["heatmap-density"], 0, "black", 1, "white"])", style::type::Color)));
    RenderHeatmapLayer render(layer.impl());
    render.transition(style::TransitionParameters{0, {}});
    const auto& ramp = render.getColorRamp();
    for (int k : {0, 64, 128, 255}) {
        EXPECT_EQ(ramp.data[std::size_t(4 * k)], std::uint8_t(std::floor(k / 256.0 * 255))) << k;
        EXPECT_EQ(ramp.data[std::size_t(4 * k + 3)], 255) << k;
    }
}

// A layer with a data-driven weight ("w") and a constant radius.
void weighted(HeatmapLayer& layer, float radius, float intensity = 1) {
    // Radius is in frame pixels. The weight has to come from the feature, so the points of a test
    // can differ in weight within one bucket; the features made here carry it under the same key
    // "w".
    layer.setHeatmapRadius(radius);
    layer.setHeatmapIntensity(intensity);
    auto weight = style::test::parseExpression(R"(["get", "w"])", style::type::Number);
    layer.setHeatmapWeight(style::ExpressionProperty<float>(std::move(weight)));
}

// Draws a heatmap layer over a single tile whose points the test places in tile units. The camera
// is set so that tile units, frame pixels and target pixels differ by constant factors, which lets
// the tests compute the expected density by hand.
class HeatmapLayerFrames : public vdr::test::LayerFrameFixture {
protected:
    // Tile 2/1/1 fills the 256-pixel frame at zoom 1: 32 tile units a pixel.
    static TransformState overTile() {
        // The tile's centre on the world square: column and row 1 of 4 cover 0.25 to 0.5, so the
        // middle is 0.375 on both axes. The inverse Mercator formula turns that into a latitude of
        // about 40.98 degrees, and the longitude is -45. At zoom 1 the world is 1024 pixels wide
        // and a quarter of it fills the frame.
        const double y = 0.375;
        const double lat = std::atan(std::sinh(std::numbers::pi * (1 - 2 * y))) * 180 / std::numbers::pi;
        return camera(lat, 0.375 * 360 - 180, 1);
    }
    static constexpr OverscaledTileID tileID{2, 0, {2, 1, 1}};

    struct Point {
        std::int16_t x, y;
        double weight;
    };

    // The base fixture goes first, as it may skip or fail the test. The early return then matters:
    // without it the extension query would run with no usable GL context.
    void SetUp() override {
        LayerFrameFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // glGetString returns null on error, and a std::string must not be built from a null
        // pointer.
        const auto* text = reinterpret_cast<const char*>(gl().glGetString(GL_EXTENSIONS));
        const std::string extensions = text ? text : "";
        // ES 3.0 renders into RGBA16F only with one of these.
        if (extensions.find("GL_EXT_color_buffer_float") == std::string::npos &&
            extensions.find("GL_EXT_color_buffer_half_float") == std::string::npos)
            GTEST_SKIP() << "the driver cannot render into half-float colour buffers";
    }
    // The tiles are dropped before the base fixture is torn down, so that the buckets the source
    // holds do not outlive what the base set up.
    void TearDown() override {
        source.clear();
        LayerFrameFixture::TearDown();
    }

    // Builds a bucket with one feature per point and registers it as the tile's data for layer
    // "h". The layer, the bucket and the tile get the same evaluated properties, so the layer has
    // to be transitioned and evaluated before the bucket is made. The point's position in the list
    // becomes its feature index.
    std::shared_ptr<HeatmapBucket> addPoints(RenderHeatmapLayer& render, const std::vector<Point>& points) {
        // The tile's data carries the evaluation it was built for, as a tile worker's does.
        render.transition(style::TransitionParameters{0, {}});
        // The same zoom as the camera of overTile().
        render.evaluate(style::PropertyEvaluationParameters(1));
        BucketParameters p;
        p.tileID = tileID;
        auto bucket = std::make_shared<HeatmapBucket>(p, std::vector{render.getEvaluatedProperties()});
        for (std::size_t i = 0; i < points.size(); ++i)
            bucket->insertFeature(style::test::TestFeature({{"w", points[i].weight}}), {{{points[i].x, points[i].y}}},
                                  {}, {}, i, tileID.canonical);
        source.addTile(tileID, "h", bucket, render.getEvaluatedProperties());
        return bucket;
    }

    // Renders one frame with this layer as the scene's whole content. Calling it again with the
    // same layer gives a second frame that can reuse what the first one built.
    void draw(RenderHeatmapLayer& render, std::int64_t now = 0) {
        scene->layers = {&render};
        frame(render, overTile(), now, &source);
    }

    // The red channel of the density target, bottom row first.
    std::vector<float> readDensity(RenderTarget& target) {
        // The cast relies on the GL backend these tests run on; the framebuffer name is not
        // reachable through the general surface interface.
        auto& surface = static_cast<gl::GlOffscreenSurface&>(target.getOffscreenSurface());
        const Size s = surface.getSize();
        std::vector<float> rgba(std::size_t(s.width) * s.height * 4);
        gl().glBindFramebuffer(GL_FRAMEBUFFER, surface.offscreenResource().framebufferName());
        // RGBA with GL_FLOAT is the pair ES 3.0 accepts for reading a floating-point colour
        // buffer, so all four channels are fetched and red is picked out afterwards. A 128 x 128
        // target gives 65536 floats and 16384 densities.
        gl().glReadPixels(0, 0, gl::GLsizei(s.width), gl::GLsizei(s.height), GL_RGBA, GL_FLOAT, rgba.data());
        // The framebuffer was bound with raw GL calls that the context's cached state knows
        // nothing of. The frame's own framebuffer is bound again and the cache marked dirty, or
        // later draws could trust stale bindings.
        gl().glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        backend->getGlContext().markStateDirty();
        std::vector<float> red(rgba.size() / 4);
        for (std::size_t i = 0; i < red.size(); ++i)
            red[i] = rgba[4 * i];
        return red;
    }

    // The kernel sum at a point of the target, in its pixels: sigma is a third of the radius in frame pixels.
    static double referenceDensity(const std::vector<Point>& points, double radius, double intensity, double x,
                                   double y, Size target, Size frame) {
        // For a 128-pixel target under a 256-pixel frame this is 0.5: a radius of 30 gives a sigma
        // of 5 target pixels, and tile unit 4096 lands on 4096 / 32 x 0.5 = 64.
        const double perTarget = double(target.width) / double(frame.width);
        const double sigma = radius * perTarget / 3;
        double sum = 0;
        for (const auto& p : points) {
            const double px = p.x / 32.0 * perTarget;
            const double py = p.y / 32.0 * perTarget;
            const double d2 = (x - px) * (x - px) + (y - py) * (y - py);
            // A point of weight 1 at intensity 1 peaks at 0.3989, not at 1, because the Gaussian
            // factor stays in the kernel. The exponential is not cut off here, unlike the drawn
            // kernel, whose far tail is missing.
            sum += p.weight * intensity * gaussCoefficient * std::exp(-d2 / (2 * sigma * sigma));
        }
        return sum;
    }

    // Holds the tiles for the frames. Tests that add a tile repeatedly clear it in between, so
    // that one case's points do not add to the next one's density.
    vdr::test::BucketTilesSource source;
};

// Looks at the target from three sides: the size the layer asked for, the format the driver really
// gave the attachment, and the drawables that write into it and read from it.
TEST_F(HeatmapLayerFrames, TheDensityTargetIsHalfTheViewportInRgba16f) {
    HeatmapLayer layer("h", "points");
    weighted(layer, 20);
    RenderHeatmapLayer render(layer.impl());
    addPoints(render, {{4096, 4096, 1}});
    draw(render);
    const auto& target = render.getRenderTarget();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->getOffscreenSurface().getSize(), (Size{128, 128}));
    ASSERT_NE(target->getTexture(), nullptr);
    EXPECT_EQ(target->getTexture()->getSize(), (Size{128, 128}));
    // Four half floats of two bytes.
    EXPECT_EQ(target->getTexture()->getPixelStride(), 8u);

    // What the driver made of the attachment.
    auto& surface = static_cast<gl::GlOffscreenSurface&>(target->getOffscreenSurface());
    gl().glBindFramebuffer(GL_FRAMEBUFFER, surface.offscreenResource().framebufferName());
    gl::GLint componentType = 0, redBits = 0;
    gl().glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                               GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE, &componentType);
    gl().glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE,
                                               &redBits);
    gl().glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    backend->getGlContext().markStateDirty();
    EXPECT_EQ(componentType, gl::GLint(GL_FLOAT));
    EXPECT_EQ(redBits, 16);

    // One density drawable in the target, one composite in the main scene.
    ASSERT_NE(target->getLayerGroup(0), nullptr);
    EXPECT_EQ(target->getLayerGroup(0)->getDrawableCount(), 1u);
    ASSERT_NE(render.getLayerGroup(), nullptr);
    EXPECT_EQ(render.getLayerGroup()->getDrawableCount(), 1u);
    // Texture 0 of the composite has to be the target's own texture, so that it shows the density
    // drawn in the same frame; texture 1 is the colour ramp.
    static_cast<LayerGroup&>(*render.getLayerGroup()).visitDrawables([&](gfx::Drawable& d) {
        EXPECT_EQ(d.getName(), "heatmapTexture");
        EXPECT_EQ(d.getTexture(0), target->getTexture());
        ASSERT_NE(d.getTexture(1), nullptr);
        EXPECT_EQ(d.getTexture(1)->getSize(), (Size{256, 1}));
    });
    EXPECT_EQ(scene->renderTargets().size(), 1u);
}

// Drives the layer by hand instead of through draw(), because two updates have to follow one
// another before the scene sees any change request. Halves are cut down: 101 x 75 gives 50 x 37.
TEST_F(HeatmapLayerFrames, AnOddViewportRoundsDownAndAResizeFollowsOnTheNextUpdate) {
    HeatmapLayer layer("h", "points");
    weighted(layer, 20);
    RenderHeatmapLayer render(layer.impl());
    addPoints(render, {{4096, 4096, 1}});
    render.transition(style::TransitionParameters{0, {}});
    render.evaluate(style::PropertyEvaluationParameters(1));
    TransformState state = overTile();
    state.setSize({101, 75});
    source.prepareTiles(state);
    LayerPrepareParameters prepare;
    prepare.source = &source;
    prepare.state = &state;
    render.prepare(prepare);
    // Collects the requests of both updates. They are executed together further down, so the scene
    // has to end up with one target although it is told of two.
    UniqueChangeRequestVec changes;
    render.setWillRender(true, changes);
    const auto update = std::make_shared<UpdateParameters>();
    const vdr::test::SmallRenderTree tree(scene->parameters);
    render.update(registry, backend->getGlContext(), state, update, tree, changes);
    ASSERT_NE(render.getRenderTarget(), nullptr);
    EXPECT_EQ(render.getRenderTarget()->getOffscreenSurface().getSize(), (Size{50, 37}));
    // Keeping the first target and its group alive makes the comparison below meaningful: a new
    // group cannot turn up at the old one's address.
    const auto first = render.getRenderTarget();
    const auto group = first->getLayerGroup(0);

    state.setSize({200, 120});
    // Runs without another prepare(): the new size has to be picked up from the transform state
    // alone.
    render.update(registry, backend->getGlContext(), state, update, tree, changes);
    ASSERT_NE(render.getRenderTarget(), nullptr);
    EXPECT_EQ(render.getRenderTarget()->getOffscreenSurface().getSize(), (Size{100, 60}));
    // The density drawables move along; the scene drops the old target and takes the new one.
    EXPECT_EQ(render.getRenderTarget()->getLayerGroup(0), group);
    for (auto& change : changes)
        change->execute(*scene);
    ASSERT_EQ(scene->renderTargets().size(), 1u);
    EXPECT_EQ(scene->renderTargets()[0], render.getRenderTarget());
}

// Half of a viewport one pixel across has no pixels, and a framebuffer without them cannot be made: the
// target keeps at least one, so the frame draws the density instead of failing.
TEST_F(HeatmapLayerFrames, AViewportOnePixelAcrossStillGetsATargetWithPixels) {
    // Viewport and expected target. Each axis is treated by itself: 1 / 2 would be 0 and becomes
    // 1, while 75 / 2 stays 37.
    const std::vector<std::pair<Size, Size>> cases{{{1, 75}, {1, 37}}, {{75, 1}, {37, 1}}, {{1, 1}, {1, 1}}};
    for (const auto& [viewport, expected] : cases) {
        SCOPED_TRACE(std::to_string(viewport.width) + "x" + std::to_string(viewport.height));
        HeatmapLayer layer("h", "points");
        weighted(layer, 20);
        RenderHeatmapLayer render(layer.impl());
        addPoints(render, {{4096, 4096, 1}});
        TransformState state = overTile();
        state.setSize(viewport);
        // Set up here and not through draw(), which would use the 256-pixel camera in place of the
        // narrow viewport.
        scene->layers = {&render};
        ASSERT_NO_THROW(frame(render, state, 0, &source));
        const auto target = render.getRenderTarget();
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->getOffscreenSurface().getSize(), expected);
        EXPECT_TRUE(target->isUsable());
        // The point sits at the viewport's centre: the density reaches the target's middle.
        const auto density = readDensity(*target);
        EXPECT_GT(*std::max_element(density.begin(), density.end()), 0.0f);
        source.clear();
    }
}

// Kernels of known weights integrate over the target to those weights, once the kernel's own factor
// (intensity x 2 pi sigma^2 / sqrt(2 pi)) is taken out.
TEST_F(HeatmapLayerFrames, KernelDensityIntegratesToTheWeights) {
    struct Case {
        float radius;
        float intensity;
        std::vector<Point> points;
    };
    // The points lie at least 4.8 sigma from the target's edges, so next to nothing of a kernel is
    // lost outside and the integral can be compared with the full weight. The nearest is in the
    // second case: 2048 / 64 = 32 target pixels with a sigma of 6.67.
    const std::vector<Case> cases{
        {30, 1, {{4096, 4096, 1}}},
        {40, 0.5f, {{2048, 2048, 1}, {6144, 2560, 0.5}, {4096, 6144, 2}}},
        {24, 2, {{1500, 6500, 0.25}, {6500, 1500, 3}}},
    };
    for (const Case& c : cases) {
        HeatmapLayer layer("h", "points");
        weighted(layer, c.radius, c.intensity);
        RenderHeatmapLayer render(layer.impl());
        addPoints(render, c.points);
        draw(render);
        ASSERT_NE(render.getRenderTarget(), nullptr);
        const auto density = readDensity(*render.getRenderTarget());
        double sum = 0;
        for (float v : density)
            sum += v;
        // Sigma in target pixels: half of the radius, then a third. For radius 30 it is 5, and a
        // point of weight 1 at intensity 1 adds 0.3989 x 2 pi x 25, about 62.7, to the pixel sum.
        // Dividing by this turns the sum back into weights.
        const double sigma = c.radius / 2.0 / 3.0;
        const double perUnitWeight = c.intensity * gaussCoefficient * 2 * std::numbers::pi * sigma * sigma;
        double weights = 0;
        for (const auto& p : c.points)
            weights += p.weight;
        // Half floats hold about three digits a pixel; the kernel is cut where it falls below 1/4080.
        EXPECT_NEAR(sum / perUnitWeight, weights, 0.02 * weights) << c.radius;

        // And pixel by pixel against the Gaussian sum.
        const Size t = render.getRenderTarget()->getOffscreenSurface().getSize();
        // The integral alone would not notice a kernel that is misplaced or has the wrong shape
        // but the right volume; the largest error of a single pixel does.
        double worst = 0;
        for (std::uint32_t y = 0; y < t.height; ++y) {
            for (std::uint32_t x = 0; x < t.width; ++x) {
                // Row 0 of the read-back is the bottom of the map.
                const double expected =
                    referenceDensity(c.points, c.radius, c.intensity, x + 0.5, t.height - y - 0.5, t, frameSize);
                worst = std::max(worst, std::abs(double(density[y * t.width + x]) - expected));
            }
        }
        EXPECT_LT(worst, 0.01) << c.radius;
        source.clear();
    }
}

// The whole frame: density, ramp and blend through the renderer's passes, against the Gaussian sum
// sampled as the composite samples it and coloured by the ramp the test writes itself.
// What a frame should show: the Gaussian sum at the half-size target's pixels, sampled bilinearly as the
// composite samples it, coloured by the ramp the test writes itself and scaled by the opacity. Points are
// in frame pixels with their weights.
struct FrameComparison {
    // Largest difference of any channel in the image, in levels of 255.
    int worst = 0;
    // Pixels with a channel more than three levels from the expected value.
    std::size_t off = 0;
    // Pixels with an alpha above zero, whatever gave it to them; this shows that the image is not
    // simply empty.
    std::size_t coloured = 0;
};

// Repeats the whole path on the CPU for each pixel of the frame: kernel sum at the target's
// pixels, bilinear lookup, ramp lookup, opacity, blend over the clear colour. It steps through
// these in the GPU's order, since colouring an exact density directly would differ wherever the
// ramp bends between two samples.
FrameComparison compareWithKernelSum(const QImage& image, const std::vector<std::array<double, 3>>& points,
                                     double radius, double intensity, double opacity, QRgb clear = 0) {
    const double under[4] = {qRed(clear) / 255.0, qGreen(clear) / 255.0, qBlue(clear) / 255.0, qAlpha(clear) / 255.0};
    // Integer halves, as the target's size is cut down too. Points and radius are halved with it:
    // radius 60 gives a sigma of 10.
    const int tw = image.width() / 2, th = image.height() / 2;
    const double sigma = radius / 2 / 3;
    // Density at the centre of target pixel (i, j), with rows counted from the top as in the
    // image.
    const auto at = [&](int i, int j) {
        double sum = 0;
        for (const auto& p : points) {
            const double dx = i + 0.5 - p[0] / 2, dy = j + 0.5 - p[1] / 2;
            sum += p[2] * intensity * gaussCoefficient * std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
        }
        return sum;
    };
    const auto density = [&](double x, double y) {
        // Texel centres lie at half-integers, hence the shift by 0.5. Frame pixel 1 has its centre
        // at 1.5, so u = 0.25: three quarters of texel 0 and a quarter of texel 1. Pixel 0 would
        // give -0.25 and is clamped to the edge texel.
        const double u = std::clamp(x / 2 - 0.5, 0.0, tw - 1.0);
        const double v = std::clamp(y / 2 - 0.5, 0.0, th - 1.0);
        // Truncation equals rounding down here, because the clamp has removed negative values. The
        // second neighbour is held inside the target, which matters at the right and bottom edges.
        const int x0 = int(u), y0 = int(v);
        const int x1 = std::min(x0 + 1, tw - 1), y1 = std::min(y0 + 1, th - 1);
        const double fx = u - x0, fy = v - y0;
        return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
    };
    // The ramp's 256 samples, linearly filtered and clamped at the edges.
    const auto ramp = [](double d) {
        // The same texel-centre rule on 256 samples: density 0.5 gives u = 127.5, half of sample
        // 127 and half of sample 128. Densities above 1 stay on the last sample. The samples are
        // cut to bytes before they are mixed, since the texture stores them that way.
        const double u = std::clamp(d * 256 - 0.5, 0.0, 255.0);
        const int k0 = int(u), k1 = std::min(k0 + 1, 255);
        const double f = u - k0;
        std::array<double, 4> out{};
        const auto a = defaultRampAt(k0 / 256.0), b = defaultRampAt(k1 / 256.0);
        for (std::size_t c = 0; c < 4; ++c)
            out[c] = std::floor(a[c] * 255) / 255 * (1 - f) + std::floor(b[c] * 255) / 255 * f;
        return out;
    };
    FrameComparison result;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const auto colour = ramp(density(x + 0.5, y + 0.5));
            const QRgb p = image.pixel(x, y);
            const int got[4] = {qRed(p), qGreen(p), qBlue(p), qAlpha(p)};
            int difference = 0;
            // Premultiplied over the clear colour.
            const double a = colour[3] * opacity;
            for (std::size_t c = 0; c < 4; ++c) {
                // The ramp colour is already premultiplied, so opacity scales all four channels
                // and the clear colour fills the rest. With opacity 0.8 and an opaque ramp colour,
                // 0.2 of the clear colour shows through.
                const double want = colour[c] * opacity + under[c] * (1 - a);
                difference = std::max(difference, std::abs(got[c] - int(std::lround(want * 255))));
            }
            result.worst = std::max(result.worst, difference);
            result.off += difference > 3;
            result.coloured += got[3] > 0;
        }
    }
    return result;
}

// Covers the full path with overlapping kernels and a partial opacity. Taken alone, the points
// peak at weight x 1.5 x 0.3989, about 0.60, 0.90 and 0.45, so the frame runs through nearly the
// whole ramp without reaching its clamped end.
TEST_F(HeatmapLayerFrames, AFrameMatchesTheKernelSumThroughTheRamp) {
    const std::vector<Point> points{{3000, 3500, 1}, {5000, 4200, 1.5}, {4096, 5600, 0.75}};
    const float radius = 60;
    const float intensity = 1.5f;
    HeatmapLayer layer("h", "points");
    weighted(layer, radius, intensity);
    layer.setHeatmapOpacity(0.8f);
    RenderHeatmapLayer render(layer.impl());
    addPoints(render, points);
    draw(render);
    const QImage image = readFrame();
    save(image, "veldra_heatmap_frame");

    std::vector<std::array<double, 3>> inPixels;
    // Tile units to frame pixels: 3000 / 32 = 93.75.
    for (const auto& p : points)
        inPixels.push_back({p.x / 32.0, p.y / 32.0, p.weight});
    const auto result = compareWithKernelSum(image, inPixels, radius, intensity, 0.8);
    // Half-float density and 8-bit ramp texels: a few levels where the ramp is steep.
    EXPECT_LE(result.worst, 8);
    // Fewer than one pixel in a hundred may be off by more than three levels; isolated larger
    // differences are bounded by the check on the worst pixel.
    EXPECT_LT(result.off, std::size_t(image.width() * image.height() / 100));
    EXPECT_GT(result.coloured, std::size_t(5000));
}

// The renderer's own scene from a style of a GeoJSON source and a heatmap layer: tiles cut and parsed on
// the workers, the layer made by the registry, the frame's passes in order.
using HeatmapLayerFramesScene = vdr::test::SceneFrameFixture;

// Here positions start as longitude and latitude, so projection, tiling and parsing are tested
// along with the drawing. Kernels may cross tile borders, and the comparison would show a seam or
// a point counted twice.
TEST_F(HeatmapLayerFramesScene, AGeoJsonHeatmapThroughTheWholeRendererMatchesTheKernelSum) {
    // Longitude and latitude of each point with its weight; zoom 0 puts the world's 512 pixels around the frame.
    const std::vector<std::array<double, 3>> places{{-20, 15, 1}, {25, -10, 2}, {5, 30, 0.5}};
    GeoFeatureCollection features;
    std::vector<std::array<double, 3>> inPixels;
    for (const auto& [longitude, latitude, weight] : places) {
        features.push_back({GeoGeometry(Point<double>{longitude, latitude}), {{"w", weight}}, {}});
        // Web Mercator at zoom 0, then a shift by 128, the frame's margin inside the 512-pixel
        // world. The first point, -20 and 15 degrees, comes to about (227.6, 234.4) in the world
        // and (99.6, 106.4) in the frame.
        const double x = 512 * (longitude + 180) / 360;
        const double y = 512 *
                         (180 - 180 / std::numbers::pi *
                                    std::log(std::tan(std::numbers::pi / 4 + latitude * std::numbers::pi / 360))) /
                         360;
        inPixels.push_back({x - 128, y - 128, weight});
    }
    style::GeoJSONSource source("points", style::GeoJSONSourceOptions::defaultOptions());
    source.setGeoJSON(GeoJSONValue(features));
    HeatmapLayer layer("h", "points");
    weighted(layer, 40, 1.2f);

    bool drawn = false;
    // Tiles arrive from the workers at their own pace, so frames are drawn until the observer
    // reports a full one. The limit of 200 turns a tile that does not load into a failed assertion
    // instead of an endless loop.
    for (int i = 0; i < 200 && !drawn; ++i) {
        styleFrame({layer.impl()}, {source.impl()});
        drawn = observer.full;
        if (!drawn)
            vdr::test::settle(10);
    }
    ASSERT_TRUE(drawn) << "the tiles never loaded";
    // One more frame with everything in place.
    styleFrame({layer.impl()}, {source.impl()});
    const QImage image = readFrame();
    save(image, "veldra_heatmap_scene");
    // The scene clears to its own colour where no layer draws.
    const auto result = compareWithKernelSum(image, inPixels, 40, 1.2, 1, image.pixel(0, 0));
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 255);
    EXPECT_LE(result.worst, 8);
    EXPECT_LT(result.off, std::size_t(image.width() * image.height() / 100));
    EXPECT_GT(result.coloured, std::size_t(3000));
}

// Hiding a layer must neither build new drawables nor throw away the old ones. The first frame is
// drawn at full opacity to have something to keep.
TEST_F(HeatmapLayerFrames, ZeroOpacityBuildsNothingAndKeepsWhatIsThere) {
    HeatmapLayer layer("h", "points");
    weighted(layer, 20);
    RenderHeatmapLayer render(layer.impl());
    addPoints(render, {{4096, 4096, 1}});
    draw(render);
    ASSERT_NE(render.getRenderTarget(), nullptr);
    const auto group = render.getRenderTarget()->getLayerGroup(0);
    ASSERT_EQ(group->getDrawableCount(), 1u);
    // Taken after the first frame, so the comparison below sees just what the update at zero
    // opacity adds.
    const std::int32_t added = render.addedDrawableCount;

    layer.setHeatmapOpacity(0.0f);
    // The setter changes the style layer; the render layer sees the new opacity once it is handed
    // the impl and evaluated again.
    render.transitionWithImpl(layer.impl().shared(), style::TransitionParameters{0, {}});
    // Past any transition.
    render.evaluate(style::PropertyEvaluationParameters(1, 10'000'000'000));
    EXPECT_EQ(int(render.getPasses()), 0);
    UniqueChangeRequestVec changes;
    const vdr::test::SmallRenderTree tree(scene->parameters);
    render.update(registry, backend->getGlContext(), overTile(), std::make_shared<UpdateParameters>(), tree, changes);
    EXPECT_EQ(render.addedDrawableCount, added);
    EXPECT_EQ(group->getDrawableCount(), 1u);
}

// A drawable that survives from one frame to the next holds a pointer to a draw item, and the
// items are remade between frames. The layer therefore has to point the kept drawable at the new
// item, or it would refer to one that is gone.
TEST_F(HeatmapLayerFrames, AKeptDrawablePointsAtThisFramesDrawItemOfItsTile) {
    HeatmapLayer layer("h", "points");
    weighted(layer, 20);
    RenderHeatmapLayer render(layer.impl());
    addPoints(render, {{4096, 4096, 1}});
    draw(render);
    ASSERT_NE(render.getRenderTarget(), nullptr);
    auto& group = static_cast<TileLayerGroup&>(*render.getRenderTarget()->getLayerGroup(0));
    ASSERT_EQ(group.getDrawableCount(), 1u);
    const gfx::Drawable* before = nullptr;
    group.visitDrawables([&](gfx::Drawable& d) { before = &d; });

    // The composite drawable is made anew every frame; the density drawable is kept.
    source.remakeItems();
    draw(render);
    ASSERT_EQ(group.getDrawableCount(), 1u);
    // Both halves are needed: the same address shows that the drawable was not rebuilt, and the
    // render tile shows that it was brought up to date.
    group.visitDrawables([&](gfx::Drawable& d) {
        EXPECT_EQ(&d, before);
        EXPECT_EQ(d.getRenderTile(), &source.drawItems().front());
    });
}

TEST_F(HeatmapLayerFrames, AChangedLayerRebuildsTheTilesDrawablesWithANewTweaker) {
    HeatmapLayer layer("h", "points");
    weighted(layer, 20);
    RenderHeatmapLayer render(layer.impl());
    addPoints(render, {{4096, 4096, 1}});
    draw(render);
    const auto group = render.getRenderTarget()->getLayerGroup(0);
    // Holding the old tweaker by shared pointer keeps it alive, so its successor cannot be
    // allocated at the same address and pass for the same object in the comparison at the end.
    std::shared_ptr<LayerTweaker> before;
    static_cast<TileLayerGroup&>(*group).visitDrawables([&](gfx::Drawable& d) { before = d.getLayerTweaker(); });
    ASSERT_NE(before, nullptr);
    // The same frame again keeps the drawable.
    draw(render);
    std::shared_ptr<LayerTweaker> same;
    static_cast<TileLayerGroup&>(*group).visitDrawables([&](gfx::Drawable& d) { same = d.getLayerTweaker(); });
    EXPECT_EQ(same, before);

    UniqueChangeRequestVec changes;
    // The order follows a style change: the setter, then the change notice, then the new impl.
    // After that the composite's tweaker has to be gone, and it comes back with the next frame.
    layer.setHeatmapRadius(25.0f);
    render.onLayerChanged(style::TransitionParameters{0, {}}, layer.impl().shared(), changes);
    render.transitionWithImpl(layer.impl().shared(), style::TransitionParameters{0, {}});
    EXPECT_EQ(render.getTextureLayerTweaker(), nullptr);
    scene->layers = {&render};
    frame(render, overTile(), 0, &source);
    std::shared_ptr<LayerTweaker> after;
    // Counts the drawables as well, since a rebuild that left the old one in place would draw the
    // tile's density twice.
    std::size_t count = 0;
    static_cast<TileLayerGroup&>(*group).visitDrawables([&](gfx::Drawable& d) {
        after = d.getLayerTweaker();
        ++count;
    });
    EXPECT_EQ(count, 1u);
    EXPECT_NE(after, before);
    EXPECT_NE(render.getTextureLayerTweaker(), nullptr);
}

}  // namespace
