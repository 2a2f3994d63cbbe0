/*
 * Checks a packer that places rectangles on horizontal shelves: the choice of slot, the counting
 * of references, the reuse of freed bins and the growth of the area. The first tests use small
 * layouts whose result can be worked out by hand, and the last packs and releases at random and
 * compares every pair of live slots. Tests keep raw bin pointers across later calls, so a bin's
 * address must stay the same while others are packed or freed.
 */
#include <vdr/renderer/shelf_packer.hpp>

#include <gtest/gtest.h>

#include <random>
#include <vector>

using vdr::ShelfPacker;

TEST(ShelfPacker, AutomaticIdsShareTheFirstShelf) {
    ShelfPacker packer(64, 64);
    // An id of -1 asks the packer for the next automatic id, which starts at 1.
    auto* a = packer.packOne(-1, 10, 10);
    auto* b = packer.packOne(-1, 10, 10);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(1, a->id);
    EXPECT_EQ(2, b->id);
    EXPECT_EQ(0, a->x);
    EXPECT_EQ(10, b->x);
    EXPECT_EQ(0, a->y);
    EXPECT_EQ(0, b->y);
    EXPECT_EQ(1u, packer.shelves().size());
    // The statistics count live bins by height: two bins of height 10.
    EXPECT_EQ(2u, packer.stats().at(10));
}

TEST(ShelfPacker, IdInUseIsCountedNotPackedAgain) {
    ShelfPacker packer(64, 64);
    auto* first = packer.packOne(7, 10, 10);
    // The size of a repeated id is not compared.
    auto* again = packer.packOne(7, 30, 30);
    ASSERT_EQ(first, again);
    EXPECT_EQ(2u, first->refCount);
    EXPECT_EQ(10, first->width);
    EXPECT_EQ(7, packer.maxId());
    // The number of references left is returned, and the bin can be found by its id until that
    // reaches zero.
    EXPECT_EQ(1u, packer.unref(*first));
    EXPECT_EQ(first, packer.getBin(7));
    EXPECT_EQ(0u, packer.unref(*first));
    EXPECT_EQ(nullptr, packer.getBin(7));
    EXPECT_EQ(0u, packer.stats().at(10));
    // Unreferencing a free bin changes nothing.
    EXPECT_EQ(0u, packer.unref(*first));
    EXPECT_EQ(0u, packer.stats().at(10));
}

TEST(ShelfPacker, FreedBinIsReusedExactlyOrWithLeastWaste) {
    struct Case {
        int w, h;
    };
    for (const Case c : {Case{10, 10}, Case{8, 8}}) {
        SCOPED_TRACE(c.w);
        ShelfPacker packer(64, 64);
        auto* bin = packer.packOne(-1, 10, 10);
        const int x = bin->x, y = bin->y;
        packer.unref(*bin);
        auto* reused = packer.packOne(-1, c.w, c.h);
        ASSERT_EQ(bin, reused);
        // A reused bin is the same object under a new id.
        EXPECT_EQ(2, reused->id);
        EXPECT_EQ(c.w, reused->width);
        EXPECT_EQ(c.h, reused->height);
        // The slot keeps the size it was made with. An 8 by 8 request in a 10 by 10 slot changes
        // width and height but not the maximum, so the full slot is there for the next reuse.
        EXPECT_EQ(10, reused->maxWidth);
        EXPECT_EQ(10, reused->maxHeight);
        EXPECT_EQ(x, reused->x);
        EXPECT_EQ(y, reused->y);
        EXPECT_EQ(1u, reused->refCount);
        EXPECT_EQ(1u, packer.shelves().size());
    }
}

TEST(ShelfPacker, FreeBinOfLeastWasteWins) {
    ShelfPacker packer(64, 64);
    auto* big = packer.packOne(-1, 20, 20);
    auto* small = packer.packOne(-1, 12, 12);
    packer.unref(*big);
    packer.unref(*small);
    // An 11 by 11 request wastes 144 - 121 = 23 units of area in the 12 by 12 bin and 400 - 121 =
    // 279 in the 20 by 20 one. The second request takes the larger bin because the smaller is in
    // use again.
    EXPECT_EQ(small, packer.packOne(-1, 11, 11));
    EXPECT_EQ(big, packer.packOne(-1, 11, 11));
}

TEST(ShelfPacker, ShelfOfLeastWasteWinsOverNewShelf) {
    ShelfPacker packer(64, 64);
    packer.packOne(-1, 60, 20);
    packer.packOne(-1, 10, 12);
    packer.packOne(-1, 10, 14);
    // The first shelf has 4 units of width left, too few for 10, and the second is 12 high, too
    // low for 14. Each request therefore opened its own shelf, at y 0, 20 and 32.
    ASSERT_EQ(3u, packer.shelves().size());
    auto* bin = packer.packOne(-1, 10, 11);
    ASSERT_TRUE(bin);
    // Height 11 wastes one row on the shelf of 12 and three on the shelf of 14. A new shelf would
    // waste none and there is room for it, but existing shelves are preferred.
    EXPECT_EQ(20, bin->y);
    EXPECT_EQ(10, bin->x);
    // The slot takes the full height of its shelf, not the 11 that were asked for.
    EXPECT_EQ(12, bin->maxHeight);
    EXPECT_EQ(3u, packer.shelves().size());
}

TEST(ShelfPacker, NoRoomFailsAndChangesOnlyTheMaximumId) {
    struct Case {
        int w, h;
    };
    for (const Case c : {Case{65, 1}, Case{1, 65}}) {
        ShelfPacker packer(64, 64);
        EXPECT_EQ(nullptr, packer.packOne(9, c.w, c.h));
        // The requested id is noted before a place is looked for, so it counts even when packing
        // fails.
        EXPECT_EQ(9, packer.maxId());
        EXPECT_TRUE(packer.shelves().empty());
        EXPECT_EQ(64, packer.width());
        EXPECT_EQ(64, packer.height());
    }
    ShelfPacker full(64, 64);
    ASSERT_TRUE(full.packOne(-1, 64, 60));
    // The only shelf is full in width, and the 4 rows below it are too few for a height of 5.
    EXPECT_EQ(nullptr, full.packOne(-1, 10, 5));
    EXPECT_EQ(1u, full.shelves().size());
}

TEST(ShelfPacker, AutoResizeGrowsAndPlaces) {
    ShelfPacker packer(64, 64, true);
    auto* bin = packer.packOne(-1, 10, 65);
    ASSERT_TRUE(bin);
    // The width doubles from 64, while the height becomes twice the requested 65, since doubling
    // starts from the larger of the old side and the request.
    EXPECT_EQ(128, packer.width());
    EXPECT_EQ(130, packer.height());
    EXPECT_EQ(0, bin->x);
    EXPECT_EQ(0, bin->y);
    EXPECT_EQ(65, bin->height);
}

TEST(ShelfPacker, ResizeWidensEveryShelf) {
    ShelfPacker packer(32, 32, true);
    packer.packOne(-1, 30, 10);
    // Needs a new shelf of height 30 that does not fit: the area grows.
    auto* bin = packer.packOne(-1, 30, 30);
    ASSERT_TRUE(bin);
    EXPECT_EQ(64, packer.width());
    EXPECT_EQ(64, packer.height());
    for (const auto& shelf : packer.shelves()) {
        EXPECT_EQ(64, shelf.width);
        // A shelf's x is where its next bin goes, so with one bin of 30 on it 34 units are free.
        EXPECT_EQ(64 - shelf.x, shelf.free);
    }
    // The first shelf's new room is used.
    auto* wide = packer.packOne(-1, 30, 10);
    ASSERT_TRUE(wide);
    EXPECT_EQ(30, wide->x);
    EXPECT_EQ(0, wide->y);
}

namespace {

bool overlaps(const ShelfPacker::Bin& a, const ShelfPacker::Bin& b) {
    // Compares whole slots, because a later bin may fill what the present one leaves empty.
    // Touching edges do not count: a slot from 0 to 10 and one starting at 10 give 10 < 10, which
    // is false.
    return a.x < b.x + b.maxWidth && b.x < a.x + a.maxWidth && a.y < b.y + b.maxHeight && b.y < a.y + a.maxHeight;
}

}  // namespace

// Random packing with releases, judged by checking every pair of live slots.
TEST(ShelfPacker, RandomPackingNeverOverlaps) {
    for (const bool autoResize : {false, true}) {
        SCOPED_TRACE(autoResize);
        // Fixed seeds make each run repeat the same sequence.
        std::mt19937 rng(autoResize ? 11 : 5);
        std::uniform_int_distribution<int> size(1, 24);
        ShelfPacker packer(128, 128, autoResize);
        std::vector<ShelfPacker::Bin*> live;
        int failures = 0;
        for (int step = 0; step < 1500; ++step) {
            // About one step in three releases a bin, so the live set grows and the fixed area
            // must run full at some point.
            if (!live.empty() && rng() % 3 == 0) {
                const std::size_t i = rng() % live.size();
                packer.unref(*live[i]);
                live.erase(live.begin() + std::ptrdiff_t(i));
                continue;
            }
            const int w = size(rng), h = size(rng);
            auto* bin = packer.packOne(-1, w, h);
            if (!bin) {
                ++failures;
                continue;
            }
            EXPECT_EQ(w, bin->width);
            EXPECT_EQ(h, bin->height);
            EXPECT_LE(w, bin->maxWidth);
            EXPECT_LE(h, bin->maxHeight);
            live.push_back(bin);
        }
        if (autoResize)
            EXPECT_EQ(0, failures);
        else
            EXPECT_GT(failures, 0);
        // Counted by requested height, as the packer's own statistics are.
        std::map<std::int32_t, std::uint32_t> heights;
        for (std::size_t i = 0; i < live.size(); ++i) {
            const auto& a = *live[i];
            ++heights[a.height];
            EXPECT_EQ(&a, packer.getBin(a.id));
            EXPECT_GE(a.x, 0);
            EXPECT_GE(a.y, 0);
            // The limits are read after the last step, since the area may have grown on the way.
            EXPECT_LE(a.x + a.maxWidth, packer.width());
            EXPECT_LE(a.y + a.maxHeight, packer.height());
            for (std::size_t j = i + 1; j < live.size(); ++j)
                EXPECT_FALSE(overlaps(a, *live[j])) << a.id << " and " << live[j]->id;
        }
        // Heights whose bins are all freed stay in the statistics with a count of zero, and
        // looking them up here inserts a matching zero.
        for (const auto& [height, count] : packer.stats())
            EXPECT_EQ(heights[height], count) << height;
    }
}
