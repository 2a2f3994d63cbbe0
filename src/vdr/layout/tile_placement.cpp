/*
 * Places the labels of one tile in two passes, so that labels crossing a tile edge are settled
 * before the others. placeLayers first walks the buckets with collecting set, which makes
 * placeSymbolBucket gather edge-crossing point labels as candidates instead of placing them. The
 * candidates are sorted by position and key and placed one by one, then a second walk hands the
 * buckets to the base class. seenIDs carries the settled ids from one phase to the next, while
 * tileBorders, collecting and currentOrdinal steer which anchors are accepted and what is
 * recorded.
 */
#include <vdr/layout/tile_placement.hpp>

#include <vdr/layout/symbol_instance.hpp>
#include <vdr/layout/symbol_placement_bucket.hpp>
#include <vdr/style/layers/generated/symbol_layer_impl.hpp>
#include <vdr/util/string_hash.hpp>

#include <algorithm>
#include <cmath>

namespace vdr {

namespace {

// Feeds the hash the low byte of each UTF-16 unit and then the high byte, so the result does not
// depend on the machine's byte order: unit 0x0416 gives 0x16, 0x04.
std::uint32_t keyHash(const std::u16string& key) {
    std::string bytes;
    bytes.reserve(key.size() * 2);
    for (const char16_t unit : key) {
        bytes.push_back(char(unit & 0xFF));
        bytes.push_back(char(unit >> 8));
    }
    return util::stringHash32(bytes);
}

// Each criterion counts only when the earlier ones are equal, which keeps this a strict weak
// ordering, as std::stable_sort requires. Larger border masks and longer sections go first, then
// smaller anchor coordinates.
bool before(const TilePlacement::EdgeCandidate& a, const TilePlacement::EdgeCandidate& b) {
    if (a.ordinal != b.ordinal)
        return a.ordinal < b.ordinal;
    if (a.crossing.borders != b.crossing.borders)
        return a.crossing.borders > b.crossing.borders;
    if (a.crossing.sectionLength != b.crossing.sectionLength)
        return a.crossing.sectionLength > b.crossing.sectionLength;
    if (a.instance->anchor.y != b.instance->anchor.y)
        return a.instance->anchor.y < b.instance->anchor.y;
    if (a.instance->anchor.x != b.instance->anchor.x)
        return a.instance->anchor.x < b.instance->anchor.x;
    // Candidates that tie here as well keep the order in which they were collected, because the
    // sort is stable.
    return keyHash(a.instance->key) < keyHash(b.instance->key);
}

struct Neighbour {
    std::array<float, 2> shift;
    mat4 matrix;
    ScreenRect borders;
};

}  // namespace

std::vector<TileNeighbour> tileNeighbours(const OverscaledTileID& tile) {
    const CanonicalTileID& c = tile.canonical;
    // The 64-bit type keeps the shift defined up to the cap of 32 and lets the column left of 0 be
    // a plain -1.
    const std::int64_t dim = std::int64_t(1) << std::min<int>(c.z, 32);
    std::vector<TileNeighbour> out;
    const auto add = [&](std::int64_t x, std::int64_t y, std::array<float, 2> shift) {
        if (y < 0 || y >= dim)
            return;
        // Division rounding down, which plain / does not do for negative columns. With dim 4,
        // column -1 gives wrap -1 and column 3, and column 4 gives wrap 1 and column 0.
        const std::int64_t wrap = x >= 0 ? x / dim : -((-x + dim - 1) / dim);
        out.push_back(
            {{std::int16_t(tile.wrap + wrap), {c.z, std::uint32_t(x - wrap * dim), std::uint32_t(y)}}, shift});
    };
    // A point at y = -10 in this tile is at y = 8182 in the tile above, hence the positive shift.
    add(c.x, std::int64_t(c.y) - 1, {0, 8192});
    add(c.x, std::int64_t(c.y) + 1, {0, -8192});
    add(std::int64_t(c.x) - 1, c.y, {8192, 0});
    add(std::int64_t(c.x) + 1, c.y, {-8192, 0});
    return out;
}

TilePlacement::TilePlacement(std::shared_ptr<const PlacementParameters> parameters_)
    : StaticPlacement(std::move(parameters_)) {}

void TilePlacement::placeLayers(const std::vector<const LayerPlacementData*>& layers) {
    // Candidates point into the buckets of the call that collected them, so none may be carried
    // over into a new call.
    records.clear();
    seenIDs.clear();
    candidates.clear();
    collecting = true;
    currentOrdinal = 0;
    placeLayerBuckets(layers, &seenIDs);

    std::stable_sort(candidates.begin(), candidates.end(), before);
    for (const EdgeCandidate& candidate : candidates) {
        // acceptsVariableAnchor reads the ordinal, so it has to be that of the candidate's own
        // bucket and not the count the first walk ended with.
        currentOrdinal = candidate.ordinal;
        const std::uint32_t id = candidate.instance->crossTileID;
        // When several candidates share an id, the first one settled in sorted order wins.
        if (seenIDs.contains(id))
            continue;
        const JointPlacement r = placeSymbol(*candidate.instance, candidate.context);
        // A variable-anchor label that found no place gets another chance with any anchor.
        if (!r.text && !r.icon && candidate.context.bucket->hasVariablePlacement())
            continue;
        seenIDs.insert(id);
    }

    // Has to be cleared before the second walk, or placeSymbolBucket would gather candidates again
    // instead of placing labels.
    collecting = false;
    placeLayerBuckets(layers, &seenIDs);
    commitOpacities();
}

void TilePlacement::placeSymbolBucket(const BucketPlacementData& data, CrossTileIDSet& seen) {
    if (!collecting) {
        Placement::placeSymbolBucket(data, seen);
        return;
    }
    const style::SymbolLayoutProperties& layout = data.bucket->symbolLayout();
    // Buckets left out here wait for the second walk. They return before the increment, so a line
    // bucket between two point buckets leaves those with ordinals 0 and 1.
    if (layout.symbolPlacement.asConstant() != style::SymbolPlacementType::Point ||
        layout.symbolAvoidEdges.asConstant())
        return;
    collectCandidates(data);
    ++currentOrdinal;
}

void TilePlacement::collectCandidates(const BucketPlacementData& data) {
    const SourceCollisionGroup& group = collisionGroups.get(data.sourceID);
    // Also needed for its side effect: it sets tileBorders, which the crossing lambda below
    // dereferences.
    const auto edges = avoidEdgesBox(*data.bucket, data.tile.matrix);
    const PlacementContext ctx = makeContext(data, group, edges);
    const TransformState& state = collisionIndex.getTransformState();
    const float bearing = float(state.getBearing());

    std::vector<Neighbour> neighbours;
    for (const TileNeighbour& n : tileNeighbours(data.tile.id)) {
        Neighbour neighbour;
        neighbour.shift = n.shift;
        mat4 world;
        state.matrixFor(world, n.id);
        multiplyMat4(neighbour.matrix, state.getProjectionMatrix(), world);
        neighbour.borders = collisionIndex.projectTileBoundaries(neighbour.matrix);
        neighbours.push_back(neighbour);
    }

    // Tests the box against this tile's borders first, then in each neighbour's coordinates
    // against that neighbour's borders, and stops at the first crossing. With no crossing at all
    // the result has borders 0.
    const auto crossing = [&](const CollisionBox& box, const std::array<float, 2>& shift) {
        TileEdgeCrossing t =
            collisionIndex.crossesTileEdge(box, shift, data.tile.matrix, ctx.textPixelRatio, *tileBorders);
        for (const Neighbour& n : neighbours) {
            if (t.borders != 0)
                break;
            t = collisionIndex.crossesTileEdge(box, {shift[0] + n.shift[0], shift[1] + n.shift[1]}, n.matrix,
                                               ctx.textPixelRatio, n.borders);
        }
        return t;
    };

    for (const SymbolInstance& instance : placementOrder(data, false)) {
        if (!instance.check(nullptr))
            continue;
        TileEdgeCrossing total;
        const bool hasAnchors = instance.variableAnchorOffsets && !instance.variableAnchorOffsets->empty();
        // The crossing is judged where the label would sit with its first anchor. The lambda
        // indexes the offsets unchecked, so it may be called only when hasAnchors is true.
        const auto firstShift = [&](const CollisionBox& box) {
            const auto& first = (*instance.variableAnchorOffsets)[0];
            return variableAnchorShift(first.anchorType, first.offset, box.x2 - box.x1, box.y2 - box.y1,
                                       instance.textBoxScale, bearing, ctx.rotateTextWithMap, ctx.pitchTextWithMap);
        };
        if (!instance.textCollisionShape.boxes.empty()) {
            const CollisionBox& box = instance.textCollisionShape.boxes.front();
            const TileEdgeCrossing t = crossing(box, hasAnchors ? firstShift(box) : std::array<float, 2>{0, 0});
            // Text and icon count as one label: border masks 1 and 4 combine to 5, and section
            // lengths 10 and 6 give 10.
            total.borders |= t.borders;
            total.sectionLength = std::max(total.sectionLength, t.sectionLength);
        }
        if (!instance.iconCollisionShape.boxes.empty()) {
            const CollisionBox& box = instance.iconCollisionShape.boxes.front();
            // The icon takes the text's shift only when it is fitted to the text and may not
            // overlap; otherwise it is tested at its own place.
            const bool shifted = ctx.hasIconTextFit && hasAnchors && !ctx.iconAllowOverlap;
            const TileEdgeCrossing i = crossing(box, shifted ? firstShift(box) : std::array<float, 2>{0, 0});
            total.borders |= i.borders;
            total.sectionLength = std::max(total.sectionLength, i.sectionLength);
        }
        if (total.borders != 0)
            candidates.push_back({&instance, ctx, total, currentOrdinal});
    }
}

// Stores the borders on every call, whatever it returns, because acceptsVariableAnchor needs them
// for buckets without an edge restriction too.
std::optional<ScreenRect> TilePlacement::avoidEdgesBox(const SymbolPlacementBucket& bucket, const mat4& tileMatrix) {
    tileBorders = collisionIndex.projectTileBoundaries(tileMatrix);
    const style::SymbolLayoutProperties& layout = bucket.symbolLayout();
    if (layout.symbolAvoidEdges.asConstant() || layout.symbolPlacement.asConstant() == style::SymbolPlacementType::Line)
        return tileBorders;
    return std::nullopt;
}

bool TilePlacement::acceptsVariableAnchor(const CollisionBox& box, style::TextVariableAnchorType anchor,
                                          const std::array<float, 2>& shift,
                                          const std::vector<style::TextVariableAnchorType>& anchors,
                                          const mat4& tileMatrix, float textPixelRatio) {
    if (!tileBorders)
        return true;
    if (collecting) {
        // The first anchor is accepted for a label whose unshifted box crosses an edge; the shift
        // passed in plays no part in this test.
        if (!anchors.empty() && anchor == anchors.front() &&
            collisionIndex.crossesTileEdge(box, {0, 0}, tileMatrix, textPixelRatio, *tileBorders).borders != 0)
            return true;
        // In buckets after the first collected one, candidates get no other anchor. Those of
        // ordinal 0 go on to the test below and may take an anchor that keeps the box inside.
        if (currentOrdinal != 0)
            return false;
    }
    return collisionIndex.crossesTileEdge(box, shift, tileMatrix, textPixelRatio, *tileBorders).borders == 0;
}

void TilePlacement::recordPlacedSymbol(const SymbolInstance& instance, const PlacementContext& context,
                                       const JointPlacement& joint, style::SymbolPlacementType placementType,
                                       const std::vector<ScreenShape>& text, const std::vector<ScreenShape>& icon) {
    if (placementType != style::SymbolPlacementType::Point || !collectRecords)
        return;
    // Such a label is tried again in the second walk, so recording it now could list it twice.
    if (collecting && !joint.text && !joint.icon && context.bucket->hasVariablePlacement())
        return;
    const auto rectOf = [](const std::vector<ScreenShape>& shapes) -> std::optional<ScreenRect> {
        if (shapes.empty())
            return std::nullopt;
        // The first shape alone stands for the whole label part.
        const auto b = shapes.front().bounds();
        return ScreenRect{b[0], b[1], b[2], b[3]};
    };
    records.push_back({instance.key, rectOf(text), rectOf(icon), joint.text, joint.icon, collecting && !joint.skipFade,
                       collisionIndex.getMargin(), context.bucket->bucketLeaderID()});
}

}  // namespace vdr
