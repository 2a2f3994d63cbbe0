#include "../expression/expression_test_util.hpp"
#include "support/render_layer_frame.hpp"
#include "support/test_feature.hpp"

#include <vdr/gfx/drawable.hpp>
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

#include <cmath>
#include <numbers>
#include <set>

namespace {

using namespace vdr;
using style::LineLayer;

TEST(LineLayer, TheRegistryMakesItsRenderLayer) {
    registerRenderMakers();
    LineLayer layer("l", "tiles");
    auto made = style::LayerRegistry::get().createRenderLayer(layer.impl());
    EXPECT_NE(dynamic_cast<RenderLineLayer*>(made.get()), nullptr);
}

struct PassCase {
    Color color;
    float opacity;
    float width;
    std::uint8_t passes;
};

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
        EXPECT_EQ(std::uint8_t(render.getPasses()), c.passes) << c.opacity << " " << c.color.a << " " << c.width;
    }
}

TEST(LineLayer, TheRampHas256PixelsFromTheStart) {
    LineLayer layer("l", "tiles");
    RenderLineLayer render(layer.impl());
    EXPECT_EQ(render.getColorRamp().size, (Size{256, 1}));
    EXPECT_TRUE(render.getColorRamp().valid());
    EXPECT_EQ(render.getGradientTexture(), nullptr);
}

struct HitCase {
    float width;
    float gap;
    float offset;
    std::int16_t y;
    bool hit;
};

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
        const TilePointList query{{499, std::int16_t(c.y - 1)},
                                  {501, std::int16_t(c.y - 1)},
                                  {501, std::int16_t(c.y + 1)},
                                  {499, std::int16_t(c.y + 1)},
                                  {499, std::int16_t(c.y - 1)}};
        EXPECT_EQ(render.intersectsFeature(query, feature, 3, TransformState(), 2, {}, {}), c.hit)
            << c.width << " " << c.gap << " " << c.offset << " " << c.y;
    }
}

class LineLayerFrames : public vdr::test::LayerFrameFixture {
protected:
    // A camera that shows tile 2/1/1 exactly over the frame: 32 tile units a pixel.
    static TransformState overTile() {
        const double x = 0.375;
        const double y = 0.375;
        const double lat = std::atan(std::sinh(std::numbers::pi * (1 - 2 * y))) * 180 / std::numbers::pi;
        return camera(lat, x * 360 - 180, 1);
    }
    static constexpr OverscaledTileID tileID{2, 0, {2, 1, 1}};

    std::shared_ptr<LineBucket> bucketFor(const RenderLayer& layer, style::LineCapType cap,
                                          const GeometryCollection& lines) {
        LineLayoutValues layout;
        layout.lineCap = cap;
        auto bucket =
            std::make_shared<LineBucket>(layout, LayerPropertiesByID{{"l", layer.getEvaluatedProperties()}}, 2.0f, 1);
        const vdr::style::test::TestFeature feature({}, NullValue(), FeatureGeometryType::LineString);
        bucket->insertFeature(feature, lines, {}, {}, 0, tileID.canonical);
        return bucket;
    }
    TileLayerGroup& group(RenderLayer& layer) { return static_cast<TileLayerGroup&>(*layer.getLayerGroup()); }
};

// Two short horizontal lines and one vertical, well apart, so that only the caps differ.
GeometryCollection threeLines() {
    return {{{1024, 1536}, {7168, 1536}}, {{2048, 4096}, {4096, 4096}}, {{6144, 3072}, {6144, 7168}}};
}

// Coverage masks: a pixel counts when its alpha passes half.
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
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(data->roundCap, c.cap == style::LineCapType::Round);
        });

        QImage expected(256, 256, QImage::Format_RGBA8888_Premultiplied);
        expected.fill(Qt::transparent);
        {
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
        const double iou = intersectionOverUnion(pixels, expected);
        EXPECT_GE(iou, 0.97);
        previousIoU = iou;
    }
    EXPECT_GT(previousIoU, 0);
}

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
    group(render).visitDrawables([&](gfx::Drawable& d) { EXPECT_EQ(d.getRenderTile(), &source.drawItems().front()); });

    source.clear();
    source.addTile(tileID, "l", bucketFor(render, style::LineCapType::Butt, {{{0, 0}, {4096, 4096}}}),
                   render.getEvaluatedProperties());
    frame(render, overTile(), 0, &source);
    EXPECT_EQ(render.addedDrawableCount, added + 1);
    EXPECT_EQ(render.removedDrawableCount, 1);
    EXPECT_EQ(group(render).getDrawableCount(), 1u);

    // A tile that leaves loses its drawable.
    source.clear();
    source.addTile({2, 0, {2, 2, 1}}, "l", bucketFor(render, style::LineCapType::Butt, threeLines()),
                   render.getEvaluatedProperties());
    frame(render, overTile(), 0, &source);
    ASSERT_EQ(group(render).getDrawableCount(), 1u);
    group(render).visitDrawables([](gfx::Drawable& d) { EXPECT_EQ(d.getTileID()->canonical.x, 2u); });

    // Opacity 0: nothing is drawn any more.
    layer.setLineOpacity(0.0f);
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

TEST_F(LineLayerFrames, AnUnknownLayerIdInTheBucketIsAnError) {
    LineLayer layer("l", "tiles");
    RenderLineLayer render(layer.impl());
    render.evaluate(style::PropertyEvaluationParameters(1));
    scene->layers = {&render};
    LineLayer other("other", "tiles");
    RenderLineLayer otherRender(other.impl());
    otherRender.evaluate(style::PropertyEvaluationParameters(1));
    LineLayoutValues layout;
    auto bucket = std::make_shared<LineBucket>(
        layout, LayerPropertiesByID{{"other", otherRender.getEvaluatedProperties()}}, 2.0f, 1);
    const vdr::style::test::TestFeature feature({}, NullValue(), FeatureGeometryType::LineString);
    bucket->insertFeature(feature, threeLines(), {}, {}, 0, tileID.canonical);
    vdr::test::BucketTilesSource source;
    source.addTile(tileID, "l", bucket, render.getEvaluatedProperties());
    EXPECT_THROW(frame(render, overTile(), 0, &source), std::out_of_range);
}

// A ramp from black to red along the line.
style::ColorRampStyleValue blackToRed() {
    return style::ColorRampStyleValue(style::test::parseExpression(
        R"json(["interpolate", ["linear"], ["line-progress"], 0, "rgba(0, 0, 0, 1)", 1, "rgba(255, 0, 0, 1)"])json",
        style::type::Color));
}

struct KindCase {
    bool dashes;
    bool pattern;
    bool gradient;
    std::int32_t kind;
    const char* name;
};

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
        source.addTile(tileID, "l", bucketFor(*render, style::LineCapType::Round, threeLines()),
                       render->getEvaluatedProperties());
        frame(*render, overTile(), 0, &source);

        DashPatternAtlas dashes;
        LayerPrepareParameters prepare;
        prepare.source = &source;
        prepare.dashPatternAtlas = &dashes;
        render->prepare(prepare);
        EXPECT_EQ(dashes.pendingCount(), c.dashes ? 1u : 0u);

        ASSERT_NE(render->getLayerGroup(), nullptr);
        ASSERT_EQ(group(*render).getDrawableCount(), c.name ? 1u : 0u);
        group(*render).visitDrawables([&](gfx::Drawable& d) {
            EXPECT_EQ(d.getName(), c.name);
            EXPECT_EQ(d.getKind(), c.kind);
            const auto* data = dynamic_cast<const LineDrawableData*>(d.getData());
            ASSERT_NE(data, nullptr);
            EXPECT_TRUE(data->roundCap);
            EXPECT_EQ(d.getTexture(0) != nullptr, c.kind == LineLayerTweaker::Gradient);
        });
        EXPECT_EQ(render->getGradientTexture() != nullptr, c.kind == LineLayerTweaker::Gradient);
        // The scene lets go of the group before the layer goes.
        render->clearAllDrawables();
        scene->layers.clear();
    }
}

TEST_F(LineLayerFrames, ANewGradientRebuildsEveryDrawable) {
    LineLayer layer("l", "tiles");
    layer.setLineGradient(blackToRed());
    layer.setLineWidth(8.0f);
    RenderLineLayer render(layer.impl());
    render.transition({});
    render.evaluate(style::PropertyEvaluationParameters(1));
    // Red rises along the line.
    EXPECT_LT(render.getColorRamp().data[0], 10);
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
    render.transitionWithImpl(layer.impl().shared(), {});
    EXPECT_EQ(render.getGradientTexture(), nullptr);
    EXPECT_EQ(group(render).getDrawableCount(), 0u);
    EXPECT_EQ(render.removedDrawableCount, 1);
    EXPECT_GT(render.getColorRamp().data[2], 245);

    frame(render, overTile(), 0, &source);
    EXPECT_EQ(render.addedDrawableCount, added + 1);
    EXPECT_NE(render.getGradientTexture(), nullptr);
    EXPECT_NE(render.getGradientTexture(), texture);
}

}  // namespace
