/*
 * Turns one paint property into shader input: either a single uniform or a vector with one element
 * per vertex. The three factories at the end choose the kind from the evaluated value. Data-driven
 * kinds are filled feature by feature as the bucket's vertex count grows; numbers and colours also
 * remember which vertices each feature id received, so a later state change rewrites just those.
 * Patterns instead store atlas rectangles and react to cross-fade changes. Vertex vectors are
 * shared pointers, so updates alter their contents in place and whoever holds them sees the same
 * object.
 */
#include <vdr/renderer/buckets/paint_value_binder.hpp>

#include <vdr/gfx/vertex_vector.hpp>
#include <vdr/style/expression/expression.hpp>
#include <vdr/tile/feature_index.hpp>
#include <vdr/util/tile_data.hpp>
#include <vdr/util/tile_id.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace vdr {

using style::ExpressionProperty;
using style::PossiblyEvaluatedValue;

// Shrinks the padded rectangle by one pixel on each side. With paddedX 10 and paddedWidth 18 the
// left edge becomes 11 and the right edge 27, leaving 16 pixels of image.
PatternImageRect patternImageRect(const ImagePosition& position) {
    return {std::uint16_t(position.paddedX + 1), std::uint16_t(position.paddedY + 1),
            std::uint16_t(position.paddedX + position.paddedWidth - 1),
            std::uint16_t(position.paddedY + position.paddedHeight - 1)};
}

// Each channel is truncated, not rounded: 0.5 gives 127. Red 1 with green 0.5 packs to 255 * 256 +
// 127 = 65407. The modulo keeps a channel above 1 from pushing the result past 16 bits, and a
// float holds every integer of that size exactly.
std::array<float, 2> packColor(const Color& color) {
    const auto channel = [](float value) { return static_cast<std::uint32_t>(value * 255.0f); };
    return {float((channel(color.r) * 256 + channel(color.g)) % 65536),
            float((channel(color.b) * 256 + channel(color.a)) % 65536)};
}

namespace {

// The vector may outlive the binder inside drawables; its CPU copy goes once uploaded.
template <typename Vector>
void releaseUploaded(const std::shared_ptr<Vector>& vector) {
    // A vector without a buffer keeps its values, since a drawable still holding it would
    // otherwise have nothing to upload.
    if (vector && vector->getBuffer())
        vector->release();
}

// The arguments of one evaluation, bundled so that a binder can build several contexts from them.
// The pointers are borrowed and may be null, so an instance must not outlive the call it was made
// for.
struct EvaluationInputs {
    std::optional<float> zoom;
    const TileDataFeature* feature;
    const CanonicalTileID* canonical;
    const PropertyMap* state;
    const style::ExpressionValue* section;

    // The zoom comes from the argument: source kinds pass none, while composite kinds call this
    // once for each end of their zoom range.
    style::EvaluationContext at(std::optional<float> z) const {
        style::EvaluationContext context;
        context.zoom = z;
        context.feature = feature;
        context.canonical = canonical;
        context.featureState = state;
        context.formattedSection = section;
        return context;
    }
};

// What the data-driven number and colour kinds share: the expression, the
// vector and the feature ranges.
template <typename T, typename Element>
class DataDrivenBinder : public PaintValueBinder<T> {
public:
    DataDrivenBinder(ExpressionProperty<T> expression_, T defaultValue_)
        : expression(std::move(expression_)),
          defaultValue(std::move(defaultValue_)),
          vector(std::make_shared<gfx::VertexVector<Element>>()) {}
    ~DataDrivenBinder() override { releaseUploaded(vector); }

    // Here length is the total vertex count after the feature, not the number it adds. With 4
    // elements present and length 10, elements 4 to 9 receive this feature's value and the range
    // [4, 10) is recorded. Features must therefore arrive in the order their vertices were
    // written.
    void populateVertexVector(const TileDataFeature& feature, std::size_t length, std::size_t featureIndex,
                              const ImagePositions&, const std::optional<PatternDependency>&,
                              const CanonicalTileID& canonical, const PropertyMap& state,
                              const style::ExpressionValue* section) override {
        const Element element = evaluate({std::nullopt, &feature, &canonical, &state, section});
        // Read before the resize, because the old size is where this feature's vertices start.
        const std::size_t before = vector->elements();
        auto& values = vector->vector();
        if (values.size() < length)
            values.resize(length, element);
        vector->setDirty();
        vector->updateModified();
        // A feature without an id gets its vertices but no range, so state updates cannot reach it
        // afterwards. Features sharing an id each append a range of their own.
        if (auto id = featureIdentifierToString(feature.getID())) {
            // When the feature added no vertices, max makes the range empty, [before, before),
            // instead of letting its end fall below its start.
            ranges[*id].push_back(
                {std::uint32_t(featureIndex), std::uint32_t(before), std::uint32_t(std::max(before, length))});
        }
    }

    void updateVertexVectors(const FeatureStates& states, const TileDataLayer& layer, const ImagePositions&) override {
        for (const auto& [id, state] : states) {
            const auto found = ranges.find(id);
            // States may name features that wrote nothing here; those are skipped.
            if (found == ranges.end())
                continue;
            // Each range is evaluated against its own feature, as two features with the same id
            // can differ in their properties.
            for (const FeatureVertexRange& range : found->second) {
                if (range.featureIndex >= layer.featureCount())
                    continue;
                if (auto feature = layer.getFeature(range.featureIndex))
                    updateVertexVector(range.start, range.end, *feature, state);
            }
        }
    }

    // Evaluates once and writes the result over [start, end). The vector never changes size here,
    // so the recorded ranges of other features stay valid.
    void updateVertexVector(std::size_t start, std::size_t end, const TileDataFeature& feature,
                            const PropertyMap& state) override {
        const Element element = evaluate({std::nullopt, &feature, nullptr, &state, nullptr});
        auto& values = vector->vector();
        for (std::size_t i = start; i < end; ++i)
            values.at(i) = element;
        vector->setDirty();
        vector->updateModified();
    }

    std::size_t vertexCount() const override { return vector->elements(); }
    std::shared_ptr<gfx::VertexVectorBase> sharedVertexVector() const override { return vector; }
    std::optional<float> maxValue() const override { return maximum; }
    const FeatureVertexRangeMap* featureRanges() const override { return &ranges; }

    // A constant value is passed through. Otherwise the uniform is only a default-constructed
    // placeholder, because the real values sit in the vertex vector.
    typename PaintValueBinder<T>::Uniform uniformValue(const PossiblyEvaluatedValue<T>& current) const override {
        if (current.isConstant())
            return current.constantOr(T());
        return T();
    }

protected:
    // Computes the element stored for each vertex of one feature. Numeric kinds also report their
    // results to noteMaximum here, so both filling and rewriting keep the maximum current.
    virtual Element evaluate(const EvaluationInputs& inputs) = 0;

    // The first value is taken as it is, so a lone -2 gives -2 and not 0. The maximum never falls:
    // rewriting a feature from 8 to 3 leaves 8, which makes it an upper bound on the stored
    // values.
    void noteMaximum(float value) { maximum = maximum ? std::max(*maximum, value) : value; }

    ExpressionProperty<T> expression;
    T defaultValue;
    std::optional<float> maximum;
    std::shared_ptr<gfx::VertexVector<Element>> vector;
    // Grows only while features are added; state updates read it to find the vertices to rewrite.
    FeatureVertexRangeMap ranges;
};

// Composite kinds: the factor of the expression's zoom curve over [zoom, zoom + 1].
float compositeFactor(const style::ExpressionPropertyBase& expression, const std::pair<float, float>& range,
                      float zoom) {
    // Flooring makes the factor move in whole zoom steps: at zoom 10.6 the curve is sampled at 10.
    const float z = expression.useIntegerZoom ? std::floor(zoom) : zoom;
    // The stored values cover a single zoom level, so a zoom outside the range holds the nearer
    // end instead of extrapolating.
    return std::clamp(expression.interpolationFactor(range, z), 0.0f, 1.0f);
}

// Numbers that vary by feature but not by zoom: one float per vertex, evaluated without a zoom.
class SourceFloatBinder final : public DataDrivenBinder<float, float> {
public:
    using DataDrivenBinder::DataDrivenBinder;

    float interpolationFactor(float) const override { return 0; }
    bool hasTwoValues() const override { return false; }
    // Repeats the single value to fill the two-value layout, so blending gives the same number
    // whatever the factor.
    VertexValue vertexValue(std::size_t index) const override {
        const float value = vector->at(index);
        return {value, value};
    }

private:
    float evaluate(const EvaluationInputs& inputs) override {
        const float value = expression.evaluate(inputs.at(std::nullopt), defaultValue);
        noteMaximum(value);
        return value;
    }
};

// Numbers that vary by both feature and zoom. Both ends of the zoom range are evaluated up front,
// so a zoom change needs only a new factor and leaves the vertices alone.
class CompositeFloatBinder final : public DataDrivenBinder<float, std::array<float, 2>> {
public:
    // The range is fixed at construction: zoom 10 stores values for 10 and 11.
    CompositeFloatBinder(ExpressionProperty<float> expression_, float defaultValue_, float zoom)
        : DataDrivenBinder(std::move(expression_), defaultValue_), zoomRange(zoom, zoom + 1) {}

    float interpolationFactor(float zoom) const override { return compositeFactor(expression, zoomRange, zoom); }
    bool hasTwoValues() const override { return true; }
    VertexValue vertexValue(std::size_t index) const override { return vector->at(index); }

private:
    std::array<float, 2> evaluate(const EvaluationInputs& inputs) override {
        const float lower = expression.evaluate(inputs.at(zoomRange.first), defaultValue);
        const float upper = expression.evaluate(inputs.at(zoomRange.second), defaultValue);
        // Both ends count, since a curve may fall with zoom and have its larger value at the lower
        // end.
        noteMaximum(lower);
        noteMaximum(upper);
        return {lower, upper};
    }

    std::pair<float, float> zoomRange;
};

// Colours that vary by feature alone, stored as one packed colour, or two floats, per vertex.
class SourceColorBinder final : public DataDrivenBinder<Color, std::array<float, 2>> {
public:
    using DataDrivenBinder::DataDrivenBinder;

    float interpolationFactor(float) const override { return 0; }
    bool hasTwoValues() const override { return false; }
    std::optional<float> maxValue() const override { return std::nullopt; }
    VertexValue vertexValue(std::size_t index) const override {
        const auto& packed = vector->at(index);
        // The same packed colour fills both halves, matching the layout of the composite kind.
        return {packed[0], packed[1], packed[0], packed[1]};
    }

private:
    std::array<float, 2> evaluate(const EvaluationInputs& inputs) override {
        return packColor(expression.evaluate(inputs.at(std::nullopt), defaultValue));
    }
};

// The colour counterpart of the composite number kind: four floats per vertex, the first two for
// the lower zoom and the last two for the upper.
class CompositeColorBinder final : public DataDrivenBinder<Color, std::array<float, 4>> {
public:
    CompositeColorBinder(ExpressionProperty<Color> expression_, Color defaultValue_, float zoom)
        : DataDrivenBinder(std::move(expression_), defaultValue_), zoomRange(zoom, zoom + 1) {}

    float interpolationFactor(float zoom) const override { return compositeFactor(expression, zoomRange, zoom); }
    bool hasTwoValues() const override { return true; }
    std::optional<float> maxValue() const override { return std::nullopt; }
    VertexValue vertexValue(std::size_t index) const override { return vector->at(index); }

private:
    std::array<float, 4> evaluate(const EvaluationInputs& inputs) override {
        const auto lower = packColor(expression.evaluate(inputs.at(zoomRange.first), defaultValue));
        const auto upper = packColor(expression.evaluate(inputs.at(zoomRange.second), defaultValue));
        return {lower[0], lower[1], upper[0], upper[1]};
    }

    std::pair<float, float> zoomRange;
};

// Shared by the constant kinds: no vertex data at all.
template <typename T>
class ConstantBinderBase : public PaintValueBinder<T> {
public:
    // Constants ignore features and states, so filling and updating do nothing and the vertex
    // count stays 0.
    void populateVertexVector(const TileDataFeature&, std::size_t, std::size_t, const ImagePositions&,
                              const std::optional<PatternDependency>&, const CanonicalTileID&, const PropertyMap&,
                              const style::ExpressionValue*) override {}
    void updateVertexVectors(const FeatureStates&, const TileDataLayer&, const ImagePositions&) override {}
    void updateVertexVector(std::size_t, std::size_t, const TileDataFeature&, const PropertyMap&) override {}
    float interpolationFactor(float) const override { return 0; }
    std::size_t vertexCount() const override { return 0; }
    bool hasTwoValues() const override { return false; }
    std::shared_ptr<gfx::VertexVectorBase> sharedVertexVector() const override { return {}; }
    typename PaintValueBinder<T>::VertexValue vertexValue(std::size_t) const override { return {}; }
};

template <typename T>
class ConstantBinder final : public ConstantBinderBase<T> {
public:
    explicit ConstantBinder(T constant_) : constant(std::move(constant_)) {}

    // The current constant wins over the one stored at construction, so a changed constant reaches
    // the shader without a new binder. The stored one serves when the current value is not
    // constant.
    typename PaintValueBinder<T>::Uniform uniformValue(const PossiblyEvaluatedValue<T>& current) const override {
        return current.isConstant() ? current.constantOr(constant) : constant;
    }

private:
    T constant;
};

// A pattern that is the same for all features. Its uniform ignores the value passed in and returns
// the words of the last successful setPatternParameters call, or zeros before the first.
class ConstantPatternBinder final : public ConstantBinderBase<PatternImage> {
public:
    ConstantPatternBinder(std::string from_, std::string to_) : from(std::move(from_)), to(std::move(to_)) {}

    void setPatternParameters(const std::optional<ImagePosition>& a, const std::optional<ImagePosition>& b,
                              const CrossfadeParameters&) override {
        // Both images are needed; if either is absent, the previous words stay as they were.
        if (!a || !b)
            return;
        const auto rectA = patternImageRect(*a);
        const auto rectB = patternImageRect(*b);
        // The arguments come as from, to, but the uniform wants the to-image first, hence b before
        // a. A corner (11, 5) packs to 11 + 5 * 65536 = 327691.
        words = {packPatternPoint(rectB[0], rectB[1]), packPatternPoint(rectB[2], rectB[3]),
                 packPatternPoint(rectA[0], rectA[1]), packPatternPoint(rectA[2], rectA[3])};
    }
    Uniform uniformValue(const PossiblyEvaluatedValue<PatternImage>&) const override { return words; }

private:
    std::string from;
    std::string to;
    Uniform words{};
};

// Patterns chosen per feature. Rectangles for the feature's own zoom and both neighbours are kept
// side by side, so reversing the fade needs only a copy between vectors and no new atlas lookup.
class CompositePatternBinder final : public PaintValueBinder<PatternImage> {
public:
    using Rects = gfx::VertexVector<PatternImageRect>;

    CompositePatternBinder(ExpressionProperty<style::ResolvedImage> expression_, float zoom)
        : expression(std::move(expression_)),
          zoomRange(zoom, zoom + 1),
          mid(std::make_shared<Rects>()),
          min(std::make_shared<Rects>()),
          max(std::make_shared<Rects>()),
          from(std::make_shared<Rects>()) {}
    ~CompositePatternBinder() override {
        releaseUploaded(mid);
        releaseUploaded(min);
        releaseUploaded(max);
        releaseUploaded(from);
    }

    void populateVertexVector(const TileDataFeature&, std::size_t length, std::size_t, const ImagePositions& positions,
                              const std::optional<PatternDependency>& dependency, const CanonicalTileID&,
                              const PropertyMap&, const style::ExpressionValue*) override {
        // Zero rectangles are written when no pattern can be resolved, because the vertices still
        // need elements to stay aligned with the rest of the bucket.
        PatternImageRect midRect{}, minRect{}, maxRect{};
        if (dependency && !dependency->mid.empty() && !positions.empty()) {
            const auto foundMid = positions.find(dependency->mid);
            const auto foundMin = positions.find(dependency->min);
            const auto foundMax = positions.find(dependency->max);
            // All or nothing: if one of the three images is not in the atlas, the feature gets
            // zeros for all of them.
            if (foundMid != positions.end() && foundMin != positions.end() && foundMax != positions.end()) {
                midRect = patternImageRect(foundMid->second);
                minRect = patternImageRect(foundMin->second);
                maxRect = patternImageRect(foundMax->second);
            }
        }
        grow(*mid, length, midRect);
        grow(*min, length, minRect);
        grow(*max, length, maxRect);
        // Follows the current direction, so features added after a flip agree with those copied by
        // setPatternParameters.
        grow(*from, length, fromIsMin ? minRect : maxRect);
    }
    // The rectangles do not depend on feature state, so there is nothing to rewrite.
    void updateVertexVectors(const FeatureStates&, const TileDataLayer&, const ImagePositions&) override {}
    void updateVertexVector(std::size_t, std::size_t, const TileDataFeature&, const PropertyMap&) override {}
    void setPatternParameters(const std::optional<ImagePosition>&, const std::optional<ImagePosition>&,
                              const CrossfadeParameters& crossfade_) override {
        crossfade = crossfade_;
        // The direction flips only when the map crosses an integer zoom; then the drawables upload
        // the other neighbour's rectangles.
        const bool wantMin = crossfade.fromScale == 2.0f;
        // Called again with an unchanged direction, this returns before the copy and before
        // marking the vector dirty.
        if (wantMin == fromIsMin)
            return;
        fromIsMin = wantMin;
        // Copies the contents instead of swapping pointers: holders of sharedPatternFromVector
        // would otherwise keep reading the old direction.
        from->vector() = (fromIsMin ? min : max)->vector();
        from->setDirty();
        from->updateModified();
    }
    float interpolationFactor(float) const override { return 0; }
    // The four vectors always grow together to the same length, so any one of them gives the
    // count.
    std::size_t vertexCount() const override { return mid->elements(); }
    bool hasTwoValues() const override { return false; }
    std::shared_ptr<gfx::VertexVectorBase> sharedVertexVector() const override { return mid; }
    std::shared_ptr<gfx::VertexVectorBase> sharedPatternFromVector() const override { return from; }

    Uniform uniformValue(const PossiblyEvaluatedValue<PatternImage>&) const override { return {}; }
    VertexValue vertexValue(std::size_t index) const override {
        const auto& m = mid->at(index);
        const auto& x = from->at(index);
        const std::uint32_t midTL = packPatternPoint(m[0], m[1]);
        const std::uint32_t midBR = packPatternPoint(m[2], m[3]);
        const std::uint32_t xTL = packPatternPoint(x[0], x[1]);
        const std::uint32_t xBR = packPatternPoint(x[2], x[3]);
        // Each corner pair appears twice because the layout has room for two zooms while a pattern
        // has one value, first for the image faded to, then for the one faded from.
        return {midTL, midBR, midTL, midBR, xTL, xBR, xTL, xBR};
    }

private:
    // Adds elements only up to the requested total, leaving earlier features' rectangles
    // untouched.
    static void grow(Rects& rects, std::size_t length, const PatternImageRect& rect) {
        auto& values = rects.vector();
        if (values.size() < length)
            values.resize(length, rect);
        rects.setDirty();
        rects.updateModified();
    }

    ExpressionProperty<style::ResolvedImage> expression;
    std::pair<float, float> zoomRange;
    std::shared_ptr<Rects> mid;
    std::shared_ptr<Rects> min;
    std::shared_ptr<Rects> max;
    // What the GPU reads as the image faded from: a copy of min or max, per the last cross-fade.
    std::shared_ptr<Rects> from;
    // Starting at false means the larger-zoom rectangles are used until a cross-fade asks for the
    // other side.
    bool fromIsMin = false;
    CrossfadeParameters crossfade;
};

}  // namespace

// An expression is tested first, then its zoom dependence. The default is given to data-driven
// binders for use in evaluation, and replaces the value of a constant binder when there is none.
std::unique_ptr<PaintValueBinder<float>> makePaintValueBinder(const PossiblyEvaluatedValue<float>& value,
                                                              float defaultValue, float zoom) {
    if (const auto* expression = value.expression()) {
        if (expression->isZoomConstant)
            return std::make_unique<SourceFloatBinder>(*expression, defaultValue);
        return std::make_unique<CompositeFloatBinder>(*expression, defaultValue, zoom);
    }
    return std::make_unique<ConstantBinder<float>>(value.constantOr(defaultValue));
}

// Same choice as for numbers, with the packed colour kinds.
std::unique_ptr<PaintValueBinder<Color>> makePaintValueBinder(const PossiblyEvaluatedValue<Color>& value,
                                                              const Color& defaultValue, float zoom) {
    if (const auto* expression = value.expression()) {
        if (expression->isZoomConstant)
            return std::make_unique<SourceColorBinder>(*expression, defaultValue);
        return std::make_unique<CompositeColorBinder>(*expression, defaultValue, zoom);
    }
    return std::make_unique<ConstantBinder<Color>>(value.constantOr(defaultValue));
}

// Unlike numbers and colours, every pattern expression gets the composite kind, even one that does
// not depend on zoom, since a cross-fade needs the neighbouring images anyway.
std::unique_ptr<PaintValueBinder<PatternImage>> makePatternBinder(const PossiblyEvaluatedValue<PatternImage>& value,
                                                                  float zoom) {
    if (const auto* expression = value.expression())
        return std::make_unique<CompositePatternBinder>(*expression, zoom);
    const PatternImage constant = value.constantOr(PatternImage{});
    return std::make_unique<ConstantPatternBinder>(constant.from.id(), constant.to.id());
}

}  // namespace vdr
