/*
 * Replays two fixed camera paths through two tile sets and times the bookkeeping that each frame
 * costs. The template run() drives either set through the same four operations: construction from
 * a pool, update, markLoaded and drawn. Manager adapts SourceTileManager to that shape and Peer
 * adapts IdealTilesOnly, so both see the same camera states, tile factory and zoom limit. Each
 * update is followed by markLoaded, so a tile created in one frame is renderable in the next. The
 * tiles carry no data, which leaves selection, creation and reuse as the work measured.
 */
#include <vdr/actor/worker_pool_scheduler.hpp>
#include <vdr/renderer/source_tile_manager.hpp>
#include <vdr/tile/tile.hpp>
#include <vdr/tile/tile_create_params.hpp>
#include <vdr/tile/tile_draw_data.hpp>
#include <vdr/util/tile_cover.hpp>
#include <vdr/util/transform_state.hpp>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <numbers>
#include <vector>

using namespace vdr;

namespace {

// A tile that loads in the frame after it was asked for, as a warm cache would.
class BenchTile final : public Tile {
public:
    explicit BenchTile(const OverscaledTileID& id) : Tile(Kind::Geometry, id, "bench", nullptr) {}
    std::unique_ptr<TileDrawData> createRenderSnapshot() override { return std::make_unique<TileDrawData>(); }
    void cancel() override {}
    bool updateLayerProperties(const std::shared_ptr<const LayerPropertySnapshot>&) override { return true; }
};

class BenchSource final : public style::Source::Impl {
public:
    BenchSource() : Impl(style::SourceType::Vector, "bench") {}
    std::optional<std::string> getAttribution() const override { return std::nullopt; }
};

// The independent peer: keeps exactly the ideal tiles of each frame, with no fallback, cache or wrap
// bookkeeping; the least any tile set must do per frame.
class IdealTilesOnly {
public:
    // Builds the next frame's map from the ideal cover, moving over tiles that are already held
    // and creating the rest. The factory call count therefore shows how many ids were new to the
    // previous frame.
    void update(const TileCreateParams& parameters, const SourceTileManager::TileFactory& createTile) {
        const TransformState& state = parameters.transformState;
        const auto zoom = util::coverZoom(state.getZoom(), style::SourceType::Vector, 512);
        const util::TileCoverParameters cover{state, parameters.tileLodMinRadius, parameters.tileLodScale,
                                              parameters.tileLodPitchThreshold};
        std::map<OverscaledTileID, std::unique_ptr<Tile>> next;
        // Tiles stop at zoom 14 while the second zoom goes on: at zoom 17 the cover uses zoom 14
        // tiles marked as 17. Manager passes the same upper limit, so the two sets stay
        // comparable.
        for (const auto& id : util::coveringTiles(cover, std::uint8_t(std::min(zoom, 14)), std::uint8_t(zoom))) {
            auto it = tiles_.find(id);
            // Moving a tile out leaves a null pointer in the old map, which is harmless only
            // because that map is replaced right after the loop.
            next.emplace(id, it != tiles_.end() ? std::move(it->second) : createTile(id, nullptr));
        }
        // Tiles outside the new cover are destroyed here. Nothing is cached, so coming back to an
        // earlier view creates them again.
        tiles_ = std::move(next);
    }
    std::size_t drawn() const { return tiles_.size(); }
    void markLoaded() {
        for (auto& entry : tiles_)
            entry.second->renderable = entry.second->loaded = true;
    }

private:
    std::map<OverscaledTileID, std::unique_ptr<Tile>> tiles_;
};

struct Frames {
    std::vector<TransformState> states;
};

// The centre is left unconstrained because the pan asks for longitudes beyond 180 degrees. Pitch
// comes in degrees and is set in radians: 60 becomes about 1.047.
TransformState camera(double longitude, double zoom, double pitchDegrees) {
    TransformState state(ConstrainMode::None);
    state.setSize({1920, 1080});
    state.setPitch(pitchDegrees * std::numbers::pi / 180);
    state.setBearing(0.4);
    state.setCenterZoom(GeoPoint(48.8566, longitude), zoom);
    return state;
}

// Zoom 0 to 18 over Paris in steps of a twentieth, flat.
Frames flyThrough() {
    Frames frames;
    // Both ends are included, which gives 361 states. Dividing the integer each time, instead of
    // adding 0.05, keeps rounding errors from piling up, so the last zoom is exactly 18.
    for (int i = 0; i <= 18 * 20; ++i)
        frames.states.push_back(camera(2.3522, i / 20.0, 0));
    return frames;
}

// Whole turns east and west at zoom 14, pitched 60 degrees: the view repeats in the neighbouring world
// copies (the cover looks at copies -3 to 3 only).
Frames pan() {
    // Consecutive frames are one turn apart, also where the pattern repeats: the longitudes go
    // 2.3522, 362.3522, 2.3522, -357.6478 and back to 2.3522.
    const double turns[] = {0, 1, 0, -1};
    Frames frames;
    for (int i = 0; i < 64; ++i)
        frames.states.push_back(camera(2.3522 + 360.0 * turns[i % 4], 14, 60));
    return frames;
}

// With warmUp the first frame is loaded before timing starts; with createsNone a factory call fails the run.
template <typename Pyramid>
void run(benchmark::State& state, const Frames& frames, bool warmUp, bool createsNone = false) {
    auto pool = std::make_shared<WorkerPoolScheduler>(1);
    BenchSource source;
    // Captured by reference in the factory and set to zero after the warm-up of each pass, so it
    // ends up holding the count of the last pass alone.
    std::int64_t factoryCalls = 0;
    const SourceTileManager::TileFactory factory = [&](const OverscaledTileID& id, TileStatusObserver*) {
        ++factoryCalls;
        return std::unique_ptr<Tile>(std::make_unique<BenchTile>(id));
    };
    TileCreateParams parameters;
    std::int64_t updates = 0;
    std::size_t drawnAtEnd = 0;
    for (auto _ : state) {
        // Each pass starts with an empty pyramid. Building it, and loading the first frame when
        // warmUp is set, happen while the clock is stopped.
        state.PauseTiming();
        auto pyramid = std::make_unique<Pyramid>(pool);
        if (warmUp) {
            parameters.transformState = frames.states.front();
            pyramid->update(parameters, source, factory);
            pyramid->markLoaded();
        }
        factoryCalls = 0;
        state.ResumeTiming();
        for (const auto& frame : frames.states) {
            parameters.transformState = frame;
            pyramid->update(parameters, source, factory);
            // Runs inside the timed part, so its walk over the tiles is included in the time per
            // update for both sets.
            pyramid->markLoaded();
        }
        updates += std::int64_t(frames.states.size());
        // The drawn count has to be read before the pyramid is reset, and destroying the tiles
        // stays outside the measured time.
        state.PauseTiming();
        drawnAtEnd = pyramid->drawn();
        pyramid.reset();
        state.ResumeTiming();
    }
    // Checked after the loop, against the count of the last pass; tiles created by the warm-up are
    // not in it.
    if (createsNone && factoryCalls != 0) {
        state.SkipWithError("a whole-turn pan created tiles");
    }
    // The inverted rate is seconds divided by millions of updates, which is microseconds per
    // update: 361 updates in 0.0361 s give 100.
    state.counters["us_per_update"] =
        benchmark::Counter(double(updates) / 1e6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["factory_calls_per_pass"] = double(factoryCalls);
    state.counters["tiles_drawn_last_frame"] = double(drawnAtEnd);
}

class Manager {
public:
    explicit Manager(std::shared_ptr<Scheduler> pool) : manager_(TaggedScheduler{1, std::move(pool)}) {}
    void update(const TileCreateParams& parameters, const BenchSource& source,
                const SourceTileManager::TileFactory& factory) {
        // The tile size of 512 and the zoom range of 0 to 14 repeat the values used in
        // IdealTilesOnly::update; change them together or the comparison no longer holds.
        manager_.update({}, true, false, parameters, source, 512, ZoomRange{0, 14}, std::nullopt, factory);
    }
    std::size_t drawn() const { return manager_.getRenderedTiles().size(); }
    void markLoaded() {
        for (const auto& entry : manager_.getTiles())
            entry.second->renderable = entry.second->loaded = true;
    }

private:
    SourceTileManager manager_;
};

// Takes the pool and the source only to match the calls run() makes; neither is used.
class Peer : public IdealTilesOnly {
public:
    explicit Peer(std::shared_ptr<Scheduler>) {}
    void update(const TileCreateParams& parameters, const BenchSource&, const SourceTileManager::TileFactory& factory) {
        IdealTilesOnly::update(parameters, factory);
    }
};

// Built on the first call, which comes while the arguments of run() are evaluated and so before
// its timed loop. Later calls share the same states.
const Frames& flight() {
    static const Frames frames = flyThrough();
    return frames;
}
const Frames& turns() {
    static const Frames frames = pan();
    return frames;
}

void FlyThrough_SourceTileManager(benchmark::State& state) {
    run<Manager>(state, flight(), false);
}
void FlyThrough_IdealTilesOnly(benchmark::State& state) {
    run<Peer>(state, flight(), false);
}
// Starts warm and fails if a turn creates a tile: the first view's tiles must serve every later
// frame of the pan.
void PitchedPan_SourceTileManager(benchmark::State& state) {
    run<Manager>(state, turns(), true, true);
}
// Starts warm like the manager's run but leaves the creation check off, since the peer has no wrap
// bookkeeping to carry tiles from one world copy to another.
void PitchedPan_IdealTilesOnly(benchmark::State& state) {
    run<Peer>(state, turns(), true);
}

}  // namespace

BENCHMARK(FlyThrough_SourceTileManager)->Unit(benchmark::kMillisecond);
BENCHMARK(FlyThrough_IdealTilesOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(PitchedPan_SourceTileManager)->Unit(benchmark::kMillisecond);
BENCHMARK(PitchedPan_IdealTilesOnly)->Unit(benchmark::kMillisecond);
