// Uniform block updates over the recording GL table: 2,000 blocks of 64 to 256
// bytes, a tenth changed per frame, compaction every fifth frame. The peer
// keeps one GL buffer per block and sends every block with glBufferSubData.
#include "support/fake_gl_backend.hpp"

#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_fence.hpp>
#include <vdr/gl/gl_uniform_buffer.hpp>
#include <vdr/gl/gl_uniform_buffer_allocator.hpp>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace vdr;

constexpr int blockCount = 2000;
constexpr int frames = 100;

// Sizes go up in steps of 16 and repeat after 13 blocks: block 0 has 64 bytes, block 12 has 256
// and block 13 has 64 again. The contents and the GL buffers both take their size from here, so
// they agree.
std::uint32_t blockSize(int i) {
    return 64 + static_cast<std::uint32_t>(i % 13) * 16;
}

// The order of the members matters: each one is built from those above it, and destruction runs
// the other way, so the allocator goes before the context and the backend before the GL table it
// records into.
struct Scene {
    vdr::test::FakeGlFunctions fake;
    vdr::test::FakeGlBackend backend{fake};
    gl::GlContext& context = backend.getGlContext();
    gl::GlUniformBufferAllocator allocator{context};
    std::vector<std::vector<std::uint8_t>> contents;

    Scene() {
        // GL requires the offset of a bound uniform range to be a multiple of this value. Here it
        // equals the largest block size.
        fake.integers[GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT] = 256;
        // Each block is filled with the low byte of its index: block 300 holds the value 44.
        for (int i = 0; i < blockCount; ++i)
            contents.emplace_back(blockSize(i), static_cast<std::uint8_t>(i));
    }
};

void AllocatorUpdates(benchmark::State& state) {
    const double changed = static_cast<double>(state.range(0)) / 100;
    Scene scene;
    // Declared after the scene so that the blocks are destroyed while their allocator and context
    // still exist.
    std::vector<std::unique_ptr<gl::GlUniformBuffer>> blocks;
    for (int i = 0; i < blockCount; ++i)
        blocks.push_back(std::make_unique<gl::GlUniformBuffer>(scene.context, scene.contents[i].data(), blockSize(i),
                                                               scene.allocator));
    // Turns the share into a stride: an argument of 10 gives 0.1 and so every tenth block. For 0
    // the stride stays 0, which the loop tests before it takes the modulo.
    const int step = changed > 0 ? static_cast<int>(1 / changed) : 0;
    std::uint64_t mapped = 0;
    std::uint64_t updates = 0;
    std::size_t pages = 0;
    for (auto _ : state) {
        for (int frame = 0; frame < frames; ++frame) {
            // Drops the calls recorded for the previous frame, so the record does not grow over
            // the whole run.
            scene.fake.clearCalls();
            const auto before = scene.context.renderingStats().uniformBufferUpdateBytes;
            for (int i = 0; i < blockCount; ++i) {
                auto& bytes = scene.contents[static_cast<std::size_t>(i)];
                // Adding the frame number shifts which blocks change: with a stride of 10, frame 0
                // changes blocks 0, 10, 20 and frame 3 changes 7, 17, 27, which is 200 blocks
                // either way.
                if (step && (i + frame) % step == 0)
                    bytes[0]++;
                // Called for unchanged blocks too. The byte counter read around this loop shows
                // how much of that data was really written.
                blocks[static_cast<std::size_t>(i)]->update(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
            }
            updates += blockCount;
            mapped += scene.context.renderingStats().uniformBufferUpdateBytes - before;
            // True for frames 4, 9, 14 and so on, 20 times per iteration. The fence is inserted
            // first, so it stands behind the GL commands issued up to this point when the
            // allocator receives it.
            if (frame % 5 == 4) {
                auto fence = std::make_shared<gl::GlFence>(scene.context);
                fence->insert();
                scene.allocator.defragment(fence);
            }
            pages = scene.allocator.livePageCount();
        }
    }
    // Elapsed time divided by the number of updates, of which an iteration makes 200,000.
    // Compaction and the clearing of the call record are part of that time.
    state.counters["ns_per_update"] =
        benchmark::Counter(static_cast<double>(updates), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["bytes_mapped_per_frame"] =
        static_cast<double>(mapped) / static_cast<double>(state.iterations() * frames);
    state.counters["pages_alive"] = static_cast<double>(pages);
}
BENCHMARK(AllocatorUpdates)->Arg(10)->Arg(0)->Unit(benchmark::kMillisecond);

void NaiveSubData(benchmark::State& state) {
    Scene scene;
    const auto& gl = scene.context.functions();
    std::vector<gl::GLuint> names(blockCount);
    gl.glGenBuffers(blockCount, names.data());
    for (int i = 0; i < blockCount; ++i) {
        gl.glBindBuffer(GL_UNIFORM_BUFFER, names[static_cast<std::size_t>(i)]);
        // Gives each buffer its full size up front; the updates below rewrite the same range from
        // offset 0, so they fit without a new allocation.
        gl.glBufferData(GL_UNIFORM_BUFFER, blockSize(i), scene.contents[static_cast<std::size_t>(i)].data(),
                        GL_DYNAMIC_DRAW);
    }
    std::uint64_t updates = 0;
    std::uint64_t sent = 0;
    for (auto _ : state) {
        for (int frame = 0; frame < frames; ++frame) {
            scene.fake.clearCalls();
            for (int i = 0; i < blockCount; ++i) {
                auto& bytes = scene.contents[static_cast<std::size_t>(i)];
                // The same tenth that AllocatorUpdates changes with an argument of 10. Here it
                // affects only the contents, because every block is sent anyway.
                if ((i + frame) % 10 == 0)
                    bytes[0]++;
                gl.glBindBuffer(GL_UNIFORM_BUFFER, names[static_cast<std::size_t>(i)]);
                gl.glBufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<gl::GLsizeiptr>(bytes.size()), bytes.data());
                sent += bytes.size();
            }
            updates += blockCount;
        }
    }
    gl.glDeleteBuffers(blockCount, names.data());
    state.counters["ns_per_update"] =
        benchmark::Counter(static_cast<double>(updates), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Does not depend on what changed: the 2,000 block sizes add up to 319,824 bytes in each
    // frame.
    state.counters["bytes_sent_per_frame"] =
        static_cast<double>(sent) / static_cast<double>(state.iterations() * frames);
}
BENCHMARK(NaiveSubData)->Unit(benchmark::kMillisecond);

}  // namespace

