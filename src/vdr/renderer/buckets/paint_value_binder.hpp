#pragma once

#include <vdr/renderer/buckets/pattern_dependency.hpp>
#include <vdr/style/feature_states.hpp>
#include <vdr/style/image_position.hpp>
#include <vdr/style/layer_properties.hpp>
#include <vdr/style/possibly_evaluated_value.hpp>
#include <vdr/util/color.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vdr {

class TileDataFeature;
class TileDataLayer;
struct CanonicalTileID;
namespace gfx {
class VertexVectorBase;
}  // namespace gfx

// The vertices [start, end) written for one feature of a source layer.
struct FeatureVertexRange {
    std::uint32_t featureIndex = 0;
    std::uint32_t start = 0;
    std::uint32_t end = 0;

    friend bool operator==(const FeatureVertexRange&, const FeatureVertexRange&) = default;
};

// Feature id text to the ranges written for that feature, in the order written.
using FeatureVertexRangeMap = std::unordered_map<std::string, std::vector<FeatureVertexRange>>;

using PatternImage = style::CrossFaded<style::ResolvedImage>;
// Top-left x, y and bottom-right x, y of a pattern inside its padded atlas rectangle.
using PatternImageRect = std::array<std::uint16_t, 4>;

PatternImageRect patternImageRect(const ImagePosition& position);
// x in the low half, y in the high half.
constexpr std::uint32_t packPatternPoint(std::uint16_t x, std::uint16_t y) {
    return std::uint32_t(x) | (std::uint32_t(y) << 16);
}
// Colours travel as two floats: (r * 256 + g) and (b * 256 + a) of the 8-bit channels.
std::array<float, 2> packColor(const Color& color);

template <typename T>
struct PaintBinderTraits;

template <>
struct PaintBinderTraits<float> {
    using Uniform = float;
    // The value at the tile's zoom and at the zoom above.
    using VertexValue = std::array<float, 2>;
};

template <>
struct PaintBinderTraits<Color> {
    using Uniform = Color;
    // Two packed colours: at the tile's zoom and at the zoom above.
    using VertexValue = std::array<float, 4>;
};

template <>
struct PaintBinderTraits<PatternImage> {
    // To-image top-left, bottom-right, then from-image top-left, bottom-right.
    using Uniform = std::array<std::uint32_t, 4>;
    using VertexValue = std::array<std::uint32_t, 8>;
};

// One paint property of one style layer in one bucket: a shader uniform when the
// property is constant, else a per-vertex attribute filled feature by feature.
// Built on a tile worker with its bucket; afterwards used on the render thread.
class PaintValueBinderBase {
public:
    virtual ~PaintValueBinderBase() = default;

    // Brings the vertex data up to `length` vertices for one feature.
    virtual void populateVertexVector(const TileDataFeature& feature, std::size_t length, std::size_t featureIndex,
                                      const ImagePositions& patternPositions,
                                      const std::optional<PatternDependency>& patternDependency,
                                      const CanonicalTileID& canonical, const PropertyMap& state,
                                      const style::ExpressionValue* formattedSection = nullptr) = 0;
    // Rewrites the ranges of every feature that has an entry in the states.
    virtual void updateVertexVectors(const FeatureStates& states, const TileDataLayer& layer,
                                     const ImagePositions& patternPositions) = 0;
    virtual void updateVertexVector(std::size_t start, std::size_t end, const TileDataFeature& feature,
                                    const PropertyMap& state) = 0;
    virtual void setPatternParameters(const std::optional<ImagePosition>& from, const std::optional<ImagePosition>& to,
                                      const CrossfadeParameters& crossfade) {}
    // Between the two values of a vertex; 0 unless the value depends on zoom and features.
    virtual float interpolationFactor(float zoom) const = 0;
    // Per-vertex elements; 0 for constants.
    virtual std::size_t vertexCount() const = 0;
    virtual bool hasTwoValues() const = 0;
    // The vector drawables bind as the attribute; empty for constants. For a data-driven pattern
    // it holds the rectangles of the image faded to.
    virtual std::shared_ptr<gfx::VertexVectorBase> sharedVertexVector() const = 0;
    // A data-driven pattern's rectangles of the image faded from: the zoom below while zooming in,
    // the zoom above while zooming out. Empty for every other kind.
    virtual std::shared_ptr<gfx::VertexVectorBase> sharedPatternFromVector() const { return {}; }

    // The largest value written so far, for data-driven numbers.
    virtual std::optional<float> maxValue() const { return std::nullopt; }
    // None for constants.
    virtual const FeatureVertexRangeMap* featureRanges() const { return nullptr; }
};

template <typename T>
class PaintValueBinder : public PaintValueBinderBase {
public:
    using Uniform = typename PaintBinderTraits<T>::Uniform;
    using VertexValue = typename PaintBinderTraits<T>::VertexValue;

    // What the shader uniform receives for the property's current value.
    virtual Uniform uniformValue(const style::PossiblyEvaluatedValue<T>& current) const = 0;
    // One vertex in the layout of the two-value attribute; zeros for constants.
    virtual VertexValue vertexValue(std::size_t index) const = 0;
};

// A constant gives a uniform; an expression a source binder when it does not
// depend on zoom, else a composite one over [zoom, zoom + 1].
std::unique_ptr<PaintValueBinder<float>> makePaintValueBinder(const style::PossiblyEvaluatedValue<float>& value,
                                                              float defaultValue, float zoom);
std::unique_ptr<PaintValueBinder<Color>> makePaintValueBinder(const style::PossiblyEvaluatedValue<Color>& value,
                                                              const Color& defaultValue, float zoom);
std::unique_ptr<PaintValueBinder<PatternImage>> makePatternBinder(
    const style::PossiblyEvaluatedValue<PatternImage>& value, float zoom);

}  // namespace vdr
