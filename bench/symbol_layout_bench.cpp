/*
 * Times the layout of one symbol tile, from features in memory to a finished bucket, for point
 * labels, line labels and icons, beside a peer that only writes glyph quads. The features, a
 * made-up font and an icon are built before the clock starts; run then hands them to layOut once
 * per iteration. layOut prepares the labels first and makes the bucket from them, and run turns
 * its instance and vertex counts into rates. The peer reads the same font and the same point
 * labels and sets the same counters, so the two results can be compared directly.
 */
#include <vdr/layout/symbol_layout.hpp>
#include <vdr/renderer/buckets/symbol_bucket.hpp>
#include <vdr/renderer/buckets/symbol_makers.hpp>
#include <vdr/style/bucket_parameters.hpp>
#include <vdr/style/glyph_provider.hpp>
#include <vdr/style/layers/generated/symbol_layer.hpp>
#include <vdr/style/layers/generated/symbol_layer_properties.hpp>
#include <vdr/text/shaping.hpp>
#include <vdr/tile/feature_index.hpp>
#include <vdr/tile/layer_render_data.hpp>
#include <vdr/tile/packed_texture_atlas.hpp>
#include <vdr/util/conversion.hpp>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using namespace vdr;
using namespace vdr::style;

namespace {

// Holds its geometry and properties by value. BenchLayer hands out copies, so a larger feature
// also adds copying time inside the timed loop.
class BenchFeature final : public TileDataFeature {
public:
    BenchFeature(FeatureGeometryType type_, GeometryCollection geometry_, PropertyMap properties_)
        : TileDataFeature(type_), geometry(std::move(geometry_)), properties(std::move(properties_)) {}
    std::optional<FeatureValue> getValue(const std::string& key) const override {
        auto it = properties.find(key);
        return it == properties.end() ? std::nullopt : std::optional<FeatureValue>(it->second);
    }
    const PropertyMap& getProperties() const override { return properties; }
    const GeometryCollection& getGeometries() const override { return geometry; }

    using TileDataFeature::type;
    GeometryCollection geometry;
    PropertyMap properties;
};

// Shares the feature vector, so making a layer for each layout copies a pointer and not the data.
// Each getFeature call copies one feature, and at throws for an index past the end.
class BenchLayer final : public TileDataLayer {
public:
    explicit BenchLayer(std::shared_ptr<const std::vector<BenchFeature>> features_) : features(std::move(features_)) {}
    std::size_t featureCount() const override { return features->size(); }
    std::unique_ptr<TileDataFeature> getFeature(std::size_t index) const override {
        return std::make_unique<BenchFeature>(features->at(index));
    }
    std::string getName() const override { return "places"; }
    std::shared_ptr<const std::vector<BenchFeature>> features;
};

// Gives 64 different labels and then repeats: 10 takes words[2] and words[1], "park street", and
// so does 74. New words must keep to lower-case letters, since Font has no other glyphs and the
// peer's lookup with at would throw.
std::string labelOf(std::size_t i) {
    static const char* words[] = {"main", "street", "park", "river", "hill", "lake", "north", "old"};
    return std::string(words[i % 8]) + " " + words[(i / 8) % 8];
}

std::shared_ptr<const std::vector<BenchFeature>> points(std::size_t count, bool named) {
    auto features = std::make_shared<std::vector<BenchFeature>>();
    for (std::size_t i = 0; i < count; ++i) {
        // The steps 37 and 53 scatter the points without a random generator, so every run lays out
        // the same tile: point 300 has x = 100 + 11100 % 7900 = 3300. Coordinates stay between 100
        // and 7999, which fits int16_t.
        const auto x = std::int16_t(100 + (i * 37) % 7900);
        const auto y = std::int16_t(100 + (i * 53) % 7900);
        PropertyMap properties;
        if (named)
            properties["name"] = labelOf(i);
        features->emplace_back(FeatureGeometryType::Point, GeometryCollection{{{x, y}}}, std::move(properties));
    }
    return features;
}

std::shared_ptr<const std::vector<BenchFeature>> lines(std::size_t count) {
    auto features = std::make_shared<std::vector<BenchFeature>>();
    for (std::size_t i = 0; i < count; ++i) {
        // With 500 lines the rows lie 16 units apart from y = 10 to y = 7994. Index 507 would be
        // the first to wrap, to y = 22.
        const auto y = std::int16_t(10 + (i * 16) % 8100);
        features->emplace_back(FeatureGeometryType::LineString,
                               GeometryCollection{{{0, y}, {2700, std::int16_t(y + 40)}, {5400, y}, {8100, y}}},
                               PropertyMap{{"name", labelOf(i)}});
    }
    return features;
}

// Glyphs of the lower-case letters and the space, each in its own atlas cell.
struct Font {
    GlyphsByFont glyphs;
    GlyphPositions positions;
    Font() {
        // Both maps use the default font stack as key, because symbolLayer is never given a font
        // of its own to set.
        const auto stack = hashFontStack(SymbolLayout::defaultFontStack());
        std::u16string letters = u" ";
        for (char16_t c = u'a'; c <= u'z'; ++c)
            letters.push_back(c);
        std::uint16_t x = 0;
        for (const char16_t c : letters) {
            auto glyph = std::make_shared<Glyph>();
            glyph->id = c;
            glyph->metrics = {14, 18, 1, -6, 13};
            glyphs[stack][c] = glyph;
            // The atlas cell is 6 larger than the glyph's metrics each way, 20 by 24 for 14 by 18.
            // Cells stand side by side: the space at x = 0, a at 20, z at 520.
            positions[stack][c] = {x, 0, 20, 24, glyph->metrics};
            x = std::uint16_t(x + 20);
        }
    }
};

struct Icons {
    ImageMap images;
    ImagePositions positions;
    Icons() {
        images["pin"] = std::make_shared<const style::Image>("pin", PremultipliedRgbaImage({16, 16}), 1.0f, false);
        ImagePosition position;
        position.paddedWidth = 18;
        position.paddedHeight = 18;
        positions["pin"] = position;
    }
};

// Each value is JSON text, so a string needs its own quotes inside the raw literal, as in
// R"("pin")". The layer id "labels" is also the key under which layOut looks up the bucket, so the
// two must change together.
std::shared_ptr<const LayerPropertySnapshot> symbolLayer(
    const std::vector<std::pair<std::string, std::string>>& values) {
    SymbolLayer layer("labels", "source");
    for (const auto& [name, json] : values) {
        conversion::ConversionError error;
        conversion::withJsonDocument(
            json, error, [&](const conversion::ConvertibleValue& value) { layer.setProperty(name, value); });
    }
    return std::make_shared<SymbolLayerProperties>(staticImmutableCast<SymbolLayer::Impl>(layer.impl()));
}

// One tile's layout, preparation and bucket, as a tile worker runs them.
std::shared_ptr<SymbolBucket> layOut(const LayerPropertyGroup& group,
                                     const std::shared_ptr<const std::vector<BenchFeature>>& data, const Font& font,
                                     const Icons& icons) {
    // The layout parameters need these sets, but nothing here reads them back: the glyphs and
    // images are already at hand, so prepareLabels can follow at once.
    GlyphRequestSet glyphs;
    ImageRequestSet images;
    const std::set<std::string> available{"pin"};
    const std::shared_ptr<const FontFaces> faces;
    const BucketParameters bucketParameters{{14, 0, {14, 8000, 5000}}, MapMode::Continuous, 1.0f, nullptr};
    const LayoutParameters parameters{bucketParameters, glyphs, images, available, faces};
    SymbolLayout layout(bucketParameters, group, std::make_unique<BenchLayer>(data), parameters);
    layout.prepareLabels(font.glyphs, font.positions, icons.images, icons.positions);
    LayerRenderDataMap renderData;
    FeatureIndex index(nullptr);
    if (layout.hasLabels())
        layout.createBucket({}, index, renderData, true, false, {14, 8000, 5000});
    // No entry gives a null pointer, which run counts as zero. The cast is unchecked and relies on
    // the only layer in the group being a symbol layer.
    const LayerRenderData* entry = renderData.find("labels");
    return entry ? std::static_pointer_cast<SymbolBucket>(entry->bucket) : nullptr;
}

void run(benchmark::State& state, const std::vector<std::pair<std::string, std::string>>& values,
         const std::shared_ptr<const std::vector<BenchFeature>>& data) {
    registerSymbolMakers();
    const Font font;
    const Icons icons;
    const LayerPropertyGroup group{symbolLayer(values)};
    std::size_t instances = 0, vertices = 0;
    // The bucket dies at the end of each pass, so the time includes freeing it as well as building
    // it.
    for (auto _ : state) {
        auto bucket = layOut(group, data, font, icons);
        instances += bucket ? bucket->symbolInstances().size() : 0;
        vertices += bucket ? bucket->text.sharedVertices->elements() + bucket->icon.sharedVertices->elements() : 0;
        benchmark::DoNotOptimize(bucket);
    }
    // A rate counter is divided by seconds, so the extra 1000 makes it per millisecond: 2000
    // instances in 0.004 s give 2 / 0.004 = 500.
    state.counters["instances/ms"] = benchmark::Counter(double(instances) / 1000, benchmark::Counter::kIsRate);
    state.counters["vertices/ms"] = benchmark::Counter(double(vertices) / 1000, benchmark::Counter::kIsRate);
}

void BM_SymbolLayout_2000PointLabels(benchmark::State& state) {
    run(state, {{"text-field", R"(["get", "name"])"}}, points(2000, true));
}
void BM_SymbolLayout_500LineLabels(benchmark::State& state) {
    run(state, {{"text-field", R"(["get", "name"])"}, {"symbol-placement", R"("line")"}}, lines(500));
}
void BM_SymbolLayout_300Icons(benchmark::State& state) {
    run(state, {{"icon-image", R"("pin")"}}, points(300, false));
}

// The independent peer: the least any layout does for point labels: one quad per
// glyph at a running advance, packed into the same vertex layout, with no
// filtering, expressions, shaping rules, collision shapes or paint data.
void BM_Peer_2000PointLabelsDirectQuads(benchmark::State& state) {
    const Font font;
    const auto data = points(2000, true);
    // Font fills exactly one font stack, so the first entry is the right one.
    const auto& positions = font.positions.begin()->second;
    std::size_t instances = 0, vertices = 0;
    for (auto _ : state) {
        std::vector<SymbolLayoutVertex> out;
        std::vector<std::uint16_t> indices;
        for (const BenchFeature& feature : *data) {
            const auto& name = feature.properties.at("name").get<std::string>();
            const auto& point = feature.geometry[0][0];
            float x = 0;
            for (const char c : name) {
                const auto& glyph = positions.at(GlyphId(static_cast<unsigned char>(c)));
                const auto n = std::uint16_t(out.size());
                for (int corner = 0; corner < 4; ++corner) {
                    SymbolLayoutVertex v;
                    // Bit 0 of corner picks the right edge and bit 1 the lower one, in units of
                    // 1/32. For the second glyph x is 13, so corner 3 gets the offsets (13 + 14) *
                    // 32 = 864 and 18 * 32 = 576.
                    v.posOffset = {point.x, point.y, std::int16_t((x + (corner & 1) * 14) * 32),
                                   std::int16_t((corner >> 1) * 18 * 32)};
                    v.data = {std::uint16_t(glyph.x + (corner & 1) * glyph.width),
                              std::uint16_t(glyph.y + (corner >> 1) * glyph.height), 0, 0};
                    out.push_back(v);
                }
                // Two triangles that share the edge between corners 1 and 2.
                for (const int i : {0, 1, 2, 1, 2, 3})
                    indices.push_back(std::uint16_t(n + i));
                x += float(glyph.metrics.advance);
            }
            ++instances;
        }
        vertices += out.size();
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(indices.data());
    }
    state.counters["instances/ms"] = benchmark::Counter(double(instances) / 1000, benchmark::Counter::kIsRate);
    state.counters["vertices/ms"] = benchmark::Counter(double(vertices) / 1000, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_SymbolLayout_2000PointLabels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SymbolLayout_500LineLabels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SymbolLayout_300Icons)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Peer_2000PointLabelsDirectQuads)->Unit(benchmark::kMillisecond);
