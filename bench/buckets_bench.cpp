// Bucket building per tile and triangulation throughput beside GEOS's
// constrained Delaunay triangulation and GLU's tessellator.
#include <vdr/renderer/buckets/ear_clip_triangulator.hpp>
#include <vdr/renderer/buckets/fill_bucket.hpp>
#include <vdr/renderer/buckets/fill_extrusion_bucket.hpp>
#include <vdr/renderer/buckets/line_bucket.hpp>
#include <vdr/style/layers/generated/fill_extrusion_layer_properties.hpp>
#include <vdr/style/layers/generated/fill_layer_properties.hpp>
#include <vdr/style/layers/generated/line_layer_properties.hpp>
#include <vdr/util/tile_data.hpp>
#include <vdr/util/tile_id.hpp>

#include <GL/glu.h>
#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>
#include <random>

#include "support/allocation_counter.hpp"

namespace {

using namespace vdr;

// Holds only a type and rings. It reports no value for any property name, so a lookup made through
// it finds nothing.
class BenchFeature final : public TileDataFeature {
public:
    BenchFeature(FeatureGeometryType type_, GeometryCollection geometry_)
        : TileDataFeature(type_), geometry(std::move(geometry_)) {}
    std::optional<FeatureValue> getValue(const std::string&) const override { return std::nullopt; }
    const GeometryCollection& getGeometries() const override { return geometry; }

    using TileDataFeature::type;
    GeometryCollection geometry;
};

// The zoom agrees with the 14 given to each bucket; at that zoom x and y must be below 16,384.
const CanonicalTileID canonical{14, 8000, 5000};

// Places n points at equal angles around the centre, each at a random radius. As the angle only
// advances, the ring does not cross itself before rounding. The reverse flag negates the angle,
// which flips the winding for holes. The ring is left open: the last point does not repeat the
// first.
TilePointList star(std::mt19937& rng, double cx, double cy, double r0, double r1, int n, bool reverse) {
    std::uniform_real_distribution<double> radius(r0, r1);
    TilePointList ring;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * std::numbers::pi * i / n * (reverse ? -1 : 1);
        const double r = radius(rng);
        // The rounded values must fit in 16 bits. Callers choose centre and radius to stay within
        // 0 to 8192; landuse, for example, reaches at most 6192 + 2000 = 8192.
        ring.emplace_back(std::int16_t(std::lround(cx + r * std::cos(a))),
                          std::int16_t(std::lround(cy + r * std::sin(a))));
    }
    return ring;
}

// 5,000 building footprints of 4 to 30 points.
const std::vector<BenchFeature>& buildings() {
    // Built once, on first use; later calls return the same vector, so references to its features
    // stay valid for the whole run.
    static const std::vector<BenchFeature> features = [] {
        std::mt19937 rng(1);
        std::uniform_real_distribution<double> at(100, 8092);
        std::uniform_int_distribution<int> points(4, 30);
        std::vector<BenchFeature> out;
        for (int i = 0; i < 5000; ++i) {
            out.emplace_back(FeatureGeometryType::Polygon,
                             GeometryCollection{star(rng, at(rng), at(rng), 30, 60, points(rng), false)});
        }
        return out;
    }();
    return features;
}

// 200 landuse polygons of 500 to 5,000 points with up to 50 holes.
const std::vector<BenchFeature>& landuse() {
    static const std::vector<BenchFeature> features = [] {
        std::mt19937 rng(2);
        std::uniform_real_distribution<double> at(2000, 6192);
        std::uniform_int_distribution<int> points(500, 5000);
        std::uniform_int_distribution<int> holeCount(0, 50);
        std::vector<BenchFeature> out;
        for (int i = 0; i < 200; ++i) {
            // Drawn before the outer ring because the holes are placed around the same centre.
            const double cx = at(rng);
            const double cy = at(rng);
            GeometryCollection polygon{star(rng, cx, cy, 1500, 2000, points(rng), false)};
            const int holes = holeCount(rng);
            for (int h = 0; h < holes; ++h) {
                // Holes sit evenly on a circle of radius 800. With 50 of them, neighbouring
                // centres are about 100 apart and each hole reaches at most 45, so they do not
                // touch. The outer ring starts at radius 1500, well beyond their 845. With no
                // holes the loop is skipped, and so is the division.
                const double a = 2 * std::numbers::pi * h / holes;
                polygon.push_back(star(rng, cx + 800 * std::cos(a), cy + 800 * std::sin(a), 20, 45, 12, true));
            }
            out.emplace_back(FeatureGeometryType::Polygon, std::move(polygon));
        }
        return out;
    }();
    return features;
}

// 2,000 roads of 2 to 200 points, turning every way.
const std::vector<BenchFeature>& roads() {
    static const std::vector<BenchFeature> features = [] {
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> at(0, 8192);
        std::uniform_real_distribution<double> step(20, 100);
        // Turns go up to 2.8 radians, about 160 degrees either way, so the lines include near
        // reversals as well as gentle bends.
        std::uniform_real_distribution<double> turn(-2.8, 2.8);
        std::uniform_int_distribution<int> points(2, 200);
        std::vector<BenchFeature> out;
        for (int i = 0; i < 2000; ++i) {
            double x = at(rng), y = at(rng), heading = turn(rng);
            TilePointList line;
            const int n = points(rng);
            for (int k = 0; k < n; ++k) {
                line.emplace_back(std::int16_t(std::lround(x)), std::int16_t(std::lround(y)));
                heading += turn(rng);
                // Roads may leave the 0 to 8192 range by 100 on each side but no further. A road
                // pressed into a corner of that range can repeat the same point, so the line
                // bucket also has to cope with zero-length segments.
                x = std::clamp(x + step(rng) * std::cos(heading), -100.0, 8292.0);
                y = std::clamp(y + step(rng) * std::sin(heading), -100.0, 8292.0);
            }
            out.emplace_back(FeatureGeometryType::LineString, GeometryCollection{line});
        }
        return out;
    }();
    return features;
}

// Makes the one-entry map a bucket takes, from a layer with nothing set beyond its id and source.
// Properties must be the class that accepts this Layer's Impl; the two are paired by the caller.
template <typename Layer, typename Properties>
LayerPropertiesByID layersOf(const char* id) {
    Layer layer(id, "source");
    return {{id, std::make_shared<Properties>(staticImmutableCast<typename Layer::Impl>(layer.impl()))}};
}

// Treats one call of build as one tile. Allocations are the difference of a running total read
// just before and after the call, so whatever build allocates, including containers it destroys
// again, is counted.
template <typename Build>
void perTile(benchmark::State& state, const Build& build) {
    std::uint64_t allocated = 0;
    for (auto _ : state) {
        const std::uint64_t before = vdr::bench::allocations.load();
        build();
        allocated += vdr::bench::allocations.load() - before;
    }
    // Inverting the rate turns it into time per tile: 200 iterations in one second give 0.2 per
    // second, and the inverse is 5 ms.
    state.counters["ms/tile"] = benchmark::Counter(double(state.iterations()) / 1000,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs/tile"] = double(allocated) / double(state.iterations());
}

void BM_ExtrusionBucket_Buildings(benchmark::State& state) {
    const auto layers = layersOf<style::FillExtrusionLayer, style::FillExtrusionLayerProperties>("b");
    perTile(state, [&] {
        // A new bucket in each iteration, so growing its buffers and destroying them is part of
        // the tile's cost.
        FillExtrusionBucket bucket(layers, 14);
        for (std::size_t i = 0; i < buildings().size(); ++i) {
            const auto& f = buildings()[i];
            bucket.insertFeature(f, f.geometry, {}, {}, i, canonical);
        }
        benchmark::DoNotOptimize(bucket.sharedVertices->elements());
    });
}
BENCHMARK(BM_ExtrusionBucket_Buildings)->Unit(benchmark::kMillisecond);

void BM_FillBucket_Buildings(benchmark::State& state) {
    const auto layers = layersOf<style::FillLayer, style::FillLayerProperties>("b");
    perTile(state, [&] {
        // Takes the same footprints as the extrusion case, so the gap between the two comes from
        // the bucket type.
        FillBucket bucket(layers, 14);
        for (std::size_t i = 0; i < buildings().size(); ++i) {
            const auto& f = buildings()[i];
            bucket.insertFeature(f, f.geometry, {}, {}, i, canonical);
        }
        benchmark::DoNotOptimize(bucket.vertices->elements());
    });
}
BENCHMARK(BM_FillBucket_Buildings)->Unit(benchmark::kMillisecond);

void BM_FillBucket_Landuse(benchmark::State& state) {
    const auto layers = layersOf<style::FillLayer, style::FillLayerProperties>("l");
    perTile(state, [&] {
        FillBucket bucket(layers, 14);
        for (std::size_t i = 0; i < landuse().size(); ++i) {
            const auto& f = landuse()[i];
            bucket.insertFeature(f, f.geometry, {}, {}, i, canonical);
        }
        benchmark::DoNotOptimize(bucket.triangles->elements());
    });
}
BENCHMARK(BM_FillBucket_Landuse)->Unit(benchmark::kMillisecond);

void BM_LineBucket_Roads(benchmark::State& state) {
    const auto layers = layersOf<style::LineLayer, style::LineLayerProperties>("r");
    const style::LineJoinType joins[] = {style::LineJoinType::Miter, style::LineJoinType::Bevel,
                                         style::LineJoinType::Round, style::LineJoinType::FakeRound,
                                         style::LineJoinType::FlipBevel};
    perTile(state, [&] {
        // Every join, a fifth of the roads each.
        for (std::size_t j = 0; j < 5; ++j) {
            LineLayoutValues layout;
            layout.lineJoin = joins[j];
            // Odd positions, Bevel and FakeRound, get round caps; the other three get square ones.
            layout.lineCap = j % 2 ? style::LineCapType::Round : style::LineCapType::Square;
            LineBucket bucket(layout, layers, 14, 1);
            for (std::size_t i = j; i < roads().size(); i += 5) {
                const auto& f = roads()[i];
                bucket.insertFeature(f, f.geometry, {}, {}, i, canonical);
            }
            benchmark::DoNotOptimize(bucket.vertices->elements());
        }
    });
}
BENCHMARK(BM_LineBucket_Roads)->Unit(benchmark::kMillisecond);

// Counts the points of outer rings and holes alike. Rings are open, so no point is counted twice,
// and the three triangulators share this number as the base of their rates.
std::size_t landuseVertices() {
    std::size_t n = 0;
    for (const auto& f : landuse()) {
        for (const auto& ring : f.geometry) {
            n += ring.size();
        }
    }
    return n;
}

void BM_Triangulate_EarClip(benchmark::State& state) {
    std::size_t triangles = 0;
    for (auto _ : state) {
        for (const auto& f : landuse()) {
            EarClipTriangulator triangulator;
            // The result is a flat index list, three entries per triangle.
            triangles += triangulator.triangulate(f.geometry).size() / 3;
        }
    }
    state.counters["vertices/s"] =
        benchmark::Counter(double(landuseVertices()) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["triangles"] = double(triangles) / double(state.iterations());
}
BENCHMARK(BM_Triangulate_EarClip)->Unit(benchmark::kMillisecond);

void BM_Triangulate_GeosConstrainedDelaunay(benchmark::State& state) {
    // The conversion to GEOS polygons happens before the timed loop, so only the triangulation and
    // the release of its result are measured.
    GEOSContextHandle_t h = GEOS_init_r();
    std::vector<GEOSGeometry*> polygons;
    for (const auto& f : landuse()) {
        std::vector<GEOSGeometry*> rings;
        for (const auto& ring : f.geometry) {
            std::vector<double> xy;
            for (const auto& p : ring) {
                xy.push_back(p.x);
                xy.push_back(p.y);
            }
            // GEOS requires a closed linear ring, so the first point is appended again; without
            // it, creating the ring fails.
            xy.push_back(ring.front().x);
            xy.push_back(ring.front().y);
            rings.push_back(
                GEOSGeom_createLinearRing_r(h, GEOSCoordSeq_copyFromBuffer_r(h, xy.data(), xy.size() / 2, 0, 0)));
        }
        // The polygon takes ownership of its rings, and each ring of its coordinate sequence, so
        // only the polygons are destroyed later. The first ring is the shell; a feature without
        // holes passes a count of 0.
        polygons.push_back(GEOSGeom_createPolygon_r(h, rings[0], rings.data() + 1, unsigned(rings.size() - 1)));
    }
    std::size_t triangles = 0;
    for (auto _ : state) {
        for (GEOSGeometry* polygon : polygons) {
            GEOSGeometry* result = GEOSConstrainedDelaunayTriangulation_r(h, polygon);
            // The result is a collection with one geometry per triangle; a null result adds
            // nothing.
            triangles += result ? std::size_t(GEOSGetNumGeometries_r(h, result)) : 0;
            GEOSGeom_destroy_r(h, result);
        }
    }
    for (GEOSGeometry* polygon : polygons) {
        GEOSGeom_destroy_r(h, polygon);
    }
    // Must come last, as destroying the geometries still uses this context.
    GEOS_finish_r(h);
    state.counters["vertices/s"] =
        benchmark::Counter(double(landuseVertices()) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["triangles"] = double(triangles) / double(state.iterations());
}
BENCHMARK(BM_Triangulate_GeosConstrainedDelaunay)->Unit(benchmark::kMillisecond);

struct TessCount {
    std::size_t vertices = 0;
};

void BM_Triangulate_GluTessellator(benchmark::State& state) {
    // GLU reads each vertex through a pointer to three doubles, so the coordinates are laid out in
    // full beforehand and must not move while a polygon is being tessellated.
    std::vector<std::vector<std::vector<GLdouble>>> coordinates;
    for (const auto& f : landuse()) {
        auto& polygon = coordinates.emplace_back();
        for (const auto& ring : f.geometry) {
            auto& xyz = polygon.emplace_back();
            for (const auto& p : ring) {
                xyz.insert(xyz.end(), {GLdouble(p.x), GLdouble(p.y), 0});
            }
        }
    }
    GLUtesselator* tess = gluNewTess();
    using Callback = void (*)();
    // The second argument is the pointer given to gluTessBeginPolygon, here the counter. The
    // vertex's own data is never read, which is why null can be passed for it.
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA,
                    Callback(+[](void*, void* data) { ++static_cast<TessCount*>(data)->vertices; }));
    // An edge-flag callback makes GLU give plain triangles.
    gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, Callback(+[](GLboolean, void*) {}));
    // GLU calls this when it has to create or merge a vertex, and reports an error instead if no
    // callback is set. Null is enough as output, since the vertex callback only counts.
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA,
                    Callback(+[](GLdouble[3], void* [4], GLfloat[4], void** out, void*) { *out = nullptr; }));
    // Under the odd rule a hole is recognised by nesting alone, whatever direction its ring runs.
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
    TessCount count;
    for (auto _ : state) {
        for (auto& polygon : coordinates) {
            gluTessBeginPolygon(tess, &count);
            for (auto& ring : polygon) {
                gluTessBeginContour(tess);
                // Steps by three because each vertex takes x, y and z.
                for (std::size_t i = 0; i < ring.size(); i += 3) {
                    gluTessVertex(tess, &ring[i], nullptr);
                }
                gluTessEndContour(tess);
            }
            gluTessEndPolygon(tess);
        }
    }
    gluDeleteTess(tess);
    state.counters["vertices/s"] =
        benchmark::Counter(double(landuseVertices()) * double(state.iterations()), benchmark::Counter::kIsRate);
    // Plain triangles mean three vertex callbacks each, and the counter runs over all iterations.
    // 3,000 callbacks in 10 iterations would give 100 triangles.
    state.counters["triangles"] = double(count.vertices) / 3 / double(state.iterations());
}
BENCHMARK(BM_Triangulate_GluTessellator)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
