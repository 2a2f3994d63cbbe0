/*
 * Builds binders for numbers, colours and patterns and checks what they supply for drawing: a
 * uniform when the style value is constant, a vertex vector when it depends on the feature. A
 * binder is made from a value and a zoom, filled feature by feature, and read back with
 * vertexValue. Filling also records which vertices belong to which feature id, so that a later
 * change of feature state can rewrite just that part of the same vector. Pattern binders also need
 * setPatternParameters, because the image they fade from depends on the direction of the zoom.
 */
#include <vdr/renderer/buckets/paint_value_binder.hpp>

#include <expression/expression_test_util.hpp>
#include <support/image_position_for.hpp>

#include <vdr/gfx/vertex_vector.hpp>
#include <vdr/util/tile_id.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vdr {
namespace {

using style::ExpressionProperty;
using style::PossiblyEvaluatedValue;
using style::test::parseExpression;
using style::test::TestFeature;

const CanonicalTileID tile{14, 8000, 5000};
const PropertyMap noState;
const ImagePositions noImages;

PossiblyEvaluatedValue<float> numberExpression(const std::string& json) {
    return ExpressionProperty<float>(parseExpression(json, style::type::Number));
}

PossiblyEvaluatedValue<Color> colorExpression(const std::string& json) {
    return ExpressionProperty<Color>(parseExpression(json, style::type::Color));
}

// The expressions read the property "v". Without an id the feature still gets vertex values, but
// no range that a feature state could find.
TestFeature feature(double value, FeatureIdentifier id = NullValue()) {
    return TestFeature(PropertyMap{{"v", value}}, std::move(id));
}

class Features final : public TileDataLayer {
public:
    explicit Features(std::vector<TestFeature> features_) : features(std::move(features_)) {}
    std::size_t featureCount() const override { return features.size(); }
    // Hands out a fresh copy per call. An index past the end makes at() throw, so a caller holding
    // an old index has to compare it with featureCount first.
    std::unique_ptr<TileDataFeature> getFeature(std::size_t index) const override {
        return std::make_unique<TestFeature>(features.at(index));
    }
    std::string getName() const override { return "roads"; }
    std::vector<TestFeature> features;
};

// `length` is the vertex count to reach, not the number to add: calls with 4 and then 10 give the
// second feature the six vertices 4 to 9.
template <typename T>
void populate(PaintValueBinder<T>& binder, const TileDataFeature& f, std::size_t length, std::size_t index,
              const PropertyMap& state = noState) {
    binder.populateVertexVector(f, length, index, noImages, std::nullopt, tile, state);
}

TEST(PaintValueBinder, KindsFollowTheEvaluatedValue) {
    struct Case {
        const char* name;
        PossiblyEvaluatedValue<float> value;
        std::size_t vertices;
        bool twoValues;
        bool vector;
    };
    const std::vector<Case> cases = {
        {"constant", PossiblyEvaluatedValue<float>(3.0f), 0, false, false},
        {"source", numberExpression(R"(["get", "v"])"), 5, false, true},
        {"composite", numberExpression(R"(["interpolate", ["linear"], ["zoom"], 14, ["get", "v"], 15, 2])"), 5, true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto binder = makePaintValueBinder(c.value, 1.0f, 14);
        populate(*binder, feature(2), 5, 0);
        EXPECT_EQ(binder->vertexCount(), c.vertices);
        EXPECT_EQ(binder->hasTwoValues(), c.twoValues);
        EXPECT_EQ(bool(binder->sharedVertexVector()), c.vector);
        if (c.vector) {
            // One float per vertex takes 4 bytes. A composite value stores the results for two
            // zooms side by side and takes 8.
            EXPECT_EQ(binder->sharedVertexVector()->getRawSize(), c.twoValues ? 8u : 4u);
            EXPECT_EQ(binder->sharedVertexVector()->getRawCount(), 5u);
        }
    }
}

TEST(PaintValueBinder, SourceNumbersRecordRangesAndTheMaximum) {
    auto binder = makePaintValueBinder(numberExpression(R"(["get", "v"])"), 0.0f, 14);
    populate(*binder, feature(7, std::string("a")), 4, 0);
    populate(*binder, feature(3, std::uint64_t(9)), 10, 1);
    populate(*binder, feature(11), 12, 2);  // no id: values, but no range

    ASSERT_EQ(binder->vertexCount(), 12u);
    // Lengths 4, 10 and 12 give runs of 4, 6 and 2 vertices. A source binder holds one value per
    // vertex, which vertexValue reports twice.
    const std::vector<float> expected = {7, 7, 7, 7, 3, 3, 3, 3, 3, 3, 11, 11};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(binder->vertexValue(i), (std::array<float, 2>{expected[i], expected[i]})) << i;

    const auto* ranges = binder->featureRanges();
    ASSERT_NE(ranges, nullptr);
    // A range is the feature index, the first vertex and the end vertex, which is not included.
    // Numeric ids are keyed by their text, so 9 is found as "9". The third feature has no range,
    // yet its 11 counts for the maximum.
    EXPECT_EQ(ranges->size(), 2u);
    EXPECT_EQ(ranges->at("a"), (std::vector<FeatureVertexRange>{{0, 0, 4}}));
    EXPECT_EQ(ranges->at("9"), (std::vector<FeatureVertexRange>{{1, 4, 10}}));
    EXPECT_EQ(binder->maxValue(), 11.0f);
}

TEST(PaintValueBinder, MissingValuesTakeTheDefault) {
    auto binder = makePaintValueBinder(numberExpression(R"(["get", "absent"])"), 0.25f, 14);
    populate(*binder, feature(1), 2, 0);
    EXPECT_EQ(binder->vertexValue(1), (std::array<float, 2>{0.25f, 0.25f}));
}

TEST(PaintValueBinder, CompositeNumbersHoldBothZoomsAndInterpolate) {
    auto binder = makePaintValueBinder(
        numberExpression(R"(["interpolate", ["linear"], ["zoom"], 14, ["get", "v"], 15, ["*", 3, ["get", "v"]]])"),
        0.0f, 14);
    // With v = 2 the value is 2 at zoom 14 and 3 * 2 = 6 at zoom 15. Both are stored, and the
    // maximum covers the two.
    populate(*binder, feature(2), 3, 0);
    EXPECT_EQ(binder->vertexValue(2), (std::array<float, 2>{2, 6}));
    EXPECT_EQ(binder->maxValue(), 6.0f);

    // The factor is the zoom less 14, held between 0 and 1: 14.25 gives 0.25, while 13 and 16 stop
    // at the ends.
    const std::vector<std::pair<float, float>> factors = {{14, 0}, {14.25f, 0.25f}, {14.5f, 0.5f}, {13, 0}, {16, 1}};
    for (const auto& [zoom, factor] : factors)
        EXPECT_FLOAT_EQ(binder->interpolationFactor(zoom), factor) << zoom;
}

TEST(PaintValueBinder, ColorsArePackedIntoTwoFloats) {
    struct Case {
        Color color;
        std::array<float, 2> packed;
    };
    // Two 8-bit channels share a float as first * 256 + second, red with green and blue with
    // alpha. For the first case red is 255 and green 0.5 * 255 = 127.5, truncated to 127, so 255 *
    // 256 + 127 = 65407. A float holds whole numbers of this size exactly.
    const std::vector<Case> cases = {
        {{1.0f, 0.5f, 0.0f, 1.0f}, {65407, 255}},
        {{0, 0, 0, 0}, {0, 0}},
        {{1, 1, 1, 1}, {65535, 65535}},
        {{0.2f, 0.4f, 0.6f, 0.8f}, {51 * 256 + 102, 153 * 256 + 204}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(packColor(c.color), c.packed) << c.color.r << " " << c.color.g << " " << c.color.b;
}

TEST(PaintValueBinder, ColorBindersWriteThePackedLayout) {
    auto source = makePaintValueBinder(colorExpression(R"(["to-color", ["get", "c"]])"), Color{0, 0, 0, 1}, 14);
    TestFeature red(PropertyMap{{"c", std::string("#ff0000")}});
    populate(*source, red, 2, 0);
    EXPECT_FALSE(source->hasTwoValues());
    EXPECT_EQ(source->sharedVertexVector()->getRawSize(), 8u);
    // Red and green pack to 255 * 256 = 65280, blue and alpha to 255. The stored pair is 8 bytes
    // and is reported twice, as for numbers.
    EXPECT_EQ(source->vertexValue(1), (std::array<float, 4>{65280, 255, 65280, 255}));

    auto composite = makePaintValueBinder(
        colorExpression(R"(["interpolate", ["linear"], ["zoom"], 14, ["to-color", ["get", "c"]], 15, "#0000ff"])"),
        Color{0, 0, 0, 1}, 14);
    populate(*composite, red, 1, 0);
    EXPECT_TRUE(composite->hasTwoValues());
    EXPECT_EQ(composite->sharedVertexVector()->getRawSize(), 16u);
    // The first pair is red for zoom 14, the second blue for zoom 15, where blue and alpha give
    // 255 * 256 + 255 = 65535.
    EXPECT_EQ(composite->vertexValue(0), (std::array<float, 4>{65280, 255, 0, 65535}));
}

TEST(PaintValueBinder, UniformsComeFromConstants) {
    const PossiblyEvaluatedValue<float> constant(2.5f);
    const auto expression = numberExpression(R"(["get", "v"])");
    auto constantBinder = makePaintValueBinder(constant, 1.0f, 14);
    auto sourceBinder = makePaintValueBinder(expression, 1.0f, 14);

    // A constant passed in wins, even over the constant the binder was made with (4 over 2.5). For
    // an expression the constant binder falls back to its own 2.5, while the source binder returns
    // 0 and not its default of 1, as its values are in the vertices.
    EXPECT_EQ(constantBinder->uniformValue(constant), 2.5f);
    EXPECT_EQ(constantBinder->uniformValue(expression), 2.5f);
    EXPECT_EQ(constantBinder->uniformValue(PossiblyEvaluatedValue<float>(4.0f)), 4.0f);
    EXPECT_EQ(sourceBinder->uniformValue(expression), 0.0f);
    EXPECT_EQ(sourceBinder->uniformValue(constant), 2.5f);
    EXPECT_EQ(constantBinder->vertexValue(0), (std::array<float, 2>{0, 0}));

    auto colorBinder = makePaintValueBinder(colorExpression(R"(["to-color", ["get", "c"]])"), Color{1, 1, 1, 1}, 14);
    // Here too the result is zero in all channels, not the white default.
    const Color zero = colorBinder->uniformValue(colorExpression(R"(["to-color", ["get", "c"]])"));
    EXPECT_EQ(zero, (Color{0, 0, 0, 0}));
}

TEST(PaintValueBinder, FeatureStatesRewriteOnlyTheirFeatures) {
    const Features layer({feature(0, std::string("a")), feature(0, std::string("b")), feature(0)});
    auto binder = makePaintValueBinder(numberExpression(R"(["coalesce", ["feature-state", "w"], 1])"), 0.0f, 14);
    // The features take vertices 0 to 3, 4 and 5, and 6. With no state set, coalesce falls through
    // to 1.
    populate(*binder, layer.features[0], 4, 0);
    populate(*binder, layer.features[1], 6, 1);
    populate(*binder, layer.features[2], 7, 2);
    auto vector = binder->sharedVertexVector();

    struct Case {
        const char* name;
        FeatureStates states;
        std::vector<float> values;
        bool stamped;
    };
    // The cases run in order on one binder, so each starts from the values the last one left. In
    // the third, "b" has a state without "w" and goes back from 5 to 1.
    const std::vector<Case> cases = {
        {"unknown id", {{"zz", PropertyMap{{"w", 9.0}}}}, {1, 1, 1, 1, 1, 1, 1}, false},
        {"second feature", {{"b", PropertyMap{{"w", 5.0}}}}, {1, 1, 1, 1, 5, 5, 1}, true},
        {"both", {{"a", PropertyMap{{"w", 2.0}}}, {"b", PropertyMap{}}}, {2, 2, 2, 2, 1, 1, 1}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vector->setDirty(false);
        const double before = vector->getLastModified();
        // Waits for the clock to move on. A stamp written within the same tick would equal
        // `before` and look like no update.
        while (util::monotonicSeconds() == before) {
        }
        binder->updateVertexVectors(c.states, layer, noImages);
        for (std::size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(binder->vertexValue(i)[0], c.values[i]) << i;
        EXPECT_EQ(vector->getLastModified() != before, c.stamped);
        EXPECT_EQ(vector->isDirty(), c.stamped);
    }
    // The maximum does not shrink: the 5 from the second case remains although no vertex holds it
    // any more.
    EXPECT_EQ(binder->maxValue(), 5.0f);
}

TEST(PaintValueBinder, FeatureStatesSkipFeaturesTheLayerNoLongerHas) {
    const Features full({feature(0, std::string("a")), feature(0, std::string("b"))});
    const Features shorter({feature(0, std::string("a"))});
    auto binder = makePaintValueBinder(numberExpression(R"(["coalesce", ["feature-state", "w"], 1])"), 0.0f, 14);
    populate(*binder, full.features[0], 1, 0);
    populate(*binder, full.features[1], 2, 1);
    // The range of "b" names feature index 1, and this layer has just index 0. The feature is
    // passed over and its vertex keeps 1 instead of taking 3.
    binder->updateVertexVectors({{"b", PropertyMap{{"w", 3.0}}}}, shorter, noImages);
    EXPECT_EQ(binder->vertexValue(1)[0], 1.0f);
}

TEST(PaintValueBinder, WritingBeyondTheVectorFails) {
    auto binder = makePaintValueBinder(numberExpression(R"(["get", "v"])"), 0.0f, 14);
    populate(*binder, feature(1), 2, 0);
    // The binder has vertices 0 and 1, so a range from 1 to 3 runs past the end.
    EXPECT_THROW(binder->updateVertexVector(1, 3, feature(2), noState), std::out_of_range);
}

TEST(PaintValueBinder, ReleasingDropsOnlyUploadedData) {
    // These shared pointers outlive the binders made in the inner block, so the vectors can be
    // examined after the binders are destroyed.
    std::shared_ptr<gfx::VertexVectorBase> kept, uploaded;
    {
        auto a = makePaintValueBinder(numberExpression(R"(["get", "v"])"), 0.0f, 14);
        auto b = makePaintValueBinder(numberExpression(R"(["get", "v"])"), 0.0f, 14);
        populate(*a, feature(1), 3, 0);
        populate(*b, feature(1), 3, 0);
        kept = a->sharedVertexVector();
        uploaded = b->sharedVertexVector();
        // Giving the vector a buffer marks it as uploaded. When its binder goes, its data is
        // dropped; the vector without a buffer keeps its 3 vertices.
        uploaded->setBuffer(std::make_unique<gfx::VertexBufferResource>());
    }
    EXPECT_EQ(kept->getRawCount(), 3u);
    EXPECT_FALSE(kept->isReleased());
    EXPECT_EQ(uploaded->getRawCount(), 0u);
    EXPECT_TRUE(uploaded->isReleased());
}

using vdr::test::atlasImage;

TEST(PaintValueBinder, ConstantPatternsSendTheImageRectangles) {
    const PossiblyEvaluatedValue<PatternImage> value(
        PatternImage{style::ResolvedImage("a"), style::ResolvedImage("b")});
    auto binder = makePatternBinder(value, 14);
    EXPECT_EQ(binder->vertexCount(), 0u);
    EXPECT_FALSE(binder->sharedVertexVector());
    EXPECT_EQ(binder->uniformValue(value), (std::array<std::uint32_t, 4>{}));

    const ImagePosition a = atlasImage(10, 20, 8, 6);
    const ImagePosition b = atlasImage(0, 0, 34, 34);
    binder->setPatternParameters(a, b, {});
    // The second position comes first, then the first one. Rectangles leave out a border of one
    // pixel: an image at (10, 20) of 8 by 6 spans (11, 21) to (17, 25).
    const std::array<std::uint32_t, 4> expected = {packPatternPoint(1, 1), packPatternPoint(33, 33),
                                                   packPatternPoint(11, 21), packPatternPoint(17, 25)};
    EXPECT_EQ(binder->uniformValue(value), expected);
    // A missing position leaves the earlier rectangles in place instead of clearing them.
    binder->setPatternParameters(std::nullopt, b, {});
    EXPECT_EQ(binder->uniformValue(value), expected);
    EXPECT_EQ(packPatternPoint(0x1234, 0xabcd), 0xabcd1234u);
    EXPECT_EQ(binder->interpolationFactor(14.5f), 0.0f);
}

TEST(PaintValueBinder, CompositePatternsTakeTheFeaturesImages) {
    const PossiblyEvaluatedValue<PatternImage> value(ExpressionProperty<style::ResolvedImage>(
        parseExpression(R"(["image", ["get", "p"]])", style::type::ResolvedImage)));
    const ImagePositions positions = {
        {"small", atlasImage(0, 0, 10, 10)}, {"mid", atlasImage(10, 0, 12, 12)}, {"big", atlasImage(30, 0, 20, 20)}};
    // The atlas rectangles above, less one pixel on every side: "mid" at (10, 0) with size 12
    // becomes 11, 1, 21, 11.
    const PatternImageRect small{1, 1, 9, 9}, mid{11, 1, 21, 11}, big{31, 1, 49, 19}, none{};

    struct Case {
        const char* name;
        std::optional<PatternDependency> dependency;
        const ImagePositions* positions;
        PatternImageRect expectedMid, expectedMin, expectedMax;
    };
    const ImagePositions empty;
    // A dependency names the images for the lower, the same and the higher zoom. If one of the
    // three is absent from the atlas, all rectangles become zero, even those of images that were
    // found.
    const std::vector<Case> cases = {
        {"all three", PatternDependency{"small", "mid", "big"}, &positions, mid, small, big},
        {"max missing", PatternDependency{"small", "mid", "gone"}, &positions, none, none, none},
        {"no mid", PatternDependency{"small", "", "big"}, &positions, none, none, none},
        {"no dependency", std::nullopt, &positions, none, none, none},
        {"no images", PatternDependency{"small", "mid", "big"}, &empty, none, none, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto binder = makePatternBinder(value, 14);
        // The feature has no property "p", so the images come from the dependency passed in and
        // not from evaluating the expression here.
        binder->populateVertexVector(feature(0), 4, 0, *c.positions, c.dependency, tile, noState);
        ASSERT_EQ(binder->vertexCount(), 4u);
        EXPECT_EQ(binder->sharedVertexVector()->getRawSize(), 8u);
        EXPECT_FALSE(binder->hasTwoValues());
        const auto pack = [](const PatternImageRect& r) {
            return std::array<std::uint32_t, 2>{packPatternPoint(r[0], r[1]), packPatternPoint(r[2], r[3])};
        };
        const auto m = pack(c.expectedMid);
        // A from-scale of 2 fades from the image of the lower zoom, 0.5 from that of the higher.
        // One binder takes both in turn, so the second round also shows that the faded-from vector
        // is rewritten after a change of direction.
        for (const auto& [fromScale, other] :
             std::vector<std::pair<float, PatternImageRect>>{{2.0f, c.expectedMin}, {0.5f, c.expectedMax}}) {
            binder->setPatternParameters(std::nullopt, std::nullopt, {fromScale, 1.0f, 0.5f});
            const auto x = pack(other);
            EXPECT_EQ(binder->vertexValue(3),
                      (std::array<std::uint32_t, 8>{m[0], m[1], m[0], m[1], x[0], x[1], x[0], x[1]}))
                << fromScale;
            // What the GPU reads as the faded-from image: the same rectangles, in a vector of their own.
            const auto from = binder->sharedPatternFromVector();
            ASSERT_TRUE(from);
            ASSERT_EQ(from->getRawCount(), 4u);
            ASSERT_EQ(from->getRawSize(), sizeof(PatternImageRect));
            const auto* rects = static_cast<const PatternImageRect*>(from->getRawData());
            for (std::size_t i = 0; i < 4; ++i)
                EXPECT_EQ(rects[i], other) << fromScale;
            // The same direction again changes nothing, so the drawables upload nothing.
            const double stamped = from->getLastModified();
            binder->setPatternParameters(std::nullopt, std::nullopt, {fromScale, 1.0f, 0.75f});
            EXPECT_EQ(from->getLastModified(), stamped);
        }
    }
    // Constants and numbers have no such vector.
    EXPECT_FALSE(
        makePatternBinder(PossiblyEvaluatedValue<PatternImage>(PatternImage{}), 14)->sharedPatternFromVector());
    EXPECT_FALSE(makePaintValueBinder(PossiblyEvaluatedValue<float>(1.0f), 0, 14)->sharedPatternFromVector());
}

}  // namespace
}  // namespace vdr
