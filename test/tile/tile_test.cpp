/*
 * Checks what the Tile base class does by itself, through a subclass that adds next to nothing:
 * its starting state, its reports to an observer, when it counts as complete and what it writes to
 * the log. Everything runs on the test thread apart from the log, whose lines have to be waited
 * for. The last test covers the comparison of refresh parameters.
 */
#include <vdr/tile/tile_draw_data.hpp>
#include <vdr/tile/tile.hpp>
#include <vdr/tile/tile_observer.hpp>

#include <support/log_capture.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <tuple>
#include <vector>

using namespace vdr;
using vdr::test::LogCapture;

namespace {

// Fills in the required operations with the least that works and makes the observer reference
// public, so a test can compare its address. The id has zoom 5, wrap -1 and canonical 4/3/2, which
// the log prints as 4/3/2=>5.
class TestTile : public Tile {
public:
    TestTile(Kind kind, TileStatusObserver* observer = nullptr)
        : Tile(kind, OverscaledTileID{5, -1, {4, 3, 2}}, "source-a", observer) {}
    std::unique_ptr<TileDrawData> createRenderSnapshot() override { return std::make_unique<TileDrawData>(); }
    void cancel() override {}
    bool updateLayerProperties(const std::shared_ptr<const LayerPropertySnapshot>&) override { return false; }
    using Tile::observer;
};

// Keeps the reports in order and without a lock, so it suits only tiles that report on the test
// thread. The tiles are kept as plain pointers and are only compared.
class RecordingObserver : public TileStatusObserver {
public:
    void onTileChanged(Tile& tile) override { changed.push_back(&tile); }
    void onTileError(Tile& tile, std::exception_ptr) override { errors.push_back(&tile); }
    void onTileAction(OverscaledTileID id, std::string sourceID, TileAction action) override {
        actions.emplace_back(id, std::move(sourceID), action);
    }
    std::vector<Tile*> changed;
    std::vector<Tile*> errors;
    std::vector<std::tuple<OverscaledTileID, std::string, TileAction>> actions;
};

}  // namespace

TEST(Tile, StartsEmpty) {
    TestTile tile(Tile::Kind::Geometry);
    EXPECT_EQ(tile.kind, Tile::Kind::Geometry);
    EXPECT_EQ(tile.sourceID, "source-a");
    EXPECT_FALSE(tile.renderable || tile.pending || tile.loaded || tile.cacheTried || tile.needsTileMask);
    EXPECT_FALSE(tile.modified || tile.expires);
    EXPECT_FALSE(tile.isComplete());
    // The base operations do nothing and answer their defaults.
    EXPECT_EQ(tile.queryPadding({}), 0.0f);
    EXPECT_FALSE(tile.keepForFade());
}

// A tile given no observer refers to one shared null observer, so its code can report without
// checking first. All three kinds of report are sent here and must pass without effect.
TEST(Tile, WithoutObserverReportsToTheNullObserver) {
    TestTile tile(Tile::Kind::Raster);
    EXPECT_EQ(&tile.observer, &nullTileStatusObserver());
    tile.reportTileAction(TileAction::StartParse);
    tile.markCacheTried();
    EXPECT_TRUE(tile.cacheTried);
    tile.observer.onTileError(tile, std::make_exception_ptr(std::runtime_error("ignored")));
}

TEST(Tile, ReportsToItsObserver) {
    RecordingObserver observer;
    TestTile tile(Tile::Kind::Geometry, &observer);
    tile.reportTileAction(TileAction::LoadFromCache);
    tile.reportTileAction(TileAction::Cancelled);
    ASSERT_EQ(observer.actions.size(), 2u);
    // The full id arrives with the action, wrap included, along with the name of the source.
    EXPECT_EQ(std::get<0>(observer.actions[0]), (OverscaledTileID{5, -1, {4, 3, 2}}));
    EXPECT_EQ(std::get<1>(observer.actions[0]), "source-a");
    EXPECT_EQ(std::get<2>(observer.actions[0]), TileAction::LoadFromCache);
    EXPECT_EQ(std::get<2>(observer.actions[1]), TileAction::Cancelled);
    // Reporting an action is not a change of the tile; only markCacheTried() below leads to
    // onTileChanged, and just once.
    EXPECT_TRUE(observer.changed.empty());
    tile.markCacheTried();
    EXPECT_TRUE(tile.cacheTried);
    EXPECT_EQ(observer.changed, std::vector<Tile*>{&tile});
}

TEST(Tile, CompleteMeansLoadedAndNotPending) {
    TestTile tile(Tile::Kind::Geometry);
    struct Case {
        bool loaded, pending, complete;
    };
    // All four combinations of the two flags; only loaded without pending is complete.
    for (const Case c :
         {Case{false, false, false}, Case{true, true, false}, Case{false, true, false}, Case{true, false, true}}) {
        tile.loaded = c.loaded;
        tile.pending = c.pending;
        EXPECT_EQ(tile.isComplete(), c.complete) << c.loaded << c.pending;
    }
}

TEST(Tile, DumpDebugLogs) {
    struct Case {
        Tile::Kind kind;
        bool renderable, loaded, pending;
        std::vector<std::string> texts;
    };
    // The first case is complete but not renderable, so the two are independent. The second is
    // loaded but pending, and therefore not complete. The third uses a kind outside the
    // enumeration, which must print as Unknown.
    const std::vector<Case> cases = {
        {Tile::Kind::RasterDEM,
         false,
         true,
         false,
         {"Tile::Kind: RasterDEM", "Tile::id: 4/3/2=>5", "Tile::renderable: no", "Tile::complete: yes",
          "Tile::loaded: yes"}},
        {Tile::Kind::Geometry,
         true,
         true,
         true,
         {"Tile::Kind: Geometry", "Tile::id: 4/3/2=>5", "Tile::renderable: yes", "Tile::complete: no",
          "Tile::loaded: yes"}},
        {Tile::Kind(9),
         false,
         false,
         false,
         {"Tile::Kind: Unknown", "Tile::id: 4/3/2=>5", "Tile::renderable: no", "Tile::complete: no",
          "Tile::loaded: no"}},
    };
    for (const auto& c : cases) {
        TestTile tile(c.kind);
        tile.renderable = c.renderable;
        tile.loaded = c.loaded;
        tile.pending = c.pending;
        // Starts capturing just before the dump, so the five lines counted below are the dump's
        // own.
        LogCapture log;
        tile.dumpDebugLogs();
        const auto lines = log.waitFor(5);
        // Must stop the test on failure, because the loop below reads five lines by index.
        ASSERT_EQ(lines.size(), 5u);
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_NE(lines[i].find("INFO"), std::string::npos) << lines[i];
            // Looks for the text within the line, since a log line also carries its level and may
            // hold more around the message.
            EXPECT_NE(lines[i].find("[General]: " + c.texts[i]), std::string::npos) << lines[i];
        }
    }
}

// A difference in either field alone makes two values unequal. A tile relies on this to decide
// whether its open request has to be replaced.
TEST(Tile, RefreshParamsCompareBothFields) {
    using namespace std::chrono_literals;
    EXPECT_EQ((TileRefreshParams{5s, true}), (TileRefreshParams{5s, true}));
    EXPECT_FALSE((TileRefreshParams{5s, true}) == (TileRefreshParams{5s, false}));
    EXPECT_FALSE((TileRefreshParams{5s, true}) == (TileRefreshParams{6s, true}));
}
