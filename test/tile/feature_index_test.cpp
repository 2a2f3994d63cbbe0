/*
 * Exercises the spatial grid and the feature index built on it, from inserting boxes and circles
 * to the features a query returns. Features are inserted ring by ring under a leader layer whose
 * group was set with setLayerIds; a query widens its box by the padding, takes candidates from the
 * grid, and lets filters and layer hit tests narrow them down. IndexedTile supplies the same four
 * features to many of the tests, so expected counts and orders below depend on their positions and
 * insertion order. The last tests cover moving a query by a layer's translation, the text form of
 * identifiers, and references that own their names.
 */
#include <vdr/tile/feature_index.hpp>

#include <vdr/tile/feature_state_reader.hpp>
#include <vdr/util/transform_state.hpp>

#include "tile_test_doubles.hpp"

#include <support/thread_allocations.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

using namespace vdr;
using namespace vdr::test;

namespace {

using Grid = CellGridIndex<int>;

// Used where the order in which the grid reports entries does not matter. Duplicates are kept, so
// an entry reported twice still shows up in a comparison.
std::vector<int> sorted(std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Notes each lookup as "layer/id" and answers with a hover state, so a test can see both which
// features were asked about and that the answer reached the result.
class RecordingStateReader final : public FeatureStateReader {
public:
    void getState(PropertyMap& state, const std::string& sourceLayer, const std::string& featureID) const override {
        asked.push_back(sourceLayer + "/" + featureID);
        state["hover"] = true;
    }
    // Mutable because getState is const in the interface.
    mutable std::vector<std::string> asked;
};

// One tile with a "roads" source layer, indexed as a query expects.
struct IndexedTile {
    // The features member has its initializer run before this body, so the tile data receives the
    // complete list.
    IndexedTile() {
        auto data = std::make_unique<ValueTileData>();
        data->add("roads", features);
        index = std::make_unique<FeatureIndex>(std::move(data));
        index->getGrid().cellReserve = 8;
    }

    // The position i in features is also the number stored in the index, and it must match the
    // order given to the tile data, since a query finds the feature by it. Feature 3 has no rings
    // and so adds nothing to the grid here.
    void indexAll(const std::string& leader, const std::vector<std::string>& layerIds) {
        index->setLayerIds(leader, layerIds);
        for (std::uint32_t i = 0; i < features.size(); ++i) {
            index->insert(features[i].geometries, i, "roads", leader);
        }
    }

    // Padding is in pixels. A tile of 8192 units drawn at 512 pixels and scale 1 has 16 units per
    // pixel, the factor behind the numbers in the padding tests.
    QueryResult query(const TilePointList& geometry, const RenderLayerMap& layers, FeatureQueryOptions options = {},
                      const FeatureStateReader* states = nullptr, float padding = 0) const {
        QueryResult result;
        index->query(result, geometry, transform, mat4{}, 512, 1, options, WorldTileID{0, {3, 2, 1}}, layers, padding,
                     states);
        return result;
    }

    std::vector<ValueFeature> features{
        // 0: three rings, all around (100, 100).
        {FeatureGeometryType::Polygon,
         {{{90, 90}, {110, 90}, {110, 110}, {90, 90}},
          {{95, 95}, {105, 95}, {105, 105}, {95, 95}},
          {{99, 99}, {101, 99}, {101, 101}, {99, 99}}},
         {{"kind", std::string("road")}},
         std::uint64_t(7)},
        // 1: a line over (100, 100), inserted later.
        {FeatureGeometryType::LineString, {{{80, 100}, {100, 100}, {120, 100}}}, {{"kind", std::string("path")}}, 5.0},
        // 2: far away, no id.
        {FeatureGeometryType::Point, {{{4000, 4000}}}, {{"kind", std::string("road")}}},
        // 3: the point whose geometry could not be read (no part at all).
        {FeatureGeometryType::Point, {}, {}},
    };
    TransformState transform;
    std::unique_ptr<FeatureIndex> index;
};

// Keeps the order of the results, which the newest-first checks rely on.
std::vector<FeatureIdentifier> ids(const std::vector<QueriedFeature>& features) {
    std::vector<FeatureIdentifier> out;
    for (const auto& f : features)
        out.push_back(f.id);
    return out;
}

}  // namespace

TEST(CellGridIndex, BoxesAndCirclesByCell) {
    Grid grid(100, 100, 10);
    EXPECT_EQ(grid.columns, 10u);
    // Crosses from the first cell into the second in both directions, so it is stored in several
    // cells and a query has to report it only once.
    grid.insertBox(1, {5, 5, 15, 15});
    grid.insertBox(2, {50, 50, 60, 60});
    grid.insertBox(3, {-50, -50, -40, -40});  // outside: lands in the corner cell
    grid.insertCircle(4, {80, 80, 5});

    struct Case {
        const char* name;
        Grid::Box query;
        std::vector<int> expected;
    };
    // The circle has radius 5 around (80, 80). A query corner at (84, 84) is about 5.66 away and
    // misses, though it lies within the circle's bounding box; (83, 83) is about 4.24 away and
    // hits. In the full cover case entry 3 is returned although its box at -50 to -40 lies outside
    // the query, because bounds are not tested there.
    const std::vector<Case> cases{
        {"inclusive box edges", {15, 15, 20, 20}, {1}},
        {"box spanning cells, seen once", {0, 0, 55, 55}, {1, 2}},
        {"corner cell still tests bounds", {0, 0, 1, 1}, {}},
        {"circle hit by its side", {84, 70, 90, 90}, {4}},
        {"circle missed at the corner", {84, 84, 90, 90}, {}},
        {"circle hit inside corner radius", {83, 83, 90, 90}, {4}},
        {"no intersection right", {100, 0, 120, 10}, {}},
        {"no intersection above", {0, -20, 10, -1}, {}},
        {"full cover visits everything untested", {-1, -1, 100, 100}, {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sorted(grid.collect(c.query)), c.expected) << c.name;
    }

    // Returning true from the callback ends the query, so only two of the four entries are
    // visited.
    int visited = 0;
    grid.query({-1, -1, 200, 200}, [&](const int&, const Grid::Box&) { return ++visited == 2; });
    EXPECT_EQ(visited, 2);
    // A circle is handed to the callback as its bounding box: 80 - 5 = 75 and 80 + 5 = 85.
    Grid::Box circleBox{};
    grid.query({70, 70, 90, 90}, [&](const int& e, const Grid::Box& b) {
        if (e == 4)
            circleBox = b;
        return false;
    });
    EXPECT_EQ(circleBox.minX, 75);
    EXPECT_EQ(circleBox.maxY, 85);
}

// A grid is filled anew by every placement: the numbers of all its cells share one pool, so that filling four
// thousand cells costs a few doublings rather than an allocation per cell, and a grid that takes over the room of
// another, of any extent, fills without the heap.
TEST(CellGridIndex, FillingManyCellsAllocatesByDoubling) {
    // Lays out 50 columns by 40 rows, 20 units apart, each with a box and a circle under the same
    // number. Entry 0 has its box from (5, 5) to (9, 9) and its circle at (15, 15) with radius 2.
    const auto fill = [](Grid& grid) {
        for (int i = 0; i < 2000; ++i) {
            const float x = float(i % 50) * 20 + 5, y = float(i / 50) * 20 + 5;
            grid.insertBox(i, {x, y, x + 4, y + 4});
            grid.insertCircle(i, {x + 10, y + 10, 2});
        }
    };
    Grid first(1000, 1000, 10);
    const std::uint64_t before = threadAllocations();
    fill(first);
    const std::uint64_t filling = threadAllocations() - before;
    EXPECT_LE(filling, 64u);
    // Number 0 appears twice, once for its box and once for its circle. The boxes of 1, 50 and 51
    // start at 25 and are just reached, while their circles start beyond 26.
    EXPECT_EQ(sorted(first.collect({0, 0, 26, 26})), (std::vector<int>{0, 0, 1, 50, 51}));
    Grid second(1000, 1000, 10);
    // Counted from before the takeover, so neither taking the room nor filling it may allocate.
    // Constructing the second grid is left out of the count.
    const std::uint64_t beforeSecond = threadAllocations();
    second.takeRoomOf(first);
    fill(second);
    EXPECT_EQ(threadAllocations() - beforeSecond, 0u);
    // The donor grid ends up empty and can still be queried.
    EXPECT_TRUE(first.collect({-1, -1, 1000, 1000}).empty());
    EXPECT_EQ(sorted(second.collect({0, 0, 26, 26})), (std::vector<int>{0, 0, 1, 50, 51}));

    Grid wider(2000, 1500, 10);
    wider.takeRoomOf(second);
    EXPECT_TRUE(wider.collect({-1, -1, 2000, 1500}).empty());
    fill(wider);
    // Lies beyond the 1000 by 1000 extent of the earlier grids, so it shows that the taken room
    // was laid out again for the wider grid.
    wider.insertBox(7000, {1900, 1400, 1910, 1410});
    EXPECT_EQ(sorted(wider.collect({0, 0, 26, 26})), (std::vector<int>{0, 0, 1, 50, 51}));
    EXPECT_EQ(wider.collect({1890, 1390, 1999, 1499}), (std::vector<int>{7000}));
    EXPECT_TRUE(wider.hitTest(Grid::Circle{15, 15, 1}, [](int) { return true; }));
    // The query corner (13, 13) touches the bounding box of circle 0 but is about 2.83 from its
    // centre, more than the radius of 2, so the exact circle test has to reject it.
    EXPECT_FALSE(wider.hitTest(Grid::Box{12, 12, 13, 13}, [](int) { return true; }));
}

TEST(FeatureIndex, RingsOutsideTheTileAreNotIndexed) {
    auto data = std::make_unique<ValueTileData>();
    data->add("l", {{FeatureGeometryType::LineString, {{{8192, 10}, {8300, 20}}}},
                    {FeatureGeometryType::LineString, {{{-100, 10}, {0, 20}}}}});
    FeatureIndex index(std::move(data));
    index.setLayerIds("a", {"a"});
    // This line starts at x = 8192 and the next one ends at x = 0, so both merely touch an edge of
    // the tile. One entry is expected in total, which means the two edges are not treated alike.
    index.insert({{{8192, 10}, {8300, 20}}}, 0, "l", "a");
    index.insert({{{-100, 10}, {0, 20}}, {}}, 1, "l", "a");  // the empty ring is skipped
    EXPECT_EQ(index.getGrid().collect({-32768, -32768, 32767, 32767}).size(), 1u);
}

TEST(FeatureIndex, OneResultPerFeatureAndLayerNewestFirst) {
    IndexedTile tile;
    // All three rings of feature 0 overlap the query box below, so the grid offers that feature
    // three times and the index has to merge them. The "hidden" layer is in the group but not
    // among the queried layers, so it gets no entry in the result.
    tile.indexAll("fill-a", {"fill-a", "fill-b", "hidden"});
    auto impl = std::make_shared<TestLayerImpl>("fill-a", "src", "roads");
    auto implB = std::make_shared<TestLayerImpl>("fill-b", "src", "roads");
    EnvelopeRenderLayer a(impl), b(implB);

    const auto result = tile.query({{98, 98}, {102, 102}}, {{"fill-a", &a}, {"fill-b", &b}});
    ASSERT_EQ(result.size(), 2u);
    // The line was inserted after the polygon and therefore comes first.
    const std::vector<FeatureIdentifier> expected{5.0, std::uint64_t(7)};
    EXPECT_EQ(ids(result.at("fill-a")), expected);
    EXPECT_EQ(ids(result.at("fill-b")), expected);
    const QueriedFeature& line = result.at("fill-a").front();
    EXPECT_EQ(line.sourceId, "src");
    EXPECT_EQ(line.sourceLayerName, "roads");
    EXPECT_TRUE(line.geometry.is<LineString<double>>());
    // No state reader was passed, so the state stays empty.
    EXPECT_TRUE(line.featureState.empty());
}

TEST(FeatureIndex, FilterAndHitTestSelect) {
    IndexedTile tile;
    tile.indexAll("fill-a", {"fill-a"});
    EnvelopeRenderLayer a(std::make_shared<TestLayerImpl>("fill-a", "src", "roads"));
    FeatureQueryOptions options;
    // Keeps the polygon, whose kind is "road", and drops the line, whose kind is "path".
    options.filter = parseFilter(R"(["filter-==", "kind", "road"])");
    EXPECT_EQ(ids(tile.query({{98, 98}, {102, 102}}, {{"fill-a", &a}}, options).at("fill-a")),
              std::vector<FeatureIdentifier>{std::uint64_t(7)});
    // The hit test rejects what the grid offers but the layer does not cover.
    EXPECT_TRUE(tile.query({{111, 111}, {112, 112}}, {{"fill-a", &a}}, {}, nullptr, 1).empty());
    // A layer of the group that is not queried adds nothing.
    EXPECT_TRUE(tile.query({{98, 98}, {102, 102}}, {{"other", &a}}).empty());
    // An empty query geometry gives an empty result and not an error.
    EXPECT_TRUE(tile.query({}, {{"fill-a", &a}}).empty());
}

TEST(FeatureIndex, SymbolLayersTakeEveryCandidateAndBrokenPointsDoNotAbort) {
    IndexedTile tile;
    tile.indexAll("labels", {"labels"});
    // Index the broken point with a box of its own so the grid offers it.
    tile.index->insert({{{100, 100}}}, 3, "roads", "labels");
    // The base hit test never matches: symbol layers must not ask it.
    RenderLayerBase labels(std::make_shared<TestLayerImpl>("labels", "src", "roads", symbolTypeInfo()));
    // Three results are expected: the polygon, the line and the broken point. The broken point was
    // inserted last, so it is at the front, with an empty geometry in place of the unreadable one.
    const auto result = tile.query({{98, 98}, {102, 102}}, {{"labels", &labels}});
    ASSERT_EQ(result.at("labels").size(), 3u);
    EXPECT_TRUE(result.at("labels").front().geometry.get<MultiPoint<double>>().empty());
}

TEST(FeatureIndex, PaddingIsClampedToTheTile) {
    IndexedTile tile;
    tile.indexAll("labels", {"labels"});
    RenderLayerBase labels(std::make_shared<TestLayerImpl>("labels", "src", "roads", symbolTypeInfo()));
    // 16 tile units per pixel: 2 pixels reach from (3950, 3950) to the point at 4000.
    const auto near = tile.query({{3950, 3950}}, {{"labels", &labels}}, {}, nullptr, 2);
    // 2 pixels are 32 units and reach only 3982, short of the point at 4000. The 4 pixels below
    // are 64 units and reach 4014.
    EXPECT_TRUE(near.empty());
    EXPECT_EQ(tile.query({{3950, 3950}}, {{"labels", &labels}}, {}, nullptr, 4).at("labels").size(), 1u);
    // A huge padding covers the tile but no more: 8192 units around (8192, 8192) still reach 4000.
    const auto all = tile.query({{8191, 8191}}, {{"labels", &labels}}, {}, nullptr, 1e9f);
    // 8191 - 8192 = -1, so the clamped padding still takes in the features near (100, 100) as well
    // as the far point.
    EXPECT_EQ(all.at("labels").size(), 3u);
    // 16000 - 8192 = 7808, which stays beyond the point at 4000. Without the clamp this padding
    // would have reached the whole tile.
    const auto clamped = tile.query({{16000, 16000}}, {{"labels", &labels}}, {}, nullptr, 1e9f);
    EXPECT_TRUE(clamped.empty());
}

// A query wider than four tiles reaches the 16-bit limits of tile units; the
// padding must widen such a box, not wrap it round to an empty one.
TEST(FeatureIndex, PaddingAtTheLimitsOfTileUnitsStillWidens) {
    IndexedTile tile;
    tile.indexAll("labels", {"labels"});
    RenderLayerBase labels(std::make_shared<TestLayerImpl>("labels", "src", "roads", symbolTypeInfo()));
    struct Case {
        const char* name;
        TilePointList box;
        float padding;
        std::size_t expected;
    };
    // One pixel of padding is 16 units, so 32767 + 16 no longer fits 16 bits and has to stop at
    // the limit. In the last case 600 pixels would be 9600 units and reach back to -600, hitting
    // all three features; cut to 8192 they reach 808, which leaves out the two near (100, 100).
    const Case cases[] = {
        {"the whole world around the tile", {{-32768, -32768}, {32767, 32767}}, 1, 3},
        {"the whole world, a wide padding", {{-32768, -32768}, {32767, 32767}}, 600, 3},
        {"from inside to the far corner", {{50, 50}, {32767, 32767}}, 1, 3},
        {"from the far corner to inside", {{-32768, -32768}, {200, 200}}, 1, 2},
        {"beyond the tile only", {{9000, 9000}, {32767, 32767}}, 1, 0},
        // The padding stops at one tile: 8192 units back from 9000 reach the point at 4000 only.
        {"beyond the tile, padded back over it", {{9000, 9000}, {32767, 32767}}, 600, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = tile.query(c.box, {{"labels", &labels}}, {}, nullptr, c.padding);
        // A layer without hits has no entry in the result, so at() may be called only after
        // count().
        EXPECT_EQ(result.count("labels") ? result.at("labels").size() : 0u, c.expected);
    }
}

TEST(FeatureIndex, FeatureStatesByIdText) {
    IndexedTile tile;
    tile.indexAll("labels", {"labels"});
    tile.index->insert({{{4000, 4000}}}, 2, "roads", "labels");
    RenderLayerBase labels(std::make_shared<TestLayerImpl>("labels", "src", "roads", symbolTypeInfo()));
    RecordingStateReader store;
    const auto result = tile.query({{98, 98}, {102, 102}}, {{"labels", &labels}}, {}, &store);
    // Each feature is asked about once, newest first, despite the polygon's three rings. The
    // identifier 5.0 is looked up as "5", the same text an integer 5 would give.
    EXPECT_EQ(store.asked, (std::vector<std::string>{"roads/5", "roads/7"}));
    EXPECT_EQ(result.at("labels").front().featureState.at("hover"), FeatureValue(true));
    // Cleared so that the next check sees only the lookups of the second query.
    store.asked.clear();
    const auto noId = tile.query({{3999, 3999}, {4001, 4001}}, {{"labels", &labels}}, {}, &store);
    EXPECT_TRUE(store.asked.empty());
    // A feature without an identifier is still returned, but no state can be looked up for it.
    EXPECT_TRUE(noId.at("labels").front().featureState.empty());
}

TEST(FeatureIndex, NoTileDataNoResult) {
    // Inserting works without tile data. The query below hits the inserted point with a symbol
    // layer, so the result is empty only because there is no feature to read.
    FeatureIndex index(nullptr);
    index.setLayerIds("a", {"a"});
    index.insert({{{10, 10}}}, 0, "l", "a");
    RenderLayerBase a(std::make_shared<TestLayerImpl>("a", "src", "l", symbolTypeInfo()));
    QueryResult result;
    index.query(result, {{10, 10}}, TransformState(), mat4{}, 512, 1, {}, {}, {{"a", &a}}, 0, nullptr);
    EXPECT_TRUE(result.empty());
}

TEST(FeatureIndex, TranslateQueryGeometry) {
    const TilePointList query{{10, 10}, {20, 30}};
    // A zero translation returns no value, which tells the caller that the query can be used as it
    // is.
    EXPECT_FALSE(FeatureIndex::translateQueryGeometry(query, {0, 0}, true, 1, 16));
    // The query moves against the translation: 2 pixels * 16 units = 32, so 10 becomes -22 and 20
    // becomes -12.
    EXPECT_EQ(*FeatureIndex::translateQueryGeometry(query, {2, 0}, false, 1, 16),
              (TilePointList{{-22, 10}, {-12, 30}}));
    // Anchored to the viewport at a bearing of 90 degrees: x moves into -y.
    const auto turned = *FeatureIndex::translateQueryGeometry(query, {2, 0}, true, float(M_PI / 2), 16);
    EXPECT_EQ(turned.front().x, 10);
    EXPECT_EQ(turned.front().y, 42);
}

// Translates far past the tile (or past int32 once in tile units) move the query off the tile's
// 16-bit range instead of wrapping it back over the features.
TEST(FeatureIndex, TranslateQueryGeometrySaturatesFarTranslates) {
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case {
        std::array<float, 2> translate;
        bool viewport;
        TilePointList expected;
    };
    const TilePointList query{{10, 10}, {-32000, 32000}};
    // At 16 units per pixel, 4096 pixels are 65536 units, more than the whole 16-bit range. In the
    // 100 pixel case only the second point saturates: 10 - 1600 = -1590 fits, but -32000 - 1600
    // does not. 3e38 * 16 exceeds the range of float, and y still has to stay put in the viewport
    // case. A NaN translation leaves the points where they were.
    const Case cases[] = {
        {{4096, 0}, false, {{-32768, 10}, {-32768, 32000}}},
        {{0, -4096}, false, {{10, 32767}, {-32000, 32767}}},
        {{100, -100}, false, {{-1590, 1610}, {-32768, 32767}}},
        {{1e10f, 0}, false, {{-32768, 10}, {-32768, 32000}}},
        {{-infinity, infinity}, false, {{32767, -32768}, {32767, -32768}}},
        {{3e38f, 0}, true, {{-32768, 10}, {-32768, 32000}}},
        {{std::nanf(""), 0}, false, query},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.translate[0] << ", " << c.translate[1]);
        const auto moved = FeatureIndex::translateQueryGeometry(query, c.translate, c.viewport, 0, 16);
        // Stops this test before the dereference below if no value came back.
        ASSERT_TRUE(moved);
        EXPECT_EQ(*moved, c.expected);
    }
}

TEST(FeatureIndex, IdentifierText) {
    EXPECT_EQ(featureIdentifierToString(FeatureIdentifier(5.0)), "5");
    EXPECT_EQ(featureIdentifierToString(FeatureIdentifier(2.5)), "2.5");
    EXPECT_EQ(featureIdentifierToString(FeatureIdentifier(std::int64_t(-3))), "-3");
    // The largest 64-bit value has to print exactly; converting it through double would round it.
    EXPECT_EQ(featureIdentifierToString(FeatureIdentifier(std::uint64_t(18446744073709551615ull))),
              "18446744073709551615");
    EXPECT_EQ(featureIdentifierToString(FeatureIdentifier("a")), "a");
    // An empty identifier has no text, which is distinct from an empty string.
    EXPECT_EQ(featureIdentifierToString(FeatureIdentifier()), std::nullopt);
}

TEST(FeatureIndex, OwningReferenceKeepsItsNames) {
    std::string layer = "roads", leader = "lead";
    // Refers to the two strings above without copying them, so it is valid only while they live
    // and it follows their changes.
    const IndexedFeatureRef compact{4, 9, layer, leader, 0, 0};
    // The two extra numbers take the place of the zeros in the compact reference; the first of
    // them becomes bucketInstance.
    OwningIndexedFeatureRef owned(compact, 3, 2);
    layer = "changed";
    EXPECT_EQ(owned.ref().sourceLayerName.get(), "roads");
    EXPECT_EQ(owned.ref().bucketInstance, 3u);
    // Taken before the move below, so the copy can be checked independently of the object that
    // gave up its contents.
    OwningIndexedFeatureRef copy(owned);
    OwningIndexedFeatureRef target(1, 1, "x", "y", 0, 0);
    target = std::move(owned);
    EXPECT_EQ(target.ref().leaderLayerId.get(), "lead");
    // After copying and moving, each object must refer to its own strings. A shared address would
    // leave one of them dangling once the other is destroyed.
    EXPECT_EQ(&target.ref().leaderLayerId.get() == &copy.ref().leaderLayerId.get(), false);
    EXPECT_EQ(copy.ref().featurePos, 4u);
}
