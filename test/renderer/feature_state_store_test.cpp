#include <vdr/renderer/feature_state_store.hpp>

#include <vdr/renderer/tile_draw_item.hpp>
#include <vdr/tile/tile.hpp>
#include <vdr/tile/tile_draw_data.hpp>

#include <support/thread_allocations.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace vdr;

namespace {

// Remembers every feature-state set its render tile hands over.
class StateTile final : public Tile {
public:
    StateTile() : Tile(Kind::Geometry, OverscaledTileID{3, 0, {3, 1, 2}}, "source", nullptr) {}
    std::unique_ptr<TileDrawData> createRenderSnapshot() override { return std::make_unique<TileDrawData>(); }
    void cancel() override {}
    bool updateLayerProperties(const std::shared_ptr<const LayerPropertySnapshot>&) override { return false; }
    void setFeatureStates(const LayerFeatureStates& states) override {
        received.push_back(states);
        held = holds;
    }
    bool holdsFeatureStates() const override { return held; }

    std::vector<LayerFeatureStates> received;
    // Whether the tile keeps what it was given, as a geometry tile does until new buckets arrive.
    bool holds = false;
    bool held = false;
};

class FeatureStateStoreTest : public ::testing::Test {
protected:
    void prepare() {
        std::vector<TileDrawItem> items;
        items.emplace_back(WorldTileID{0, {3, 1, 2}}, first);
        items.emplace_back(WorldTileID{0, {3, 1, 2}}, second);
        store.coalesceChanges(items);
    }
    PropertyMap state(const std::string& feature, const std::optional<std::string>& layer = "roads") const {
        PropertyMap out{{"stale", true}};
        store.getState(out, layer, feature);
        return out;
    }

    FeatureStateStore store;
    StateTile first;
    StateTile second;
};

}  // namespace

TEST_F(FeatureStateStoreTest, PendingSetsAreVisibleToQueriesBeforeThePrepare) {
    store.updateState("roads", "7", {{"hover", true}});
    EXPECT_EQ(state("7"), (PropertyMap{{"hover", true}}));
    EXPECT_TRUE(first.received.empty());

    prepare();
    store.updateState("roads", "7", {{"hover", false}, {"selected", 1}});
    store.updateState("roads", "7", {{"selected", 2}});
    EXPECT_EQ(state("7"), (PropertyMap{{"hover", false}, {"selected", 2}}));
    EXPECT_EQ(store.currentStates().at("roads").at("7"), (PropertyMap{{"hover", true}}));

    // Unknown layers and features, and the absent layer, which is the empty name.
    EXPECT_TRUE(state("8").empty());
    EXPECT_TRUE(state("7", "water").empty());
    store.updateState(std::nullopt, "1", {{"a", 1}});
    EXPECT_EQ(state("1", ""), (PropertyMap{{"a", 1}}));
    EXPECT_EQ(state("1", std::nullopt), (PropertyMap{{"a", 1}}));
}

TEST_F(FeatureStateStoreTest, RemovalsAndSetsWithinOneFrame) {
    using Op = std::function<void(FeatureStateStore&)>;
    auto set = [](std::string feature, PropertyMap values) {
        return Op([=](FeatureStateStore& s) { s.updateState("roads", feature, values); });
    };
    auto remove = [](std::optional<std::string> feature, std::optional<std::string> key) {
        return Op([=](FeatureStateStore& s) { s.removeState("roads", feature, key); });
    };
    struct Case {
        const char* name;
        std::vector<Op> frame;
        FeatureStates expected;
    };
    const PropertyMap all{{"a", 1}, {"b", 2}, {"c", 3}};
    const Case cases[] = {
        {"second key of one feature", {remove("1", "a"), remove("1", "b")}, {{"1", {{"c", 3}}}, {"2", all}}},
        {"keys of two features",
         {remove("1", "a"), remove("2", "c")},
         {{"1", {{"b", 2}, {"c", 3}}}, {"2", {{"a", 1}, {"b", 2}}}}},
        {"key after a feature removal of another feature",
         {remove("2", std::nullopt), remove("1", "a")},
         {{"1", {{"b", 2}, {"c", 3}}}, {"2", {}}}},
        {"feature with pending sets loses every key",
         {set("1", {{"d", 4}}), remove("1", std::nullopt)},
         {{"1", {}}, {"2", all}}},
        {"feature without pending sets", {remove("1", std::nullopt)}, {{"1", {}}, {"2", all}}},
        {"key then whole feature", {remove("1", "a"), remove("1", std::nullopt)}, {{"1", {}}, {"2", all}}},
        {"key of a feature already wholly removed",
         {remove("1", std::nullopt), remove("1", "a")},
         {{"1", {}}, {"2", all}}},
        {"feature of a layer already wholly removed",
         {remove(std::nullopt, std::nullopt), remove("1", std::nullopt)},
         {{"1", {}}, {"2", {}}}},
        {"a key alone removes the layer", {remove(std::nullopt, "a")}, {{"1", {}}, {"2", {}}}},
        {"pending set kept beside a key removal",
         {set("1", {{"a", 9}, {"d", 4}}), remove("1", "b")},
         {{"1", {{"a", 9}, {"c", 3}, {"d", 4}}}, {"2", all}}},
        // A host that clears a hover and sets it again within one frame (leaving a
        // feature and coming back, or clearing the layer before marking the feature
        // under the pointer) must see the last call win.
        {"key removed then set",
         {remove("1", "a"), set("1", {{"a", 5}})},
         {{"1", {{"a", 5}, {"b", 2}, {"c", 3}}}, {"2", all}}},
        {"feature removed then set",
         {remove("1", std::nullopt), set("1", {{"d", 4}})},
         {{"1", {{"d", 4}}}, {"2", all}}},
        {"layer removed then one feature set",
         {remove(std::nullopt, std::nullopt), set("2", {{"hover", true}})},
         {{"1", {}}, {"2", {{"hover", true}}}}},
        {"layer removed, set, removed again",
         {remove(std::nullopt, std::nullopt), set("2", {{"hover", true}}), remove("2", std::nullopt)},
         {{"1", {}}, {"2", {}}}},
        {"set, removed, set again",
         {set("1", {{"a", 7}}), remove("1", "a"), set("1", {{"a", 8}})},
         {{"1", {{"a", 8}, {"b", 2}, {"c", 3}}}, {"2", all}}},
        {"set then key removed", {set("1", {{"d", 4}}), remove("1", "d")}, {{"1", all}, {"2", all}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FeatureStateStore s;
        s.updateState("roads", "1", all);
        s.updateState("roads", "2", all);
        std::vector<TileDrawItem> none;
        s.coalesceChanges(none);
        for (const auto& op : c.frame)
            op(s);
        s.coalesceChanges(none);
        EXPECT_EQ(s.currentStates().at("roads"), c.expected);
    }
}

TEST_F(FeatureStateStoreTest, WholeLayerRemovalSendsEmptyStatesAndAnEmptyFeatureEntry) {
    store.updateState("roads", "1", {{"a", 1}});
    store.updateState("water", "5", {{"b", 2}});
    prepare();
    store.removeState("roads", std::nullopt, std::nullopt);
    prepare();
    EXPECT_EQ(store.currentStates().at("roads"), (FeatureStates{{"1", {}}}));
    ASSERT_EQ(first.received.size(), 2u);
    const LayerFeatureStates expected{{"roads", {{"", {}}, {"1", {}}}}, {"water", {{"5", {{"b", 2}}}}}};
    EXPECT_EQ(first.received.back(), expected);
    EXPECT_EQ(second.received.back(), expected);
}

TEST_F(FeatureStateStoreTest, EveryPrepareResendsTheWholeStateOnceAnyExists) {
    prepare();
    EXPECT_TRUE(first.received.empty());

    store.updateState("roads", "1", {{"a", 1}});
    store.updateState("water", "5", {{"b", 2}});
    prepare();
    store.updateState("roads", "2", {{"c", 3}});
    prepare();
    ASSERT_EQ(first.received.size(), 2u);
    // The unchanged layer travels along with the changed one, and the changed layer whole.
    EXPECT_EQ(first.received[1],
              (LayerFeatureStates{{"roads", {{"1", {{"a", 1}}}, {"2", {{"c", 3}}}}}, {"water", {{"5", {{"b", 2}}}}}}));

    prepare();
    ASSERT_EQ(first.received.size(), 3u);
    EXPECT_EQ(first.received[2],
              (LayerFeatureStates{{"roads", {{"1", {{"a", 1}}}, {"2", {{"c", 3}}}}}, {"water", {{"5", {{"b", 2}}}}}}));
}

// A query between a removal and the next prepare sees the removal, as it sees a set.
TEST_F(FeatureStateStoreTest, PendingRemovalsAreVisibleToQueriesBeforeThePrepare) {
    store.updateState("roads", "1", {{"hover", true}, {"selected", true}});
    store.updateState("roads", "2", {{"hover", true}});
    prepare();
    store.removeState("roads", "1", "hover");
    EXPECT_EQ(state("1"), (PropertyMap{{"selected", true}}));
    store.removeState("roads", "2", std::nullopt);
    EXPECT_TRUE(state("2").empty());
    store.updateState("roads", "2", {{"hover", false}});
    EXPECT_EQ(state("2"), (PropertyMap{{"hover", false}}));
    store.removeState("roads", std::nullopt, std::nullopt);
    EXPECT_TRUE(state("1").empty());
    EXPECT_TRUE(state("2").empty());
    store.updateState("roads", "1", {{"hover", 3}});
    EXPECT_EQ(state("1"), (PropertyMap{{"hover", 3}}));
    prepare();
    EXPECT_EQ(state("1"), (PropertyMap{{"hover", 3}}));
    EXPECT_TRUE(state("2").empty());
    // The tiles are told of the removal (empty id) and get every touched feature.
    const FeatureStates sent = first.received.back().at("roads");
    EXPECT_EQ(sent, (FeatureStates{{"", {}}, {"1", {{"hover", 3}}}, {"2", {}}}));
}

// Tiles that keep the states they were given get only what changed: an idle
// prepare sends them nothing, so 100,000 states cost nothing per frame.
TEST_F(FeatureStateStoreTest, TilesThatHoldTheStatesGetOnlyChanges) {
    first.holds = true;
    for (int i = 0; i < 100000; ++i)
        store.updateState("roads", std::to_string(i), {{"hover", i % 2 == 0}});
    prepare();
    ASSERT_EQ(first.received.size(), 1u);
    EXPECT_EQ(first.received[0].at("roads").size(), 100000u);
    prepare();
    prepare();
    EXPECT_EQ(first.received.size(), 1u);
    // A tile that cannot tell still gets everything at each prepare.
    EXPECT_EQ(second.received.size(), 3u);

    store.updateState("roads", "7", {{"hover", true}});
    store.removeState("roads", "8", std::nullopt);
    prepare();
    ASSERT_EQ(first.received.size(), 2u);
    EXPECT_EQ(first.received[1], (LayerFeatureStates{{"roads", {{"", {}}, {"7", {{"hover", true}}}, {"8", {}}}}}));

    // New buckets (the tile no longer holds them) get the complete states again, with the change of the frame.
    first.held = false;
    store.updateState("roads", "9", {{"hover", 5}});
    prepare();
    ASSERT_EQ(first.received.size(), 3u);
    const FeatureStates& all = first.received[2].at("roads");
    EXPECT_EQ(all.size(), 100000u);
    EXPECT_EQ(all.at("9"), (PropertyMap{{"hover", 5}}));
    EXPECT_EQ(all.at("7"), (PropertyMap{{"hover", true}}));
    EXPECT_TRUE(all.at("8").empty());
    EXPECT_TRUE(first.held);
}

// A tile away from the render tiles (in the cache, say) while states change
// missed those changes: back, it gets the complete states, not the next change.
TEST_F(FeatureStateStoreTest, ATileBackFromAwayGetsTheCompleteStates) {
    first.holds = true;
    second.holds = true;
    const auto prepareWith = [&](std::vector<StateTile*> present) {
        std::vector<TileDrawItem> items;
        for (StateTile* tile : present)
            items.emplace_back(WorldTileID{0, {3, 1, 2}}, *tile);
        store.coalesceChanges(items);
    };
    store.updateState("roads", "1", {{"a", 1}});
    prepareWith({&first, &second});
    store.updateState("roads", "2", {{"b", 2}});
    prepareWith({&first});
    store.updateState("roads", "3", {{"c", 3}});
    prepareWith({&first, &second});
    ASSERT_EQ(second.received.size(), 2u);
    EXPECT_EQ(second.received[1],
              (LayerFeatureStates{{"roads", {{"1", {{"a", 1}}}, {"2", {{"b", 2}}}, {"3", {{"c", 3}}}}}}));
    ASSERT_EQ(first.received.size(), 3u);
    EXPECT_EQ(first.received[2], (LayerFeatureStates{{"roads", {{"3", {{"c", 3}}}}}}));
}

// A prepare over the tiles of the frame before, with nothing changed, costs the render thread no allocation:
// it runs every frame for every source.
TEST_F(FeatureStateStoreTest, ASteadyPrepareAllocatesNothing) {
    std::vector<std::unique_ptr<StateTile>> tiles;
    for (int i = 0; i < 64; ++i) {
        tiles.push_back(std::make_unique<StateTile>());
        tiles.back()->holds = true;
    }
    const auto prepareAll = [&] {
        std::vector<TileDrawItem> items;
        items.reserve(tiles.size());
        for (const auto& tile : tiles)
            items.emplace_back(WorldTileID{0, {3, 1, 2}}, *tile);
        const std::uint64_t before = vdr::test::threadAllocations();
        store.coalesceChanges(items);
        return vdr::test::threadAllocations() - before;
    };
    for (const bool withStates : {false, true}) {
        if (withStates)
            store.updateState("roads", "7", {{"hover", true}});
        prepareAll();
        prepareAll();
        EXPECT_EQ(prepareAll(), 0u) << (withStates ? "with states held" : "without states");
    }
    EXPECT_EQ(tiles.front()->received.size(), 1u);
}
