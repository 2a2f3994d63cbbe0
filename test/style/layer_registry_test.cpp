/*
 * Checks how layer types are registered, looked up and used to make layers, render layers, layouts
 * and buckets. A type is reached by its name or by its type record; layer creation takes the name,
 * while layouts and buckets take the record carried in the bucket parameters. Tests that only read
 * use the process-wide registry, and those that add factories or makers build their own so that
 * nothing leaks into other tests. Render objects come from makers set per type after the built-in
 * types are registered. One test runs in a new process, because the first use of the shared
 * registry happens once per process.
 */
#include "layer_test_support.hpp"

#include <support/log_capture.hpp>
#include <vdr/style/bucket.hpp>
#include <vdr/style/bucket_layout.hpp>
#include <vdr/style/bucket_parameters.hpp>
#include <vdr/style/glyph_provider.hpp>
#include <vdr/style/layer_registry.hpp>
#include <vdr/style/layers/generated/circle_layer_impl.hpp>
#include <vdr/style/layers/generated/fill_layer_impl.hpp>
#include <vdr/style/layers/generated/symbol_layer_impl.hpp>
#include <vdr/style/layers/layer_factories.hpp>
#include <vdr/style/render_layer_base.hpp>
#include <vdr/util/json_convertible.hpp>

#include <gtest/gtest.h>

#include <barrier>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace vdr;
using namespace vdr::style;
using namespace vdr::style::test;

namespace {

const char* const builtInOrder[] = {"fill",
                                    "line",
                                    "circle",
                                    "symbol",
                                    "raster",
                                    "background",
                                    "hillshade",
                                    "fill-extrusion",
                                    "heatmap",
                                    "custom",
                                    "location-indicator",
                                    "custom-drawable"};

struct Made {
    // Null when the creation was refused; error then holds the message, and it is empty after a
    // success.
    std::unique_ptr<Layer> layer;
    std::string error;
};

Made create(LayerRegistry& registry, const std::string& type, const std::string& id, const std::string& json) {
    // The parsed document is a named local, so it stays alive while createLayer reads the
    // convertible made from it.
    JsonDocument document = parseJsonForTest(json);
    conversion::ConversionError error;
    auto layer = registry.createLayer(type, id, conversion::makeJsonConvertible(document), error);
    return {std::move(layer), error.message};
}

// Answers with the very record it was given, so tests can compare addresses to see which factory a
// lookup found. It only keeps a reference, so the record must outlive the factory; the test that
// uses it has static records.
class NamedFactory final : public LayerFactory {
public:
    explicit NamedFactory(const LayerTypeInfo& info_) : info(info_) {}
    const LayerTypeInfo* getTypeInfo() const noexcept override { return &info; }
    const LayerTypeInfo& info;
};

}  // namespace

TEST(LayerRegistry, BuiltInTypesHaveTheirRecordsInRegistrationOrder) {
    LayerRegistry& registry = LayerRegistry::get();
    const struct {
        const char* type;
        LayerTypeInfo info;
    } rows[] = {
        {"fill", {"fill", 0, 1, 0, 1, 1, 0}},
        {"line", {"line", 0, 1, 0, 1, 1, 0}},
        {"circle", {"circle", 0, 1, 0, 1, 1, 0}},
        {"symbol", {"symbol", 0, 1, 0, 0, 0, 0}},
        {"raster", {"raster", 0, 1, 1, 1, 1, 1}},
        {"background", {"background", 1, 1, 1, 1, 1, 3}},
        {"hillshade", {"hillshade", 0, 0, 1, 1, 1, 2}},
        {"fill-extrusion", {"fill-extrusion", 0, 0, 0, 1, 1, 0}},
        {"heatmap", {"heatmap", 0, 0, 1, 1, 1, 0}},
        {"custom", {"custom", 1, 1, 1, 1, 1, 3}},
        {"location-indicator", {"location-indicator", 1, 1, 1, 1, 1, 3}},
        {"custom-drawable", {"custom-drawable", 1, 1, 1, 1, 1, 3}},
    };
    for (const auto& row : rows) {
        LayerFactory* factory = registry.getFactoryByName(row.type);
        ASSERT_NE(factory, nullptr) << row.type;
        EXPECT_TRUE(*factory->getTypeInfo() == row.info) << row.type;
        // Found by an equal record, not only by the same address.
        EXPECT_EQ(registry.getFactoryByTypeInfo(&row.info), factory) << row.type;
    }
    EXPECT_EQ(registry.getFactoryByName("Fill"), nullptr);
    // Differs from the fill record in its last field alone, 1 instead of 0, which is enough to
    // find nothing: a matching name does not stand in for the rest.
    const LayerTypeInfo unknown{"fill", 0, 1, 0, 1, 1, 1};
    EXPECT_EQ(registry.getFactoryByTypeInfo(&unknown), nullptr);
    EXPECT_EQ(registry.getFactoryByTypeInfo(nullptr), nullptr);
}

TEST(LayerRegistry, CreateLayerMessages) {
    LayerRegistry& registry = LayerRegistry::get();
    // Names are case-sensitive, so Fill is unknown even though fill is built in. An unknown type
    // has a message of its own; a known type that refuses its JSON names the layer id and the
    // type.
    EXPECT_EQ(create(registry, "Fill", "a", R"({"source": "s"})").error,
              "Unsupported layer type! Null factory for type: Fill");
    EXPECT_EQ(create(registry, "line", "roads", R"({"type": "line"})").error,
              "Error parsing layer roads of type: line");
    EXPECT_EQ(create(registry, "line", "roads", R"({"type": "line", "source": 4})").error,
              "Error parsing layer roads of type: line");
    EXPECT_EQ(create(registry, "custom", "c", R"({"source": "s"})").error, "Error parsing layer c of type: custom");
    EXPECT_EQ(create(registry, "custom-drawable", "c", "{}").error, "Error parsing layer c of type: custom-drawable");

    // The three skipped types give no layer from plain JSON, as the refusals here and in the next
    // test show. For the others the id and type come from the arguments: the type member in the
    // JSON is x and has no effect.
    for (const char* type : builtInOrder) {
        const std::string name = type;
        if (name == "custom" || name == "custom-drawable" || name == "location-indicator")
            continue;
        Made made = create(registry, type, "id-" + name, R"({"type": "x", "source": "src"})");
        ASSERT_TRUE(made.layer) << type << ": " << made.error;
        EXPECT_EQ(made.error, "");
        EXPECT_STREQ(made.layer->getTypeInfo()->type, type);
        EXPECT_EQ(made.layer->getID(), "id-" + name);
        // Background ignores a source it is given, and the creation below shows that it needs
        // none.
        EXPECT_EQ(made.layer->getSourceID(), name == "background" ? "" : "src") << type;
    }
    Made background = create(registry, "background", "sky", "{}");
    ASSERT_TRUE(background.layer);
}

TEST(LayerRegistry, LocationIndicatorLayersAreNotAvailableYetAndSaySo) {
    // The capture has to exist before the layer is asked for, or the warning would be logged
    // unseen.
    vdr::test::LogCapture log;
    Made made = create(LayerRegistry::get(), "location-indicator", "me", "{}");
    EXPECT_FALSE(made.layer);
    EXPECT_EQ(made.error, "Error parsing layer me of type: location-indicator");
    EXPECT_TRUE(log.waitFor("location-indicator layers are not available yet", "WARNING"));
}

TEST(LayerRegistry, RenderSideMakersFailWithTheTypeNamed) {
    LayerRegistry& registry = LayerRegistry::get();
    CircleLayer circle("c", "s");
    try {
        registry.createRenderLayer(circle.impl());
        // Reaching this line means nothing was thrown; without it the test would pass in silence.
        ADD_FAILURE() << "made a render layer";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Layer type \"circle\" has no render layer yet");
    }
    // Tile workers reach layouts and buckets through the type record in the bucket parameters.
    const auto tryLayout = [&](const LayerTypeInfo* info) {
        // The record alone picks the factory here. The layer is passed as null and the group
        // empty, since the types tried with this helper throw or answer null without a maker.
        const BucketParameters bucketParameters{OverscaledTileID{}, MapMode::Continuous, 1, info};
        GlyphRequestSet glyphs;
        ImageRequestSet images;
        const std::set<std::string> available;
        const std::shared_ptr<const FontFaces> fonts;
        return registry.createLayout({bucketParameters, glyphs, images, available, fonts}, nullptr, {});
    };
    const auto tryBucket = [&](const LayerTypeInfo* info) {
        return registry.createBucket({OverscaledTileID{}, MapMode::Continuous, 1, info}, {});
    };
    // Asking these five for a layout is an error, while asking for a bucket just answers null.
    // Heatmap is the reverse: its bucket request throws and its layout request answers null,
    // because heatmap buckets are made without a layout.
    for (const char* type : {"fill", "line", "circle", "symbol", "fill-extrusion"}) {
        try {
            tryLayout(registry.getFactoryByName(type)->getTypeInfo());
            ADD_FAILURE() << type << " made a layout";
        } catch (const std::logic_error& e) {
            EXPECT_EQ(e.what(), std::string("Layer type \"") + type + "\" has no tile layout yet");
        }
        EXPECT_EQ(tryBucket(registry.getFactoryByName(type)->getTypeInfo()), nullptr) << type;
    }
    EXPECT_THROW(tryBucket(registry.getFactoryByName("heatmap")->getTypeInfo()), std::logic_error);
    for (const char* type : {"raster", "background", "hillshade", "heatmap", "custom"})
        EXPECT_EQ(tryLayout(registry.getFactoryByName(type)->getTypeInfo()), nullptr) << type;
    for (const char* type : {"raster", "background", "hillshade", "custom"})
        EXPECT_EQ(tryBucket(registry.getFactoryByName(type)->getTypeInfo()), nullptr) << type;
}

TEST(LayerRegistry, TheFirstFactoryOfANameKeepsItAndUnnamedFactoriesAreKept) {
    vdr::test::LogCapture log;
    LayerRegistry registry;
    // All three records are static because the factories keep references to them. The first two
    // share a name and differ in their fields, so a lookup by name has to choose and a lookup by
    // record does not.
    static const LayerTypeInfo first{"fill", 0, 1, 0, 1, 1, 0};
    static const LayerTypeInfo second{"fill", 0, 0, 0, 0, 0, 0};
    static const LayerTypeInfo unnamed{"", 1, 1, 1, 1, 1, 3};
    registry.addLayerType(std::make_unique<NamedFactory>(first));
    registry.addLayerType(std::make_unique<NamedFactory>(second));
    registry.addLayerType(std::make_unique<NamedFactory>(unnamed));
    EXPECT_EQ(registry.getFactoryByName("fill")->getTypeInfo(), &first);
    ASSERT_NE(registry.getFactoryByTypeInfo(&second), nullptr);
    EXPECT_EQ(registry.getFactoryByTypeInfo(&second)->getTypeInfo(), &second);
    ASSERT_NE(registry.getFactoryByTypeInfo(&unnamed), nullptr);
    // The factory with the empty name is kept for lookups by record, but no name leads to it, not
    // even its own.
    EXPECT_EQ(registry.getFactoryByName(""), nullptr);
    EXPECT_TRUE(log.waitFor("Failure adding layer factory. getTypeInfo() returned an empty type string.", "WARNING"));
    // A registry of its own has none of the built-in types.
    EXPECT_EQ(registry.getFactoryByName("line"), nullptr);
}

// In a fresh process this is the first use of the registry: eight threads make it at once.
int firstCallsFromEightThreads() {
    // Holds all eight threads until the last one has arrived, so that their calls start close
    // together instead of one after another.
    std::barrier start(8);
    LayerRegistry* seen[8] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs. Each thread writes a slot of its own, so the array needs no lock.
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            seen[i] = &LayerRegistry::get();
        });
    }
    // The slots may be read only after the joins, which also make the threads' writes visible
    // here.
    for (auto& thread : threads)
        thread.join();
    bool same = true;
    for (auto* registry : seen)
        same = same && registry == seen[0];
    // One build registered each built-in type once: a second build into the same
    // object would have left a second "fill" factory behind the first.
    static const LayerTypeInfo fill{"fill", 0, 1, 0, 1, 1, 0};
    const bool complete = seen[0]->getFactoryByName("custom-drawable") != nullptr &&
                          seen[0]->getFactoryByTypeInfo(&fill) == seen[0]->getFactoryByName("fill");
    return same && complete ? 0 : 1;
}

// Other tests in this process may have built the shared registry already, so a race for its first
// use can only be arranged in a process of its own.
TEST(LayerRegistryDeathTest, EightFirstCallsAtOnceBuildOneRegistry) {
    // "threadsafe" runs the test again in a new process instead of forking this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(firstCallsFromEightThreads()), testing::ExitedWithCode(0), "");
}

namespace {

class MadeRenderLayer final : public RenderLayerBase {
public:
    using RenderLayerBase::RenderLayerBase;
};

// Keeps the tile id from its parameters, which lets a test see that they reached the maker. The
// other members are the least a bucket must define.
class MadeBucket final : public Bucket {
public:
    explicit MadeBucket(const BucketParameters& parameters) : tileID(parameters.tileID) {}
    void upload(gfx::UploadPass&) override {}
    bool hasGeometry() const override { return false; }
    OverscaledTileID tileID;
};

// Takes over the tile layer it is given. Tests recognise the type by a dynamic_cast, which tells a
// layout from the maker apart from null or another kind.
class MadeLayout final : public BucketLayout {
public:
    explicit MadeLayout(std::unique_ptr<TileDataLayer> layer_) : layer(std::move(layer_)) {}
    void createBucket(const ImagePositions&, FeatureIndex&, LayerRenderDataMap&, bool, bool,
                      const CanonicalTileID&) override {}
    bool hasDependencies() const override { return false; }
    std::unique_ptr<TileDataLayer> layer;
};

}  // namespace

TEST(LayerRegistry, RegisteredRenderMakersServeTheirTypeOnly) {
    LayerRegistry registry;
    registerBuiltInLayerTypes(registry);
    // Starts at a value that no group size can have, so a maker that never ran cannot be mistaken
    // for one given an empty group.
    int layerGroupSize = -1;
    RenderMakers makers;
    makers.renderLayer = [](Immutable<Layer::Impl> impl) { return std::make_unique<MadeRenderLayer>(impl.shared()); };
    makers.bucket = [&](const BucketParameters& parameters, const LayerPropertyGroup& group) {
        layerGroupSize = int(group.size());
        return std::make_unique<MadeBucket>(parameters);
    };
    makers.layout = [](const LayoutParameters&, std::unique_ptr<TileDataLayer> layer, const LayerPropertyGroup&) {
        return std::make_unique<MadeLayout>(std::move(layer));
    };
    // An unknown type name is refused with false instead of being added.
    EXPECT_FALSE(registry.setRenderMakers("circles", makers));
    ASSERT_TRUE(registry.setRenderMakers("circle", makers));
    ASSERT_TRUE(registry.setRenderMakers("heatmap", makers));

    CircleLayer circle("c", "s");
    auto renderLayer = registry.createRenderLayer(circle.impl());
    ASSERT_NE(renderLayer, nullptr);
    EXPECT_EQ(renderLayer->baseImpl.get(), circle.impl().get());

    const OverscaledTileID tile{3, 0, {3, 2, 1}};
    const LayerTypeInfo* circleInfo = registry.getFactoryByName("circle")->getTypeInfo();
    const BucketParameters circleParameters{tile, MapMode::Continuous, 1, circleInfo};
    GlyphRequestSet glyphs;
    ImageRequestSet images;
    const std::set<std::string> available;
    const std::shared_ptr<const FontFaces> fonts;
    auto layout = registry.createLayout({circleParameters, glyphs, images, available, fonts}, nullptr, {});
    EXPECT_NE(dynamic_cast<MadeLayout*>(layout.get()), nullptr);

    // Heatmaps build buckets directly; the group reaches the maker unchanged.
    const LayerPropertyGroup group{nullptr, nullptr};
    // The group has two null entries, which works because the maker only counts them; the count 2
    // shows up in layerGroupSize.
    auto bucket = registry.createBucket(
        {tile, MapMode::Continuous, 1, registry.getFactoryByName("heatmap")->getTypeInfo()}, group);
    ASSERT_NE(dynamic_cast<MadeBucket*>(bucket.get()), nullptr);
    EXPECT_EQ(static_cast<MadeBucket&>(*bucket).tileID, tile);
    EXPECT_EQ(layerGroupSize, 2);

    // Other types are untouched, and the process-wide registry is not this one.
    FillLayer fill("f", "s");
    EXPECT_THROW(registry.createRenderLayer(fill.impl()), std::logic_error);
    EXPECT_THROW(LayerRegistry::get().createRenderLayer(circle.impl()), std::logic_error);
}

TEST(LayerRegistry, MakersRegisteredApartKeepEachOther) {
    LayerRegistry registry;
    registerBuiltInLayerTypes(registry);
    // Only the layout is filled in; the render layer and bucket makers stay empty. Setting another
    // set later must merge member by member, or one caller's makers would wipe out another's.
    RenderMakers buckets;
    buckets.layout = [](const LayoutParameters&, std::unique_ptr<TileDataLayer> layer, const LayerPropertyGroup&) {
        return std::make_unique<MadeLayout>(std::move(layer));
    };
    EXPECT_FALSE(registry.setRenderMakers("fills", buckets));
    ASSERT_TRUE(registry.setRenderMakers("fill", buckets));
    RenderMakers layers;
    layers.renderLayer = [](Immutable<Layer::Impl> impl) { return std::make_unique<MadeRenderLayer>(impl.shared()); };
    ASSERT_TRUE(registry.setRenderMakers("fill", layers));

    FillLayer fill("f", "s");
    EXPECT_NE(registry.createRenderLayer(fill.impl()), nullptr);
    const BucketParameters parameters{OverscaledTileID{1, 0, {1, 0, 0}}, MapMode::Continuous, 1,
                                      registry.getFactoryByName("fill")->getTypeInfo()};
    GlyphRequestSet glyphs;
    ImageRequestSet images;
    const std::set<std::string> available;
    const std::shared_ptr<const FontFaces> fonts;
    EXPECT_NE(dynamic_cast<MadeLayout*>(
                  registry.createLayout({parameters, glyphs, images, available, fonts}, nullptr, {}).get()),
              nullptr);
    // A maker given again replaces the earlier one.
    int calls = 0;
    // This maker answers null, unlike the layout maker before it, and counts its calls. Null
    // together with a count of 1 shows that it ran in place of the first one.
    buckets.layout = [&](const LayoutParameters&, std::unique_ptr<TileDataLayer>, const LayerPropertyGroup&) {
        ++calls;
        return std::unique_ptr<BucketLayout>();
    };
    ASSERT_TRUE(registry.setRenderMakers("fill", buckets));
    EXPECT_EQ(registry.createLayout({parameters, glyphs, images, available, fonts}, nullptr, {}), nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_NE(registry.createRenderLayer(fill.impl()), nullptr);
}
