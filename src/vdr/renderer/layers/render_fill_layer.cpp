/*
 * Evaluates the paint of flat polygons and keeps up to two drawables per tile in step with it, a
 * fill and an outline, each plain or patterned. For each tile, update() tries the cheapest way
 * first: keep the drawables and change only their draw item, then give them new attributes in
 * place, and only then build new ones. The map `attributesBoundFor` remembers which properties a
 * tile's attributes were bound with and is what allows the first way. The current layer tweaker
 * marks drawables that may be reused, so replacing it forces a rebuild.
 */
#include <vdr/renderer/layers/render_fill_layer.hpp>

#include <vdr/gfx/context.hpp>
#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/drawable_builder.hpp>
#include <vdr/gfx/shader_group.hpp>
#include <vdr/gfx/shader_registry.hpp>
#include <vdr/gfx/uniform_property_set.hpp>
#include <vdr/gfx/vertex_attribute.hpp>
#include <vdr/gfx/vertex_attribute_array.hpp>
#include <vdr/renderer/buckets/fill_bucket.hpp>
#include <vdr/renderer/layers/crossfade.hpp>
#include <vdr/renderer/layers/data_driven_evaluator.hpp>
#include <vdr/renderer/layers/departed_drawables.hpp>
#include <vdr/renderer/layers/paint_attributes.hpp>
#include <vdr/renderer/layers/painted_render_layer_impl.hpp>
#include <vdr/renderer/layers/transition_step.hpp>
#include <vdr/renderer/tile_draw_item.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/renderer/tweakers/drawable_atlases_tweaker.hpp>
#include <vdr/renderer/tweakers/fill_layer_tweaker.hpp>
#include <vdr/style/layers/generated/fill_layer_properties.hpp>
#include <vdr/tile/feature_index.hpp>
#include <vdr/tile/layer_render_data.hpp>
#include <vdr/tile/packed_texture_atlas.hpp>
#include <vdr/util/logging.hpp>
#include <vdr/util/map_at.hpp>
#include <vdr/util/tile_data.hpp>
#include <vdr/util/tile_intersection.hpp>
#include <vdr/util/transform_state.hpp>

#include <string>
#include <vector>

namespace vdr {

namespace {

using style::FillLayer;
using style::FillLayerProperties;

// Unchecked cast: only a fill layer's impl may be passed.
const FillLayer::Impl& fillImpl(const std::shared_ptr<const style::Layer::Impl>& impl) {
    return static_cast<const FillLayer::Impl&>(*impl);
}

// A colour or opacity that varies by feature is never opaque, since some feature might be
// translucent. Constant values must both reach 1: alpha 1 with opacity 0.9 gives false. The
// fallbacks are not used, because isConstant() is tested first.
bool opaque(const style::FillEvaluatedPaint& paint) {
    return paint.fillColor.isConstant() && paint.fillColor.constantOr({}).a >= 1 && paint.fillOpacity.isConstant() &&
           paint.fillOpacity.constantOr(0) >= 1;
}

// Even-odd over all rings, so that a point in a hole is outside.
bool ringsContainPoint(const GeometryCollection& rings, const TilePoint& p) {
    // Each ring that contains the point flips the result. A point inside an outer ring and its
    // hole goes from false to true and back to false; one on an island within the hole flips a
    // third time and is inside.
    bool inside = false;
    for (const auto& ring : rings)
        inside ^= ringContainsPoint(ring, p);
    return inside;
}

// The query ring against the feature's polygons with their holes.
bool polygonHitsRings(const TilePointList& query, const GeometryCollection& rings) {
    // Three tests are needed, as each catches a case the others miss. This one finds a query lying
    // wholly within the filled area, even a single point. A query wholly inside a hole passes none
    // of them and is no hit.
    for (const auto& p : query) {
        if (ringsContainPoint(rings, p))
            return true;
    }
    for (const auto& ring : rings) {
        for (const auto& p : ring) {
            // Finds a feature that lies wholly within the query, where no query point is inside
            // the feature.
            if (ringContainsPoint(query, p))
                return true;
        }
        // Finds shapes that cross like the bars of a plus sign, with no corner of either inside
        // the other.
        if (linesCross(query, ring))
            return true;
    }
    return false;
}

}  // namespace

// The pairs must match the members evaluate() reads: each animated member goes with the declared
// property of the same meaning.
template <typename Self, typename Visit>
void RenderFillLayer::visitPaint(Self& self, Visit&& visit) {
    const auto& paint = fillImpl(self.baseImpl).paint;
    visit(self.antialias, paint.fillAntialias);
    visit(self.color, paint.fillColor);
    visit(self.opacity, paint.fillOpacity);
    visit(self.outlineColor, paint.fillOutlineColor);
    visit(self.pattern, paint.fillPattern);
    visit(self.translate, paint.fillTranslate);
    visit(self.translateAnchor, paint.fillTranslateAnchor);
}

RenderFillLayer::RenderFillLayer(Immutable<style::Layer::Impl> impl) : PaintedRenderLayer(impl) {
    // Waits for the body because the animated members do not exist yet while the base class is
    // being constructed.
    startPaint();
}

RenderFillLayer::~RenderFillLayer() = default;

// Colour has to be evaluated before the outline, which may copy it. Antialiasing, pattern and
// anchor are given TakeTarget because they have no intermediate values.
void RenderFillLayer::evaluate(const style::PropertyEvaluationParameters& parameters) {
    const auto now = parameters.now;
    style::FillEvaluatedPaint paint;
    paint.fillAntialias = antialias.evaluate(style::PropertyEvaluator<bool>(parameters, true), now, TakeTarget{});
    paint.fillColor =
        color.evaluate(DataDrivenEvaluator<Color>(parameters, Color{0, 0, 0, 1}), now, PossiblyEvaluatedBlend{});
    paint.fillOpacity = opacity.evaluate(DataDrivenEvaluator<float>(parameters, 1.0f), now, PossiblyEvaluatedBlend{});
    // Evaluated even when left to the fill colour, so that its transition ends and frees its prior.
    auto outline =
        outlineColor.evaluate(DataDrivenEvaluator<Color>(parameters, Color{}), now, PossiblyEvaluatedBlend{});
    // Undefined means the style sets no outline colour. The outline then takes the evaluated fill
    // colour, including a value halfway through a transition or one that varies by feature.
    paint.fillOutlineColor = outlineColor.getValue().isUndefined() ? paint.fillColor : std::move(outline);
    paint.fillPattern = pattern.evaluate(
        DataDrivenCrossFadedEvaluator<style::ResolvedImage>(parameters, style::ResolvedImage("")), now, TakeTarget{});
    paint.fillTranslate = translate.evaluate(style::PropertyEvaluator<std::array<float, 2>>(parameters, {0, 0}), now);
    paint.fillTranslateAnchor = translateAnchor.evaluate(
        style::PropertyEvaluator<style::TranslateAnchorType>(parameters, style::TranslateAnchorType::Map), now,
        TakeTarget{});

    // Translucent stays in the mask in every case, because update() builds all its drawables for
    // that pass. Opaque is added only for a plain fill that hides what is below it.
    RenderPass mask = RenderPass::Translucent;
    if (pattern.getValue().isUndefined() && opaque(paint))
        mask = RenderPass::Opaque | RenderPass::Translucent;

    auto next =
        std::make_shared<FillLayerProperties>(heldImpl.current(baseImpl), crossfadeFor(parameters), std::move(paint));
    setEvaluation(std::move(next), mask);
}

bool RenderFillLayer::isCrossfading() const {
    return properties().crossfade.t != 1.0f;
}

bool RenderFillLayer::intersectsFeature(const TilePointList& queryGeometry, const TileDataFeature& feature, float,
                                        const TransformState& transformState, float pixelsToTileUnits, const mat4&,
                                        const PropertyMap&) const {
    const auto& paint = properties().evaluated;
    // Only the query is shifted; the feature's rings are used as stored. When no shifted copy
    // comes back, the original query is used.
    const auto translated = FeatureIndex::translateQueryGeometry(
        queryGeometry, paint.fillTranslate, paint.fillTranslateAnchor == style::TranslateAnchorType::Viewport,
        float(transformState.getBearing()), pixelsToTileUnits);
    return polygonHitsRings(translated ? *translated : queryGeometry, feature.getGeometries());
}

void RenderFillLayer::update(gfx::ShaderRegistry& shaders, gfx::Context& context, const TransformState&,
                             const std::shared_ptr<UpdateParameters>&, const RenderTree&,
                             UniqueChangeRequestVec& changes) {
    if (!renderTiles || renderTiles->empty()) {
        clearAllDrawables();
        return;
    }
    auto* tileGroup = tileLayerGroup(context, changes, &makeLayerTweaker<FillLayerTweaker>);
    if (!tileGroup)
        return;
    auto& group = *tileGroup;
    // Keeps a group once found and tries again on a later update if it was missing; the result
    // tells whether it is there now.
    const auto find = [&](std::shared_ptr<gfx::ShaderGroup>& kept, const char* name) {
        if (!kept)
            kept = shaders.findGroup(name);
        return kept != nullptr;
    };
    // A single & does not short-circuit, so all four lookups run even when one fails, and the
    // groups that are found are kept for the next attempt.
    const bool haveShaders = find(fillShaderGroup, "FillShader") & find(outlineShaderGroup, "FillOutlineShader") &
                             find(patternShaderGroup, "FillPatternShader") &
                             find(outlinePatternShaderGroup, "FillOutlinePatternShader");
    if (!haveShaders)
        return;

    // Tiles that left the render-tile list lose their drawables.
    removeDepartedDrawables(
        *this, group, [&](const gfx::Drawable&, const OverscaledTileID& id) { return !hasRenderTile(id); },
        [&](const OverscaledTileID& id) { attributesBoundFor.erase(id); });
    group.setStencilTiles(renderTiles);
    const std::shared_ptr<const gfx::Drawable::RenderTiles> drawableTiles = renderTiles;

    const auto& paint = properties().evaluated;
    const bool hasPattern = !pattern.getValue().isUndefined();
    const bool outlineUndefined = outlineColor.getValue().isUndefined();
    // Indexed by drawable kind: 0 plain fill, 1 patterned fill, 2 plain outline, 3 patterned
    // outline. An entry stays null until a tile needs that kind and is then reused by later tiles.
    std::array<std::unique_ptr<gfx::DrawableBuilder>, 4> builders;
    std::shared_ptr<DrawableAtlasesTweaker> atlasTweaker;

    for (const TileDrawItem* tilePointer : *renderTiles) {
        const TileDrawItem& tile = *tilePointer;
        const OverscaledTileID& id = tile.getOverscaledTileID();
        const LayerRenderData* data = layerRenderDataFor(tile, RenderPass::Translucent);
        if (!data || !data->bucket || !data->bucket->hasGeometry()) {
            clearTileDrawables(RenderPass::Translucent, id);
            continue;
        }
        auto& bucket = static_cast<FillBucket&>(*data->bucket);
        const FillBinders& binders = mapAt(bucket.binders, layerId());
        // The shortcut below compares the properties and the drawable count but not the bucket, so
        // a new bucket has to be reported before it.
        followTileBucket(RenderPass::Translucent, id, bucket.bucketId);

        // The same bucket and tile properties as when the drawables' attributes were bound: binding them
        // again would give the same attributes, so only the frame's draw item changes.
        if (const auto bound = attributesBoundFor.find(id); bound != attributesBoundFor.end() &&
                                                            bound->second == data->layerProperties &&
                                                            group.countDrawables(RenderPass::Translucent, id) != 0) {
            // One drawable with the current tweaker is enough to keep the tile. If all of them
            // carry an older one, the tile falls through to be built again.
            bool current = false;
            group.visitDrawables(RenderPass::Translucent, id, [&](gfx::Drawable& drawable) {
                current = current || drawable.getLayerTweaker() == layerTweaker;
                drawable.setRenderTile(drawableTiles, &tile);
            });
            if (current)
                continue;
        }

        const auto& tilePaint = static_cast<const FillLayerProperties&>(*data->layerProperties).evaluated;
        // One attribute array serves the tile's fill and outline alike, since both index the same
        // vertices.
        auto attributes = context.makeVertexAttributeArray();
        // The buffer holds positions alone, two shorts each, hence the stride of 4 bytes.
        if (const auto& position = attributes->set(0, -1, short2, 0))
            position->setSharedRawData(bucket.vertices, 0, 0, 4, short2);
        gfx::UniformPropertySet uniforms;
        bindPaint<Color>(*attributes, uniforms, 1, "color", tilePaint.fillColor.isConstant(), binders.fillColor.get(),
                         float4, float2);
        bindPaint<float>(*attributes, uniforms, 2, "opacity", tilePaint.fillOpacity.isConstant(),
                         binders.fillOpacity.get(), float2, float2);
        bindPaint<Color>(*attributes, uniforms, 3, "outline_color", tilePaint.fillOutlineColor.isConstant(),
                         binders.fillOutlineColor.get(), float4, float2);
        bindPattern(*attributes, uniforms, 4, 5, tilePaint.fillPattern.isConstant(), binders.fillPattern.get());

        const std::size_t vertexCount = bucket.vertices->elements();
        // Reached when the tile has drawables that could not simply be kept. They are taken out of
        // the group, given the new attributes where the tweaker is current, and put back.
        if (group.countDrawables(RenderPass::Translucent, id) != 0) {
            bool updated = false;
            for (auto& drawable : group.removeDrawables(RenderPass::Translucent, id)) {
                if (drawable->getLayerTweaker() == layerTweaker) {
                    const int kind = drawable->getKind();
                    if (kind < 0 || kind > 3) {
                        Logger::record(LogSeverity::Error, LogEvent::General,
                                       "Invalid fill type " + std::to_string(kind));
                        // The drawable has already been taken out of the group, so skipping it
                        // here drops it for good.
                        continue;
                    }
                    // Kinds 2 and 3 are outlines and use the bucket's lines; 0 and 1 are fills and
                    // use its triangles. A kind 3 drawable therefore gets line segments with two
                    // indices per line.
                    const bool lines = kind >= 2;
                    const auto& plain = lines ? bucket.lineSegments : bucket.triangleSegments;
                    drawable->updateVertexAttributes(
                        attributes, vertexCount, lines ? gfx::DrawMode{gfx::PrimitiveType::Lines, 2} : gfx::DrawMode{},
                        lines ? bucket.lines : bucket.triangles, plain.data(), plain.size());
                    updated = true;
                }
                // This frame's draw item of the tile replaces the one the drawable was made with.
                drawable->setRenderTile(drawableTiles, &tile);
                group.addDrawable(RenderPass::Translucent, id, std::move(drawable));
            }
            // If nothing could be updated, only drawables with an old tweaker were put back; they
            // are cleared before the tile is built from scratch.
            if (updated) {
                attributesBoundFor[id] = data->layerProperties;
                continue;
            }
            clearTileDrawables(RenderPass::Translucent, id);
        }

        // Describes one drawable to make, so that the loop below can treat all four kinds alike.
        // shaderGroup points at a member of the layer and is used only within this update.
        struct Build {
            int kind;
            const std::shared_ptr<gfx::ShaderGroup>* shaderGroup;
            const char* suffix;
            bool lines;
            std::int32_t subLayer;
            std::uint8_t depthType;
        };
        std::vector<Build> wanted;
        const bool antialiasOn = paint.fillAntialias;
        if (!hasPattern) {
            if (bucket.triangles->elements() != 0)
                wanted.push_back({0, &fillShaderGroup, "fill", false, 1, std::uint8_t(opaque(tilePaint) ? 1 : 0)});
            // The fill sits on sublayer 1. An outline that follows the fill colour goes to 2 and
            // one with its own colour to 0, so the two cases lie on opposite sides of the fill.
            if (antialiasOn && bucket.lines->elements() != 0)
                wanted.push_back({2, &outlineShaderGroup, "fill-outline", true, outlineUndefined ? 2 : 0, 0});
        } else {
            // With a pattern, an outline is made only if the style sets no outline colour; it then
            // uses the pattern too. A patterned fill with its own outline colour gets no outline
            // drawable.
            const bool outlinePattern = antialiasOn && outlineUndefined;
            if (bucket.triangles->elements() != 0)
                wanted.push_back({1, &patternShaderGroup, "fill-pattern", false, 1, 1});
            if (outlinePattern && bucket.lines->elements() != 0)
                wanted.push_back({3, &outlinePatternShaderGroup, "fill-outline-pattern", true, 2, 0});
        }
        for (const Build& build : wanted) {
            // A missing variant skips this drawable alone, so a tile may still get its fill
            // without its outline.
            auto shader = (*build.shaderGroup)->variantFor(context, uniforms, "a_pos");
            if (!shader)
                continue;
            auto& builder = builders[std::size_t(build.kind)];
            if (!builder)
                builder = context.makeDrawableBuilder(layerId() + "/" + build.suffix);
            builder->setDrawableName(layerId() + "/" + build.suffix);
            if (build.kind == 1 || build.kind == 3) {
                // Pattern images live in the tile's icon atlas, sampled linearly.
                const auto& atlases = tile.getAtlasTextures();
                if (!atlasTweaker && atlases && atlases->icon)
                    atlasTweaker = std::make_shared<DrawableAtlasesTweaker>(atlases, std::nullopt, 0, false, true, true,
                                                                            false, false);
                if (atlasTweaker && builder->getTweakers().empty())
                    builder->addTweaker(atlasTweaker);
            }
            builder->setShader(shader);
            builder->setRenderPass(static_cast<std::uint8_t>(RenderPass::Translucent));
            // Tile geometry reaches past the tile's edge, and the stencil keeps it from being
            // drawn again over its neighbours.
            builder->setEnableStencil(true);
            builder->setCullFaceMode({});
            builder->setColorMode(gfx::ColorMode::alphaBlended());
            builder->setSubLayerIndex(build.subLayer);
            builder->setDepthType(build.depthType);
            builder->setLineWidth(build.lines ? 2.0f : 1.0f);
            builder->setVertexAttributes(attributes);
            // Only the vertex count is given, as the positions are already bound through attribute
            // 0.
            builder->setRawVertices({}, vertexCount, short2);
            const auto& plain = build.lines ? bucket.lineSegments : bucket.triangleSegments;
            builder->setSegments(build.lines ? gfx::DrawMode{gfx::PrimitiveType::Lines, 2} : gfx::DrawMode{},
                                 build.lines ? bucket.lines : bucket.triangles, plain.data(), plain.size());
            builder->flush(context);
            for (auto& drawable : builder->takeDrawables()) {
                drawable->setTileID(id);
                drawable->setLayerTweaker(layerTweaker);
                drawable->setKind(build.kind);
                drawable->setBucket(data->bucket, &binders);
                drawable->setRenderTile(drawableTiles, &tile);
                group.addDrawable(RenderPass::Translucent, id, std::move(drawable));
                ++addedDrawableCount;
            }
        }
        // Recorded even if no drawable was made. The shortcut also requires a drawable count other
        // than 0, so such a tile is tried again on the next update.
        attributesBoundFor[id] = data->layerProperties;
    }
}

// Comes after visitPaint, whose template body the base class needs and which is defined only in
// this source file.
template class PaintedRenderLayer<RenderFillLayer, style::FillLayer::Impl, style::FillLayerProperties>;

}  // namespace vdr
