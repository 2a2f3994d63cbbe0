// A long-running host's map stays bounded: flying around the world for a while (tiles at many zooms coming and
// going) and switching styles again and again leave the tile caches within their bounds, and the GL names and
// the heap where the first round left them. VELDRA_SOAK_SCALE=<n> makes each run n times as long, by hand.
#include <support/event_loop.hpp>
#include <support/example_map.hpp>
#include <support/fake_gl_backend.hpp>
#include <support/hosted_map.hpp>
#include <support/process_resources.hpp>
#include <support/town_geojson.hpp>

#include <vdr/gl/gl_uniform_buffer_allocator.hpp>
#include <vdr/map/map.hpp>
#include <vdr/renderer/render_scene.hpp>
#include <vdr/renderer/renderer.hpp>
#include <vdr/renderer/sources/tiled_render_source.hpp>
#include <vdr/style/style.hpp>
#include <vdr/util/camera_options.hpp>
#include <vdr/util/geo_point.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace vdr;
using vdr::test::FakeGlFunctions;
using Kind = FakeGlFunctions::Kind;

constexpr Size viewSize{512, 512};
constexpr std::array kinds{Kind::Buffer,      Kind::Framebuffer, Kind::Renderbuffer, Kind::Texture,
                           Kind::VertexArray, Kind::Program,     Kind::Shader};
constexpr std::array kindNames{"buffers",       "framebuffers", "renderbuffers", "textures",
                               "vertex arrays", "programs",     "shaders"};

struct Snapshot {
    std::array<std::size_t, kinds.size()> names{};
    std::size_t heap = 0;
};

Snapshot snapshotOf(const FakeGlFunctions& fake) {
    Snapshot snapshot;
    for (std::size_t i = 0; i < kinds.size(); ++i)
        snapshot.names[i] = fake.liveNames(kinds[i]);
    snapshot.heap = vdr::test::ProcessResources::now().heap;
    return snapshot;
}

std::string describe(const Snapshot& snapshot) {
    std::string text;
    for (std::size_t i = 0; i < kinds.size(); ++i)
        text += std::to_string(snapshot.names[i]) + " " + kindNames[i] + ", ";
    return text + std::to_string(snapshot.heap / 1024) + " KiB heap";
}

// A town of GeoJSON features: a second style to switch to, with sources and layers of its own.
std::string townStyle() {
    return R"({"version":8,"transition":{"duration":0,"delay":0},"sources":{"town":{"type":"geojson","data":)" +
           vdr::test::townGeoJson({}) +
           R"(}},"layers":[{"id":"bg","type":"background","paint":{"background-color":"#eee"}},)"
           R"({"id":"fill","type":"fill","source":"town","paint":{"fill-color":"#8a6"}},)"
           R"({"id":"line","type":"line","source":"town","paint":{"line-color":"#555","line-width":3}},)"
           R"({"id":"circle","type":"circle","source":"town","paint":{"circle-color":"#c33","circle-radius":4}}]})";
}

class SoakingMap final : public vdr::test::HostedMap {
public:
    SoakingMap(gfx::RendererBackend& backend, FakeGlFunctions& fake_)
        : vdr::test::HostedMap(backend, viewSize), fake(fake_) {}

    // Frames until the source has loaded what the camera shows, or the time is up.
    void frameUntilLoaded(const std::string& sourceID, int milliseconds) {
        QElapsedTimer timer;
        timer.start();
        do {
            frame();
            checkCaches();
        } while (timer.elapsed() < milliseconds && !isLoaded(sourceID));
    }

    bool isLoaded(const std::string& sourceID) const {
        const RenderSource* source = scene->getRenderSource(sourceID);
        return source && source->isLoaded();
    }

    // Every tiled source's cache within the bound its viewport sets.
    void checkCaches() {
        for (const std::string id : {"world", "cities", "town"}) {
            const auto* source = dynamic_cast<const TiledRenderSource*>(scene->getRenderSource(id));
            if (!source)
                continue;
            const RetainedTileCache& cache = source->getTileManager().getCache();
            largestCache = std::max(largestCache, cache.size());
            largestHeld = std::max(largestHeld, source->getTileManager().getTiles().size());
            if (cache.size() > cache.bound())
                ++cachesBeyondBound;
        }
    }

    std::size_t largestCache = 0;
    std::size_t largestHeld = 0;
    int cachesBeyondBound = 0;
    // Pixels of the largest texture made (atlases grow by making larger ones).
    std::size_t largestTexture = 0;

protected:
    // The table's records of calls and writes would be the largest things on the heap.
    void render() override {
        vdr::test::HostedMap::render();
        for (const auto& call : fake.calls()) {
            if (call.name == "glTexImage2D" && call.args.size() > 4)
                largestTexture = std::max(largestTexture, std::size_t(call.args[3] * call.args[4]));
        }
        fake.clearCalls();
        fake.mappedWrites.clear();
    }

private:
    FakeGlFunctions& fake;
};

// A camera somewhere over the world, anywhere from the whole world down to a street.
CameraOptions somewhere(std::minstd_rand& random) {
    std::uniform_real_distribution<double> latitude(-70, 70), longitude(-180, 180), zoom(0, 14), bearing(0, 360),
        pitch(0, 60);
    CameraOptions camera;
    camera.center = GeoPoint(latitude(random), longitude(random));
    camera.zoom = zoom(random);
    camera.bearing = bearing(random);
    camera.pitch = pitch(random);
    return camera;
}

class MapSoak : public ::testing::Test {
protected:
    void SetUp() override {
        if (vdr::test::bundledStyle().empty())
            GTEST_SKIP() << "the example map's data is not readable";
        fake.shadersBuild = true;
        backend = std::make_unique<vdr::test::FakeGlBackend>(fake, gfx::ContextMode::Unique, viewSize);
    }

    CameraOptions home() const {
        CameraOptions camera;
        camera.center = GeoPoint(30, 10);
        camera.zoom = 3;
        camera.bearing = 0;
        camera.pitch = 0;
        return camera;
    }

    FakeGlFunctions fake;
    std::unique_ptr<vdr::test::FakeGlBackend> backend;
};

}  // namespace

// The same flight again and again: the later ones leave the caches as bounded and GL and the heap where the first
// left them.
TEST_F(MapSoak, FlyingAroundTheWorldStaysBounded) {
    constexpr int waypoints = 25;
    const int passes = vdr::test::soakRounds(3);
    Snapshot afterFirst;
    std::size_t firstLargestTexture = 0;
    {
        SoakingMap map(*backend, fake);
        ASSERT_TRUE(map.load(vdr::test::bundledStyle(), "world", home()));
        for (int pass = 0; pass < passes; ++pass) {
            std::minstd_rand random(7);
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < waypoints; ++i) {
                const CameraOptions target = somewhere(random);
                // A few steps on the way there, each asking for tiles that the next step no longer needs.
                for (int step = 1; step <= 3; ++step) {
                    CameraOptions camera = target;
                    camera.zoom = *target.zoom * step / 3.0;
                    map.map->jumpTo(camera);
                    map.frameUntilLoaded("world", step == 3 ? 1500 : 30);
                }
            }
            map.map->jumpTo(home());
            map.frameUntilLoaded("world", 5000);
            map.settle();
            const Snapshot now = snapshotOf(fake);
            std::printf(
                "pass %d: %d waypoints in %lld ms: %s; at most %zu tiles held and %zu cached, largest "
                "texture %zu pixels\n",
                pass + 1, waypoints, static_cast<long long>(timer.elapsed()), describe(now).c_str(), map.largestHeld,
                map.largestCache, map.largestTexture);
            if (pass == 0) {
                afterFirst = now;
                firstLargestTexture = map.largestTexture;
                continue;
            }
            EXPECT_LE(map.largestTexture, firstLargestTexture) << "an atlas grew";
            for (std::size_t k = 0; k < kinds.size(); ++k) {
                EXPECT_LE(now.names[k], afterFirst.names[k] + afterFirst.names[k] / 10 + 8)
                    << kindNames[k] << " grew from " << describe(afterFirst) << " to " << describe(now);
            }
            EXPECT_LE(now.heap, afterFirst.heap + afterFirst.heap / 10 + (4u << 20))
                << describe(afterFirst) << " then " << describe(now);
        }
        EXPECT_EQ(map.cachesBeyondBound, 0);
        EXPECT_GT(map.largestCache, 0u) << "the flight never left a tile behind";
    }
    // And gone with the map and its backend, every name they made is deleted.
    backend.reset();
    for (std::size_t k = 0; k < kinds.size(); ++k)
        EXPECT_EQ(fake.liveNames(kinds[k]), 0u) << kindNames[k];
}

// A hundred switches between two styles leave GL and the heap where the first half left them.
TEST_F(MapSoak, SwitchingStylesAgainAndAgainStaysBounded) {
    const int switches = vdr::test::soakRounds(100);
    const std::string styles[] = {vdr::test::bundledStyle(), townStyle()};
    const char* const sources[] = {"world", "town"};
    CameraOptions townView;
    townView.center = GeoPoint(0.005, 0.005);
    townView.zoom = 14;
    {
        SoakingMap map(*backend, fake);
        Snapshot warm;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < switches; ++i) {
            const int which = i % 2;
            map.map->getStyle().loadJSON(styles[which]);
            map.map->jumpTo(which == 0 ? home() : townView);
            map.frameUntilLoaded(sources[which], 3000);
            ASSERT_TRUE(map.isLoaded(sources[which])) << "switch " << i;
            if (i + 1 == switches / 2) {
                map.settle();
                warm = snapshotOf(fake);
            }
        }
        map.settle();
        const Snapshot now = snapshotOf(fake);
        std::printf("%d switches in %lld ms: after %d %s; at the end %s\n", switches,
                    static_cast<long long>(timer.elapsed()), switches / 2, describe(warm).c_str(),
                    describe(now).c_str());
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            // Emptied uniform pages are kept, up to a number, for the frames to come; a shader variant is
            // compiled when first drawn, and the atlas of the style before may still be on its way out.
            const std::size_t kept = kinds[k] == Kind::Buffer ? gl::GlUniformBufferAllocator::maxFreePages : 4;
            EXPECT_LE(now.names[k], warm.names[k] + kept)
                << kindNames[k] << " grew from " << describe(warm) << " to " << describe(now);
        }
        EXPECT_LE(now.heap, warm.heap + warm.heap / 10 + (4u << 20)) << describe(warm) << " then " << describe(now);
        EXPECT_EQ(map.cachesBeyondBound, 0);
    }
    backend.reset();
    for (std::size_t k = 0; k < kinds.size(); ++k)
        EXPECT_EQ(fake.liveNames(kinds[k]), 0u) << kindNames[k];
}
