/*
 * Gives the same label one id across tiles and zoom levels. For each layer, every bucket is
 * matched by label key and scaled position against the indexes of related tiles; labels without a
 * match draw a new id from a counter shared by the layers. The finished bucket is then stored as
 * an index for later buckets to match. A set of used ids per zoom keeps two labels of one zoom
 * from taking the same id. Wrap shifts must come before the matching, and stale indexes may go
 * only after it.
 */
#include <vdr/layout/cross_tile_symbol_index.hpp>

#include <vdr/layout/placement_parameters.hpp>
#include <vdr/layout/symbol_instance.hpp>
#include <vdr/layout/symbol_placement_bucket.hpp>

#include <cmath>

namespace vdr {

namespace {

std::uint32_t shifted(std::uint32_t value, int shift) {
    // Shifting a 32-bit value by 32 or more is undefined in C++, so such shifts are answered with
    // 0 here.
    return shift >= 32 ? 0u : value >> shift;
}

// Compares canonical tiles only; wrap and overscaled zoom are left to the caller. Tile 5/10/12 is
// under 3/2/3, since 10 >> 2 = 2 and 12 >> 2 = 3.
bool isUnder(const OverscaledTileID& index, const OverscaledTileID& tile) {
    const CanonicalTileID& i = index.canonical;
    const CanonicalTileID& t = tile.canonical;
    if (i == t || t.z == 0)
        return true;
    if (t.z >= i.z)
        return false;
    const int d = int(i.z) - int(t.z);
    return shifted(i.x, d) == t.x && shifted(i.y, d) == t.y;
}

OverscaledTileID scaledTo(const OverscaledTileID& tile, std::uint8_t z) {
    OverscaledTileID p = tile;
    p.overscaledZ = z;
    // From the canonical zoom upwards the canonical tile stays and only the overscaled zoom
    // changes; below it, the ancestor's coordinates are computed.
    if (z < tile.canonical.z) {
        const int d = int(tile.canonical.z) - int(z);
        p.canonical = {z, shifted(tile.canonical.x, d), shifted(tile.canonical.y, d)};
    }
    return p;
}

}  // namespace

std::pair<std::int64_t, std::int64_t> scaledKeyCoordinates(const OverscaledTileID& coord,
                                                           const SymbolInstance& instance,
                                                           const OverscaledTileID& instanceTile) {
    // Positions count from the world's origin, not the tile's, so labels of different tiles can be
    // compared. For an anchor at 100 in column 5 of zoom 3, seen from zoom 2, the scale is 1/64
    // and x is floor(41060 / 64) = 641.
    const double scale = 0.03125 / std::pow(2.0, int(instanceTile.canonical.z) - int(coord.canonical.z));
    const float x = float(std::uint32_t(instanceTile.canonical.x * 8192u)) + instance.anchor.x;
    const float y = float(std::uint32_t(instanceTile.canonical.y * 8192u)) + instance.anchor.y;
    return {std::int64_t(std::floor(scale * x)), std::int64_t(std::floor(scale * y))};
}

TileLayerIndex::TileLayerIndex(const OverscaledTileID& coord_, const std::vector<SymbolInstance>& instances,
                               std::uint32_t bucketInstanceID_, std::string bucketLeaderID_)
    : coord(coord_), bucketInstanceID(bucketInstanceID_), bucketLeaderID(std::move(bucketLeaderID_)) {
    for (const SymbolInstance& instance : instances) {
        // Labels without a valid id are left out, as they have nothing to pass on.
        if (!instance.check(nullptr) || instance.crossTileID == invalidCrossTileID)
            continue;
        const auto [x, y] = scaledKeyCoordinates(coord, instance, coord);
        entries[instance.key].push_back({instance.crossTileID, x, y});
    }
}

void TileLayerIndex::findMatches(SymbolPlacementBucket& bucket, const OverscaledTileID& newTile,
                                 CrossTileIDs& usedIDs) const {
    // One unit of a coarser new tile covers several units at this index's zoom, so the tolerance
    // grows with the gap: an index at zoom 5 and a new tile at zoom 3 allow 4 units. A new tile at
    // a finer zoom is held to 1.
    const float tolerance =
        coord.canonical.z >= newTile.canonical.z ? std::ldexp(1.0f, coord.canonical.z - newTile.canonical.z) : 1.0f;
    if (bucket.bucketLeaderID() != bucketLeaderID)
        return;
    for (SymbolInstance& instance : bucket.symbolInstances()) {
        if (instance.crossTileID != unassignedCrossTileID || !instance.check(nullptr))
            continue;
        const auto found = entries.find(instance.key);
        if (found == entries.end())
            continue;
        const auto [sx, sy] = scaledKeyCoordinates(coord, instance, newTile);
        for (const Entry& entry : found->second) {
            if (float(std::abs(entry.x - sx)) <= tolerance && float(std::abs(entry.y - sy)) <= tolerance &&
                !usedIDs.contains(entry.crossTileID)) {
                // Marking the id as used at once stops the next instance with the same key from
                // taking it too. Without the break, this instance would go on to claim further
                // ids.
                usedIDs.insert(entry.crossTileID);
                instance.crossTileID = entry.crossTileID;
                break;
            }
        }
    }
}

CrossTileSymbolLayerIndex::CrossTileSymbolLayerIndex(std::uint32_t& idCounter_) : idCounter(idCounter_) {}

std::uint32_t CrossTileSymbolLayerIndex::nextID() {
    // 0 and all bits set mean "unassigned" and "invalid": a wrapped counter skips them.
    do {
        ++idCounter;
    } while (idCounter == unassignedCrossTileID || idCounter == invalidCrossTileID);
    return idCounter;
}

// Returns false when this very bucket is already indexed and no label is still waiting, true after
// a rebuild.
bool CrossTileSymbolLayerIndex::addBucket(const OverscaledTileID& tileID, const mat4& tileMatrix,
                                          SymbolPlacementBucket& bucket) {
    auto& zoomTiles = zoomIndexes[tileID.overscaledZ];
    const auto existing = zoomTiles.find(tileID);
    if (existing != zoomTiles.end()) {
        if (existing->second.bucketInstanceID == bucket.bucketInstanceID() && !bucket.hasUninitializedSymbols())
            return false;
        // The old index stays until the new one replaces it, so that its labels can be matched.
        releaseBucketIds(tileID.overscaledZ, existing->second);
    }

    // Cleared before the loop below, which sets it again for labels that are still out of range.
    bucket.setHasUninitializedSymbols(false);
    std::vector<SymbolInstance>& instances = bucket.symbolInstances();
    if (tileID.overscaledZ == tileID.canonical.z) {
        for (SymbolInstance& instance : instances)
            instance.crossTileID = unassignedCrossTileID;
    } else {
        for (SymbolInstance& instance : instances) {
            bool inside = false;
            if (instance.check(nullptr)) {
                vec4 p{instance.anchor.x, instance.anchor.y, 0, 1};
                transformVec4(p, p, tileMatrix);
                const double x = p[0] / p[3], y = p[1] / p[3];
                // The bounds are twice the clip-space range of -1 to 1, so labels somewhat outside
                // the view get their ids early.
                inside = x > -2 && x < 2 && y > -2 && y < 2;
            }
            if (inside) {
                instance.crossTileID = unassignedCrossTileID;
            } else {
                // Overscaled tiles clip their labels late: these are sorted out once they are in range.
                instance.crossTileID = invalidCrossTileID;
                // The flag makes the next call for this bucket rebuild instead of returning early.
                // Labels that already had ids are reset too and can recover them from the old
                // index.
                bucket.setHasUninitializedSymbols(true);
            }
        }
    }

    auto& used = usedIDs[tileID.overscaledZ];
    // Zooms are visited in ascending order and matched labels are skipped later, so ids from
    // coarser tiles win over those from finer ones.
    for (auto& [z, tiles] : zoomIndexes) {
        if (z > tileID.overscaledZ) {
            for (const auto& [id, index] : tiles) {
                if (id.wrap == tileID.wrap && id.overscaledZ > tileID.overscaledZ && isUnder(id, tileID))
                    index.findMatches(bucket, tileID, used);
            }
        } else {
            // At coarser zooms just one tile can cover this one, so a lookup replaces the scan. At
            // the tile's own zoom it finds the old index of the same tile, which is how a reloaded
            // bucket keeps its ids.
            const auto parent = tiles.find(scaledTo(tileID, z));
            if (parent != tiles.end())
                parent->second.findMatches(bucket, tileID, used);
        }
    }

    // New ids are given only after every related tile has been tried. Labels marked invalid stay
    // without one.
    for (SymbolInstance& instance : instances) {
        if (instance.check(nullptr) && instance.crossTileID == unassignedCrossTileID) {
            instance.crossTileID = nextID();
            used.insert(instance.crossTileID);
        }
    }

    auto& tilesNow = zoomIndexes[tileID.overscaledZ];
    // emplace does not overwrite an existing key, so the old index is erased first. The new one
    // copies the ids and must be built after they are all assigned.
    tilesNow.erase(tileID);
    tilesNow.emplace(tileID, TileLayerIndex(tileID, instances, bucket.bucketInstanceID(), bucket.bucketLeaderID()));
    return true;
}

void CrossTileSymbolLayerIndex::releaseBucketIds(std::uint8_t zoom, const TileLayerIndex& index) {
    auto& used = usedIDs[zoom];
    for (const auto& [key, list] : index.entries) {
        for (const auto& entry : list)
            used.erase(entry.crossTileID);
    }
}

bool CrossTileSymbolLayerIndex::removeStaleBuckets(const std::unordered_set<std::uint32_t>& currentIDs) {
    bool removed = false;
    for (auto& [z, tiles] : zoomIndexes) {
        for (auto it = tiles.begin(); it != tiles.end();) {
            if (!currentIDs.contains(it->second.bucketInstanceID)) {
                // The ids are read from the index, so they have to be released before it is
                // erased.
                releaseBucketIds(z, it->second);
                it = tiles.erase(it);
                removed = true;
            } else {
                ++it;
            }
        }
    }
    return removed;
}

void CrossTileSymbolLayerIndex::shiftForWrapJump(float longitude) {
    // Counts whole worlds jumped: from longitude 179 to -179 the difference is -358, which rounds
    // to -1, and a tile at wrap 0 moves to wrap -1. Smaller moves give 0.
    const float d = std::round((longitude - lastLongitude) / 360.0f);
    if (d != 0) {
        for (auto& [z, tiles] : zoomIndexes) {
            // The wrap is part of the map key, so the map is rebuilt rather than changed in place.
            std::map<OverscaledTileID, TileLayerIndex> moved;
            for (auto& [id, index] : tiles) {
                index.coord.wrap = std::int16_t(index.coord.wrap + int(d));
                moved.emplace(index.coord, std::move(index));
            }
            tiles = std::move(moved);
        }
    }
    lastLongitude = longitude;
}

std::uint32_t CrossTileSymbolIndex::addLayer(const LayerPlacementData& layer, float longitude) {
    auto found = layerIndexes.find(layer.layerID);
    if (found == layerIndexes.end())
        found = layerIndexes.emplace(layer.layerID, CrossTileSymbolLayerIndex(idCounter)).first;
    CrossTileSymbolLayerIndex& index = found->second;
    index.shiftForWrapJump(longitude);

    std::uint32_t result = 0;
    std::unordered_set<std::uint32_t> current;
    for (const BucketPlacementData& data : layer.placementData) {
        if (!data.bucket)
            continue;
        if (index.addBucket(data.tile.id, data.tile.matrix, *data.bucket))
            result |= BucketsIndexed;
        // Unchanged buckets are recorded as well; otherwise they would be removed as stale below.
        current.insert(data.bucket->bucketInstanceID());
    }
    // Runs after all buckets are added, so that a tile leaving in this frame can still pass its
    // ids to the tiles replacing it.
    if (index.removeStaleBuckets(current))
        result |= StaleRemoved;
    return result;
}

void CrossTileSymbolIndex::pruneUnusedLayers(const std::set<std::string>& usedLayers) {
    std::erase_if(layerIndexes, [&](const auto& entry) { return !usedLayers.contains(entry.first); });
}

void CrossTileSymbolIndex::reset() {
    // The counter keeps its value, so labels indexed afterwards do not start again from the first
    // ids.
    layerIndexes.clear();
}

}  // namespace vdr
