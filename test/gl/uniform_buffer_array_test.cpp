/*
 * Checks the array that holds uniform buffers by slot and binds each filled slot to the binding
 * point of the same number. A block is created on first use, rewritten in place while its size
 * stays the same and replaced when the size differs. Creating once and then updating is also
 * checked for a single reference held by the caller, and the context's own frame array is bound
 * and unbound the same way.
 */
#include "support/fake_gl_backend.hpp"

#include <vdr/gfx/uniform_buffer.hpp>
#include <vdr/gfx/uniform_buffer_array.hpp>
#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_uniform_buffer.hpp>
#include <vdr/gl/gl_uniform_buffer_array.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace vdr;

// Copies the bytes out because the contents are a byte sequence, which may not be read as a float
// in place. The buffer must be a GL one of at least four bytes.
float firstFloat(const gfx::UniformBuffer& buffer) {
    float value = 0;
    std::memcpy(&value, static_cast<const gl::GlUniformBuffer&>(buffer).contents().data(), sizeof value);
    return value;
}

class UniformBufferArrays : public ::testing::Test {
protected:
    vdr::test::FakeGlFunctions fake;
    vdr::test::FakeGlBackend backend{fake};
    gl::GlContext& context = backend.getGlContext();
    // Declared last, so the array lets go of its buffers while the context still exists.
    std::unique_ptr<gfx::UniformBufferArray> array = context.makeUniformBufferArray();
};

TEST_F(UniformBufferArrays, SlotsZeroToFourHoldBuffersAndOthersNothing) {
    auto buffer = context.makeUniformBuffer(nullptr, 16);
    EXPECT_EQ(array->set(4, buffer), buffer);
    EXPECT_EQ(array->get(4), buffer);
    // 5 is the first index past the last slot: it is refused with null and not with an exception.
    EXPECT_EQ(array->set(5, buffer), nullptr);
    EXPECT_EQ(array->get(5), nullptr);
    EXPECT_EQ(array->get(0), nullptr);
    // The two owners are the local variable and slot 4.
    EXPECT_EQ(buffer.use_count(), 2) << "slot 5 stored nothing";
}

TEST_F(UniformBufferArrays, ABlockOfTheSameSizeIsUpdatedInPlaceAnotherSizeReplacesIt) {
    const std::array<float, 4> first{1, 2, 3, 4};
    const std::array<float, 4> second{5, 6, 7, 8};
    const std::array<float, 8> larger{};
    array->createOrUpdate(2, first, context);
    // Holding the first buffer keeps its address from being given to the replacement, so the
    // comparison below means something.
    const auto made = array->get(2);
    ASSERT_NE(made, nullptr);
    array->createOrUpdate(2, second, context);
    EXPECT_EQ(array->get(2), made) << "same size: one buffer";
    EXPECT_EQ(firstFloat(*made), 5.0f) << "holding the new contents";
    array->createOrUpdate(2, larger, context);
    EXPECT_NE(array->get(2), made);
    EXPECT_EQ(array->get(2)->getSize(), 32u);
    EXPECT_EQ(context.renderingStats().uniformBuffers, 2) << "the array let the first go; this test still holds it";
}

TEST_F(UniformBufferArrays, BindingRangesEveryPresentSlotAndUnbindingOnlyThose) {
    const std::array<float, 4> block{1, 2, 3, 4};
    array->createOrUpdate(1, block, context);
    array->createOrUpdate(3, block, context);
    // These references stay valid because the array goes on owning both buffers.
    const auto& one = static_cast<const gl::GlUniformBuffer&>(*array->get(1));
    const auto& three = static_cast<const gl::GlUniformBuffer&>(*array->get(3));
    fake.clearCalls();
    array->bind();
    const auto ranges = fake.callsTo("glBindBufferRange");
    ASSERT_EQ(ranges.size(), 2u);
    // The arguments are target, binding point, buffer name, offset and size; the binding point is
    // the slot number.
    EXPECT_EQ(ranges[0].args,
              (std::vector<double>{GL_UNIFORM_BUFFER, 1, double(one.bindingName()), double(one.bindingOffset()), 16}));
    EXPECT_EQ(ranges[1].args, (std::vector<double>{GL_UNIFORM_BUFFER, 3, double(three.bindingName()),
                                                   double(three.bindingOffset()), 16}));
    EXPECT_NE(one.bindingOffset(), three.bindingOffset()) << "two ranges of one page";
    static_cast<gl::GlUniformBufferArray&>(*array).unbind();
    const auto bases = fake.callsTo("glBindBufferBase");
    ASSERT_EQ(bases.size(), 2u);
    // Binding name 0 detaches whatever range the point held.
    EXPECT_EQ(bases[0].args, (std::vector<double>{GL_UNIFORM_BUFFER, 1, 0}));
    EXPECT_EQ(bases[1].args, (std::vector<double>{GL_UNIFORM_BUFFER, 3, 0}));
}

TEST_F(UniformBufferArrays, ACopyHoldsNewBuffersWithTheSameContents) {
    const std::array<float, 4> block{9, 8, 7, 6};
    array->createOrUpdate(0, block, context);
    auto copy = context.makeUniformBufferArray();
    copy->copyFrom(*array);
    ASSERT_NE(copy->get(0), nullptr);
    // A different object, so a later update of one array's block does not reach the other.
    EXPECT_NE(copy->get(0), array->get(0));
    EXPECT_EQ(static_cast<const gl::GlUniformBuffer&>(*copy->get(0)).contents(),
              static_cast<const gl::GlUniformBuffer&>(*array->get(0)).contents());
    EXPECT_EQ(copy->get(1), nullptr);
}

TEST_F(UniformBufferArrays, StoringABufferFillsAnEmptyReferenceOnceAndThenUpdatesIt) {
    std::shared_ptr<gfx::UniformBuffer> slot;
    const std::array<float, 4> block{1, 1, 1, 1};
    // True means that a buffer was made; false, below, means that the existing one was updated.
    EXPECT_TRUE(context.storeUniformBuffer(slot, block.data(), sizeof block));
    const auto made = slot;
    const std::array<float, 4> next{2, 2, 2, 2};
    EXPECT_FALSE(context.storeUniformBuffer(slot, next.data(), sizeof next));
    EXPECT_EQ(slot, made);
    EXPECT_EQ(firstFloat(*slot), 2.0f);
}

TEST_F(UniformBufferArrays, TheContextsFrameBlocksBindToTheirBindingPoints) {
    const std::array<float, 12> globals{};
    context.frameUniformBuffers().createOrUpdate(0, globals, context);
    fake.clearCalls();
    context.bindFrameUniformBuffers();
    ASSERT_EQ(fake.count("glBindBufferRange"), 1u);
    EXPECT_EQ(fake.callsTo("glBindBufferRange")[0].args[1], 0);
    // Twelve floats are 48 bytes.
    EXPECT_EQ(fake.callsTo("glBindBufferRange")[0].args[4], 48);
    context.unbindFrameUniformBuffers();
    EXPECT_EQ(fake.callsTo("glBindBufferBase").at(0).args, (std::vector<double>{GL_UNIFORM_BUFFER, 0, 0}));
}

}  // namespace
