/*
 * Builds a tile pyramid over one set of features and deepens it on request. The constructor
 * projects and wraps the features, then splits from tile 0/0/0 until a tile has few enough points
 * or lies at splitMaxZoom; the tiles where it stops keep their features. On a miss, getTile takes
 * the features of the nearest cached ancestor and splits them along the path to the wanted tile.
 * Finished tiles and waiting features share the tiles map, whose entries are never removed.
 */
#include <vdr/geometry/geojson_tiler.hpp>

#include <vdr/geometry/tiler_clip.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace vdr {

// The zoom sits in the low 5 bits with row and column above it, so x must be below 2^z: 2/3/1
// gives ((1 << 2) + 3) * 32 + 2 = 226.
std::uint64_t tilerTileKey(std::uint8_t z, std::uint32_t x, std::uint32_t y) {
    return (((std::uint64_t(y) << z) + x) * 32) + z;
}

namespace {

GeoJSONTilerOptions heldToTileKeys(GeoJSONTilerOptions options) {
    options.maxZoom = std::min(options.maxZoom, maxTilerZoom);
    return options;
}

}  // namespace

const TilerResult& emptyTilerResult() {
    static const TilerResult empty;
    return empty;
}

GeoJSONTiler::GeoJSONTiler(std::vector<GeoFeature> features, const GeoJSONTilerOptions& options_)
    : options(heldToTileKeys(options_)) {
    tiles.max_load_factor(1.0f);
    const double tolerance = options.tolerance / options.extent / std::ldexp(1.0, options.maxZoom);
    // Each stage takes the previous one's list over, so only one form of the
    // data is held whole at a time.
    TilerFeatures wrapped = wrapTilerFeatures(projectTilerFeatures(std::move(features), tolerance, options.generateIds),
                                              double(options.buffer) / options.extent, options.lineMetrics);
    splitTile(std::move(wrapped), 0, 0, 0, 0, 0, 0);
}

const TilerTile* GeoJSONTiler::findTile(std::uint8_t z, std::uint32_t x, std::uint32_t y) const {
    auto it = tiles.find(tilerTileKey(z, x, y));
    return it == tiles.end() ? nullptr : &it->second;
}

// A cz of 0 marks the constructor's pass, which splits by point count; otherwise only the path to
// cz/cx/cy is split. getTile cannot pass 0 here, as its target lies below a cached ancestor.
void GeoJSONTiler::splitTile(TilerFeatures&& features, std::uint8_t z, std::uint32_t x, std::uint32_t y,
                             std::uint8_t cz, std::uint32_t cx, std::uint32_t cy) {
    const std::uint64_t key = tilerTileKey(z, x, y);
    auto it = tiles.find(key);
    if (it == tiles.end()) {
        const double tolerance = z == options.maxZoom ? 0.0 : options.tolerance / (std::ldexp(1.0, z) * options.extent);
        it = tiles.try_emplace(key, features, z, x, y, options.extent, tolerance, options.lineMetrics).first;
    }
    // Kept as a reference because the recursive calls insert into the map: a rehash invalidates
    // iterators but not references.
    TilerTile& tile = it->second;
    // An empty tile stays in the index, which tells getTile that nothing lies below it.
    if (features.empty())
        return;

    auto keep = [&] { tile.sourceFeatures = std::move(features); };
    if (cz == 0) {
        if (z == options.splitMaxZoom || tile.result.pointCount <= options.splitMaxPoints) {
            keep();
            return;
        }
    } else {
        if (z == options.maxZoom)
            return;
        if (z == cz) {
            keep();
            return;
        }
        // Finds the target's ancestor at this zoom. For target 5/10/12 at zoom 3, m is 4, so only
        // 3/2/3 is split on; its siblings keep their features for later requests.
        const double m = std::ldexp(1.0, cz - z);
        if (x != std::uint32_t(std::floor(cx / m)) || y != std::uint32_t(std::floor(cy / m))) {
            keep();
            return;
        }
    }

    // The buffer belongs to the children, which are half as wide: 128 of 4096 units in a child is
    // 64 of 4096 here, so p is 0.015625. Neighbouring halves overlap by 2p.
    const double p = 0.5 * options.buffer / options.extent;
    const double s = std::ldexp(1.0, z);
    const TilerBox box = tile.bbox;
    const bool metrics = options.lineMetrics;
    const std::uint8_t cz1 = z + 1;
    // All four quarters are cut before any is split further, each list moved
    // into its two halves: while one quarter is split, only the three others
    // wait, no list is held twice, and only a feature both halves need is copied.
    auto [left, right] =
        clipTilerFeaturesInTwo<TilerAxis::X>(std::move(features), (x - p) / s, (x + 0.5 + p) / s, (x + 0.5 - p) / s,
                                             (x + 1 + p) / s, box.minX, box.maxX, metrics);
    auto [topLeft, bottomLeft] =
        clipTilerFeaturesInTwo<TilerAxis::Y>(std::move(left), (y - p) / s, (y + 0.5 + p) / s, (y + 0.5 - p) / s,
                                             (y + 1 + p) / s, box.minY, box.maxY, metrics);
    auto [topRight, bottomRight] =
        clipTilerFeaturesInTwo<TilerAxis::Y>(std::move(right), (y - p) / s, (y + 0.5 + p) / s, (y + 0.5 - p) / s,
                                             (y + 1 + p) / s, box.minY, box.maxY, metrics);
    splitTile(std::move(topLeft), cz1, 2 * x, 2 * y, cz, cx, cy);
    splitTile(std::move(bottomLeft), cz1, 2 * x, 2 * y + 1, cz, cx, cy);
    splitTile(std::move(topRight), cz1, 2 * x + 1, 2 * y, cz, cx, cy);
    splitTile(std::move(bottomRight), cz1, 2 * x + 1, 2 * y + 1, cz, cx, cy);
    TilerFeatures().swap(tile.sourceFeatures);
}

std::optional<std::uint64_t> GeoJSONTiler::findCachedAncestor(std::uint8_t z, std::uint32_t x, std::uint32_t y) const {
    while (z > 0) {
        --z;
        x /= 2;
        y /= 2;
        const std::uint64_t key = tilerTileKey(z, x, y);
        if (tiles.count(key))
            return key;
    }
    return std::nullopt;
}

const TilerResult& GeoJSONTiler::getTile(std::uint8_t z, std::uint32_t x, std::uint32_t y) {
    if (z > options.maxZoom) {
        throw std::runtime_error("Requested zoom higher than maxZoom: " + std::to_string(unsigned(z)));
    }
    // Columns wrap around the world, so x 9 at zoom 3 becomes 1. Rows do not: one out of range
    // finds no ancestor and throws.
    x = std::uint32_t(std::uint64_t(x) % (std::uint64_t(1) << z));
    if (auto it = tiles.find(tilerTileKey(z, x, y)); it != tiles.end())
        return it->second.result;

    // The nearest cached ancestor has not been split yet, since a split enters all four children
    // and one of them would be nearer.
    const auto ancestor = findCachedAncestor(z, x, y);
    if (!ancestor)
        throw std::runtime_error("Parent tile not found");
    TilerTile& parent = tiles.at(*ancestor);
    // The ancestor is split on the way down and drops its kept features anyway.
    TilerFeatures kept = std::move(parent.sourceFeatures);
    parent.sourceFeatures.clear();
    splitTile(std::move(kept), parent.z, parent.x, parent.y, z, x, y);

    if (auto it = tiles.find(tilerTileKey(z, x, y)); it != tiles.end())
        return it->second.result;
    // The descent stopped at an empty tile above the target, so the shared empty result is
    // returned and no entry is added.
    if (findCachedAncestor(z, x, y))
        return emptyTilerResult();
    throw std::runtime_error("Parent tile not found");
}

}  // namespace vdr
