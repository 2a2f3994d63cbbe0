/*
 * Checks which tiles a bounded cache lets go, in what order, and on which thread they die. Test
 * tiles write their cancellation and destruction to a shared ledger, which the tests compare with
 * the expected order. A tile leaving the cache is cancelled at once but only collected;
 * deferPendingReleases then passes the collected tiles to the scheduler, whose workers destroy
 * them. Destroying the cache releases what is left and waits for batches already queued.
 */
#include <vdr/tile/retained_tile_cache.hpp>

#include <vdr/actor/worker_pool_scheduler.hpp>
#include <vdr/tile/tile_draw_data.hpp>
#include <vdr/tile/tile.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace vdr;
using namespace std::chrono_literals;

namespace {

// Written by the test thread and by the workers, so tiles take the mutex for each entry. It must
// outlive the tiles, which hold a reference to it.
struct Ledger {
    std::mutex mutex;
    std::vector<int> cancelled;
    std::vector<std::pair<int, std::thread::id>> destroyed;
};

class LedgerTile final : public Tile {
public:
    // The name doubles as the zoom level, so different names give different ids that sort by name.
    // It must fit in 8 bits.
    LedgerTile(int name_, Ledger& ledger_, bool renderable_ = true)
        : Tile(Kind::Geometry, OverscaledTileID{std::uint8_t(name_), 0, {std::uint8_t(name_), 0, 0}}, "s", nullptr),
          name(name_),
          ledger(ledger_) {
        renderable = renderable_;
    }
    ~LedgerTile() override {
        std::lock_guard lock(ledger.mutex);
        // The thread is kept as well, to tell a release on a worker from one on the test thread.
        ledger.destroyed.emplace_back(name, std::this_thread::get_id());
    }
    std::unique_ptr<TileDrawData> createRenderSnapshot() override { return nullptr; }
    void cancel() override {
        std::lock_guard lock(ledger.mutex);
        ledger.cancelled.push_back(name);
    }
    bool updateLayerProperties(const std::shared_ptr<const LayerPropertySnapshot>&) override { return false; }

    const int name;
    Ledger& ledger;
};

OverscaledTileID idOf(int name) {
    return OverscaledTileID{std::uint8_t(name), 0, {std::uint8_t(name), 0, 0}};
}

class RetainedTileCacheTest : public ::testing::Test {
protected:
    std::unique_ptr<Tile> tile(int name, bool renderable = true) {
        return std::make_unique<LedgerTile>(name, ledger, renderable);
    }
    std::vector<int> destroyedNames() {
        std::lock_guard lock(ledger.mutex);
        std::vector<int> names;
        for (auto& [name, thread] : ledger.destroyed)
            names.push_back(name);
        return names;
    }

    // Declared before the pool, so it is destroyed after it and is still there for tiles released
    // by the last jobs.
    Ledger ledger;
    std::shared_ptr<Scheduler> pool = std::make_shared<WorkerPoolScheduler>(2);
    TaggedScheduler scheduler{42, pool};
};

}  // namespace

TEST_F(RetainedTileCacheTest, OldestLeaveFirstAndAreDestroyedOnTheWorkers) {
    RetainedTileCache cache(scheduler, 3);
    for (int i = 1; i <= 4; ++i)
        cache.add(idOf(i), tile(i));
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_FALSE(cache.has(idOf(1)));
    EXPECT_EQ(ledger.cancelled, std::vector<int>{1});
    EXPECT_TRUE(destroyedNames().empty());  // only collected so far

    // Shrinking evicts the oldest tiles first: 2 and 3 join 1 among the pending ones, and 4 stays.
    cache.setSize(1);
    EXPECT_EQ(ledger.cancelled, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(cache.get(idOf(4)));
    EXPECT_EQ(cache.pendingReleaseCount(), 3u);

    cache.deferPendingReleases();
    EXPECT_EQ(cache.pendingReleaseCount(), 0u);
    pool->waitForEmpty(42);
    // The order must hold although the pool has two workers, so a batch may not be split between
    // jobs.
    EXPECT_EQ(destroyedNames(), (std::vector<int>{1, 2, 3}));
    for (auto& [name, thread] : ledger.destroyed)
        EXPECT_NE(thread, std::this_thread::get_id());

    // Ownership passes to the caller, so a second pop of the same id finds nothing.
    auto popped = cache.pop(idOf(4));
    ASSERT_TRUE(popped);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_FALSE(cache.pop(idOf(4)));
}

TEST_F(RetainedTileCacheTest, RefusedTilesAreReleased) {
    RetainedTileCache zero(scheduler, 0);
    zero.add(idOf(1), tile(1));
    EXPECT_EQ(zero.size(), 0u);
    EXPECT_EQ(ledger.cancelled, std::vector<int>{1});

    RetainedTileCache cache(scheduler, 5);
    // Room is not the question here: a tile that is not renderable is refused even by an empty
    // cache, and cancelled like an evicted one.
    cache.add(idOf(2), tile(2, false));
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(ledger.cancelled, (std::vector<int>{1, 2}));
}

TEST_F(RetainedTileCacheTest, ReaddingAnIdKeepsTheOlderTileAndMakesItNewest) {
    RetainedTileCache cache(scheduler, 2);
    cache.add(idOf(1), tile(1));
    Tile* first = cache.get(idOf(1));
    cache.add(idOf(2), tile(2));
    // The key is the id passed to add, not the tile's own. The order becomes 2, 1, so the next add
    // pushes out 2.
    cache.add(idOf(1), tile(11));  // same id as 1
    EXPECT_EQ(cache.get(idOf(1)), first);
    EXPECT_EQ(ledger.cancelled, std::vector<int>{11});
    cache.add(idOf(3), tile(3));  // evicts 2, now the oldest
    EXPECT_TRUE(cache.has(idOf(1)));
    EXPECT_FALSE(cache.has(idOf(2)));
}

TEST_F(RetainedTileCacheTest, ClearAndDestructionReleaseEverything) {
    {
        RetainedTileCache cache(scheduler, 4);
        cache.add(idOf(3), tile(3));
        cache.add(idOf(1), tile(1));
        cache.clear();
        EXPECT_EQ(ledger.cancelled, (std::vector<int>{1, 3}));  // id order
        EXPECT_EQ(cache.size(), 0u);
        // When the block ends, 1 and 3 are still pending and 5 is still cached, so one destructor
        // has to release both kinds.
        cache.add(idOf(5), tile(5));
    }
    // Pending and cached tiles went with the cache, on this thread.
    EXPECT_EQ(destroyedNames(), (std::vector<int>{1, 3, 5}));
}

TEST_F(RetainedTileCacheTest, DestructionWaitsForQueuedReleases) {
    auto single = std::make_shared<WorkerPoolScheduler>(1);
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    // Occupies the only worker until the gate opens. With a second worker the batch below would
    // run at once and there would be nothing to wait for.
    single->schedule(7, [opened] { opened.wait(); });

    auto cache = std::make_unique<RetainedTileCache>(TaggedScheduler{7, single}, 1);
    cache->add(idOf(1), tile(1));
    // The cache holds one tile, so this evicts 1, which then waits in the queue while 2 stays
    // cached.
    cache->add(idOf(2), tile(2));
    cache->deferPendingReleases();

    std::atomic<bool> destroyed{false};
    // The destructor blocks until the gate opens, so on the test thread it would never return.
    std::thread destroyer([&] {
        cache.reset();
        destroyed = true;
    });
    std::this_thread::sleep_for(100ms);
    // EXPECT rather than ASSERT, as leaving here would destroy a thread not yet joined and end the
    // program.
    EXPECT_FALSE(destroyed);
    // The cached tile went at once; the queued batch waits behind the gate.
    EXPECT_EQ(destroyedNames(), std::vector<int>{2});
    // Must come before the join, which would otherwise wait for ever.
    gate.set_value();
    destroyer.join();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(destroyedNames(), (std::vector<int>{2, 1}));
}
