// Labels through the whole renderer on OpenGL ES: a style with a GeoJSON point
// and line label, glyph ranges from an HTTP server on 127.0.0.1, and the pixels
// judged against the quads the layout and placement wrote into the buckets.
#include "support/coverage_masks.hpp"
#include "support/event_loop.hpp"
#include "support/file_contents.hpp"
#include "support/http_test_server.hpp"
#include "support/style_frame_fixture.hpp"
#include "support/symbol_screen_quads.hpp"

#include <vdr/gfx/drawable.hpp>
#include <vdr/layout/label_plane_projection.hpp>
#include <vdr/layout/placement_parameters.hpp>
#include <vdr/renderer/buckets/symbol_bucket.hpp>
#include <vdr/renderer/layers/render_symbol_layer.hpp>
#include <vdr/renderer/render_scene.hpp>
#include <vdr/renderer/renderer_observer.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/storage/client_options.hpp>
#include <vdr/storage/file_source_registry.hpp>
#include <vdr/style/style.hpp>
#include <vdr/style/style_impl.hpp>
#include <vdr/util/run_loop.hpp>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vdr;

using vdr::test::ScreenQuad;

// A test builds a style with styleWith, loads it, lets the frame settle and compares the pixels
// with the quads from textQuads or quadsOf. Those quads are computed from the scene and the camera
// state at the time of the call, so they must be taken before the state changes again.
class SymbolLayerFrames : public vdr::test::StyleFrameFixture {
protected:
    // Latitude 0, longitude 10, zoom 3: the features of most tests lie round this point. A test
    // that needs another view sets the state before it loads its style.
    SymbolLayerFrames() { state = camera(0, 10, 3); }

    void SetUp() override {
        StyleFrameFixture::SetUp();
        // A skip or fatal failure in the base's SetUp only returns from that function, so this one
        // has to stop by itself.
        if (IsSkipped() || HasFatalFailure())
            return;
        const std::string glyphs = std::string(VELDRA_FIXTURES) + "/../../examples/data/glyphs/DejaVu Sans Book/";
        const std::string sprites = std::string(VELDRA_FIXTURES) + "/../../examples/data/";
        // The two paths are captured by value because the handler is called after SetUp has
        // returned.
        server.setHandler([glyphs, sprites](const vdr::test::HttpTestServer::Request& request) {
            for (const char* range : {"0-255", "256-511"}) {
                // The request target is still percent-encoded, so the font's spaces are compared
                // as %20, while the directory on disk has real ones.
                if (request.target == std::string("/fonts/DejaVu%20Sans%20Book/") + range + ".pbf") {
                    vdr::test::HttpTestServer::Reply reply;
                    reply.body = vdr::test::fileContents(glyphs + range + ".pbf");
                    return reply;
                }
            }
            for (const char* name : {"sprite.json", "sprite.png"}) {
                if (request.target == std::string("/") + name) {
                    vdr::test::HttpTestServer::Reply reply;
                    reply.body = vdr::test::fileContents(sprites + name);
                    return reply;
                }
            }
            // Covers every other path, so a wrong font name, range or sprite name gets an error
            // reply instead of data.
            return vdr::test::HttpTestServer::status(404, "no such file");
        });
    }

    // Both arguments are pasted in as they are: features is a comma-separated list of GeoJSON
    // features, and layers must begin with a comma because it follows the background layer. The
    // white background is what lets the tests take any dark pixel as ink.
    std::string styleWith(const std::string& features, const std::string& layers) const {
        return R"({"version": 8, "glyphs": ")" + server.url("/fonts/{fontstack}/{range}.pbf") +
               R"(", "sources": {"labels": {"type": "geojson", "data": {"type": "FeatureCollection", "features": [)" +
               features +
               R"(]}}}, "layers": [{"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}})" +
               layers + "]}";
    }

    // The style with the example sprite sheet, which the server hands out beside the glyphs.
    std::string withSprite(std::string json) const {
        // Position 1 is just behind the opening brace. The inserted member ends with a comma, so
        // the object must already have another member, as the one from styleWith does.
        json.insert(1, R"("sprite": ")" + server.url("/sprite") + R"(", )");
        return json;
    }

    // The text quads of a layer's buckets on screen, as the symbol vertex stage places them.
    std::vector<ScreenQuad> textQuads(const std::string& layerId) const { return quadsOf(layerId, true); }

    // With text true it gives the glyph quads, with false the icon quads. Hidden labels are
    // included, with their visible flag off.
    std::vector<ScreenQuad> quadsOf(const std::string& layerId, bool text) const {
        return vdr::test::symbolScreenQuads(*realScene, layerId, state, text);
    }

    // White is 255 and black 0, so antialiased edges count once they are more than about a third
    // covered. A black label that fades in stays uncounted until it is about 37 percent opaque.
    static bool dark(const QImage& image, int x, int y) { return qGray(image.pixel(x, y)) < 160; }

    static bool inside(const std::vector<ScreenQuad>& quads, int x, int y, bool visibleOnly) {
        for (const ScreenQuad& q : quads) {
            // Lets the pixel's centre lie up to one pixel outside the quad, to allow for rounding
            // and soft edges. A quad from 10 to 20 takes the columns 9 to 20.
            if ((q.visible || !visibleOnly) && x + 1.5f >= q.x1 && x - 0.5f <= q.x2 && y + 1.5f >= q.y1 &&
                y - 0.5f <= q.y2)
                return true;
        }
        return false;
    }

    // Dark pixels outside every drawn quad.
    static int strayInk(const QImage& image, const std::vector<ScreenQuad>& quads) {
        // Only visible quads excuse ink, so the pixels of a label that should be hidden count as
        // stray, except where a drawn quad covers the same place.
        int stray = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                stray += dark(image, x, y) && !inside(quads, x, y, true) ? 1 : 0;
        }
        return stray;
    }

    static int inkIn(const QImage& image, const ScreenQuad& q) {
        int count = 0;
        // The limits are cut to the image, so pixel() is not asked for a place outside it, and a
        // quad beyond the right or lower edge gives 0. Unlike inside, there is no margin, and ink
        // of a neighbour within the quad counts too.
        for (int y = std::max(0, int(q.y1)); y <= std::min(image.height() - 1, int(q.y2)); ++y)
            for (int x = std::max(0, int(q.x1)); x <= std::min(image.width() - 1, int(q.x2)); ++x)
                count += dark(image, x, y) ? 1 : 0;
        return count;
    }

    vdr::test::HttpTestServer server;
    util::RunLoop loop{util::RunLoop::Type::Default};
};

// Two layout members without outer braces or a final comma, so a test can open the object before
// them and go on with a comma after them.
const std::string textLayout = R"("text-field": ["get", "name"], "text-font": ["DejaVu Sans Book"])";

TEST_F(SymbolLayerFrames, PointAndLineLabelsDrawWhereTheLayoutPlacedThem) {
    // The two filters send each geometry type to a layer of its own, so the quads of the two
    // labels can be fetched apart by layer id.
    style->loadJSON(styleWith(
        R"({"type": "Feature", "properties": {"name": "Veldra"}, "geometry": {"type": "Point", "coordinates": [10, 4]}},
           {"type": "Feature", "properties": {"name": "along the line"},
            "geometry": {"type": "LineString", "coordinates": [[1, -5], [19, -5]]}})",
        R"(, {"id": "points", "type": "symbol", "source": "labels", "filter": ["==", ["geometry-type"], "Point"],
              "layout": {)" +
            textLayout + R"(, "text-size": 24}}, {"id": "lines", "type": "symbol", "source": "labels",
              "filter": ["==", ["geometry-type"], "LineString"],
              "layout": {)" +
            textLayout + R"(, "text-size": 18, "symbol-placement": "line"}})"));
    // The glyphs arrive over HTTP and new labels fade in, so a frame read without settling could
    // lack letters or show them half transparent.
    ASSERT_TRUE(settle()) << "the frame never settled";
    const QImage image = readFrame();
    save(image, "veldra_symbol_labels");
    EXPECT_EQ(observer.resourceErrors, 0);
    ASSERT_GE(server.requests().size(), 1u);

    const auto points = textQuads("points");
    const auto lines = textQuads("lines");
    ASSERT_EQ(points.size(), 6u) << "one quad per letter of the point label";
    // The text has 12 letters and 2 spaces, and each repeat of the label along the line adds more,
    // hence a lower bound and not an exact number.
    ASSERT_GE(lines.size(), 12u) << "the line label's letters, its spaces included";
    std::vector<ScreenQuad> all = points;
    all.insert(all.end(), lines.begin(), lines.end());

    // Every pixel of ink lies in a drawn quad; every drawn letter has ink.
    int ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            ink += dark(image, x, y) ? 1 : 0;
    }
    // Takes the quads of both layers together; with one layer's quads alone the other label's ink
    // would count as stray.
    EXPECT_EQ(strayInk(image, all), 0) << "ink outside the placed glyph quads";
    EXPECT_GT(ink, 150);
    for (const ScreenQuad& q : points) {
        EXPECT_TRUE(q.visible);
        EXPECT_GT(inkIn(image, q), 4) << "an empty letter at " << q.x1 << "," << q.y1;
    }
    // The point label sits above the centre, the line label on its line below it.
    EXPECT_LT(points.front().y2, 128);
    // Screen y grows downwards and row 128 is the middle of the 256 pixel frame, so the point
    // label must end above it and the line label start well below.
    EXPECT_GT(lines.front().y1, 150);
    int drawnLineLetters = 0;
    for (const ScreenQuad& q : lines)
        drawnLineLetters += q.visible && inkIn(image, q) > 4 ? 1 : 0;
    // The spaces have quads but no ink, so 12 is the number of letters in one whole label.
    EXPECT_GE(drawnLineLetters, 12);
}

TEST_F(SymbolLayerFrames, AHiddenLabelFadesInOnceTheCameraMakesRoom) {
    // At this zoom the two points, two degrees of longitude apart, are closer than their labels
    // are wide, which forces the collision.
    state = camera(0, 0, 3);
    style->loadJSON(styleWith(
        R"({"type": "Feature", "properties": {"name": "Alpha"}, "geometry": {"type": "Point", "coordinates": [-1, 0]}},
           {"type": "Feature", "properties": {"name": "Bravo"}, "geometry": {"type": "Point", "coordinates": [1, 0]}})",
        R"(, {"id": "points", "type": "symbol", "source": "labels", "layout": {)" + textLayout +
            R"(, "text-size": 20}})"));
    ASSERT_TRUE(settle()) << "the frame never settled";
    const QImage crowded = readFrame();
    save(crowded, "veldra_symbol_crowded");
    const auto before = textQuads("points");
    ASSERT_EQ(before.size(), 10u);
    int shown = 0;
    for (const ScreenQuad& q : before)
        shown += q.visible ? 1 : 0;
    // Five letters per label, so five visible quads mean one whole label. The test has to stop
    // here if that fails, because the averages below assume five quads on each side.
    ASSERT_EQ(shown, 5) << "exactly one of the two overlapping labels is placed";
    // Alpha is centred left of the view's centre, Bravo right of it; two zoom levels on they stand apart.
    float hiddenX = 0;
    float shownX = 0;
    // The centre of a quad is half of x1 + x2, and a mean over five letters divides by 5 again,
    // hence the 10. The sums end up as the mean x of each label.
    for (const ScreenQuad& q : before)
        (q.visible ? shownX : hiddenX) += (q.x1 + q.x2) / 10;
    // Which of the two labels wins is left open; the test just remembers the side of the one that
    // lost.
    const bool hiddenLeft = hiddenX < shownX;

    EXPECT_EQ(strayInk(crowded, before), 0) << "ink of the hidden label";

    // Two zoom levels on, the labels stand apart: the hidden one fades in over the fade duration.
    state = camera(0, 0, 5);
    const auto start = std::chrono::steady_clock::now();
    // Two parallel lists: the ink of the formerly hidden label in each frame, and the seconds
    // since the camera change when it was measured.
    std::vector<int> hiddenInk;
    std::vector<double> at;
    // A limit of three seconds, so a fade that never ends fails the checks below instead of
    // hanging the test.
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(3000)) {
        // One frame at a time, since settling here would run past the fade that is to be observed.
        frame();
        const QImage image = readFrame();
        const auto quads = textQuads("points");
        int sum = 0;
        // The visible flag no longer tells the labels apart once both are placed, but the side
        // does: a quad that ends left of the middle belongs to the left label. The comparison with
        // hiddenLeft picks the left or the right quads as needed.
        for (const ScreenQuad& q : quads)
            if ((q.x2 < frameSize.width / 2.0f) == hiddenLeft)
                sum += inkIn(image, q);
        hiddenInk.push_back(sum);
        at.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // Leaves after the measurement is stored, so the last entry belongs to the finished frame
        // and can serve as the full amount of ink.
        if (observer.full && !observer.needsRepaint)
            break;
        // About one frame at 60 Hz, which gives a 300 ms fade time to show several steps.
        vdr::test::settle(16);
    }
    const QImage apart = readFrame();
    save(apart, "veldra_symbol_apart");
    // Fewer than three frames could not show a beginning, a middle and an end.
    ASSERT_GE(hiddenInk.size(), 3u);
    EXPECT_GT(hiddenInk.back(), 40) << "the label never appeared";
    EXPECT_LT(hiddenInk.front(), hiddenInk.back()) << "it appeared at once instead of fading in";
    // From its first faint pixels to (nearly) all of them takes about the 300 ms fade.
    std::optional<double> firstInk, fullInk;
    bool partial = false;
    // Full means nine tenths of the last value. With the ink 0, 60, 150, 200 the limit is 180: the
    // first ink is at index 1, the full ink at index 3, and 60 and 150 are the partial frames.
    for (std::size_t i = 0; i < hiddenInk.size(); ++i) {
        if (!firstInk && hiddenInk[i] > 0)
            firstInk = at[i];
        if (!fullInk && hiddenInk[i] >= hiddenInk.back() * 9 / 10)
            fullInk = at[i];
        partial = partial || (hiddenInk[i] > 0 && hiddenInk[i] < hiddenInk.back() * 9 / 10);
    }
    ASSERT_TRUE(firstInk && fullInk);
    EXPECT_TRUE(partial) << "no frame showed the label half faded";
    // The measured span is shorter than the fade, because the first faint steps are too light for
    // dark() and the end is taken at nine tenths. The upper limit leaves room for slow frames.
    EXPECT_GT(*fullInk - *firstInk, 0.1);
    EXPECT_LT(*fullInk - *firstInk, 1.0);
    const auto after = textQuads("points");
    for (const ScreenQuad& q : after)
        EXPECT_TRUE(q.visible);
}

// Overlapping labels draw from the top of the screen down, so the lower one covers the upper one;
// turning the map round turns the order round too.
TEST_F(SymbolLayerFrames, ABearingChangeResortsOverlappingLabels) {
    // Both labels have the same text and size, so neither has more pixels by itself and the
    // difference in the counts comes from the covering. Allowed overlap keeps the collision check
    // from hiding one of them.
    style->loadJSON(styleWith(
        R"({"type": "Feature", "properties": {"name": "HHHH", "color": "#ff0000"},
            "geometry": {"type": "Point", "coordinates": [10, 2]}},
           {"type": "Feature", "properties": {"name": "HHHH", "color": "#0000ff"},
            "geometry": {"type": "Point", "coordinates": [10, 1.7]}})",
        R"(, {"id": "points", "type": "symbol", "source": "labels", "layout": {)" + textLayout +
            R"(, "text-size": 30, "text-allow-overlap": true}, "paint": {"text-color": ["get", "color"]}})"));
    // Counts nearly pure colours alone; edge pixels blended with white or with the other label
    // count for neither.
    const auto count = [](const QImage& image) {
        int red = 0;
        int blue = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                red += c.red() > 200 && c.blue() < 60 && c.green() < 60 ? 1 : 0;
                blue += c.blue() > 200 && c.red() < 60 && c.green() < 60 ? 1 : 0;
            }
        }
        return std::pair<int, int>{red, blue};
    };
    ASSERT_TRUE(settle());
    const QImage north = readFrame();
    save(north, "veldra_symbol_sorted_north");
    const auto [redNorth, blueNorth] = count(north);
    EXPECT_GT(redNorth, 30);
    // The margin of 30 pixels keeps a few edge pixels from deciding the order.
    EXPECT_GT(blueNorth, redNorth + 30) << "the lower (blue) label must cover the upper one";

    // Half a turn, in radians. The style is not loaded again, so a changed order can only come
    // from sorting the existing labels for the new bearing.
    state.setBearing(3.14159265358979);
    ASSERT_TRUE(settle());
    const QImage south = readFrame();
    save(south, "veldra_symbol_sorted_south");
    const auto [redSouth, blueSouth] = count(south);
    EXPECT_GT(blueSouth, 30);
    EXPECT_GT(redSouth, blueSouth + 30) << "upside down the red label is the lower one and covers the blue";
}

// A still image places once, without fading: of two colliding labels only one is drawn.
TEST_F(SymbolLayerFrames, AStillImageHidesTheLabelThatCollides) {
    // Set before the style is loaded, so that the first placement already happens in still mode.
    mode = MapMode::Static;
    style->loadJSON(styleWith(
        R"({"type": "Feature", "properties": {"name": "Alpha"}, "geometry": {"type": "Point", "coordinates": [9, 0.5]}},
           {"type": "Feature", "properties": {"name": "Bravo"}, "geometry": {"type": "Point", "coordinates": [11, 0.5]}})",
        R"(, {"id": "points", "type": "symbol", "source": "labels", "layout": {)" + textLayout +
            R"(, "text-size": 20}})"));
    ASSERT_TRUE(settle());
    const QImage still = readFrame();
    save(still, "veldra_symbol_still");
    const auto quads = textQuads("points");
    ASSERT_EQ(quads.size(), 10u);
    std::size_t shown = 0;
    int ink[2] = {0, 0};
    for (const ScreenQuad& q : quads) {
        shown += q.visible ? 1 : 0;
        // Index 1 collects the ink in visible quads, index 0 that in hidden ones. The labels
        // overlap, so the hidden quads may hold ink of the visible label; strayInk is what judges
        // the hidden one.
        ink[q.visible ? 1 : 0] += inkIn(still, q);
    }
    EXPECT_EQ(shown, 5u) << "exactly one of the two labels";
    EXPECT_GT(ink[1], 40);
    EXPECT_EQ(strayInk(still, quads), 0) << "ink of the hidden label";
}

// A section that sets its own colour draws in it; the rest of the label keeps the layer's text colour.
TEST_F(SymbolLayerFrames, SectionColoursOverrideTheTextColour) {
    // The feature has no properties; the text and the red of its first section come from the
    // format expression, and the second section sets no colour and falls back to the layer's blue.
    style->loadJSON(
        styleWith(R"({"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": [10, 2]}})",
                  R"(, {"id": "points", "type": "symbol", "source": "labels",
              "layout": {"text-field": ["format", "HHH", {"text-color": "#ff0000"}, "HHH", {}],
                         "text-font": ["DejaVu Sans Book"], "text-size": 30},
              "paint": {"text-color": "#0000ff"}})"));
    ASSERT_TRUE(settle());
    const QImage image = readFrame();
    save(image, "veldra_symbol_sections");
    // The check for null comes first, and the cast holds because the style declares this layer as
    // a symbol layer.
    EXPECT_TRUE(
        realScene->getRenderLayer("points") &&
        static_cast<const RenderSymbolLayer*>(realScene->getRenderLayer("points"))->getHasFormatSectionOverrides());
    // The starting values -1 and the image width would pass the order check below even with no
    // coloured pixel at all, so the counts have to be checked as well.
    int red = 0, blue = 0, lastRed = -1, firstBlue = image.width();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60) {
                ++red;
                lastRed = std::max(lastRed, x);
            }
            if (c.blue() > 200 && c.green() < 60 && c.red() < 60) {
                ++blue;
                firstBlue = std::min(firstBlue, x);
            }
        }
    }
    EXPECT_GT(red, 60);
    EXPECT_GT(blue, 60);
    EXPECT_LT(lastRed, firstBlue) << "the red section comes first";
}

// Raster icons from a sprite sheet served over HTTP draw in their quads from the icon atlas.
TEST_F(SymbolLayerFrames, SpriteIconsDrawInTheirQuads) {
    // The layer has no text, so the quads must be fetched as icon quads, and the two points lie
    // far enough apart that a pixel belongs to one quad at most.
    const std::string json = withSprite(styleWith(
        R"({"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": [4, 2]}},
           {"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": [16, -3]}})",
        R"(, {"id": "pins", "type": "symbol", "source": "labels", "layout": {"icon-image": "dot"}})"));
    style->loadJSON(json);
    ASSERT_TRUE(settle());
    const QImage image = readFrame();
    save(image, "veldra_symbol_icons");
    const auto quads = quadsOf("pins", false);
    ASSERT_EQ(quads.size(), 2u);
    int outside = 0;
    std::vector<int> inQuad(quads.size(), 0);
    std::vector<double> sumX(quads.size(), 0), sumY(quads.size(), 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The dot's red, (200, 30, 40), over white.
            if (c.red() < 150 || c.green() > 120 || c.blue() > 120)
                continue;
            bool found = false;
            for (std::size_t i = 0; i < quads.size(); ++i) {
                // Wraps the single quad in a list to reuse the same margin of one pixel as for
                // text.
                if (inside({quads[i]}, x, y, true)) {
                    ++inQuad[i];
                    // Half a pixel is added because the quad's edges are measured at pixel
                    // borders, while x is the index of the pixel.
                    sumX[i] += x + 0.5;
                    sumY[i] += y + 0.5;
                    found = true;
                }
            }
            outside += found ? 0 : 1;
        }
    }
    EXPECT_EQ(outside, 0) << "icon pixels outside the icon quads";
    for (std::size_t i = 0; i < quads.size(); ++i) {
        const ScreenQuad& q = quads[i];
        EXPECT_TRUE(q.visible);
        // The 16 pixel sprite with its pixel of padding on each side, at icon size 1.
        EXPECT_NEAR(q.x2 - q.x1, 18, 0.5);
        EXPECT_NEAR(q.y2 - q.y1, 18, 0.5);
        // Has to stop the test when it fails, since the sums are divided by this count next.
        ASSERT_GT(inQuad[i], 50) << "the dot is drawn";
        // Compares the mean position of the red pixels with the middle of the quad, which would
        // show an icon drawn from a shifted place in the atlas even if it stayed inside its quad.
        EXPECT_NEAR(sumX[i] / inQuad[i], (q.x1 + q.x2) / 2, 1.0) << "the dot sits in the middle of its quad";
        EXPECT_NEAR(sumY[i] / inQuad[i], (q.y1 + q.y2) / 2, 1.0);
    }
}

// Pitched, point labels face the viewport and grow towards the camera; the line label lies on the map.
TEST_F(SymbolLayerFrames, PitchedLabelsDrawInTheirQuads) {
    // The pitch is given in radians, here about 0.785.
    state.setPitch(45 * M_PI / 180);
    style->loadJSON(styleWith(
        R"({"type": "Feature", "properties": {"name": "Near"}, "geometry": {"type": "Point", "coordinates": [10, -6]}},
           {"type": "Feature", "properties": {"name": "Far"}, "geometry": {"type": "Point", "coordinates": [10, 6]}},
           {"type": "Feature", "properties": {"name": "on the road"},
            "geometry": {"type": "LineString", "coordinates": [[1, -2], [19, -2]]}})",
        R"(, {"id": "points", "type": "symbol", "source": "labels", "filter": ["==", ["geometry-type"], "Point"],
              "layout": {)" +
            textLayout + R"(, "text-size": 20}}, {"id": "lines", "type": "symbol", "source": "labels",
              "filter": ["==", ["geometry-type"], "LineString"],
              "layout": {)" +
            textLayout + R"(, "text-size": 16, "symbol-placement": "line"}})"));
    ASSERT_TRUE(settle());
    const QImage image = readFrame();
    save(image, "veldra_symbol_pitched");
    const auto points = textQuads("points");
    const auto lines = textQuads("lines");
    // Four letters of one label and three of the other.
    ASSERT_EQ(points.size(), 7u);
    ASSERT_GE(lines.size(), 8u);
    std::vector<ScreenQuad> all = points;
    all.insert(all.end(), lines.begin(), lines.end());
    EXPECT_EQ(strayInk(image, all), 0) << "ink outside the placed glyph quads";
    for (const ScreenQuad& q : points) {
        EXPECT_TRUE(q.visible);
        EXPECT_GT(inkIn(image, q), 4);
    }
    // The near label, lower on the screen, is drawn larger than the far one.
    std::map<std::pair<std::size_t, std::size_t>, std::pair<float, float>> spans;
    for (const ScreenQuad& q : points) {
        // Bucket and instance together name one label. Its first letter starts the span with its
        // own top and bottom, and each further letter widens it.
        auto [it, added] = spans.try_emplace(std::pair{q.bucket, q.instance}, q.y1, q.y2);
        it->second = {std::min(it->second.first, q.y1), std::max(it->second.second, q.y2)};
    }
    ASSERT_EQ(spans.size(), 2u);
    auto far = spans.begin()->second;
    auto near = std::next(spans.begin())->second;
    // The order of the map says nothing about distance, so the label that starts higher on the
    // screen is taken as the far one.
    if (far.first > near.first)
        std::swap(far, near);
    // Both words start with a capital and have no descender, so their heights compare fairly; the
    // near one must be more than a tenth taller.
    EXPECT_GT(near.second - near.first, (far.second - far.first) * 1.1f);
    int drawnLineLetters = 0;
    for (const ScreenQuad& q : lines)
        drawnLineLetters += q.visible && inkIn(image, q) > 3 ? 1 : 0;
    // The text has nine letters besides its spaces, so one thin or flattened letter may fall
    // short.
    EXPECT_GE(drawnLineLetters, 8);
}

// The pixels of the example sprite's red dot over white.
bool spriteRed(QRgb p) {
    // The dot's (200, 30, 40) passes, white fails on green and blue, and black letters fail on
    // red.
    return qRed(p) > 150 && qGreen(p) < 120 && qBlue(p) < 120;
}
// The dot's red has a grey value of 90, below the limit, so it must be excluded by name or the
// icon would count as a letter.
bool ink(QRgb p) {
    return qGray(p) < 128 && !spriteRed(p);
}

// The letters of a label in DejaVu Sans as the glyph ranges were made: Qt's outline at the 24 pixel em,
// inside a border of 3 pixels, drawn into the letter's quad.
void paintGlyph(QPainter& painter, const QRawFont& font, QChar letter, const ScreenQuad& q, double fontScale) {
    const auto indexes = font.glyphIndexesForString(QString(letter));
    // An ASSERT returns from this function alone, so after a failure the caller goes on with the
    // next quad.
    ASSERT_EQ(indexes.size(), 1);
    const QPainterPath path = font.pathForGlyph(indexes[0]);
    const QRectF bounds = path.boundingRect();
    // Rounds the outline's box outwards to whole pixels at the 24 pixel em, which is the size of
    // the glyph's bitmap without its border.
    const double left = std::floor(bounds.left());
    const double top = std::floor(bounds.top());
    const double width = std::ceil(bounds.right()) - left;
    const double height = std::ceil(bounds.bottom()) - top;
    // Whatever padding the atlas adds lies evenly round the bordered glyph.
    const double padX = ((q.x2 - q.x1) / fontScale - width - 6) / 2;
    // The quad's height in glyph pixels less the bitmap and the two borders of 3 is the padding on
    // both sides. At scale 1.5 a quad 39 high is 26 glyph pixels; with a bitmap 18 high that
    // leaves 2, so 1 on each side.
    const double padY = ((q.y2 - q.y1) / fontScale - height - 6) / 2;
    painter.save();
    // Puts the outline's top left corner behind padding and border. Subtracting left and top is
    // needed because an outline starts at its own offset from the glyph origin, with top usually
    // negative above the baseline.
    painter.translate(q.x1 + (padX + 3 - left) * fontScale, q.y1 + (padY + 3 - top) * fontScale);
    painter.scale(fontScale, fontScale);
    painter.fillPath(path, Qt::black);
    painter.restore();
}

// An image inside a label's text draws with the glyphs in the label's one text drawable (the text-and-icon
// program): the icon from the icon atlas, the letters from the glyph atlas, each like QPainter in its quad.
TEST_F(SymbolLayerFrames, AnImageInTheTextDrawsWithItsGlyphs) {
    const std::string json = withSprite(
        styleWith(R"({"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": [10, 0]}})",
                  R"(, {"id": "points", "type": "symbol", "source": "labels",
              "layout": {"text-field": ["format", "HE", {}, ["image", "dot"], {}, "HE", {}],
                         "text-font": ["DejaVu Sans Book"], "text-size": 36}})"));
    style->loadJSON(json);
    ASSERT_TRUE(settle());
    const QImage image = readFrame();
    save(image, "veldra_symbol_text_and_icon");

    const RenderLayer* layer = realScene->getRenderLayer("points");
    ASSERT_TRUE(layer);
    // Exactly one bucket, so taking the front one below covers the whole layer.
    ASSERT_EQ(layer->getPlacementData().placementData.size(), 1u);
    const auto& bucket = static_cast<const SymbolBucket&>(*layer->getPlacementData().placementData.front().bucket);
    EXPECT_TRUE(bucket.flag(SymbolBucket::IconsInText));
    EXPECT_TRUE(bucket.icon.segments.empty()) << "the image is part of the text";
    std::set<std::string> names;
    // A set, so drawables that share a name count once. The expectation then says that no drawable
    // of another name, such as one for separate icons, exists.
    static_cast<TileLayerGroup&>(*layer->getLayerGroup()).visitDrawables([&](gfx::Drawable& d) {
        names.insert(d.getName());
    });
    EXPECT_EQ(names, (std::set<std::string>{"points/fill"}));

    const auto quads = textQuads("points");
    // Two letters, the image and two letters again, in this order; the painting below hands out
    // its letters by it.
    ASSERT_EQ(quads.size(), 5u);
    QImage expected(image.size(), QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::white);
    QFont qfont(QStringLiteral("DejaVu Sans"));
    qfont.setStyleName(QStringLiteral("Book"));
    qfont.setPixelSize(24);
    // Qt may silently pick another font when this one is not installed, so the family name is
    // checked afterwards; other outlines would make the comparison meaningless.
    const QRawFont font = QRawFont::fromFont(qfont);
    ASSERT_TRUE(font.isValid());
    ASSERT_EQ(font.familyName(), QStringLiteral("DejaVu Sans"));
    // The dot is the top left 16 by 16 pixels of the sheet. If the file cannot be read the copy is
    // null as well, so the one check below covers both.
    const QImage dot = QImage(QString::fromStdString(std::string(VELDRA_FIXTURES) + "/../../examples/data/sprite.png"))
                           .copy(0, 0, 16, 16);
    ASSERT_FALSE(dot.isNull());
    // The label's 36 pixels over the 24 pixel em of the glyphs.
    const double fontScale = 36.0 / 24.0;
    {
        // The block ends the painter before the image is saved and compared.
        QPainter painter(&expected);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QString letters = QStringLiteral("HEHE");
        int letter = 0;
        int icons = 0;
        for (const ScreenQuad& q : quads) {
            EXPECT_TRUE(q.visible);
            // Quads marked sdf are letters and take the next one of HEHE; the bounds check stops
            // the test if there are more of them than expected.
            if (q.sdf) {
                ASSERT_LT(letter, letters.size());
                paintGlyph(painter, font, letters[letter++], q, fontScale);
                continue;
            }
            // The image with its pixel of padding on each side.
            const double k = (q.x2 - q.x1) / 18.0;
            painter.drawImage(QRectF(q.x1 + k, q.y1 + k, 16 * k, 16 * k), dot);
            ++icons;
        }
        EXPECT_EQ(icons, 1);
        // Both counters must come out exact, or a missing letter would show up just as a somewhat
        // lower overlap.
        EXPECT_EQ(letter, 4);
    }
    save(expected, "veldra_symbol_text_and_icon_expected");
    // Icon and letters are judged apart, each with its own mask, so a good match of one cannot
    // hide a bad match of the other.
    EXPECT_GE(vdr::test::maskIntersectionOverUnion(image, expected, spriteRed, spriteRed), 0.85) << "the icon";
    EXPECT_GE(vdr::test::maskIntersectionOverUnion(image, expected, ink, ink), 0.8) << "the letters";
    // The judge tells the letters from the same letters one pixel over.
    QImage shifted = expected.copy(-1, 0, expected.width(), expected.height());
    // The copy provides size and format; the white fill clears its content, so column 0 stays
    // white once the picture is drawn one pixel to the right.
    shifted.fill(Qt::white);
    {
        QPainter painter(&shifted);
        painter.drawImage(1, 0, expected);
    }
    // The same limit that the real letters had to reach, so a shift of a single pixel would have
    // failed the check above.
    EXPECT_LT(vdr::test::maskIntersectionOverUnion(shifted, expected, ink, ink), 0.8);
}

}  // namespace

TEST_F(SymbolLayerFrames, ALabelOffsetFarOffTheFrameDrawsNothingNearItsAnchor) {
    // 86 em at 24 pixels lie 2064 pixels right of the anchor, far off the 256 pixel frame.
    style->loadJSON(styleWith(
        R"({"type": "Feature", "properties": {"name": "Far"}, "geometry": {"type": "Point", "coordinates": [10, 4]}},
           {"type": "Feature", "properties": {"name": "Near"}, "geometry": {"type": "Point", "coordinates": [10, -4]}})",
        R"(, {"id": "points", "type": "symbol", "source": "labels", "layout": {)" + textLayout +
            R"(, "text-size": 24, "text-allow-overlap": true,
              "text-offset": ["case", ["==", ["get", "name"], "Far"], ["literal", [86, 0]], ["literal", [0, 0]]]}})"));
    // Overlap is allowed in this style, so the far label cannot vanish through a collision with
    // the near one.
    ASSERT_TRUE(settle()) << "the frame never settled";
    const QImage image = readFrame();
    save(image, "veldra_symbol_far_offset");
    // The far label's anchor is at latitude 4 in the upper half, the near one at -4 in the lower
    // half, so the halves separate their ink.
    int above = 0, below = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            (y < image.height() / 2 ? above : below) += dark(image, x, y) ? 1 : 0;
    }
    EXPECT_EQ(above, 0) << "ink of the far label by its anchor";
    // Shows that labels were drawn at all; an empty frame would also have no ink in the upper
    // half.
    EXPECT_GT(below, 100) << "the near label";
}
