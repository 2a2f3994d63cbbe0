/*
 * Covers the view with a colour or a repeated pattern, one tile square at a time. The transition
 * step moves the animated properties towards the Impl's paint, and evaluate() turns them into a
 * snapshot with a pass mask. prepare() brings the snapshot's pattern images into the atlas, and
 * update() adds and removes tile drawables to match the camera's cover. Both read the snapshot, so
 * a change of paint reaches them only after the next evaluate(). No colour is written into a
 * drawable here; each one gets the tile geometry, a shader and the layer's tweaker.
 */
#include <vdr/renderer/layers/render_background_layer.hpp>

#include <vdr/gfx/context.hpp>
#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/drawable_builder.hpp>
#include <vdr/gfx/index_vector.hpp>
#include <vdr/gfx/segment.hpp>
#include <vdr/gfx/vertex_vector.hpp>
#include <vdr/renderer/fill_pattern_atlas.hpp>
#include <vdr/renderer/layers/crossfade.hpp>
#include <vdr/renderer/layers/paint_attributes.hpp>
#include <vdr/renderer/layers/transition_step.hpp>
#include <vdr/renderer/shared_draw_resources.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/renderer/tweakers/background_layer_tweaker.hpp>
#include <vdr/renderer/update_parameters.hpp>
#include <vdr/style/cross_faded_property_evaluator.hpp>
#include <vdr/style/image.hpp>
#include <vdr/style/layers/generated/background_layer_properties.hpp>
#include <vdr/style/renderer_image_store.hpp>
#include <vdr/util/tile_cover.hpp>
#include <vdr/util/transform_state.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace vdr {

namespace {

using style::BackgroundLayer;
using style::BackgroundLayerProperties;

const BackgroundLayer::Impl& backgroundImpl(const std::shared_ptr<const style::Layer::Impl>& impl) {
    return static_cast<const BackgroundLayer::Impl&>(*impl);
}

std::uint32_t dependencies(const BackgroundLayer::Impl& impl) {
    return impl.expressionDependencies();
}

}  // namespace

// Self is deduced as const or not, which lets isTransitioning() share this list with the
// constructor and transition(). A property missing here would neither start at its declared value
// nor move towards a new one.
template <typename Self, typename Visit>
void RenderBackgroundLayer::visitPaint(Self& self, Visit&& visit) {
    const auto& paint = backgroundImpl(self.baseImpl).paint;
    visit(self.color, paint.backgroundColor);
    visit(self.opacity, paint.backgroundOpacity);
    visit(self.pattern, paint.backgroundPattern);
}

RenderBackgroundLayer::RenderBackgroundLayer(Immutable<style::Layer::Impl> impl)
    : RenderLayer(std::make_shared<BackgroundLayerProperties>(staticImmutableCast<BackgroundLayer::Impl>(impl))),
      heldImpl(impl) {
    // Has to run in the body, when the animated members that visitPaint touches have been
    // constructed.
    visitPaint(*this, startAtDeclared);
    propertyDependencies = dependencies(backgroundImpl(baseImpl));
}

RenderBackgroundLayer::~RenderBackgroundLayer() = default;

const BackgroundLayerProperties& RenderBackgroundLayer::properties() const {
    return static_cast<const BackgroundLayerProperties&>(*evaluatedProperties);
}

void RenderBackgroundLayer::transition(const style::TransitionParameters& parameters) {
    visitPaint(*this, transitionStep(parameters));
    propertyDependencies = dependencies(backgroundImpl(baseImpl));
}

void RenderBackgroundLayer::evaluate(const style::PropertyEvaluationParameters& parameters) {
    style::BackgroundEvaluatedPaint paint;
    paint.backgroundColor =
        color.evaluate(style::PropertyEvaluator<Color>(parameters, Color{0, 0, 0, 1}), parameters.now);
    paint.backgroundOpacity = opacity.evaluate(style::PropertyEvaluator<float>(parameters, 1.0f), parameters.now);
    // Image names do not blend: a transition shows the new one at once.
    paint.backgroundPattern =
        pattern.evaluate(style::CrossFadedPropertyEvaluator<style::ResolvedImage>(parameters, style::ResolvedImage("")),
                         parameters.now, [](const auto&, const auto& b, float) { return b; });

    // An opacity of 0 leaves the mask at None. Opacity 1 with a colour alpha of 1 and no pattern
    // gives both passes; the same opacity with an alpha of 0.5 gives the translucent pass alone.
    RenderPass mask = RenderPass::None;
    if (paint.backgroundOpacity > 0) {
        // The pattern test asks whether a value is set at all, not which image came out, so a
        // pattern that evaluates to an empty name still counts as translucent. update() repeats
        // this test and has to agree with it.
        const bool translucent =
            paint.backgroundOpacity < 1 || !pattern.getValue().isUndefined() || paint.backgroundColor.a < 1;
        mask = translucent ? RenderPass::Translucent : (RenderPass::Opaque | RenderPass::Translucent);
    }
    // The paint is moved from here, so the mask must be worked out before this.
    auto next = std::make_shared<BackgroundLayerProperties>(heldImpl.current(baseImpl), crossfadeFor(parameters),
                                                            std::move(paint));
    setEvaluation(std::move(next), mask);
}

bool RenderBackgroundLayer::isTransitioning() const {
    TransitionFinder finder;
    visitPaint(*this, finder);
    return finder.found;
}

bool RenderBackgroundLayer::isCrossfading() const {
    // The fade counts as finished at exactly 1; a value such as 0.5 means that both images are
    // still in use.
    return properties().crossfade.t != 1.0f;
}

void RenderBackgroundLayer::prepare(const LayerPrepareParameters& parameters) {
    const auto& images = properties().evaluated.backgroundPattern;
    // An empty target image means the plain colour is drawn, so there is nothing to load.
    if (images.to.empty() || !parameters.fillPatternAtlas)
        return;
    for (const auto* name : {&images.from.id(), &images.to.id()}) {
        // An image already in the atlas is skipped, so when both names are the same the second
        // round adds nothing. A name the store does not have is passed over and looked up again at
        // the next call.
        if (parameters.fillPatternAtlas->getPattern(*name) || !parameters.imageStore)
            continue;
        if (const auto image = parameters.imageStore->getSharedImage(*name))
            parameters.fillPatternAtlas->addPattern(*image->baseImpl());
    }
}

std::optional<Color> RenderBackgroundLayer::solidBackgroundColor() const {
    const auto& paint = properties().evaluated;
    // With a pattern or without any opacity there is no single colour that stands for the layer.
    if (!paint.backgroundPattern.from.empty() || paint.backgroundOpacity <= 0)
        return std::nullopt;
    const float o = paint.backgroundOpacity;
    const Color& c = paint.backgroundColor;
    // Opacity scales alpha and the colour channels alike: 1, 0, 0, 1 at opacity 0.5 becomes 0.5,
    // 0, 0, 0.5.
    return Color{c.r * o, c.g * o, c.b * o, c.a * o};
}

void RenderBackgroundLayer::update(gfx::ShaderRegistry& shaders, gfx::Context& context, const TransformState& state,
                                   const std::shared_ptr<UpdateParameters>& updateParameters, const RenderTree&,
                                   UniqueChangeRequestVec& changes) {
    util::TileCoverParameters cover{state};
    // Without update parameters the cover keeps its own default level-of-detail values.
    if (updateParameters) {
        cover.tileLodMinRadius = updateParameters->tileLodParameters[0];
        cover.tileLodScale = updateParameters->tileLodParameters[1];
        cover.tileLodPitchThreshold = updateParameters->tileLodParameters[2];
    }
    const std::vector<OverscaledTileID> tiles = util::coveringTiles(cover, state.getIntegerZoom());
    const auto& paint = properties().evaluated;
    if (tiles.empty() || paint.backgroundOpacity <= 0) {
        clearAllDrawables();
        return;
    }
    // The same test as in evaluate(): if the two differed, drawables would be filed under another
    // pass than the mask names.
    const bool translucent =
        paint.backgroundOpacity < 1 || !pattern.getValue().isUndefined() || paint.backgroundColor.a < 1;
    const RenderPass drawPass = translucent ? RenderPass::Translucent : (RenderPass::Opaque | RenderPass::Translucent);

    auto* tileGroup = tileLayerGroup(context, changes, &makeLayerTweaker<BackgroundLayerTweaker>);
    if (!tileGroup)
        return;
    auto& group = *tileGroup;

    const bool drawsPattern = !paint.backgroundPattern.to.empty();
    // A reference to the member, so the lookup below fills the cache for this kind of drawing and
    // is repeated only while that member is null.
    auto& shader = drawsPattern ? backgroundPatternShader : backgroundShader;
    if (!shader)
        shader = context.findGroupShader(shaders, drawsPattern ? "BackgroundPatternShader" : "BackgroundShader");
    if (!shader) {
        clearAllDrawables();
        return;
    }

    // Departed tiles lose their drawables; whichever pass they were built for. So do drawables built for the
    // other pass: an opacity or alpha that crossed 1 (by a change, a transition or a zoom curve) would keep
    // them unblended in the opaque pass, hiding the layers below.
    std::set<std::pair<std::uint8_t, OverscaledTileID>> departed;
    // The whole pass mask is compared, not a shared bit: a drawable built for both passes departs
    // when the layer becomes translucent only, although it was drawn in that pass too. The set
    // folds several drawables of one tile and pass into one removal.
    group.visitDrawables([&](gfx::Drawable& drawable) {
        const auto& id = drawable.getTileID();
        if (id && (std::find(tiles.begin(), tiles.end(), *id) == tiles.end() ||
                   drawable.getRenderPass() != static_cast<std::uint8_t>(drawPass)))
            departed.emplace(drawable.getRenderPass(), *id);
    });
    // Removal waits until the visit is over, so the group does not change while it is being
    // walked.
    for (const auto& [pass, id] : departed)
        group.removeDrawables(static_cast<RenderPass>(pass), id);

    // Fresh copies of the shared tile square.
    const gfx::VertexVector2S vertices = SharedDrawResources::tileVertices();
    const gfx::IndexVector indices = SharedDrawResources::quadTriangleIndices();
    const gfx::SegmentVector segments = SharedDrawResources::tileTriangleSegments();
    std::unique_ptr<gfx::DrawableBuilder> builder;
    for (const OverscaledTileID& id : tiles) {
        // A tile that already has drawables in this pass keeps them, so an unchanged cover builds
        // nothing.
        if (group.countDrawables(drawPass, id) != 0)
            continue;
        // Made at the first tile that needs it and reused for the rest, since the pass, shader and
        // blending are the same for all tiles of one update.
        if (!builder) {
            builder = context.makeDrawableBuilder("background");
            builder->setRenderPass(static_cast<std::uint8_t>(drawPass));
            builder->setShader(shader);
            builder->setDepthType(1);
            // Blending can be left out only when opacity and alpha are both full and no pattern is
            // set, which is the case that includes the opaque pass.
            builder->setColorMode(drawPass == RenderPass::Translucent ? gfx::ColorMode::alphaBlended()
                                                                      : gfx::ColorMode::unblended());
        }
        const auto* raw = static_cast<const std::uint8_t*>(vertices.getRawData());
        // The range is counted in bytes, vertex size times vertex count: four vertices of 4 bytes
        // would give 16. Each tile gets its own copy.
        builder->setRawVertices(std::vector<std::uint8_t>(raw, raw + vertices.getRawSize() * vertices.getRawCount()),
                                vertices.getRawCount(), short2);
        builder->setSegmentsFromIndexVector({}, indices.vector(), segments.data(), segments.size());
        builder->flush(context);
        for (auto& drawable : builder->takeDrawables()) {
            // The departed test of the next update reads this ID; a drawable without one would be
            // passed over there.
            drawable->setTileID(id);
            drawable->setLayerTweaker(layerTweaker);
            group.addDrawable(drawPass, id, std::move(drawable));
            ++addedDrawableCount;
        }
    }
}

}  // namespace vdr
