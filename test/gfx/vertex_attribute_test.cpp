/*
 * Covers single vertex attributes and the fixed array of slots that owns them. A type code decides
 * the byte size of one item, while the items themselves are variants that can hold different value
 * types. The array creates attributes in place, sums their sizes and refuses slots beyond its
 * range.
 */
#include <vdr/gfx/vertex_attribute.hpp>
#include <vdr/gfx/vertex_attribute_array.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <variant>

namespace {

using namespace vdr::gfx;

TEST(VertexAttribute, DataTypeSizesFollowTheCodeTable) {
    struct Case {
        int code;
        int size;
    };
    const Case cases[] = {
        {0, 1},  {3, 4},   {4, 1},  {7, 4},   {8, 2},  {9, 4},  {11, 8},  {12, 2},  {15, 8}, {16, 16},
        {17, 4}, {20, 16}, {21, 4}, {24, 16}, {25, 4}, {26, 8}, {27, 12}, {28, 16}, {29, 0}, {255, 0},
    };
    // Codes 29 and 255 give size 0 instead of failing, so a caller that divides by the size has to
    // check it.
    for (const auto& c : cases)
        EXPECT_EQ(VertexAttribute::getDataTypeSize(static_cast<AttributeDataType>(c.code)), c.size) << c.code;
}

TEST(VertexAttribute, ACopyIsDirtyWithTheSameValues) {
    VertexAttribute attribute(3, 26, 4);
    EXPECT_EQ(attribute.getCount(), 4u);
    // This is the size of one item, not of all four.
    EXPECT_EQ(attribute.getSize(), 8);
    EXPECT_TRUE(attribute.isDirty());
    attribute.getItems()[2] = std::array<float, 2>{1.5f, -2.0f};
    // Cleared on the original first, so a dirty copy can only come from the copying itself.
    attribute.setDirty(false);
    const VertexAttribute copy(attribute);
    EXPECT_TRUE(copy.isDirty());
    EXPECT_EQ(copy.getIndex(), 3);
    EXPECT_EQ(copy.getDataType(), 26);
    ASSERT_EQ(copy.getCount(), 4u);
    using Vec2 = std::array<float, 2>;
    // std::get throws if the variant holds another type, so this checks the kept type as well as
    // the values.
    EXPECT_EQ(std::get<Vec2>(copy.getItems()[2]), (Vec2{1.5f, -2.0f}));
    // A made value starts at zero.
    EXPECT_EQ(std::get<std::int32_t>(copy.getItems()[0]), 0);
}

TEST(VertexAttributeArray, SlotsZeroToTenHoldAttributes) {
    VertexAttributeArray array;
    EXPECT_EQ(array.getTotalSize(), 0);
    const auto& first = array.set(0, 0, 26, 1);
    ASSERT_NE(first, nullptr);
    array.set(10, 5, 28, 1);
    EXPECT_EQ(array.getTotalSize(), 8 + 16);
    // Replacing a slot drops its old attribute.
    array.set(0, 2, 25, 1);
    // Slot and index are separate numbers: slot 0 now holds an attribute with index 2.
    EXPECT_EQ(array.get(0)->getIndex(), 2);
    EXPECT_EQ(array.getTotalSize(), 4 + 16);
    // Slot 11 is refused and nothing changes.
    EXPECT_EQ(array.set(11, 0, 26, 1), nullptr);
    EXPECT_EQ(array.get(11), nullptr);
    EXPECT_EQ(array.presentCount(), 2u);
    EXPECT_EQ(array.getTotalSize(), 4 + 16);

    VertexAttributeArray moved(std::move(array));
    EXPECT_EQ(moved.presentCount(), 2u);
    // Moving hands over the attributes and must leave the source with no occupied slot.
    EXPECT_EQ(array.presentCount(), 0u);
}

TEST(VertexAttributeArray, CopiesAreNewAttributes) {
    VertexAttributeArray array;
    const auto& attribute = array.set(1, 1, 9, 2);
    auto copy = array.copyAttribute(*attribute);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.get(), attribute.get());
    EXPECT_EQ(copy->getSize(), 4);
    EXPECT_EQ(copy->getCount(), 2u);
}

}  // namespace
