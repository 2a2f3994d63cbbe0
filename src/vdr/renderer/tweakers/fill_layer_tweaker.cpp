/*
 * Refreshes the uniform blocks of a fill layer's drawables. Values that are constant across the
 * layer go into one buffer that the tweaker keeps and hands to the group; it is uploaded again
 * only after a property change. Then the drawables get blocks of their own, since their matrices
 * and zoom factors follow the camera. The kind of a drawable decides which block goes into slot 1
 * and whether slot 3 is filled with pattern data as well.
 */
#include <vdr/renderer/tweakers/fill_layer_tweaker.hpp>

#include <vdr/gfx/context.hpp>
#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/texture2d.hpp>
#include <vdr/gfx/uniform_buffer_array.hpp>
#include <vdr/renderer/buckets/fill_bucket.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/renderer/layer_group_base.hpp>
#include <vdr/renderer/tile_draw_item.hpp>
#include <vdr/renderer/tweakers/tweaker_support.hpp>
#include <vdr/style/image_position.hpp>
#include <vdr/style/layers/generated/fill_layer_properties.hpp>

namespace vdr {

void FillLayerTweaker::execute(LayerGroupBase& group, const FrameDrawContext& frame) {
    // Leaving here keeps propertiesChanged set, so a change made while the group is empty is still
    // uploaded once drawables arrive.
    if (group.getDrawableCount() == 0 || !evaluatedProperties)
        return;
    const auto& properties = static_cast<const style::FillLayerProperties&>(*evaluatedProperties);
    const auto& paint = properties.evaluated;
    const auto& crossfade = properties.crossfade;
    auto& context = frame.context;

    // The null test covers the first run. The crossfade values share this block, so a new fade
    // step reaches it only when propertiesChanged is set.
    if (!evaluatedPropsUniformBuffer || propertiesChanged) {
        // A property that varies by feature has no constant, so the fallback only fills its place
        // in the block: opaque black for the fill, transparent black for the outline, 1 for the
        // opacity.
        const FillEvaluatedPropsUBO block{toArray(paint.fillColor.constantOr(Color{0, 0, 0, 1})),
                                          toArray(paint.fillOutlineColor.constantOr(Color{0, 0, 0, 0})),
                                          paint.fillOpacity.constantOr(1),
                                          crossfade.t,
                                          crossfade.fromScale,
                                          crossfade.toScale};
        context.storeUniformBuffer(evaluatedPropsUniformBuffer, &block, sizeof(block));
        propertiesChanged = false;
    }
    group.getUniformBuffers().set(4, evaluatedPropsUniformBuffer);

    const auto zoom = static_cast<float>(frame.state.getZoom());
    const auto integerZoom = frame.state.getIntegerZoom();
    const bool viewportAnchor = paint.fillTranslateAnchor == style::TranslateAnchorType::Viewport;
    // Null means the pattern varies by feature; from and to then stay empty for every drawable.
    const auto* pattern = paint.fillPattern.isConstant() ? &paint.fillPattern.constantOr({}) : nullptr;

    visitDrawables(group, [&](gfx::Drawable& drawable) {
        const auto* binders = drawable.getPaintValueBinders<FillBinders>();
        const TileDrawItem* renderTile = drawable.getRenderTile();
        // The pointers and the tile id are used without further tests below, so a drawable that
        // lacks one is skipped and its blocks are left as they were.
        if (!checkTweakDrawable(drawable) || !drawable.getTileID() || !binders || !renderTile)
            return;
        const OverscaledTileID& tile = *drawable.getTileID();

        std::optional<ImagePosition> from;
        std::optional<ImagePosition> to;
        if (pattern && !pattern->to.empty()) {
            from = renderTile->getPattern(pattern->from.id());
            to = renderTile->getPattern(pattern->to.id());
        }
        for (PaintValueBinderBase* binder : binders->all()) {
            if (binder)
                binder->setPatternParameters(from, to, crossfade);
        }

        const auto matrix =
            toFloatMatrix(getTileMatrix(tile, frame, paint.fillTranslate, viewportAnchor, false, false, drawable));
        std::array<float, 2> textureSize{0, 0};
        if (const auto& texture = drawable.getTexture(0)) {
            const Size size = texture->getSize();
            textureSize = {float(size.width), float(size.height)};
        }
        auto& uniforms = drawable.mutableUniformBuffers();
        const float opacityT = binderFactor(binders->fillOpacity.get(), zoom);

        switch (static_cast<FillDrawableKind>(drawable.getKind())) {
            case FillDrawableKind::Fill: {
                const FillDrawableUBO block{matrix, binderFactor(binders->fillColor.get(), zoom), opacityT, 0, 0};
                uniforms.createOrUpdate(1, block, context);
                break;
            }
            case FillDrawableKind::FillPattern:
            case FillDrawableKind::OutlinePattern: {
                const auto coords = patternPixelCoords(tile, integerZoom);
                // Inverted tile units per pixel, that is pixels per tile unit: 16 units per pixel
                // would give 0.0625. The integer zoom keeps the pattern's scale fixed while the
                // camera moves within one zoom level.
                const float tileRatio = float(1.0 / pixelsToTileUnits(integerZoom, tile.canonical.z));
                const float patternT = binderFactor(binders->fillPattern.get(), zoom);
                // Both images share the fillPattern binder, so the same factor is passed twice.
                const FillPatternDrawableUBO block{matrix,   coords.upper, coords.lower, tileRatio,
                                                   patternT, patternT,     opacityT};
                uniforms.createOrUpdate(1, block, context);
                const FillPatternTilePropsUBO tileBlock{patternRectangle(from), patternRectangle(to), textureSize, 0,
                                                        0};
                uniforms.createOrUpdate(3, tileBlock, context);
                break;
            }
            case FillDrawableKind::Outline: {
                const FillOutlineDrawableUBO block{matrix, binderFactor(binders->fillOutlineColor.get(), zoom),
                                                   opacityT, 0, 0};
                uniforms.createOrUpdate(1, block, context);
                break;
            }
            case FillDrawableKind::OutlineTriangulated: {
                // Here the ratio takes the fractional zoom, unlike the pattern's tileRatio, so it
                // follows every small zoom step.
                const FillOutlineTriangulatedDrawableUBO block{
                    matrix, float(1.0 / pixelsToTileUnits(zoom, tile.canonical.z)), 0, 0, 0};
                uniforms.createOrUpdate(1, block, context);
                break;
            }
            default:
                break;
        }
    });
}

}  // namespace vdr
