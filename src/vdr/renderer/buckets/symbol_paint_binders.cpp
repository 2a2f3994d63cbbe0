/*
 * Builds the paint binders for the icons and texts of a symbol layer and forwards each feature to
 * all five in a group, so they are handed the same vertex count.
 */
#include <vdr/renderer/buckets/symbol_paint_binders.hpp>

#include <vdr/style/layers/generated/symbol_layer_properties.hpp>

namespace vdr {

namespace {

const Color black{0, 0, 0, 1};
const Color transparent{0, 0, 0, 0};
// Symbols pass no feature state or patterns here, so the binders get these shared empty values.
const PropertyMap noState;
const ImagePositions noPatterns;

}  // namespace

// The pointers are borrowed: the group keeps ownership, and they are null until SymbolPaintBinders
// has filled it.
std::array<PaintValueBinderBase*, 5> SymbolPaintBinderGroup::binders() const {
    return {opacity.get(), color.get(), haloColor.get(), haloWidth.get(), haloBlur.get()};
}

// Calls through each pointer, so the group must be filled first. A null formattedSection, as icons
// use, means no section overrides.
void SymbolPaintBinderGroup::populateVertexVectors(const TileDataFeature& feature, std::size_t length,
                                                   std::size_t featureIndex, const CanonicalTileID& canonical,
                                                   const style::ExpressionValue* formattedSection) {
    for (PaintValueBinderBase* binder : binders())
        binder->populateVertexVector(feature, length, featureIndex, noPatterns, std::nullopt, canonical, noState,
                                     formattedSection);
}

SymbolPaintBinders::SymbolPaintBinders(const style::SymbolEvaluatedPaint& paint, float zoom) {
    icon.opacity = makePaintValueBinder(paint.iconOpacity, 1.0f, zoom);
    icon.color = makePaintValueBinder(paint.iconColor, black, zoom);
    icon.haloColor = makePaintValueBinder(paint.iconHaloColor, transparent, zoom);
    icon.haloWidth = makePaintValueBinder(paint.iconHaloWidth, 0.0f, zoom);
    icon.haloBlur = makePaintValueBinder(paint.iconHaloBlur, 0.0f, zoom);
    text.opacity = makePaintValueBinder(paint.textOpacity, 1.0f, zoom);
    text.color = makePaintValueBinder(paint.textColor, black, zoom);
    text.haloColor = makePaintValueBinder(paint.textHaloColor, transparent, zoom);
    text.haloWidth = makePaintValueBinder(paint.textHaloWidth, 0.0f, zoom);
    text.haloBlur = makePaintValueBinder(paint.textHaloBlur, 0.0f, zoom);
}

}  // namespace vdr
