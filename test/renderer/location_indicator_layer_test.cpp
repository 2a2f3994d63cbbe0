/*
 * Tests the location indicator layer at two levels: the values it evaluates, and the pixels it
 * leaves in a frame. The value tests compare metresPerDegree with an independent formula and step
 * a bearing transition through time. The frame tests set properties on a style layer, pass its
 * impl to a render layer and let drawAlone put that in the fixture's scene, then count or sample
 * pixels of the image around its centre at (128, 128). The scene keeps the bare address of the
 * render layer, so its list must not be used once that layer is gone.
 */
#include "support/render_layer_frame.hpp"

#include <vdr/renderer/layers/render_location_indicator_layer.hpp>
#include <vdr/style/layers/generated/location_indicator_layer.hpp>
#include <vdr/style/layers/generated/location_indicator_layer_properties.hpp>
#include <vdr/style/transition_options.hpp>

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

namespace {

using namespace vdr;
using style::LocationIndicatorLayer;

// Metres per degree from the ellipsoid's radii of curvature, written apart from the layer's own form.
TEST(LocationIndicatorLayer, MetresPerDegreeFollowTheEllipsoidTo80Degrees) {
    const double a = 6378137.0;
    const double e2 = 0.0066943799901413165;
    // The comparison is relative, so it stays equally strict as a degree of longitude shrinks from
    // 111 km at the equator to about 19 km at 80 degrees. At the pole the cosine would bring the
    // divisor to nearly nothing.
    for (int degrees = 0; degrees <= 80; degrees += 10) {
        const double phi = degrees * std::numbers::pi / 180;
        const double w = 1 - e2 * std::sin(phi) * std::sin(phi);
        const double meridian = a * (1 - e2) / std::pow(w, 1.5) * std::numbers::pi / 180;
        const double parallel = a / std::sqrt(w) * std::cos(phi) * std::numbers::pi / 180;
        const auto got = metresPerDegree(degrees);
        EXPECT_NEAR(got[0] / meridian, 1.0, 1e-4) << degrees;
        EXPECT_NEAR(got[1] / parallel, 1.0, 1e-4) << degrees;
    }
    const auto equator = metresPerDegree(0);
    // With the sine at 0, w is 1 and both formulas reduce to a * (1 - e2) and a, times pi / 180.
    // These are held to a millionth of a metre, which the ratios above would not notice.
    EXPECT_NEAR(equator[0], 110574.27582159435, 1e-6);
    EXPECT_NEAR(equator[1], 111319.49079327357, 1e-6);
}

TEST(LocationIndicatorLayer, AnUnsetLayerEvaluatesToTheDefaults) {
    LocationIndicatorLayer layer("me");
    RenderLocationIndicatorLayer render(layer.impl());
    render.evaluate(style::PropertyEvaluationParameters(3));
    const auto& p = render.properties().evaluated;
    EXPECT_EQ(p.accuracyRadius, 0);
    EXPECT_EQ(p.accuracyRadiusColor, (Color{1, 1, 1, 1}));
    EXPECT_EQ(p.accuracyRadiusBorderColor, (Color{1, 1, 1, 1}));
    EXPECT_EQ(p.bearing.getAngle(), 0);
    EXPECT_EQ(p.bearingImageSize, 1);
    EXPECT_EQ(p.shadowImageSize, 1);
    EXPECT_EQ(p.topImageSize, 1);
    EXPECT_EQ(p.imageTiltDisplacement, 0);
    EXPECT_EQ(p.location, (std::array<double, 3>{0, 0, 0}));
    EXPECT_FLOAT_EQ(p.perspectiveCompensation, 0.85f);
    EXPECT_EQ(std::uint8_t(render.getPasses()), 2);
}

TEST(LocationIndicatorLayer, BearingTurnsTheShortWayThroughNorth) {
    LocationIndicatorLayer layer("me");
    layer.setBearing(style::Rotation(10));
    // Built while the bearing is still 10, so the transition to 350 has 10 as its start. The short
    // way is 20 degrees through 0; plain interpolation would pass 180 and fail the range check
    // below.
    RenderLocationIndicatorLayer render(layer.impl());
    const std::int64_t second = 1000000000;
    layer.setBearing(style::Rotation(350));
    layer.setBearingTransition(style::TransitionTiming(second));
    render.transitionWithImpl(layer.impl().shared(), style::TransitionParameters{0, {}});
    // Nine samples, 125000000 apart, the last exactly at the end. Near the middle the angle may
    // read just above 0 or just below 360, and both are accepted.
    for (std::int64_t t = 0; t <= second; t += second / 8) {
        render.evaluate(style::PropertyEvaluationParameters(3, t));
        const double angle = render.properties().evaluated.bearing.getAngle();
        EXPECT_TRUE(angle <= 10.0 + 1e-9 || angle >= 350.0 - 1e-9) << t << ": " << angle;
        EXPECT_TRUE(render.isTransitioning() || t == second) << t;
    }
    render.evaluate(style::PropertyEvaluationParameters(3, 2 * second));
    EXPECT_NEAR(render.properties().evaluated.bearing.getAngle(), 350.0, 1e-9);
}

class LocationIndicatorFrames : public vdr::test::LayerFrameFixture {
protected:
    // Evaluates, prepares and draws the layer alone at zoom 6 over (0, 0); answers the frame.
    QImage drawAlone(RenderLocationIndicatorLayer& render) {
        // The list is replaced, not extended, so a second call in the same test draws one layer
        // again.
        scene->selfDrawn = {&render};
        const TransformState state = camera(0, 0, 6);
        // Evaluation comes first because preparing and drawing work from the evaluated properties.
        // The state is passed on by address and has to live until the frame is drawn.
        render.evaluate(style::PropertyEvaluationParameters(6));
        LayerPrepareParameters prepare;
        prepare.state = &state;
        render.prepare(prepare);
        frame(render, state);
        return readFrame();
    }
};

std::size_t matching(const QImage& image, const std::function<bool(QRgb)>& test) {
    std::size_t n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += test(image.pixel(x, y));
    return n;
}

// A disc of the accuracy radius around the position, its outline in the border colour; QPainter draws the reference.
TEST_F(LocationIndicatorFrames, TheAccuracyCircleCoversItsRadiusInMetres) {
    LocationIndicatorLayer layer("me");
    layer.setLocation(std::array<double, 3>{0, 0, 0});
    layer.setAccuracyRadius(40000.0f);
    layer.setAccuracyRadiusColor(Color{0, 0, 1, 1});
    layer.setAccuracyRadiusBorderColor(Color{1, 0, 0, 1});
    RenderLocationIndicatorLayer render(layer.impl());
    const QImage image = drawAlone(render);
    save(image, "veldra_location_indicator_circle");

    // 40 km at the equator: degrees of longitude times the world's pixels per degree at zoom 6.
    const double radius = 40000.0 / 111319.49079327357 * (512.0 * 64 / 360);
    // The radius comes to about 32.7 pixels: 0.3593 degrees times 91.02 pixels per degree.
    QImage expected(image.size(), QImage::Format_RGBA8888_Premultiplied);
    expected.fill(Qt::transparent);
    {
        QPainter painter(&expected);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 255));
        painter.drawEllipse(QPointF(128, 128), radius, radius);
    }
    const auto covered = [](QRgb p) { return qAlpha(p) > 127; };
    const double drawn = double(matching(image, covered));
    const double reference = double(matching(expected, covered));
    // Areas are compared, so 4 percent allows about 2 percent on the radius, or 0.65 of a pixel.
    // Both images count an edge pixel from half coverage on, which keeps the two antialiasing
    // methods comparable.
    EXPECT_NEAR(drawn / reference, 1.0, 0.04) << drawn << " " << reference;
    EXPECT_EQ(image.pixel(128, 128), qRgba(0, 0, 255, 255));
    EXPECT_EQ(qAlpha(image.pixel(4, 4)), 0);
    // The outline lies on the ring: red pixels, all near the radius.
    std::size_t red = 0, stray = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Strong red with little blue leaves out the pixels where the outline blends into the
            // blue fill.
            if (qRed(p) > 200 && qBlue(p) < 60) {
                ++red;
                stray += std::abs(std::hypot(x + 0.5 - 128, y + 0.5 - 128) - radius) > 2.5;
            }
        }
    }
    // The ring is about 205 pixels round and the bound is 65, enough to show an outline without
    // fixing its width.
    EXPECT_GT(red, std::size_t(2 * radius));
    EXPECT_EQ(stray, 0u);
}

TEST_F(LocationIndicatorFrames, NoRadiusOrNoColourDrawsNothing) {
    // The location stays at its default (0, 0), the centre of the view, so a circle drawn by
    // mistake would be seen.
    struct Case {
        float radius;
        float fillAlpha, borderAlpha;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // A host without an accuracy fix may pass NaN; neither it nor an endless radius has a circle to draw.
    for (const Case c : {Case{0, 1, 1}, Case{40000, 0, 0}, Case{nan, 1, 1}, Case{inf, 1, 1}, Case{-inf, 1, 1}}) {
        LocationIndicatorLayer layer("me");
        layer.setAccuracyRadius(c.radius);
        layer.setAccuracyRadiusColor(Color{0, 0, c.fillAlpha, c.fillAlpha});
        layer.setAccuracyRadiusBorderColor(Color{c.borderAlpha, 0, 0, c.borderAlpha});
        RenderLocationIndicatorLayer render(layer.impl());
        EXPECT_EQ(matching(drawAlone(render), [](QRgb p) { return qAlpha(p) != 0; }), 0u) << c.radius;
        // The render layer ends with this iteration while the scene still holds its address.
        scene->selfDrawn.clear();
    }
}

}  // namespace

// A host without a fix yet passes an invalid coordinate (NaN): nothing is drawn until a valid one comes,
// and a fix lost later keeps the last position.
TEST_F(LocationIndicatorFrames, NoPositionYetDrawsNothingAndALostOneKeepsTheLast) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    LocationIndicatorLayer layer("me");
    layer.setAccuracyRadius(40000.0f);
    layer.setAccuracyRadiusColor(Color{0, 0, 1, 1});
    RenderLocationIndicatorLayer render(layer.impl());
    // One render layer serves all the calls, so what it remembers of earlier positions carries
    // over and the order of the checks below matters. The samples are 68 pixels apart and the disc
    // reaches about 33, so it can cover only one of them.
    const auto blueAt = [&](std::array<double, 3> location) {
        layer.setLocation(location);
        render.transitionWithImpl(layer.impl().shared(), style::TransitionParameters{0, {}});
        const QImage image = drawAlone(render);
        return std::array<bool, 2>{qBlue(image.pixel(128, 128)) == 255, qBlue(image.pixel(128, 60)) == 255};
    };
    EXPECT_EQ(blueAt({nan, nan, 0}), (std::array<bool, 2>{false, false}));
    // A latitude beyond the pole is as invalid as NaN.
    EXPECT_EQ(blueAt({91, 0, 0}), (std::array<bool, 2>{false, false}));
    // Latitude 0.75 lies 68 pixels above the centre at zoom 6.
    EXPECT_EQ(blueAt({0.75, 0, 0}), (std::array<bool, 2>{false, true}));
    // The same input as in the first check now gives the other answer, because a valid position
    // came in between.
    EXPECT_EQ(blueAt({nan, nan, 0}), (std::array<bool, 2>{false, true}));
    scene->selfDrawn.clear();
}
