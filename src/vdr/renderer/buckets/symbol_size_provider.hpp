#pragma once

#include <vdr/style/property_value.hpp>

#include <array>
#include <memory>
#include <optional>
#include <utility>

namespace vdr {

class TileDataFeature;

struct ZoomEvaluatedSize {
    bool isZoomConstant = true;
    bool isFeatureConstant = true;
    float sizeT = 0;
    float size = 0;
    float layoutSize = 0;
};

// The text or icon size of a symbol bucket: what each vertex stores, and what the
// shaders need at a zoom to turn that into a size.
class SymbolSizeProvider {
public:
    virtual ~SymbolSizeProvider() = default;
    // The {min, max} size range written into a feature's vertices.
    virtual std::array<float, 2> getVertexSizeData(const TileDataFeature& feature) const = 0;
    virtual ZoomEvaluatedSize evaluateForZoom(float zoom) const = 0;

    // A constant provider for an undefined value, a constant or a feature-constant
    // expression; a source one for a zoom-constant expression; else a composite one.
    static std::unique_ptr<SymbolSizeProvider> make(const style::StyleValue<float>& size, float defaultValue,
                                                    float tileZoom);
};

class ConstantSymbolSizeProvider final : public SymbolSizeProvider {
public:
    ConstantSymbolSizeProvider(const style::StyleValue<float>& size, float defaultValue, float tileZoom);

    std::array<float, 2> getVertexSizeData(const TileDataFeature&) const override { return {0, 0}; }
    ZoomEvaluatedSize evaluateForZoom(float zoom) const override;

    float layoutSize = 0;

private:
    std::optional<style::ExpressionProperty<float>> expression;
    std::optional<std::pair<float, float>> coveringZoomRange;
    std::pair<float, float> coveringSizeRange{0, 0};
};

class SourceSymbolSizeProvider final : public SymbolSizeProvider {
public:
    SourceSymbolSizeProvider(style::ExpressionProperty<float> expression, float defaultValue);

    std::array<float, 2> getVertexSizeData(const TileDataFeature& feature) const override;
    ZoomEvaluatedSize evaluateForZoom(float) const override { return {true, false, 0, 0, 0}; }

private:
    style::ExpressionProperty<float> expression;
    float defaultValue;
};

class CompositeSymbolSizeProvider final : public SymbolSizeProvider {
public:
    CompositeSymbolSizeProvider(style::ExpressionProperty<float> expression, float defaultValue, float tileZoom);

    std::array<float, 2> getVertexSizeData(const TileDataFeature& feature) const override;
    ZoomEvaluatedSize evaluateForZoom(float zoom) const override;

private:
    style::ExpressionProperty<float> expression;
    float defaultValue;
    float layoutZoom;
    std::pair<float, float> coveringZoomStops;
};

}  // namespace vdr
