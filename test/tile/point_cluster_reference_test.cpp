// The clusterer against a brute-force clustering of the same points: every
// level's members, the leaves, children and expansion zoom of every cluster,
// and the aggregated properties, counted without the k-d index.
#include <vdr/geometry/point_clusterer.hpp>
#include <vdr/geometry/static_kd_index.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <random>
#include <set>
#include <vector>

using namespace vdr;

namespace {

// One point or cluster at one zoom, in world units where 0 to 1 spans the map. The sorted leaf
// list doubles as its identity: within a level each input point belongs to exactly one entry, so
// no two entries share a list.
struct RefEntry {
    double x = 0, y = 0;
    std::vector<std::uint32_t> leaves;  // input positions, sorted
    std::int64_t sum = 0;               // of the input points' "v"
    // Set only when the entry is merged into a cluster. It stays -1 for entries carried down
    // unclustered and for those in the lowest level.
    int parent = -1;                    // position in the next lower level
};

// Greedy clustering by the same rules, with every distance computed directly.
std::map<int, std::vector<RefEntry>> referenceLevels(const std::vector<GeoFeature>& features,
                                                     const PointClustererOptions& o) {
    // Keyed by zoom, with the untouched input points at maxZoom + 1. References into a std::map
    // survive insertions, which the loop below relies on when it holds one level while creating
    // the next.
    std::map<int, std::vector<RefEntry>> levels;
    auto& top = levels[o.maxZoom + 1];
    for (std::uint32_t i = 0; i < features.size(); ++i) {
        const auto& p = features[i].geometry.get<Point<double>>();
        const double s = std::sin(p.y * std::numbers::pi / 180);
        RefEntry e;
        e.x = p.x / 360 + 0.5;
        // Mercator y, with 0 at the north edge and 1 at the south. Latitude 89.99 comes out near
        // -0.99 before the clamp, so points close to a pole land exactly on the edge.
        e.y = std::clamp(0.5 - 0.25 * std::log((1 + s) / (1 - s)) / std::numbers::pi, 0.0, 1.0);
        e.leaves = {i};
        e.sum = features[i].properties.at("v").get<std::int64_t>();
        top.push_back(e);
    }
    // The counter is signed so that it can reach -1 and end the loop when minZoom is 0.
    for (int z = o.maxZoom; z >= int(o.minZoom); --z) {
        auto& from = levels[z + 1];
        auto& to = levels[z];
        // The radius in world units, halving with each zoom: 800 over an extent of 8192 is about
        // 0.098 at zoom 0 and 0.049 at zoom 1.
        const double r = double(o.radius) / (o.extent * std::ldexp(1.0, z));
        std::vector<bool> visited(from.size());
        for (std::size_t i = 0; i < from.size(); ++i) {
            if (visited[i])
                continue;
            // Marked before the search so that the entry does not find itself at distance zero and
            // count its own leaves twice.
            visited[i] = true;
            std::vector<std::size_t> near;
            // Counts input points, not entries: a cluster of three next to a single point makes
            // four.
            std::size_t count = from[i].leaves.size();
            for (std::size_t j = 0; j < from.size(); ++j) {
                const double dx = from[j].x - from[i].x, dy = from[j].y - from[i].y;
                if (!visited[j] && dx * dx + dy * dy <= r * r) {
                    near.push_back(j);
                    count += from[j].leaves.size();
                }
            }
            // An existing cluster that already holds minPoints passes even with no neighbours. It
            // then becomes a new entry with the same leaves and a single child.
            if (count >= o.minPoints) {
                RefEntry c;
                // Positions are weighted by leaf count: a cluster of three at 0.2 and a point at
                // 0.6 meet at (0.6 + 0.6) / 4 = 0.3.
                double wx = from[i].x * from[i].leaves.size(), wy = from[i].y * from[i].leaves.size();
                c.leaves = from[i].leaves;
                c.sum = from[i].sum;
                // The size before the push is the index the new cluster will occupy, so nothing
                // may be added to this level until the cluster itself is.
                from[i].parent = int(to.size());
                for (std::size_t j : near) {
                    visited[j] = true;
                    from[j].parent = int(to.size());
                    wx += from[j].x * from[j].leaves.size();
                    wy += from[j].y * from[j].leaves.size();
                    c.leaves.insert(c.leaves.end(), from[j].leaves.begin(), from[j].leaves.end());
                    c.sum += from[j].sum;
                }
                // Sorting makes the list usable as a map key and as input to std::includes in the
                // test.
                std::sort(c.leaves.begin(), c.leaves.end());
                c.x = wx / count;
                c.y = wy / count;
                to.push_back(c);
            } else {
                // Too few to cluster: the point and its neighbours go on alone, the
                // neighbours in the order the level's index visits them (itself
                // checked against a brute-force search), which the next zoom's
                // clustering depends on.
                std::vector<std::size_t> order;
                // The index covers the whole level, including this entry and those already
                // visited, so hits are filtered against the brute-force neighbours. The size check
                // afterwards catches any neighbour the index missed.
                StaticKDIndex(from, 64).within(from[i].x, from[i].y, r, [&](std::uint32_t j) {
                    if (std::find(near.begin(), near.end(), j) != near.end())
                        order.push_back(j);
                });
                EXPECT_EQ(order.size(), near.size());
                near = order;
                RefEntry copy = from[i];
                copy.parent = -1;
                to.push_back(copy);
                for (std::size_t j : near) {
                    // Neighbours are used up as well: they start no search of their own at this
                    // zoom, even if one of them would have gathered enough points.
                    visited[j] = true;
                    RefEntry other = from[j];
                    other.parent = -1;
                    to.push_back(other);
                }
            }
        }
    }
    return levels;
}

// About three in ten points are spread over the map; the rest cycle through 16 centres, within 2
// degrees of longitude and half a degree of latitude. Ids start at 1000, which leafPositions
// undoes.
std::vector<GeoFeature> clumpedPoints(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> lon(-179.9, 179.9), lat(-84, 84), jitter(-2, 2), unit(0, 1);
    std::uniform_int_distribution<int> value(-50, 50);
    std::vector<std::pair<double, double>> centres;
    for (int c = 0; c < 12; ++c)
        centres.emplace_back(lon(rng), lat(rng));
    // Clumps on both sides of the antimeridian and at the poles, where y clamps.
    centres.emplace_back(179.5, 10);
    centres.emplace_back(-179.5, 10);
    centres.emplace_back(0, 89.99);
    centres.emplace_back(40, -89.99);
    std::vector<GeoFeature> out;
    for (std::size_t i = 0; i < n; ++i) {
        double x, y;
        if (unit(rng) < 0.3) {
            x = lon(rng);
            y = lat(rng);
        } else {
            const auto& c = centres[i % centres.size()];
            x = std::clamp(c.first + jitter(rng), -180.0, 180.0);
            y = std::clamp(c.second + jitter(rng) / 4, -89.999, 89.999);
        }
        out.push_back({Point<double>{x, y}, {{"v", std::int64_t(value(rng))}}, std::uint64_t(1000 + i)});
    }
    return out;
}

// Gives clusters a "sum" built from the points' "v". Single points keep "v", so the test reads a
// different property for each kind.
PointClustererOptions withSum(PointClustererOptions o) {
    o.map = [](const PropertyMap& p) { return PropertyMap{{"sum", p.at("v")}}; };
    o.reduce = [](PropertyMap& acc, const PropertyMap& other) {
        acc["sum"] = acc.at("sum").get<std::int64_t>() + other.at("sum").get<std::int64_t>();
    };
    return o;
}

// Turns ids back into input positions in the order given; callers sort when they need a key. Works
// only for input points, not for cluster features.
std::vector<std::uint32_t> leafPositions(const std::vector<GeoFeature>& leaves) {
    std::vector<std::uint32_t> out;
    for (const auto& leaf : leaves)
        out.push_back(std::uint32_t(leaf.id.get<std::uint64_t>() - 1000));
    return out;
}

struct Case {
    std::uint8_t maxZoom;
    std::uint16_t radius;
    std::uint32_t minPoints;
    std::size_t points;
};

}  // namespace

class PointClusterReference : public ::testing::TestWithParam<Case> {};

// The clusterer's ids mean nothing to the reference, so entries are matched by the set of input
// points they hold. Members, children, sums and positions are then compared on the matched pair.
TEST_P(PointClusterReference, EveryClusterHoldsWhatABruteForceCountGives) {
    const Case c = GetParam();
    PointClustererOptions o;
    o.minZoom = 0;
    o.maxZoom = c.maxZoom;
    o.radius = c.radius;
    o.extent = 8192;
    o.minPoints = c.minPoints;
    o = withSum(o);
    const auto features = clumpedPoints(c.points, 11 + c.radius);
    const PointClusterer clusterer(features, o);
    const auto reference = referenceLevels(features, o);

    // Tiles quadruple per zoom, so stopping at 4 keeps this to 341 of them. With maxZoom 3 the
    // last round looks at the unclustered input points.
    for (int z = 0; z <= std::min(4, o.maxZoom + 1); ++z) {
        // Every entry of the level once: the features that fall inside their own tile.
        std::map<std::vector<std::uint32_t>, const TileGeoFeature*> seen;
        std::vector<TileGeoFeature> all;
        const std::uint32_t n = 1u << z;
        for (std::uint32_t x = 0; x < n; ++x)
            for (std::uint32_t y = 0; y < n; ++y)
                for (auto& f : clusterer.getTile(std::uint8_t(z), x, y)) {
                    const auto p = f.geometry.get<TilePoint>();
                    // A tile may also return entries lying beyond its edges, so the half-open
                    // range gives each entry one home tile. The bottom edge needs its own case
                    // because no tile below would show that entry at 0.
                    if (p.x >= 0 && p.x < 8192 && p.y >= 0 && p.y < 8192)
                        all.push_back(std::move(f));
                    else if (p.y == 8192 && y + 1 == n && p.x >= 0 && p.x < 8192)
                        all.push_back(std::move(f));  // the south pole's row
                }
        const auto& level = reference.at(z);
        ASSERT_EQ(all.size(), level.size()) << "zoom " << z;
        std::map<std::vector<std::uint32_t>, const RefEntry*> expected;
        for (const auto& e : level)
            expected[e.leaves] = &e;

        for (const auto& f : all) {
            std::vector<std::uint32_t> leaves;
            std::int64_t sum;
            if (f.properties.count("cluster")) {
                const auto id = std::uint32_t(f.properties.at("cluster_id").get<std::uint64_t>());
                EXPECT_EQ(f.id, FeatureIdentifier(std::uint64_t(id)));
                const auto count = f.properties.at("point_count").get<std::uint64_t>();
                EXPECT_EQ(f.properties.at("point_count_abbreviated").get<std::string>(), abbreviatePointCount(count));
                leaves = leafPositions(clusterer.getLeaves(id, 0xffffffffu, 0));
                EXPECT_EQ(leaves.size(), count);
                // Pages of any size add up to the whole walk, in its order.
                std::vector<std::uint32_t> paged;
                // For 17 leaves the pages hold 7, 7 and 3. The comparison must come before the
                // sort below, since it checks order as well as content.
                for (std::uint32_t offset = 0; offset < count; offset += 7) {
                    const auto page = leafPositions(clusterer.getLeaves(id, 7, offset));
                    EXPECT_EQ(page.size(), std::min<std::size_t>(7, count - offset));
                    paged.insert(paged.end(), page.begin(), page.end());
                }
                EXPECT_EQ(paged, leaves);
                EXPECT_TRUE(clusterer.getLeaves(id, 5, std::uint32_t(count)).empty());
                std::sort(leaves.begin(), leaves.end());
                sum = f.properties.at("sum").get<std::int64_t>();

                // Children: the entries one zoom deeper whose parent this is.
                const auto& deeper = reference.at(z + 1);
                const auto& self = *expected.at(leaves);
                // The entry lives inside the level's vector, so the pointer difference is its
                // index, the same number its children store as parent.
                const int position = int(&self - level.data());
                std::set<std::vector<std::uint32_t>> childLeaves;
                for (const auto& e : deeper)
                    if (e.parent == position)
                        childLeaves.insert(e.leaves);
                std::set<std::vector<std::uint32_t>> gotChildren;
                for (const auto& child : clusterer.getChildren(id)) {
                    if (child.properties.count("cluster")) {
                        auto l = leafPositions(clusterer.getLeaves(
                            std::uint32_t(child.properties.at("cluster_id").get<std::uint64_t>()), 0xffffffffu, 0));
                        std::sort(l.begin(), l.end());
                        gotChildren.insert(l);
                    } else {
                        gotChildren.insert({std::uint32_t(child.id.get<std::uint64_t>() - 1000)});
                    }
                }
                EXPECT_EQ(gotChildren, childLeaves);

                // Expansion zoom: the first deeper zoom where the leaves lie in more than one entry.
                int split = o.maxZoom + 1;
                // Levels nest, so a deeper entry lies either wholly inside this cluster or wholly
                // outside. Leaves {3, 8, 9} held as {3, 8} and {9} give two holders and end the
                // search; one holder means the cluster is still whole.
                for (int d = z + 1; d <= o.maxZoom + 1; ++d) {
                    int holders = 0;
                    for (const auto& e : reference.at(d))
                        holders += std::includes(leaves.begin(), leaves.end(), e.leaves.begin(), e.leaves.end());
                    if (holders != 1) {
                        split = d;
                        break;
                    }
                }
                EXPECT_EQ(int(clusterer.getClusterExpansionZoom(id)), split);
            } else {
                leaves = {std::uint32_t(f.id.get<std::uint64_t>() - 1000)};
                sum = f.properties.at("v").get<std::int64_t>();
            }
            auto it = expected.find(leaves);
            ASSERT_NE(it, expected.end()) << "zoom " << z << ": no reference entry with these points";
            EXPECT_EQ(sum, it->second->sum);
            // Where the reference puts it, within a tile unit (a tile edge counts on either side).
            const auto p = f.geometry.get<TilePoint>();
            // Compares the position within a tile, not which tile it is. World 16383.6 against
            // local 0 differs by 8191.6, which the wrap turns into 0.4.
            auto closeTo = [](double world, double local) {
                const double d = std::fabs(std::fmod(world, 8192.0) - local);
                return std::min(d, std::fabs(d - 8192)) <= 1.0;
            };
            EXPECT_TRUE(closeTo(it->second->x * n * 8192, p.x)) << it->second->x << " " << p.x;
            EXPECT_TRUE(closeTo(it->second->y * n * 8192, p.y)) << it->second->y << " " << p.y;
            // Duplicates would collapse onto one key, so a full-sized map together with the equal
            // counts above means every reference entry was matched exactly once.
            seen[leaves] = &f;
        }
        EXPECT_EQ(seen.size(), level.size()) << "zoom " << z << ": an entry shown twice";
    }
}

// With minPoints above 2, an entry can have neighbours and still be too small to cluster, which is
// the only way to reach the index-ordered carry-over with more than one entry.
INSTANTIATE_TEST_SUITE_P(Settings, PointClusterReference,
                         ::testing::Values(Case{17, 800, 2, 1500}, Case{8, 1600, 2, 2000}, Case{5, 400, 5, 1200},
                                           Case{3, 2400, 3, 800}));
