/*
 * Finds the features of a tile that a query geometry touches. insert puts the bounding box of each
 * ring into a grid together with a light reference to the feature, and setLayerIds records which
 * style layers share a leader layer. query collects the boxes near the geometry, drops repeats,
 * and lets addQueriedFeature decode each candidate and test it against the layers of its group.
 * The grid's references point at strings held by this index, so they are valid only as long as it
 * is; OwningIndexedFeatureRef carries its own strings for use beyond that.
 */
#include <vdr/tile/feature_index.hpp>

#include <vdr/style/expression/expression.hpp>
#include <vdr/style/layer.hpp>
#include <vdr/style/render_layer_base.hpp>
#include <vdr/tile/feature_state_reader.hpp>
#include <vdr/tile/queried_feature.hpp>
#include <vdr/util/saturating_cast.hpp>
#include <vdr/util/string.hpp>
#include <vdr/util/tile_data.hpp>
#include <vdr/util/tile_geometry_util.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vdr {

OwningIndexedFeatureRef::OwningIndexedFeatureRef(const IndexedFeatureRef& ref)
    : OwningIndexedFeatureRef(ref, ref.bucketInstance, ref.collisionGroup) {}

OwningIndexedFeatureRef::OwningIndexedFeatureRef(const IndexedFeatureRef& ref, std::uint32_t bucketInstance,
                                                 std::uint16_t collisionGroup)
    : OwningIndexedFeatureRef(ref.featurePos, ref.insertOrder, ref.sourceLayerName.get(), ref.leaderLayerId.get(),
                              bucketInstance, collisionGroup) {}

// The trailing underscores matter: ref_ has to bind to the member strings, not to the parameters,
// which are gone when the constructor returns.
OwningIndexedFeatureRef::OwningIndexedFeatureRef(std::uint32_t featurePos, std::uint32_t insertOrder,
                                                 std::string sourceLayerName_, std::string leaderLayerId_,
                                                 std::uint32_t bucketInstance, std::uint16_t collisionGroup)
    : sourceLayerName(std::move(sourceLayerName_)),
      leaderLayerId(std::move(leaderLayerId_)),
      ref_{featurePos, insertOrder, sourceLayerName, leaderLayerId, bucketInstance, collisionGroup} {}

// Goes through the constructor that copies the strings, so the new ref_ names this object's own
// members. A memberwise copy would keep pointing into the other object.
OwningIndexedFeatureRef::OwningIndexedFeatureRef(const OwningIndexedFeatureRef& other)
    : OwningIndexedFeatureRef(other.ref_) {}

OwningIndexedFeatureRef& OwningIndexedFeatureRef::operator=(const OwningIndexedFeatureRef& other) {
    if (this != &other) {
        sourceLayerName = other.sourceLayerName;
        leaderLayerId = other.leaderLayerId;
        ref_ = other.ref_;
        // The assignment above left ref_ pointing at the other object's strings; both names are
        // bound back to the members here, or they would dangle once the other object is destroyed.
        ref_.sourceLayerName = sourceLayerName;
        ref_.leaderLayerId = leaderLayerId;
    }
    return *this;
}

OwningIndexedFeatureRef& OwningIndexedFeatureRef::operator=(OwningIndexedFeatureRef&& other) noexcept {
    if (this != &other) {
        sourceLayerName = std::move(other.sourceLayerName);
        leaderLayerId = std::move(other.leaderLayerId);
        // A moved-from string has an unspecified value. Clearing both leaves the other object,
        // whose ref_ still points at its own members, with empty names.
        other.sourceLayerName.clear();
        other.leaderLayerId.clear();
        ref_ = other.ref_;
        ref_.sourceLayerName = sourceLayerName;
        ref_.leaderLayerId = leaderLayerId;
    }
    return *this;
}

// A feature without an id gives no text, which addQueriedFeature takes to mean no state lookup.
// Number and string ids end up in one text form, so the number 7 and the string 7 look up the same
// state.
std::optional<std::string> featureIdentifierToString(const FeatureIdentifier& id) {
    return id.match([](const NullValue&) -> std::optional<std::string> { return std::nullopt; },
                    [](std::uint64_t value) -> std::optional<std::string> { return util::toString(value); },
                    [](std::int64_t value) -> std::optional<std::string> { return util::toString(value); },
                    [](double value) -> std::optional<std::string> { return util::toString(value, false); },
                    [](const std::string& value) -> std::optional<std::string> { return value; });
}

FeatureIndex::FeatureIndex(std::unique_ptr<const TileData> tileData_)
    : grid(float(tileExtent), float(tileExtent), 512), tileData(std::move(tileData_)) {}

FeatureIndex::~FeatureIndex() = default;

// The grid entries refer to the names stored in sourceLayerPool and leaderLayers, not to the
// arguments, so callers may pass temporaries. Both containers must keep their entries in place
// while the grid is in use.
void FeatureIndex::insert(const GeometryCollection& geometries, std::uint32_t featurePos,
                          const std::string& sourceLayerName, const std::string& leaderLayerId) {
    if (sourceLayerPool.empty()) {
        sourceLayerPool.reserve(10);
    }
    const std::string& sourceLayer = *sourceLayerPool.insert(sourceLayerName).first;
    if (leaderLayers.empty()) {
        leaderLayers.reserve(30);
    }
    const std::string& leader = leaderLayers.try_emplace(leaderLayerId).first->first;
    // One number for the whole feature: its rings become separate grid entries, and query
    // recognises them as one feature by this shared order.
    const std::uint32_t order = insertCounter++;

    for (const TilePointList& ring : geometries) {
        if (ring.empty()) {
            continue;
        }
        std::int16_t minX = std::numeric_limits<std::int16_t>::max(), minY = minX;
        std::int16_t maxX = std::numeric_limits<std::int16_t>::min(), maxY = maxX;
        for (const TilePoint& p : ring) {
            minX = std::min(minX, p.x);
            minY = std::min(minY, p.y);
            maxX = std::max(maxX, p.x);
            maxY = std::max(maxY, p.y);
        }
        // Boxes wholly outside the tile are left out, as the grid would otherwise file them in its
        // border cells. A ring spanning x from -40 to -5 is dropped, while one from -40 to 0 is
        // kept.
        if (minX < tileExtent && minY < tileExtent && maxX >= 0 && maxY >= 0) {
            grid.insertBox(IndexedFeatureRef{featurePos, order, sourceLayer, leader, 0, 0},
                           {float(minX), float(minY), float(maxX), float(maxY)});
        }
    }
}

// Replaces the list but leaves an existing key in place, so references made by insert stay good.
// Until this is called for a leader, its list is empty and its features match no layer.
void FeatureIndex::setLayerIds(const std::string& leaderLayerId, std::vector<std::string> layerIds) {
    leaderLayers[leaderLayerId] = std::move(layerIds);
}

// Bundles the arguments of one query for addQueriedFeature. It holds references, so it must not
// outlive that call; featureStates may be null.
struct FeatureIndex::QueryContext {
    const TilePointList& queryGeometry;
    const TransformState& transformState;
    const mat4& positionMatrix;
    const FeatureQueryOptions& options;
    const WorldTileID& tileID;
    const RenderLayerMap& layers;
    const FeatureStateReader* featureStates;
    float pixelsToTileUnits;
};

void FeatureIndex::query(QueryResult& result, const TilePointList& queryGeometry, const TransformState& transformState,
                         const mat4& positionMatrix, double tileSize, double scale, const FeatureQueryOptions& options,
                         const WorldTileID& tileID, const RenderLayerMap& layers, float additionalPadding,
                         const FeatureStateReader* featureStates) const {
    if (!tileData) {
        return;
    }
    // Tile units per screen pixel. For an extent of 8192, a 512-pixel tile at scale 2 gives 8.
    const auto pixelsToTileUnits = static_cast<float>(double(tileExtent) / tileSize / scale);
    // Capped at one tile extent before the cast, so a huge padding cannot overflow 16 bits.
    const auto padding = static_cast<std::int16_t>(std::min(pixelsToTileUnits * additionalPadding, float(tileExtent)));

    // An empty geometry leaves the envelope inverted: it meets nothing.
    std::int16_t minX = std::numeric_limits<std::int16_t>::max(), minY = minX;
    std::int16_t maxX = std::numeric_limits<std::int16_t>::min(), maxY = maxX;
    for (const TilePoint& p : queryGeometry) {
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
    }
    // Widened in 32 bits and held at the 16-bit limits: a box that already
    // reaches them (a query wider than four tiles) would otherwise wrap round
    // and meet nothing.
    const auto widen = [](std::int32_t v) {
        // A maximum of 32700 with a padding of 100 becomes 32767, where 16-bit arithmetic would
        // give -32736.
        return float(std::clamp<std::int32_t>(v, std::numeric_limits<std::int16_t>::min(),
                                              std::numeric_limits<std::int16_t>::max()));
    };
    const typename CellGridIndex<IndexedFeatureRef>::Box box{
        widen(std::int32_t(minX) - padding), widen(std::int32_t(minY) - padding), widen(std::int32_t(maxX) + padding),
        widen(std::int32_t(maxY) + padding)};

    std::vector<IndexedFeatureRef> candidates = grid.collect(box);
    // The latest inserted feature comes first. Sorting also puts the entries of one feature side
    // by side, which the duplicate check below relies on.
    std::sort(candidates.begin(), candidates.end(),
              [](const IndexedFeatureRef& a, const IndexedFeatureRef& b) { return a.insertOrder > b.insertOrder; });

    const QueryContext context{queryGeometry, transformState, positionMatrix, options,
                               tileID,        layers,         featureStates,  pixelsToTileUnits};
    std::optional<std::uint32_t> previousOrder;
    for (const IndexedFeatureRef& candidate : candidates) {
        // An empty optional equals no number, so the first candidate passes even when its order is
        // 0.
        if (previousOrder == candidate.insertOrder) {
            continue;
        }
        previousOrder = candidate.insertOrder;
        addQueriedFeature(result, candidate, context);
    }
}

// Adds the feature once for each queried layer of its group that accepts it. Layers that are
// missing from the query or null are skipped, and a leader that is not in the map ends the call.
void FeatureIndex::addQueriedFeature(QueryResult& result, const IndexedFeatureRef& ref,
                                     const QueryContext& context) const {
    auto group = leaderLayers.find(ref.leaderLayerId.get());
    if (group == leaderLayers.end()) {
        return;
    }
    const CanonicalTileID& canonical = context.tileID.canonical;
    const auto zoom = static_cast<float>(canonical.z);
    std::unique_ptr<TileDataLayer> sourceLayer;
    std::unique_ptr<TileDataFeature> feature;
    for (const std::string& layerID : group->second) {
        auto queried = context.layers.find(layerID);
        if (queried == context.layers.end() || !queried->second) {
            continue;
        }
        const RenderLayerBase& renderLayer = *queried->second;
        // Decoding waits for the first layer that is really queried and is then reused for the
        // rest of the group, which shares the same source layer and feature position. For the same
        // reason a missing source layer ends the whole call.
        if (!feature) {
            sourceLayer = tileData->getLayer(ref.sourceLayerName.get());
            if (!sourceLayer) {
                return;
            }
            feature = sourceLayer->getFeature(ref.featurePos);
        }

        // Made afresh for each layer because a match moves it into the result. It stays empty when
        // there is no state reader or the feature has no id.
        PropertyMap state;
        if (context.featureStates) {
            const FeatureIdentifier id = feature->getID();
            if (!id.is<NullValue>()) {
                if (auto text = featureIdentifierToString(id)) {
                    context.featureStates->getState(state, sourceLayer->getName(), *text);
                }
            }
        }

        const style::Layer::Impl& impl = *renderLayer.baseImpl;
        // Symbol layers are matched by the collision index; here every
        // candidate of their group counts.
        if (impl.getTypeInfo()->crossTileIndex != 0 &&
            !renderLayer.intersectsFeature(context.queryGeometry, *feature, zoom, context.transformState,
                                           context.pixelsToTileUnits, context.positionMatrix, state)) {
            continue;
        }
        // Runs after the geometry test, at the tile's canonical zoom; a query without a filter
        // accepts every feature that got this far.
        if (context.options.filter && !(*context.options.filter)(style::EvaluationContext(zoom, feature.get()))) {
            continue;
        }
        // Converted once per matching layer, since each result carries its own source id and state
        // and is moved into the list.
        QueriedFeature converted = convertTileFeature(*feature, canonical);
        converted.sourceId = impl.source;
        converted.sourceLayerName = sourceLayer->getName();
        converted.featureState = std::move(state);
        // Appends to what is already there, so several tiles can add to one result; within a tile,
        // later inserted features come first.
        result[layerID].push_back(std::move(converted));
    }
}

// Moves the query the opposite way instead of moving every feature. At 8 units per pixel a
// translate of 10 pixels in x is 80 units, so a query point at x = 100 is tested at x = 20. No
// value means there is no shift and the caller can keep its geometry.
std::optional<TilePointList> FeatureIndex::translateQueryGeometry(const TilePointList& queryGeometry,
                                                                  const std::array<float, 2>& translate,
                                                                  bool anchoredToViewport, float bearing,
                                                                  float pixelsToTileUnits) {
    if (translate[0] == 0 && translate[1] == 0) {
        return std::nullopt;
    }
    // Style values are unbounded: casts saturate, and a query moved past the 16-bit range stays at its
    // edge rather than wrapping back over the tile's features.
    auto x = util::saturatingCast<std::int32_t>(translate[0] * pixelsToTileUnits);
    auto y = util::saturatingCast<std::int32_t>(translate[1] * pixelsToTileUnits);
    if (anchoredToViewport) {
        // A viewport offset is turned by the negative bearing to get it into tile axes. At a
        // quarter turn, 80 units in x become -80 in y.
        const float c = std::cos(-bearing), s = std::sin(-bearing);
        // Both inputs are copied first, because x is overwritten before y is computed from it.
        const auto fx = float(x), fy = float(y);
        x = util::saturatingCast<std::int32_t>(c * fx - s * fy);
        y = util::saturatingCast<std::int32_t>(c * fy + s * fx);
    }
    TilePointList moved;
    moved.reserve(queryGeometry.size());
    // Subtracts in double, where even a saturated 32-bit offset cannot overflow, and only then
    // narrows: 30000 minus -5000 is held at 32767.
    for (const TilePoint& p : queryGeometry) {
        moved.push_back(
            {util::saturatingCast<std::int16_t>(double(p.x) - x), util::saturatingCast<std::int16_t>(double(p.y) - y)});
    }
    return moved;
}

}  // namespace vdr
