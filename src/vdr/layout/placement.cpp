/*
 * Decides which labels and icons of a map frame are shown, and how their opacity moves on from the
 * placement before. placeLayers walks the layers from last to first, builds one context per
 * bucket, and tests each symbol against the shared collision index, where accepted shapes block
 * later ones. Results gather in maps keyed by cross-tile id. commitOpacities must run after all
 * symbols are placed, because it compares those maps with the previous placement to start,
 * continue or end fades. Static and tile modes take no previous placement.
 */
#include <vdr/layout/placement.hpp>

#include <vdr/layout/cross_tile_symbol_index.hpp>
#include <vdr/layout/label_plane_projection.hpp>
#include <vdr/layout/symbol_instance.hpp>
#include <vdr/layout/symbol_placement_bucket.hpp>
#include <vdr/layout/tile_placement.hpp>
#include <vdr/style/layers/generated/symbol_layer_impl.hpp>
#include <vdr/text/shaping.hpp>

#include <algorithm>
#include <cmath>

namespace vdr {

using style::AlignmentType;
using style::TextWritingModeType;

namespace {

// Counted in nanoseconds, like the time points it is compared with. Used when the transition
// options give no duration.
constexpr std::int64_t defaultFadeDuration = 300'000'000;  // 300 ms

template <typename T>
const T& constant(const style::StyleValue<T>& value) {
    return value.asConstant();
}

bool hasVerticalMode(const SymbolInstance& instance) {
    return (instance.writingModes & 2) != 0;
}

}  // namespace

// Moves a text box so that the chosen anchor, not the box centre, sits on the symbol's point. A
// fraction of 0.5 leaves the box centred on that axis. With h = 0, width 40, offset 2 and scale 8,
// x becomes 16 + 20 = 36; with h = 1 it is 16 - 20 = -4.
std::array<float, 2> variableAnchorShift(style::TextVariableAnchorType anchor, const std::array<float, 2>& textOffset,
                                         float width, float height, float textBoxScale, float bearing,
                                         bool rotateWithMap, bool pitchWithMap) {
    const auto [h, v] = anchorFractions(anchor);
    float x = textOffset[0] * textBoxScale - (h - 0.5f) * width;
    float y = textOffset[1] * textBoxScale - (v - 0.5f) * height;
    // The shift was worked out along the text's own axes, so text that turns with the map needs it
    // turned too. The angle changes sign between text lying on the map plane and text facing the
    // viewer.
    if (rotateWithMap) {
        const float a = pitchWithMap ? bearing : -bearing;
        const float c = std::cos(a), s = std::sin(a);
        const float rx = c * x - s * y;
        const float ry = s * x + c * y;
        x = rx;
        y = ry;
    }
    return {x, y};
}

// With cross-source collisions on, all sources get the same group and so block each other.
// Otherwise a source gets its own group on first use and the same one on later calls.
const SourceCollisionGroup& CollisionGroupTable::get(const std::string& sourceID) {
    if (crossSourceCollisions)
        return shared;
    auto found = groups.find(sourceID);
    if (found == groups.end()) {
        // The increment comes first, so a new group never gets the counter's starting value. The
        // id is 16 bits wide.
        const std::uint16_t id = ++lastGroupID;
        SourceCollisionGroup group;
        group.id = id;
        // The id is captured by value, so the predicate stays valid after the group is moved into
        // the table. It accepts only features of the same source, which leaves other sources out
        // of the collision test.
        group.predicate = [id](const IndexedFeatureRef& feature) { return feature.collisionGroup == id; };
        found = groups.emplace(sourceID, std::move(group)).first;
    }
    return found->second;
}

// Only continuous mode hands the previous placement on. Static and tile placements start from
// nothing, so the argument is dropped for them.
std::shared_ptr<Placement> Placement::create(std::shared_ptr<const PlacementParameters> parameters,
                                             std::shared_ptr<Placement> previous) {
    switch (parameters->mode) {
        case MapMode::Continuous:
            return std::make_shared<Placement>(std::move(parameters), std::move(previous));
        case MapMode::Static:
            return std::make_shared<StaticPlacement>(std::move(parameters));
        case MapMode::Tile:
            return std::make_shared<TilePlacement>(std::move(parameters));
    }
    // Reached only when the mode holds none of the listed values; the result is an empty
    // placement.
    return std::make_shared<Placement>();
}

// The other initialisers read the member and not the argument, which has been moved from by then.
// The member must therefore be declared before those that depend on it.
Placement::Placement(std::shared_ptr<const PlacementParameters> parameters_, std::shared_ptr<Placement> previous)
    : parameters(std::move(parameters_)),
      collisionIndex(parameters->transformState, parameters->mode),
      transitionOptions(parameters->transitionOptions),
      commitTime(parameters->timePoint),
      placementZoom(float(parameters->transformState.getZoom())),
      collisionGroups(parameters->crossSourceCollisions),
      previousPlacement(std::move(previous)),
      showCollisionBoxes((parameters->debugOptions & 0x10) != 0) {
    // At most two placements stay alive. The one dropped here lends its room
    // to this one unless something else still holds it.
    if (previousPlacement) {
        // Moving the pointer out cuts the chain of placements; otherwise each new one would keep
        // all its ancestors alive. A count of 1 means this local is the last owner, so nobody else
        // can still read the maps about to be emptied.
        const std::shared_ptr<Placement> dropped = std::move(previousPlacement->previousPlacement);
        if (dropped && dropped.use_count() == 1)
            takeRoomOf(*dropped);
    }
}

namespace {

// Hands over allocated storage without its contents, which saves allocations when placements
// follow each other quickly.
template <typename Room>
void trade(Room& mine, Room& theirs) {
    // The swap has to come before the clearing: this side then holds the old container, and a
    // cleared vector keeps its capacity.
    mine.swap(theirs);
    mine.clear();
    theirs.clear();
}

}  // namespace

// Leaves the old placement without any results, so it may be called only when nothing will read
// that placement again. A new per-placement container that should be recycled has to be added to
// this list.
void Placement::takeRoomOf(Placement& old) {
    collisionIndex.takeRoomOf(old.collisionIndex);
    trade(placements, old.placements);
    trade(opacities, old.opacities);
    trade(anchorChoices, old.anchorChoices);
    trade(orientations, old.orientations);
    trade(queryData, old.queryData);
    trade(textShapes, old.textShapes);
    trade(iconShapes, old.iconShapes);
    trade(layerSeen, old.layerSeen);
    trade(anchorList, old.anchorList);
    trade(orderList, old.orderList);
    trade(rankedList, old.rankedList);
    trade(orderRanks, old.orderRanks);
}

// Builds an empty placement from a default transform, with no parameters and one collision group
// for all sources.
Placement::Placement()
    : collisionIndex(TransformState(), MapMode::Static),
      transitionOptions(std::nullopt, std::nullopt, true),
      collisionGroups(true) {}

Placement::~Placement() = default;

// Returns an empty list here. It is static so that the returned reference outlives the call.
const std::vector<PlacedLabelRecord>& Placement::placedSymbols() const {
    static const std::vector<PlacedLabelRecord> none;
    return none;
}

// Placing comes first because the opacities are derived from the finished placements map.
void Placement::placeLayers(const std::vector<const LayerPlacementData*>& layers) {
    placeLayerBuckets(layers, nullptr);
    commitOpacities();
}

// Layers are walked backwards so that the last one claims collision space first and wins over
// those before it. Without a shared set, an id is placed at most once per layer; with one, the
// caller extends that rule over all layers, and over several calls if it keeps the set.
void Placement::placeLayerBuckets(const std::vector<const LayerPlacementData*>& layers, CrossTileIDSet* sharedSeen) {
    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
        // Cleared for each layer because the same id in another layer must still get its turn.
        layerSeen.clear();
        for (const BucketPlacementData& data : (*layer)->placementData) {
            if (data.bucket)
                placeSymbolBucket(data, sharedSeen ? *sharedSeen : layerSeen);
        }
    }
}

// Gathers what is the same for all symbols of a bucket, so that placeSymbol does not evaluate
// layout values and matrices again for each one.
PlacementContext Placement::makeContext(const BucketPlacementData& data, const SourceCollisionGroup& group,
                                        const std::optional<ScreenRect>& avoidEdges) const {
    SymbolPlacementBucket& bucket = *data.bucket;
    const style::SymbolLayoutProperties& layout = bucket.symbolLayout();
    const TransformState& state = collisionIndex.getTransformState();
    PlacementContext ctx;
    ctx.bucket = &bucket;
    ctx.tile = data.tile;
    const OverscaledTileID& id = data.tile.id;
    // Tile units covered by one screen pixel. At the tile's own zoom this is 8192 / 512 = 16; one
    // zoom level further in, the tile is drawn twice as large and the value drops to 8.
    ctx.pixelsToTileUnits = float(8192.0 / (std::pow(2.0, double(placementZoom) - id.canonical.z) * 512.0));
    // Growth since the tile's overscaled zoom: zoom 15 over a tile of zoom 14 gives 2. It differs
    // from the line above, which uses the canonical zoom.
    ctx.scale = float(std::pow(2.0, double(placementZoom) - id.overscaledZ));
    // Pixels per tile unit at the tile's nominal size: 0.0625 without overscaling, 0.25 at a
    // factor of 4.
    ctx.textPixelRatio = float(id.overscaleFactor()) * 512.0f / 8192.0f;
    ctx.rotateTextWithMap = constant(layout.textRotationAlignment) == AlignmentType::Map;
    ctx.pitchTextWithMap = constant(layout.textPitchAlignment) == AlignmentType::Map;
    ctx.rotateIconWithMap = constant(layout.iconRotationAlignment) == AlignmentType::Map;
    ctx.pitchIconWithMap = constant(layout.iconPitchAlignment) == AlignmentType::Map;
    ctx.placementType = constant(layout.symbolPlacement);
    ctx.textLabelPlaneMatrix =
        labelPlaneMatrix(data.tile.matrix, ctx.pitchTextWithMap, ctx.rotateTextWithMap, state, ctx.pixelsToTileUnits);
    // Equal alignments give the same matrix, so the text matrix is reused and a second computation
    // is saved.
    if (ctx.rotateTextWithMap == ctx.rotateIconWithMap && ctx.pitchIconWithMap == ctx.pitchTextWithMap)
        ctx.iconLabelPlaneMatrix = ctx.textLabelPlaneMatrix;
    else
        ctx.iconLabelPlaneMatrix = labelPlaneMatrix(data.tile.matrix, ctx.pitchIconWithMap, ctx.rotateIconWithMap,
                                                    state, ctx.pixelsToTileUnits);
    ctx.collisionGroup = group;
    ctx.textSize = bucket.textSizeAt(placementZoom);
    ctx.iconSize = bucket.iconSizeAt(placementZoom);
    ctx.textAllowOverlap = constant(layout.textAllowOverlap);
    ctx.iconAllowOverlap = constant(layout.iconAllowOverlap);
    // Icons may sit in either of two buffers, so both have to be empty before the bucket counts as
    // having none.
    const bool hasIconGeometry =
        bucket.hasBufferGeometry(SymbolQuadBuffer::Icon) || bucket.hasBufferGeometry(SymbolQuadBuffer::SdfIcon);
    // Text is forced visible only if collisions cannot hide it in either way: it may overlap
    // itself, and no icon can drag it along, because icons may overlap too, do not exist, or are
    // optional.
    ctx.alwaysShowText =
        ctx.textAllowOverlap && (ctx.iconAllowOverlap || !hasIconGeometry || constant(layout.iconOptional));
    // The mirror image of the rule for text.
    ctx.alwaysShowIcon =
        ctx.iconAllowOverlap &&
        (ctx.textAllowOverlap || !bucket.hasBufferGeometry(SymbolQuadBuffer::Text) || constant(layout.textOptional));
    ctx.hasIconTextFit = constant(layout.iconTextFit) != style::IconTextFitType::None;
    ctx.avoidEdges = avoidEdges;
    return ctx;
}

// Order decides who wins a collision, since earlier symbols take the space. The returned reference
// points to a list kept in this object, which the next call overwrites, so finish the loop over it
// before asking for another order.
const std::vector<std::reference_wrapper<const SymbolInstance>>& Placement::placementOrder(
    const BucketPlacementData& data, bool preferPreviouslyShown) const {
    const SymbolPlacementBucket& bucket = *data.bucket;
    const TransformState& state = collisionIndex.getTransformState();
    SymbolInstanceRefs& order = orderList;
    if (constant(bucket.symbolLayout().symbolZOrder) == style::SymbolZOrderType::ViewportY) {
        // From the front-most label back.
        order = bucket.symbolsSortedByAngle(float(state.getBearing()));
        // Nearer labels are meant to win, so the sorted list is walked from its other end.
        std::reverse(order.begin(), order.end());
    } else {
        // Fills the kept list with just the symbols of this sort key range.
        bucket.symbolsInRange(data.sortKeyRange, order);
    }
    // On a pitched map, labels shown last time go first, which keeps them from losing their place
    // to newcomers as the view moves. An unpitched map keeps the plain order.
    if (preferPreviouslyShown && previousPlacement && state.getPitch() != 0) {
        // A stable sort by rank, in kept lists: shown before, then new, then hidden before.
        const auto& previous = previousPlacement->placements;
        orderRanks.clear();
        for (const SymbolInstance& instance : order) {
            const auto found = previous.find(instance.crossTileID);
            // An id with no earlier record gets 1, one with text or icon shown gets 0, and one
            // recorded with neither gets 2.
            orderRanks.push_back(found == previous.end() ? 1 : (found->second.text || found->second.icon) ? 0 : 2);
        }
        rankedList.clear();
        // Three passes in the original order keep ties stable. Ranks 1, 0, 2, 0 for A, B, C, D
        // give B, D, A, C.
        for (std::uint8_t rank = 0; rank < 3; ++rank) {
            for (std::size_t i = 0; i < order.size(); ++i) {
                if (orderRanks[i] == rank)
                    rankedList.push_back(order[i]);
            }
        }
        // Swapping keeps the storage of both lists for the next bucket.
        order.swap(rankedList);
    }
    return order;
}

// Places one bucket's symbols in priority order, skipping ids already handled through another
// bucket or tile.
void Placement::placeSymbolBucket(const BucketPlacementData& data, CrossTileIDSet& seen) {
    SymbolPlacementBucket& bucket = *data.bucket;
    const SourceCollisionGroup& group = collisionGroups.get(data.sourceID);
    const auto edges = avoidEdgesBox(bucket, data.tile.matrix);
    const PlacementContext ctx = makeContext(data, group, edges);
    for (const SymbolInstance& instance : placementOrder(data, true)) {
        if (seen.contains(instance.crossTileID) || !instance.check(nullptr))
            continue;
        placeSymbol(instance, ctx);
        // A tile held for fading places nothing, so marking its ids as seen would keep a live tile
        // from placing the same label. The invalid id is left out because it does not identify one
        // label.
        if (instance.crossTileID != invalidCrossTileID && !data.tile.heldForFade)
            seen.insert(instance.crossTileID);
    }
    // Reset only after the loop, because placeSymbol reads the flag to decide whether its symbols
    // skip the fade.
    bucket.setJustReloaded(false);
    // If the bucket comes up again, the first entry stays.
    queryData.try_emplace(bucket.bucketInstanceID(),
                          QueryDataHold{bucket.bucketInstanceID(), data.featureIndex, data.tile.id, nullptr});
}

// Tries text first, then the icon, then settles how they depend on each other, and only then
// reserves space in the collision index. The outcome is stored under the cross-tile id and also
// returned.
JointPlacement Placement::placeSymbol(const SymbolInstance& instance, const PlacementContext& ctx) {
    SymbolPlacementBucket& bucket = *ctx.bucket;
    const std::uint32_t id = instance.crossTileID;
    // Leaves no entry in placements. If the label was visible before and no other tile places it,
    // commitOpacities fades it out.
    if (!instance.check(nullptr) || id == invalidCrossTileID || ctx.tile.heldForFade)
        return {};

    const style::SymbolLayoutProperties& layout = bucket.symbolLayout();
    const TransformState& state = collisionIndex.getTransformState();
    const mat4& tileMatrix = ctx.tile.matrix;
    const float bearing = float(state.getBearing());
    const auto& predicate = ctx.collisionGroup.predicate;

    // These lists are members reused from symbol to symbol, so leftovers have to be cleared before
    // anything is tested.
    std::vector<style::TextVariableAnchorType>& anchors = anchorList;
    instance.variableAnchors(anchors);
    textShapes.clear();
    iconShapes.clear();
    bool placeText = false;
    bool placeIcon = false;
    // Starts true so that it does not affect the result when only an icon exists: the icon's own
    // value is combined with it by a logical and.
    bool offscreen = true;
    PlaceResult placed{false, false};
    // The vertical results are kept apart because the shape inserted later must be the one that
    // was tested.
    PlaceResult placedVertical{false, false};
    PlaceResult placedVerticalIcon{false, false};
    std::array<float, 2> shift{0, 0};
    const bool allowVertical = bucket.allowsVerticalPlacement();
    const auto& modes = bucket.textPlacementModes();

    const auto textIndex = instance.firstPlacedHorizontalTextIndex();
    const auto& textSymbols = bucket.placedSymbols(SymbolQuadBuffer::Text);
    // The index is checked against the buffer before use; if it is out of range, the text is
    // simply not placed.
    if (textIndex && *textIndex < textSymbols.size()) {
        const PlacedSymbol& symbol = textSymbols[*textIndex];
        const float fontSize = sizeForSymbol(ctx.textSize, symbol);
        // Text that finds no room may still be fading out. Carrying over its last orientation
        // keeps it from turning while it does.
        const auto previousOrientation = [&] {
            if (!placed.placed && allowVertical && previousPlacement) {
                const auto found = previousPlacement->orientations.find(id);
                if (found != previousPlacement->orientations.end())
                    orientations[id] = found->second;
            }
        };

        if (anchors.empty()) {
            const auto tryPlace = [&](const CollisionShape& shape, TextWritingModeType mode) {
                // Each mode starts with no shapes, so those of a failed attempt cannot end up
                // among the ones inserted for the mode that fits.
                textShapes.clear();
                const PlaceResult r =
                    collisionIndex.placeFeature(shape, {0, 0}, tileMatrix, ctx.textLabelPlaneMatrix, ctx.textPixelRatio,
                                                symbol, ctx.scale, fontSize, ctx.textAllowOverlap, ctx.pitchTextWithMap,
                                                showCollisionBoxes, ctx.avoidEdges, predicate, textShapes);
                if (r.placed)
                    orientations.try_emplace(id, mode);
                return r;
            };
            // Modes are tried in the bucket's order of preference and the first that fits ends the
            // loop. A missing vertical shape counts as a failed try, which lets the next mode have
            // its turn.
            if (allowVertical && hasVerticalMode(instance)) {
                for (const TextWritingModeType mode : modes) {
                    if (mode == TextWritingModeType::Vertical) {
                        if (instance.verticalTextCollisionShape)
                            placed = placedVertical =
                                tryPlace(*instance.verticalTextCollisionShape, TextWritingModeType::Vertical);
                        else
                            placed = placedVertical = {false, false};
                    } else {
                        placed = tryPlace(instance.textCollisionShape, TextWritingModeType::Horizontal);
                    }
                    if (placed.placed)
                        break;
                }
            } else {
                placed = tryPlace(instance.textCollisionShape, TextWritingModeType::Horizontal);
            }
            previousOrientation();
            placeText = placed.placed;
            // Variable anchors need a box to measure, since width and height come from the first
            // one. Text along a line is left out here.
            offscreen = placed.offscreen;
        } else if (!instance.textCollisionShape.alongLine && !instance.textCollisionShape.boxes.empty()) {
            if (previousPlacement) {
                const auto found = previousPlacement->anchorChoices.find(id);
                if (found != previousPlacement->anchorChoices.end()) {
                    const auto position = std::find(anchors.begin(), anchors.end(), found->second.anchor);
                    if (position != anchors.end() && position != anchors.begin()) {
                        // Copied because both branches below change the vector, which makes the
                        // iterator invalid.
                        const style::TextVariableAnchorType previous = *position;
                        if (state.getPitch() != 0) {
                            // On a pitched map only the earlier anchor is tried, so the label
                            // keeps its side or is not placed, instead of jumping around its
                            // point.
                            anchors = {previous};
                        } else {
                            anchors.erase(position);
                            // The earlier anchor is tried first and the others keep their order:
                            // top, left, right with right used before becomes right, top, left.
                            anchors.insert(anchors.begin(), previous);
                        }
                    }
                }
            }
            // An icon fitted around the text must have room at the same anchor, unless it may
            // overlap anyway.
            const bool doIcon = ctx.hasIconTextFit && !ctx.iconAllowOverlap && instance.placedIconIndex.has_value();
            const VariableAnchorOffsetCollection& offsets = *instance.variableAnchorOffsets;
            const mat4 zeroMatrix{};
            const auto placeAtVariableAnchor = [&](const CollisionShape& textShape, TextWritingModeType mode,
                                                   const CollisionShape& iconShape) -> PlaceResult {
                const CollisionBox& box = textShape.boxes.front();
                const float width = box.x2 - box.x1;
                const float height = box.y2 - box.y1;
                const std::size_t n = anchors.size();
                // With overlap allowed there are two rounds. For three anchors, tries 0 to 2 look
                // for a free spot and tries 3 to 5 repeat the same anchors with overlap permitted,
                // so a free anchor is preferred to a covered one.
                const std::size_t tries = ctx.textAllowOverlap ? 2 * n : n;
                PlaceResult last{false, false};
                for (std::size_t i = 0; i < tries; ++i) {
                    const style::TextVariableAnchorType anchor = anchors[i % n];
                    const std::array<float, 2> offset = offsets.getOffset(anchor);
                    // Written to the outer variable on purpose: the icon step further down reuses
                    // the shift of the anchor that was accepted.
                    shift = variableAnchorShift(anchor, offset, width, height, instance.textBoxScale, bearing,
                                                ctx.rotateTextWithMap, ctx.pitchTextWithMap);
                    textShapes.clear();
                    if (!acceptsVariableAnchor(box, anchor, shift, anchors, tileMatrix, ctx.textPixelRatio))
                        continue;
                    const PlaceResult t = collisionIndex.placeFeature(
                        textShape, shift, tileMatrix, zeroMatrix, ctx.textPixelRatio, symbol, ctx.scale, fontSize,
                        i >= n, ctx.pitchTextWithMap, showCollisionBoxes, ctx.avoidEdges, predicate, textShapes);
                    last = t;
                    if (doIcon) {
                        const PlaceResult p = collisionIndex.placeFeature(
                            iconShape, shift, tileMatrix, ctx.iconLabelPlaneMatrix, ctx.textPixelRatio, symbol,
                            ctx.scale, fontSize, ctx.iconAllowOverlap, ctx.pitchTextWithMap, showCollisionBoxes,
                            ctx.avoidEdges, predicate, iconShapes);
                        // This was only a trial. The shapes are discarded because the icon is
                        // placed again, at the same shift, after the text is settled.
                        iconShapes.clear();
                        if (!p.placed)
                            continue;
                    }
                    if (t.placed) {
                        // The earlier anchor is noted only if the text was really shown there; a
                        // label that was hidden has no visible position to move from.
                        std::optional<style::TextVariableAnchorType> previousAnchor;
                        if (previousPlacement) {
                            const auto choice = previousPlacement->anchorChoices.find(id);
                            const auto joint = previousPlacement->placements.find(id);
                            if (choice != previousPlacement->anchorChoices.end() &&
                                joint != previousPlacement->placements.end() && joint->second.text)
                                previousAnchor = choice->second.anchor;
                        }
                        // Stores the offset before scaling and rotation, together with the box
                        // size and scale, so the shift can be worked out again for another
                        // bearing.
                        anchorChoices.try_emplace(id, AnchorChoice{offset[0], offset[1], width, height, anchor,
                                                                   instance.textBoxScale, previousAnchor});
                        if (allowVertical)
                            orientations.try_emplace(id, mode);
                        return t;
                    }
                }
                return last;
            };

            if (allowVertical && hasVerticalMode(instance)) {
                for (const TextWritingModeType mode : modes) {
                    if (mode == TextWritingModeType::Vertical) {
                        // An empty vertical shape is refused here because the placing step reads
                        // its first box without checking.
                        if (!placed.placed && instance.verticalTextCollisionShape &&
                            !instance.verticalTextCollisionShape->boxes.empty())
                            placed = placedVertical = placeAtVariableAnchor(*instance.verticalTextCollisionShape,
                                                                            TextWritingModeType::Vertical,
                                                                            *instance.verticalTextCollisionShape);
                        else
                            placed = placedVertical = {false, false};
                    } else {
                        placed = placeAtVariableAnchor(instance.textCollisionShape, TextWritingModeType::Horizontal,
                                                       instance.iconCollisionShape);
                    }
                    if (placed.placed)
                        break;
                }
            } else {
                placed = placeAtVariableAnchor(instance.textCollisionShape, TextWritingModeType::Horizontal,
                                               instance.iconCollisionShape);
            }
            previousOrientation();
            // As with the orientation, text that was not placed keeps its last anchor, so that it
            // fades out where it stood.
            if (!placed.placed && previousPlacement) {
                const auto found = previousPlacement->anchorChoices.find(id);
                if (found != previousPlacement->anchorChoices.end())
                    anchorChoices[id] = found->second;
            }
            placeText = placed.placed;
            offscreen = placed.offscreen;
        }
    }

    if (instance.placedIconIndex) {
        // The shift may still hold the last anchor tried. The icon follows it only when it is
        // fitted to text that was placed at a variable anchor; in all other cases it stays on its
        // own point.
        if (!(ctx.hasIconTextFit && placeText && !anchors.empty()))
            shift = {0, 0};
        const auto& iconSymbols =
            bucket.placedSymbols(instance.hasSdfIcon() ? SymbolQuadBuffer::SdfIcon : SymbolQuadBuffer::Icon);
        if (*instance.placedIconIndex < iconSymbols.size()) {
            const PlacedSymbol& iconSymbol = iconSymbols[*instance.placedIconIndex];
            const float fontSize = sizeForSymbol(ctx.iconSize, iconSymbol);
            // The icon takes its vertical shape only alongside text that was placed vertically, so
            // that both have the same layout.
            const bool useVertical = placedVertical.placed && instance.verticalIconCollisionShape.has_value();
            const CollisionShape& shape =
                useVertical ? *instance.verticalIconCollisionShape : instance.iconCollisionShape;
            const PlaceResult p = collisionIndex.placeFeature(
                shape, shift, tileMatrix, ctx.iconLabelPlaneMatrix, ctx.textPixelRatio, iconSymbol, ctx.scale, fontSize,
                ctx.iconAllowOverlap, ctx.pitchTextWithMap, showCollisionBoxes, ctx.avoidEdges, predicate, iconShapes);
            placeIcon = p.placed;
            // The symbol counts as off screen only if both its parts are.
            offscreen = offscreen && p.offscreen;
            if (useVertical)
                placedVerticalIcon = p;
        }
    }

    // A part may stand alone if the other does not exist or is optional. If the text fits but the
    // icon is blocked, both vanish when neither is optional, while the text stays when the icon is
    // optional.
    const bool iconWithoutText = !instance.hasText() || constant(layout.textOptional);
    const bool textWithoutIcon = !instance.hasIcon() || constant(layout.iconOptional);
    if (!iconWithoutText && !textWithoutIcon) {
        placeText = placeIcon = placeText && placeIcon;
    } else if (!textWithoutIcon) {
        placeText = placeText && placeIcon;
    } else if (!iconWithoutText) {
        placeIcon = placeText && placeIcon;
    }

    const std::uint32_t bucketID = bucket.bucketInstanceID();
    // Space is reserved only after the joint decision; done earlier, a part dropped with its
    // partner would still block other labels. Parts that are shown merely because of the
    // always-show flags are not inserted.
    if (placeText) {
        const CollisionShape& shape = placedVertical.placed && instance.verticalTextCollisionShape
                                          ? *instance.verticalTextCollisionShape
                                          : instance.textCollisionShape;
        collisionIndex.insertFeature(shape, textShapes, constant(layout.textIgnorePlacement), bucketID,
                                     ctx.collisionGroup.id);
    }
    if (placeIcon) {
        const CollisionShape& shape = placedVerticalIcon.placed && instance.verticalIconCollisionShape
                                          ? *instance.verticalIconCollisionShape
                                          : instance.iconCollisionShape;
        collisionIndex.insertFeature(shape, iconShapes, constant(layout.iconIgnorePlacement), bucketID,
                                     ctx.collisionGroup.id);
    }

    if (showCollisionBoxes) {
        // The key is the address of the instance's own shape, so circles can be found again only
        // through that same object.
        if (bucket.hasCollisionGeometry(CollisionDebugBuffer::IconCircles) && instance.iconCollisionShape.alongLine &&
            !iconShapes.empty())
            debugCircles[&instance.iconCollisionShape] = iconShapes;
        if (bucket.hasCollisionGeometry(CollisionDebugBuffer::TextCircles) && instance.textCollisionShape.alongLine &&
            !textShapes.empty())
            debugCircles[&instance.textCollisionShape] = textShapes;
    }

    if (!instance.check(nullptr))
        return {};
    if (id == unassignedCrossTileID) {
        // Never indexed: no later check may let it through.
        instance.markCorrupted();
        return {};
    }

    // The always-show flags override a failed test. Symbols that are off screen or come from a
    // reloaded bucket ask to skip the fade.
    const JointPlacement result{placeText || ctx.alwaysShowText, placeIcon || ctx.alwaysShowIcon,
                                offscreen || bucket.justReloaded()};
    placements[id] = result;
    recordPlacedSymbol(instance, ctx, result, ctx.placementType, textShapes, iconShapes);
    return result;
}

// The share of a fade done since this commit, plus a bonus for zooming out. After 150 ms of 300 ms
// with an adjustment of 0.2 it is 0.7. The result is not capped and can exceed 1.
float Placement::fadeProgress(std::int64_t now) const {
    if (!fadingEnabled())
        return 1.0f;
    const std::int64_t duration = transitionOptions.duration.value_or(defaultFadeDuration);
    // Avoids a division by zero and makes such fades complete at once.
    if (duration <= 0)
        return 1.0f;
    return float(now - commitTime) / float(duration) + zoomAdjustment;
}

// Measured from fadeStartTime and not from the commit, because a commit that changes nothing keeps
// the older start. A duration of zero never counts as fading once the start has been reached.
bool Placement::isFading(std::int64_t now) const {
    const std::int64_t duration = transitionOptions.duration.value_or(defaultFadeDuration);
    return float(now - fadeStartTime) < float(duration);
}

bool Placement::fadingEnabled() const {
    return transitionOptions.enablePlacementFading;
}

// Turns yes-or-no placements into opacities that continue from the previous ones. With no previous
// placement it returns at once and writes none.
void Placement::commitOpacities() {
    if (!previousPlacement)
        return;
    const Placement& previous = *previousPlacement;
    // Zooming out crowds labels together, so fades are sped up: going from zoom 10 to 9.4 adds 0.6
    // / 1.5 = 0.4. Zooming in adds nothing.
    zoomAdjustment = std::max(0.0f, (previous.placementZoom - placementZoom) / 1.5f);
    // How far the fades of the previous placement had come by the time of this commit; its own
    // zoom bonus is included.
    const float increment = previous.fadeProgress(commitTime);

    bool changed = false;
    for (const auto& [id, joint] : placements) {
        // Known labels continue from their old opacity toward the new target. Labels without one
        // start fresh, and only those can skip the fade.
        const auto old = previous.opacities.find(id);
        if (old != previous.opacities.end()) {
            opacities.insert_or_assign(id, SymbolOpacity(old->second, increment, joint.text, joint.icon));
            changed = changed || old->second.icon.placed != joint.icon || old->second.text.placed != joint.text;
        } else {
            opacities.insert_or_assign(id, SymbolOpacity(joint.text, joint.icon, joint.skipFade));
            changed = changed || joint.icon || joint.text;
        }
    }
    // Labels that were not placed this time fade toward hidden and are dropped once they get
    // there, which keeps the map from growing without end.
    for (const auto& [id, old] : previous.opacities) {
        if (opacities.contains(id))
            continue;
        const SymbolOpacity faded(old, increment, false, false);
        if (!faded.isHidden()) {
            opacities.emplace(id, faded);
            // A label that was already fading out is no change, so it does not restart the fade
            // clock.
            changed = changed || old.icon.placed || old.text.placed;
        }
    }
    // Looks at the finished opacities, so the loops that use it must stay below the two that fill
    // the map.
    const auto shown = [&](std::uint32_t id) {
        const auto found = opacities.find(id);
        return found != opacities.end() && !found->second.isHidden();
    };
    // A label still fading out needs its anchor to be drawn in its old place. Choices made in this
    // placement take precedence, and those of hidden labels are let go.
    for (const auto& [id, choice] : previous.anchorChoices) {
        if (!anchorChoices.contains(id) && shown(id))
            anchorChoices.emplace(id, choice);
    }
    // The same rule for orientations.
    for (const auto& [id, orientation] : previous.orientations) {
        if (!orientations.contains(id) && shown(id))
            orientations.emplace(id, orientation);
    }
    // Without a change the old start is kept, so a running fade ends on time instead of being
    // extended by each new commit.
    fadeStartTime = changed ? commitTime : previous.fadeStartTime;
}

StaticPlacement::StaticPlacement(std::shared_ptr<const PlacementParameters> parameters_)
    : Placement(std::move(parameters_), nullptr) {}

// There is no previous placement, so the base version would write nothing. Here each symbol gets
// its opacity from this placement alone.
void StaticPlacement::commitOpacities() {
    fadeStartTime = commitTime;
    for (const auto& [id, joint] : placements)
        opacities.insert_or_assign(id, SymbolOpacity(joint.text, joint.icon, joint.skipFade));
}

}  // namespace vdr
