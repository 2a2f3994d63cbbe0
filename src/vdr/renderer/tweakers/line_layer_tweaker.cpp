/*
 * Computes the uniforms of line drawables for the current camera. Paint constants go into one
 * buffer for the group, rebuilt only after a property change. For each drawable the pattern
 * positions are passed to its binders, the matrix and zoom factors are worked out once, and the
 * kind then picks the block they are packed into. Patterned and dashed lines also get a second
 * block with texture data; the dashed ones derive it from the dash atlas, which can also give the
 * drawable its texture.
 */
#include <vdr/renderer/tweakers/line_layer_tweaker.hpp>

#include <vdr/gfx/context.hpp>
#include <vdr/gfx/texture2d.hpp>
#include <vdr/gfx/uniform_buffer.hpp>
#include <vdr/gfx/uniform_buffer_array.hpp>
#include <vdr/renderer/buckets/line_bucket.hpp>
#include <vdr/renderer/dash_pattern_atlas.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/renderer/tile_draw_item.hpp>
#include <vdr/renderer/tweakers/tweaker_support.hpp>
#include <vdr/style/layers/generated/line_layer_properties.hpp>
#include <vdr/util/logging.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace vdr {

namespace {

// A pattern image that was not found becomes a zero rectangle, so the block can be written either
// way.
std::array<float, 4> rectOf(const std::optional<ImagePosition>& position) {
    if (!position)
        return {0, 0, 0, 0};
    const PatternImageRect rect = patternImageRect(*position);
    return {float(rect[0]), float(rect[1]), float(rect[2]), float(rect[3])};
}

}  // namespace

LineLayerTweaker::~LineLayerTweaker() = default;

void LineLayerTweaker::execute(LayerGroupBase& group, const FrameDrawContext& frame) {
    // propertiesChanged is left set here, so the upload waits for the first run with drawables.
    if (group.getDrawableCount() == 0)
        return;
    const auto& properties = static_cast<const style::LineLayerProperties&>(*evaluatedProperties);
    const auto& paint = properties.evaluated;
    const CrossfadeParameters& crossfade = properties.crossfade;

    if (!evaluatedPropsUniformBuffer || propertiesChanged) {
        // The fallbacks stand in for properties that vary by feature. The last two zeros are
        // padding and belong to the 48 bytes that are copied.
        const Color color = paint.lineColor.constantOr(Color{0, 0, 0, 1});
        const LineEvaluatedPropsUBO block{{color.r, color.g, color.b, color.a},
                                          paint.lineBlur.constantOr(0),
                                          paint.lineOpacity.constantOr(1),
                                          paint.lineGapWidth.constantOr(0),
                                          paint.lineOffset.constantOr(0),
                                          paint.lineWidth.constantOr(1),
                                          paint.lineFloorwidth.constantOr(1),
                                          0,
                                          0};
        frame.context.storeUniformBuffer(evaluatedPropsUniformBuffer, &block, sizeof(block));
        propertiesChanged = false;
    }
    group.getUniformBuffers().set(evaluatedSlot, evaluatedPropsUniformBuffer);

    const float zoom = float(frame.state.getZoom());
    const double integerZoom = frame.state.getIntegerZoom();
    const bool anchorIsViewport = paint.lineTranslateAnchor == style::TranslateAnchorType::Viewport;
    // Null when the pattern varies by feature. The lookup further down is then skipped and the
    // binders receive empty positions.
    const style::CrossFaded<style::ResolvedImage>* pattern =
        paint.linePattern.isConstant() ? &paint.linePattern.constantOr({}) : nullptr;

    visitDrawables(group, [&](gfx::Drawable& drawable) {
        const auto* binders = drawable.getPaintValueBinders<LineBinders>();
        const TileDrawItem* tile = drawable.getRenderTile();
        if (!checkTweakDrawable(drawable) || !drawable.getTileID() || !drawable.getShader() || !binders || !tile)
            return;
        const OverscaledTileID& id = *drawable.getTileID();

        std::optional<ImagePosition> patternFrom;
        std::optional<ImagePosition> patternTo;
        if (pattern) {
            patternFrom = tile->getPattern(pattern->from.id());
            patternTo = tile->getPattern(pattern->to.id());
        }
        for (PaintValueBinderBase* binder : binders->all())
            if (binder)
                binder->setPatternParameters(patternFrom, patternTo, crossfade);

        const auto matrix =
            toFloats(getTileMatrix(id, frame, paint.lineTranslate, anchorIsViewport, false, false, drawable, false));
        // Pixels per tile unit at the exact zoom. It doubles with each zoom level: 0.0625 at one
        // level is 0.125 at the next.
        const float ratio = float(1.0 / pixelsToTileUnits(id, zoom));
        const float colorT = binderFactor(binders->lineColor.get(), zoom);
        const float blurT = binderFactor(binders->lineBlur.get(), zoom);
        const float opacityT = binderFactor(binders->lineOpacity.get(), zoom);
        const float gapwidthT = binderFactor(binders->lineGapWidth.get(), zoom);
        const float offsetT = binderFactor(binders->lineOffset.get(), zoom);
        const float widthT = binderFactor(binders->lineWidth.get(), zoom);
        // The floor width is the width at the integer zoom below: a width that depends on zoom and feature
        // data must be read there too, or its dashes stretch with the zoom inside a level.
        const float floorwidthT = binderFactor(binders->lineFloorwidth.get(), std::floor(zoom));
        auto& uniforms = drawable.mutableUniformBuffers();

        switch (drawable.getKind()) {
            case Simple: {
                const LineDrawableUBO block{matrix, ratio, colorT, blurT, opacityT, gapwidthT, offsetT, widthT, 0};
                uniforms.createOrUpdate(drawableSlot, block, frame.context);
                break;
            }
            case Gradient: {
                // This block has no colour factor; putting colorT in as for simple lines would
                // shift every later float by one place.
                const LineGradientDrawableUBO block{matrix, ratio, blurT, opacityT, gapwidthT, offsetT, widthT, 0, 0};
                uniforms.createOrUpdate(drawableSlot, block, frame.context);
                break;
            }
            case Pattern: {
                const float patternT = binderFactor(binders->linePattern.get(), zoom);
                // The offset comes before the gap width here, the reverse of the other kinds. All
                // of them are floats, so a swap would compile without a word.
                const LinePatternDrawableUBO block{matrix,    ratio,  blurT,    opacityT, offsetT,
                                                   gapwidthT, widthT, patternT, patternT};
                uniforms.createOrUpdate(drawableSlot, block, frame.context);
                // Taken at the integer zoom, so unlike ratio it holds still while the camera moves
                // within a level.
                const float integerRatio = float(1.0 / pixelsToTileUnits(id, integerZoom));
                const LinePatternTilePropsUBO tileProps{
                    rectOf(patternFrom),
                    rectOf(patternTo),
                    {frame.pixelRatio, integerRatio, crossfade.fromScale, crossfade.toScale},
                    textureSizeOf(drawable, 0),
                    crossfade.t,
                    0};
                uniforms.createOrUpdate(tilePropsSlot, tileProps, frame.context);
                break;
            }
            case SDF: {
                const auto* data = dynamic_cast<const LineDrawableData*>(drawable.getData());
                // The return ends only this drawable's visit. Without the cap style or the atlas
                // no dash can be looked up, and its blocks stay as they were.
                if (!data || !frame.dashPatternAtlas)
                    return;
                DashPatternEntry& entry = frame.dashPatternAtlas->getDashPattern(
                    paint.lineDasharray.from, paint.lineDasharray.to, data->roundCap ? 1u : 0u);
                // An occupied slot is left alone. An empty one is filled from the atlas entry, and
                // the drawable is switched off if the entry has no texture to offer.
                if (!drawable.getTexture(0)) {
                    drawable.setEnabled(bool(entry.getTexture()));
                    drawable.setTexture(entry.getTexture(), 0);
                }
                const float tileUnits = float(pixelsToTileUnits(id, integerZoom));
                // Lengths of the two dash patterns after crossfade scaling: a width of 4 on both
                // sides with fromScale 2 and toScale 1 gives 8 and 4.
                const float widthA = entry.from.width * crossfade.fromScale;
                const float widthB = entry.to.width * crossfade.toScale;
                // The first number of each scale pair is one over the pattern length in tile
                // units: a length of 8 at 16 units per pixel gives 1 / 128. The integer zoom in
                // tileUnits keeps it steady within a level.
                const LineSDFDrawableUBO block{matrix,
                                               {1.0f / (widthA * tileUnits), -entry.from.height / 2},
                                               {1.0f / (widthB * tileUnits), -entry.to.height / 2},
                                               entry.from.y,
                                               entry.to.y,
                                               ratio,
                                               colorT,
                                               blurT,
                                               opacityT,
                                               gapwidthT,
                                               offsetT,
                                               widthT,
                                               floorwidthT,
                                               0,
                                               0};
                uniforms.createOrUpdate(drawableSlot, block, frame.context);
                const float atlasWidth = float(entry.getSize().width);
                // The shorter pattern sets the gamma: atlas width 256, lengths 8 and 4 and pixel
                // ratio 1 give 256 / (4 * 256) / 2 = 0.125. A pixel ratio of 2 halves it.
                const LineSDFTilePropsUBO tileProps{
                    atlasWidth / (std::min(widthA, widthB) * 256.0f * frame.pixelRatio) / 2, crossfade.t, 0, 0};
                uniforms.createOrUpdate(tilePropsSlot, tileProps, frame.context);
                break;
            }
            // Reached once per drawable and run, so an unknown kind is logged again each time; its
            // blocks are not touched.
            default:
                Logger::record(LogSeverity::Error, LogEvent::General,
                               "LineLayerTweaker: unknown line type: " + std::to_string(drawable.getKind()));
                break;
        }
    });
}

}  // namespace vdr
