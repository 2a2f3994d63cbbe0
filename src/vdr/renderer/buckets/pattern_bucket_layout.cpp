/*
 * Turns one group of style layers into one bucket, in two phases. The constructor filters the
 * source layer's features, records the image names the group's patterns need and, when the leader
 * has a sort key, sorts the kept features by it. Once the images have positions, createBucket
 * feeds those features to a bucket of the group's kind and to the feature index, using them up.
 * The first layer leads: its filter, source layer, sort key and line layout stand for the whole
 * group, while patterns are read from each layer.
 */
#include <vdr/renderer/buckets/pattern_bucket_layout.hpp>

#include <vdr/renderer/buckets/circle_bucket.hpp>
#include <vdr/renderer/buckets/fill_extrusion_bucket.hpp>
#include <vdr/style/layers/generated/circle_layer_properties.hpp>
#include <vdr/style/layers/generated/fill_extrusion_layer_properties.hpp>
#include <vdr/style/layers/generated/fill_layer_properties.hpp>
#include <vdr/style/layers/generated/line_layer_properties.hpp>
#include <vdr/tile/feature_index.hpp>
#include <vdr/tile/layer_render_data.hpp>
#include <vdr/util/sort_key_order.hpp>
#include <vdr/util/tile_data.hpp>

#include <algorithm>

namespace vdr {

namespace {

using Kind = PatternBucketLayout::Kind;
using PatternValue = style::PossiblyEvaluatedValue<style::CrossFaded<style::ResolvedImage>>;

constexpr std::uint8_t patternImageType = 1;

// The cast is unchecked, so the kind must match the snapshot's real type. The result points into
// the snapshot and is valid only while that lives; it is null for circles, which have no pattern
// here.
const PatternValue* patternOf(Kind kind, const LayerPropertySnapshot& snapshot) {
    switch (kind) {
        case Kind::Fill:
            return &static_cast<const style::FillLayerProperties&>(snapshot).evaluated.fillPattern;
        case Kind::Line:
            return &static_cast<const style::LineLayerProperties&>(snapshot).evaluated.linePattern;
        case Kind::FillExtrusion:
            return &static_cast<const style::FillExtrusionLayerProperties&>(snapshot).evaluated.fillExtrusionPattern;
        case Kind::Circle:
            break;
    }
    return nullptr;
}

// Null for fill extrusions, which have no sort key here. A non-null result can still be undefined,
// so the constructor tests both before it sorts.
const style::StyleValue<float>* sortKeyOf(Kind kind, const style::Layer::Impl& leader) {
    switch (kind) {
        case Kind::Fill:
            return &static_cast<const style::FillLayer::Impl&>(leader).layout.fillSortKey;
        case Kind::Line:
            return &static_cast<const style::LineLayer::Impl&>(leader).layout.lineSortKey;
        case Kind::Circle:
            return &static_cast<const style::CircleLayer::Impl&>(leader).layout.circleSortKey;
        case Kind::FillExtrusion:
            break;
    }
    return nullptr;
}

// The "to" image of the cross-faded pattern at zoom z: the image the zoom itself shows, as the render
// layers' cross-faded evaluation takes it, so a resting map draws the expression's image for its zoom.
std::string patternTo(const style::ExpressionProperty<style::ResolvedImage>& expression, const TileDataFeature& feature,
                      const CanonicalTileID& canonical, float z) {
    return expression.evaluate(style::EvaluationContext(std::floor(z), &feature, &canonical), style::ResolvedImage())
        .id();
}

// Layout enums at the tile's zoom; a result that is no value of the enum falls back to the first one.
template <typename T>
T layoutValueAt(const style::StyleValue<T>& value, float zoom, T undefined, T first) {
    // The two fallbacks differ on purpose: an unset line cap gives Butt, while a cap expression
    // without a usable result gives Round.
    if (value.isUndefined()) {
        return undefined;
    }
    if (value.isConstant()) {
        return value.asConstant();
    }
    return value.asExpression().evaluate(style::EvaluationContext(zoom), first);
}

LineLayoutValues lineLayoutAt(const style::LineLayer::Impl& leader, float zoom) {
    const auto& layout = leader.layout;
    LineLayoutValues values;
    values.lineCap = layoutValueAt(layout.lineCap, zoom, style::LineCapType::Butt, style::LineCapType::Round);
    // A join that depends on the feature has no single value for the tile, so the expression
    // itself is stored. One that depends on the zoom at most is resolved here.
    if (layout.lineJoin.isExpression() && !layout.lineJoin.asExpression().isFeatureConstant) {
        values.lineJoin = layout.lineJoin.asExpression();
    } else {
        values.lineJoin = layoutValueAt(layout.lineJoin, zoom, style::LineJoinType::Miter, style::LineJoinType::Miter);
    }
    values.lineMiterLimit = layoutValueAt(layout.lineMiterLimit, zoom, 2.0f, 0.0f);
    values.lineRoundLimit = layoutValueAt(layout.lineRoundLimit, zoom, 1.0f, 0.0f);
    // An unset sort key leaves the member as LineLayoutValues initialises it.
    if (layout.lineSortKey.isConstant()) {
        values.lineSortKey = layout.lineSortKey.asConstant();
    } else if (layout.lineSortKey.isExpression()) {
        values.lineSortKey = layout.lineSortKey.asExpression();
    }
    return values;
}

// Rewrites each layer's three names under the keys "min", "mid" and "max" for insertFeature. A
// feature without data-driven patterns gives an empty map.
PatternLayerMap toPatternLayerMap(const PatternLayerDependencies& patterns) {
    PatternLayerMap map;
    for (const auto& [id, dependency] : patterns) {
        map[id] = {{"min", dependency.min}, {"mid", dependency.mid}, {"max", dependency.max}};
    }
    return map;
}

}  // namespace

// An empty group leaves the layout without leader or features. A null source layer still gets the
// layers, the images of constant patterns and the line layout recorded, but no features are kept.
PatternBucketLayout::PatternBucketLayout(Kind kind_, const LayoutParameters& parameters,
                                         std::unique_ptr<TileDataLayer> sourceLayer_, const LayerPropertyGroup& group)
    : kind(kind_), sourceLayer(std::move(sourceLayer_)) {
    const OverscaledTileID& tileID = parameters.bucketParameters.tileID;
    const CanonicalTileID& canonical = tileID.canonical;
    zoom = float(tileID.overscaledZ);
    mode = parameters.bucketParameters.mode;
    // Two to the power of the levels the tile is stretched beyond its own zoom: canonical zoom 14
    // shown as 16 gives 1 << 2 = 4. Shifting a 32-bit value by 32 or more is undefined, so such a
    // gap gives 0. The overscaled zoom must not be below the canonical one.
    const int levels = int(tileID.overscaledZ) - int(canonical.z);
    overscaling = levels < 32 ? std::uint32_t(1) << levels : 0;
    // This has to come before group.front(), which is undefined on an empty vector.
    if (group.empty()) {
        return;
    }
    const style::Layer::Impl& leader = *group.front()->baseImpl;
    bucketLeaderId = leader.id;
    sourceLayerName = leader.sourceLayer;

    std::vector<std::pair<std::string, const style::ExpressionProperty<style::ResolvedImage>*>> dataDrivenPatterns;
    for (const auto& snapshot : group) {
        if (const PatternValue* pattern = patternOf(kind, *snapshot)) {
            if (pattern->isConstant()) {
                const auto& images = pattern->constantOr({});
                // A constant pattern needs no feature to name its images. Both sides of the
                // cross-fade are recorded, because both are drawn while it runs; an empty "to"
                // image means the layer has no pattern.
                if (!images.to.empty()) {
                    hasPattern = true;
                    parameters.imageDependencies.emplace(images.to.id(), patternImageType);
                    parameters.imageDependencies.emplace(images.from.id(), patternImageType);
                }
            } else if (const auto* expression = pattern->expression()) {
                // The names depend on the features, so only the expression is remembered here and
                // the loop below evaluates it. The flag is set even if no feature passes the
                // filter later. The pointer stays good because the group holds the snapshot.
                hasPattern = true;
                dataDrivenPatterns.emplace_back(snapshot->baseImpl->id, expression);
            }
        }
        layerProperties.emplace(snapshot->baseImpl->id, snapshot);
    }
    if (kind == Kind::Line) {
        lineLayout = lineLayoutAt(static_cast<const style::LineLayer::Impl&>(leader), zoom);
    }
    const style::StyleValue<float>* sortKey = sortKeyOf(kind, leader);
    const bool sorted = sortKey && !sortKey->isUndefined();

    if (!sourceLayer) {
        return;
    }
    const std::size_t count = sourceLayer->featureCount();
    for (std::size_t i = 0; i < count; ++i) {
        std::unique_ptr<TileDataFeature> feature = sourceLayer->getFeature(i);
        // The leader's filter decides for the whole group, so grouped layers must agree on it.
        if (!feature || !leader.filter(style::EvaluationContext(zoom, feature.get(), &canonical))) {
            continue;
        }
        PatternFeature kept;
        // This is the position in the source layer, not in the kept list: if feature 1 of three is
        // filtered out, the kept ones carry 0 and 2. Sorting does not change it, so the feature
        // index can still find the source feature.
        kept.featureIndex = std::uint32_t(i);
        for (const auto& [id, expression] : dataDrivenPatterns) {
            PatternDependency dependency;
            // A tile at zoom 14 asks for the images of zooms 13, 14 and 15, so that a cross-fade
            // in either direction finds its image loaded.
            dependency.min = patternTo(*expression, *feature, canonical, zoom - 1);
            dependency.mid = patternTo(*expression, *feature, canonical, zoom);
            dependency.max = patternTo(*expression, *feature, canonical, zoom + 1);
            for (const std::string* name : {&dependency.min, &dependency.mid, &dependency.max}) {
                parameters.imageDependencies.emplace(*name, patternImageType);
            }
            kept.patterns.emplace(id, std::move(dependency));
        }
        // From here on the feature is reached through kept.feature; the local pointer is null
        // after the move.
        kept.feature = std::move(feature);
        if (sorted) {
            // An expression is evaluated per feature and gives 0 when it has no result. A constant
            // gives all features the same key.
            kept.sortKey = sortKey->isConstant()
                               ? sortKey->asConstant()
                               : sortKey->asExpression().evaluate(
                                     style::EvaluationContext(zoom, kept.feature.get(), &canonical), 0.0f);
        }
        features.push_back(std::move(kept));
    }
    if (sorted) {
        // The feature index goes along as a second accessor, so that features with equal keys can
        // still be told apart by source position.
        util::sortBySortKey(
            features.begin(), features.end(), [](const PatternFeature& f) { return f.sortKey; },
            [](const PatternFeature& f) { return f.featureIndex; });
    }
}

// Defined here because the header only forward-declares the feature and layer types, and
// destroying a unique_ptr needs the complete type.
PatternBucketLayout::~PatternBucketLayout() = default;

// The two unnamed flags have no effect on these kinds of layer.
void PatternBucketLayout::createBucket(const ImagePositions& imagePositions, FeatureIndex& featureIndex,
                                       LayerRenderDataMap& renderData, bool, bool, const CanonicalTileID& canonical) {
    std::shared_ptr<Bucket> bucket;
    std::shared_ptr<CircleBucket> circles;
    switch (kind) {
        case Kind::Circle:
            // Both pointers share one object: the typed one reaches addFeaturePoints, which takes
            // the sort key, and the base one serves the common path below.
            circles = std::make_shared<CircleBucket>(layerProperties, mode, zoom);
            bucket = circles;
            break;
        case Kind::Fill:
            bucket = std::make_shared<FillBucket>(layerProperties, zoom);
            break;
        case Kind::FillExtrusion:
            bucket = std::make_shared<FillExtrusionBucket>(layerProperties, zoom);
            break;
        case Kind::Line:
            bucket = std::make_shared<LineBucket>(lineLayout, layerProperties, zoom, overscaling);
            break;
    }

    for (PatternFeature& kept : features) {
        // The layout makes its bucket once: each feature is destroyed after use.
        const std::unique_ptr<TileDataFeature> feature = std::move(kept.feature);
        const GeometryCollection& geometries = feature->getGeometries();
        if (circles) {
            circles->addFeaturePoints(*feature, geometries, kept.featureIndex, kept.sortKey, canonical);
        } else {
            bucket->insertFeature(*feature, geometries, imagePositions, toPatternLayerMap(kept.patterns),
                                  kept.featureIndex, canonical);
        }
        // Done for each kept feature, whether or not it added geometry, and under the leader's id,
        // which stands for the group.
        featureIndex.insert(geometries, kept.featureIndex, sourceLayerName, bucketLeaderId);
    }
    // The entries now hold null features. Removing them keeps keptFeatures() from handing them out
    // and a further call from dereferencing them.
    features.clear();

    // An empty bucket is not published, so its layers get no render data from this layout.
    if (!bucket->hasGeometry()) {
        return;
    }
    // All layers of the group share the one bucket, each paired with its own snapshot.
    for (const auto& [id, snapshot] : layerProperties) {
        renderData.emplace(id, LayerRenderData{bucket, snapshot});
    }
}

}  // namespace vdr
