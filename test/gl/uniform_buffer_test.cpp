/*
 * Checks how uniform blocks are placed in shared pages of 8192 bytes, first against a fake GL that
 * records calls and mapped writes, then on a real context. A changed block is written to a fresh
 * range, so ranges the GPU may still read are left alone. A page that fills is retired;
 * defragment() moves the blocks off a sparsely used one, puts the emptied page behind a fence and
 * frees it once the fence has signalled. Blocks larger than a page get a buffer of their own.
 * Allocators are declared before the blocks made from them, so the blocks are destroyed first.
 */
#include "support/fake_gl_backend.hpp"
#include "support/log_capture.hpp"
#include "support/thread_allocations.hpp"

#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_fence.hpp>
#include <vdr/gl/gl_uniform_buffer.hpp>
#include <vdr/gl/gl_uniform_buffer_allocator.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

namespace {

using namespace vdr;
using gl::GlUniformBuffer;
using gl::GlUniformBufferAllocator;
using Kind = vdr::test::FakeGlFunctions::Kind;

// Counts up from first and wraps after 255, so bytes(64, 250) runs from 250 to 255 and then from
// 0. Two runs with different first values differ at each position, which makes a misplaced or
// stale block show.
std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t first) {
    std::vector<std::uint8_t> out(n);
    std::iota(out.begin(), out.end(), first);
    return out;
}

class UniformBuffers : public ::testing::Test {
protected:
    // The local contents end with this call, so later comparisons with contents() rely on the
    // block having kept its own copy.
    std::unique_ptr<GlUniformBuffer> make(std::uint32_t size, std::uint8_t first = 1) {
        const auto contents = bytes(size, first);
        return std::make_unique<GlUniformBuffer>(context, contents.data(), size, allocator);
    }
    std::shared_ptr<gl::GlFence> fence() {
        auto result = std::make_shared<gl::GlFence>(context);
        result->insert();
        return result;
    }

    vdr::test::FakeGlFunctions fake;
    vdr::test::FakeGlBackend backend{fake};
    gl::GlContext& context = backend.getGlContext();
    GlUniformBufferAllocator allocator{context};
};

TEST_F(UniformBuffers, RangesAreAlignedToTheOffsetAlignment) {
    // Set before the first block, because the allocator reads the alignment once and keeps it.
    fake.integers[GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT] = 256;
    struct Case {
        std::uint32_t size;
        std::uint32_t aligned;
    };
    // A whole multiple other than the alignment itself takes one unit more.
    const Case cases[] = {{100, 256}, {512, 768}, {256, 256}, {1, 256}, {300, 512}};
    std::vector<std::unique_ptr<GlUniformBuffer>> buffers;
    // The ranges lie end to end, so the expected offsets are 0, 256, 1024, 1280 and 1536. For
    // instance the 512-byte block starts at 256 and takes 768, which puts the next at 1024.
    std::uint32_t expectedOffset = 0;
    for (const auto& c : cases) {
        fake.clearCalls();
        buffers.push_back(make(c.size));
        const auto maps = fake.callsTo("glMapBufferRange");
        ASSERT_EQ(maps.size(), 1u) << c.size;
        EXPECT_EQ(maps[0].args[1], expectedOffset) << c.size;
        EXPECT_EQ(maps[0].args[2], c.aligned) << c.size;
        EXPECT_EQ(maps[0].args[3], 0x26) << "write, invalidate range, unsynchronized";
        EXPECT_EQ(buffers.back()->bindingOffset(), expectedOffset);
        expectedOffset += c.aligned;
    }
    EXPECT_EQ(fake.count("glGetIntegerv"), 0u) << "the alignment is read once, at the first allocation";
    EXPECT_EQ(allocator.alignment(), 256);
}

TEST_F(UniformBuffers, IdenticalContentsMakeNoCallAndChangedOnesAFreshRange) {
    auto buffer = make(64);
    const auto before = context.renderingStats();
    const std::uint32_t firstOffset = buffer->bindingOffset();
    fake.clearCalls();
    const auto same = bytes(64, 1);
    buffer->update(same.data(), 64);
    // Just the given length is compared, so an equal first half is no change either.
    buffer->update(same.data(), 32);
    EXPECT_EQ(fake.callCount(), 0u);
    EXPECT_EQ(context.renderingStats().uniformBufferUpdates, before.uniformBufferUpdates);

    const auto changed = bytes(64, 7);
    fake.mappedWrites.clear();
    buffer->update(changed.data(), 64);
    ASSERT_EQ(fake.count("glMapBufferRange"), 1u);
    EXPECT_NE(buffer->bindingOffset(), firstOffset) << "a range the GPU may read is never rewritten";
    ASSERT_EQ(fake.mappedWrites.size(), 1u);
    // The mapped range may be longer than the block through alignment, so just the block's 64
    // bytes are compared.
    EXPECT_TRUE(std::equal(changed.begin(), changed.end(), fake.mappedWrites[0].begin()));
    EXPECT_EQ(context.renderingStats().uniformBufferUpdates, before.uniformBufferUpdates + 1);
    EXPECT_EQ(context.renderingStats().uniformBufferUpdateBytes, before.uniformBufferUpdateBytes + 64);
}

TEST_F(UniformBuffers, AnOversizedUpdateIsLoggedAndChangesNothing) {
    vdr::test::LogCapture log;
    auto buffer = make(64);
    const std::uint32_t offset = buffer->bindingOffset();
    fake.clearCalls();
    // One byte more than the block holds, the smallest size that must be refused.
    const auto longer = bytes(65, 9);
    buffer->update(longer.data(), 65);
    EXPECT_TRUE(log.waitFor("Mismatched size given to UBO update, expected max 64, got 65"));
    EXPECT_EQ(fake.callCount(), 0u);
    EXPECT_EQ(buffer->bindingOffset(), offset);
    EXPECT_EQ(buffer->contents(), bytes(64, 1));
}

TEST_F(UniformBuffers, AShortUpdateKeepsTheRestOfTheBlockAndAFullOneStillFits) {
    vdr::test::LogCapture log;
    auto buffer = make(64);
    const auto head = bytes(16, 100);
    fake.mappedWrites.clear();
    buffer->update(head.data(), 16);
    ASSERT_EQ(fake.mappedWrites.size(), 1u);
    // The first 16 bytes become 100 to 115 and the rest stay 17 to 64. The update goes to a new
    // range, so the unchanged tail must be written again too, or a shader would read whatever that
    // range held.
    auto expected = bytes(64, 1);
    std::copy(head.begin(), head.end(), expected.begin());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), fake.mappedWrites[0].begin()))
        << "the new range holds the whole block";
    // A short update must not lower the limit: 64 bytes are still accepted after one of 16.
    const auto full = bytes(64, 50);
    buffer->update(full.data(), 64);
    EXPECT_EQ(buffer->contents(), full);
    EXPECT_FALSE(log.contains("Mismatched"));
}

TEST_F(UniformBuffers, APageTakesAnAllocationThatFillsItExactly) {
    fake.integers[GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT] = 256;
    struct Case {
        std::uint32_t second;
        bool samePage;
    };
    // 4000 bytes take 4096, so two such blocks fill the 8192-byte page to its end. 4097 bytes take
    // 4352, and 4096 + 4352 is past the page, so the block starts a new one at offset 0 and the
    // old page is retired.
    for (const Case c : {Case{4000, true}, Case{4097, false}}) {
        GlUniformBufferAllocator fresh{context};
        // Sized for the second block but read by the first too, so c.second must be at least 4000.
        const auto contents = bytes(c.second, 0);
        GlUniformBuffer first(context, contents.data(), 4000, fresh);  // takes 4096
        GlUniformBuffer second(context, contents.data(), c.second, fresh);
        EXPECT_EQ(first.bindingName() == second.bindingName(), c.samePage) << c.second;
        EXPECT_EQ(fresh.retiredPageCount(), c.samePage ? 0u : 1u);
        EXPECT_EQ(second.bindingOffset(), c.samePage ? 4096u : 0u);
    }
}

TEST_F(UniformBuffers, AWholePageBlockStaysInsideItsPage) {
    fake.clearCalls();
    // As a whole multiple of the alignment, 8192 would normally take one unit more, which does not
    // exist in the page; the range is held to the page length.
    auto buffer = make(8192);
    EXPECT_TRUE(buffer->isSubAllocated());
    const auto maps = fake.callsTo("glMapBufferRange");
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].args[2], 8192) << "padding past the page would make the map fail";
    EXPECT_NE(buffer->bindingName(), 0u);
}

TEST_F(UniformBuffers, AFailedMapLeavesTheBlockUnboundUntilAWorkingUpdate) {
    fake.failMaps = true;
    auto buffer = make(64);
    EXPECT_EQ(buffer->bindingName(), 0u);
    EXPECT_EQ(buffer->bindingOffset(), 0u);
    fake.failMaps = false;
    const auto changed = bytes(64, 3);
    buffer->update(changed.data(), 64);
    EXPECT_NE(buffer->bindingName(), 0u);
}

TEST_F(UniformBuffers, ABlockWithoutARangeGetsOneEvenForTheSameContents) {
    fake.failMaps = true;
    auto buffer = make(64);
    ASSERT_EQ(buffer->bindingName(), 0u);
    fake.failMaps = false;
    const auto same = bytes(64, 1);
    // Equal contents are normally skipped, but the block has no range yet, so the update has to
    // place it.
    buffer->update(same.data(), 64);
    EXPECT_NE(buffer->bindingName(), 0u);
    ASSERT_FALSE(fake.mappedWrites.empty());
    EXPECT_TRUE(std::equal(same.begin(), same.end(), fake.mappedWrites.back().begin()));
    fake.clearCalls();
    buffer->update(same.data(), 64);
    EXPECT_EQ(fake.callCount(), 0u) << "once placed, identical contents cost nothing again";
}

TEST_F(UniformBuffers, ABlockLargerThanAPageHasABufferOfItsOwn) {
    fake.clearCalls();
    // 10000 bytes do not fit a page of 8192, so the block is created with glBufferData at its
    // exact size and nothing is mapped.
    auto buffer = make(10000);
    EXPECT_FALSE(buffer->isSubAllocated());
    EXPECT_EQ(fake.count("glGenBuffers"), 1u);
    EXPECT_EQ(fake.count("glMapBufferRange"), 0u);
    const auto data = fake.callsTo("glBufferData");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].args[1], 10000);
    EXPECT_EQ(data[0].args[3], GL_DYNAMIC_DRAW);
    EXPECT_EQ(buffer->bindingOffset(), 0u);
    const gl::GLuint name = buffer->bindingName();
    EXPECT_TRUE(fake.isLive(Kind::Buffer, name));

    const auto contents = bytes(100, 0);
    // A buffer of its own is rewritten in place by glBufferSubData, where a block in a page would
    // move to a fresh range.
    buffer->update(contents.data(), 100);
    EXPECT_EQ(fake.count("glBufferSubData"), 1u);

    auto copy = buffer->copy();
    EXPECT_NE(copy->bindingName(), name);
    const auto copies = fake.callsTo("glCopyBufferSubData");
    ASSERT_EQ(copies.size(), 1u);
    // The fifth argument is the size: the copy is made inside GL and covers the whole buffer.
    EXPECT_EQ(copies[0].args[4], 10000);
    EXPECT_EQ(context.renderingStats().uniformBuffers, 2);
    EXPECT_EQ(context.renderingStats().uniformBufferMemory, 20000u);
    // No page or fence is involved, so the name dies with the block.
    buffer.reset();
    EXPECT_FALSE(fake.isLive(Kind::Buffer, name)) << "deleted at once";
    copy.reset();
    EXPECT_EQ(context.renderingStats().uniformBuffers, 0);
    EXPECT_EQ(context.renderingStats().uniformBufferMemory, 0u);
}

TEST_F(UniformBuffers, ACopyOfASharedBlockHoldsItsContentsInAnotherRange) {
    auto buffer = make(48, 5);
    auto copy = buffer->copy();
    EXPECT_TRUE(copy->isSubAllocated());
    EXPECT_EQ(copy->contents(), buffer->contents());
    EXPECT_NE(copy->bindingOffset(), buffer->bindingOffset());
    EXPECT_EQ(context.renderingStats().uniformBuffers, 2);
}

TEST_F(UniformBuffers, RecordsSurviveTheRebuildOfAFullRecordList) {
    // With alignment 16 a 16-byte block takes 16, so 512 fit in a page: more than the 256 records reserved.
    std::vector<std::unique_ptr<GlUniformBuffer>> buffers;
    for (int i = 0; i < 300; ++i)
        buffers.push_back(make(16, static_cast<std::uint8_t>(i)));
    std::vector<std::uint32_t> offsets;
    for (const auto& b : buffers)
        offsets.push_back(b->bindingOffset());
    // Frees 50 of the blocks, so live and dead records are mixed when the next block is made.
    for (int i = 0; i < 100; i += 2)
        buffers[static_cast<std::size_t>(i)].reset();
    buffers.push_back(make(16, 1));
    for (std::size_t i = 0; i < 300; ++i) {
        if (buffers[i]) {
            EXPECT_EQ(buffers[i]->bindingOffset(), offsets[i]) << i;
        }
    }
    // 300 blocks of 16 bytes end at 4800, and the new one goes there: the ranges freed before it
    // are not filled again. 4800 is well inside the 8192-byte page, so there is still one page.
    EXPECT_EQ(buffers.back()->bindingOffset(), 300u * 16);
    EXPECT_EQ(allocator.pageCount(), 1u);
}

// Fills page 0 behind a kept block of the given size, retires it and releases
// everything else in it.
class UniformBufferCompaction : public UniformBuffers {
protected:
    // No page may be retired on entry, or the loop would not run and fillers.back() would read an
    // empty vector. Fillers are added until one no longer fits, which retires the page; that last
    // one lies on the next page. Those sharing the kept block's page are then released, and the
    // rest move to stay, so the kept block is alone on the retired page.
    std::unique_ptr<GlUniformBuffer> keepOnARetiredPage(std::uint32_t size) {
        auto kept = make(size);
        const gl::GLuint firstPage = kept->bindingName();
        std::vector<std::unique_ptr<GlUniformBuffer>> fillers;
        while (allocator.retiredPageCount() == 0)
            fillers.push_back(make(64));
        EXPECT_NE(fillers.back()->bindingName(), firstPage);
        for (auto& filler : fillers) {
            if (filler->bindingName() == firstPage)
                filler.reset();
        }
        for (auto& filler : fillers) {
            if (filler)
                stay.push_back(std::move(filler));
        }
        return kept;
    }
    std::vector<std::unique_ptr<GlUniformBuffer>> stay;
};

TEST_F(UniformBufferCompaction, OnlyPagesWithFewerThan820LiveBytesAreCompacted) {
    // The two sizes are the last that is compacted and the first that is left where it is.
    for (const auto& [size, compacted] : {std::pair{819u, true}, std::pair{820u, false}}) {
        stay.clear();
        auto kept = keepOnARetiredPage(size);
        const gl::GLuint before = kept->bindingName();
        const auto contents = kept->contents();
        fake.mappedWrites.clear();
        const std::uint64_t moved = allocator.movedBlockCount();
        allocator.defragment(fence());
        EXPECT_EQ(kept->bindingName() != before, compacted) << size;
        EXPECT_EQ(allocator.movedBlockCount() - moved, compacted ? 1u : 0u) << size;
        EXPECT_EQ(kept->contents(), contents);
        if (compacted) {
            ASSERT_EQ(fake.mappedWrites.size(), 1u);
            EXPECT_TRUE(std::equal(contents.begin(), contents.end(), fake.mappedWrites[0].begin()));
            EXPECT_EQ(allocator.fencedPageCount(), 1u) << "the emptied page waits for its fence";
        } else {
            EXPECT_TRUE(fake.mappedWrites.empty());
        }
        // Empties the allocator's pages again, because keepOnARetiredPage needs a start without
        // retired pages.
        kept.reset();
        stay.clear();
        allocator.defragment(fence());
    }
}

TEST_F(UniformBufferCompaction, AnEmptiedPageIsReusedOnlyAfterItsFenceSignals) {
    auto kept = keepOnARetiredPage(100);
    kept.reset();
    fake.clientWaitResult = GL_TIMEOUT_EXPIRED;
    // The first call finds the page empty and puts it behind the fence; the later calls test
    // whether that fence has signalled.
    allocator.defragment(fence());
    ASSERT_EQ(allocator.fencedPageCount(), 1u);
    allocator.defragment(fence());
    EXPECT_EQ(allocator.fencedPageCount(), 1u) << "the GPU may still read it";
    EXPECT_EQ(allocator.freePageCount(), 0u);
    // From here the fake reports the fence as passed, so the next call may free the page.
    fake.clientWaitResult = GL_ALREADY_SIGNALED;
    allocator.defragment(fence());
    EXPECT_EQ(allocator.fencedPageCount(), 0u);
    EXPECT_EQ(allocator.freePageCount(), 1u);

    const std::size_t pages = allocator.pageCount();
    fake.clearCalls();
    // Fills the current page until the allocator has to switch, which it does to the free page.
    // The blocks are kept in stay so that their ranges remain in use.
    while (allocator.freePageCount() == 1)
        stay.push_back(make(64));
    EXPECT_EQ(allocator.pageCount(), pages) << "the free page became current";
    EXPECT_EQ(fake.count("glGenBuffers"), 0u);
}

TEST_F(UniformBufferCompaction, BeyondFortyEightFreePagesTheLastOnesBufferIsDeleted) {
    std::vector<std::unique_ptr<GlUniformBuffer>> whole;
    // Each block fills a page, so each new one retires the page before: 49 retired and one
    // current.
    for (int i = 0; i < 50; ++i)
        whole.push_back(make(8192));
    ASSERT_EQ(allocator.retiredPageCount(), 49u);
    whole.clear();
    allocator.defragment(fence());
    ASSERT_EQ(allocator.fencedPageCount(), 49u);
    fake.clearCalls();
    // The fences have passed, so 49 pages come free. 48 are kept and one buffer is deleted; with
    // the current page that leaves 49 live.
    allocator.defragment(fence());
    EXPECT_EQ(allocator.freePageCount(), 48u);
    EXPECT_EQ(allocator.livePageCount(), 49u);
    const auto deletes = fake.callsTo("glDeleteBuffers");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].args[0], 1);
    EXPECT_FALSE(fake.isLive(Kind::Buffer, static_cast<gl::GLuint>(deletes[0].args[1])));
}

}  // namespace

#include "support/gl_context_fixture.hpp"

#include <vdr/gl/opengl_renderer_backend.hpp>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <cstring>

namespace {

class GlRealContextUniformBuffers : public vdr::test::GlContextFixture {
protected:
    // Returns what the GPU buffer holds in the range. If the map fails the result is zeros, which
    // do not match the counting patterns compared with it. The buffer stays bound to
    // GL_UNIFORM_BUFFER afterwards.
    std::vector<std::uint8_t> readBack(gl::GLuint buffer, std::uint32_t offset, std::uint32_t length) {
        gl().glBindBuffer(GL_UNIFORM_BUFFER, buffer);
        const void* mapped = gl().glMapBufferRange(GL_UNIFORM_BUFFER, offset, length, GL_MAP_READ_BIT);
        std::vector<std::uint8_t> out(length);
        if (mapped)
            std::memcpy(out.data(), mapped, length);
        gl().glUnmapBuffer(GL_UNIFORM_BUFFER);
        return out;
    }
};

TEST_F(GlRealContextUniformBuffers, BlocksReachTheirRangesOnTheGpu) {
    gl::OpenGLRendererBackend backend(gfx::ContextMode::Unique);
    auto& context = backend.getGlContext();
    GlUniformBufferAllocator allocator{context};
    std::vector<std::unique_ptr<GlUniformBuffer>> buffers;
    // Sizes run from 200 to 239, together 8780 bytes, more than one page of 8192, so the blocks
    // read back come from more than one page.
    for (std::uint8_t i = 0; i < 40; ++i) {
        const auto contents = bytes(200 + i, i);
        buffers.push_back(std::make_unique<GlUniformBuffer>(context, contents.data(), 200 + i, allocator));
    }
    EXPECT_GT(allocator.alignment(), 0);
    EXPECT_GE(allocator.pageCount(), 1u);
    const auto changed = bytes(32, 200);
    // Block 3 is 203 bytes long and gets new contents in its first 32, so the read-back also
    // covers a block that moved to a second range.
    buffers[3]->update(changed.data(), 32);
    for (const auto& buffer : buffers) {
        ASSERT_NE(buffer->bindingName(), 0u);
        EXPECT_EQ(buffer->bindingOffset() % static_cast<std::uint32_t>(allocator.alignment()), 0u);
        EXPECT_EQ(readBack(buffer->bindingName(), buffer->bindingOffset(), buffer->getSize()), buffer->contents());
    }
    auto expected = bytes(203, 3);
    std::copy(changed.begin(), changed.end(), expected.begin());
    EXPECT_EQ(buffers[3]->contents(), expected);
    EXPECT_EQ(context.checkError(), "");
}

// A moving camera rewrites every tile's blocks each frame: pages fill, retire, wait for their fence and come
// back. Once that cycle turns, the allocator makes no heap allocation of its own.
TEST_F(GlRealContextUniformBuffers, TheFrameCycleOfAMovingCameraAllocatesNothing) {
    gl::OpenGLRendererBackend backend(gfx::ContextMode::Unique);
    auto& context = backend.getGlContext();
    GlUniformBufferAllocator allocator{context};
    std::vector<std::unique_ptr<GlUniformBuffer>> blocks;
    for (int i = 0; i < 300; ++i) {
        const auto contents = bytes(64, static_cast<std::uint8_t>(i));
        blocks.push_back(std::make_unique<GlUniformBuffer>(context, contents.data(), 64, allocator));
    }
    // Counts heap allocations on this thread around the updates and the defragment() call, and
    // leaves out the making of the fence.
    const auto runFrames = [&](int first, int count) {
        std::uint64_t allocations = 0;
        for (int frame = first; frame < first + count; ++frame) {
            // The fence, as the context makes it every fifth frame, is not the allocator's.
            std::shared_ptr<gl::GlFence> fence;
            if (frame % 5 == 0) {
                // Finishing before and after the insert makes sure that the fence has signalled,
                // so the pages put behind it can be reused and the cycle closes.
                gl().glFinish();
                fence = std::make_shared<gl::GlFence>(context);
                fence->insert();
                gl().glFinish();
            }
            std::uint8_t contents[64];
            const std::uint64_t before = vdr::test::threadAllocations();
            for (std::size_t b = 0; b < blocks.size(); ++b) {
                // Each block's value changes by one a frame, because an update with equal contents
                // would be skipped and use no range.
                std::memset(contents, (frame + int(b)) & 0xff, sizeof(contents));
                blocks[b]->update(contents, sizeof(contents));
            }
            if (fence)
                allocator.defragment(fence);
            allocations += vdr::test::threadAllocations() - before;
        }
        return allocations;
    };
    // The first 60 frames let the pages and the allocator's lists grow to their working size; the
    // next 60 must then allocate nothing.
    runFrames(0, 60);
    const std::size_t pages = allocator.pageCount();
    EXPECT_EQ(runFrames(60, 60), 0u);
    EXPECT_EQ(allocator.pageCount(), pages) << "the pages come back instead of new ones";
    EXPECT_EQ(context.checkError(), "");
}

}  // namespace

#include <vdr/gfx/color_mode.hpp>
#include <vdr/gfx/command_recorder.hpp>
#include <vdr/gfx/depth_mode.hpp>
#include <vdr/gfx/offscreen_surface.hpp>
#include <vdr/gfx/render_pass.hpp>

namespace {

class GlHeavyDrawFence : public vdr::test::GlContextFixture {};

// llvmpipe rasterizes on its own threads, so right after a heavy draw the
// frame's fence has not signalled yet; softpipe, and llvmpipe without its
// threads, finish at the flush.
TEST_F(GlHeavyDrawFence, AnEmptiedPageWaitsForTheGpuBeforeReuse) {
    if (rendererName().find("llvmpipe") == std::string::npos)
        GTEST_SKIP() << "needs a renderer that draws behind the caller; running on " << rendererName();
    if (rasterizerThreads() == 0)
        GTEST_SKIP() << "needs llvmpipe's rasterizer threads (the .threaded_rasterizer CTest entry)";
    gl::OpenGLRendererBackend backend(gfx::ContextMode::Unique);
    auto& context = backend.getGlContext();
    GlUniformBufferAllocator allocator{context};
    std::vector<std::unique_ptr<GlUniformBuffer>> blocks;
    // Retire the first page, then empty it.
    while (allocator.retiredPageCount() == 0) {
        const auto contents = bytes(1000, 1);
        blocks.push_back(std::make_unique<GlUniformBuffer>(context, contents.data(), 1000, allocator));
    }
    const gl::GLuint firstPage = blocks.front()->bindingName();
    // The block that did not fit lies on the next page and stays, so the retired page is the one
    // left without live blocks.
    for (auto& block : blocks) {
        if (block->bindingName() == firstPage)
            block.reset();
    }

    gl::UniqueShader vertex;
    gl::UniqueShader fragment;
    gl::UniqueProgram program;
    context.compileShader(vertex, GL_VERTEX_SHADER,
                          "#version 300 es\nin vec2 a_pos;\nvoid main() { gl_Position = vec4(a_pos, 0.0, 1.0); }\n");
    // Each pixel runs 20000 steps, each needing the last one's result, and the result is written
    // out, so the work cannot be dropped. With 256 by 256 pixels that is about 1.3 billion steps.
    context.compileShader(
        fragment, GL_FRAGMENT_SHADER,
        "#version 300 es\nprecision highp float;\nout vec4 fragColor;\n"
        "void main() { float v = gl_FragCoord.x; for (int i = 0; i < 20000; ++i) v = fract(v * 1.0001 "
        "+ 0.37); fragColor = vec4(v, 0.0, 0.0, 1.0); }\n");
    context.createProgram(program, vertex.get(), fragment.get(), "a_pos");
    auto surface = context.makeOffscreenSurface(256, 256, gfx::TextureChannelDataType::UnsignedByte);
    auto frameFence = std::make_shared<gl::GlFence>(context);
    gl::GLuint array = 0;
    gl::GLuint buffer = 0;
    {
        auto recorder = context.makeCommandRecorder();
        auto pass = recorder->createRenderPass("heavy", {*surface, Color{0, 0, 0, 1}, 1.0f, 0});
        context.state().useProgram(program.get());
        const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
        gl().glGenVertexArrays(1, &array);
        context.state().bindVertexArray(array);
        gl().glGenBuffers(1, &buffer);
        context.state().bindArrayBuffer(buffer);
        gl().glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
        gl().glEnableVertexAttribArray(0);
        gl().glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        context.applyDepthMode(gfx::DepthMode::disabled());
        context.applyColorMode(gfx::ColorMode::unblended());
        gl().glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        context.state().bindVertexArray(0);
        // Inserted after the draw, so it cannot signal before the draw is done.
        frameFence->insert();
        allocator.defragment(frameFence);
        ASSERT_EQ(allocator.fencedPageCount(), 1u);
        // The same fence is asked again while the draw runs; glFinish() below then ends the wait,
        // and the third call frees the page.
        allocator.defragment(frameFence);
        EXPECT_EQ(allocator.fencedPageCount(), 1u) << "the draw is still running";
        EXPECT_EQ(allocator.freePageCount(), 0u);
        gl().glFinish();
        allocator.defragment(frameFence);
        EXPECT_EQ(allocator.fencedPageCount(), 0u);
        EXPECT_EQ(allocator.freePageCount(), 1u);
        // The owners take the raw names so that both objects are released at the end of the scope,
        // while the recorder and the context still exist.
        gl::UniqueVertexArray ownedArray(context, array);
        gl::UniqueBuffer ownedBuffer(context, buffer);
    }
    EXPECT_EQ(context.checkError(), "");
}

}  // namespace

namespace {

// Two blocks of one page, the second at a non-zero offset, each read by a draw through glBindBufferRange.
TEST_F(GlRealContextUniformBuffers, AShaderReadsEachBlockAtItsOffset) {
    gl::OpenGLRendererBackend backend(gfx::ContextMode::Unique);
    auto& context = backend.getGlContext();
    GlUniformBufferAllocator allocator{context};
    const float red[4] = {1, 0, 0, 1};
    const float blue[4] = {0, 0, 1, 1};
    GlUniformBuffer left(context, red, sizeof red, allocator);
    GlUniformBuffer right(context, blue, sizeof blue, allocator);
    // Both blocks must share a page and the second must lie past its start, or a draw that ignored
    // the offset could still pass.
    ASSERT_EQ(left.bindingName(), right.bindingName());
    ASSERT_GT(right.bindingOffset(), 0u);

    gl::UniqueShader vertex;
    gl::UniqueShader fragment;
    gl::UniqueProgram program;
    // x is halved to run from -0.5 to 0.5 and then shifted, so a shift of -0.5 covers the left
    // half of the target, -1 to 0, and 0.5 the right half.
    context.compileShader(vertex, GL_VERTEX_SHADER,
                          "#version 300 es\nin vec2 a_pos;\nuniform vec4 u_shift;\n"
                          "void main() { gl_Position = vec4(a_pos * vec2(0.5, 1.0) + u_shift.xy, 0.0, 1.0); }\n");
    context.compileShader(fragment, GL_FRAGMENT_SHADER,
                          "#version 300 es\nprecision mediump float;\nlayout(std140) uniform Block { vec4 color; };\n"
                          "out vec4 fragColor;\nvoid main() { fragColor = color; }\n");
    context.createProgram(program, vertex.get(), fragment.get(), "a_pos");
    const auto& f = context.functions();
    // Ties the shader's block to binding point 1, the point that glBindBufferRange fills below.
    f.glUniformBlockBinding(program.get(), f.glGetUniformBlockIndex(program.get(), "Block"), 1);

    auto surface = context.makeOffscreenSurface(32, 16, gfx::TextureChannelDataType::UnsignedByte);
    gl::GLuint array = 0;
    gl::GLuint buffer = 0;
    {
        auto recorder = context.makeCommandRecorder();
        // The white background matches neither block, so a pixel missed by both draws shows in the
        // comparison.
        auto pass = recorder->createRenderPass("blocks", {*surface, Color{1, 1, 1, 1}, 1.0f, 0});
        context.state().useProgram(program.get());
        const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
        f.glGenVertexArrays(1, &array);
        context.state().bindVertexArray(array);
        f.glGenBuffers(1, &buffer);
        context.state().bindArrayBuffer(buffer);
        f.glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
        f.glEnableVertexAttribArray(0);
        f.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        context.applyDepthMode(gfx::DepthMode::disabled());
        context.applyColorMode(gfx::ColorMode::unblended());
        const gl::GLint shift = f.glGetUniformLocation(program.get(), "u_shift");
        for (const auto& [block, x] : {std::pair{&left, -0.5f}, std::pair{&right, 0.5f}}) {
            f.glBindBufferRange(GL_UNIFORM_BUFFER, 1, block->bindingName(), block->bindingOffset(), block->getSize());
            const float offset[4] = {x, 0, 0, 0};
            f.glUniform4fv(shift, 1, offset);
            f.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
        context.state().bindVertexArray(0);
        gl::UniqueVertexArray ownedArray(context, array);
        gl::UniqueBuffer ownedBuffer(context, buffer);
    }
    const PremultipliedRgbaImage image = surface->readStillImage();
    // The QImage uses the pixels of image without copying them, so image has to outlive it.
    const QImage rendered(image.data.get(), 32, 16, QImage::Format_RGBA8888_Premultiplied);
    save(rendered, "veldra_gl_uniform_blocks");
    QImage reference(32, 16, QImage::Format_RGBA8888_Premultiplied);
    QPainter painter(&reference);
    // The 32 pixels split at 16, where clip x 0 falls: red on the left, blue on the right.
    painter.fillRect(0, 0, 16, 16, QColor(255, 0, 0));
    painter.fillRect(16, 0, 16, 16, QColor(0, 0, 255));
    painter.end();
    EXPECT_LE(largestDifference(rendered, reference), 1);
    EXPECT_EQ(context.checkError(), "");
}

}  // namespace
