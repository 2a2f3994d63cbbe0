#include <vdr/actor/ring_queue.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace vdr;

namespace {

// Pushes and takes in the given steps (positive: push that many, negative:
// take that many) and checks that values come out in the order they went in.
void runSteps(const std::vector<int>& steps) {
    RingQueue<std::unique_ptr<int>> queue;
    int pushed = 0, taken = 0;
    for (int step : steps) {
        for (int i = 0; i < step; ++i)
            queue.push_back(std::make_unique<int>(pushed++));
        for (int i = 0; i < -step; ++i) {
            ASSERT_FALSE(queue.empty());
            auto value = queue.take_front();
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(*value, taken++);
        }
        EXPECT_EQ(queue.size(), std::size_t(pushed - taken));
        EXPECT_EQ(queue.empty(), pushed == taken);
    }
}

}  // namespace

TEST(RingQueue, KeepsFirstInFirstOutAcrossWrapsAndGrowth) {
    const std::vector<std::vector<int>> cases = {
        {1, -1},
        {16, -16},
        // Wraps round the first block, then grows while wrapped.
        {10, -7, 12, -3, 20, -32},
        // Grows past the size it keeps, empties, and starts again.
        {5000, -5000, 3, -1, 40, -42},
        {17, -1, 1, -1, 1, -16, 100, -100},
    };
    for (const auto& steps : cases) {
        SCOPED_TRACE(::testing::PrintToString(steps));
        runSteps(steps);
    }
}

TEST(RingQueue, SwapHandsOverTheWaitingElements) {
    RingQueue<std::unique_ptr<int>> queue, other;
    for (int i = 0; i < 20; ++i)
        queue.push_back(std::make_unique<int>(i));
    (void)queue.take_front();
    other.swap(queue);
    EXPECT_TRUE(queue.empty());
    ASSERT_EQ(other.size(), 19u);
    EXPECT_EQ(*other.take_front(), 1);
    queue.push_back(std::make_unique<int>(99));
    EXPECT_EQ(*queue.take_front(), 99);
}
