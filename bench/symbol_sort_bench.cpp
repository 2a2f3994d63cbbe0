// Re-sorting a symbol bucket for a new bearing, beside a plain sort of the same keys.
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

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

using namespace vdr;
using namespace vdr::style;

namespace {

// A point without properties: getValue finds nothing for any key, which is enough because the pin
// layer's style values are constants.
class BenchFeature final : public TileDataFeature {
public:
    explicit BenchFeature(GeometryCollection geometry_)
        : TileDataFeature(FeatureGeometryType::Point), geometry(std::move(geometry_)) {}
    std::optional<FeatureValue> getValue(const std::string&) const override { return std::nullopt; }
    const PropertyMap& getProperties() const override { return properties; }
    const GeometryCollection& getGeometries() const override { return geometry; }
    GeometryCollection geometry;
    PropertyMap properties;
};

// Stores only a count and computes each feature from its index when asked, so 50,000 pins need no
// prepared list.
class BenchLayer final : public TileDataLayer {
public:
    explicit BenchLayer(std::size_t count_) : count(count_) {}
    std::size_t featureCount() const override { return count; }
    std::unique_ptr<TileDataFeature> getFeature(std::size_t i) const override {
        // Pin 1000 lies at x = 50 + 37000 % 8000 = 5050. Positions repeat after 8000 pins, so the
        // larger runs hold several pins on the same spot, which tie at every angle.
        // BM_Peer_StdSortOfKeys repeats this formula and must change with it.
        return std::make_unique<BenchFeature>(
            GeometryCollection{{{std::int16_t(50 + (i * 37) % 8000), std::int16_t(50 + (i * 53) % 8000)}}});
    }
    std::string getName() const override { return "pins"; }
    std::size_t count;
};

// Overlapping pins, so the bucket sorts them by their rows on screen.
std::shared_ptr<SymbolBucket> pins(std::size_t count) {
    registerSymbolMakers();
    // This id must match the renderData lookup at the end of the function; with another id no
    // entry would be found and the result would be null.
    SymbolLayer layer("pins", "source");
    for (const auto& [name, json] :
         std::vector<std::pair<std::string, std::string>>{{"icon-image", R"("pin")"}, {"icon-allow-overlap", "true"}}) {
        conversion::ConversionError error;
        conversion::withJsonDocument(
            json, error, [&](const conversion::ConvertibleValue& value) { layer.setProperty(name, value); });
    }
    const LayerPropertyGroup group{
        std::make_shared<SymbolLayerProperties>(staticImmutableCast<SymbolLayer::Impl>(layer.impl()))};
    ImageMap images;
    images["pin"] = std::make_shared<const style::Image>("pin", PremultipliedRgbaImage({8, 8}), 1.0f, false);
    ImagePositions positions;
    ImagePosition position;
    position.paddedWidth = 10;
    position.paddedHeight = 10;
    positions["pin"] = position;
    // Required by the layout parameters but not read afterwards, since the one image and its atlas
    // position are supplied directly.
    GlyphRequestSet glyphs;
    ImageRequestSet requests;
    const std::set<std::string> available{"pin"};
    const std::shared_ptr<const FontFaces> faces;
    const BucketParameters bucketParameters{{14, 0, {14, 8000, 5000}}, MapMode::Continuous, 1.0f, nullptr};
    const LayoutParameters parameters{bucketParameters, glyphs, requests, available, faces};
    SymbolLayout layout(bucketParameters, group, std::make_unique<BenchLayer>(count), parameters);
    // The glyph maps are empty because the pins carry no text. The labels must be prepared before
    // createBucket turns them into a bucket.
    layout.prepareLabels({}, {}, images, positions);
    LayerRenderDataMap renderData;
    FeatureIndex index(nullptr);
    layout.createBucket(positions, index, renderData, true, false, {14, 8000, 5000});
    const LayerRenderData* entry = renderData.find("pins");
    return entry ? std::static_pointer_cast<SymbolBucket>(entry->bucket) : nullptr;
}

void BM_SortFeatures(benchmark::State& state) {
    auto bucket = pins(std::size_t(state.range(0)));
    // Without this flag the bucket is not one that sorts by row, and the loop would time something
    // else, so the run stops with an error instead of a misleading number.
    if (!bucket || !bucket->flag(SymbolBucket::SortFeaturesByY)) {
        state.SkipWithError("no sortable bucket");
        return;
    }
    // Set once before the loop, as sorting changes the order of the symbols and not their number.
    // They show how many symbols and icon segments the requested pin count really led to.
    state.counters["segments"] = double(bucket->icon.segments.size());
    state.counters["instances"] = double(bucket->symbolInstances().size());
    float angle = 0;
    for (auto _ : state) {
        // Each pass asks for a new angle, so no call repeats the one before it.
        angle += 0.01f;
        bucket->sortFeatures(angle);
        benchmark::DoNotOptimize(bucket->icon.triangles.vector().data());
    }
    // Counts pins and not calls, so the items per second can be compared across the three sizes
    // and with the peer.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The ordering alone, over every instance whatever the segments.
void BM_SymbolsSortedByAngle(benchmark::State& state) {
    auto bucket = pins(std::size_t(state.range(0)));
    float angle = 0;
    for (auto _ : state) {
        angle += 0.01f;
        // The result is a local of the loop body, so its destruction is timed along with the sort.
        auto sorted = bucket->symbolsSortedByAngle(angle);
        benchmark::DoNotOptimize(sorted.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The independent peer: std::sort of (rotated row, index) keys of the same anchors.
void BM_Peer_StdSortOfKeys(benchmark::State& state) {
    const std::size_t count = std::size_t(state.range(0));
    std::vector<std::pair<float, float>> anchors;
    for (std::size_t i = 0; i < count; ++i)
        anchors.emplace_back(float(50 + (i * 37) % 8000), float(50 + (i * 53) % 8000));
    // Allocated once and refilled in each pass, so the peer's loop does not pay for this memory
    // again.
    std::vector<std::pair<long, std::uint32_t>> keys(count);
    float angle = 0;
    for (auto _ : state) {
        angle += 0.01f;
        const float s = std::sin(angle);
        const float c = std::cos(angle);
        // Keys are rewritten in index order each time, so no pass starts from the sorted result of
        // the last. At angle 0.01 the anchor (87, 103) gives 0.87 + 102.99 = 103.86, which rounds
        // to row 104.
        for (std::size_t i = 0; i < count; ++i)
            keys[i] = {std::lround(s * anchors[i].first + c * anchors[i].second), std::uint32_t(i)};
        // Rows ascend, and within one row the higher index comes first. As indices are unique, no
        // two keys compare equal and the order is fully determined, though std::sort is not
        // stable.
        std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : a.second > b.second;
        });
        benchmark::DoNotOptimize(keys.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_SortFeatures)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SymbolsSortedByAngle)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Peer_StdSortOfKeys)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
