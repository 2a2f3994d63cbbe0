/*
 * Checks a layer that stacks a shadow, a bearing and a top image at a map position. Images go into
 * a style image store and the layer names them; the render layer is evaluated, then prepared with
 * the camera state and the store, and only then are its results read. The first group of tests
 * reads quad corners, texture records and hit features after prepare, without drawing. The second
 * draws real frames and compares their pixels with QPainter's, and the third counts calls on a
 * fake GL backend. A layer changed after its render layer was built must be passed on with
 * transitionWithImpl before the next evaluate and prepare.
 */
#include "support/fake_gl_backend.hpp"
#include "support/render_layer_frame.hpp"
#include "support/scene_frame.hpp"

#include <vdr/gl/enums.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/renderer/frame_matrices.hpp>
#include <vdr/renderer/layers/render_location_indicator_layer.hpp>
#include <vdr/renderer/style_image_store.hpp>
#include <vdr/style/image.hpp>
#include <vdr/style/layers/generated/location_indicator_layer.hpp>

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>

namespace {

using namespace vdr;
using style::LocationIndicatorLayer;

// A square image of `side` pixels: the left half `left`, the right half `right`, premultiplied.
QImage halves(int side, QColor left, QColor right) {
    QImage image(side, side, QImage::Format_RGBA8888_Premultiplied);
    QPainter painter(&image);
    // A QImage made from a size and a format starts with uninitialised pixels. Source mode
    // overwrites them, alpha included, so a half-transparent colour is stored as it is instead of
    // being blended with leftovers.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(0, 0, side / 2, side, left);
    // The right part takes what the integer division leaves over, so an odd side is still covered:
    // 5 pixels split into 2 and 3.
    painter.fillRect(side / 2, 0, side - side / 2, side, right);
    return image;
}

// Turns a QImage into a style image under the given id. The ratio is image pixels per world pixel,
// so 32 pixels at ratio 2 cover 16 world pixels.
std::shared_ptr<const style::Image> styleImage(const std::string& id, const QImage& image, float ratio) {
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    PremultipliedRgbaImage pixels(Size{std::uint32_t(rgba.width()), std::uint32_t(rgba.height())});
    // Rows are copied one by one through constScanLine, so the packed destination of width x 4
    // bytes per row does not depend on the QImage's own stride.
    for (int y = 0; y < rgba.height(); ++y)
        std::memcpy(pixels.data.get() + std::size_t(y) * rgba.width() * 4, rgba.constScanLine(y),
                    std::size_t(rgba.width()) * 4);
    return std::make_shared<const style::Image>(id, std::move(pixels), ratio);
}

// The centre of a quad's four corners.
std::array<double, 2> centre(const LocationIndicatorRenderer::Corners& c) {
    // The corners are stored flat as x, y pairs: even indices are x, odd ones y.
    return {(c[0] + c[2] + c[4] + c[6]) / 4.0, (c[1] + c[3] + c[5] + c[7]) / 4.0};
}

// The length of the edge from the first corner to the second. The test images are square, so one
// edge stands for the whole size; a quad collapsed to a point gives 0.
double side(const LocationIndicatorRenderer::Corners& c) {
    return std::hypot(c[2] - c[0], c[3] - c[1]);
}

// Needs no GL: prepare alone fills the corners and texture records these tests read. At size 1 and
// without perspective compensation the images span 16 (32 at ratio 2), 20 and 8 world pixels.
class LocationIndicatorImages : public ::testing::Test {
protected:
    LocationIndicatorImages() {
        store.addImage(styleImage("bearing", halves(32, QColor(255, 0, 0), QColor(0, 255, 0)), 2));
        store.addImage(styleImage("shadow", halves(20, QColor(0, 0, 0, 128), QColor(0, 0, 0, 128)), 1));
        store.addImage(styleImage("top", halves(8, QColor(0, 0, 255), QColor(0, 0, 255)), 1));
    }
    // The centre is the same point that withImages gives the layer, so the position stays in the
    // middle of the view at the pitches used.
    static TransformState camera(double pitch) {
        TransformState state;
        state.setSize({256, 256});
        state.setCenterZoom(GeoPoint(10, 20), 6);
        state.setPitch(pitch);
        return state;
    }
    // Runs the two steps a frame needs before drawing, in their required order: evaluate fixes the
    // property values for the state's zoom, then prepare computes from them. It does not pick up
    // changes made to the layer; transitionWithImpl has to come first for that.
    void prepare(RenderLocationIndicatorLayer& render, const TransformState& state, std::int64_t now = 0) {
        render.evaluate(style::PropertyEvaluationParameters(float(state.getZoom()), now));
        LayerPrepareParameters parameters;
        parameters.state = &state;
        parameters.imageStore = &store;
        render.prepare(parameters);
    }
    static void withImages(LocationIndicatorLayer& layer) {
        // The order is latitude, longitude, altitude, the first two as in GeoPoint(10, 20).
        layer.setLocation(std::array<double, 3>{10, 20, 0});
        layer.setBearingImage(style::ResolvedImage("bearing"));
        layer.setShadowImage(style::ResolvedImage("shadow"));
        layer.setTopImage(style::ResolvedImage("top"));
    }

    StyleImageStore store;
};

// An image of width 32 at pixel ratio 2 spans 16 world pixels when nothing compensates the perspective.
TEST_F(LocationIndicatorImages, WithoutCompensationTheSizeIsTheImagesWhateverThePitch) {
    for (const double pitch : {0.0, 0.5, 1.0}) {
        LocationIndicatorLayer layer("me");
        withImages(layer);
        layer.setPerspectiveCompensation(0.0f);
        layer.setBearingImageSize(1.0f);
        // The shadow is 20 pixels at ratio 1, so size 2 gives the 40 expected below. The top image
        // has no size set and is expected at its own 8.
        layer.setShadowImageSize(2.0f);
        RenderLocationIndicatorLayer render(layer.impl());
        prepare(render, camera(pitch));
        const auto& r = render.getRenderer();
        EXPECT_NEAR(side(r.bearingCorners()), 16, 1e-4) << pitch;
        EXPECT_NEAR(side(r.shadowCorners()), 40, 1e-4) << pitch;
        EXPECT_NEAR(side(r.topCorners()), 8, 1e-4) << pitch;
    }
}

// With full compensation the world size follows the world pixels under one screen pixel there.
TEST_F(LocationIndicatorImages, FullCompensationFollowsTheWorldToScreenScale) {
    LocationIndicatorLayer layer("me");
    withImages(layer);
    layer.setPerspectiveCompensation(1.0f);
    RenderLocationIndicatorLayer render(layer.impl());
    const TransformState state = camera(1.0);
    prepare(render, state);
    // The world pixels between the position and the point one screen pixel left of it, computed here.
    const ScreenPoint p = state.latLngToScreenCoordinate(GeoPoint(10, 20));
    // Going back from the screen to the map one pixel to the left gives the local scale under the
    // pitched camera, independently of how the renderer finds it.
    const GeoPoint q = state.screenCoordinateToLatLng({p.x - 1, p.y});
    // The width of the world in pixels at zoom 6: 512 x 64 = 32768.
    const double world = 512 * std::pow(2.0, 6);
    // Web Mercator in world pixels, with x growing eastwards from longitude -180 and y growing
    // southwards from the top edge.
    const auto mercator = [&](const GeoPoint& g) {
        return std::array<double, 2>{
            world / 360 * (g.longitude() + 180),
            world / 360 *
                (180 - 180 / std::numbers::pi *
                           std::log(std::tan(std::numbers::pi / 4 + g.latitude() * std::numbers::pi / 360)))};
    };
    const auto a = mercator(GeoPoint(10, 20));
    const auto b = mercator(q);
    // The limits are part of the expected result: a scale below 0.8 counts as 0.8 and one above
    // 100.1 as 100.1. The tolerance below grows with the scale, because the side does too.
    const double o = std::clamp(std::hypot(a[0] - b[0], a[1] - b[1]), 0.8, 100.1);
    EXPECT_NEAR(side(render.getRenderer().bearingCorners()), 16 * o, 1e-3 * o);
}

// The shift is the product of pitch and tilt, so either one at zero leaves the images stacked.
// With pitch 0.8 and tilt 5 the top and the shadow each move 4 world pixels, in opposite
// directions, and end up 8 apart.
TEST_F(LocationIndicatorImages, TiltMovesTopAndShadowApartAlongTheScreenVertical) {
    struct Case {
        double pitch;
        float tilt;
        bool apart;
    };
    for (const Case c : {Case{0, 5, false}, Case{0.8, 0, false}, Case{0.8, 5, true}}) {
        LocationIndicatorLayer layer("me");
        withImages(layer);
        layer.setImageTiltDisplacement(c.tilt);
        layer.setPerspectiveCompensation(0.0f);
        RenderLocationIndicatorLayer render(layer.impl());
        const TransformState state = camera(c.pitch);
        prepare(render, state);
        const auto& r = render.getRenderer();
        const auto top = centre(r.topCorners());
        const auto shadow = centre(r.shadowCorners());
        const auto bearing = centre(r.bearingCorners());
        // Corners are relative to the position, so the bearing image, which is not displaced, is
        // centred on zero.
        EXPECT_NEAR(bearing[0], 0, 1e-4);
        EXPECT_NEAR(bearing[1], 0, 1e-4);
        // Opposite ways by the same amount: D = pitch x tilt.
        EXPECT_NEAR(top[0], -shadow[0], 1e-4);
        // Equal and opposite centres alone would also hold if neither image moved; the length
        // check that follows tells the cases apart.
        EXPECT_NEAR(top[1], -shadow[1], 1e-4);
        EXPECT_NEAR(std::hypot(top[0], top[1]), c.apart ? c.pitch * c.tilt : 0, 1e-4) << c.pitch << " " << c.tilt;
        if (c.apart) {
            // Along the screen's vertical: the top image moves towards the screen's bottom, in world pixels.
            const ScreenPoint p = state.latLngToScreenCoordinate(GeoPoint(10, 20));
            const GeoPoint up = state.screenCoordinateToLatLng({p.x, 1});
            const GeoPoint down = state.screenCoordinateToLatLng({p.x, 2});
            // World y grows southwards. If moving down the screen lowers the latitude, down is
            // positive y and the sign is 1; otherwise it is -1. Multiplying by it makes the check
            // read as "towards the bottom".
            const double dy = down.latitude() < up.latitude() ? 1 : -1;
            EXPECT_GT(top[1] * dy, 0);
            // The camera is not turned, so the screen's vertical is the world's y axis and x must
            // stay put.
            EXPECT_NEAR(top[0], 0, 1e-3);
        }
    }
}

// Follows one render layer through successive changes. Each step edits the layer, hands over its
// new impl and prepares again; without the handover the render layer would still work from the
// earlier one.
TEST_F(LocationIndicatorImages, OnlyTheChangesRebuildWhatTheyTouch) {
    LocationIndicatorLayer layer("me");
    withImages(layer);
    layer.setAccuracyRadius(1000.0f);
    RenderLocationIndicatorLayer render(layer.impl());
    const TransformState state = camera(0);
    prepare(render, state);
    // A copy, so it still holds the first frame's vertices when compared after the second prepare.
    const auto circle = render.circleVertices();
    const auto* top = render.getRenderer().textureFor("top").get();
    ASSERT_NE(top, nullptr);
    // Nothing is drawn in this test, so the mark set by prepare is still there to be read.
    EXPECT_TRUE(top->changed);

    // A new top image: its record is pointed at it, the quads are rebuilt, the circle is not.
    store.addImage(styleImage("top2", halves(12, QColor(0, 0, 255), QColor(0, 0, 255)), 1));
    layer.setTopImage(style::ResolvedImage("top2"));
    render.transitionWithImpl(layer.impl().shared(), style::TransitionParameters{0, {}});
    prepare(render, state);
    EXPECT_EQ(render.circleVertices(), circle);
    // Compensation is not set here, so the expected size mixes 0.15 of the plain size with 0.85 of
    // the compensated one. The unpitched scale is about 1, which gives 12 x (0.15 + 0.85) = 12.
    EXPECT_NEAR(side(render.getRenderer().topCorners()), 12 * (1 - 0.85 + 0.85 * 1), 0.05);
    ASSERT_NE(render.getRenderer().textureFor("top2"), nullptr);
    EXPECT_TRUE(render.getRenderer().textureFor("top2")->changed);

    // Back to undefined: the last name stays.
    layer.setTopImage(style::StyleValue<style::ResolvedImage>());
    render.transitionWithImpl(layer.impl().shared(), style::TransitionParameters{0, {}});
    prepare(render, state);
    EXPECT_EQ(render.getRenderer().topImageName, "top2");

    // A name the store does not hold has an empty record that does not count for sizes.
    layer.setBearingImage(style::ResolvedImage("nowhere"));
    render.transitionWithImpl(layer.impl().shared(), style::TransitionParameters{0, {}});
    prepare(render, state);
    ASSERT_NE(render.getRenderer().textureFor("nowhere"), nullptr);
    EXPECT_FALSE(render.getRenderer().textureFor("nowhere")->hasImage());
    // An exact comparison is possible because the corners of a quad without an image coincide.
    EXPECT_EQ(side(render.getRenderer().bearingCorners()), 0);
}

// A hit is a pair: a feature whose geometry is the position in degrees, and a footprint polygon in
// world pixels. Anything reading both has to keep the two units apart.
TEST_F(LocationIndicatorImages, TheHitFeatureIsThePositionWithTheBearingFootprint) {
    LocationIndicatorLayer layer("me");
    withImages(layer);
    layer.setPerspectiveCompensation(0.0f);
    RenderLocationIndicatorLayer render(layer.impl());
    const TransformState state = camera(0);
    prepare(render, state);
    RenderLayer::HitFeatures hits;
    render.collectHitFeature(hits);
    ASSERT_EQ(hits.size(), 1u);
    ASSERT_TRUE(hits[0].first->geometry.is<Point<double>>());
    const auto& point = hits[0].first->geometry.get<Point<double>>();
    // The point has longitude in x and latitude in y, the reverse of the order given to
    // setLocation.
    EXPECT_EQ(point.x, 20);
    EXPECT_EQ(point.y, 10);
    ASSERT_TRUE(hits[0].second->is<Polygon<double>>());
    const auto& polygon = hits[0].second->get<Polygon<double>>();
    ASSERT_EQ(polygon.size(), 1u);
    // Four corners plus the first one repeated, which closes the ring.
    ASSERT_EQ(polygon[0].size(), 5u);
    EXPECT_EQ(polygon[0].front(), polygon[0].back());
    // The 16-pixel square around the position's world pixels, each coordinate truncated.
    const double world = 512 * 64;
    // 200 is longitude 20 shifted by 180, so x is about 18204.4. The square then runs from 18196
    // to 18212 after truncation.
    const double x = world / 360 * 200;
    const double y =
        world / 360 *
        (180 - 180 / std::numbers::pi * std::log(std::tan(std::numbers::pi / 4 + 10 * std::numbers::pi / 360)));
    double minX = 1e18, maxX = -1e18, minY = 1e18, maxY = -1e18;
    for (const auto& p : polygon[0]) {
        EXPECT_EQ(p.x, std::trunc(p.x));
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    // One pixel of slack is allowed, since a tiny rounding difference near a whole number can
    // change the truncated value by one.
    EXPECT_NEAR(minX, std::trunc(x - 8), 1);
    EXPECT_NEAR(maxX, std::trunc(x + 8), 1);
    EXPECT_NEAR(minY, std::trunc(y - 8), 1);
    EXPECT_NEAR(maxY, std::trunc(y + 8), 1);
    // Asked again without a new frame: the same footprint.
    RenderLayer::HitFeatures again;
    render.collectHitFeature(again);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].second, hits[0].second);

    // Without a bearing image there is nothing to hit.
    LocationIndicatorLayer bare("bare");
    // The top image is set but the bearing image is not, which shows that the top image alone does
    // not make the layer hittable.
    bare.setTopImage(style::ResolvedImage("top"));
    RenderLocationIndicatorLayer plain(bare.impl());
    prepare(plain, state);
    RenderLayer::HitFeatures none;
    plain.collectHitFeature(none);
    EXPECT_TRUE(none.empty());
}

class LocationIndicatorFramesImages : public vdr::test::LayerFrameFixture {};

// The sizes 40, 32 and 12 leave a visible band of each image around the next. The two-coloured
// bearing and top images show a wrong turn, which the evenly coloured shadow could not show as
// clearly.
struct PuckImages {
    QImage bearing = halves(32, QColor(255, 0, 0), QColor(0, 255, 0));
    QImage shadow = halves(40, QColor(0, 0, 0, 128), QColor(0, 0, 0, 128));
    QImage top = halves(12, QColor(0, 0, 255), QColor(255, 255, 255));
};

void makePuck(LocationIndicatorLayer& layer, double bearing) {
    layer.setLocation(std::array<double, 3>{0, 0, 0});
    layer.setBearingImage(style::ResolvedImage("bearing"));
    layer.setShadowImage(style::ResolvedImage("shadow"));
    layer.setTopImage(style::ResolvedImage("top"));
    layer.setBearing(style::Rotation(bearing));
    // Without compensation the images keep their own sizes, which the fixed rectangles in
    // expectPuck rely on.
    layer.setPerspectiveCompensation(0.0f);
}

// QPainter draws the three images at the frame's centre over the clear colour, all turned by the bearing
// (clockwise on screen); the frame must match it away from the images' edges, where the two samplers differ.
void expectPuck(const QImage& image, const PuckImages& images, double bearing, QRgb clear, const std::string& name) {
    QImage expected(image.size(), QImage::Format_RGBA8888_Premultiplied);
    expected.fill(QColor::fromRgba(clear));
    {
        QPainter painter(&expected);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The origin moves to the middle of a 256 x 256 frame before the rotation, so the images
        // turn about their common centre. The drawing order is the stacking order: shadow,
        // bearing, top.
        painter.translate(128, 128);
        painter.rotate(bearing);
        painter.drawImage(QRectF(-20, -20, 40, 40), images.shadow);
        painter.drawImage(QRectF(-16, -16, 32, 32), images.bearing);
        painter.drawImage(QRectF(-6, -6, 12, 12), images.top);
    }
    expected.save(QString::fromStdString("/tmp/" + name + "_expected.png"));
    std::size_t compared = 0, off = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // A pixel counts as an edge when one of its eight neighbours in the expected image has
            // another colour. The valid() check keeps the search inside the image at the borders.
            bool edge = false;
            const QRgb e = expected.pixel(x, y);
            for (int dy = -1; dy <= 1 && !edge; ++dy)
                for (int dx = -1; dx <= 1 && !edge; ++dx)
                    edge = expected.valid(x + dx, y + dy) && expected.pixel(x + dx, y + dy) != e;
            if (edge)
                continue;
            ++compared;
            const QRgb g = image.pixel(x, y);
            // A pixel is off when one of its channels differs by more than 3, which leaves room
            // for rounding in blending and sampling.
            off += std::abs(qRed(g) - qRed(e)) > 3 || std::abs(qGreen(g) - qGreen(e)) > 3 ||
                   std::abs(qBlue(g) - qBlue(e)) > 3 || std::abs(qAlpha(g) - qAlpha(e)) > 3;
        }
    }
    // The frame has 65536 pixels, so this guards against a comparison that passes because too many
    // were skipped as edges.
    EXPECT_GT(compared, std::size_t(60000));
    EXPECT_EQ(off, 0u) << bearing;
}

// The three images drawn by the layer's own textured program.
TEST_F(LocationIndicatorFramesImages, LandWhereQPainterDrawsThem) {
    const PuckImages images;
    StyleImageStore store;
    store.addImage(styleImage("bearing", images.bearing, 1));
    store.addImage(styleImage("shadow", images.shadow, 1));
    store.addImage(styleImage("top", images.top, 1));
    // A heading the host does not know (NaN) draws the puck unturned rather than not at all.
    struct Case {
        // The layer gets the first angle and QPainter turns by the second. They differ only for
        // NaN, which is expected to look like 0.
        double bearing, drawn;
        const char* name;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case c : {Case{0, 0, "0"}, Case{90, 90, "90"}, Case{30, 30, "30"}, Case{nan, 0, "nan"}}) {
        const double bearing = c.bearing;
        LocationIndicatorLayer layer("me");
        makePuck(layer, bearing);
        RenderLocationIndicatorLayer render(layer.impl());
        scene->selfDrawn = {&render};
        const TransformState state = camera(0, 0, 6);
        render.evaluate(style::PropertyEvaluationParameters(6));
        LayerPrepareParameters prepare;
        prepare.state = &state;
        prepare.imageStore = &store;
        render.prepare(prepare);
        frame(render, state);
        const QImage image = readFrame();
        const std::string name = std::string("veldra_location_indicator_images_") + c.name;
        save(image, name);
        expectPuck(image, images, c.drawn, 0, name);
        // The scene holds a pointer to this iteration's render layer, so it is dropped before that
        // object goes out of scope.
        scene->selfDrawn.clear();
    }
}

// The same through the renderer's own scene: the style's images reach the layer through the scene's store.
using LocationIndicatorFramesScene = vdr::test::SceneFrameFixture;

TEST_F(LocationIndicatorFramesScene, TheStylesImagesAreDrawnThroughTheWholeRenderer) {
    const PuckImages images;
    const std::vector<Immutable<style::Image::Impl>> styleImages{styleImage("bearing", images.bearing, 1)->baseImpl(),
                                                                 styleImage("shadow", images.shadow, 1)->baseImpl(),
                                                                 styleImage("top", images.top, 1)->baseImpl()};
    LocationIndicatorLayer layer("me");
    makePuck(layer, 30);
    for (int i = 0; i < 2; ++i)
        styleFrame({layer.impl()}, {}, styleImages, GeoPoint(0, 0), 6);
    ASSERT_TRUE(observer.full);
    const QImage image = readFrame();
    save(image, "veldra_location_indicator_scene");
    // The background is read from a corner of the frame itself. The turned shadow reaches at most
    // about 28 pixels from the centre, so the corner shows the clear colour alone.
    expectPuck(image, images, 30, image.pixel(0, 0), "veldra_location_indicator_scene");
}

// The GL calls of the branches a real driver does not let a test choose: the extension list, a missing
// image, a lost context.
class LocationIndicatorGl : public ::testing::Test {
protected:
    LocationIndicatorGl() {
        state.setSize({64, 48});
        state.setCenterZoom(GeoPoint(0, 0), 3);
        // The order matters: the matrices are computed from the state once its size and centre are
        // set, and the frame context is built with those matrices. Both are optionals because they
        // cannot be made before this point.
        matrices.emplace(state);
        frame.emplace(context, 1.0f, backend, MapMode::Continuous, 0, 0, *matrices, FrameDrawContext::Resources{}, 0,
                      std::array<double, 3>{});
        store.addImage(styleImage("bearing", halves(4, QColor(255, 0, 0), QColor(0, 255, 0)), 1));
    }
    // One whole frame: evaluate, prepare, then render in the translucent pass. Calls recorded by
    // the fake add up over repeated draws until clearCalls.
    void draw(RenderLocationIndicatorLayer& render) {
        render.evaluate(style::PropertyEvaluationParameters(3));
        LayerPrepareParameters parameters;
        parameters.state = &state;
        parameters.imageStore = &store;
        render.prepare(parameters);
        frame->pass = RenderPass::Translucent;
        render.render(*frame);
    }
    // Counts the glTexParameterf calls for one parameter name, which is the second argument. The
    // fake keeps arguments as doubles, hence the conversion.
    std::size_t parameterCalls(gl::GLenum pname) const {
        std::size_t n = 0;
        for (const auto& call : fake.callsTo("glTexParameterf"))
            n += call.args.size() > 1 && call.args[1] == double(pname);
        return n;
    }

    // The declaration order is needed: the backend is built on the fake and the context comes from
    // the backend. Destruction runs in reverse, so the frame goes before the matrices and the fake
    // goes last.
    vdr::test::FakeGlFunctions fake;
    vdr::test::FakeGlBackend backend{fake};
    gl::GlContext& context = backend.getGlContext();
    TransformState state;
    std::optional<FrameMatrices> matrices;
    std::optional<FrameDrawContext> frame;
    StyleImageStore store;
};

// Its own process (a CTest entry of its own) sees the flag unset; later in a shared process another
// layer may have found the extension already.
TEST_F(LocationIndicatorGl, ADriverWithoutTheExtensionNeverGetsTheAnisotropy) {
    if (LocationIndicatorRenderer::anisotropicFilteringAvailable())
        GTEST_SKIP() << "an earlier test of this process found anisotropic filtering; run alone to see this branch";
    // Set before the first draw, so the string is in place when the layer sets up its texture.
    fake.strings[GL_EXTENSIONS] = "GL_KHR_debug GL_OES_vertex_array_object";
    LocationIndicatorLayer layer("me");
    layer.setBearingImage(style::ResolvedImage("bearing"));
    RenderLocationIndicatorLayer render(layer.impl());
    draw(render);
    EXPECT_EQ(fake.count("glTexImage2D"), 1u);
    EXPECT_EQ(fake.count("glGenerateMipmap"), 1u);
    EXPECT_EQ(parameterCalls(0x84FE), 0u);
    EXPECT_FALSE(LocationIndicatorRenderer::anisotropicFilteringAvailable());
}

TEST_F(LocationIndicatorGl, TheExtensionBringsAnisotropySixteen) {
    fake.strings[GL_EXTENSIONS] = "GL_KHR_debug GL_EXT_texture_filter_anisotropic";
    LocationIndicatorLayer layer("me");
    layer.setBearingImage(style::ResolvedImage("bearing"));
    RenderLocationIndicatorLayer render(layer.impl());
    draw(render);
    const auto calls = fake.callsTo("glTexParameterf");
    ASSERT_EQ(parameterCalls(0x84FE), 1u);
    // This reads the last glTexParameterf call, so it expects the anisotropy to be set after any
    // other float parameter.
    EXPECT_EQ(calls.back().args.at(2), 16.0);
    // Uploaded once: the next frame draws from the texture.
    draw(render);
    EXPECT_EQ(fake.count("glTexImage2D"), 1u);
    // One draw call per frame, as only the bearing image is set and there is no accuracy radius.
    EXPECT_EQ(fake.count("glDrawArrays"), 2u);
}

TEST_F(LocationIndicatorGl, AMissingImageUploadsOneEmptyImageAndIsSkippedAfter) {
    LocationIndicatorLayer layer("me");
    layer.setBearingImage(style::ResolvedImage("nowhere"));
    RenderLocationIndicatorLayer render(layer.impl());
    draw(render);
    // Both programs are built and the texture coordinates stored; the new empty record uploads a 0 x 0 image.
    EXPECT_EQ(fake.count("glCreateProgram"), 2u);
    EXPECT_EQ(fake.count("glLinkProgram"), 2u);
    auto uploads = fake.callsTo("glTexImage2D");
    ASSERT_EQ(uploads.size(), 1u);
    // Arguments 3 and 4 of glTexImage2D are the width and the height.
    EXPECT_EQ(uploads[0].args.at(3), 0);
    EXPECT_EQ(uploads[0].args.at(4), 0);
    EXPECT_EQ(fake.count("glGenerateMipmap"), 0u);
    // Taken after the first frame, so the test fixes only that the second frame adds no draw call.
    const auto draws = fake.count("glDrawArrays");
    // From then on it is skipped.
    draw(render);
    EXPECT_EQ(fake.count("glTexImage2D"), 1u);
    EXPECT_EQ(fake.count("glDrawArrays"), draws);

    // An image that is drawn and then leaves the store: its pixels once, then one empty upload, then nothing.
    layer.setBearingImage(style::ResolvedImage("bearing"));
    render.transitionWithImpl(layer.impl().shared(), style::TransitionParameters{0, {}});
    draw(render);
    uploads = fake.callsTo("glTexImage2D");
    // The fake's counts are not cleared in between: upload 0 is the empty one for the missing
    // name, and upload 1 holds the 4 x 4 pixels.
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[1].args.at(3), 4);
    EXPECT_EQ(uploads[1].args.at(4), 4);
    EXPECT_EQ(fake.count("glGenerateMipmap"), 1u);
    // No transition is needed here, because the layer still names the image; the next prepare
    // finds it gone from the store.
    store.removeImage("bearing");
    draw(render);
    uploads = fake.callsTo("glTexImage2D");
    ASSERT_EQ(uploads.size(), 3u);
    EXPECT_EQ(uploads[2].args.at(3), 0);
    const auto later = fake.count("glDrawArrays");
    draw(render);
    EXPECT_EQ(fake.count("glTexImage2D"), 3u);
    EXPECT_EQ(fake.count("glDrawArrays"), later);
}

TEST_F(LocationIndicatorGl, DestructionDeletesEverythingUnlessTheContextWasLost) {
    for (const bool lost : {false, true}) {
        fake.clearCalls();
        {
            // The inner scope destroys the render layer before the counts are read, since the
            // deletions happen in its destructor.
            LocationIndicatorLayer layer("me");
            layer.setBearingImage(style::ResolvedImage("bearing"));
            // The radius gives the accuracy circle a buffer, which is one of the three counted
            // below.
            layer.setAccuracyRadius(100000.0f);
            RenderLocationIndicatorLayer render(layer.impl());
            draw(render);
            // After a lost context the GL names no longer belong to live objects, so destruction
            // must make no delete calls and the counts below are zero.
            if (lost)
                render.onContextLost();
        }
        EXPECT_EQ(fake.count("glDeleteTextures"), lost ? 0u : 1u);
        // Circle, bearing quad and texture coordinates were made.
        std::size_t buffers = 0;
        // One glDeleteBuffers call can delete several buffers, so the counts in its first argument
        // are added up instead of the calls.
        for (const auto& call : fake.callsTo("glDeleteBuffers"))
            buffers += std::size_t(call.args.at(0));
        EXPECT_EQ(buffers, lost ? 0u : 3u);
        EXPECT_EQ(fake.count("glDeleteProgram"), lost ? 0u : 2u);
        // Two programs with a vertex and a fragment shader each make four shaders, each detached
        // and deleted once.
        EXPECT_EQ(fake.count("glDeleteShader"), lost ? 0u : 4u);
        EXPECT_EQ(fake.count("glDetachShader"), lost ? 0u : 4u);
    }
}

}  // namespace
