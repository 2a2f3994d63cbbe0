/*
 * Shades terrain in two steps per tile: a pass over the elevation image fills a target owned by
 * the bucket, and a second drawable puts that target's texture on the map. The bucket's prepared
 * flag stops the first step from being set up again, and its renderTarget carries the result to
 * the second. update depends on the properties and pass mask from evaluate and on the maxzoom
 * stored by prepare. activeRenderTargets lists the targets this layer has put into the scene, so
 * that they can be taken out when it is hidden, shown again or removed.
 */
#include <vdr/renderer/layers/render_hillshade_layer.hpp>

#include <vdr/gfx/context.hpp>
#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/drawable_builder.hpp>
#include <vdr/gfx/texture2d.hpp>
#include <vdr/gfx/vertex_attribute.hpp>
#include <vdr/gfx/vertex_attribute_array.hpp>
#include <vdr/renderer/layer_group_factory.hpp>
#include <vdr/renderer/layers/departed_drawables.hpp>
#include <vdr/renderer/layers/painted_render_layer_impl.hpp>
#include <vdr/renderer/layers/transition_step.hpp>
#include <vdr/renderer/render_target.hpp>
#include <vdr/renderer/sources/render_source.hpp>
#include <vdr/renderer/tile_draw_item.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/renderer/tweakers/hillshade_layer_tweaker.hpp>
#include <vdr/renderer/tweakers/hillshade_prepare_layer_tweaker.hpp>
#include <vdr/style/layers/generated/hillshade_layer_properties.hpp>
#include <vdr/tile/layer_render_data.hpp>

#include <vector>

namespace vdr {

namespace {

using style::HillshadeLayer;
using style::HillshadeLayerProperties;

constexpr const char* prepareShaderName = "HillshadePrepareShader";
constexpr const char* shadeShaderName = "HillshadeShader";
constexpr auto translucent = static_cast<std::uint8_t>(RenderPass::Translucent);
// Two signed 16-bit integers per attribute.
constexpr gfx::AttributeDataType short2 = 9;

// An unchecked cast: the impl passed in has to belong to a hillshade layer.
const HillshadeLayer::Impl& hillshadeImpl(const std::shared_ptr<const style::Layer::Impl>& impl) {
    return static_cast<const HillshadeLayer::Impl&>(*impl);
}

// Position and texture position of one vertex, both viewing the same vertices.
std::shared_ptr<gfx::VertexAttributeArray> quadAttributes(gfx::Context& context,
                                                          const std::shared_ptr<HillshadeVertexVector>& vertices) {
    auto attributes = context.makeVertexAttributeArray();
    // Both attributes step by a whole vertex. The position starts at byte 0 and the texture
    // position at byte 4, right after the position's two 16-bit integers, so the order of fields
    // in HillshadeVertex must not change without these offsets.
    if (const auto& position = attributes->set(0, -1, short2, 0))
        position->setSharedRawData(vertices, 0, 0, sizeof(HillshadeVertex), short2);
    if (const auto& texture = attributes->set(1, -1, short2, 0))
        texture->setSharedRawData(vertices, 4, 0, sizeof(HillshadeVertex), short2);
    return attributes;
}

}  // namespace

// Pairs each animated member with its declared value. A new animated property needs a line here
// and one in evaluate.
template <typename Self, typename Visit>
void RenderHillshadeLayer::visitPaint(Self& self, Visit&& visit) {
    const auto& paint = hillshadeImpl(self.baseImpl).paint;
    visit(self.accentColor, paint.hillshadeAccentColor);
    visit(self.exaggeration, paint.hillshadeExaggeration);
    visit(self.highlightColor, paint.hillshadeHighlightColor);
    visit(self.illuminationAnchor, paint.hillshadeIlluminationAnchor);
    visit(self.illuminationDirection, paint.hillshadeIlluminationDirection);
    visit(self.shadowColor, paint.hillshadeShadowColor);
}

RenderHillshadeLayer::RenderHillshadeLayer(Immutable<style::Layer::Impl> impl) : PaintedRenderLayer(impl) {
    // Has to wait for this constructor's body, since the animated members are not yet constructed
    // while the base constructor runs.
    startPaint();
}

RenderHillshadeLayer::~RenderHillshadeLayer() = default;

// Resolves the paint values to plain values for this moment; none of them depends on a feature, so
// no data-driven evaluator is needed. The value given to each evaluator is the default, for
// instance 335 for the illumination direction.
void RenderHillshadeLayer::evaluate(const style::PropertyEvaluationParameters& parameters) {
    const auto now = parameters.now;
    style::HillshadeEvaluatedPaint paint;
    paint.hillshadeAccentColor =
        accentColor.evaluate(style::PropertyEvaluator<Color>(parameters, Color{0, 0, 0, 1}), now);
    paint.hillshadeExaggeration = exaggeration.evaluate(style::PropertyEvaluator<float>(parameters, 0.5f), now);
    paint.hillshadeHighlightColor =
        highlightColor.evaluate(style::PropertyEvaluator<Color>(parameters, Color{1, 1, 1, 1}), now);
    paint.hillshadeIlluminationAnchor =
        illuminationAnchor.evaluate(style::PropertyEvaluator<style::HillshadeIlluminationAnchorType>(
                                        parameters, style::HillshadeIlluminationAnchorType::Viewport),
                                    now);
    paint.hillshadeIlluminationDirection =
        illuminationDirection.evaluate(style::PropertyEvaluator<float>(parameters, 335.0f), now);
    paint.hillshadeShadowColor =
        shadowColor.evaluate(style::PropertyEvaluator<Color>(parameters, Color{0, 0, 0, 1}), now);

    // An exaggeration of 0 yields an empty mask, and update then stops before it handles tiles.
    // The value is read before paint is moved away below.
    const RenderPass mask =
        paint.hillshadeExaggeration > 0 ? RenderPass::Translucent | RenderPass::Pass3D : RenderPass::None;
    auto next = std::make_shared<HillshadeLayerProperties>(heldImpl.current(baseImpl), std::move(paint));
    setEvaluation(std::move(next), mask);
    // The prepare drawables use a tweaker of their own, held by this class, so the new properties
    // are passed on here. setEvaluation has to run first, as it supplies evaluatedProperties.
    if (prepareLayerTweaker)
        prepareLayerTweaker->updateProperties(evaluatedProperties);
}

// Keeps the source's maximum zoom for the prepare drawables made in update. Without a source the
// last known value stays in place.
void RenderHillshadeLayer::prepare(const LayerPrepareParameters& parameters) {
    RenderLayer::prepare(parameters);
    if (parameters.source)
        maxzoom = parameters.source->getMaxZoom();
}

void RenderHillshadeLayer::onLayerChanged(const style::TransitionParameters& parameters,
                                          const std::shared_ptr<const style::Layer::Impl>& impl,
                                          UniqueChangeRequestVec& changes) {
    RenderLayer::onLayerChanged(parameters, impl, changes);
    // The next bucket to be prepared gets a new tweaker with the current layer id and properties.
    // Buckets that are already prepared are not set up again because of this.
    prepareLayerTweaker.reset();
}

// Queues a removal for each listed target and hands the request its pointer. The moved-from
// entries are then null, so the list has to be cleared before anything walks it again.
void RenderHillshadeLayer::removeRenderTargets(UniqueChangeRequestVec& changes) {
    for (auto& target : activeRenderTargets)
        changes.push_back(std::make_unique<RemoveRenderTargetRequest>(std::move(target)));
    activeRenderTargets.clear();
}

void RenderHillshadeLayer::onLayerRemoved(UniqueChangeRequestVec& changes) {
    // The base class queues its own changes first; the prepare targets are not part of layerGroup
    // and need requests of their own.
    RenderLayer::onLayerRemoved(changes);
    removeRenderTargets(changes);
}

void RenderHillshadeLayer::setWillRender(bool render, UniqueChangeRequestVec& changes) {
    RenderLayer::setWillRender(render, changes);
    // Prepared buckets keep their textures; only new buckets need a target in the scene.
    removeRenderTargets(changes);
}

// Goes through the tiles once. A bucket seen for the first time gets a target and a prepare
// drawable, and each tile with geometry then has its shading drawable updated in place or built.
// Missing tiles or shaders empty the layer, while a pass mask without Translucent leaves the
// existing drawables as they are.
void RenderHillshadeLayer::update(gfx::ShaderRegistry& shaders, gfx::Context& context, const TransformState&,
                                  const std::shared_ptr<UpdateParameters>&, const RenderTree&,
                                  UniqueChangeRequestVec& changes) {
    if (!renderTiles || renderTiles->empty()) {
        clearAllDrawables();
        return;
    }
    auto* tileGroup = tileLayerGroup(context, changes, &makeLayerTweaker<HillshadeLayerTweaker>);
    if (!tileGroup)
        return;
    auto& group = *tileGroup;
    // The lookup is repeated on later updates until it succeeds, after which the shader is kept.
    if (!hillshadePrepareShader)
        hillshadePrepareShader = context.findGroupShader(shaders, prepareShaderName);
    if (!hillshadeShader)
        hillshadeShader = context.findGroupShader(shaders, shadeShaderName);
    // Neither step is of use without the other, so both shaders are required.
    if (!hillshadePrepareShader || !hillshadeShader) {
        clearAllDrawables();
        return;
    }
    if (!contains(passes, RenderPass::Translucent))
        return;

    // Done before the loop, which sees current tiles alone and cannot notice those that have left.
    removeDepartedDrawables(*this, group, RenderPass::Translucent);

    // One quad over the tile's extent, with texture positions equal to the positions: the corner
    // at 8192, 8192 also samples at 8192, 8192. It is made once and shared by the prepare
    // drawables and by unmasked tiles.
    if (!tileQuadVertices) {
        tileQuadVertices = std::make_shared<HillshadeVertexVector>();
        tileQuadVertices->emplaceBack(HillshadeVertex{0, 0, 0, 0});
        tileQuadVertices->emplaceBack(HillshadeVertex{8192, 0, 8192, 0});
        tileQuadVertices->emplaceBack(HillshadeVertex{0, 8192, 0, 8192});
        tileQuadVertices->emplaceBack(HillshadeVertex{8192, 8192, 8192, 8192});
    }
    auto quadIndices = std::make_shared<gfx::IndexVector>();
    // Triangles 0, 1, 2 and 1, 2, 3 cover the square and share its diagonal.
    quadIndices->appendTriangle(0, 1, 2);
    quadIndices->appendTriangle(1, 2, 3);
    // A single segment with 4 vertices and 6 indices, matching the quad above; it has to change
    // together with the vertices and triangles.
    const DrawSegmentList quadSegments{{0, 0, 4, 6, 0.0f}};
    // Made when the first unprepared bucket turns up, so an update without new buckets does not
    // build it.
    std::shared_ptr<gfx::VertexAttributeArray> quadArray;
    // One builder serves all tiles of this update. The shader and the blending and culling modes
    // are set once, and the attributes, segments and texture are replaced for each tile.
    std::unique_ptr<gfx::DrawableBuilder> shadeBuilder;

    for (const TileDrawItem* tile : *renderTiles) {
        const OverscaledTileID& id = tile->getOverscaledTileID();
        // Raster-dem tiles hold one bucket for every layer and no per-layer render data.
        auto* bucket = dynamic_cast<HillshadeBucket*>(tile->getBucket(*baseImpl));
        if (!bucket || !bucket->hasGeometry()) {
            clearTileDrawables(RenderPass::Translucent, id);
            continue;
        }
        followTileBucket(RenderPass::Translucent, id, bucket->bucketId);

        const ElevationData& dem = bucket->elevationData();
        // Runs once for a bucket, however many updates see it. The flag is on the bucket and not
        // on the layer, so it survives while tiles come and go.
        if (!bucket->prepared) {
            const auto side = std::uint32_t(dem.side);
            // The target is square with the elevation data's side, so a side of 256 gives a target
            // of 256 by 256 pixels, independent of the viewport and the map's zoom.
            auto target =
                std::make_shared<RenderTarget>(context, side, side, gfx::TextureChannelDataType::UnsignedByte);
            // The bucket shares ownership of the target, so the texture remains after a removal
            // request has taken the target out of the scene.
            bucket->renderTarget = target;
            bucket->prepared = true;
            changes.push_back(std::make_unique<AddRenderTargetRequest>(target));
            activeRenderTargets.push_back(target);

            auto prepareGroup = makeTileLayerGroup(context, 0, 1, layerId());
            if (!prepareGroup)
                return;
            target->addLayerGroup(prepareGroup, true);
            if (!prepareLayerTweaker)
                prepareLayerTweaker = std::make_shared<HillshadePrepareLayerTweaker>(layerId(), evaluatedProperties);
            prepareGroup->attachTweaker(prepareLayerTweaker);

            // The prepare step draws the full quad even for a masked tile. The texture then covers
            // the whole tile, and a later change of mask needs no second preparation.
            if (!quadArray)
                quadArray = quadAttributes(context, tileQuadVertices);
            auto builder = context.makeDrawableBuilder("hillshadePrepare");
            builder->setShader(hillshadePrepareShader);
            // Blending is off because the output is data for the next step; mixing it with the
            // target's earlier content would alter the values.
            builder->setColorMode(gfx::ColorMode::unblended());
            builder->setDepthType(0);
            builder->setCullFaceMode({});
            builder->setRenderPass(translucent);
            builder->setVertexAttributes(quadArray);
            builder->setRawVertices({}, 4, short2);
            builder->setSegments(gfx::DrawMode{}, quadIndices, quadSegments.data(), quadSegments.size());
            auto demTexture = context.makeTexture();
            // Clamping stops samples at a tile's edge from wrapping round to the heights on the
            // opposite side.
            demTexture->setSamplerConfiguration(
                {gfx::TextureFilterType::Linear, gfx::TextureWrapType::Clamp, gfx::TextureWrapType::Clamp});
            demTexture->setImage(dem.image);
            builder->setTexture(demTexture, 0);
            builder->flush(context);
            for (auto& drawable : builder->takeDrawables()) {
                drawable->setTileID(id);
                drawable->setLayerTweaker(prepareLayerTweaker);
                // The row pitch and encoding come from this tile's elevation data, so they travel
                // with the drawable; the tweaker is shared by the prepare groups and cannot hold
                // one tile's values.
                drawable->setData(std::make_unique<HillshadePrepareDrawableData>(
                    dem.rowPitch, static_cast<std::uint8_t>(dem.encoding), maxzoom));
                prepareGroup->addDrawable(RenderPass::Translucent, id, std::move(drawable));
                ++addedDrawableCount;
            }
        }
        // Taken on each update, also for buckets prepared earlier. Without a target the texture is
        // null.
        const auto texture = bucket->renderTarget ? bucket->renderTarget->getTexture() : nullptr;

        // An unmasked tile draws the shared quad; a masked one its own quads.
        const bool whole =
            bucket->sharedVertices->empty() || bucket->sharedIndices->elements() == 0 || bucket->segments.empty();
        const auto& vertices = whole ? tileQuadVertices : bucket->sharedVertices;
        const auto indices = whole ? quadIndices : bucket->sharedIndices;
        const DrawSegmentList& segments = whole ? quadSegments : bucket->segments;
        // Built anew for each tile because the vertices may have switched between the shared quad
        // and the bucket's own since the last update.
        const auto attributes = quadAttributes(context, vertices);

        if (group.countDrawables(RenderPass::Translucent, id) != 0) {
            bool updated = false;
            // The drawables are taken out, changed and put back, so the loop runs over the
            // returned list and not over the group it is adding to. Those with another tweaker are
            // put back unchanged.
            for (auto& drawable : group.removeDrawables(RenderPass::Translucent, id)) {
                if (drawable->getLayerTweaker() == layerTweaker) {
                    drawable->updateVertexAttributes(attributes, vertices->elements(), gfx::DrawMode{}, indices,
                                                     segments.data(), segments.size());
                    drawable->setTexture(texture, 0);
                    updated = true;
                }
                group.addDrawable(RenderPass::Translucent, id, std::move(drawable));
            }
            // If at least one drawable carried the current tweaker, the tile is finished. If none
            // did, as after the layer has been given a new tweaker, all are cleared and built
            // again below. One old drawable thus goes back into the group, leaves updated false
            // and is removed through clearTileDrawables.
            if (updated)
                continue;
            clearTileDrawables(RenderPass::Translucent, id);
        }

        if (!shadeBuilder) {
            shadeBuilder = context.makeDrawableBuilder("hillshade");
            shadeBuilder->setShader(hillshadeShader);
            shadeBuilder->setDepthType(0);
            shadeBuilder->setColorMode(gfx::ColorMode::alphaBlended());
            shadeBuilder->setCullFaceMode({});
            shadeBuilder->setRenderPass(translucent);
        }
        // These three calls must use the same vertices, indices and segments chosen above, and
        // they overwrite what the previous tile left in the builder.
        shadeBuilder->setVertexAttributes(attributes);
        shadeBuilder->setRawVertices({}, vertices->elements(), short2);
        shadeBuilder->setSegments(gfx::DrawMode{}, indices, segments.data(), segments.size());
        shadeBuilder->setTexture(texture, 0);
        shadeBuilder->flush(context);
        // Taking the drawables empties the builder's result before the next tile uses it, and each
        // one gets its tile id and tweaker before it enters the group. The tweaker set here is
        // what the update branch above compares with next time.
        for (auto& drawable : shadeBuilder->takeDrawables()) {
            drawable->setTileID(id);
            drawable->setLayerTweaker(layerTweaker);
            group.addDrawable(RenderPass::Translucent, id, std::move(drawable));
            ++addedDrawableCount;
        }
    }
}

// Placed after visitPaint, whose template definition has to be visible when the base class's
// members are instantiated.
template class PaintedRenderLayer<RenderHillshadeLayer, style::HillshadeLayer::Impl, style::HillshadeLayerProperties>;

}  // namespace vdr
