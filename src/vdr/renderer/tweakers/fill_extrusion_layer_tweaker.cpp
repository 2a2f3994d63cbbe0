/*
 * Prepares the uniforms for extruded fills. Paint, light and crossfade values go into one block in
 * the group's slot 4, rewritten on each call that has drawables and evaluated properties. Each
 * drawable then gets its matrix, pattern origin and zoom factors in slot 1, and its pattern
 * rectangles and texture size in slot 3. Pattern images are looked up through the drawable's
 * render tile, so a drawable without one is skipped.
 */
#include <vdr/renderer/tweakers/fill_extrusion_layer_tweaker.hpp>

#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/texture2d.hpp>
#include <vdr/gfx/uniform_buffer_array.hpp>
#include <vdr/renderer/buckets/fill_extrusion_bucket.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/renderer/layer_group_base.hpp>
#include <vdr/renderer/render_light.hpp>
#include <vdr/renderer/tile_draw_item.hpp>
#include <vdr/renderer/tweakers/tweaker_support.hpp>
#include <vdr/style/image_position.hpp>
#include <vdr/style/layers/generated/fill_extrusion_layer_properties.hpp>

#include <cmath>

namespace vdr {

void FillExtrusionLayerTweaker::execute(LayerGroupBase& group, const FrameDrawContext& frame) {
    if (group.getDrawableCount() == 0 || !evaluatedProperties)
        return;
    const auto& properties = static_cast<const style::FillExtrusionLayerProperties&>(*evaluatedProperties);
    const auto& paint = properties.evaluated;
    const auto& crossfade = properties.crossfade;
    auto& context = frame.context;

    // With no evaluated light in the frame, colour, direction and intensity stay zero, so the
    // block never holds unset values.
    std::array<float, 3> lightColor{0, 0, 0};
    std::array<float, 3> lightPosition{0, 0, 0};
    float lightIntensity = 0;
    if (frame.evaluatedLight) {
        lightColor = frame.evaluatedLight->colorRGB();
        lightPosition = frame.evaluatedLight->direction(frame.state);
        lightIntensity = frame.evaluatedLight->getIntensity();
    }
    // Filled by position, so the order has to follow the struct. The lone 0 after the light colour
    // is the padding between the two three-float vectors, and the last 0 pads the end.
    const FillExtrusionPropsUBO block{toArray(paint.fillExtrusionColor.constantOr(Color{0, 0, 0, 1})),
                                      lightColor,
                                      0,
                                      lightPosition,
                                      paint.fillExtrusionBase.constantOr(0),
                                      paint.fillExtrusionHeight.constantOr(0),
                                      lightIntensity,
                                      paint.fillExtrusionVerticalGradient ? 1.0f : 0.0f,
                                      paint.fillExtrusionOpacity,
                                      crossfade.t,
                                      crossfade.fromScale,
                                      crossfade.toScale,
                                      0};
    group.getUniformBuffers().createOrUpdate(4, block, context);
    propertiesChanged = false;

    const auto zoom = static_cast<float>(frame.state.getZoom());
    const auto integerZoom = frame.state.getIntegerZoom();
    const bool viewportAnchor = paint.fillExtrusionTranslateAnchor == style::TranslateAnchorType::Viewport;
    // Null means that the pattern is data-driven, in which case no layer-wide images are looked up
    // and from and to stay empty below.
    const auto* pattern =
        paint.fillExtrusionPattern.isConstant() ? &paint.fillExtrusionPattern.constantOr({}) : nullptr;

    visitDrawables(group, [&](gfx::Drawable& drawable) {
        const auto* binders = drawable.getPaintValueBinders<FillExtrusionPaintBinders>();
        const TileDrawItem* renderTile = drawable.getRenderTile();
        if (!checkTweakDrawable(drawable) || !drawable.getTileID() || !binders || !renderTile)
            return;
        const OverscaledTileID& tile = *drawable.getTileID();
        // The true after the anchor asks for the near-clipped projection, unlike the flat
        // background and circle layers, which pass false there.
        const auto matrix = toFloatMatrix(
            getTileMatrix(tile, frame, paint.fillExtrusionTranslate, viewportAnchor, true, false, drawable));

        std::optional<ImagePosition> from;
        std::optional<ImagePosition> to;
        if (pattern && !pattern->to.empty()) {
            from = renderTile->getPattern(pattern->from.id());
            to = renderTile->getPattern(pattern->to.id());
        }
        // The binders are also called when from and to are empty, so the images of an earlier
        // frame are not left in place after a pattern goes away.
        if (drawable.getKind() != 0) {
            for (PaintValueBinderBase* binder : binders->all()) {
                if (binder)
                    binder->setPatternParameters(from, to, crossfade);
            }
        }

        // The pattern origin here uses the whole pixels of the tile at the integer zoom.
        const double z = tile.canonical.z;
        // The size of the tile in whole pixels at the integer zoom: a zoom 14 tile seen at integer
        // zoom 15 gives 512 * 2 = 1024.
        const auto s = static_cast<std::int64_t>(std::floor(512.0 * std::exp2(double(integerZoom) - z)));
        const auto tiles = static_cast<std::int64_t>(std::exp2(z));
        // The wrap moves the tile by whole worlds, so px is negative to the left of the main one.
        // The sums use 64 bits because a world at high zoom is more pixels wide than 32 bits can
        // count.
        const std::int64_t px = (std::int64_t(tile.canonical.x) + std::int64_t(tile.wrap) * tiles) * s;
        const std::int64_t py = std::int64_t(tile.canonical.y) * s;
        const float patternT = binderFactor(binders->fillExtrusionPattern.get(), zoom);
        // A float holds whole numbers exactly only up to 2^24, so each pixel origin is sent as a
        // high part and a low 16-bit part. A px of 102400 becomes 1 and 36864, since 65536 + 36864
        // = 102400. Negative values also rebuild correctly: -1024 becomes -1 and 64512. The height
        // factor at zoom 14 is -16384 / 4096 = -4. One pattern factor fills both the from and to
        // fields.
        const FillExtrusionDrawableUBO drawableBlock{matrix,
                                                     {float(px >> 16), float(py >> 16)},
                                                     {float(px & 0xFFFF), float(py & 0xFFFF)},
                                                     float(-std::exp2(z) / 4096.0),
                                                     float(1.0 / pixelsToTileUnits(integerZoom, tile.canonical.z)),
                                                     binderFactor(binders->fillExtrusionBase.get(), zoom),
                                                     binderFactor(binders->fillExtrusionHeight.get(), zoom),
                                                     binderFactor(binders->fillExtrusionColor.get(), zoom),
                                                     patternT,
                                                     patternT,
                                                     0};
        // The size stays 0 by 0 while no texture is bound in slot 0, so this has to be read after
        // the texture is set for the frame's size to count.
        std::array<float, 2> textureSize{0, 0};
        if (const auto& texture = drawable.getTexture(0)) {
            const Size size = texture->getSize();
            textureSize = {float(size.width), float(size.height)};
        }
        // Unlike the background layer, a missing pattern image does not stop the drawable: the
        // empty optionals go on to patternRectangle and the blocks are still written.
        const FillExtrusionTilePropsUBO tileBlock{patternRectangle(from), patternRectangle(to), textureSize, 0, 0};
        auto& uniforms = drawable.mutableUniformBuffers();
        uniforms.createOrUpdate(1, drawableBlock, context);
        uniforms.createOrUpdate(3, tileBlock, context);
    });
}

}  // namespace vdr
