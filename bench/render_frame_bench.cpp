// Whole frames of the real render scene at 1920x1080, zoom 14, over a GeoJSON source tiled by the engine:
//  - BM_Frame: CPU time of Renderer::render (render tree, layer updates, encoding) for a steady frame of a
//    60-layer style, at pitch 0 and 60, through the recording GL table and on the display's driver (llvmpipe),
//    with the GL calls, state calls and draws of each frame (recording table) and its heap allocations (llvmpipe);
//  - BM_BundledMapRenderTree, BM_BundledMapFrame: the bundled example map's render tree alone and its whole
//    frame on llvmpipe, at zoom 3 and 5, pitch 0 and 45; BM_BundledMapFrameRecordingTable: its steady frame
//    through the recording table, with the GL calls of each frame;
//  - BM_MovingFrame*, BM_BundledMapMovingFrame*: Renderer::render while the camera pans, rotates, pitches or
//    zooms inside one level (a step a frame, back and forth, so that no new tiles come): the engine's CPU time
//    through the recording table, the heap allocations of each frame on llvmpipe (the town at pitch 60, the
//    bundled map at zoom 3 and pitch 45);
//  - BM_UpdateLayers: RenderScene::updateLayers alone for 200 layers over the tiles in view, buckets
//    unchanged, with its allocations per call (the goal is none after warm-up).
// Run under scripts/with-display.sh with QT_QPA_PLATFORM=xcb for the llvmpipe rows.
#include "support/allocation_counter.hpp"
#include "support/bench_gl_context.hpp"
#include "support/example_map.hpp"
#include "support/fake_gl_backend.hpp"
#include "support/hosted_map.hpp"
#include "support/town_geojson.hpp"

#include <vdr/gfx/shader_build_parameters.hpp>
#include <vdr/gfx/shader_registry.hpp>
#include <vdr/gl/opengl_renderer_backend.hpp>
#include <vdr/map/map.hpp>
#include <vdr/map/map_observer.hpp>
#include <vdr/map/renderer_frontend.hpp>
#include <vdr/renderer/render_scene.hpp>
#include <vdr/renderer/render_tree.hpp>
#include <vdr/renderer/renderer.hpp>
#include <vdr/renderer/renderer_observer.hpp>
#include <vdr/renderer/shelf_packed_texture_atlas.hpp>
#include <vdr/renderer/sources/render_source.hpp>
#include <vdr/renderer/update_parameters.hpp>
#include <vdr/storage/client_options.hpp>
#include <vdr/storage/storage_options.hpp>
#include <vdr/style/style.hpp>
#include <vdr/util/camera_options.hpp>
#include <vdr/util/unique_id.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace {

using namespace vdr;
using test::bundledStyle;
using test::exampleData;

constexpr Size viewSize{1920, 1080};
constexpr double centreLat = 48.8566;
constexpr double centreLon = 2.3522;

// A town of blocks, streets and points around the centre, wider than the view; each feature has a class k in 0..9.
std::string townGeoJson() {
    test::TownLayout town;
    town.centreLat = centreLat;
    town.centreLon = centreLon;
    town.step = 0.004;
    town.rowSpacing = 0.66;
    town.columns = 20;
    town.rows = 14;
    town.halfHeight = 0.22;
    town.pointLift = 0.33;
    town.classes = 10;
    town.pointShift = 3;
    town.jitter = 0.0004;
    return test::townGeoJson(town);
}

// Fill, line and circle layers in turn, each drawing one class of the town.
std::string styleJson(int layers) {
    std::string json = R"({"version":8,"sources":{"town":{"type":"geojson","data":)" + townGeoJson() +
                       R"(}},"layers":[{"id":"bg","type":"background","paint":{"background-color":"#eeeae0"}})";
    for (int i = 0; i < layers; ++i) {
        const std::string id = std::to_string(i);
        const std::string filter = R"(["==",["get","k"],)" + std::to_string(i % 10) + "]";
        const int shade = 40 + (i * 37) % 180;
        const std::string color = "\"rgb(" + std::to_string(shade) + ",120," + std::to_string(255 - shade) + ")\"";
        switch (i % 3) {
            case 0:
                json += R"(,{"id":"fill)" + id + R"(","type":"fill","source":"town","filter":)" + filter +
                        R"(,"paint":{"fill-color":)" + color + "}}";
                break;
            case 1:
                json += R"(,{"id":"line)" + id + R"(","type":"line","source":"town","filter":)" + filter +
                        R"(,"paint":{"line-color":)" + color + R"(,"line-width":2}})";
                break;
            default:
                json += R"(,{"id":"circle)" + id + R"(","type":"circle","source":"town","filter":)" + filter +
                        R"(,"paint":{"circle-color":)" + color + R"(,"circle-radius":3}})";
                break;
        }
    }
    return json + "]}";
}

// A hosted map drawn until its source is loaded and the frames settle.
struct Scene : test::HostedMap {
    Scene(gfx::RendererBackend& backend, const std::string& style, std::string sourceID_, GeoPoint centre, double zoom,
          double pitch)
        : test::HostedMap(backend, viewSize), sourceID(std::move(sourceID_)) {
        CameraOptions camera;
        camera.center = centre;
        camera.zoom = zoom;
        camera.pitch = pitch;
        loaded = load(style, sourceID, camera);
    }

    std::size_t tiles() const { return scene->getRenderSource(sourceID)->getRenderTiles()->size(); }

    const std::string sourceID;
    bool loaded = false;
};

// Whether the scene loaded; skips the benchmark with the reason when not.
bool loadedOrSkipped(benchmark::State& state, const Scene& scene, const char* reason = "the map never loaded") {
    if (!scene.loaded)
        state.SkipWithError(reason);
    return scene.loaded;
}

// The calls that only set fixed-function state, which a frame equal to the one before needs only where two
// neighbouring draws differ.
bool setsState(const std::string& name) {
    static const std::set<std::string> names = {"glEnable",      "glDisable",      "glDepthFunc",     "glDepthMask",
                                                "glDepthRangef", "glStencilFunc",  "glStencilMask",   "glStencilOp",
                                                "glBlendFunc",   "glBlendColor",   "glBlendEquation", "glColorMask",
                                                "glCullFace",    "glFrontFace",    "glLineWidth",     "glClearColor",
                                                "glClearDepthf", "glClearStencil", "glViewport",      "glScissor"};
    return names.count(name) != 0;
}

Scene townScene(gfx::RendererBackend& backend, int layers, double pitch) {
    return Scene(backend, styleJson(layers), "town", GeoPoint(centreLat, centreLon), 14, pitch);
}

void steadyFrames(benchmark::State& state, Scene& scene, test::FakeGlFunctions* fake) {
    if (!loadedOrSkipped(state, scene, "the source never loaded"))
        return;
    const auto parameters = scene.frontend.latest;
    std::uint64_t allocations = 0;
    std::size_t calls = 0;
    std::size_t stateCalls = 0;
    std::size_t draws = 0;
    std::size_t samplerCalls = 0;
    std::size_t frames = 0;
    for (auto _ : state) {
        if (fake)
            fake->clearCalls();
        const auto before = bench::allocations.load();
        scene.renderer->render(parameters);
        allocations += bench::allocations.load() - before;
        if (fake) {
            state.PauseTiming();
            calls += fake->callCount();
            for (const auto& call : fake->calls()) {
                stateCalls += setsState(call.name) ? 1 : 0;
                draws += call.name.rfind("glDraw", 0) == 0 ? 1 : 0;
                samplerCalls += call.name.rfind("glTexParameter", 0) == 0 ? 1 : 0;
            }
            state.ResumeTiming();
        }
        frames++;
    }
    if (fake) {
        state.counters["state_calls_per_frame"] = double(stateCalls) / double(frames);
        state.counters["draws_per_frame"] = double(draws) / double(frames);
        state.counters["sampler_calls_per_frame"] = double(samplerCalls) / double(frames);
    } else {
        // The recording table logs every call on the heap; only the real driver's rows count the engine's own.
        state.counters["allocations_per_frame"] = double(allocations) / double(frames);
    }
    state.counters["tiles"] = double(scene.tiles());
    if (fake)
        state.counters["gl_calls_per_frame"] = double(calls) / double(frames);
}

// Runs body(backend, fake) over the recording table.
template <typename Body>
void onRecordingTable(const Body& body) {
    test::FakeGlFunctions fake;
    fake.shadersBuild = true;
    test::FakeGlBackend backend(fake, gfx::ContextMode::Unique, viewSize);
    body(backend, fake);
}

// Runs body(gl) on llvmpipe, drawing into a framebuffer of the view's size; skips without a context.
template <typename Body>
void onLlvmpipe(benchmark::State& state, const Body& body) {
    auto& gl = bench::glOnce();
    if (!gl.backend) {
        state.SkipWithError("no OpenGL ES 3.0 context (run under X with QT_QPA_PLATFORM=xcb)");
        return;
    }
    QOpenGLFramebufferObject framebuffer(int(viewSize.width), int(viewSize.height),
                                         QOpenGLFramebufferObject::CombinedDepthStencil);
    gl.backend->updateRenderer(viewSize, framebuffer.handle());
    body(gl);
}

void BM_FrameRecordingTable(benchmark::State& state) {
    onRecordingTable([&](gfx::RendererBackend& backend, test::FakeGlFunctions& fake) {
        Scene scene = townScene(backend, 60, double(state.range(0)));
        steadyFrames(state, scene, &fake);
    });
}
BENCHMARK(BM_FrameRecordingTable)->Arg(0)->Arg(60)->Unit(benchmark::kMicrosecond);

void BM_FrameLlvmpipe(benchmark::State& state) {
    onLlvmpipe(state, [&](auto& gl) {
        Scene scene = townScene(*gl.backend, 60, double(state.range(0)));
        steadyFrames(state, scene, nullptr);
        // Waits for the GPU, so that the time is not only the queueing of commands.
        gl.context.functions()->glFinish();
    });
}
BENCHMARK(BM_FrameLlvmpipe)->Arg(0)->Arg(60)->Unit(benchmark::kMicrosecond);

// A host's camera animation inside one zoom level: 0 pan, 1 rotate, 2 pitch, 3 zoom; a step a frame, back and
// forth over ten frames, so that the tiles in view stay loaded.
void moveCamera(Scene& scene, int motion, int frame, double zoom, double pitch) {
    const int phase = frame % 20;
    const int step = phase <= 10 ? phase : 20 - phase;
    CameraOptions camera;
    switch (motion) {
        case 0: {
            const double shift = phase < 10 ? 4.0 : -4.0;
            camera.center =
                scene.map->latLngForPixel(ScreenPoint(viewSize.width / 2.0 + shift, viewSize.height / 2.0 - shift));
            break;
        }
        case 1:
            camera.bearing = 1.5 * step;
            break;
        case 2:
            camera.pitch = std::max(0.0, pitch - 1.5 * step);
            break;
        default:
            camera.zoom = zoom + 0.04 * step;
            break;
    }
    scene.map->jumpTo(camera);
}

// With the recording table the time is the engine's CPU alone; on llvmpipe the row counts the frame's heap
// allocations (the table logs every call on the heap).
void movingFrames(benchmark::State& state, Scene& scene, test::FakeGlFunctions* fake, int motion, double zoom,
                  double pitch) {
    if (!loadedOrSkipped(state, scene, "the source never loaded"))
        return;
    const auto nextFrame = [&](int frame) {
        moveCamera(scene, motion, frame, zoom, pitch);
        QCoreApplication::processEvents();
    };
    const auto finish = [&] {
        if (!fake)
            bench::glOnce().context.functions()->glFinish();
    };
    // One round of the motion first, so that what it shows is loaded.
    for (int frame = 0; frame < 40; ++frame) {
        nextFrame(frame);
        scene.renderer->render(scene.frontend.latest);
    }
    finish();
    std::uint64_t allocations = 0;
    std::size_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        nextFrame(int(frames));
        const auto parameters = scene.frontend.latest;
        if (fake)
            fake->clearCalls();
        state.ResumeTiming();
        const auto before = bench::allocations.load();
        scene.renderer->render(parameters);
        allocations += bench::allocations.load() - before;
        finish();
        frames++;
    }
    if (!fake)
        state.counters["allocations_per_frame"] = double(allocations) / double(frames);
    state.counters["tiles"] = double(scene.tiles());
}

void BM_MovingFrameRecordingTable(benchmark::State& state) {
    onRecordingTable([&](gfx::RendererBackend& backend, test::FakeGlFunctions& fake) {
        Scene scene = townScene(backend, 60, 60);
        movingFrames(state, scene, &fake, int(state.range(0)), 14, 60);
    });
}
BENCHMARK(BM_MovingFrameRecordingTable)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_MovingFrameLlvmpipe(benchmark::State& state) {
    onLlvmpipe(state, [&](auto& gl) {
        Scene scene = townScene(*gl.backend, 60, 60);
        movingFrames(state, scene, nullptr, int(state.range(0)), 14, 60);
    });
}
BENCHMARK(BM_MovingFrameLlvmpipe)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BundledMapMovingFrameRecordingTable(benchmark::State& state) {
    onRecordingTable([&](gfx::RendererBackend& backend, test::FakeGlFunctions& fake) {
        Scene scene(backend, bundledStyle(), "world", GeoPoint(30, 10), 3, 45);
        movingFrames(state, scene, &fake, int(state.range(0)), 3, 45);
    });
}
BENCHMARK(BM_BundledMapMovingFrameRecordingTable)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_BundledMapMovingFrameLlvmpipe(benchmark::State& state) {
    onLlvmpipe(state, [&](auto& gl) {
        Scene scene(*gl.backend, bundledStyle(), "world", GeoPoint(30, 10), 3, 45);
        movingFrames(state, scene, nullptr, int(state.range(0)), 3, 45);
    });
}
BENCHMARK(BM_BundledMapMovingFrameLlvmpipe)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Layer updates alone, as the renderer makes them, with the buckets of the loaded tiles unchanged.
void BM_UpdateLayers(benchmark::State& state) {
    onRecordingTable([&](gfx::RendererBackend& backend, test::FakeGlFunctions& fake) {
        Scene scene = townScene(backend, int(state.range(0)), double(state.range(1)));
        if (!loadedOrSkipped(state, scene, "the source never loaded"))
            return;
        const auto parameters = scene.frontend.latest;
        gfx::ShaderRegistry shaders;
        backend.registerShaders(shaders, gfx::ShaderBuildParameters(1.0f, false));
        auto& context = backend.obtainContext();
        const auto atlas = std::make_shared<ShelfPackedTextureAtlas>(context);
        const auto tree = scene.scene->createRenderTree(parameters, atlas);
        tree->prepare();
        // Warm-up: the first calls may still make what the frame loop made with the renderer's registry.
        for (int i = 0; i < 3; ++i)
            scene.scene->updateLayers(shaders, context, parameters->transformState, parameters, *tree);
        std::uint64_t allocations = 0;
        std::size_t calls = 0;
        for (auto _ : state) {
            const auto before = bench::allocations.load();
            scene.scene->updateLayers(shaders, context, parameters->transformState, parameters, *tree);
            allocations += bench::allocations.load() - before;
            calls++;
        }
        state.counters["allocations_per_update"] = double(allocations) / double(calls);
        state.counters["tiles"] = double(scene.tiles());
    });
}
// 200 layers over 12 tiles top-down and 25 or so at pitch 45.
BENCHMARK(BM_UpdateLayers)->Args({200, 0})->Args({200, 45})->Unit(benchmark::kMicrosecond);

// The bundled example map at 1920x1080 on llvmpipe: the render tree alone, then the whole frame (tree, layer
// updates, encoding and GL to the finish), for the split of a still image's time.
void BM_BundledMapRenderTree(benchmark::State& state) {
    onLlvmpipe(state, [&](auto& gl) {
        Scene scene(*gl.backend, bundledStyle(), "world", GeoPoint(30, 10), double(state.range(0)),
                    double(state.range(1)));
        if (!loadedOrSkipped(state, scene))
            return;
        const auto parameters = scene.frontend.latest;
        const auto atlas = std::make_shared<ShelfPackedTextureAtlas>(gl.backend->obtainContext());
        for (auto _ : state) {
            auto tree = scene.scene->createRenderTree(parameters, atlas);
            tree->prepare();
            benchmark::DoNotOptimize(tree.get());
        }
        state.counters["tiles"] = double(scene.tiles());
    });
}
BENCHMARK(BM_BundledMapRenderTree)
    ->Args({3, 0})
    ->Args({3, 45})
    ->Args({5, 0})
    ->Args({5, 45})
    ->Unit(benchmark::kMillisecond);

// The bundled map's steady frame through the recording table: the engine's CPU time and GL traffic alone.
void BM_BundledMapFrameRecordingTable(benchmark::State& state) {
    onRecordingTable([&](gfx::RendererBackend& backend, test::FakeGlFunctions& fake) {
        Scene scene(backend, bundledStyle(), "world", GeoPoint(30, 10), double(state.range(0)), double(state.range(1)));
        steadyFrames(state, scene, &fake);
    });
}
BENCHMARK(BM_BundledMapFrameRecordingTable)
    ->Args({3, 0})
    ->Args({3, 45})
    ->Args({5, 0})
    ->Args({5, 45})
    ->Unit(benchmark::kMicrosecond);

void BM_BundledMapFrame(benchmark::State& state) {
    onLlvmpipe(state, [&](auto& gl) {
        Scene scene(*gl.backend, bundledStyle(), "world", GeoPoint(30, 10), double(state.range(0)),
                    double(state.range(1)));
        if (!loadedOrSkipped(state, scene))
            return;
        const auto parameters = scene.frontend.latest;
        std::uint64_t allocations = 0;
        std::size_t frames = 0;
        for (auto _ : state) {
            const auto before = bench::allocations.load();
            scene.renderer->render(parameters);
            allocations += bench::allocations.load() - before;
            gl.context.functions()->glFinish();
            frames++;
        }
        state.counters["allocations_per_frame"] = double(allocations) / double(frames);
        state.counters["tiles"] = double(scene.tiles());
    });
}
BENCHMARK(BM_BundledMapFrame)
    ->Args({3, 0})
    ->Args({3, 45})
    ->Args({5, 0})
    ->Args({5, 45})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
