/*
 * Turns the symbol buckets of the layer's tiles into drawables for icons, SDF icons and text, with
 * a second group for collision boxes and circles. evaluate resolves the paint and picks the render
 * pass, prepare lists the buckets for placement, and update brings the drawables up to date.
 * update has two stages: tiles that still have usable drawables are refreshed in place, while the
 * others put their segments into an ordered set from which new drawables are built.
 * setPaintAttributes serves both stages. Shader groups, tweakers and layer groups are created on
 * first need and kept.
 */
#include <vdr/renderer/layers/render_symbol_layer.hpp>

#include <vdr/gfx/context.hpp>
#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/drawable_builder.hpp>
#include <vdr/gfx/shader_group.hpp>
#include <vdr/gfx/shader_registry.hpp>
#include <vdr/layout/placement_parameters.hpp>
#include <vdr/renderer/buckets/symbol_bucket.hpp>
#include <vdr/renderer/layer_group_factory.hpp>
#include <vdr/renderer/layers/data_driven_evaluator.hpp>
#include <vdr/renderer/layers/departed_drawables.hpp>
#include <vdr/renderer/layers/paint_attributes.hpp>
#include <vdr/renderer/layers/transition_step.hpp>
#include <vdr/renderer/sources/render_source.hpp>
#include <vdr/renderer/tile_draw_item.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/renderer/tweakers/collision_layer_tweaker.hpp>
#include <vdr/renderer/tweakers/drawable_atlases_tweaker.hpp>
#include <vdr/renderer/tweakers/symbol_layer_tweaker.hpp>
#include <vdr/style/expression/format.hpp>
#include <vdr/style/expression/property_expression.hpp>
#include <vdr/style/layers/generated/symbol_layer_properties.hpp>
#include <vdr/style/layers/text_color_override.hpp>
#include <vdr/tile/geometry_tile.hpp>
#include <vdr/tile/layer_render_data.hpp>
#include <vdr/tile/packed_texture_atlas.hpp>

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace vdr {

namespace {

using style::SymbolLayer;
using style::SymbolLayerProperties;

const SymbolLayer::Impl& symbolImpl(const std::shared_ptr<const style::Layer::Impl>& impl) {
    return static_cast<const SymbolLayer::Impl&>(*impl);
}

// A value that is not constant, such as an expression, gives otherwise, because there is no
// feature here to evaluate it for.
template <typename T>
T constantOr(const style::StyleValue<T>& value, T otherwise) {
    return value.isConstant() ? value.asConstant() : otherwise;
}

// A colour given by an expression counts as visible, since its alpha may differ from feature to
// feature.
bool visibleColor(const style::PossiblyEvaluatedValue<Color>& color) {
    return !color.isConstant() || color.constantOr({}).a > 0;
}

// One buffer's segments of one tile, in the draw order of the layer.
struct Renderable {
    // Points into the bucket's own segment list and owns nothing, like the other pointers here, so
    // a Renderable must not outlive the update that made it. With a sort key it refers to one
    // segment, otherwise to all segments of a buffer.
    const DrawSegment* segments;
    std::size_t segmentCount;
    const TileDrawItem* tile;
    const LayerRenderData* data;
    const SymbolPaintBinders* binders;
    // Either the key of the segment or, without a sort key in the style, the running number of the
    // buffer within its tile.
    float sortKey;
    std::uint8_t type;
};

// Only the wrap and the canonical tile count. Two overscaled tiles over the same canonical one
// compare as equal here.
auto tileOrder(const OverscaledTileID& id) {
    return std::make_tuple(id.wrap, id.canonical.z, id.canonical.x, id.canonical.y);
}

struct RenderableOrder {
    bool operator()(const Renderable& a, const Renderable& b) const {
        if (a.sortKey != b.sortKey)
            return a.sortKey < b.sortKey;
        // At the same key both kinds of icons sort before text, so text is drawn over them.
        const bool aText = a.type == SymbolDrawableData::Text;
        const bool bText = b.type == SymbolDrawableData::Text;
        if (aText != bText)
            return !aText;
        return a.type == b.type && tileOrder(a.tile->getOverscaledTileID()) < tileOrder(b.tile->getOverscaledTileID());
    }
};

const SymbolBucket::Buffer& bufferOf(const SymbolBucket& bucket, std::uint8_t type) {
    switch (type) {
        case SymbolDrawableData::Text:
            return bucket.text;
        case SymbolDrawableData::Icon:
            return bucket.icon;
        // Covers SDF icons and also any value that is neither text nor plain icon.
        default:
            return bucket.sdfIcon;
    }
}

// Attribute slots of the paint binders, in the shaders' attribute ids.
constexpr std::size_t opacitySlot = 5;

}  // namespace

// The constructor, transition and isTransitioning all go through this list; Self is deduced so
// that the const one can use it too. The declared side is read from baseImpl on each call, so a
// replaced style is picked up. A property missing here would neither follow the style nor be
// reported as animating.
template <typename Self, typename Visit>
void RenderSymbolLayer::visitPaint(Self& self, Visit&& visit) {
    const auto& paint = symbolImpl(self.baseImpl).paint;
    visit(self.iconColor, paint.iconColor);
    visit(self.iconHaloBlur, paint.iconHaloBlur);
    visit(self.iconHaloColor, paint.iconHaloColor);
    visit(self.iconHaloWidth, paint.iconHaloWidth);
    visit(self.iconOpacity, paint.iconOpacity);
    visit(self.iconTranslate, paint.iconTranslate);
    visit(self.iconTranslateAnchor, paint.iconTranslateAnchor);
    visit(self.textColor, paint.textColor);
    visit(self.textHaloBlur, paint.textHaloBlur);
    visit(self.textHaloColor, paint.textHaloColor);
    visit(self.textHaloWidth, paint.textHaloWidth);
    visit(self.textOpacity, paint.textOpacity);
    visit(self.textTranslate, paint.textTranslate);
    visit(self.textTranslateAnchor, paint.textTranslateAnchor);
}

RenderSymbolLayer::RenderSymbolLayer(Immutable<style::Layer::Impl> impl)
    : RenderLayer(std::make_shared<SymbolLayerProperties>(staticImmutableCast<SymbolLayer::Impl>(impl))),
      heldImpl(impl) {
    visitPaint(*this, startAtDeclared);
    propertyDependencies = symbolImpl(baseImpl).expressionDependencies();
}

RenderSymbolLayer::~RenderSymbolLayer() = default;

const SymbolLayerProperties& RenderSymbolLayer::properties() const {
    return static_cast<const SymbolLayerProperties&>(*evaluatedProperties);
}

void RenderSymbolLayer::transition(const style::TransitionParameters& parameters) {
    const auto& impl = symbolImpl(baseImpl);
    visitPaint(*this, transitionStep(parameters));
    // Worked out here and kept for evaluate, which takes the override path only when this flag is
    // set. An undefined text field is ruled out before it is searched for overrides.
    hasFormatSectionOverrides =
        !impl.layout.textField.isUndefined() && style::hasTextColorOverride(impl.layout.textField);
    propertyDependencies = impl.expressionDependencies();
}

void RenderSymbolLayer::evaluate(const style::PropertyEvaluationParameters& parameters) {
    const auto now = parameters.now;
    const PossiblyEvaluatedBlend blend;
    const Color black{0, 0, 0, 1};
    const Color transparent{0, 0, 0, 0};
    // There is nothing between two anchors to interpolate, so they get a blend of their own,
    // unlike the offsets below.
    const auto anchor = [&](auto& animated) {
        return animated.evaluate(
            style::PropertyEvaluator<style::TranslateAnchorType>(parameters, style::TranslateAnchorType::Map), now,
            TakeTarget{});
    };
    const auto offset = [&](auto& animated) {
        return animated.evaluate(style::PropertyEvaluator<std::array<float, 2>>(parameters, {0, 0}), now);
    };
    style::SymbolEvaluatedPaint paint;
    paint.iconColor = iconColor.evaluate(DataDrivenEvaluator<Color>(parameters, black), now, blend);
    paint.iconHaloBlur = iconHaloBlur.evaluate(DataDrivenEvaluator<float>(parameters, 0.0f), now, blend);
    paint.iconHaloColor = iconHaloColor.evaluate(DataDrivenEvaluator<Color>(parameters, transparent), now, blend);
    paint.iconHaloWidth = iconHaloWidth.evaluate(DataDrivenEvaluator<float>(parameters, 0.0f), now, blend);
    paint.iconOpacity = iconOpacity.evaluate(DataDrivenEvaluator<float>(parameters, 1.0f), now, blend);
    paint.iconTranslate = offset(iconTranslate);
    paint.iconTranslateAnchor = anchor(iconTranslateAnchor);
    paint.textColor = textColor.evaluate(DataDrivenEvaluator<Color>(parameters, black), now, blend);
    paint.textHaloBlur = textHaloBlur.evaluate(DataDrivenEvaluator<float>(parameters, 0.0f), now, blend);
    paint.textHaloColor = textHaloColor.evaluate(DataDrivenEvaluator<Color>(parameters, transparent), now, blend);
    paint.textHaloWidth = textHaloWidth.evaluate(DataDrivenEvaluator<float>(parameters, 0.0f), now, blend);
    paint.textOpacity = textOpacity.evaluate(DataDrivenEvaluator<float>(parameters, 1.0f), now, blend);
    paint.textTranslate = offset(textTranslate);
    paint.textTranslateAnchor = anchor(textTranslateAnchor);

    // Sections with their own colour make the text colour data-driven: the section's colour, else the property's.
    const auto& textField = symbolImpl(baseImpl).layout.textField;
    if (hasFormatSectionOverrides && !textField.isUndefined() && style::hasTextColorOverride(textField)) {
        using Override = style::FormatSectionOverrideExpression;
        const auto* expression = paint.textColor.expression();
        // The fallback is taken from the text colour just evaluated: its expression if it has one,
        // otherwise its constant. With a red text colour, a section without a colour of its own
        // stays red.
        Override::Default fallback =
            expression ? Override::Default(std::make_shared<const style::ExpressionProperty<Color>>(*expression))
                       : Override::Default(paint.textColor.constantOr(black));
        paint.textColor = style::ExpressionProperty<Color>(
            std::make_unique<Override>(style::type::Color, std::move(fallback), "text-color"));
    }

    const bool hasIconOpacity = visibleColor(paint.iconColor) || visibleColor(paint.iconHaloColor);
    // Comes after the override on purpose: an overridden text colour is no longer constant and so
    // counts as visible, even if the declared colour is fully transparent and just one section has
    // its own.
    const bool hasTextOpacity = visibleColor(paint.textColor) || visibleColor(paint.textHaloColor);
    // An opacity that varies by feature counts as 1. With a constant icon opacity of 0 and a text
    // opacity from an expression, the layer is drawn as soon as the text colour or its halo may be
    // visible. If neither icons nor text can show, the pass is None and update removes all
    // drawables.
    const bool drawn = (paint.iconOpacity.constantOr(1) > 0 && hasIconOpacity) ||
                       (paint.textOpacity.constantOr(1) > 0 && hasTextOpacity);
    const RenderPass mask = drawn ? RenderPass::Translucent : RenderPass::None;

    // paint is moved away here, so the visibility checks have to stay above.
    auto next = std::make_shared<SymbolLayerProperties>(heldImpl.current(baseImpl), std::move(paint));
    setEvaluation(std::move(next), mask);
}

bool RenderSymbolLayer::isTransitioning() const {
    TransitionFinder finder;
    visitPaint(*this, finder);
    return finder.found;
}

void RenderSymbolLayer::prepare(const LayerPrepareParameters& parameters) {
    RenderLayer::prepare(parameters);
    auto& entries = placementData->placementData;
    // Emptied before the early return, so a frame without tiles leaves no entries pointing at
    // buckets of the last one.
    entries.clear();
    if (!renderTiles)
        return;
    static constexpr util::SourceLocation prepareAt{"src/vdr/renderer/layers/render_symbol_layer", 229,
                                                    "RenderSymbolLayer::prepare"};
    const std::string sourceID = baseImpl->source;
    for (const TileDrawItem* tile : *renderTiles) {
        auto* bucket = dynamic_cast<SymbolBucket*>(tile->getBucket(*baseImpl));
        // Only the group's leader places; its followers draw what it placed.
        if (!bucket || bucket->bucketLeaderID() != layerId() || !bucket->checkIntegrity(prepareAt))
            continue;
        // Stays null for a tile that is not a GeometryTile; the entry is still added.
        std::shared_ptr<FeatureIndex> featureIndex;
        if (const auto* geometry = dynamic_cast<const GeometryTile*>(tile->tile))
            featureIndex = geometry->sharedFeatureIndex();
        const PlacementTile placementTile{tile->getOverscaledTileID(), tile->matrix, tile->isHeldForFade()};
        // A bucket without sort key ranges gives one entry with no range. A bucket with three
        // ranges gives three entries, which the sort below may interleave with those of other
        // tiles.
        if (bucket->sortKeyRanges.empty()) {
            entries.push_back({bucket, placementTile, featureIndex, sourceID, std::nullopt});
            continue;
        }
        for (const SortKeyRange& range : bucket->sortKeyRanges)
            entries.push_back({bucket, placementTile, featureIndex, sourceID, range});
    }
    // One stable sort, not an insertion per range that moves the tail: equal keys keep the order of the tiles and
    // their ranges, and keys that are not numbers lead, as they do in the layout.
    const auto key = [](const BucketPlacementData& entry) {
        // An entry without a range counts as key 0, so it comes after negative keys and before
        // positive ones.
        return entry.sortKeyRange ? entry.sortKeyRange->sortKey : 0.0f;
    };
    std::stable_sort(entries.begin(), entries.end(), [&](const BucketPlacementData& a, const BucketPlacementData& b) {
        const float ka = key(a), kb = key(b);
        // A plain < is no valid order once NaN is among the keys, because NaN would seem equal to
        // everything. Here NaN is less than any number and equal to itself: the keys 2, NaN, 0 end
        // up as NaN, 0, 2.
        return std::isnan(ka) ? !std::isnan(kb) : ka < kb;
    });
}

// Gathers the values that steer how a bucket's text or icons are drawn. The layout comes from the
// bucket, so it is the one belonging to its geometry, whereas the paint comes from the layer's
// latest snapshot.
RenderSymbolLayer::SymbolPropertyValues RenderSymbolLayer::propertyValues(const SymbolBucket& bucket,
                                                                          bool isText) const {
    const auto& layout = *bucket.layout;
    const auto& paint = properties().evaluated;
    const auto& color = isText ? paint.textColor : paint.iconColor;
    const auto& haloColor = isText ? paint.textHaloColor : paint.iconHaloColor;
    const auto& haloWidth = isText ? paint.textHaloWidth : paint.iconHaloWidth;
    // A halo is worth drawing only if both its colour and its width can be something other than
    // nothing. Expressions pass both tests, as their values are not known here.
    const bool haloVisible = !haloColor.isConstant() || haloColor.constantOr({}).a > 0;
    const bool haloWide = !haloWidth.isConstant() || haloWidth.constantOr(0) != 0;
    const auto map = style::AlignmentType::Map;
    // Layout values that are not constant fall back: both alignments to Map, keep-upright to true
    // for text and false for icons.
    return {constantOr(isText ? layout.textPitchAlignment : layout.iconPitchAlignment, map),
            constantOr(isText ? layout.textRotationAlignment : layout.iconRotationAlignment, map),
            constantOr(isText ? layout.textKeepUpright : layout.iconKeepUpright, isText),
            isText ? paint.textTranslate : paint.iconTranslate,
            isText ? paint.textTranslateAnchor : paint.iconTranslateAnchor,
            haloVisible && haloWide,
            visibleColor(color)};
}

// Points the attributes at the bucket's shared buffers and binds the five paint properties of
// either text or icons. New drawables pass a uniform set, which later selects their shader
// variant; the refresh of kept drawables passes null.
void RenderSymbolLayer::setPaintAttributes(const SymbolBucket& bucket, std::uint8_t symbolType, bool isText,
                                           const SymbolPaintBinderGroup& binders,
                                           const style::SymbolEvaluatedPaint& evaluated,
                                           gfx::VertexAttributeArray& attributes, gfx::UniformPropertySet* uniforms) {
    const SymbolBucket::Buffer& buffer = bufferOf(bucket, symbolType);
    // A layout vertex has 24 bytes: three groups of four 16-bit values at bytes 0, 8 and 16. The
    // dynamic and opacity buffers are separate, with 12 bytes (three floats) and 4 bytes (one
    // float) per vertex.
    viewSharedVertices(attributes, 0, buffer.sharedVertices, 0, 24, short4);
    viewSharedVertices(attributes, 1, buffer.sharedVertices, 8, 24, ushort4);
    viewSharedVertices(attributes, 2, buffer.sharedVertices, 16, 24, short4);
    viewSharedVertices(attributes, 3, buffer.sharedDynamicVertices, 0, 12, float3);
    viewSharedVertices(attributes, 4, buffer.sharedOpacityVertices, 0, 4, float1);

    // A rebind of kept drawables needs no uniform set: the one it fills keeps its storage between frames.
    static thread_local gfx::UniformPropertySet ignored;
    // The set is shared by all calls on this thread, so what the last call left in it has to go
    // first.
    ignored.clear();
    gfx::UniformPropertySet& set = uniforms ? *uniforms : ignored;
    const auto& opacity = isText ? evaluated.textOpacity : evaluated.iconOpacity;
    const auto& color = isText ? evaluated.textColor : evaluated.iconColor;
    const auto& haloColor = isText ? evaluated.textHaloColor : evaluated.iconHaloColor;
    const auto& haloWidth = isText ? evaluated.textHaloWidth : evaluated.iconHaloWidth;
    const auto& haloBlur = isText ? evaluated.textHaloBlur : evaluated.iconHaloBlur;
    // The slots are handed out in the order of the calls: opacity 5, fill colour 6, halo colour 7,
    // halo width 8, halo blur 9. Reordering the calls would bind the values to the wrong shader
    // attributes.
    std::size_t slot = opacitySlot;
    bindPaint<float>(attributes, set, slot++, "opacity", opacity.isConstant(), binders.opacity.get(), float2, float1);
    bindPaint<Color>(attributes, set, slot++, "fill_color", color.isConstant(), binders.color.get(), float4, float2);
    bindPaint<Color>(attributes, set, slot++, "halo_color", haloColor.isConstant(), binders.haloColor.get(), float4,
                     float2);
    bindPaint<float>(attributes, set, slot++, "halo_width", haloWidth.isConstant(), binders.haloWidth.get(), float2,
                     float1);
    bindPaint<float>(attributes, set, slot, "halo_blur", haloBlur.isConstant(), binders.haloBlur.get(), float2, float1);
}

// Builds the collision boxes and circles of one tile, for either its text or its icons. Old
// drawables are not removed here; rebuildCollisions in update does that first. The builder belongs
// to the caller, is created on first need and is reused for the further tiles of the same update.
void RenderSymbolLayer::buildCollisionDrawables(gfx::Context& context, const SymbolBucket& bucket,
                                                const TileDrawItem& tile, bool text, UniqueChangeRequestVec& changes,
                                                std::unique_ptr<gfx::DrawableBuilder>& builder) {
    // Boxes and circles are cast to their common base so that one lambda can build both. The
    // pointers may be null and are followed only after the matching has... check below.
    const SymbolBucket::CollisionBuffer* boxes =
        text ? static_cast<const SymbolBucket::CollisionBuffer*>(bucket.textCollisionBox.get())
             : static_cast<const SymbolBucket::CollisionBuffer*>(bucket.iconCollisionBox.get());
    const SymbolBucket::CollisionBuffer* circles =
        text ? static_cast<const SymbolBucket::CollisionBuffer*>(bucket.textCollisionCircle.get())
             : static_cast<const SymbolBucket::CollisionBuffer*>(bucket.iconCollisionCircle.get());
    const bool hasBoxes = text ? bucket.hasTextCollisionBoxes() : bucket.hasIconCollisionBoxes();
    const bool hasCircles = text ? bucket.hasTextCollisionCircles() : bucket.hasIconCollisionCircles();
    // Leaving before anything is created means that a layer without collision geometry gets no
    // collision group, tweaker or builder.
    if (!hasBoxes && !hasCircles)
        return;
    if (!collisionLayerGroup) {
        collisionLayerGroup = makeTileLayerGroup(context, layerIndex(), 64, layerId() + "-collision");
        if (!collisionLayerGroup)
            return;
        activateLayerGroup(collisionLayerGroup, true, changes);
    }
    // The tweaker is attached only at the moment it is made. The group exists by then, because the
    // step above returns without one.
    if (!collisionLayerTweaker) {
        collisionLayerTweaker = std::make_shared<CollisionLayerTweaker>(layerId(), evaluatedProperties);
        collisionLayerGroup->attachTweaker(collisionLayerTweaker);
    }
    const std::string prefix = layerId() + "-collision/";
    if (!builder) {
        builder = context.makeDrawableBuilder(prefix);
        builder->setRenderPass(static_cast<std::uint8_t>(passes));
        builder->setSubLayerIndex(0);
        builder->setEnableDepth(false);
        builder->setCullFaceMode({});
        builder->setColorMode(gfx::ColorMode::alphaBlended());
    }
    const SymbolPropertyValues values = propertyValues(bucket, text);
    const std::string part = text ? "text/" : "icon/";
    const OverscaledTileID& id = tile.getOverscaledTileID();

    const auto build = [&](const SymbolBucket::CollisionBuffer& buffer, const std::shared_ptr<gfx::ShaderGroup>& group,
                           const char* suffix, gfx::DrawMode mode) {
        if (!group)
            return;
        auto shader = group->variantFor(context, gfx::UniformPropertySet{}, "a_pos");
        if (!shader)
            return;
        auto attributes = context.makeVertexAttributeArray();
        // Three pairs of shorts at bytes 0, 4 and 8 fill the 12 bytes of a layout vertex. A
        // dynamic vertex also has 12 bytes: a pair of unsigned shorts at byte 0, then two floats
        // from byte 4.
        const std::pair<std::size_t, std::int32_t> layoutParts[] = {{0, 0}, {1, 4}, {2, 8}};
        for (const auto& [slot, offset] : layoutParts) {
            if (const auto& attribute = attributes->set(slot, -1, short2, 0))
                attribute->setSharedRawData(buffer.sharedVertices, offset, 0, 12, short2);
        }
        if (const auto& attribute = attributes->set(3, -1, ushort2, 0))
            attribute->setSharedRawData(buffer.sharedDynamicVertices, 0, 0, 12, ushort2);
        if (const auto& attribute = attributes->set(4, -1, float2, 0))
            attribute->setSharedRawData(buffer.sharedDynamicVertices, 4, 0, 12, float2);
        // The builder still holds the settings of its last use, so everything that differs between
        // boxes, circles and tiles is set again before flush.
        builder->setShader(shader);
        builder->setDrawableName(prefix + part + suffix);
        builder->setVertexAttributes(attributes);
        builder->setRawVertices({}, buffer.sharedVertices->elements(), short2);
        builder->setSegments(mode, buffer.sharedIndices, buffer.segments.data(), buffer.segments.size());
        builder->flush(context);
        for (auto& drawable : builder->takeDrawables()) {
            drawable->setTileID(id);
            drawable->setLayerTweaker(collisionLayerTweaker);
            // The translation goes into the drawable's data, with 1 for an anchor at the viewport
            // and 0 for the map.
            drawable->setData(std::make_unique<CollisionDrawableData>(
                values.translate, values.translateAnchor == style::TranslateAnchorType::Viewport ? 1 : 0));
            collisionLayerGroup->addDrawable(passes, id, std::move(drawable));
            ++addedDrawableCount;
        }
    };
    if (hasBoxes)
        build(*boxes, collisionBoxGroup, "box", gfx::DrawMode{gfx::PrimitiveType::Lines, 1.0f});
    if (hasCircles)
        build(*circles, collisionCircleGroup, "circle", gfx::DrawMode{});
}

void RenderSymbolLayer::update(gfx::ShaderRegistry& shaders, gfx::Context& context, const TransformState& state,
                               const std::shared_ptr<UpdateParameters>&, const RenderTree&,
                               UniqueChangeRequestVec& changes) {
    // No tiles, or a paint that cannot show anything: the drawables of both groups are removed.
    if (!renderTiles || renderTiles->empty() || passes == RenderPass::None) {
        clearAllDrawables();
        return;
    }
    if (!layerGroup) {
        auto made = makeTileLayerGroup(context, layerIndex(), 64, layerId());
        if (!made)
            return;
        replaceLayerGroup(std::move(made), changes);
    }
    auto& group = static_cast<TileLayerGroup&>(*layerGroup);
    if (!layerTweaker) {
        layerTweaker = std::make_shared<SymbolLayerTweaker>(layerId(), evaluatedProperties);
        group.attachTweaker(layerTweaker);
    }
    // A group that is found is kept for later updates; one that is not leaves the slot null and is
    // looked up again next time. Drawing code checks for null before using a slot.
    const auto fetch = [&](std::shared_ptr<gfx::ShaderGroup>& slot, const char* name) {
        if (!slot)
            slot = shaders.findGroup(name);
    };
    fetch(symbolIconGroup, "SymbolIconShader");
    fetch(symbolSDFGroup, "SymbolSDFShader");
    fetch(symbolTextAndIconGroup, "SymbolTextAndIconShader");
    fetch(collisionBoxGroup, "CollisionBoxShader");
    fetch(collisionCircleGroup, "CollisionCircleShader");

    // Drawables of another pass or of a tile that left the list go.
    const auto departures = [&](TileLayerGroup& each) {
        // The same test suits both groups, because collision drawables are filed under the same
        // pass and tile ID as the symbols they belong to.
        removeDepartedDrawables(*this, each, [&](const gfx::Drawable& drawable, const OverscaledTileID& id) {
            return drawable.getRenderPass() != static_cast<std::uint8_t>(passes) || !hasRenderTile(id);
        });
    };
    departures(group);
    if (collisionLayerGroup)
        departures(*collisionLayerGroup);

    // Made only when a drawable is built: a steady frame builds none and allocates nothing here.
    std::string prefix;
    // Given to the drawables along with each tile pointer, so they hold on to the list from which
    // that pointer came.
    const std::shared_ptr<const gfx::Drawable::RenderTiles> drawableTiles = renderTiles;
    std::unique_ptr<gfx::DrawableBuilder> collisionBuilder;
    // A multiset, because entries that compare as equal must all be drawn; a plain set would drop
    // all but the first.
    std::multiset<Renderable, RenderableOrder> renderables;
    const auto& evaluated = properties().evaluated;
    const bool sortKeyDefined = !symbolImpl(baseImpl).layout.symbolSortKey.isUndefined();
    static constexpr util::SourceLocation updateAt{"src/vdr/renderer/layers/render_symbol_layer", 533,
                                                   "RenderSymbolLayer::update"};

    // Collision drawables are not refreshed in place: the old ones of the tile are removed and
    // counted, then icons and text are built again.
    const auto rebuildCollisions = [&](const SymbolBucket& bucket, const TileDrawItem& tile) {
        if (collisionLayerGroup)
            removedDrawableCount +=
                std::int32_t(collisionLayerGroup->removeDrawables(passes, tile.getOverscaledTileID()).size());
        buildCollisionDrawables(context, bucket, tile, false, changes, collisionBuilder);
        buildCollisionDrawables(context, bucket, tile, true, changes, collisionBuilder);
    };

    for (const TileDrawItem* tilePointer : *renderTiles) {
        const TileDrawItem& tile = *tilePointer;
        const OverscaledTileID& id = tile.getOverscaledTileID();
        const LayerRenderData* data = layerRenderDataFor(tile, passes);
        // Without data for this pass or without geometry, whatever the tile showed before is
        // removed.
        if (!data || !data->bucket || !data->bucket->hasGeometry()) {
            clearTileDrawables(passes, id);
            continue;
        }
        auto& bucket = static_cast<SymbolBucket&>(*data->bucket);
        if (!bucket.checkIntegrity(updateAt)) {
            clearTileDrawables(passes, id);
            continue;
        }
        followTileBucket(passes, id, bucket.bucketId);
        // A bucket can serve a whole group of layers, so the paint binders are picked by the ID of
        // this one.
        const SymbolPaintBinders& binders = bucket.paintProperties.at(layerId());

        if (group.countDrawables(passes, id) != 0) {
            bool updated = false;
            // In place: a steady frame moves no drawable in or out of the group.
            group.visitDrawables(passes, id, [&](gfx::Drawable& drawable) {
                // Drawables with another tweaker or without symbol data are passed over. If none
                // qualifies, updated stays false and the tile is cleared and built anew below.
                auto* symbolData = dynamic_cast<SymbolDrawableData*>(drawable.getData());
                if (drawable.getLayerTweaker() != layerTweaker || !symbolData)
                    return;
                // Tile items are made anew each frame: a kept drawable must not point at the last frame's.
                drawable.setRenderTile(drawableTiles, &tile);
                // The data was written when the drawable was built, so the placement flag is
                // brought up to date here, as are the vertex count and the attribute views below.
                symbolData->bucketVariablePlacement = bucket.variablePlacementUsed();
                const bool isText = symbolData->symbolType == SymbolDrawableData::Text;
                const auto& buffer = bufferOf(bucket, symbolData->symbolType);
                drawable.setVertices({}, buffer.sharedVertices->elements(), short4);
                if (const auto& attributes = drawable.getVertexAttributes())
                    setPaintAttributes(bucket, symbolData->symbolType, isText, isText ? binders.text : binders.icon,
                                       evaluated, *attributes, nullptr);
                updated = true;
            });
            if (updated) {
                rebuildCollisions(bucket, tile);
                // A refreshed tile adds nothing to renderables, so the building stage further down
                // does not touch it.
                continue;
            }
            clearTileDrawables(passes, id);
        }

        const auto& atlases = tile.getAtlasTextures();
        // Without atlas textures no symbol drawable is built. The tile then has none in the group,
        // so the next update comes here again.
        if (!atlases)
            continue;
        // Enters one buffer of the tile, unless it is empty or its atlas is missing. Without a
        // sort key the buffer goes in as a whole and raises key by 1; a skipped buffer does not
        // raise it. A tile with icons and text thus gets 1 and 2, one with text alone gets 1.
        const auto add = [&](const SymbolBucket::Buffer& buffer, std::uint8_t type, bool atlas, float& key) {
            if (buffer.segments.empty() || !atlas)
                return;
            if (!sortKeyDefined) {
                renderables.insert({buffer.segments.data(), buffer.segments.size(), &tile, data, &binders, key, type});
                key += 1;
                return;
            }
            // Each segment is entered on its own, so tiles can interleave: keys 3 and 5 from one
            // tile and 4 from another are drawn as 3, 4, 5.
            for (const DrawSegment& segment : buffer.segments)
                renderables.insert({&segment, 1, &tile, data, &binders, segment.sortKey, type});
        };
        float key = 1;
        add(bucket.icon, SymbolDrawableData::Icon, bool(atlases->icon), key);
        add(bucket.sdfIcon, SymbolDrawableData::SdfIcon, bool(atlases->icon), key);
        add(bucket.text, SymbolDrawableData::Text, bool(atlases->glyph), key);
        rebuildCollisions(bucket, tile);
    }

    // The atlas tweakers of one tile, made on first use and shared by its drawables, so that halo
    // and fill do not each get their own.
    struct TileTweakers {
        std::shared_ptr<DrawableAtlasesTweaker> text;
        std::shared_ptr<DrawableAtlasesTweaker> icon;
    };
    std::unordered_map<OverscaledTileID, TileTweakers> tileTweakers;
    if (!renderables.empty()) {
        tileTweakers.reserve(renderTiles->size());
        prefix = layerId() + "/";
    }
    std::unique_ptr<gfx::DrawableBuilder> builder;
    const float zoom = float(state.getZoom());

    for (const Renderable& renderable : renderables) {
        const TileDrawItem& tile = *renderable.tile;
        const auto& bucket = static_cast<const SymbolBucket&>(*renderable.data->bucket);
        const bool isText = renderable.type == SymbolDrawableData::Text;
        const SymbolBucket::Buffer& buffer = bufferOf(bucket, renderable.type);
        // Segments without any triangles in their buffer would give an empty drawable.
        if (buffer.sharedTriangles->elements() == 0)
            continue;
        const SymbolPropertyValues values = propertyValues(bucket, isText);
        const auto& atlases = tile.getAtlasTextures();
        if (!atlases)
            continue;
        TileTweakers& tweakers = tileTweakers[tile.getOverscaledTileID()];
        auto attributes = context.makeVertexAttributeArray();
        gfx::UniformPropertySet uniforms;
        const SymbolPaintBinderGroup& binders = isText ? renderable.binders->text : renderable.binders->icon;
        // Filled once per renderable: the halo and the fill below share both the attributes and
        // the uniforms.
        setPaintAttributes(bucket, renderable.type, isText, binders, evaluated, *attributes, &uniforms);

        // Builds the drawables of one part, halo, fill or icon, from the current renderable. A
        // missing shader group or variant skips that part alone.
        const auto draw = [&](const std::shared_ptr<gfx::ShaderGroup>& shaderGroup, bool isHalo, const char* suffix) {
            if (!shaderGroup)
                return;
            std::shared_ptr<DrawableAtlasesTweaker>& atlasTweaker = isText ? tweakers.text : tweakers.icon;
            if (!atlasTweaker) {
                const bool followsViewport = values.rotationAlignment != style::AlignmentType::Map;
                if (isText) {
                    atlasTweaker = std::make_shared<DrawableAtlasesTweaker>(
                        atlases, 1, 0, true, false, followsViewport, false,
                        bucket.textSizeProvider->evaluateForZoom(zoom).isZoomConstant);
                } else {
                    const auto& iconSize = bucket.layout->iconSize;
                    // Any constant icon size other than 1 counts as scaled. A size from an
                    // expression counts as 1 here, which leaves the decision to the bucket's flag.
                    const bool scaled =
                        constantOr(iconSize, 1.0f) != 1.0f || bucket.flag(SymbolBucket::IconsNeedLinear);
                    atlasTweaker = std::make_shared<DrawableAtlasesTweaker>(
                        atlases, 1, 0, false, renderable.type == SymbolDrawableData::SdfIcon, followsViewport, scaled,
                        false);
                }
            }
            // One builder serves all renderables of the update. What is set in this block is the
            // same for each of them; the rest is set again for each part.
            if (!builder) {
                builder = context.makeDrawableBuilder(prefix);
                builder->setRenderPass(static_cast<std::uint8_t>(passes));
                builder->setSubLayerIndex(0);
                builder->setEnableDepth(true);
                builder->setDepthType(0);
                builder->setCullFaceMode({});
                builder->setColorMode(contains(passes, RenderPass::Translucent) ? gfx::ColorMode::alphaBlended()
                                                                                : gfx::ColorMode::unblended());
            }
            auto shader = shaderGroup->variantFor(context, uniforms, "a_pos_offset");
            if (!shader)
                return;
            builder->setShader(shader);
            // The builder is reused, so without this the atlas tweakers of earlier parts and tiles
            // would pile up on later drawables.
            builder->clearTweakers();
            builder->addTweaker(atlasTweaker);
            builder->setRawVertices({}, buffer.sharedVertices->elements(), short4);
            builder->setDrawableName(prefix + suffix);
            builder->setVertexAttributes(attributes);
            builder->setSegments(gfx::DrawMode{}, buffer.sharedTriangles, renderable.segments, renderable.segmentCount);
            builder->flush(context);
            // A placement or text fit that is not constant is recorded as Point or None.
            const std::uint8_t placement =
                std::uint8_t(constantOr(bucket.layout->symbolPlacement, style::SymbolPlacementType::Point));
            const std::uint8_t textFit =
                std::uint8_t(constantOr(bucket.layout->iconTextFit, style::IconTextFitType::None));
            for (auto& drawable : builder->takeDrawables()) {
                drawable->setTileID(tile.getOverscaledTileID());
                drawable->setBucket(renderable.data->bucket, &binders);
                drawable->setRenderTile(drawableTiles, &tile);
                drawable->setLayerTweaker(layerTweaker);
                // The refresh in later updates depends on this data: it reads the symbol type from
                // it to find the buffer and binders, and ignores drawables that lack it.
                drawable->setData(std::make_unique<SymbolDrawableData>(
                    isHalo, bucket.variablePlacementUsed(), renderable.type, std::uint8_t(values.pitchAlignment),
                    std::uint8_t(values.rotationAlignment), placement, textFit));
                group.addDrawable(passes, tile.getOverscaledTileID(), std::move(drawable));
                ++addedDrawableCount;
            }
        };

        const auto& color = isText ? evaluated.textColor : evaluated.iconColor;
        switch (renderable.type) {
            case SymbolDrawableData::Text: {
                const auto& textGroup =
                    bucket.flag(SymbolBucket::IconsInText) ? symbolTextAndIconGroup : symbolSDFGroup;
                // The halo is added before the fill, so the fill lies on top of it. Either may be
                // missing: text with a transparent colour and a visible halo gets the halo only.
                if (values.hasHalo)
                    draw(textGroup, true, "halo");
                if (visibleColor(color))
                    draw(textGroup, false, "fill");
                break;
            }
            case SymbolDrawableData::SdfIcon:
                if (values.hasHalo)
                    draw(symbolSDFGroup, true, "halo");
                if (visibleColor(color))
                    draw(symbolSDFGroup, false, "fill");
                break;
            // Plain icons have neither halo nor tint to check, so they are drawn once without a
            // look at the colour.
            default:
                draw(symbolIconGroup, false, "icon");
                break;
        }
    }
}

void RenderSymbolLayer::onLayerRemoved(UniqueChangeRequestVec& changes) {
    RenderLayer::onLayerRemoved(changes);
    // The collision group is unknown to the base class, so this override and those below handle it
    // after the base has dealt with its own group.
    activateLayerGroup(collisionLayerGroup, false, changes);
}

void RenderSymbolLayer::setLayerIndex(std::int32_t index, UniqueChangeRequestVec& changes) {
    RenderLayer::setLayerIndex(index, changes);
    changeLayerGroupIndex(collisionLayerGroup, index, changes);
}

void RenderSymbolLayer::setWillRender(bool render, UniqueChangeRequestVec& changes) {
    RenderLayer::setWillRender(render, changes);
    activateLayerGroup(collisionLayerGroup, render, changes);
}

// Returns the total of both groups, but adds only the collision drawables to removedDrawableCount.
std::size_t RenderSymbolLayer::clearAllDrawables() {
    std::size_t removed = RenderLayer::clearAllDrawables();
    if (collisionLayerGroup) {
        const std::size_t count = collisionLayerGroup->clearDrawables();
        removedDrawableCount += std::int32_t(count);
        removed += count;
    }
    return removed;
}

std::size_t RenderSymbolLayer::clearTileDrawables(RenderPass pass, const OverscaledTileID& id) {
    std::size_t removed = RenderLayer::clearTileDrawables(pass, id);
    if (collisionLayerGroup) {
        // The removed drawables are returned by value and destroyed at the end of this statement;
        // only their number is kept.
        const std::size_t count = collisionLayerGroup->removeDrawables(pass, id).size();
        removedDrawableCount += std::int32_t(count);
        removed += count;
    }
    return removed;
}

}  // namespace vdr
