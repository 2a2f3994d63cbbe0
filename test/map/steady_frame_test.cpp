// What a frame costs a host that animates the map at 60 fps: a frame where nothing changed sends no geometry,
// texture, shader or uniform to GL, a camera move sends only uniforms, a paint change only its layer's block,
// and a steady frame allocates (almost) nothing on the render thread, nor a frame of a moving camera beyond it.
#include "map_test_support.hpp"

#include <support/event_loop.hpp>
#include <support/example_map.hpp>
#include <support/fake_gl_backend.hpp>
#include <support/gl_context_fixture.hpp>
#include <support/hosted_map.hpp>
#include <support/thread_allocations.hpp>
#include <support/town_geojson.hpp>

#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_uniform_buffer_allocator.hpp>
#include <vdr/gl/opengl_renderer_backend.hpp>
#include <vdr/map/map.hpp>
#include <vdr/renderer/render_scene.hpp>
#include <vdr/renderer/renderer.hpp>
#include <vdr/renderer/sources/render_source.hpp>
#include <vdr/storage/client_options.hpp>
#include <vdr/storage/storage_options.hpp>
#include <vdr/style/layer.hpp>
#include <vdr/style/style.hpp>
#include <vdr/util/camera_options.hpp>
#include <vdr/util/json_convertible.hpp>
#include <vdr/util/string.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace vdr;
using vdr::test::bundledStyle;
using vdr::test::exampleData;
using vdr::test::FakeGlFunctions;

constexpr Size viewSize{512, 512};

// A dense town around (0, 0): a grid of blocks, a street between each column of blocks and a point on each
// block, every feature of a class k in 0..5; one fill, line and circle layer per class, no transitions.
std::string townStyle() {
    return vdr::test::townStyle();
}

struct SceneCase {
    const char* name;
    std::string (*style)();
    const char* source;
    GeoPoint centre;
    double zoom;
};

void PrintTo(const SceneCase& scene, std::ostream* out) {
    *out << scene.name;
}

const SceneCase sceneCases[] = {
    {"BundledMapWorld", bundledStyle, "world", GeoPoint(30, 10), 3},
    {"BundledMapEurope", bundledStyle, "world", GeoPoint(48, 8), 5},
    {"TownStreets", townStyle, "town", GeoPoint(0, 0), 14},
    {"TownBlocks", townStyle, "town", GeoPoint(0.01, 0.01), 16.5},
};

// A hosted map that counts what each frame's render call allocates.
class CountingMap final : public vdr::test::HostedMap {
public:
    explicit CountingMap(gfx::RendererBackend& backend) : vdr::test::HostedMap(backend, viewSize) {}

    bool load(const SceneCase& scene_) {
        CameraOptions camera;
        camera.center = scene_.centre;
        camera.zoom = scene_.zoom;
        return vdr::test::HostedMap::load(scene_.style(), scene_.source, camera);
    }

    // What the last frame's render call allocated.
    std::uint64_t renderAllocations = 0;

protected:
    void render() override {
        const std::uint64_t before = vdr::test::threadAllocations();
        vdr::test::HostedMap::render();
        renderAllocations = vdr::test::threadAllocations() - before;
    }
};

// The GL traffic of a frame, by what it carries.
struct Traffic {
    std::vector<std::string> geometry;
    std::vector<std::string> textures;
    std::vector<std::string> shaders;
    std::vector<std::string> samplers;
    std::vector<std::string> objects;
    std::size_t uniformWrites = 0;
};

Traffic trafficOf(const FakeGlFunctions& fake) {
    Traffic traffic;
    for (const auto& call : fake.calls()) {
        const std::string& name = call.name;
        const bool buffer = name == "glBufferData" || name == "glBufferSubData" || name == "glMapBufferRange" ||
                            name == "glCopyBufferSubData";
        if (buffer && !call.args.empty() && call.args[0] == GL_UNIFORM_BUFFER) {
            traffic.uniformWrites += name == "glBufferData" ? 0 : 1;
        } else if (buffer) {
            traffic.geometry.push_back(name);
        } else if (name.rfind("glTexImage", 0) == 0 || name.rfind("glTexSubImage", 0) == 0 ||
                   name.rfind("glCopyTex", 0) == 0 || name == "glGenerateMipmap") {
            traffic.textures.push_back(name);
        } else if (name == "glCreateShader" || name == "glShaderSource" || name == "glCompileShader" ||
                   name == "glCreateProgram" || name == "glLinkProgram") {
            traffic.shaders.push_back(name);
        } else if (name.rfind("glTexParameter", 0) == 0) {
            traffic.samplers.push_back(name);
        } else if (name.rfind("glGen", 0) == 0 && name != "glGenBuffers") {
            traffic.objects.push_back(name);
        }
    }
    return traffic;
}

// How a host animates the camera inside one zoom level, a step a frame: back and forth over a few pixels,
// degrees or tenths of a level, so that after one round the tiles in view are all loaded.
struct MotionCase {
    const char* name;
    bool pan;
    bool rotate;
    bool pitch;
    bool zoom;
};

const MotionCase motionCases[] = {
    {"Pan", true, false, false, false},  {"Rotate", false, true, false, false}, {"Pitch", false, false, true, false},
    {"Zoom", false, false, false, true}, {"All", true, true, true, true},
};

// 0, 1, .. 10, 9, .. 1, 0, 1, ..
int triangle(int frame) {
    const int phase = frame % 20;
    return phase <= 10 ? phase : 20 - phase;
}

// The camera of frame i of a motion about a scene.
void moveCamera(Map& map, const SceneCase& scene, const MotionCase& motion, int i) {
    CameraOptions camera;
    if (motion.pan) {
        const double step = i % 20 < 10 ? 3.0 : -3.0;
        camera.center = map.latLngForPixel(ScreenPoint(viewSize.width / 2.0 + step, viewSize.height / 2.0 - step));
    }
    if (motion.rotate)
        camera.bearing = 1.5 * triangle(i);
    if (motion.pitch)
        camera.pitch = 45 + 1.5 * triangle(i);
    if (motion.zoom)
        camera.zoom = scene.zoom + 0.04 * triangle(i);
    map.jumpTo(camera);
}

using Names = std::vector<std::string>;

// The recording table under a hosted map.
class FrameTraffic : public ::testing::Test {
protected:
    void open(const SceneCase& scene) {
        fake.shadersBuild = true;
        backend.emplace(fake, gfx::ContextMode::Unique, viewSize);
        hosted.emplace(*backend);
        ASSERT_TRUE(hosted->load(scene)) << "the source never loaded";
        // A loaded machine draws fewer frames in the load's settling second: frames on until a
        // stretch of them sends nothing but draws and the frame's own block (labels still fading
        // write theirs), so what is judged is the steady state.
        QElapsedTimer timer;
        timer.start();
        int quiet = 0;
        while (quiet < 30 && timer.elapsed() < 20000) {
            vdr::test::spin(std::chrono::milliseconds(16));
            const Traffic traffic = frame();
            const bool sends = !traffic.geometry.empty() || !traffic.textures.empty() || !traffic.shaders.empty() ||
                               !traffic.objects.empty() || !traffic.samplers.empty() || traffic.uniformWrites > 1;
            quiet = sends ? 0 : quiet + 1;
        }
    }
    void TearDown() override {
        hosted.reset();
        backend.reset();
    }
    // Blocks compaction copies out of a sparse page are maintenance, not changed values: a loaded machine
    // can have a fence signal, and so a page to compact into, in any frame. They are left out of the count.
    Traffic frame() {
        fake.clearCalls();
        auto& allocator = backend->getGlContext().uniformBufferAllocator();
        const std::uint64_t moved = allocator.movedBlockCount();
        hosted->frame();
        Traffic traffic = trafficOf(fake);
        traffic.uniformWrites -= static_cast<std::size_t>(allocator.movedBlockCount() - moved);
        return traffic;
    }

    FakeGlFunctions fake;
    std::optional<vdr::test::FakeGlBackend> backend;
    std::optional<CountingMap> hosted;
};

class SteadyFrames : public FrameTraffic, public ::testing::WithParamInterface<SceneCase> {
protected:
    void SetUp() override { open(GetParam()); }
};

TEST_P(SteadyFrames, AnUnchangedFrameSendsNothingButItsDraws) {
    // 60 frames a second for long enough that labels are placed again twice.
    for (int i = 0; i < 40; ++i) {
        vdr::test::spin(std::chrono::milliseconds(16));
        const Traffic traffic = frame();
        EXPECT_EQ(traffic.geometry, Names{}) << "frame " << i;
        EXPECT_EQ(traffic.textures, Names{}) << "frame " << i;
        EXPECT_EQ(traffic.shaders, Names{}) << "frame " << i;
        EXPECT_EQ(traffic.objects, Names{}) << "frame " << i;
        // Sampler parameters stay with the texture; the tweakers setting the same ones again change nothing.
        EXPECT_EQ(traffic.samplers.size(), 0u) << "frame " << i;
        // At most the frame's own block, which carries the clock of the labels' fade.
        EXPECT_LE(traffic.uniformWrites, 1u) << "frame " << i;
        EXPECT_GT(fake.count("glDrawElements"), 0u);
    }
}

TEST_P(SteadyFrames, ACameraMoveSendsOnlyUniforms) {
    CameraOptions camera;
    camera.center = hosted->map->latLngForPixel(ScreenPoint(viewSize.width / 2.0 + 3, viewSize.height / 2.0 - 2));
    hosted->map->jumpTo(camera);
    const Traffic traffic = frame();
    EXPECT_EQ(traffic.geometry, Names{});
    EXPECT_EQ(traffic.textures, Names{});
    EXPECT_EQ(traffic.shaders, Names{});
    EXPECT_EQ(traffic.samplers.size(), 0u);
    EXPECT_GT(traffic.uniformWrites, 0u) << "the tiles' matrices follow the camera";
}

INSTANTIATE_TEST_SUITE_P(Scenes, SteadyFrames, ::testing::ValuesIn(sceneCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A paint change of one layer of the town, whose style has no transitions: the layer's blocks change, its
// geometry and every other layer stay as they are.
TEST_F(FrameTraffic, APaintChangeSendsOnlyTheLayersUniforms) {
    open(sceneCases[2]);
    const std::size_t tiles = hosted->scene->getRenderSource("town")->getRenderTiles()->size();
    ASSERT_GT(tiles, 0u);
    const char* changes[][2] = {{"line-color", R"("#f00")"}, {"line-width", "5"}, {"line-opacity", "0.5"}};
    for (const auto& [property, value] : changes) {
        JsonDocument json;
        json.Parse(value);
        ASSERT_FALSE(hosted->map->getStyle().getLayer("line2")->setProperty(
            property, style::conversion::makeJsonConvertible(json)));
        const Traffic changed = frame();
        EXPECT_EQ(changed.geometry, Names{}) << property;
        EXPECT_EQ(changed.textures, Names{}) << property;
        EXPECT_EQ(changed.shaders, Names{}) << property;
        // The layer's evaluated block and at most one block for each of its drawables, one a tile.
        EXPECT_GE(changed.uniformWrites, 1u) << property;
        EXPECT_LE(changed.uniformWrites, tiles + 1) << property;
        const Traffic after = frame();
        EXPECT_EQ(after.geometry, Names{}) << property;
        EXPECT_EQ(after.uniformWrites, 0u) << property;
    }
}

// The same frames on the driver, counting the heap allocations of the render call alone.
class DriverFrames : public vdr::test::GlContextFixture {
protected:
    virtual const SceneCase& scene() const = 0;
    void SetUp() override {
        GlContextFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        gl().glGenTextures(1, &target);
        gl().glBindTexture(GL_TEXTURE_2D, target);
        gl().glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, viewSize.width, viewSize.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                          nullptr);
        backend.emplace(gfx::ContextMode::Unique);
        backend->setOpenGLRenderTarget(target, viewSize);
        hosted.emplace(*backend);
        ASSERT_TRUE(hosted->load(scene())) << "the source never loaded";
    }
    void TearDown() override {
        hosted.reset();
        backend.reset();
        if (target)
            gl().glDeleteTextures(1, &target);
        GlContextFixture::TearDown();
    }

    gl::GLuint target = 0;
    std::optional<gl::OpenGLRendererBackend> backend;
    std::optional<CountingMap> hosted;
};

class SteadyFrameHeap : public DriverFrames, public ::testing::WithParamInterface<SceneCase> {
protected:
    const SceneCase& scene() const override { return GetParam(); }
};

// Every 300 ms the labels are placed again, which builds a placement; the frames between build nothing.
TEST_P(SteadyFrameHeap, AnUnchangedFrameAllocatesLittle) {
    std::vector<std::uint64_t> counts;
    for (int i = 0; i < 40; ++i) {
        vdr::test::spin(std::chrono::milliseconds(16));
        hosted->frame();
        counts.push_back(hosted->renderAllocations);
    }
    std::sort(counts.begin(), counts.end());
    // What is left is the render tree of the frame: its items, tile snapshots and tile cover. A loaded
    // machine places labels in more of the frames, so the plain frames are judged by the lowest quarter.
    EXPECT_LE(counts[counts.size() / 4], 150u) << "the plain frames of " << ::testing::PrintToString(counts);
    EXPECT_LE(counts[counts.size() / 2], 300u) << "the median frame of " << ::testing::PrintToString(counts);
}

INSTANTIATE_TEST_SUITE_P(Scenes, SteadyFrameHeap, ::testing::ValuesIn(sceneCases),
                         [](const auto& info) { return std::string(info.param.name); });

std::string motionName(const ::testing::TestParamInfo<std::tuple<std::size_t, MotionCase>>& info) {
    return std::string(sceneCases[std::get<0>(info.param)].name) + std::get<1>(info.param).name;
}

// Frames of a host animating the camera, counted like the steady ones.
class MovingFrameHeap : public DriverFrames, public ::testing::WithParamInterface<std::tuple<std::size_t, MotionCase>> {
protected:
    const SceneCase& scene() const override { return sceneCases[std::get<0>(GetParam())]; }
    static const MotionCase& motion() { return std::get<1>(GetParam()); }

    void move(int i) { moveCamera(*hosted->map, scene(), motion(), i); }
};

TEST_P(MovingFrameHeap, AMovingCameraAllocatesLittle) {
    // One round to load what the motion shows, then the frames judged.
    for (int i = 0; i < 20; ++i) {
        vdr::test::spin(std::chrono::milliseconds(16));
        move(i);
        hosted->frame();
    }
    hosted->settle();
    std::vector<std::uint64_t> counts;
    for (int i = 0; i < 40; ++i) {
        vdr::test::spin(std::chrono::milliseconds(16));
        move(i);
        hosted->frame();
        counts.push_back(hosted->renderAllocations);
    }
    std::sort(counts.begin(), counts.end());
    // Pitch brings other tiles in at the horizon, whose drawables are made; the other motions keep the tiles.
    // Judged as the steady frames are.
    const std::uint64_t limit = motion().pitch ? 190 : 150;
    EXPECT_LE(counts[counts.size() / 4], limit) << "the plain frames of " << ::testing::PrintToString(counts);
    EXPECT_LE(counts[counts.size() / 2], motion().pitch ? 450u : 300u)
        << "the median frame of " << ::testing::PrintToString(counts);
}

INSTANTIATE_TEST_SUITE_P(Motions, MovingFrameHeap,
                         ::testing::Combine(::testing::Range<std::size_t>(0, std::size(sceneCases)),
                                            ::testing::ValuesIn(motionCases)),
                         motionName);

}  // namespace
