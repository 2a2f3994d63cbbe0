/*
 * Clusters points greedily from the deepest zoom upwards and answers tile and hierarchy queries
 * from the stored levels. The constructor puts the input points at maxZoom + 1, and each
 * clusterZoom call then builds one level from the level below it in the pyramid. A cluster's id
 * encodes where its first member sits, so children can repeat the original search instead of
 * storing member lists. Leaves and expansion zooms are found by following children downwards.
 * Queries are const and leave the levels as built.
 */
#include <vdr/geometry/point_clusterer.hpp>

#include <vdr/geometry/tiler_feature.hpp>
#include <vdr/util/saturating_cast.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace vdr {

namespace {

constexpr std::uint8_t clusterNodeSize = 64;

[[noreturn]] void noSuchCluster() {
    throw std::runtime_error("No cluster with the specified id.");
}

}  // namespace

// Counts below 1000 are written in full, 1234 gives "1.2k" and 12345 gives "12k". There is no
// larger unit, so 1000000 gives "1000k".
std::string abbreviatePointCount(std::uint64_t count) {
    if (count < 1000)
        return std::to_string(count);
    // Written without the process locale, which may want a decimal comma.
    char text[32];
    std::to_chars_result written;
    if (count <= 9999) {
        written = std::to_chars(text, text + sizeof text, double(count) / 1000.0, std::chars_format::fixed, 1);
    } else {
        // Whole thousands from here on; "12.345000k" helps nobody.
        written =
            std::to_chars(text, text + sizeof text, std::round(double(count) / 1000.0), std::chars_format::fixed, 0);
    }
    return std::string(text, written.ptr) + "k";
}

PointClusterer::PointClusterer(std::vector<GeoFeature> features_, PointClustererOptions options_)
    : features(std::move(features_)), options(std::move(options_)) {
    // A cluster stands for at least two points; one-point clusters would pass
    // for input points in the tile and feature conversions.
    options.minPoints = std::max<std::uint32_t>(options.minPoints, 2);

    // This level keeps the input order, so a single point's id is its index in features; getTile
    // and clusterToFeature rely on that. Every feature is expected to hold a point.
    ClusterLevel top;
    top.points.reserve(features.size());
    for (std::size_t i = 0; i < features.size(); ++i) {
        const auto& p = features[i].geometry.get<Point<double>>();
        const TilerPoint projected = projectTilerPoint(p.x, p.y);
        ClusterPoint point;
        point.x = projected.x;
        point.y = projected.y;
        point.id = std::uint32_t(i);
        // Properties are stored per entry only for reduce. Without it, single points are still
        // served from features, and an empty map stays null to save the allocation.
        if (options.reduce) {
            PropertyMap mapped = options.map ? options.map(features[i].properties) : features[i].properties;
            if (!mapped.empty())
                point.properties = std::make_unique<PropertyMap>(std::move(mapped));
        }
        top.points.push_back(std::move(point));
    }
    top.index = StaticKDIndex(top.points, clusterNodeSize);
    levels.emplace(std::uint8_t(options.maxZoom + 1), std::move(top));

    // Runs downwards because clusterZoom(z) reads level z + 1. The counter is an int so that it
    // can pass below a minZoom of 0 and end the loop.
    for (int z = options.maxZoom; z >= int(options.minZoom); --z)
        clusterZoom(std::uint8_t(z));
}

const ClusterLevel* PointClusterer::level(std::uint8_t z) const {
    auto it = levels.find(z);
    return it == levels.end() ? nullptr : &it->second;
}

// Goes through level z + 1 in list order; each entry not yet taken gathers the free entries within
// the radius. It writes visited and parentId into that source level, so it must run just once per
// level.
void PointClusterer::clusterZoom(std::uint8_t z) {
    ClusterLevel& from = levels.at(std::uint8_t(z + 1));
    ClusterLevel to;
    // Converts the radius to world units, where the world is 1 wide: radius 64 with extent 512 at
    // zoom 1 gives 64 / 1024 = 0.0625.
    const double r = options.radius / (options.extent * std::ldexp(1.0, z));
    auto& list = from.points;
    // A level holds at most the entries of the one above; grown by doubling it
    // would keep up to twice its size at every zoom.
    to.points.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        ClusterPoint& p = list[i];
        if (p.visited)
            continue;
        // Set before the search, which also finds the entry itself and would otherwise count it
        // twice.
        p.visited = true;
        // The low 5 bits hold the source level and the rest the index in it: index 5 while
        // building zoom 3 gives 5 * 32 + 4 = 164. That leaves 27 bits for the index.
        const std::uint32_t candidate = std::uint32_t(i) * 32 + (z + 1);

        std::vector<std::uint32_t> neighbours;
        std::uint32_t count = p.pointTotal;
        from.index.within(p.x, p.y, r, [&](std::uint32_t n) {
            if (list[n].visited)
                return;
            neighbours.push_back(n);
            count += list[n].pointTotal;
        });

        PropertyMap properties = p.properties ? *p.properties : PropertyMap{};
        // A lone cluster passes this test too, as its own total reaches minPoints. It then gets a
        // new id with itself as the only child, a chain that getClusterExpansionZoom follows.
        if (count >= options.minPoints) {
            // The centre is weighted by point count: x 0.2 with 3 points and x 0.6 with 1 point
            // give (0.6 + 0.6) / 4 = 0.3.
            double wx = p.x * p.pointTotal;
            double wy = p.y * p.pointTotal;
            for (std::uint32_t n : neighbours) {
                ClusterPoint& b = list[n];
                b.visited = true;
                b.parentId = candidate;
                wx += b.x * b.pointTotal;
                wy += b.y * b.pointTotal;
                if (options.reduce && b.properties)
                    options.reduce(properties, *b.properties);
            }
            p.parentId = candidate;
            ClusterPoint cluster;
            cluster.x = wx / count;
            cluster.y = wy / count;
            cluster.pointTotal = count;
            cluster.id = candidate;
            if (!properties.empty())
                cluster.properties = std::make_unique<PropertyMap>(std::move(properties));
            to.points.push_back(std::move(cluster));
        } else {
            // Leaves out visited and parentId, which describe merging in the source level. The id
            // is kept, so it still leads to the input point or to the level the cluster was formed
            // from.
            auto copyOf = [](const ClusterPoint& e) {
                ClusterPoint c;
                c.x = e.x;
                c.y = e.y;
                c.pointTotal = e.pointTotal;
                c.id = e.id;
                if (e.properties)
                    c.properties = std::make_unique<PropertyMap>(*e.properties);
                return c;
            };
            to.points.push_back(copyOf(p));
            // Too few points for a cluster: with minPoints 5 and a count of 3, the neighbours move
            // on unmerged. Marking them visited keeps the outer loop from adding them a second
            // time.
            if (count >= 2) {
                for (std::uint32_t n : neighbours) {
                    list[n].visited = true;
                    to.points.push_back(copyOf(list[n]));
                }
            }
        }
    }
    // Gives spare memory back only when under three quarters is used: a capacity of 100 shrinks at
    // 74 entries or fewer.
    if (to.points.size() < to.points.capacity() / 4 * 3)
        to.points.shrink_to_fit();
    to.index = StaticKDIndex(to.points, clusterNodeSize);
    levels.emplace(z, std::move(to));
}

std::vector<TileGeoFeature> PointClusterer::getTile(std::uint8_t z, std::uint32_t x, std::uint32_t y) const {
    // Zooms outside the built range use the nearest level, while n below still follows the
    // requested zoom, so positions stay right for the tile.
    const std::uint8_t zoom = std::max<int>(options.minZoom, std::min<int>(z, options.maxZoom + 1));
    const ClusterLevel& lvl = levels.at(zoom);
    const double n = std::ldexp(1.0, z);
    const double r = double(options.radius) / options.extent;
    const double top = (y - r) / n;
    const double bottom = (y + 1 + r) / n;
    std::vector<TileGeoFeature> out;

    // Makes a visitor that places entries relative to column tileX, so the same code serves the
    // tile itself and the copies from across the antimeridian.
    auto add = [&](double tileX) {
        return [&, tileX](std::uint32_t i) {
            const ClusterPoint& e = lvl.points[i];
            TileGeoFeature f;
            // A wide radius reaches points beyond the 16-bit range: they saturate at its
            // ends rather than wrap into the tile.
            f.geometry = TilePoint(util::saturatingCast<std::int16_t>(std::round((e.x * n - tileX) * options.extent)),
                                   util::saturatingCast<std::int16_t>(std::round((e.y * n - y) * options.extent)));
            if (e.pointTotal == 1) {
                f.properties = features[e.id].properties;
                f.id = options.generateIds ? FeatureIdentifier(std::uint64_t(e.id)) : features[e.id].id;
            } else {
                f.properties = clusterProperties(e);
                f.id = std::uint64_t(e.id);
            }
            out.push_back(std::move(f));
        };
    };
    lvl.index.range((x - r) / n, top, (x + 1 + r) / n, bottom, add(x));
    // Entries near the antimeridian show in the buffers of the edge tiles too.
    if (x == 0)
        lvl.index.range(1 - r / n, top, 1, bottom, add(n));
    // Both edge cases shift by one world. At zoom 1 with extent 512, x 0.99 lands at (1.98 - 2) *
    // 512, about -10, in tile 0, and x 0.01 at (0.02 + 1) * 512, about 522, in tile 1. At zoom 0
    // both apply.
    if (double(x) + 1 == n)
        lvl.index.range(0, top, r / n, bottom, add(-1.0));
    return out;
}

std::vector<const ClusterPoint*> PointClusterer::children(std::uint32_t clusterID) const {
    const std::uint8_t originZoom = clusterID % 32;
    const std::uint32_t originID = clusterID / 32;
    // Zoom part 0 would match every entry without a parent.
    if (originZoom == 0)
        noSuchCluster();
    const ClusterLevel* lvl = level(originZoom);
    if (!lvl || originID >= lvl->points.size())
        noSuchCluster();
    const ClusterPoint& origin = lvl->points[originID];
    // Must equal the radius used in clusterZoom, which built this cluster one zoom above its
    // source level. Id 164 names entry 5 of level 4, so the radius is that of zoom 3.
    const double r = options.radius / (options.extent * std::ldexp(1.0, originZoom - 1));
    std::vector<const ClusterPoint*> out;
    lvl->index.within(origin.x, origin.y, r, [&](std::uint32_t i) {
        // The search can also reach members of other clusters, so only the parent id decides. The
        // origin carries it as well and is returned among its own children.
        if (lvl->points[i].parentId == clusterID)
            out.push_back(&lvl->points[i]);
    });
    // The index was in range, but that entry never started a cluster.
    if (out.empty())
        noSuchCluster();
    return out;
}

std::vector<GeoFeature> PointClusterer::getChildren(std::uint32_t clusterID) const {
    std::vector<GeoFeature> out;
    for (const ClusterPoint* child : children(clusterID))
        out.push_back(clusterToFeature(*child));
    return out;
}

// Walks the tree depth first; limit and skipped are references so that all branches share one
// count. Nothing is added until skipped has reached offset.
void PointClusterer::appendLeaves(std::vector<GeoFeature>& out, std::uint32_t clusterID, std::uint32_t& limit,
                                  std::uint32_t& skipped, std::uint32_t offset) const {
    for (const ClusterPoint* child : children(clusterID)) {
        if (limit == 0)
            return;
        if (child->pointTotal >= 2) {
            // Skips a whole subtree without visiting it. With offset 4 and children of 3 and 5
            // points, the first is skipped at once; the second is entered, loses one leaf and
            // supplies the rest.
            if (skipped + child->pointTotal <= offset) {
                skipped += child->pointTotal;
            } else {
                appendLeaves(out, child->id, limit, skipped, offset);
            }
        } else if (skipped < offset) {
            ++skipped;
        } else {
            out.push_back(clusterToFeature(*child));
            --limit;
        }
    }
}

std::vector<GeoFeature> PointClusterer::getLeaves(std::uint32_t clusterID, std::uint32_t limit,
                                                  std::uint32_t offset) const {
    std::vector<GeoFeature> out;
    std::uint32_t skipped = 0;
    appendLeaves(out, clusterID, limit, skipped, offset);
    return out;
}

// Starts at the zoom the cluster was built for and goes deeper while it has a single child. For id
// 164 that is zoom 3, and two children in level 4 give 4. The result is at most maxZoom + 1.
std::uint8_t PointClusterer::getClusterExpansionZoom(std::uint32_t clusterID) const {
    int zoom = int(clusterID % 32) - 1;
    // No real cluster starts above the deepest level; do not answer for made-up ids.
    if (zoom > int(options.maxZoom))
        noSuchCluster();
    while (zoom <= int(options.maxZoom)) {
        const auto list = children(clusterID);
        ++zoom;
        if (list.size() != 1)
            break;
        clusterID = list.front()->id;
    }
    return std::uint8_t(zoom);
}

PropertyMap PointClusterer::clusterProperties(const ClusterPoint& cluster) const {
    PropertyMap out{{"cluster", true},
                    {"cluster_id", std::uint64_t(cluster.id)},
                    {"point_count", std::uint64_t(cluster.pointTotal)},
                    {"point_count_abbreviated", abbreviatePointCount(cluster.pointTotal)}};
    // Emplace leaves existing keys alone, so a reduced property named "point_count" cannot replace
    // the built-in one.
    if (cluster.properties) {
        for (const auto& [key, value] : *cluster.properties)
            out.emplace(key, value);
    }
    return out;
}

// A single point returns its input feature with the original coordinates. For a cluster the Web
// Mercator projection is inverted: x 0.75 gives longitude 90, and y 0.5 gives atan(1) * 360 / pi -
// 90 = latitude 0.
GeoFeature PointClusterer::clusterToFeature(const ClusterPoint& entry) const {
    if (entry.pointTotal == 1)
        return features[entry.id];
    const double lon = (entry.x - 0.5) * 360.0;
    const double lat =
        std::atan(std::exp((180.0 - entry.y * 360.0) * std::numbers::pi / 180.0)) * 360.0 / std::numbers::pi - 90.0;
    return {Point<double>{lon, lat}, clusterProperties(entry), std::uint64_t(entry.id)};
}

}  // namespace vdr
