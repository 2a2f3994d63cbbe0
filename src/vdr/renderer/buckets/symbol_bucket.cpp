/*
 * Carries one tile's labels and icons through placement and drawing. Placement writes opacities
 * and positions through the plain vector accessors, then placedVerticesRewritten marks what
 * changed; refreshPlacedVertices runs these steps in order. When the map turns, sortFeatures
 * rebuilds the triangles so that symbols overlap correctly. Both clear the shared uploaded mark
 * along with the flag bit of the part they touched, and upload sets them all again.
 */
#include <vdr/renderer/buckets/symbol_bucket.hpp>

#include <vdr/layout/cross_tile_symbol_index.hpp>
#include <vdr/layout/placement.hpp>
#include <vdr/layout/placement_parameters.hpp>
#include <vdr/style/layers/generated/symbol_layer_properties.hpp>
#include <vdr/style/layers/text_color_override.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace vdr {

namespace {

// Buckets are made on tile workers, possibly several at once, hence the atomic. The constructor
// increments before it reads, so the first bucket gets 1.
std::atomic<std::uint32_t> lastBucketInstanceId{0};

template <typename Vector>
void release(const std::shared_ptr<Vector>& vector) {
    if (vector)
        vector->release();
}

template <typename Vector>
void stampIfDirty(Vector& vector) {
    // Taking the mark away again means that a vector nobody wrote to since keeps its old stamp.
    if (vector.isDirty()) {
        vector.updateModified();
        vector.setDirty(false);
    }
}

// Each glyph owns four consecutive vertices and becomes two triangles. A symbol starting at vertex
// 8 with two glyphs ends at 16 and gives (8, 9, 10), (9, 10, 11), (12, 13, 14) and (13, 14, 15).
void addPlacedTriangles(gfx::IndexVector& triangles, const PlacedSymbol& symbol) {
    const std::size_t end = symbol.vertexStartIndex + 4 * symbol.glyphOffsets.size();
    for (std::size_t v = symbol.vertexStartIndex; v < end; v += 4) {
        // Indices are 16 bits wide and count from the start of the buffer, so the vertices reached
        // here must stay below 65536.
        const auto n = std::uint16_t(v);
        triangles.appendTriangle(n, std::uint16_t(n + 1), std::uint16_t(n + 2));
        triangles.appendTriangle(std::uint16_t(n + 1), std::uint16_t(n + 2), std::uint16_t(n + 3));
    }
}

// A size that varies by feature or zoom draws icons at other than one fixed scale, which calls for
// linear filtering. An unset or constant size, or an expression constant in both respects, leaves
// the decision to the request.
bool needsLinearIcons(bool requested, const style::StyleValue<float>& iconSize) {
    if (requested)
        return true;
    if (!iconSize.isExpression())
        return false;
    const auto& expression = iconSize.asExpression();
    return !(expression.isFeatureConstant && expression.isZoomConstant);
}

SizeAtZoom sizeAt(const SymbolSizeProvider& provider, float zoom) {
    const ZoomEvaluatedSize size = provider.evaluateForZoom(zoom);
    return {size.isZoomConstant, size.isFeatureConstant, size.sizeT, size.size};
}

}  // namespace

// The triangles reference binds to the vector made just before it, so sharedTriangles must stay
// declared ahead of triangles: members are initialised in declaration order.
SymbolBucket::Buffer::Buffer()
    : sharedVertices(std::make_shared<gfx::VertexVector<SymbolLayoutVertex>>()),
      sharedDynamicVertices(std::make_shared<gfx::VertexVector<SymbolDynamicVertex>>()),
      sharedOpacityVertices(std::make_shared<gfx::VertexVector<SymbolOpacityVertex>>()),
      sharedTriangles(std::make_shared<gfx::IndexVector>()),
      triangles(*sharedTriangles) {}

SymbolBucket::Buffer::~Buffer() {
    // Drawables may keep the vectors; they keep only what is already on the GPU.
    release(sharedVertices);
    release(sharedDynamicVertices);
    release(sharedOpacityVertices);
}

SymbolBucket::CollisionBuffer::CollisionBuffer()
    : sharedVertices(std::make_shared<gfx::VertexVector<CollisionLayoutVertex>>()),
      sharedDynamicVertices(std::make_shared<gfx::VertexVector<CollisionDynamicVertex>>()),
      sharedIndices(std::make_shared<gfx::IndexVector>()) {}

SymbolBucket::CollisionBuffer::~CollisionBuffer() = default;

// sortedAngle starts at the largest float, which no real map angle equals, so the first
// sortFeatures call is not taken for a repeat. Each snapshot must belong to a symbol layer, since
// the cast below is unchecked.
SymbolBucket::SymbolBucket(std::shared_ptr<const style::SymbolLayoutProperties> layout_,
                           const std::map<std::string, std::shared_ptr<const LayerPropertySnapshot>>& paintProperties_,
                           const style::StyleValue<float>& textSize, const style::StyleValue<float>& iconSize,
                           float zoom, bool iconsNeedLinear, bool sortFeaturesByY, std::string bucketLeaderID,
                           std::vector<SymbolInstance> symbolInstances, std::vector<SortKeyRange> sortKeyRanges_,
                           float tilePixelRatio, bool allowVerticalPlacement_,
                           std::vector<style::TextWritingModeType> placementModes_, bool iconsInText)
    : layout(std::move(layout_)),
      bucketLeaderID_(std::move(bucketLeaderID)),
      sortedAngle(std::numeric_limits<float>::max()),
      symbolInstances_(std::move(symbolInstances)),
      sortKeyRanges(std::move(sortKeyRanges_)),
      textSizeProvider(SymbolSizeProvider::make(textSize, 16, zoom)),
      iconSizeProvider(SymbolSizeProvider::make(iconSize, 1, zoom)),
      tilePixelRatio_(tilePixelRatio),
      bucketInstanceId(++lastBucketInstanceId),
      allowVerticalPlacement(allowVerticalPlacement_),
      placementModes(std::move(placementModes_)) {
    setFlag(IconsNeedLinear, needsLinearIcons(iconsNeedLinear, iconSize));
    setFlag(SortFeaturesByY, sortFeaturesByY);
    setFlag(IconsInText, iconsInText);
    for (const auto& [id, properties] : paintProperties_) {
        const auto& symbolProperties = static_cast<const style::SymbolLayerProperties&>(*properties);
        // Builds the binders in place inside the map node, so they need be neither copied nor
        // moved.
        paintProperties.emplace(std::piecewise_construct, std::forward_as_tuple(id),
                                std::forward_as_tuple(symbolProperties.evaluated, zoom));
    }
}

SymbolBucket::~SymbolBucket() = default;

// Copies no vertices and leaves the pass alone: it only records that nothing is pending. The bits
// that describe the bucket's content are kept, because the new ones are added with |=.
void SymbolBucket::upload(gfx::UploadPass&) {
    uploaded.store(true);
    flags |= StaticUploaded | PlacementChangesUploaded | DynamicUploaded | SortUploaded;
}

// Collision debug geometry counts too, so a bucket with nothing but debug boxes or circles still
// reports geometry.
bool SymbolBucket::hasGeometry() const {
    return hasTextGeometry() || hasIconGeometry() || hasSdfIconGeometry() || hasIconCollisionBoxes() ||
           hasTextCollisionBoxes() || hasIconCollisionCircles() || hasTextCollisionCircles();
}

// The id lets the caller tell which buckets are still in use; the flag passes on what addBucket
// reported.
std::pair<std::uint32_t, bool> SymbolBucket::registerInCrossTileIndex(CrossTileSymbolLayerIndex& index,
                                                                      const PlacementTile& renderTile) {
    const bool added = index.addBucket(renderTile.id, renderTile.matrix, *this);
    return {bucketInstanceId, added};
}

void SymbolBucket::place(Placement& placement, const BucketPlacementData& data, CrossTileIDSet& seenCrossTileIDs) {
    placement.placeSymbolBucket(data, seenCrossTileIDs);
}

// The order matters: both updates write into the vertex vectors, and placedVerticesRewritten must
// come last to mark what they wrote. Opacities are refreshed on request only, while positions are
// offered for update on each call.
void SymbolBucket::refreshPlacedVertices(Placement& placement, bool updateOpacities, const TransformState& state,
                                         const PlacementTile& renderTile, CrossTileIDSet& seenCrossTileIDs) {
    if (updateOpacities)
        placement.updateBucketOpacities(*this, state, seenCrossTileIDs);
    const bool moved = placement.updateBucketDynamicVertices(*this, state, renderTile);
    placedVerticesRewritten(updateOpacities, moved);
}

// The three vertex vectors of a buffer describe the same vertices, so their lengths must match.
// Returns false at the first mismatch or the first instance that fails its own check.
bool SymbolBucket::checkIntegrity(util::SourceLocation where) const {
    for (const Buffer* each : {&text, &icon, &sdfIcon}) {
        const std::size_t count = each->sharedVertices->elements();
        if (each->sharedDynamicVertices->elements() != count || each->sharedOpacityVertices->elements() != count)
            return false;
    }
    for (const SymbolInstance& instance : symbolInstances_) {
        if (!instance.check(&where))
            return false;
    }
    return true;
}

bool SymbolBucket::hasFormatSectionOverrides() const {
    // The layout is const, so the answer cannot change once found. The second byte tells "no
    // overrides" from "not looked at yet".
    if (!formatOverridesComputed) {
        formatOverrides = style::hasTextColorOverride(layout->textField) ? 1 : 0;
        formatOverridesComputed = 1;
    }
    return formatOverrides != 0;
}

SymbolBucket::Buffer& SymbolBucket::buffer(SymbolQuadBuffer which) {
    // Casting const away is allowed here because this overload runs on a non-const bucket.
    return const_cast<Buffer&>(std::as_const(*this).buffer(which));
}

const SymbolBucket::Buffer& SymbolBucket::buffer(SymbolQuadBuffer which) const {
    switch (which) {
        case SymbolQuadBuffer::Text:
            return text;
        case SymbolQuadBuffer::Icon:
            return icon;
        case SymbolQuadBuffer::SdfIcon:
            break;
    }
    // The SDF case leaves the switch to end here, so each path returns a buffer.
    return sdfIcon;
}

// Null when that kind of debug geometry was not made, so callers must test the result.
SymbolBucket::CollisionBuffer* SymbolBucket::collisionBuffer(CollisionDebugBuffer which) const {
    switch (which) {
        case CollisionDebugBuffer::IconBoxes:
            return iconCollisionBox.get();
        case CollisionDebugBuffer::TextBoxes:
            return textCollisionBox.get();
        case CollisionDebugBuffer::IconCircles:
            return iconCollisionCircle.get();
        case CollisionDebugBuffer::TextCircles:
            break;
    }
    return textCollisionCircle.get();
}

// Writing through the returned vector does not mark it dirty; placedVerticesRewritten has to
// follow.
std::vector<SymbolDynamicVertex>& SymbolBucket::dynamicVertices(SymbolQuadBuffer which) {
    return buffer(which).sharedDynamicVertices->vector();
}

std::vector<SymbolOpacityVertex>& SymbolBucket::opacityVertices(SymbolQuadBuffer which) {
    return buffer(which).sharedOpacityVertices->vector();
}

std::vector<CollisionDynamicVertex>* SymbolBucket::collisionDynamicVertices(CollisionDebugBuffer which) {
    CollisionBuffer* debug = collisionBuffer(which);
    return debug ? &debug->sharedDynamicVertices->vector() : nullptr;
}

bool SymbolBucket::hasCollisionGeometry(CollisionDebugBuffer which) const {
    const CollisionBuffer* debug = collisionBuffer(which);
    return debug && !debug->segments.empty();
}

SizeAtZoom SymbolBucket::textSizeAt(float zoom) const {
    return sizeAt(*textSizeProvider, zoom);
}

SizeAtZoom SymbolBucket::iconSizeAt(float zoom) const {
    return sizeAt(*iconSizeProvider, zoom);
}

// An offset expression counts without being evaluated, since its result may differ between
// features. When the offsets are unset or a constant empty list, the constant anchor list decides.
bool SymbolBucket::hasVariablePlacement() const {
    const auto& offsets = layout->textVariableAnchorOffset;
    if (offsets.isExpression() || (offsets.isConstant() && !offsets.asConstant().empty()))
        return true;
    const auto& anchors = layout->textVariableAnchor;
    return anchors.isConstant() && !anchors.asConstant().empty();
}

// The row is the anchor's vertical position after turning the tile by the angle. An anchor at
// (100, 300) has row 300 at angle 0 and row 100 at a quarter turn. The result refers to the
// bucket's own instances, so it is valid only until that vector changes.
SymbolInstanceRefs SymbolBucket::symbolsSortedByAngle(float angle) const {
    const float s = std::sin(angle);
    const float c = std::cos(angle);
    // Each row is worked out once, not at every comparison.
    struct Keyed {
        long row;
        std::uint32_t featureIndex;
        const SymbolInstance* instance;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(symbolInstances_.size());
    // Rounding puts anchors of nearly the same height into one row, where the feature index
    // decides instead of a tiny difference.
    for (const SymbolInstance& instance : symbolInstances_)
        keyed.push_back(
            {std::lround(s * instance.anchor.x + c * instance.anchor.y), instance.dataFeatureIndex, &instance});
    // Rows ascend, so symbols further down are drawn later and cover those above. Instances of one
    // feature in the same row compare equal, and std::sort promises no order among them.
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        // Among equal rows the later feature draws first, under the earlier one.
        return a.row != b.row ? a.row < b.row : a.featureIndex > b.featureIndex;
    });
    SymbolInstanceRefs sorted;
    sorted.reserve(keyed.size());
    for (const Keyed& each : keyed)
        sorted.emplace_back(*each.instance);
    return sorted;
}

// The range is half open: of ten instances, 2 to 5 gives numbers 2, 3 and 4. No range, an empty
// one such as 5 to 5, or one past the end such as 8 to 12 gives all ten. Earlier contents of the
// output are replaced.
void SymbolBucket::symbolsInRange(const std::optional<SortKeyRange>& range, SymbolInstanceRefs& instances) const {
    if (range && range->start < range->end && range->end <= symbolInstances_.size())
        instances.assign(symbolInstances_.begin() + range->start, symbolInstances_.begin() + range->end);
    else
        instances.assign(symbolInstances_.begin(), symbolInstances_.end());
}

void SymbolBucket::sortFeatures(float angle) {
    // The comparison is exact, so even a tiny turn sorts again, while a resting map costs nothing.
    if (!flag(SortFeaturesByY) || sortedAngle == angle)
        return;
    // Stored before the segment test, so a bucket that cannot be sorted also returns early while
    // the angle stays the same.
    sortedAngle = angle;
    // Indices never cross segments, so several segments cannot be reordered as one.
    if (text.segments.size() > 1 || icon.segments.size() > 1 || sdfIcon.segments.size() > 1)
        return;
    setFlag(SortUploaded, false);
    uploaded.store(false);
    // Only the triangles are rebuilt; vertices and segments stay. The old index buffer is detached
    // because it holds the former order.
    for (Buffer* each : {&text, &icon, &sdfIcon}) {
        each->triangles.clear();
        each->triangles.setBuffer(nullptr);
    }

    auto order = std::make_shared<std::vector<std::uint32_t>>();
    order->reserve(symbolInstances_.size());
    static constexpr util::SourceLocation checkAt{"src/vdr/renderer/buckets/symbol_bucket", 171,
                                                  "SymbolBucket::sortFeatures"};
    static constexpr util::SourceLocation checkIndexesAt{"src/vdr/renderer/buckets/symbol_bucket", 173,
                                                         "SymbolBucket::sortFeatures"};
    for (const SymbolInstance& instance : symbolsSortedByAngle(angle)) {
        if (!instance.check(&checkAt))
            continue;
        // Has to pass before the placed symbols are looked up below, as those lookups do no bounds
        // check of their own. A failing instance is left out of the triangles and of the feature
        // order alike.
        if (!instance.checkIndexes(text.placedSymbols.size(), icon.placedSymbols.size(), sdfIcon.placedSymbols.size(),
                                   &checkIndexesAt))
            continue;
        order->push_back(instance.dataFeatureIndex);

        const auto addText = [&](const std::optional<std::uint32_t>& index) {
            if (index)
                addPlacedTriangles(text.triangles, text.placedSymbols[*index]);
        };
        addText(instance.placedRightTextIndex);
        // A single-line label takes its horizontal text from the right entry alone. With several
        // lines, each justification that exists adds its own quads.
        if (!instance.singleLine) {
            addText(instance.placedCenterTextIndex);
            addText(instance.placedLeftTextIndex);
        }
        addText(instance.placedVerticalTextIndex);

        // Both icon indices of an instance count within the same buffer, so the choice is made
        // once for the upright and the vertical icon.
        Buffer& icons = instance.hasSdfIcon() ? sdfIcon : icon;
        for (const auto& index : {instance.placedIconIndex, instance.placedVerticalIconIndex}) {
            if (index)
                addPlacedTriangles(icons.triangles, icons.placedSymbols[*index]);
        }
    }
    // A new list replaces the old one instead of changing it, so whoever still holds the earlier
    // order keeps it intact.
    featureSortOrder_ = std::move(order);
}

void SymbolBucket::placedVerticesRewritten(bool opacities, bool dynamicVertices) {
    // Placement writes through plain vectors, so the marks are set here.
    if (opacities) {
        for (Buffer* each : {&text, &icon, &sdfIcon})
            each->sharedOpacityVertices->setDirty();
        // The debug geometry shows the placement result, so it changes along with the opacities.
        // The casts give the braced list one element type; buffers that were not made are null and
        // skipped.
        for (CollisionBuffer* debug : {static_cast<CollisionBuffer*>(iconCollisionBox.get()),
                                       static_cast<CollisionBuffer*>(textCollisionBox.get()),
                                       static_cast<CollisionBuffer*>(iconCollisionCircle.get()),
                                       static_cast<CollisionBuffer*>(textCollisionCircle.get())}) {
            if (debug)
                debug->sharedDynamicVertices->setDirty();
        }
        setFlag(PlacementChangesUploaded, false);
        uploaded.store(false);
    }
    // Kept apart from the opacities: a call that only moved symbols clears DynamicUploaded and
    // leaves PlacementChangesUploaded as it was.
    if (dynamicVertices) {
        for (Buffer* each : {&text, &icon, &sdfIcon})
            each->sharedDynamicVertices->setDirty();
        setFlag(DynamicUploaded, false);
        uploaded.store(false);
    }
    // Nothing is pending, so no stamps are needed. An earlier sortFeatures call may have cleared
    // the mark, in which case the stamping below runs even when both arguments are false.
    if (uploaded.load())
        return;
    for (Buffer* each : {&text, &icon, &sdfIcon}) {
        stampIfDirty(*each->sharedVertices);
        stampIfDirty(*each->sharedDynamicVertices);
        stampIfDirty(*each->sharedOpacityVertices);
    }
}

}  // namespace vdr
