/*
 * Evaluates the paint of extruded polygons and turns each tile's bucket into drawables for the
 * translucent pass. evaluate() runs first and stores the properties and the pass mask; update()
 * then reads both, removes what no longer belongs, and builds only the tiles that cannot keep
 * their drawables. Whether a depth drawable goes before the colour one depends on the layer's
 * opacity and pattern, and a change in that choice discards everything built so far. Feature
 * queries use the same evaluated properties but touch no drawables.
 */
#include <vdr/renderer/layers/render_fill_extrusion_layer.hpp>

#include <vdr/gfx/context.hpp>
#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/drawable_builder.hpp>
#include <vdr/gfx/shader_group.hpp>
#include <vdr/gfx/shader_registry.hpp>
#include <vdr/gfx/uniform_property_set.hpp>
#include <vdr/gfx/vertex_attribute.hpp>
#include <vdr/gfx/vertex_attribute_array.hpp>
#include <vdr/renderer/buckets/fill_extrusion_bucket.hpp>
#include <vdr/renderer/layers/crossfade.hpp>
#include <vdr/renderer/layers/data_driven_evaluator.hpp>
#include <vdr/renderer/layers/departed_drawables.hpp>
#include <vdr/renderer/layers/paint_attributes.hpp>
#include <vdr/renderer/layers/painted_render_layer_impl.hpp>
#include <vdr/renderer/layers/transition_step.hpp>
#include <vdr/renderer/tile_draw_item.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/renderer/tweakers/drawable_atlases_tweaker.hpp>
#include <vdr/renderer/tweakers/fill_extrusion_layer_tweaker.hpp>
#include <vdr/style/layers/generated/fill_extrusion_layer_properties.hpp>
#include <vdr/tile/feature_index.hpp>
#include <vdr/tile/layer_render_data.hpp>
#include <vdr/tile/packed_texture_atlas.hpp>
#include <vdr/util/tile_data.hpp>
#include <vdr/util/tile_intersection.hpp>
#include <vdr/util/transform_state.hpp>

#include <vector>

namespace vdr {

namespace {

using style::FillExtrusionLayer;
using style::FillExtrusionLayerProperties;

// Position and normal are interleaved in one buffer: the position's two shorts fill bytes 0 to 3
// of a vertex and the normal starts at byte 4. A change to the vertex struct must be matched by
// the offsets used in update().
constexpr std::int32_t vertexStride = sizeof(FillExtrusionVertex);

// The cast is unchecked, so the impl passed in must be a fill-extrusion one.
const FillExtrusionLayer::Impl& extrusionImpl(const std::shared_ptr<const style::Layer::Impl>& impl) {
    return static_cast<const FillExtrusionLayer::Impl&>(*impl);
}

// Both kinds of drawable cull the walls that face away from the camera.
gfx::CullFaceMode backFaces() {
    gfx::CullFaceMode mode;
    mode.enabled = true;
    mode.side = gfx::CullFaceSideType::Back;
    mode.winding = gfx::CullFaceWindingType::CounterClockwise;
    return mode;
}

}  // namespace

// Self is deduced, so one list serves both a const and a mutable layer. An animated member left
// out here is not reached by code that walks the paint through this function.
template <typename Self, typename Visit>
void RenderFillExtrusionLayer::visitPaint(Self& self, Visit&& visit) {
    const auto& paint = extrusionImpl(self.baseImpl).paint;
    visit(self.base, paint.fillExtrusionBase);
    visit(self.color, paint.fillExtrusionColor);
    visit(self.height, paint.fillExtrusionHeight);
    visit(self.opacity, paint.fillExtrusionOpacity);
    visit(self.pattern, paint.fillExtrusionPattern);
    visit(self.translate, paint.fillExtrusionTranslate);
    visit(self.translateAnchor, paint.fillExtrusionTranslateAnchor);
    visit(self.verticalGradient, paint.fillExtrusionVerticalGradient);
}

RenderFillExtrusionLayer::RenderFillExtrusionLayer(Immutable<style::Layer::Impl> impl) : PaintedRenderLayer(impl) {
    // The base class is constructed before the animated members, so this call has to wait for the
    // constructor's body.
    startPaint();
}

RenderFillExtrusionLayer::~RenderFillExtrusionLayer() = default;

// Base, colour, height and pattern go through data-driven evaluators, so their results may still
// vary by feature; opacity, translation, anchor and gradient give one value for the whole layer.
// The pattern, the anchor and the gradient switch have no values in between, so they are given
// TakeTarget in place of a blend.
void RenderFillExtrusionLayer::evaluate(const style::PropertyEvaluationParameters& parameters) {
    const auto now = parameters.now;
    const PossiblyEvaluatedBlend blend;
    style::FillExtrusionEvaluatedPaint paint;
    paint.fillExtrusionBase = base.evaluate(DataDrivenEvaluator<float>(parameters, 0.0f), now, blend);
    paint.fillExtrusionColor = color.evaluate(DataDrivenEvaluator<Color>(parameters, Color{0, 0, 0, 1}), now, blend);
    paint.fillExtrusionHeight = height.evaluate(DataDrivenEvaluator<float>(parameters, 0.0f), now, blend);
    paint.fillExtrusionOpacity = opacity.evaluate(style::PropertyEvaluator<float>(parameters, 1.0f), now);
    paint.fillExtrusionPattern = pattern.evaluate(
        DataDrivenCrossFadedEvaluator<style::ResolvedImage>(parameters, style::ResolvedImage("")), now, TakeTarget{});
    paint.fillExtrusionTranslate =
        translate.evaluate(style::PropertyEvaluator<std::array<float, 2>>(parameters, {0, 0}), now);
    paint.fillExtrusionTranslateAnchor = translateAnchor.evaluate(
        style::PropertyEvaluator<style::TranslateAnchorType>(parameters, style::TranslateAnchorType::Map), now,
        TakeTarget{});
    paint.fillExtrusionVerticalGradient =
        verticalGradient.evaluate(style::PropertyEvaluator<bool>(parameters, true), now, TakeTarget{});

    // Opacity is a single number here, so one test settles the whole layer: 0.4 gives the
    // translucent pass, while 0 gives none, which makes update() drop every drawable.
    const RenderPass mask = paint.fillExtrusionOpacity > 0 ? RenderPass::Translucent : RenderPass::None;
    auto next = std::make_shared<FillExtrusionLayerProperties>(heldImpl.current(baseImpl), crossfadeFor(parameters),
                                                               std::move(paint));
    setEvaluation(std::move(next), mask);
}

bool RenderFillExtrusionLayer::isCrossfading() const {
    // Any t other than exactly 1 counts as still fading: 0.5 returns true.
    return properties().crossfade.t != 1.0f;
}

bool RenderFillExtrusionLayer::intersectsFeature(const TilePointList& queryGeometry, const TileDataFeature& feature,
                                                 float, const TransformState& transformState, float pixelsToTileUnits,
                                                 const mat4&, const PropertyMap&) const {
    const auto& paint = properties().evaluated;
    // The query is moved instead of the feature, which leaves the tile's geometry untouched. With
    // no translated copy returned, the original query is tested.
    const auto translated =
        FeatureIndex::translateQueryGeometry(queryGeometry, paint.fillExtrusionTranslate,
                                             paint.fillExtrusionTranslateAnchor == style::TranslateAnchorType::Viewport,
                                             float(transformState.getBearing()), pixelsToTileUnits);
    // The footprint alone: base, height and pitch play no part.
    return polygonHitsPolygons(translated ? *translated : queryGeometry, feature.getGeometries());
}

// Cleanup comes first, then the checks that can invalidate all drawables, and last the tile loop
// that fills the gaps. Returning early after clearing leaves nothing stale on screen.
void RenderFillExtrusionLayer::update(gfx::ShaderRegistry& shaders, gfx::Context& context, const TransformState&,
                                      const std::shared_ptr<UpdateParameters>&, const RenderTree&,
                                      UniqueChangeRequestVec& changes) {
    if (!renderTiles || renderTiles->empty() || passes == RenderPass::None) {
        clearAllDrawables();
        return;
    }
    auto* tileGroup = tileLayerGroup(context, changes, &makeLayerTweaker<FillExtrusionLayerTweaker>);
    if (!tileGroup)
        return;
    auto& group = *tileGroup;
    // A group that was found is kept for later frames; one that was not is looked up again on the
    // next update.
    if (!extrusionShaderGroup)
        extrusionShaderGroup = shaders.findGroup("FillExtrusionShader");
    if (!extrusionPatternShaderGroup)
        extrusionPatternShaderGroup = shaders.findGroup("FillExtrusionPatternShader");

    // Besides the drawables of tiles that left the list, this removes any that are not in the
    // translucent pass, the only pass the loop below builds for.
    removeDepartedDrawables(*this, group, [&](const gfx::Drawable& drawable, const OverscaledTileID& id) {
        return !contains(static_cast<RenderPass>(drawable.getRenderPass()), RenderPass::Translucent) ||
               !hasRenderTile(id);
    });

    // The declared value decides, not the evaluated one, so the choice of shader group is the same
    // for all tiles of the layer.
    const bool patterned = !pattern.getValue().isUndefined();
    const auto& shaderGroup = patterned ? extrusionPatternShaderGroup : extrusionShaderGroup;
    if (!shaderGroup) {
        clearAllDrawables();
        return;
    }
    group.setStencilTiles(renderTiles);
    const std::shared_ptr<const gfx::Drawable::RenderTiles> drawableTiles = renderTiles;
    const auto& paint = properties().evaluated;
    constexpr auto translucent = static_cast<std::uint8_t>(RenderPass::Translucent);
    // Kept drawables carry the depth pass and stencil clipping of the opacity they were built for. An opacity
    // that crosses 1 by a transition or a zoom curve changes neither the layer nor the tiles, so rebuild them:
    // without the stencil, the overlapping buffers of neighbouring tiles blend a translucent roof several times.
    const bool needsDepthPass = paint.fillExtrusionOpacity < 1 || patterned;
    // When an unpatterned layer goes from opacity 1 to 0.8, needsDepthPass turns from false to
    // true and all tiles lose their drawables. A patterned layer needs the depth pass at 1 as well
    // as at 0.8, so the same change clears nothing.
    if (needsDepthPass != builtWithDepthPass) {
        clearAllDrawables();
        builtWithDepthPass = needsDepthPass;
    }

    // Made when the first tile needs them and then reused for the following tiles, so a frame in
    // which every tile keeps its drawables creates no builder.
    std::unique_ptr<gfx::DrawableBuilder> depthBuilder;
    std::unique_ptr<gfx::DrawableBuilder> colorBuilder;

    for (const TileDrawItem* tilePointer : *renderTiles) {
        const TileDrawItem& tile = *tilePointer;
        const OverscaledTileID& id = tile.getOverscaledTileID();
        const LayerRenderData* data = layerRenderDataFor(tile, RenderPass::Translucent);
        // A tile whose data is missing or empty must also lose what was built from its earlier
        // data.
        if (!data || !data->bucket || !data->bucket->hasGeometry()) {
            clearTileDrawables(RenderPass::Translucent, id);
            continue;
        }
        auto& bucket = static_cast<FillExtrusionBucket&>(*data->bucket);
        const auto found = bucket.paintBinders.find(layerId());
        if (found == bucket.paintBinders.end()) {
            // The layout makes binders for every layer it serves; without them there is nothing to bind.
            clearTileDrawables(RenderPass::Translucent, id);
            continue;
        }
        const FillExtrusionPaintBinders& binders = found->second;
        followTileBucket(RenderPass::Translucent, id, bucket.bucketId);

        // A kept tile skips all the building below. Anything new that affects how drawables are
        // built must therefore clear them before this point, as the depth pass check does.
        if (keepsTileDrawables(RenderPass::Translucent, tile))
            continue;

        // The builders carry over from the previous tile, and so would its atlas tweaker; without
        // this, a tile's drawables would also get the tweakers of the tiles before it.
        if (depthBuilder)
            depthBuilder->clearTweakers();
        if (colorBuilder)
            colorBuilder->clearTweakers();

        // What is constant or varies by feature is read from the properties that came with the
        // tile's data, next to the binders from the same bucket. The layer's own `paint` only
        // settles the depth pass.
        const auto& tilePaint = static_cast<const FillExtrusionLayerProperties&>(*data->layerProperties).evaluated;
        const std::size_t vertexCount = bucket.sharedVertices->elements();
        gfx::UniformPropertySet uniforms;
        // Filled once per builder: the depth drawable keeps its own copy.
        const auto makeAttributes = [&](gfx::UniformPropertySet& names) {
            auto attributes = context.makeVertexAttributeArray();
            // Both attributes read the bucket's shared buffer, so no vertices are copied here.
            if (const auto& position = attributes->set(0, -1, short2, 0))
                position->setSharedRawData(bucket.sharedVertices, 0, 0, vertexStride, short2);
            if (const auto& normal = attributes->set(1, -1, short4, 0))
                normal->setSharedRawData(bucket.sharedVertices, 4, 0, vertexStride, short4);
            // Slots 2 to 4 take base, colour and height, and the pattern takes 5 and 6. The names
            // collected along the way pick the shader variant, so the attributes and the variant
            // always come from the same decisions.
            bindPaint<float>(*attributes, names, 2, "base", tilePaint.fillExtrusionBase.isConstant(),
                             binders.fillExtrusionBase.get(), float2, float1);
            bindPaint<Color>(*attributes, names, 3, "color", tilePaint.fillExtrusionColor.isConstant(),
                             binders.fillExtrusionColor.get(), float4, float2);
            bindPaint<float>(*attributes, names, 4, "height", tilePaint.fillExtrusionHeight.isConstant(),
                             binders.fillExtrusionHeight.get(), float2, float1);
            bindPattern(*attributes, names, 5, 6, tilePaint.fillExtrusionPattern.isConstant(),
                        binders.fillExtrusionPattern.get());
            return attributes;
        };
        auto attributes = makeAttributes(uniforms);
        // Must follow makeAttributes, which fills `uniforms`; asked earlier, the lookup would see
        // an empty set.
        auto shader = shaderGroup->variantFor(context, uniforms, "a_pos");
        if (!shader)
            continue;

        // Writes depth without colour and has the lower draw priority, 0 against 1, so it comes
        // before the colour drawable. With the nearest surfaces already in the depth buffer, walls
        // behind them do not show through a translucent front.
        if (needsDepthPass && !depthBuilder) {
            depthBuilder = context.makeDrawableBuilder(layerId() + "/depth");
            depthBuilder->setIs3D(true);
            depthBuilder->setEnableColor(false);
            depthBuilder->setRenderPass(translucent);
            depthBuilder->setCullFaceMode(backFaces());
            depthBuilder->setDrawPriority(0);
        }
        if (!colorBuilder) {
            colorBuilder = context.makeDrawableBuilder(layerId() + "/color");
            colorBuilder->setColorMode(gfx::ColorMode::alphaBlended());
            colorBuilder->setIs3D(true);
            colorBuilder->setEnableColor(true);
            colorBuilder->setRenderPass(translucent);
            colorBuilder->setCullFaceMode(backFaces());
            colorBuilder->setDrawPriority(1);
        }
        if (patterned) {
            const auto& atlases = tile.getAtlasTextures();
            if (atlases) {
                // Pattern images live in the tile's icon atlas, sampled linearly.
                auto atlasTweaker =
                    std::make_shared<DrawableAtlasesTweaker>(atlases, std::nullopt, 0, false, true, true, false, false);
                // A pattern always turns needsDepthPass on, so at this point both builders exist,
                // and they share one tweaker.
                if (depthBuilder)
                    depthBuilder->addTweaker(atlasTweaker);
                colorBuilder->addTweaker(atlasTweaker);
            }
        }

        if (needsDepthPass) {
            depthBuilder->setShader(shader);
            // Collects the same names as the first run. They are not needed again, since the
            // shader has already been chosen.
            gfx::UniformPropertySet sameNames;
            depthBuilder->setVertexAttributes(makeAttributes(sameNames));
            // No raw vertex data is passed, only the count: the positions are those bound to
            // attribute 0.
            depthBuilder->setRawVertices({}, vertexCount, short2);
        }
        colorBuilder->setShader(shader);
        // Set for every tile, because an opaque layer without a pattern leaves the stencil off
        // while all others need it.
        colorBuilder->setEnableStencil(needsDepthPass);
        colorBuilder->setVertexAttributes(attributes);
        colorBuilder->setRawVertices({}, vertexCount, short2);

        const auto emit = [&](gfx::DrawableBuilder& builder) {
            // Having vertices does not guarantee segments; without them there is nothing to flush.
            if (bucket.segments.empty())
                return;
            builder.setSegments(gfx::DrawMode{}, bucket.sharedTriangles, bucket.segments.data(),
                                bucket.segments.size());
            builder.flush(context);
            for (auto& drawable : builder.takeDrawables()) {
                drawable->setTileID(id);
                drawable->setLayerTweaker(layerTweaker);
                drawable->setKind(patterned ? 1 : 0);
                // The binders live in a map inside the bucket, so the pointer to them is handed
                // over together with the bucket that owns it.
                drawable->setBucket(data->bucket, &binders);
                drawable->setRenderTile(drawableTiles, &tile);
                group.addDrawable(RenderPass::Translucent, id, std::move(drawable));
                ++addedDrawableCount;
            }
        };
        // Depth goes into the group before colour, in the order of their priorities.
        if (needsDepthPass)
            emit(*depthBuilder);
        emit(*colorBuilder);
    }
}

// visitPaint is a template defined only in this source file, so the base class is instantiated
// here, after that definition.
template class PaintedRenderLayer<RenderFillExtrusionLayer, style::FillExtrusionLayer::Impl,
                                  style::FillExtrusionLayerProperties>;

}  // namespace vdr
