// Placement, line-label reprojection and cross-tile ids, each beside a peer:
// a greedy all-pairs box test, a walk over lines projected whole with
// QMatrix4x4, and a hash map from key and rounded position to id.
#include "support/allocation_counter.hpp"

#include <layout/fake_symbol_bucket.hpp>

#include <vdr/layout/cross_tile_symbol_index.hpp>
#include <vdr/layout/label_plane_projection.hpp>
#include <vdr/layout/placement.hpp>

#include <QMatrix4x4>
#include <QVector4D>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <unordered_map>

using namespace vdr;
using namespace vdr::test;

namespace {

// Builds synthetic label scenes and times three jobs on them, each beside a simpler peer.
// makeScene feeds placement from scratch, placement chained to the one before, and the all-pairs
// box test. lineScene feeds both reprojection benchmarks, while tileLabels and crossTile feed both
// cross-tile ones. Fixed random seeds give a benchmark and its peer the same labels, so their
// times, and the shown counters of the placement runs, can be set side by side.
constexpr int tilesX = 5, tilesY = 4;
constexpr int instancesPerTile = 250;

// The entries in layer refer to buckets through plain pointers, while the buckets vector owns
// them. Both live in one object so that they share a lifetime, and the buckets sit on the heap, so
// growing the vector leaves the pointers valid.
struct Scene {
    std::shared_ptr<PlacementParameters> parameters = std::make_shared<PlacementParameters>();
    std::vector<std::unique_ptr<FakeSymbolBucket>> buckets;
    LayerPlacementData layer{"labels", {}};
};

// 20 tiles of zoom 10 under a 1920 x 1080 camera, 250 labels each.
std::unique_ptr<Scene> makeScene(double pitchDegrees, bool variableAnchors) {
    auto scene = std::make_unique<Scene>();
    PlacementParameters& p = *scene->parameters;
    p.mode = MapMode::Continuous;
    p.transformState.setSize({1920, 1080});
    p.transformState.setPitch(pitchDegrees * M_PI / 180);
    p.transformState.setCenterZoom({0.1, 0.1}, 10.3);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> position(0, 8192), halfWidth(15, 60);
    const std::optional<VariableAnchorOffsetCollection> anchors =
        variableAnchors ? std::optional(VariableAnchorOffsetCollection({{style::SymbolAnchorType::Top, {0, 0}},
                                                                        {style::SymbolAnchorType::Left, {0, 0}},
                                                                        {style::SymbolAnchorType::Right, {0, 0}}}))
                        : std::nullopt;
    std::uint32_t id = 1;
    for (int tx = 0; tx < tilesX; ++tx) {
        for (int ty = 0; ty < tilesY; ++ty) {
            std::vector<SymbolInstance> instances;
            for (int i = 0; i < instancesPerTile; ++i) {
                // Box edges are in sixteenths of a pixel: a half width of 30 becomes 480, and the
                // all-pairs peer passes 1/16 to projectBox to undo it. The height of 128 either
                // side is likewise 8 pixels.
                const float w = halfWidth(random) * 16;
                instances.push_back(
                    makeLabel(u"label", position(random), position(random), {-w, -128, w, 128}, std::nullopt, anchors));
                // Ids run on across tiles, from 1 to 5000, so no two labels in the scene share
                // one.
                instances.back().crossTileID = id++;
            }
            // Bucket ids stay distinct because ty is below 10: column 4, row 3 gives 44.
            auto bucket = std::make_unique<FakeSymbolBucket>(std::move(instances), std::uint32_t(tx * 10 + ty + 1));
            bucket->variablePlacement = variableAnchors;
            // Columns 510 to 514 and rows 509 to 512 surround the camera centre, which lies in
            // tile 512, 511 of zoom 10.
            const WorldTileID tile{0, {10, std::uint32_t(510 + tx), std::uint32_t(509 + ty)}};
            mat4 world, m;
            p.transformState.matrixFor(world, tile);
            // Tile coordinates pass through the world matrix first and the projection second, so
            // the projection is the left factor. The product is stored per tile, and the all-pairs
            // peer projects with the same matrix.
            multiplyMat4(m, p.transformState.getProjectionMatrix(), world);
            scene->layer.placementData.push_back(
                {bucket.get(), {{10, 0, tile.canonical}, m, false}, nullptr, "source", std::nullopt});
            scene->buckets.push_back(std::move(bucket));
        }
    }
    return scene;
}

// Yields four runs: pitch 0 and 60 degrees, each without and with variable anchors. The benchmarks
// read the pitch from range(0) and the anchor switch from range(1), so the order of the pair
// matters.
void placementArgs(benchmark::internal::Benchmark* b) {
    for (int pitch : {0, 60})
        for (int variable : {0, 1})
            b->Args({pitch, variable});
}

void BM_Placement(benchmark::State& state) {
    auto scene = makeScene(double(state.range(0)), state.range(1) != 0);
    int shown = 0;
    for (auto _ : state) {
        // A null previous placement makes each iteration start from nothing, unlike
        // BM_PlacementFromPrevious.
        auto placement = Placement::create(scene->parameters, nullptr);
        placement->placeLayers({&scene->layer});
        benchmark::DoNotOptimize(placement->placements.size());
        // Reset on each pass, so the counter reports the texts shown by one placement and not a
        // sum over iterations.
        shown = 0;
        for (const auto& [id, joint] : placement->placements)
            shown += joint.text;
    }
    state.counters["shown"] = double(shown);
    state.SetLabel("ms per placement of 5000 labels");
}
BENCHMARK(BM_Placement)->Apply(placementArgs)->Unit(benchmark::kMillisecond);

// As the map places while the camera moves: each placement is made from the
// one before, which fades against it.
void BM_PlacementFromPrevious(benchmark::State& state) {
    auto scene = makeScene(double(state.range(0)), state.range(1) != 0);
    // Null on the first pass, which therefore has nothing to fade against; later passes receive
    // the placement made just before. It is not null after the loop, since the loop body runs at
    // least once.
    std::shared_ptr<Placement> previous;
    std::uint64_t allocations = 0;
    std::size_t placements = 0;
    int shown = 0;
    for (auto _ : state) {
        // The counter keeps running for the whole program, so only the difference across this pass
        // is added. That span covers creating the placement, placing the layer and handing the
        // result over to previous.
        const std::uint64_t before = bench::allocations.load();
        auto placement = Placement::create(scene->parameters, previous);
        placement->placeLayers({&scene->layer});
        benchmark::DoNotOptimize(placement->opacities.size());
        previous = std::move(placement);
        allocations += bench::allocations.load() - before;
        ++placements;
    }
    for (const auto& [id, joint] : previous->placements)
        shown += joint.text;
    state.counters["shown"] = double(shown);
    state.counters["allocations_per_placement"] = double(allocations) / double(placements);
    state.SetLabel("ms per placement of 5000 labels after a previous one");
}
BENCHMARK(BM_PlacementFromPrevious)->Apply(placementArgs)->Unit(benchmark::kMillisecond);

// The peer: project every box the same way, then keep each inside the padded
// viewport that overlaps no kept box.
void BM_PlacementAllPairsPeer(benchmark::State& state) {
    auto scene = makeScene(double(state.range(0)), state.range(1) != 0);
    const ScreenCollisionIndex projector(scene->parameters->transformState, MapMode::Continuous);
    // Matches the three anchors that makeScene gives a label when variable anchors are on.
    const int tries = state.range(1) ? 3 : 1;
    int shown = 0;
    for (auto _ : state) {
        std::vector<ScreenRect> kept;
        for (const BucketPlacementData& data : scene->layer.placementData) {
            for (const SymbolInstance& instance : data.bucket->symbolInstances()) {
                for (int t = 0; t < tries; ++t) {
                    const CollisionBox& box = instance.textCollisionShape.boxes.front();
                    // Each try moves the box 20 further right, so the shifts are 0, 20 and 40. The
                    // projection is the library's own, which leaves the overlap search as the part
                    // that differs.
                    const ScreenRect r = projector.projectBox(data.tile.matrix, {float(t) * 20, 0}, 1.0f / 16, box);
                    const float m = projector.getMargin();
                    // Projected boxes are offset by the margin, so the padded viewport runs from 0
                    // to 1920 + 2m and 1080 + 2m. The numbers must agree with setSize in
                    // makeScene. Leaving here ends all tries for the label, not just this one.
                    if (r.x2 < 0 || r.y2 < 0 || r.x1 >= 1920 + 2 * m || r.y1 >= 1080 + 2 * m)
                        break;
                    bool free = true;
                    for (const ScreenRect& k : kept) {
                        // Boxes that merely touch count as overlapping, because the comparisons
                        // include equality. The scan stops at the first hit, but a box that fits
                        // is compared with every kept one, so the cost grows with the number kept.
                        if (k.x2 >= r.x1 && k.y2 >= r.y1 && r.x2 >= k.x1 && r.y2 >= k.y1) {
                            free = false;
                            break;
                        }
                    }
                    // Stopping after the first free position keeps at most one box per label, so
                    // kept.size() is the number of labels shown.
                    if (free) {
                        kept.push_back(r);
                        break;
                    }
                }
            }
        }
        benchmark::DoNotOptimize(kept.size());
        shown = int(kept.size());
    }
    state.counters["shown"] = double(shown);
    state.SetLabel("ms per greedy all-pairs pass over 5000 labels");
}
BENCHMARK(BM_PlacementAllPairsPeer)->Apply(placementArgs)->Unit(benchmark::kMillisecond);

struct LineScene {
    TransformState state;
    mat4 tile;
    std::vector<PlacedSymbol> symbols;
};

// 1000 line labels of 12 glyphs on gently bending 20-point lines.
const LineScene& lineScene() {
    // Built once on first use and then shared, so both reprojection benchmarks walk identical
    // lines. Each calls lineScene before its loop, which keeps the construction out of the timing.
    static const LineScene scene = [] {
        LineScene s;
        s.state.setSize({1920, 1080});
        s.state.setCenterZoom({0.1, 0.1}, 10.5);
        mat4 world;
        s.state.matrixFor(world, WorldTileID{0, {10, 512, 511}});
        multiplyMat4(s.tile, s.state.getProjectionMatrix(), world);
        std::mt19937 random(5);
        std::uniform_real_distribution<float> start(500, 7000), bend(-0.2f, 0.2f);
        for (int i = 0; i < 1000; ++i) {
            PlacedSymbol symbol;
            float x = start(random), y = start(random), angle = bend(random);
            for (int k = 0; k < 20; ++k) {
                symbol.line.push_back({std::int16_t(x), std::int16_t(y)});
                // The bend adds up from point to point, by at most 0.2 radians a step, so the line
                // curves smoothly instead of jittering around one direction.
                angle += bend(random);
                x += 60 * std::cos(angle);
                y += 60 * std::sin(angle);
            }
            symbol.tileDistances.assign(20, 0);
            // The anchor is point 9 of 0 to 19, near the middle, so glyphs have line to run along
            // on both sides. The anchor point below must stay on this segment.
            symbol.segment = 9;
            symbol.anchorPoint = {float(symbol.line[9].x), float(symbol.line[9].y)};
            // Twelve offsets from -42 to 35 in steps of 7. The Qt peer walks until an offset is
            // used up, so the projected line has to reach farther than the largest offset on each
            // side of the anchor.
            for (int g = 0; g < 12; ++g)
                symbol.glyphOffsets.push_back(float(g - 6) * 7);
            symbol.writingModes = 1;
            symbol.lowerSize = symbol.upperSize = 16;
            s.symbols.push_back(std::move(symbol));
        }
        return s;
    }();
    return scene;
}

void BM_ReprojectLineSymbols(benchmark::State& state) {
    const LineScene& s = lineScene();
    std::vector<SymbolDynamicVertex> vertices;
    for (auto _ : state) {
        reprojectLineSymbols(vertices, s.symbols, s.tile, false, true, true, 10, {true, true, 0, 16}, s.state);
        benchmark::DoNotOptimize(vertices.data());
    }
    state.SetLabel("us per 1000 labels of 12 glyphs");
}
BENCHMARK(BM_ReprojectLineSymbols)->Unit(benchmark::kMicrosecond);

// The peer: project each label's whole line with QMatrix4x4, then walk it for every glyph.
void BM_ReprojectQtPeer(benchmark::State& state) {
    const LineScene& s = lineScene();
    const mat4 label = labelPlaneMatrix(s.tile, false, true, s.state, 1);
    QMatrix4x4 q;
    // mat4 stores columns one after another, while QMatrix4x4 is addressed by row and column.
    // Element 13, for example, is column 3, row 1.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            q(r, c) = float(label[4 * c + r]);
    std::vector<SymbolDynamicVertex> vertices;
    std::vector<QPointF> projected;
    for (auto _ : state) {
        // Clearing keeps the capacity, so later iterations reuse the memory of the first.
        vertices.clear();
        for (const PlacedSymbol& symbol : s.symbols) {
            projected.clear();
            for (const auto& p : symbol.line) {
                const QVector4D v = q.map(QVector4D(p.x, p.y, 0, 1));
                // Dividing by w turns the homogeneous result into a point in the label plane; the
                // anchor gets the same treatment below, so distances between them are comparable.
                projected.emplace_back(v.x() / v.w(), v.y() / v.w());
            }
            const QVector4D a = q.map(QVector4D(symbol.anchorPoint[0], symbol.anchorPoint[1], 0, 1));
            const QPointF anchor(a.x() / a.w(), a.y() / a.w());
            for (float offset : symbol.glyphOffsets) {
                const int dir = offset > 0 ? 1 : -1;
                // The loop steps the index before using it, so this is one short of the first
                // target. With segment 9 a forward walk heads for point 10 first, and a backward
                // walk starts from 10 and heads for point 9.
                int index = dir > 0 ? int(symbol.segment) : int(symbol.segment) + 1;
                QPointF prev = anchor;
                float left = std::abs(offset);
                while (true) {
                    index += dir;
                    const QPointF next = projected[std::size_t(index)];
                    const float d = float(std::hypot(next.x() - prev.x(), next.y() - prev.y()));
                    if (d >= left) {
                        // The glyph lies on this stretch, at the share left / d of its length:
                        // with 5 left and a stretch of 20 it sits a quarter of the way along.
                        const QPointF p = prev + (next - prev) * (left / d);
                        const float angle = float(std::atan2(next.y() - prev.y(), next.x() - prev.x()));
                        // A glyph is drawn as a quad, so its position and angle are repeated for
                        // four vertices.
                        vertices.insert(vertices.end(), 4, {float(p.x()), float(p.y()), angle});
                        break;
                    }
                    // The stretch is too short, so its length is taken off and the walk goes on
                    // from its far end.
                    left -= d;
                    prev = next;
                }
            }
        }
        benchmark::DoNotOptimize(vertices.data());
    }
    state.SetLabel("us per 1000 labels of 12 glyphs");
}
BENCHMARK(BM_ReprojectQtPeer)->Unit(benchmark::kMicrosecond);

constexpr int crossTiles = 50, crossInstances = 500;

// The seed depends only on the tile, so asking for the same tile again yields identical labels, as
// a reload with unchanged data would. The 200 possible words are fewer than the 500 labels, so
// texts repeat within a tile and position is needed to tell them apart.
std::vector<SymbolInstance> tileLabels(int tile) {
    std::mt19937 random(std::uint32_t(100 + tile));
    std::uniform_real_distribution<float> position(0, 8192);
    std::uniform_int_distribution<int> word(0, 199);
    std::vector<SymbolInstance> instances;
    for (int i = 0; i < crossInstances; ++i) {
        std::u16string key = u"name ";
        // The word number becomes two letters, the remainder by 26 and then the quotient: 57 gives
        // 5 and 2, so the key is "name fc".
        key += char16_t(u'a' + word(random) % 26);
        key += char16_t(u'a' + word(random) / 26);
        instances.push_back(makeLabel(key, position(random), position(random), {-10, -5, 10, 5}));
    }
    return instances;
}

// Lays the tiles out ten to a row: tile 37 lands at x 2007, y 1503.
OverscaledTileID crossTile(int t) {
    return {12, 0, {12, std::uint32_t(2000 + t % 10), std::uint32_t(1500 + t / 10)}};
}

void BM_CrossTileAddBucket(benchmark::State& state) {
    std::uint32_t counter = 0;
    CrossTileSymbolLayerIndex index(counter);
    std::vector<std::unique_ptr<FakeSymbolBucket>> buckets;
    std::uint32_t bucketID = 1;
    // All 50 tiles are indexed before timing, so each reload meets a full index.
    for (int t = 0; t < crossTiles; ++t) {
        buckets.push_back(std::make_unique<FakeSymbolBucket>(tileLabels(t), bucketID++));
        index.addBucket(crossTile(t), mat4{}, *buckets.back());
    }
    int next = 0;
    for (auto _ : state) {
        // Making the labels is paused out of the timing; the fresh bucket id marks the result as a
        // different bucket for the same tile.
        state.PauseTiming();
        const int t = next++ % crossTiles;
        auto reloaded = std::make_unique<FakeSymbolBucket>(tileLabels(t), bucketID++);
        state.ResumeTiming();
        benchmark::DoNotOptimize(index.addBucket(crossTile(t), mat4{}, *reloaded));
        // The old bucket is let go only after addBucket has returned.
        buckets[std::size_t(t)] = std::move(reloaded);
    }
    state.SetLabel("us per reloaded tile of 500 labels among 50");
}
BENCHMARK(BM_CrossTileAddBucket)->Unit(benchmark::kMicrosecond);

// The peer: one hash map from (key, position / 32) to id per tile, replaced on reload.
void BM_CrossTileHashPeer(benchmark::State& state) {
    struct Key {
        std::u16string text;
        std::int64_t x, y;
        bool operator==(const Key&) const = default;
    };
    struct Hash {
        std::size_t operator()(const Key& k) const {
            return std::hash<std::u16string>()(k.text) ^ std::size_t(k.x * 73856093) ^ std::size_t(k.y * 19349663);
        }
    };
    std::vector<std::unordered_map<Key, std::uint32_t, Hash>> tiles(crossTiles);
    std::vector<std::vector<SymbolInstance>> labels;
    std::uint32_t counter = 0;
    for (int t = 0; t < crossTiles; ++t) {
        labels.push_back(tileLabels(t));
        // When two labels of a tile share text and cell, try_emplace keeps the first id. Cells are
        // 32 units wide, so x values from 96 up to just below 128 all fall in cell 3.
        for (auto& instance : labels.back())
            tiles[std::size_t(t)].try_emplace(
                {instance.key, std::int64_t(instance.anchor.x / 32), std::int64_t(instance.anchor.y / 32)}, ++counter);
    }
    int next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const int t = next++ % crossTiles;
        std::vector<SymbolInstance> reloaded = tileLabels(t);
        state.ResumeTiming();
        std::unordered_map<Key, std::uint32_t, Hash> fresh;
        for (auto& instance : reloaded) {
            const Key key{instance.key, std::int64_t(instance.anchor.x / 32), std::int64_t(instance.anchor.y / 32)};
            const auto found = tiles[std::size_t(t)].find(key);
            // Ids come from the map of the tile's former load. As the reloaded labels are the
            // same, each one is found there and keeps its id.
            instance.crossTileID = found != tiles[std::size_t(t)].end() ? found->second : ++counter;
            fresh.try_emplace(key, instance.crossTileID);
        }
        // Swapped in only after the last lookup, because the loop still reads the old map.
        tiles[std::size_t(t)] = std::move(fresh);
        benchmark::DoNotOptimize(tiles[std::size_t(t)].size());
    }
    state.SetLabel("us per reloaded tile of 500 labels among 50");
}
BENCHMARK(BM_CrossTileHashPeer)->Unit(benchmark::kMicrosecond);

}  // namespace
