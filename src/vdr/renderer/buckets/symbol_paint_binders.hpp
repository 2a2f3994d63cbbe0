#pragma once

#include <vdr/renderer/buckets/paint_value_binder.hpp>

#include <memory>

namespace vdr {

namespace style {
struct SymbolEvaluatedPaint;
}  // namespace style

// The data-driven paint of one symbol layer's icons or texts in one bucket.
struct SymbolPaintBinderGroup {
    std::unique_ptr<PaintValueBinder<float>> opacity;
    std::unique_ptr<PaintValueBinder<Color>> color;
    std::unique_ptr<PaintValueBinder<Color>> haloColor;
    std::unique_ptr<PaintValueBinder<float>> haloWidth;
    std::unique_ptr<PaintValueBinder<float>> haloBlur;

    // In the order above.
    std::array<PaintValueBinderBase*, 5> binders() const;
    void populateVertexVectors(const TileDataFeature& feature, std::size_t length, std::size_t featureIndex,
                               const CanonicalTileID& canonical,
                               const style::ExpressionValue* formattedSection = nullptr);
};

// The binders of one style layer of a symbol bucket: icons first, then texts.
struct SymbolPaintBinders {
    SymbolPaintBinders(const style::SymbolEvaluatedPaint& paint, float zoom);

    SymbolPaintBinderGroup icon;
    SymbolPaintBinderGroup text;
};

}  // namespace vdr
