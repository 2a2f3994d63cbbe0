/*
 * Renders a heatmap in two stages: tile drawables add up density in an offscreen target of half
 * the viewport size, and one quad then turns that texture into colour through a ramp texture.
 * transition writes the ramp, evaluate settles the paint values and the pass mask, and update
 * relies on both. Tile drawables live in the group inside the render target, while layerGroup
 * holds the composite quad, so clearing has to cover both. The target enters and leaves the scene
 * through change requests, which must be queued whenever it is made, replaced, hidden or dropped.
 */
#include <vdr/renderer/layers/render_heatmap_layer.hpp>

#include <vdr/gfx/context.hpp>
#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/drawable_builder.hpp>
#include <vdr/gfx/offscreen_surface.hpp>
#include <vdr/gfx/shader_group.hpp>
#include <vdr/gfx/shader_registry.hpp>
#include <vdr/gfx/texture2d.hpp>
#include <vdr/renderer/buckets/heatmap_bucket.hpp>
#include <vdr/renderer/layer_group.hpp>
#include <vdr/renderer/layer_group_factory.hpp>
#include <vdr/renderer/layers/data_driven_evaluator.hpp>
#include <vdr/renderer/layers/departed_drawables.hpp>
#include <vdr/renderer/layers/paint_attributes.hpp>
#include <vdr/renderer/layers/painted_render_layer_impl.hpp>
#include <vdr/renderer/layers/transition_step.hpp>
#include <vdr/renderer/render_target.hpp>
#include <vdr/renderer/shared_draw_resources.hpp>
#include <vdr/renderer/tile_draw_item.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/renderer/tweakers/heatmap_layer_tweaker.hpp>
#include <vdr/renderer/tweakers/heatmap_texture_layer_tweaker.hpp>
#include <vdr/style/layers/generated/heatmap_layer_properties.hpp>
#include <vdr/tile/layer_render_data.hpp>
#include <vdr/util/transform_state.hpp>

#include <algorithm>
#include <vector>

namespace vdr {

namespace {

using style::HeatmapLayer;
using style::HeatmapLayerProperties;

constexpr auto translucent = static_cast<std::uint8_t>(RenderPass::Translucent);

// The cast is unchecked, so the argument has to be a heatmap layer's impl; any other kind would be
// read with the wrong layout.
const HeatmapLayer::Impl& heatmapImpl(const std::shared_ptr<const style::Layer::Impl>& impl) {
    return static_cast<const HeatmapLayer::Impl&>(*impl);
}

gfx::ColorMode additive() {
    gfx::ColorMode mode;
    mode.blend = gfx::ColorMode::Blend::Add;
    mode.srcFactor = gfx::BlendFactor::One;
    mode.dstFactor = gfx::BlendFactor::One;
    return mode;
}

}  // namespace

// The heatmap colour is absent on purpose of this list's use: it has no animated member and goes
// straight from its declared value into the ramp in transition. A new animated paint property has
// to be added here as well as in evaluate.
template <typename Self, typename Visit>
void RenderHeatmapLayer::visitPaint(Self& self, Visit&& visit) {
    const auto& paint = heatmapImpl(self.baseImpl).paint;
    visit(self.intensity, paint.heatmapIntensity);
    visit(self.opacity, paint.heatmapOpacity);
    visit(self.radius, paint.heatmapRadius);
    visit(self.weight, paint.heatmapWeight);
}

RenderHeatmapLayer::RenderHeatmapLayer(Immutable<style::Layer::Impl> impl)
    : PaintedRenderLayer(impl), colorRamp(Size{rampWidth, 1}) {
    // Called in this constructor's body and not left to the base constructor, because the animated
    // members belong to this class and do not exist until the base part is finished.
    startPaint();
}

RenderHeatmapLayer::~RenderHeatmapLayer() = default;

// Besides starting the property transitions, this redraws the ramp from the declared colour. The
// ramp therefore switches at once to a new colour expression and does not fade like the other
// paint properties.
void RenderHeatmapLayer::transition(const style::TransitionParameters& parameters) {
    PaintedRenderLayer::transition(parameters);

    const auto& declared = heatmapImpl(baseImpl).paint.heatmapColor.value;
    // An undefined colour falls back to the default expression, so the ramp is filled in either
    // case and buildComposite needs no case for a missing colour.
    if (declared.isUndefined())
        applyColorRamp(HeatmapLayer::defaultHeatmapColor().getExpression().get(), colorRamp);
    else
        applyColorRamp(declared.getExpression().get(), colorRamp);
}

// Resolves the paint values for this moment and publishes them as a new properties object.
// Intensity and opacity become single numbers, whereas radius and weight may stay dependent on the
// feature, which is why update later asks whether they are constant. The second constructor
// argument of each evaluator is the property's default, such as 30 for the radius.
void RenderHeatmapLayer::evaluate(const style::PropertyEvaluationParameters& parameters) {
    const auto now = parameters.now;
    const PossiblyEvaluatedBlend blend;
    style::HeatmapEvaluatedPaint paint;
    paint.heatmapIntensity = intensity.evaluate(style::PropertyEvaluator<float>(parameters, 1.0f), now);
    paint.heatmapOpacity = opacity.evaluate(style::PropertyEvaluator<float>(parameters, 1.0f), now);
    paint.heatmapRadius = radius.evaluate(DataDrivenEvaluator<float>(parameters, 30.0f), now, blend);
    paint.heatmapWeight = weight.evaluate(DataDrivenEvaluator<float>(parameters, 1.0f), now, blend);

    // An opacity of 0 gives an empty mask, and update then stops before it touches any tile. The
    // mask has to be computed here, before paint is moved into the properties object on the next
    // line.
    const RenderPass mask = paint.heatmapOpacity > 0 ? RenderPass::Translucent | RenderPass::Pass3D : RenderPass::None;
    auto next = std::make_shared<HeatmapLayerProperties>(heldImpl.current(baseImpl), std::move(paint));
    setEvaluation(std::move(next), mask);
    // This tweaker is a member of this class, apart from layerTweaker, so it is handed the new
    // properties here. It must follow setEvaluation, since evaluatedProperties would otherwise
    // still be the previous set.
    if (textureLayerTweaker)
        textureLayerTweaker->updateProperties(evaluatedProperties);
}

void RenderHeatmapLayer::onLayerChanged(const style::TransitionParameters& parameters,
                                        const std::shared_ptr<const style::Layer::Impl>& impl,
                                        UniqueChangeRequestVec& changes) {
    RenderLayer::onLayerChanged(parameters, impl, changes);
    // Dropping the tweaker makes the next update that gets that far create one from the current
    // layer id and properties and attach it to the composite group.
    textureLayerTweaker.reset();
}

void RenderHeatmapLayer::onLayerRemoved(UniqueChangeRequestVec& changes) {
    RenderLayer::onLayerRemoved(changes);
    // A removed layer's target would otherwise keep drawing its density every frame.
    if (renderTarget)
        changes.push_back(std::make_unique<RemoveRenderTargetRequest>(renderTarget));
}

// Adds or removes the existing target along with the layer's visibility. Before the first update
// there is no target and nothing to queue; update reads willRender itself when it makes one.
void RenderHeatmapLayer::setWillRender(bool render, UniqueChangeRequestVec& changes) {
    RenderLayer::setWillRender(render, changes);
    if (!renderTarget)
        return;
    if (render)
        changes.push_back(std::make_unique<AddRenderTargetRequest>(renderTarget));
    else
        changes.push_back(std::make_unique<RemoveRenderTargetRequest>(renderTarget));
}

// Gives the group at index 0 of the target, the one that update puts there, or null while there is
// no target. Callers have to check for null.
std::shared_ptr<LayerGroupBase> RenderHeatmapLayer::offscreenGroup() const {
    return renderTarget ? renderTarget->getLayerGroup(0) : nullptr;
}

// The base call covers the composite group and this override adds the tile drawables in the
// target. Both the returned total and removedDrawableCount include them, so 1 composite and 12
// offscreen drawables return 13.
std::size_t RenderHeatmapLayer::clearAllDrawables() {
    std::size_t count = RenderLayer::clearAllDrawables();
    if (const auto group = offscreenGroup()) {
        // The count is taken before clearing, because afterwards it would be zero.
        const std::size_t offscreen = group->getDrawableCount();
        group->clearDrawables();
        removedDrawableCount += std::int32_t(offscreen);
        count += offscreen;
    }
    return count;
}

// Looks in the offscreen group, since layerGroup holds no tile drawables for this layer. The kind
// is checked before the downcast, and a missing or different group counts as nothing removed.
std::size_t RenderHeatmapLayer::clearTileDrawables(RenderPass pass, const OverscaledTileID& id) {
    const auto group = offscreenGroup();
    if (!group || group->getKind() != LayerGroupBase::Kind::Tile)
        return 0;
    const std::size_t removed = static_cast<TileLayerGroup&>(*group).removeDrawables(pass, id).size();
    removedDrawableCount += std::int32_t(removed);
    return removed;
}

// Works in a fixed order: target and size, density shader and tweaker, one density drawable set
// per tile, then the composite. Each early return leaves the later stages for another update, and
// the lazily made members let that update pick up where this one stopped. With no tiles, both
// groups are emptied so that old density is not shown.
void RenderHeatmapLayer::update(gfx::ShaderRegistry& shaders, gfx::Context& context, const TransformState& state,
                                const std::shared_ptr<UpdateParameters>&, const RenderTree&,
                                UniqueChangeRequestVec& changes) {
    if (!renderTiles || renderTiles->empty()) {
        clearAllDrawables();
        return;
    }
    const Size viewport = state.getSize();
    // Half the viewport, but never empty: a framebuffer without pixels is incomplete.
    const Size size{std::max(viewport.width / 2, 1u), std::max(viewport.height / 2, 1u)};

    if (!renderTarget) {
        renderTarget =
            std::make_shared<RenderTarget>(context, size.width, size.height, gfx::TextureChannelDataType::HalfFloat);
        if (willRender)
            changes.push_back(std::make_unique<AddRenderTargetRequest>(renderTarget));
        else
            changes.push_back(std::make_unique<RemoveRenderTargetRequest>(renderTarget));
        auto group = makeTileLayerGroup(context, 0, 64, layerId());
        if (!group)
            return;
        renderTarget->addLayerGroup(group, true);
        // The composite tweaker is started afresh together with a new target; it is made again
        // further down, once the composite group exists.
        textureLayerTweaker.reset();
    }
    if (renderTarget->getOffscreenSurface().getSize() != size) {
        // A surface's framebuffer keeps the size it was made with: a new target of the new size takes
        // over the density group.
        auto resized =
            std::make_shared<RenderTarget>(context, size.width, size.height, gfx::TextureChannelDataType::HalfFloat);
        // Moving the group over keeps its drawables, so a resize does not force the tiles to be
        // rebuilt. The request to remove the old target must be queued before renderTarget is
        // overwritten, as the pointer to it is lost after that.
        resized->addLayerGroup(renderTarget->getLayerGroup(0), true);
        changes.push_back(std::make_unique<RemoveRenderTargetRequest>(renderTarget));
        renderTarget = std::move(resized);
        if (willRender)
            changes.push_back(std::make_unique<AddRenderTargetRequest>(renderTarget));
    }
    if (!renderTarget->isUsable()) {
        clearAllDrawables();
        return;
    }
    const auto group = offscreenGroup();
    if (!group)
        return;
    // The downcast holds because the group at index 0 came from makeTileLayerGroup, either just
    // now or in an earlier update.
    auto& offscreen = static_cast<TileLayerGroup&>(*group);

    if (!heatmapShaderGroup)
        heatmapShaderGroup = shaders.findGroup("HeatmapShader");
    if (!heatmapShaderGroup) {
        clearAllDrawables();
        return;
    }
    // This tweaker is attached to the offscreen group and not to layerGroup, as the drawables it
    // serves are the density ones.
    if (!layerTweaker) {
        layerTweaker = std::make_shared<HeatmapLayerTweaker>(layerId(), evaluatedProperties);
        offscreen.attachTweaker(layerTweaker);
    }
    if (!contains(passes, RenderPass::Translucent))
        return;

    // Runs before the loop, which visits just the current tiles and so would never reach drawables
    // of tiles that have gone.
    removeDepartedDrawables(*this, offscreen, RenderPass::Translucent);

    const std::shared_ptr<const gfx::Drawable::RenderTiles> drawableTiles = renderTiles;
    const auto& paint = properties().evaluated;
    gfx::UniformPropertySet uniforms;
    // Shared by the whole loop: the variant depends on which properties are constant, and that
    // follows from the layer's evaluated paint, not from the tile. It is looked up at the first
    // tile that needs new drawables.
    std::shared_ptr<gfx::CompiledShader> shader;
    for (const TileDrawItem* tilePointer : *renderTiles) {
        const TileDrawItem& tile = *tilePointer;
        const OverscaledTileID& id = tile.getOverscaledTileID();
        const LayerRenderData* data = layerRenderDataFor(tile, RenderPass::Translucent);
        // A tile without data for this layer must also lose the drawables it had, or its old
        // density would stay in the sum.
        if (!data || !data->bucket) {
            clearTileDrawables(RenderPass::Translucent, id);
            continue;
        }
        auto& bucket = static_cast<HeatmapBucket&>(*data->bucket);
        // Binders are stored in the bucket by layer id, so this layer takes its own set. at throws
        // when the id has no entry, so a bucket paired with this layer must have been built with
        // it.
        const HeatmapBinders& binders = bucket.paintPropertyBinders.at(layerId());
        followTileBucket(RenderPass::Translucent, id, bucket.bucketId);

        // Tiles whose drawables can stay skip the rebuild; for the others the code below makes a
        // new set.
        if (keepsTileDrawables(offscreen, RenderPass::Translucent, tile))
            continue;
        if (!bucket.hasGeometry())
            continue;

        // Emptied for each tile so that nothing bound for the previous one carries over.
        uniforms = {};
        auto attributes = context.makeVertexAttributeArray();
        // Both bindings come before variantFor, because the set they fill is what the shader
        // variant is chosen from. Slots 1 and 2 follow the position in slot 0.
        bindPaint<float>(*attributes, uniforms, 1, "weight", paint.heatmapWeight.isConstant(),
                         binders.heatmapWeight.get(), float2, float1);
        bindPaint<float>(*attributes, uniforms, 2, "radius", paint.heatmapRadius.isConstant(),
                         binders.heatmapRadius.get(), float2, float1);
        // The stride is 4 bytes, two 16-bit integers per vertex. The buffer is shared with the
        // bucket and not copied into the array.
        if (const auto& position = attributes->set(0, -1, short2, 0))
            position->setSharedRawData(bucket.sharedVertices, 0, 0, 4, short2);
        if (!shader)
            shader = heatmapShaderGroup->variantFor(context, uniforms, "a_pos");
        if (!shader)
            continue;

        auto builder = context.makeDrawableBuilder("heatmap");
        builder->setShader(shader);
        builder->setDepthType(0);
        builder->setColorMode(additive());
        builder->setCullFaceMode({});
        builder->setRenderPass(translucent);
        builder->setVertexAttributes(attributes);
        // The data argument is empty because the vertices arrive through the attribute array; the
        // builder gets just their count and format.
        builder->setRawVertices({}, bucket.sharedVertices->elements(), short2);
        builder->setSegments(gfx::DrawMode{}, bucket.sharedTriangles, bucket.segments.data(), bucket.segments.size());
        builder->flush(context);
        for (auto& drawable : builder->takeDrawables()) {
            drawable->setTileID(id);
            drawable->setLayerTweaker(layerTweaker);
            // The binders are passed as a plain pointer into the bucket's own map, so the bucket
            // goes with them and the pointer must not be used beyond its life.
            drawable->setBucket(data->bucket, &binders);
            drawable->setRenderTile(drawableTiles, &tile);
            offscreen.addDrawable(RenderPass::Translucent, id, std::move(drawable));
            ++addedDrawableCount;
        }
    }

    if (!layerGroup) {
        auto composite = makeLayerGroup(context, layerIndex(), 1, layerId());
        if (!composite)
            return;
        // Attached here if a tweaker already exists; otherwise the block below makes one and
        // attaches it. Either way the new group receives it once.
        if (textureLayerTweaker)
            composite->attachTweaker(textureLayerTweaker);
        replaceLayerGroup(std::move(composite), changes);
    }
    if (!textureLayerTweaker) {
        textureLayerTweaker = std::make_shared<HeatmapTextureLayerTweaker>(layerId(), evaluatedProperties);
        layerGroup->attachTweaker(textureLayerTweaker);
    }
    if (!heatmapTextureShader)
        heatmapTextureShader = context.findGroupShader(shaders, "HeatmapTextureShader");
    // Density without the colouring step cannot be shown, so the tile drawables are cleared too.
    if (!heatmapTextureShader) {
        clearAllDrawables();
        return;
    }
    buildComposite(context);
}

// Rebuilds the full-screen quad on each call, because the target's texture changes on a resize and
// the ramp may have been redrawn. It expects layerGroup, renderTarget, heatmapTextureShader and
// textureLayerTweaker to be set, which update ensures before calling it.
void RenderHeatmapLayer::buildComposite(gfx::Context& context) {
    auto& composite = static_cast<LayerGroup&>(*layerGroup);
    composite.clearDrawables();
    if (!textureVertices)
        textureVertices = std::make_shared<gfx::VertexVector2S>(SharedDrawResources::heatmapTextureVertices().vector());
    if (textureSegments.empty())
        textureSegments = SharedDrawResources::heatmapTextureSegments();
    auto attributes = context.makeVertexAttributeArray();
    if (const auto& position = attributes->set(0, -1, short2, 0))
        position->setSharedRawData(textureVertices, 0, 0, 4, short2);
    auto indices = std::make_shared<gfx::IndexVector>();
    // The two triangles share the edge between vertices 1 and 2, so four corners are enough for
    // six indices.
    indices->appendTriangle(0, 1, 2);
    indices->appendTriangle(1, 2, 3);

    auto ramp = context.makeTexture();
    // Clamping keeps lookups at either end of the ramp on the end colours; repeating would mix the
    // highest density's colour with the lowest one's.
    ramp->setSamplerConfiguration(
        {gfx::TextureFilterType::Linear, gfx::TextureWrapType::Clamp, gfx::TextureWrapType::Clamp});
    ramp->setImage(std::make_shared<PremultipliedRgbaImage>(colorRamp));

    auto builder = context.makeDrawableBuilder("heatmapTexture");
    builder->setShader(heatmapTextureShader);
    builder->setDepthType(0);
    builder->setColorMode(gfx::ColorMode::alphaBlended());
    builder->setCullFaceMode({});
    builder->setRenderPass(translucent);
    builder->setVertexAttributes(attributes);
    builder->setRawVertices({}, 4, short2);
    builder->setSegments(gfx::DrawMode{}, indices, textureSegments.data(), textureSegments.size());
    // Unit 0 holds the density and unit 1 the ramp.
    builder->setTexture(renderTarget->getTexture(), 0);
    builder->setTexture(ramp, 1);
    builder->flush(context);
    for (auto& drawable : builder->takeDrawables()) {
        drawable->setLayerTweaker(textureLayerTweaker);
        composite.addDrawable(std::move(drawable));
        ++addedDrawableCount;
    }
}

// Instantiates the base class's members here, where visitPaint and the complete properties type
// are visible; the header declares visitPaint without defining it.
template class PaintedRenderLayer<RenderHeatmapLayer, style::HeatmapLayer::Impl, style::HeatmapLayerProperties>;

}  // namespace vdr
