// Custom layers as a host uses them through QVeldra::Map on a real OpenGL ES
// context: the host's drawing lands at its place in the layer stack, under the
// opaque layers above it, whatever GL state it leaves behind, at any pixel
// ratio, and a host may take its own layer out while it draws. The pictures are
// judged against QPainter drawing the same rectangles.
#include "continuous_map_fixture.hpp"

#include <vdr/gl/enums.hpp>

#include <QVeldra/map.hpp>
#include <QVeldra/settings.hpp>

#include <QColor>
#include <QImage>
#include <QOpenGLFramebufferObject>
#include <QPainter>
#include <QPolygonF>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using QVeldra::CustomLayerFrameParameters;
using QVeldra::Map;

// Counts the calls it gets and draws through the test's function.
struct Calls {
    int initialize = 0;
    int render = 0;
    int deinitialize = 0;
    int destroyed = 0;
    std::vector<CustomLayerFrameParameters> frames;
};

class Host final : public QVeldra::CustomLayerHostInterface {
public:
    Host(Calls& calls, std::function<void(const CustomLayerFrameParameters&)> draw)
        : calls(calls), draw(std::move(draw)) {}
    ~Host() override { ++calls.destroyed; }
    void initialize() override { ++calls.initialize; }
    void render(const CustomLayerFrameParameters& parameters) override {
        ++calls.render;
        calls.frames.push_back(parameters);
        draw(parameters);
    }
    void deinitialize() override { ++calls.deinitialize; }

private:
    Calls& calls;
    std::function<void(const CustomLayerFrameParameters&)> draw;
};

// White ground; an opaque blue square over the left half and a half-transparent
// green one over the top half.
const QString style = QStringLiteral(R"({"version": 8,
  "sources": {"s": {"type": "geojson", "data": {"type": "FeatureCollection", "features": [
    {"type": "Feature", "properties": {"k": "left"}, "geometry": {"type": "Polygon",
      "coordinates": [[[-40, -40], [0, -40], [0, 40], [-40, 40], [-40, -40]]]}},
    {"type": "Feature", "properties": {"k": "top"}, "geometry": {"type": "Polygon",
      "coordinates": [[[-40, 0], [40, 0], [40, 40], [-40, 40], [-40, 0]]]}}]}}},
  "layers": [
    {"id": "ground", "type": "background", "paint": {"background-color": "#ffffff"}},
    {"id": "left", "type": "fill", "source": "s", "filter": ["==", ["get", "k"], "left"],
     "paint": {"fill-color": "#0000ff", "fill-antialias": false}},
    {"id": "veil", "type": "fill", "source": "s", "filter": ["==", ["get", "k"], "top"],
     "paint": {"fill-color": "#00ff00", "fill-opacity": 0.5, "fill-antialias": false}}]})");

class CustomLayerFrame : public vdr::test::ContinuousMapFixture {
protected:
    void start(double pixelRatio, vdr::gl::GLuint target) {
        startMap(pixelRatio, target);
        map->setStyleJson(style);
        map->setCoordinateZoom({0, 0}, 3);
    }

    // A full-screen red rectangle, then every piece of GL state a careless host could leave behind.
    void drawRedAndMessUp() {
        fillRect(-1, -1, 1, 1, 0, QColor(255, 0, 0));
        const auto& f = gl();
        f.glEnable(GL_SCISSOR_TEST);
        f.glScissor(0, 0, 3, 3);
        f.glViewport(0, 0, 5, 5);
        f.glEnable(GL_BLEND);
        f.glBlendFunc(GL_ZERO, GL_ONE);
        f.glColorMask(GL_TRUE, GL_FALSE, GL_FALSE, GL_FALSE);
        f.glEnable(GL_DEPTH_TEST);
        f.glDepthFunc(GL_NEVER);
        f.glDepthMask(GL_TRUE);
        f.glEnable(GL_STENCIL_TEST);
        f.glStencilFunc(GL_NEVER, 1, 0xFF);
        f.glEnable(GL_CULL_FACE);
        f.glCullFace(GL_FRONT_AND_BACK);
        f.glActiveTexture(GL_TEXTURE5);
        f.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        f.glUseProgram(0);
    }

    // QPainter's picture of the style at the map's camera, with the host's red under "left", `scale` pixels a
    // map pixel; `red` leaves it out.
    QImage reference(double scale, bool red) const {
        QImage image(int(size.width * scale), int(size.height * scale), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.scale(scale, scale);
        painter.setPen(Qt::NoPen);
        const auto square = [&](double west, double south, double east, double north) {
            QPolygonF polygon;
            for (const auto& [lat, lng] : {std::pair{south, west}, {south, east}, {north, east}, {north, west}})
                polygon << map->pixelForCoordinate({lat, lng});
            return polygon;
        };
        if (red)
            painter.fillRect(QRectF(0, 0, size.width, size.height), QColor(255, 0, 0));
        painter.setBrush(QColor(0, 0, 255));
        painter.drawPolygon(square(-40, -40, 0, 40));
        painter.setOpacity(0.5);
        painter.setBrush(QColor(0, 255, 0));
        painter.drawPolygon(square(-40, 0, 40, 40));
        return image;
    }

    // Pixels where the two pictures differ by more than a rounding step, two pixels off every edge of the reference.
    static int differences(const QImage& frame, const QImage& expected) {
        int count = 0;
        for (int y = 2; y < expected.height() - 2; ++y) {
            for (int x = 2; x < expected.width() - 2; ++x) {
                bool edge = false;
                for (int d = -2; d <= 2 && !edge; ++d)
                    edge = expected.pixel(x + d, y) != expected.pixel(x, y) ||
                           expected.pixel(x, y + d) != expected.pixel(x, y);
                if (edge)
                    continue;
                const QRgb a = frame.pixel(x, y), b = expected.pixel(x, y);
                if (std::abs(qRed(a) - qRed(b)) > 3 || std::abs(qGreen(a) - qGreen(b)) > 3 ||
                    std::abs(qBlue(a) - qBlue(b)) > 3)
                    ++count;
            }
        }
        return count;
    }

    static QImage opaque(const QImage& image) { return image.convertToFormat(QImage::Format_RGB32); }

    // Hosts still alive at the end are told so when the renderer goes, after the test's body.
    Calls calls, lower, upper;
};

}  // namespace

// The host's red lies above the ground, hidden by the opaque square above it and
// veiled by the translucent one, frame after frame, though it leaves scissor,
// viewport, blending, masks, depth, stencil, culling and the framebuffer binding
// in a mess every time.
TEST_F(CustomLayerFrame, TheHostsDrawingSitsInTheLayerOrderWhateverStateItLeaves) {
    start(1, framebuffer());
    map->addCustomLayer("host", std::make_unique<Host>(calls, [this](const auto&) { drawRedAndMessUp(); }), "left");
    ASSERT_TRUE(rest());
    const QImage first = opaque(readPixels());
    save(first, "veldra_custom_layer_order");
    const QImage expected = reference(1, true);
    save(expected, "veldra_custom_layer_order_reference");
    EXPECT_EQ(differences(first, expected), 0);
    EXPECT_EQ(calls.initialize, 1);
    EXPECT_GE(calls.render, 1);
    ASSERT_FALSE(calls.frames.empty());
    EXPECT_EQ(calls.frames.back().width, size.width);
    EXPECT_EQ(calls.frames.back().height, size.height);
    EXPECT_NEAR(calls.frames.back().zoom, 3, 1e-9);

    // More frames over the state the host left: the same picture.
    for (int i = 0; i < 3; ++i) {
        map->triggerRepaint();
        ASSERT_TRUE(rest());
    }
    EXPECT_EQ(differences(opaque(readPixels()), expected), 0);

    // Taken out, the layer lets go of its host once and the red is gone.
    map->removeLayer("host");
    ASSERT_TRUE(rest());
    EXPECT_EQ(calls.deinitialize, 1);
    EXPECT_EQ(calls.destroyed, 1);
    EXPECT_EQ(differences(opaque(readPixels()), reference(1, false)), 0);
}

// At pixel ratio 2 the host is told the map's size in pixels of the map and
// draws over the whole framebuffer of twice that size, in its place.
TEST_F(CustomLayerFrame, AtPixelRatioTwoTheHostCoversTheWholeFramebuffer) {
    QOpenGLFramebufferObject target(QSize(size.width * 2, size.height * 2),
                                    QOpenGLFramebufferObject::CombinedDepthStencil);
    ASSERT_TRUE(target.isValid());
    start(2, target.handle());
    map->addCustomLayer("host", std::make_unique<Host>(calls, [this](const auto&) { drawRedAndMessUp(); }), "left");
    ASSERT_TRUE(rest());
    ASSERT_TRUE(rest());
    const QImage frame = opaque(target.toImage());
    save(frame, "veldra_custom_layer_ratio_2");
    ASSERT_EQ(frame.size(), QSize(size.width * 2, size.height * 2));
    EXPECT_EQ(differences(frame, reference(2, true)), 0);
    ASSERT_FALSE(calls.frames.empty());
    EXPECT_EQ(calls.frames.back().width, size.width);
    EXPECT_EQ(calls.frames.back().height, size.height);
}

// A host that removes its own layer from inside its render call: the frame
// ends, the host is deinitialized and deleted once, and later frames draw the
// style without it.
TEST_F(CustomLayerFrame, AHostMayRemoveItsLayerWhileItDraws) {
    start(1, framebuffer());
    map->addCustomLayer("host",
                        std::make_unique<Host>(calls,
                                               [this](const auto&) {
                                                   drawRedAndMessUp();
                                                   map->removeLayer("host");
                                               }),
                        "left");
    ASSERT_TRUE(rest());
    EXPECT_EQ(calls.render, 1);
    EXPECT_FALSE(map->layerExists("host"));
    EXPECT_EQ(calls.initialize, 1);
    EXPECT_EQ(calls.deinitialize, 1);
    EXPECT_EQ(calls.destroyed, 1);
    map->triggerRepaint();
    ASSERT_TRUE(rest());
    EXPECT_EQ(calls.render, 1);
    EXPECT_EQ(differences(opaque(readPixels()), reference(1, false)), 0);
}

// Two hosts, one under the squares and one over them, each drawing half of the
// view: the lower one's red shows only where no square covers it, the upper
// one's yellow covers everything on its half.
TEST_F(CustomLayerFrame, TwoHostsDrawInTheirOwnPlaces) {
    start(1, framebuffer());
    map->addCustomLayer("lower", std::make_unique<Host>(lower, [this](const auto&) { drawRedAndMessUp(); }), "left");
    map->addCustomLayer("upper", std::make_unique<Host>(
                                     upper, [this](const auto&) { fillRect(-1, -1, 1, 0, 0, QColor(255, 255, 0)); }));
    ASSERT_TRUE(rest());
    const QImage frame = opaque(readPixels());
    save(frame, "veldra_custom_layer_two_hosts");
    QImage expected = reference(1, true);
    QPainter(&expected).fillRect(QRectF(0, size.height / 2.0, size.width, size.height / 2.0), QColor(255, 255, 0));
    EXPECT_EQ(differences(frame, expected), 0);
    EXPECT_EQ(map->layerIds().indexOf("upper"), map->layerIds().size() - 1);
}
