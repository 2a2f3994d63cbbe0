/*
 * Fills the shader uniforms of a symbol layer's drawables each time the layer group is executed.
 * Paint values shared by the whole layer go into one buffer that is rewritten only after a
 * property change and bound on the group. Each drawable then gets two blocks of its own, holding
 * its matrices, size and interpolation factors, and its halo flag and gamma scale. The bucket
 * supplies sizes and paint binders, the drawable's data supplies alignment and placement, and the
 * frame's transform state supplies zoom, pitch and camera distance.
 */
#include <vdr/renderer/tweakers/symbol_layer_tweaker.hpp>

#include <vdr/gfx/context.hpp>
#include <vdr/gfx/texture2d.hpp>
#include <vdr/gfx/uniform_buffer.hpp>
#include <vdr/gfx/uniform_buffer_array.hpp>
#include <vdr/layout/label_plane_projection.hpp>
#include <vdr/renderer/buckets/symbol_bucket.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/renderer/tweakers/tweaker_support.hpp>
#include <vdr/style/layers/generated/symbol_layer_properties.hpp>

#include <cmath>

namespace vdr {

namespace {

// Tile units straight to clip space, for layers drawn in the screen's own plane.
mat4 screenSpaceMatrix(const std::array<float, 2>& translate) {
    // The projection covers y from -8192 to 0, so tile y values of 0 to 8192 are first lowered by
    // 8192 to fall inside it. The layer's translate is added in the same 8192-unit space, without
    // any scaling by zoom.
    mat4 ortho;
    orthoMat4(ortho, 0, 8192, -8192, 0, 0, 1);
    mat4 lowered;
    translateMat4(lowered, ortho, 0, -8192, 0);
    mat4 out;
    translateMat4(out, lowered, translate[0], translate[1], 0);
    return out;
}

}  // namespace

SymbolLayerTweaker::~SymbolLayerTweaker() = default;

void SymbolLayerTweaker::execute(LayerGroupBase& group, const FrameDrawContext& frame) {
    // Returning here leaves propertiesChanged set, so a change that arrives while the group is
    // empty is still uploaded by a later call.
    if (group.getDrawableCount() == 0 || !evaluatedProperties)
        return;
    // The cast is unchecked: this tweaker must only be given the evaluated properties of a symbol
    // layer.
    const auto& properties = static_cast<const style::SymbolLayerProperties&>(*evaluatedProperties);
    const auto& paint = properties.evaluated;

    if (!evaluatedPropsUniformBuffer || propertiesChanged) {
        // The initialiser is positional and must follow the member order of
        // SymbolEvaluatedPropsUBO. The size assertion would not notice two swapped floats. A
        // property without a constant value contributes its fallback here, for example opaque
        // black for the text colour.
        const SymbolEvaluatedPropsUBO block{toArray(paint.textColor.constantOr(Color{0, 0, 0, 1})),
                                            toArray(paint.textHaloColor.constantOr(Color{0, 0, 0, 0})),
                                            paint.textOpacity.constantOr(1),
                                            paint.textHaloWidth.constantOr(0),
                                            paint.textHaloBlur.constantOr(0),
                                            0,
                                            toArray(paint.iconColor.constantOr(Color{0, 0, 0, 1})),
                                            toArray(paint.iconHaloColor.constantOr(Color{0, 0, 0, 0})),
                                            paint.iconOpacity.constantOr(1),
                                            paint.iconHaloWidth.constantOr(0),
                                            paint.iconHaloBlur.constantOr(0),
                                            0};
        frame.context.storeUniformBuffer(evaluatedPropsUniformBuffer, &block, sizeof(block));
        propertiesChanged = false;
    }
    // Bound on every run, not just after an upload, so the group holds the current buffer even
    // when nothing changed.
    group.getUniformBuffers().set(evaluatedSlot, evaluatedPropsUniformBuffer);

    const TransformState& state = frame.state;
    const float zoom = float(state.getZoom());
    const float cameraToCenter = state.getCameraToCenterDistance();
    const auto& screenSpaceValue = properties.layerImpl().layout.symbolScreenSpace;
    // Only a constant true selects screen space; a value that is not constant counts as false.
    const bool screenSpace = screenSpaceValue.isConstant() && screenSpaceValue.asConstant();

    visitDrawables(group, [&](gfx::Drawable& drawable) {
        // A drawable that lacks its data, symbol bucket, tile ID or render tile is skipped and its
        // uniforms are left untouched.
        const auto* data = dynamic_cast<const SymbolDrawableData*>(drawable.getData());
        const auto* bucket = dynamic_cast<const SymbolBucket*>(drawable.getBucket().get());
        if (!checkTweakDrawable(drawable) || !drawable.getTileID() || !data || !bucket || !drawable.getRenderTile())
            return;
        // Binders are stored per layer ID in the bucket, so a bucket without an entry for this
        // layer has nothing to interpolate with.
        const auto found = bucket->paintProperties.find(getLayerId());
        if (found == bucket->paintProperties.end())
            return;
        const OverscaledTileID& id = *drawable.getTileID();
        const bool isText = data->symbolType == SymbolDrawableData::Text;
        const SymbolPaintBinderGroup& binders = isText ? found->second.text : found->second.icon;
        const std::array<float, 2>& translate = isText ? paint.textTranslate : paint.iconTranslate;
        const bool anchorIsViewport =
            (isText ? paint.textTranslateAnchor : paint.iconTranslateAnchor) == style::TranslateAnchorType::Viewport;

        const bool pitchWithMap = data->pitchAlignment == 0;
        const bool rotateWithMap = data->rotationAlignment == 0;
        // Line placement matters only with map rotation: placement 1 with rotationAlignment 1 is
        // treated like a point label.
        const bool alongLine = data->placement != 0 && rotateWithMap;
        // An icon follows variable placement only when it is fitted to its text, whereas text
        // follows it whenever the bucket flag is set.
        const bool variable = data->bucketVariablePlacement && (isText || data->textFit != 0);

        // In screen space the tile ID and the translate anchor play no part in the matrix.
        const mat4 matrix = screenSpace
                                ? screenSpaceMatrix(translate)
                                : getTileMatrix(id, frame, translate, anchorIsViewport, false, false, drawable, false);
        const float tileUnits = float(pixelsToTileUnits(id, zoom));
        mat4 labelPlane;
        // Identity applies no label plane projection for line and variable labels. The glyph plane
        // matrix below is still computed for them from the same alignments.
        if (alongLine || variable)
            identityMat4(labelPlane);
        else
            labelPlane = labelPlaneMatrix(matrix, pitchWithMap, rotateWithMap, state, tileUnits);
        const mat4 coordMatrix = glyphPlaneMatrix(matrix, pitchWithMap, rotateWithMap, state, tileUnits);
        // At a pitch of 60 degrees and a camera distance of 600, a label pitched with the map gets
        // 0.5 * 600 = 300; other labels get 1.
        const float gammaScale = pitchWithMap ? float(std::cos(state.getPitch())) * cameraToCenter : 1.0f;
        const ZoomEvaluatedSize size =
            (isText ? bucket->textSizeProvider : bucket->iconSizeProvider)->evaluateForZoom(zoom);

        // Also positional, in SymbolDrawableUBO order. The rotate flag is set only for map-rotated
        // labels that are neither pitched with the map nor along a line: rotationAlignment 0,
        // pitchAlignment 1 and placement 0 give 1, while placement 2 gives 0.
        const SymbolDrawableUBO block{toFloats(matrix),
                                      toFloats(labelPlane),
                                      toFloats(coordMatrix),
                                      textureSizeOf(drawable, 0),
                                      textureSizeOf(drawable, 1),
                                      isText,
                                      rotateWithMap && !pitchWithMap && !alongLine,
                                      pitchWithMap,
                                      size.isZoomConstant,
                                      size.isFeatureConstant,
                                      size.sizeT,
                                      size.size,
                                      binderFactor(binders.color.get(), zoom),
                                      binderFactor(binders.haloColor.get(), zoom),
                                      binderFactor(binders.opacity.get(), zoom),
                                      binderFactor(binders.haloWidth.get(), zoom),
                                      binderFactor(binders.haloBlur.get(), zoom)};
        const SymbolTilePropsUBO tileProps{isText, data->isHalo, gammaScale, 0};
        auto& uniforms = drawable.mutableUniformBuffers();
        uniforms.createOrUpdate(drawableSlot, block, frame.context);
        uniforms.createOrUpdate(tilePropsSlot, tileProps, frame.context);
    });
}

}  // namespace vdr
