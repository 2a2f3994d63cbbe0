#include <vdr/renderer/sources/render_custom_geometry_source.hpp>

#include <vdr/actor/worker_pool_scheduler.hpp>
#include <vdr/style/sources/custom_geometry_source.hpp>
#include <vdr/tile/tile.hpp>
#include <vdr/tile/tile_create_params.hpp>
#include <vdr/util/transform_state.hpp>

#include <support/event_loop.hpp>
#include <support/manual_file_source.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>

using namespace vdr;
using namespace vdr::test;
using style::CustomGeometrySource;

namespace {

// The host's fetch callback, called on the broker's thread.
struct Fetches {
    std::mutex mutex;
    std::vector<CanonicalTileID> ids;

    CustomGeometrySource::TileFunction fetch() {
        return [this](const CanonicalTileID& id) {
            std::lock_guard lock(mutex);
            ids.push_back(id);
        };
    }
    std::set<CanonicalTileID> seen() {
        std::lock_guard lock(mutex);
        return {ids.begin(), ids.end()};
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return ids.size();
    }
};

class CustomGeometryRenderSourceTest : public ::testing::Test {
protected:
    CustomGeometryRenderSourceTest() {
        parameters.transformState = TransformState(ConstrainMode::None);
        parameters.transformState.setSize({256, 256});
        parameters.transformState.setCenterZoom(GeoPoint(0, 0), 3);
        parameters.workerScheduler = {tag, pool};
        parameters.fileSource = fileSource;
    }
    ~CustomGeometryRenderSourceTest() override { pool->waitForEmpty(tag); }

    std::unique_ptr<CustomGeometrySource> makeSource(ZoomRange zoomRange) {
        CustomGeometrySource::Options options;
        options.fetchTileFunction = fetches.fetch();
        options.cancelTileFunction = [](const CanonicalTileID&) {};
        options.zoomRange = zoomRange;
        options.tileOptions.tileSize = 512;
        return std::make_unique<CustomGeometrySource>("custom", options);
    }
    void update(const Immutable<style::Source::Impl>& impl) { render.update(impl, {}, true, false, parameters); }
    std::set<const Tile*> held() const {
        std::set<const Tile*> tiles;
        for (const auto& [id, tile] : render.getTileManager().getTiles())
            tiles.insert(tile.get());
        return tiles;
    }
    // The zoom of the view's tiles; parents looked for on the way may be held as well.
    int deepestZoom() const {
        int zoom = -1;
        for (const auto& [id, tile] : render.getTileManager().getTiles())
            zoom = std::max(zoom, int(id.canonical.z));
        return zoom;
    }

    std::shared_ptr<WorkerPoolScheduler> pool = std::make_shared<WorkerPoolScheduler>(2);
    const std::uint64_t tag = 4205;
    std::shared_ptr<ManualFileSource> fileSource = std::make_shared<ManualFileSource>();
    TileCreateParams parameters;
    Fetches fetches;
    std::unique_ptr<CustomGeometrySource> wide = makeSource({0, 14});
    RenderCustomGeometrySource render{wide->impl(), {tag, pool}};
};

}  // namespace

TEST_F(CustomGeometryRenderSourceTest, TilesWaitForTheBrokerAndFollowTheZoomRange) {
    // Not attached to a map yet: no broker, no tiles.
    update(wide->impl());
    EXPECT_TRUE(held().empty());
    EXPECT_TRUE(render.isEnabled());

    wide->loadDescription(*fileSource);
    update(wide->impl());
    ASSERT_EQ(deepestZoom(), 3);
    ASSERT_TRUE(waitFor([&] { return fetches.count() >= held().size(); }));

    // The same Impl again changes nothing.
    const std::set<const Tile*> before = held();
    const std::size_t fetched = fetches.count();
    update(wide->impl());
    EXPECT_EQ(held(), before);
    settle(50);
    EXPECT_EQ(fetches.count(), fetched);

    // Another zoom range: every tile is made again, at the new range's deepest zoom.
    auto narrow = makeSource({0, 2});
    narrow->loadDescription(*fileSource);
    update(narrow->impl());
    EXPECT_EQ(deepestZoom(), 2);
    ASSERT_TRUE(waitFor([&] {
        for (const auto& id : fetches.seen())
            if (id.z == 2)
                return true;
        return false;
    }));
}

TEST_F(CustomGeometryRenderSourceTest, AVanishedBrokerKeepsTheTilesUntilItComesBack) {
    const Immutable<style::Source::Impl> detached = wide->impl();
    wide->loadDescription(*fileSource);
    const Immutable<style::Source::Impl> attached = wide->impl();
    update(attached);
    const std::set<const Tile*> shown = held();
    ASSERT_FALSE(shown.empty());

    // Without the broker the tiles stay as they are, wherever the camera goes.
    update(detached);
    parameters.transformState.setCenterZoom(GeoPoint(40, 100), 5);
    update(detached);
    EXPECT_EQ(held(), shown);
    EXPECT_EQ(deepestZoom(), 3);

    // The broker back is a change of its presence: everything is rebuilt for the new view.
    update(attached);
    EXPECT_EQ(deepestZoom(), 5);
}
