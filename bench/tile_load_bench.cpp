// What a user waits for after a camera jump: the time until every tile of the view is parsed and a frame drawn
// with them, for the bundled example map at a few zooms and for a dense town from a GeoJSON source. Each
// iteration starts a fresh map settled far from the target (style, images and tiler index ready), then jumps.
// Beside the wall time: the render thread's CPU time and that of every other thread (tile workers, file
// source), and the heap allocations off the render thread per tile in view. Drawn through the recording
// GL table, so no display is needed.
#include "support/allocation_counter.hpp"
#include "support/example_map.hpp"
#include "support/fake_gl_backend.hpp"
#include "support/hosted_map.hpp"
#include "support/town_geojson.hpp"

#include <vdr/renderer/render_scene.hpp>
#include <vdr/renderer/sources/render_source.hpp>
#include <vdr/util/camera_options.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace vdr;

constexpr Size viewSize{1280, 800};

// A town of 81 by 81 blocks in six classes, one fill, line and circle layer per class.
std::string townStyle() {
    test::TownLayout town;
    town.columns = 40;
    town.rows = 40;
    town.jitter = 0.0003;
    return test::townStyle(town);
}

// With VELDRA_BENCH_PERF_CONTROL naming the control fifo of `perf record --control fifo:...
// -D -1`, only the jumps are recorded.
void perfControl(const char* command) {
    static const char* fifo = std::getenv("VELDRA_BENCH_PERF_CONTROL");
    if (!fifo)
        return;
    if (std::FILE* out = std::fopen(fifo, "w")) {
        std::fputs(command, out);
        std::fclose(out);
    }
}

double cpuMilliseconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return (double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec)) * 1e3 +
           (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) / 1e3;
}

struct Jump {
    std::string (*style)();
    const char* source;
    GeoPoint start;
    double startZoom;
    GeoPoint target;
    double zoom;
};

void jump(benchmark::State& state, const Jump& scene) {
    const std::string style = scene.style();
    double wall = 0, renderCpu = 0, otherCpu = 0, allocations = 0, tiles = 0;
    for (auto _ : state) {
        test::FakeGlFunctions fake;
        fake.shadersBuild = true;
        test::FakeGlBackend backend(fake, gfx::ContextMode::Unique, viewSize);
        test::HostedMap map(backend, viewSize);
        CameraOptions start;
        start.center = scene.start;
        start.zoom = scene.startZoom;
        if (!map.load(style, scene.source, start)) {
            state.SkipWithError("the map never loaded");
            return;
        }
        const double cpu0 = cpuMilliseconds(RUSAGE_SELF), render0 = cpuMilliseconds(RUSAGE_THREAD);
        const std::uint64_t all0 = bench::allocations.load(), mine0 = bench::threadAllocations;
        QElapsedTimer timer;
        timer.start();
        CameraOptions target;
        target.center = scene.target;
        target.zoom = scene.zoom;
        const auto before = map.frontend.latest;
        perfControl("enable\n");
        map.map->jumpTo(target);
        // Drawn once the source reports every tile of a frame after the jump loaded.
        bool moved = false, drawn = false;
        while (!drawn && timer.elapsed() < 60000) {
            QCoreApplication::processEvents();
            if (!map.frontend.latest)
                continue;
            moved = moved || map.frontend.latest != before;
            map.renderer->render(map.frontend.latest);
            const RenderSource* source = map.scene->getRenderSource(scene.source);
            drawn = moved && source && source->isLoaded();
        }
        const double elapsed = double(timer.nsecsElapsed()) / 1e6;
        perfControl("disable\n");
        state.SetIterationTime(elapsed / 1e3);
        wall += elapsed;
        const double render = cpuMilliseconds(RUSAGE_THREAD) - render0;
        renderCpu += render;
        otherCpu += cpuMilliseconds(RUSAGE_SELF) - cpu0 - render;
        allocations += double(bench::allocations.load() - all0 - (bench::threadAllocations - mine0));
        tiles += double(map.scene->getRenderSource(scene.source)->getRenderTiles()->size());
        if (!drawn)
            state.SkipWithError("the jump never finished loading");
    }
    const double n = double(state.iterations());
    state.counters["wall_ms"] = wall / n;
    state.counters["render_cpu_ms"] = renderCpu / n;
    state.counters["other_cpu_ms"] = otherCpu / n;
    state.counters["tiles"] = tiles / n;
    state.counters["other_allocs/tile"] = tiles > 0 ? allocations / tiles : 0;
}

void BM_JumpBundledMap(benchmark::State& state) {
    const double zoom = double(state.range(0));
    jump(state, {test::bundledStyle, "world", GeoPoint(-60, -150), 0, GeoPoint(48, 8), zoom});
}
BENCHMARK(BM_JumpBundledMap)
    ->Arg(1)
    ->Arg(3)
    ->Arg(5)
    ->Arg(7)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

void BM_JumpTown(benchmark::State& state) {
    const double zoom = double(state.range(0));
    jump(state, {townStyle, "town", GeoPoint(60, 100), 14, GeoPoint(0, 0), zoom});
}
BENCHMARK(BM_JumpTown)->Arg(14)->Arg(16)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
