// The tagged union runs the destructor of every value that needs one, however
// it was made or replaced, and skips it only for values that need none.
#include <vdr/util/variant.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// Counts the values alive.
struct Counted {
    // Constructors add one and the destructor takes one away, so a skipped destructor leaves the
    // count above zero and a repeated one pushes it below.
    static inline int alive = 0;
    Counted() { ++alive; }
    Counted(const Counted&) { ++alive; }
    // It must be noexcept, or the assertion that Outer moves without throwing would fail to
    // compile.
    Counted(Counted&&) noexcept { ++alive; }
    // Assignment replaces the value of an object that is already alive, so the count stays the
    // same.
    Counted& operator=(const Counted&) = default;
    Counted& operator=(Counted&&) = default;
    ~Counted() { --alive; }
    friend bool operator==(const Counted&, const Counted&) { return true; }
};

// Inner is itself an alternative of Outer, so Outer has to look inside the Inner it holds to know
// whether a destructor is needed.
struct Inner : ostrel::util::variant<int, Counted, std::string> {
    using variant::variant;
};

struct Outer : ostrel::util::variant<Inner, std::string, Counted> {
    using variant::variant;
};

struct MoveOnly {
    MoveOnly() = default;
    MoveOnly(MoveOnly&&) noexcept = default;
    MoveOnly& operator=(MoveOnly&&) noexcept = default;
    std::unique_ptr<int> value;
};

static_assert(std::is_trivially_destructible_v<ostrel::util::variant<int, double, bool>>);
static_assert(!std::is_trivially_destructible_v<Inner>);
static_assert(std::is_nothrow_move_constructible_v<Outer>);
static_assert(std::is_copy_constructible_v<Outer>);
static_assert(!std::is_copy_constructible_v<ostrel::util::variant<int, MoveOnly>>);
static_assert(std::is_move_constructible_v<ostrel::util::variant<int, MoveOnly>>);

}  // namespace

// The answer depends on the value held now, not on the list of types: Inner holding an int is
// trivial, Inner holding a string is not, however short the string.
TEST(Variant, TellsWhichValuesNeedTheirDestructor) {
    EXPECT_TRUE(Inner(1).heldTrivially());
    EXPECT_FALSE(Inner(Counted()).heldTrivially());
    EXPECT_FALSE(Inner(std::string(40, 'x')).heldTrivially());
    EXPECT_TRUE(Outer(Inner(1)).heldTrivially());
    EXPECT_FALSE(Outer(Inner(Counted())).heldTrivially());
    EXPECT_FALSE(Outer(Inner(std::string("x"))).heldTrivially());
    EXPECT_FALSE(Outer(Counted()).heldTrivially());
    EXPECT_FALSE(Outer(std::string("x")).heldTrivially());
    EXPECT_EQ(Counted::alive, 0);
}

TEST(Variant, DestroysEveryValueOnceHoweverItWasMadeOrReplaced) {
    {
        Outer nested{Inner{Counted{}}};
        Outer direct{Counted{}};
        EXPECT_EQ(Counted::alive, 2);
        Outer copy = nested;
        Outer moved = std::move(direct);
        EXPECT_EQ(Counted::alive, 4);  // a moved-from value stays alive until destroyed
        copy = Outer(Inner(2));
        // The Counted in copy gives way to an int, so one of the four is destroyed at the
        // assignment.
        EXPECT_EQ(Counted::alive, 3);
        moved = nested;
        copy = std::move(moved);
        std::vector<Outer> many(5, nested);
        many.emplace_back(Inner(3));
        many.emplace_back(std::string(50, 'y'));
        // The vector holds 5 + 1 + 1 = 7 values here, so 13 copies are added; any reallocation
        // also moves the earlier values and destroys the old ones.
        many.resize(20, Outer(Counted()));
        EXPECT_EQ(many[2], nested);
        EXPECT_EQ(many[5].get<Inner>().get<int>(), 3);
        EXPECT_EQ(many[6].get<std::string>(), std::string(50, 'y'));
    }
    EXPECT_EQ(Counted::alive, 0);
}
