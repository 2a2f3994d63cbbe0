#include "support/event_loop.hpp"
#include "support/scene_frame.hpp"

#include <vdr/style/conversion/geojson.hpp>
#include <vdr/style/conversion/json_document.hpp>
#include <vdr/style/layers/generated/background_layer.hpp>
#include <vdr/style/layers/generated/circle_layer.hpp>
#include <vdr/style/layers/generated/fill_extrusion_layer.hpp>
#include <vdr/style/layers/generated/fill_layer.hpp>
#include <vdr/style/layers/generated/line_layer.hpp>
#include <vdr/style/sources/geojson_source.hpp>
#include <vdr/style/sources/geojson_source_options.hpp>
#include <vdr/util/string.hpp>

#include <gtest/gtest.h>
#include <QImage>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

// Paint values that change over time and over zoom, judged on the pixels of real frames against the blend
// and interpolation formulas worked out here in doubles.

namespace vdr {
namespace {

using Rgb = std::array<double, 3>;
constexpr std::int64_t ms = 1000000;

// The transition ease, a Bezier curve with control points (0, 0) and (0.25, 1), solved to full precision.
double ease(double x) {
    double lo = 0, hi = 1;
    for (int i = 0; i < 60; ++i) {
        const double t = (lo + hi) / 2;
        const double sx = 0.75 * t * t + 0.25 * t * t * t;
        (sx < x ? lo : hi) = t;
    }
    const double t = (lo + hi) / 2;
    return t * t * (3 - 2 * t);
}

Rgb mix(const Rgb& a, const Rgb& b, double e) {
    return {a[0] + (b[0] - a[0]) * e, a[1] + (b[1] - a[1]) * e, a[2] + (b[2] - a[2]) * e};
}

constexpr Rgb red{255, 0, 0};
constexpr Rgb blue{0, 0, 255};
constexpr Rgb green{0, 255, 0};
constexpr Rgb black{0, 0, 0};
constexpr Rgb white{255, 255, 255};

// The features' own values, for data-driven colours: ["rgb", r, 0, b].
constexpr double featureR = 200;
constexpr double featureB = 120;

class PaintFrames : public test::SceneFrameFixture {
public:
    enum class Kind { Fill, Circle, Line, Background, Extrusion, Overlay, FillOverLine };

protected:
    void SetUp() override {
        SceneFrameFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        background.setBackgroundColor(Color{0, 0, 0, 1});
        set(fill, "fill-color", R"("red")");
        set(fill, "fill-antialias", "false");
        set(circle, "circle-radius", "40");
        set(circle, "circle-color", R"("red")");
        set(circle, "circle-blur", "0");
        set(line, "line-width", "30");
        set(line, "line-color", R"("red")");
        style::conversion::ConversionError error;
        auto polygon = style::conversion::parseGeoJSON(
            R"({"type": "FeatureCollection", "features": [
                {"type": "Feature", "properties": {"r": 200, "b": 120},
                 "geometry": {"type": "Polygon", "coordinates": [[[-80, -60], [80, -60], [80, 60], [-80, 60], [-80, -60]]]}}]})",
            error);
        ASSERT_TRUE(polygon) << error.message;
        area.setGeoJSON(*polygon);
        auto point = style::conversion::parseGeoJSON(
            R"({"type": "Feature", "properties": {"r": 200, "b": 120}, "geometry": {"type": "Point", "coordinates": [0, 0]}})",
            error);
        ASSERT_TRUE(point) << error.message;
        dot.setGeoJSON(*point);
        auto path = style::conversion::parseGeoJSON(
            R"({"type": "Feature", "properties": {"r": 200, "b": 120},
                "geometry": {"type": "LineString", "coordinates": [[-80, 0], [80, 0]]}})",
            error);
        ASSERT_TRUE(path) << error.message;
        road.setGeoJSON(*path);
    }

    static void set(style::Layer& layer, const std::string& name, const std::string& json) {
        style::conversion::ConversionError error;
        bool parsed = false;
        style::conversion::withJsonDocument(json, error, [&](const style::conversion::ConvertibleValue& value) {
            parsed = true;
            const auto failed = layer.setProperty(name, value);
            EXPECT_FALSE(failed) << name << " " << json << ": " << (failed ? failed->message : "");
        });
        EXPECT_TRUE(parsed) << json << ": " << error.message;
    }

    std::vector<Immutable<style::Layer::Impl>> layers() const {
        switch (kind) {
            case Kind::Fill:
                return {background.impl(), fill.impl()};
            case Kind::Circle:
                return {background.impl(), circle.impl()};
            case Kind::Line:
                return {background.impl(), line.impl()};
            case Kind::Background:
                return {background.impl()};
            case Kind::Extrusion:
                return {background.impl(), extrusion.impl()};
            case Kind::Overlay:
                return {fill.impl(), background.impl()};
            case Kind::FillOverLine:
                return {background.impl(), line.impl(), fill.impl()};
        }
        return {};
    }

    // One frame at the time point (nanoseconds) and zoom; the centre pixel's colour.
    Rgb frameAt(std::int64_t at, double zoom) {
        time = at - 16 * ms;
        styleFrame(layers(), {area.impl(), dot.impl(), road.impl()}, {}, {0, 0}, zoom);
        const QImage image = readFrame().convertToFormat(QImage::Format_ARGB32);
        last = image;
        const QRgb p = image.pixel(128, 128);
        return {double(qRed(p)), double(qGreen(p)), double(qBlue(p))};
    }

    // Frames, the clock moving on, until the tiles for the zoom are in and a frame is drawn whole.
    void load(double zoom) {
        observer.full = false;
        for (int i = 0; i < 300 && !observer.full; ++i) {
            frameAt(clock += 16 * ms, zoom);
            if (!observer.full)
                test::settle(10);
        }
        ASSERT_TRUE(observer.full) << "the tiles never loaded at zoom " << zoom;
    }

    static void expectNear(const Rgb& got, const Rgb& want, const std::string& where, double tolerance = 2.5) {
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got[c], want[c], tolerance)
                << where << " channel " << c << ": got (" << got[0] << ", " << got[1] << ", " << got[2] << "), want ("
                << want[0] << ", " << want[1] << ", " << want[2] << ")";
    }

    // A layer of colour over on one of colour under, its opacity going from 1 to 0.4 over 1000 ms
    // from the start: the frames at five times along, at zoom 2.
    void expectOpacityFallingFromOne(std::int64_t start, const Rgb& under, const Rgb& over) {
        for (const int after : {0, 250, 500, 1000, 1200}) {
            const double opacity = 1 - 0.6 * ease(std::min(1.0, after / 1000.0));
            expectNear(frameAt(start + after * ms, 2), mix(under, over, opacity),
                       std::to_string(after) + " ms after the change");
        }
    }

    Kind kind = Kind::Fill;
    std::int64_t clock = 1000 * ms;
    QImage last;
    style::BackgroundLayer background{"bg"};
    style::FillLayer fill{"fill", "area"};
    style::CircleLayer circle{"circle", "dot"};
    style::LineLayer line{"line", "road"};
    style::FillExtrusionLayer extrusion{"extrusion", "area"};
    style::GeoJSONSource area{"area", style::GeoJSONSourceOptions::defaultOptions()};
    style::GeoJSONSource dot{"dot", style::GeoJSONSourceOptions::defaultOptions()};
    style::GeoJSONSource road{"road", style::GeoJSONSourceOptions::defaultOptions()};
};

struct TransitionCase {
    const char* name;
    PaintFrames::Kind kind;
    const char* property;
    const char* from;
    const char* to;
    Rgb fromPixel;
    Rgb toPixel;
};

// Colours and opacities over black: the centre pixel is linear in the value, so it blends as the value does.
TEST_F(PaintFrames, ColourAndOpacityChangesFollowTheEaseOverTheirDuration) {
    const std::vector<TransitionCase> cases = {
        // An unset colour is the default black.
        {"fill colour to its default", Kind::Fill, "fill-color", R"("blue")", "null", blue, black},
        {"fill colour", Kind::Fill, "fill-color", R"("red")", R"("blue")", red, blue},
        {"fill opacity", Kind::Fill, "fill-opacity", "1", "0.2", red, mix(black, red, 0.2)},
        {"circle colour", Kind::Circle, "circle-color", R"("red")", R"("#00ff00")", red, green},
        {"circle opacity", Kind::Circle, "circle-opacity", "0.3", "1", mix(black, red, 0.3), red},
        {"line colour", Kind::Line, "line-color", R"("red")", R"("blue")", red, blue},
        {"line opacity", Kind::Line, "line-opacity", "1", "0", red, black},
        {"background colour", Kind::Background, "background-color", R"("red")", R"("blue")", red, blue},
        // Colours blend premultiplied: over black the pixel is the premultiplied colour.
        {"translucent fill colour", Kind::Fill, "fill-color", R"c("rgba(255, 0, 0, 0.5)")c",
         R"c("rgba(0, 0, 255, 1)")c", mix(black, red, 0.5), blue},
        {"translucent circle colour", Kind::Circle, "circle-color", R"c("rgba(0, 0, 255, 1)")c",
         R"c("rgba(0, 255, 0, 0.25)")c", blue, mix(black, green, 0.25)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kind = c.kind;
        style::Layer& layer = kind == Kind::Fill         ? static_cast<style::Layer&>(fill)
                              : kind == Kind::Circle     ? static_cast<style::Layer&>(circle)
                              : kind == Kind::Background ? static_cast<style::Layer&>(background)
                                                         : static_cast<style::Layer&>(line);
        // Back to opaque red at once, whatever the case before left.
        const std::string prefix = kind == Kind::Fill         ? "fill"
                                   : kind == Kind::Circle     ? "circle"
                                   : kind == Kind::Background ? "background"
                                                              : "line";
        for (const char* suffix : {"-color", "-opacity"}) {
            set(layer, prefix + suffix + "-transition", R"({"duration": 0})");
            set(layer, prefix + suffix, std::string(suffix) == "-color" ? R"("red")" : "1");
        }
        set(layer, c.property, c.from);
        load(2);
        expectNear(frameAt(clock += 16 * ms, 2), c.fromPixel, "before the change");

        set(layer, c.property + std::string("-transition"), R"({"duration": 1000, "delay": 0})");
        set(layer, c.property, c.to);
        const std::int64_t start = clock += 16 * ms;
        for (const int after : {0, 100, 250, 500, 750, 990, 1000, 1300}) {
            const double x = std::min(1.0, after / 1000.0);
            expectNear(frameAt(start + after * ms, 2), mix(c.fromPixel, c.toPixel, ease(x)),
                       std::to_string(after) + " ms after the change");
            if (after == 500)
                save(last, std::string("veldra_paint_transition_") + c.property);
            if (after < 1000) {
                EXPECT_TRUE(observer.needsRepaint) << "the renderer must ask for the next frame, " << after << " ms";
            }
        }
        clock = start + 1300 * ms;
        set(background, "background-color-transition", R"({"duration": 0})");
        set(background, "background-color", R"("black")");
    }
}

// A delay holds the old value; a second change halfway blends from the running blend, not from either target.
TEST_F(PaintFrames, ADelayedTransitionRetargetedMidwayBlendsFromTheRunningBlend) {
    load(2);
    expectNear(frameAt(clock += 16 * ms, 2), red, "settled");
    set(fill, "fill-color-transition", R"({"duration": 1000, "delay": 200})");
    set(fill, "fill-color", R"("blue")");
    const std::int64_t start = clock += 16 * ms;
    expectNear(frameAt(start, 2), red, "at the change");
    expectNear(frameAt(start + 150 * ms, 2), red, "within the delay");
    expectNear(frameAt(start + 700 * ms, 2), mix(red, blue, ease(0.5)), "halfway");

    set(fill, "fill-color-transition", R"({"duration": 400})");
    set(fill, "fill-color", R"("#00ff00")");
    const std::int64_t second = start + 700 * ms;
    expectNear(frameAt(second, 2), mix(red, blue, ease(0.5)), "at the second change");
    for (const int after : {100, 300}) {
        const Rgb running = mix(red, blue, ease((700 + after - 200) / 1000.0));
        expectNear(frameAt(second + after * ms, 2), mix(running, green, ease(after / 400.0)),
                   std::to_string(after) + " ms after the second change");
    }
    expectNear(frameAt(second + 400 * ms, 2), green, "at the second end");
    expectNear(frameAt(second + 800 * ms, 2), green, "past both ends");
}

// The style's transition applies to properties without their own; a property's own delay keeps the style's duration.
TEST_F(PaintFrames, TheStylesTransitionMergesWithAPropertysOwn) {
    transitionDefaults.duration = 500 * ms;
    load(2);
    set(fill, "fill-color", R"("blue")");
    std::int64_t start = clock += 16 * ms;
    expectNear(frameAt(start, 2), red, "at the change");
    expectNear(frameAt(start + 250 * ms, 2), mix(red, blue, ease(0.5)), "halfway through the style's duration");
    expectNear(frameAt(start + 500 * ms, 2), blue, "at the end of the style's duration");

    set(fill, "fill-color-transition", R"({"delay": 100})");
    set(fill, "fill-color", R"("red")");
    start += 600 * ms;
    expectNear(frameAt(start, 2), blue, "at the second change");
    expectNear(frameAt(start + 50 * ms, 2), blue, "within the property's delay");
    expectNear(frameAt(start + 200 * ms, 2), mix(blue, red, ease(0.2)), "a fifth through");
    expectNear(frameAt(start + 600 * ms, 2), red, "at the end");

    set(fill, "fill-color-transition", R"({"duration": 0})");
    set(fill, "fill-color", R"("blue")");
    start += 700 * ms;
    expectNear(frameAt(start, 2), blue, "a zero duration of its own changes at once");
}

struct ZoomCase {
    const char* name;
    const char* color;
    std::function<Rgb(double zoom)> expected;
};

// A camera moving across the stops of a zoom curve: the colour of every frame against the curve.
TEST_F(PaintFrames, ZoomCurvesGiveTheirValueAtEveryFractionalZoom) {
    const auto linear = [](double z0, double z1, double z) { return std::clamp((z - z0) / (z1 - z0), 0.0, 1.0); };
    const auto exponential = [](double base, double z0, double z1, double z) {
        if (z <= z0)
            return 0.0;
        if (z >= z1)
            return 1.0;
        return (std::pow(base, z - z0) - 1) / (std::pow(base, z1 - z0) - 1);
    };
    const Rgb feature{featureR, 0, featureB};
    const Rgb featureRed{featureR, 0, 0};
    const Rgb featureBlue{0, 0, featureB};
    const std::vector<ZoomCase> cases = {
        {"linear", R"(["interpolate", ["linear"], ["zoom"], 1, "red", 3, "blue"])",
         [&](double z) { return mix(red, blue, linear(1, 3, z)); }},
        {"exponential", R"(["interpolate", ["exponential", 2], ["zoom"], 1, "red", 3, "blue"])",
         [&](double z) { return mix(red, blue, exponential(2, 1, 3, z)); }},
        {"three stops", R"(["interpolate", ["linear"], ["zoom"], 1, "red", 2, "#00ff00", 4, "blue"])",
         [&](double z) { return z < 2 ? mix(red, green, linear(1, 2, z)) : mix(green, blue, linear(2, 4, z)); }},
        {"step", R"(["step", ["zoom"], "red", 2, "#00ff00", 3, "blue"])",
         [&](double z) { return z < 2   ? red
                                : z < 3 ? green
                                        : blue; }},
        {"data and zoom",
         R"(["interpolate", ["linear"], ["zoom"], 1, ["rgb", ["get", "r"], 0, 0], 3, ["rgb", 0, 0, ["get", "b"]]])",
         [&](double z) { return mix(featureRed, featureBlue, linear(1, 3, z)); }},
        {"data and zoom, exponential",
         R"(["interpolate", ["exponential", 3], ["zoom"], 1, ["rgb", ["get", "r"], 0, 0], 3, ["rgb", 0, 0, ["get", "b"]]])",
         [&](double z) { return mix(featureRed, featureBlue, exponential(3, 1, 3, z)); }},
        {"data step", R"(["step", ["zoom"], ["rgb", ["get", "r"], 0, 0], 2, ["rgb", 0, 0, ["get", "b"]], 3, "white"])",
         [&](double z) { return z < 2   ? featureRed
                                : z < 3 ? featureBlue
                                        : white; }},
        {"data only", R"(["rgb", ["get", "r"], 0, ["get", "b"]])", [&](double) { return feature; }},
        {"data and zoom, three stops",
         R"(["interpolate", ["linear"], ["zoom"], 1, ["rgb", ["get", "r"], 0, 0], 2, ["rgb", 0, ["get", "b"], 0], 4, ["rgb", 0, 0, ["get", "b"]]])",
         [&](double z) {
             const Rgb featureGreen{0, featureB, 0};
             return z < 2 ? mix(featureRed, featureGreen, linear(1, 2, z))
                          : mix(featureGreen, featureBlue, linear(2, 4, z));
         }},
    };
    // Opacities of red over black, by zoom alone and by data and zoom.
    const std::vector<ZoomCase> opacities = {
        {"opacity by zoom", R"(["interpolate", ["linear"], ["zoom"], 1, 1, 3, 0.2])",
         [&](double z) { return mix(red, mix(black, red, 0.2), linear(1, 3, z)); }},
        {"opacity by data and zoom", R"(["interpolate", ["linear"], ["zoom"], 1, ["/", ["get", "b"], 255], 3, 1])",
         [&](double z) { return mix(mix(black, red, featureB / 255), red, linear(1, 3, z)); }},
        {"opacity step by data and zoom", R"(["step", ["zoom"], ["/", ["get", "b"], 255], 2, 0.1, 3, 1])",
         [&](double z) {
             return mix(black, red, z < 2 ? featureB / 255 : z < 3 ? 0.1 : 1.0);
         }},
    };
    const std::vector<double> zooms = {0.5, 1, 1.25, 1.5, 1.999, 2, 2.4, 2.75, 2.999, 3, 3.5, 4, 3.25, 2.5, 1.75, 1.1};
    for (const auto& kindUnderTest : {Kind::Fill, Kind::Circle, Kind::Line}) {
        kind = kindUnderTest;
        const char* property = kind == Kind::Fill ? "fill-color" : kind == Kind::Circle ? "circle-color" : "line-color";
        style::Layer& layer = kind == Kind::Fill     ? static_cast<style::Layer&>(fill)
                              : kind == Kind::Circle ? static_cast<style::Layer&>(circle)
                                                     : static_cast<style::Layer&>(line);
        const std::string opacity = kind == Kind::Fill     ? "fill-opacity"
                                    : kind == Kind::Circle ? "circle-opacity"
                                                           : "line-opacity";
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(property) + " " + c.name);
            set(layer, property, c.color);
            for (const double z : zooms) {
                load(z);
                expectNear(frameAt(clock += 16 * ms, z), c.expected(z), "zoom " + std::to_string(z));
            }
        }
        set(layer, property, R"("red")");
        for (const auto& c : opacities) {
            SCOPED_TRACE(opacity + " " + c.name);
            set(layer, opacity, c.color);
            for (const double z : zooms) {
                load(z);
                expectNear(frameAt(clock += 16 * ms, z), c.expected(z), "zoom " + std::to_string(z));
            }
        }
        set(layer, opacity, "1");
    }
}

// Values that need the feature never blend; values that need only the zoom blend as evaluated at the frame's zoom.
TEST_F(PaintFrames, DataDrivenTargetsShowAtOnceAndZoomDrivenOnesBlend) {
    set(fill, "fill-color-transition", R"({"duration": 1000})");
    load(2);
    set(fill, "fill-color", R"(["rgb", ["get", "r"], 0, ["get", "b"]])");
    std::int64_t start = clock;
    // The colours move into the tiles' vertices, so the tiles are laid out again first.
    load(2);
    ASSERT_LT(clock - start, 500 * ms) << "the layout took too many frames to judge the transition";
    const Rgb feature{featureR, 0, featureB};
    expectNear(frameAt(clock += 16 * ms, 2), feature, "a data-driven target within the duration");
    expectNear(frameAt(start + 900 * ms, 2), feature, "a data-driven target later");

    clock = start + 1100 * ms;
    set(fill, "fill-color", R"(["interpolate", ["linear"], ["zoom"], 1, "red", 3, "blue"])");
    load(2);
    expectNear(frameAt(clock += 16 * ms, 2), mix(red, blue, 0.5), "a zoom-driven target after a data-driven value");

    start = clock + 1100 * ms;
    frameAt(start, 2);
    set(fill, "fill-color", R"("#00ff00")");
    start += 16 * ms;
    frameAt(start, 2);
    expectNear(frameAt(start + 400 * ms, 2), mix(mix(red, blue, 0.5), green, ease(0.4)),
               "from a zoom-driven value to a constant");
    expectNear(frameAt(start + 400 * ms + 16 * ms, 2.5), mix(mix(red, blue, 0.75), green, ease(0.416)),
               "the zoom-driven prior follows the camera", 3.5);
}

// The lit pixels across the centre: along the row for circles, down the column for lines.
int litAcross(const QImage& image, bool row) {
    int lit = 0;
    for (int i = 0; i < 256; ++i) {
        const QRgb p = row ? image.pixel(i, 128) : image.pixel(128, i);
        lit += std::max({qRed(p), qGreen(p), qBlue(p)}) > 127;
    }
    return lit;
}

struct SizeCase {
    const char* name;
    PaintFrames::Kind kind;
    const char* property;
    const char* value;
    // The lit extent across the centre for the zoom and the eased fraction of the change.
    std::function<double(double zoom)> extent;
};

// Sizes that shape the geometry: a line's width and a circle's radius and stroke, by transition and by zoom.
TEST_F(PaintFrames, WidthsAndRadiiFollowTheirTransitionsAndZoomCurves) {
    const auto linear = [](double z0, double z1, double z) { return std::clamp((z - z0) / (z1 - z0), 0.0, 1.0); };
    const std::vector<SizeCase> cases = {
        {"line width by zoom", Kind::Line, "line-width", R"(["interpolate", ["linear"], ["zoom"], 1, 10, 3, 50])",
         [&](double z) { return 10 + 40 * linear(1, 3, z); }},
        {"line width by data and zoom", Kind::Line, "line-width",
         R"(["interpolate", ["linear"], ["zoom"], 1, ["/", ["get", "b"], 6], 3, 60])",
         [&](double z) { return featureB / 6 + (60 - featureB / 6) * linear(1, 3, z); }},
        {"circle radius by zoom", Kind::Circle, "circle-radius",
         R"(["interpolate", ["exponential", 2], ["zoom"], 1, 10, 3, 50])",
         [&](double z) {
             const double f = z <= 1 ? 0 : z >= 3 ? 1 : (std::pow(2, z - 1) - 1) / 3;
             return 2 * (10 + 40 * f);
         }},
        {"circle radius by data and zoom", Kind::Circle, "circle-radius",
         R"(["interpolate", ["linear"], ["zoom"], 1, ["/", ["get", "r"], 10], 3, 50])",
         [&](double z) { return 2 * (featureR / 10 + (50 - featureR / 10) * linear(1, 3, z)); }},
        // The radius of the case before stays.
        {"circle stroke by data and zoom", Kind::Circle, "circle-stroke-width",
         R"(["interpolate", ["linear"], ["zoom"], 1, 0, 3, ["/", ["get", "r"], 20]])",
         [&](double z) {
             const double f = linear(1, 3, z);
             return 2 * (featureR / 10 + (50 - featureR / 10) * f + featureR / 20 * f);
         }},
    };
    set(circle, "circle-stroke-color", R"("blue")");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kind = c.kind;
        style::Layer& layer =
            kind == Kind::Circle ? static_cast<style::Layer&>(circle) : static_cast<style::Layer&>(line);
        set(layer, c.property, c.value);
        for (const double z : {1.0, 1.5, 2.0, 2.25, 2.9, 3.0, 1.2}) {
            load(z);
            frameAt(clock += 16 * ms, z);
            EXPECT_NEAR(litAcross(last, kind == Kind::Circle), c.extent(z), 2.5) << "zoom " << z;
            if (z == 2.25)
                save(last, std::string("veldra_paint_size_") + c.property);
        }
    }
}

// A width in transition widens the line frame by frame; a radius the circle.
TEST_F(PaintFrames, SizeTransitionsReshapeTheGeometryAlongTheEase) {
    for (const bool lineCase : {true, false}) {
        kind = lineCase ? Kind::Line : Kind::Circle;
        style::Layer& layer = lineCase ? static_cast<style::Layer&>(line) : static_cast<style::Layer&>(circle);
        const std::string property = lineCase ? "line-width" : "circle-radius";
        SCOPED_TRACE(property);
        set(layer, property, "10");
        load(2);
        set(layer, property + "-transition", R"({"duration": 800, "delay": 100})");
        set(layer, property, "50");
        const std::int64_t start = clock += 16 * ms;
        for (const int after : {0, 50, 100, 300, 500, 700, 900, 1000}) {
            frameAt(start + after * ms, 2);
            const double size = 10 + 40 * ease(std::clamp((after - 100) / 800.0, 0.0, 1.0));
            EXPECT_NEAR(litAcross(last, !lineCase), lineCase ? size : 2 * size, 2.0) << after << " ms after the change";
        }
        clock = start + 1000 * ms;
    }
}

// The mean position of the lit pixels across the centre, along the row or down the column.
double litCentre(const QImage& image, bool row) {
    double sum = 0;
    int lit = 0;
    for (int i = 0; i < 256; ++i) {
        const QRgb p = row ? image.pixel(i, 128) : image.pixel(128, i);
        if (std::max({qRed(p), qGreen(p), qBlue(p)}) > 127) {
            sum += i + 0.5;
            ++lit;
        }
    }
    return lit ? sum / lit : -1;
}

// Offsets are pairs that blend component by component, in transition and along a zoom curve.
TEST_F(PaintFrames, TranslationsMoveTheCircleAlongTheEaseAndTheCurve) {
    kind = Kind::Circle;
    set(circle, "circle-radius", "20");
    load(2);
    set(circle, "circle-translate-transition", R"({"duration": 1000})");
    set(circle, "circle-translate", "[15, 60]");
    const std::int64_t start = clock += 16 * ms;
    for (const int after : {0, 200, 500, 800, 1000}) {
        frameAt(start + after * ms, 2);
        const double e = ease(after / 1000.0);
        // The column through the centre still cuts the circle, whose chord is centred on it.
        EXPECT_NEAR(litCentre(last, false), 128 + 60 * e, 1.0) << after << " ms after the change, down";
        EXPECT_NEAR(litAcross(last, false), 2 * std::sqrt(20 * 20 - 15 * e * 15 * e), 2.5)
            << after << " ms after the change, across";
    }
    clock = start + 1000 * ms;

    set(circle, "circle-translate-transition", R"({"duration": 0})");
    set(circle, "circle-translate",
        R"(["interpolate", ["linear"], ["zoom"], 1, ["literal", [0, 0]], 3, ["literal", [80, 0]]])");
    for (const double z : {1.0, 1.5, 2.25, 3.0}) {
        load(z);
        frameAt(clock += 16 * ms, z);
        EXPECT_NEAR(litCentre(last, true), 128 + 80 * std::clamp((z - 1) / 2, 0.0, 1.0), 1.0) << "zoom " << z;
    }
}

// The blend of a chain of changes, each started from the running blend: changes[i] = {time, target}.
double chainValue(const std::vector<std::pair<double, double>>& changes, std::size_t last, double now,
                  double duration) {
    const double target = changes[last].second;
    if (last == 0)
        return target;
    const double begin = changes[last].first;
    if (now >= begin + duration)
        return target;
    const double prior = chainValue(changes, last - 1, now, duration);
    return prior + (target - prior) * ease((now - begin) / duration);
}

// A host that retargets a colour every few frames, faster than its transitions end: every frame shows the blend of
// the whole chain, and once the changes stop the colour settles on the last target.
TEST_F(PaintFrames, RetargetingFasterThanTheTransitionBlendsTheWholeChainAndSettles) {
    load(2);
    set(fill, "fill-color-transition", R"({"duration": 700})");
    // The fill's colour between red (0) and blue (1).
    std::vector<std::pair<double, double>> changes = {{0.0, 0.0}};
    const std::int64_t start = clock += 16 * ms;
    for (int frame = 1; frame <= 150; ++frame) {
        const double target = (frame / 7) % 2 == 0 ? 0.25 : 1.0;
        const double at = frame * 16.0;
        if (changes.back().second != target) {
            set(fill, "fill-color", target == 1 ? R"("blue")" : R"c("rgb(191, 0, 64)")c");
            changes.emplace_back(at, target);
        }
        const double v = chainValue(changes, changes.size() - 1, at, 700);
        expectNear(frameAt(start + std::int64_t(at) * ms, 2), mix(red, blue, v), "frame " + std::to_string(frame));
        if (HasFailure())
            return;
    }
    const double end = 150 * 16.0 + 700;
    expectNear(frameAt(start + std::int64_t(end) * ms, 2), mix(red, blue, changes.back().second), "settled");
}

// A camera animation that does not wait for tiles: every frame, drawn from whichever tiles are in, shows the
// curve at the frame's zoom, for a colour by zoom alone and one by data and zoom.
TEST_F(PaintFrames, ACameraZoomAnimationShowsTheCurveInEveryFrame) {
    const Rgb featureRed{featureR, 0, 0};
    const Rgb featureBlue{0, 0, featureB};
    const std::vector<ZoomCase> cases = {
        {"zoom", R"(["interpolate", ["linear"], ["zoom"], 1, "red", 3, "blue"])",
         [&](double z) { return mix(red, blue, std::clamp((z - 1) / 2, 0.0, 1.0)); }},
        {"data and zoom",
         R"(["interpolate", ["linear"], ["zoom"], 1, ["rgb", ["get", "r"], 0, 0], 3, ["rgb", 0, 0, ["get", "b"]]])",
         [&](double z) { return mix(featureRed, featureBlue, std::clamp((z - 1) / 2, 0.0, 1.0)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set(fill, "fill-color", c.color);
        load(0.5);
        // In from 0.5 to 3.5 and back out, one frame each 16 ms, the event loop turning once between.
        for (int i = 0; i <= 120; ++i) {
            const double z = i <= 60 ? 0.5 + 3.0 * i / 60 : 3.5 - 3.0 * (i - 60) / 60;
            const Rgb got = frameAt(clock += 16 * ms, z);
            const std::string where = "frame " + std::to_string(i) + ", zoom " + std::to_string(z);
            if (observer.full) {
                expectNear(got, c.expected(z), where);
            } else {
                // A tile of a lower zoom standing in holds its values up to its own zoom + 1.
                const Rgb low = c.expected(z - 1);
                const Rgb high = c.expected(z);
                for (int k = 0; k < 3; ++k) {
                    EXPECT_GE(got[k], std::min(low[k], high[k]) - 2.5) << where;
                    EXPECT_LE(got[k], std::max(low[k], high[k]) + 2.5) << where;
                }
            }
            if (HasFailure())
                return;
            test::settle(1);
        }
    }
}

// Lit roofs over black: the picture is linear in the opacity (the shading is not in the colour). A translucent
// roof draws once even where the buffers of neighbouring tiles overlap, as at the frame's centre, a corner of
// four tiles, whether the opacity went below 1 by a change, a transition or a zoom curve.
TEST_F(PaintFrames, ExtrudedRoofsFollowTheirOpacityAcrossOne) {
    kind = Kind::Extrusion;
    set(extrusion, "fill-extrusion-height", "1000");
    set(extrusion, "fill-extrusion-color", R"("#ff8040")");
    load(2);
    const Rgb opaque = frameAt(clock += 16 * ms, 2);
    ASSERT_GT(opaque[0], 200) << "no roof";
    const auto roof = [&](double opacity) { return mix(black, opaque, opacity); };

    set(extrusion, "fill-extrusion-opacity", "0.3");
    expectNear(frameAt(clock += 16 * ms, 2), roof(0.3), "changed at once");

    const std::vector<std::array<double, 2>> transitions = {{1, 0.3}, {0.3, 0.9}, {0.9, 1}, {1, 0.6}};
    for (const auto& [from, to] : transitions) {
        const std::string where = "from " + std::to_string(from) + " to " + std::to_string(to);
        set(extrusion, "fill-extrusion-opacity-transition", R"({"duration": 0})");
        set(extrusion, "fill-extrusion-opacity", util::toString(from));
        expectNear(frameAt(clock += 16 * ms, 2), roof(from), where + ", at the start");
        set(extrusion, "fill-extrusion-opacity-transition", R"({"duration": 1000})");
        set(extrusion, "fill-extrusion-opacity", util::toString(to));
        const std::int64_t start = clock += 16 * ms;
        for (const int after : {0, 250, 500, 800, 1000, 1200}) {
            const double e = ease(std::min(1.0, after / 1000.0));
            expectNear(frameAt(start + after * ms, 2), roof(from + (to - from) * e),
                       where + ", " + std::to_string(after) + " ms after the change");
        }
        clock = start + 1200 * ms;
    }

    set(extrusion, "fill-extrusion-opacity-transition", R"({"duration": 0})");
    set(extrusion, "fill-extrusion-opacity", R"(["interpolate", ["linear"], ["zoom"], 1.5, 1, 2.5, 0.2])");
    // Within the tiles of zoom 1 the curve falls below 1 with no change to the layer or its tiles.
    for (const double z : {1.2, 1.5, 1.7, 1.95, 2.25, 2.5, 1.4, 1.9}) {
        load(z);
        const double opacity = 1 - 0.8 * std::clamp(z - 1.5, 0.0, 1.0);
        expectNear(frameAt(clock += 16 * ms, z), roof(opacity), "zoom " + std::to_string(z));
    }
}

// A background above a fill tints it: its opacity crossing 1 by a transition or a zoom curve lets the fill show.
TEST_F(PaintFrames, ABackgroundAboveAFillBlendsOverItOnceTranslucent) {
    kind = Kind::Overlay;
    set(fill, "fill-color", R"("blue")");
    set(background, "background-color", R"("red")");
    load(2);
    expectNear(frameAt(clock += 16 * ms, 2), red, "opaque");
    set(background, "background-opacity", "0.4");
    expectNear(frameAt(clock += 16 * ms, 2), mix(blue, red, 0.4), "translucent at once");
    save(last, "veldra_background_over_fill");
    set(background, "background-opacity", "0");
    expectNear(frameAt(clock += 16 * ms, 2), blue, "invisible");
    set(background, "background-opacity", "1");
    expectNear(frameAt(clock += 16 * ms, 2), red, "opaque again");
    set(background, "background-color", R"c("rgba(255, 0, 0, 0.5)")c");
    expectNear(frameAt(clock += 16 * ms, 2), mix(blue, red, 0.5), "a translucent colour");
    set(background, "background-color", R"("red")");
    expectNear(frameAt(clock += 16 * ms, 2), red, "an opaque colour");
    set(background, "background-opacity-transition", R"({"duration": 1000})");
    set(background, "background-opacity", "0.4");
    const std::int64_t start = clock += 16 * ms;
    expectOpacityFallingFromOne(start, blue, red);
    clock = start + 1200 * ms;

    set(background, "background-opacity-transition", R"({"duration": 0})");
    set(background, "background-opacity", R"(["interpolate", ["linear"], ["zoom"], 2, 1, 3, 0.2])");
    for (const double z : {2.0, 2.5, 2.75, 2.25, 2.0}) {
        load(z);
        const double opacity = 1 - 0.8 * std::clamp(z - 2, 0.0, 1.0);
        expectNear(frameAt(clock += 16 * ms, z), mix(blue, red, opacity), "zoom " + std::to_string(z));
    }
}

// A fill above a line: its opacity going below 1 by a change or a transition lets the line show through.
TEST_F(PaintFrames, AFillAboveALineBlendsOverItOnceTranslucent) {
    kind = Kind::FillOverLine;
    set(fill, "fill-color", R"("blue")");
    load(2);
    expectNear(frameAt(clock += 16 * ms, 2), blue, "opaque");
    set(fill, "fill-opacity", "0.4");
    expectNear(frameAt(clock += 16 * ms, 2), mix(red, blue, 0.4), "translucent at once");
    set(fill, "fill-opacity", "1");
    expectNear(frameAt(clock += 16 * ms, 2), blue, "opaque again");
    set(fill, "fill-opacity-transition", R"({"duration": 1000})");
    set(fill, "fill-opacity", "0.4");
    expectOpacityFallingFromOne(clock += 16 * ms, red, blue);
}

}  // namespace
}  // namespace vdr
