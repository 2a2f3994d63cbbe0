/*
 * Checks how font names are joined into one string, how a stack is hashed and how the distinct
 * stacks of a list of layers are gathered. The order of names within a stack is significant for
 * the text, the hash and map lookup alike.
 */
#include <vdr/util/font_stack.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

using namespace vdr;

TEST(FontStack, JoinsWithCommasOnly) {
    EXPECT_EQ(joinFontStack({"Open Sans Regular", "Arial Unicode MS Regular"}),
              "Open Sans Regular,Arial Unicode MS Regular");
    EXPECT_EQ(joinFontStack({}), "");
    EXPECT_EQ(joinFontStack({"One"}), "One");
    // Empty names keep their place.
    EXPECT_EQ(joinFontStack({"", "B"}), ",B");
    EXPECT_EQ(joinFontStack({"A", "", ""}), "A,,");
}

TEST(FontStack, HashCombinesNamesInOrder) {
    EXPECT_EQ(hashFontStack({}), 0u);
    // The result of std::hash depends on the standard library, so the expected hashes are computed
    // from it and cut to 32 bits, not written as constants.
    const std::uint32_t h = static_cast<std::uint32_t>(std::hash<std::string>()("Noto Sans"));
    // With a running hash of 0 both shifted terms vanish, which leaves the name's hash plus the
    // constant.
    EXPECT_EQ(hashFontStack({"Noto Sans"}), h + 0x9e3779b9u);
    const std::uint32_t first = h + 0x9e3779b9u;
    const std::uint32_t h2 = static_cast<std::uint32_t>(std::hash<std::string>()("Arial"));
    // The running hash of the first name enters through the shifts and the xor, so swapping names
    // changes the result.
    EXPECT_EQ(hashFontStack({"Noto Sans", "Arial"}), first ^ (h2 + 0x9e3779b9u + (first << 6) + (first >> 2)));
    EXPECT_NE(hashFontStack({"Noto Sans", "Arial"}), hashFontStack({"Arial", "Noto Sans"}));

    std::unordered_map<FontStack, int, FontStackHash> byStack;
    byStack[{"Noto Sans", "Arial"}] = 1;
    byStack[{"Arial", "Noto Sans"}] = 2;
    EXPECT_EQ(byStack.size(), 2u);
}

namespace {
// Stands in for the layer data of a style: only the font-stack operation is used.
struct FakeLayerImpl {
    std::vector<FontStack> stacks;
    void populateFontStack(FontStackSet& set) const { set.insert(stacks.begin(), stacks.end()); }
};
}  // namespace

TEST(FontStack, CollectsEachStackOnceInStackOrder) {
    std::vector<std::shared_ptr<const FakeLayerImpl>> layers = {
        std::make_shared<FakeLayerImpl>(FakeLayerImpl{{{"Roboto"}, {"Noto Sans", "Arial"}}}),
        std::make_shared<FakeLayerImpl>(FakeLayerImpl{}),
        std::make_shared<FakeLayerImpl>(FakeLayerImpl{{{"Arial"}, {"Roboto"}}}),
    };
    // Four stacks go in and three come out, since Roboto occurs in the first and third layers; the
    // middle layer adds nothing.
    const FontStackSet stacks = collectFontStacks(layers);
    const std::vector<FontStack> expected = {{"Arial"}, {"Noto Sans", "Arial"}, {"Roboto"}};
    EXPECT_EQ(std::vector<FontStack>(stacks.begin(), stacks.end()), expected);

    const std::vector<std::shared_ptr<const FakeLayerImpl>> textless = {std::make_shared<FakeLayerImpl>()};
    EXPECT_TRUE(collectFontStacks(textless).empty());
}
