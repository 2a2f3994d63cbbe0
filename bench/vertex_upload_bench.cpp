// Interleaving the attributes of 1,000 drawables of 64 vertices (raw short
// positions, a per-vertex float pair, a constant colour) into one vertex
// buffer each, over the recording GL table. The peer converts the same values
// into one buffer per attribute, as without interleaving.
#include "support/fake_gl_backend.hpp"

#include <vdr/gfx/command_recorder.hpp>
#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_upload_pass.hpp>
#include <vdr/gl/gl_vertex_attribute.hpp>

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

namespace {

using namespace vdr;
using gl::GlVertexAttribute;

// Each drawable gets its own buffer, so one iteration of Interleaved makes 1,000 upload calls,
// while the peer makes 3,000 buffers: one raw and two converted for each drawable.
constexpr int drawables = 1000;
constexpr std::size_t vertices = 64;

// Input shared by both benchmarks and built outside their timed loops. The order of members
// matters: the backend is built on the fake table and the context is a reference taken from the
// backend, so fake must come first and context last of the three.
struct Scene {
    vdr::test::FakeGlFunctions fake;
    vdr::test::FakeGlBackend backend{fake};
    gl::GlContext& context = backend.getGlContext();
    gl::GlVertexAttributeArray defaults;
    std::vector<std::unique_ptr<gl::GlVertexAttributeArray>> attributes;
    // Four bytes a vertex hold one pair of shorts, so 64 vertices make 256 bytes. The parentheses
    // are needed: braces would be read as a list of elements.
    std::vector<std::uint8_t> raw = std::vector<std::uint8_t>(vertices * 4, 1);

    Scene() {
        // The defaults name the GL type that each slot is converted to. Slot 0 has an entry here
        // but none in the drawables' arrays, because its values come from raw.
        static_cast<GlVertexAttribute&>(*defaults.set(0, 0, 9, 1)).setGLType(GL_INT_VEC2);
        static_cast<GlVertexAttribute&>(*defaults.set(1, 1, 26, 1)).setGLType(GL_FLOAT_VEC2);
        static_cast<GlVertexAttribute&>(*defaults.set(2, 2, 28, 1)).setGLType(GL_FLOAT_VEC4);
        for (int d = 0; d < drawables; ++d) {
            auto array = std::make_unique<gl::GlVertexAttributeArray>();
            auto& pairs = array->set(1, 1, 26, vertices)->getItems();
            for (std::size_t v = 0; v < vertices; ++v)
                pairs[v] = std::array<float, 2>{float(v), float(d)};
            // One item stands for all 64 vertices, where slot 1 above holds an item for each.
            array->set(2, 2, 28, 1)->getItems()[0] = std::array<float, 4>{1, 0, 0, 1};
            attributes.push_back(std::move(array));
        }
    }
};

void Interleaved(benchmark::State& state) {
    Scene scene;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        auto recorder = scene.context.makeCommandRecorder();
        auto upload = recorder->createUploadPass("upload", scene.backend);
        auto& pass = static_cast<gl::GlUploadPass&>(*upload);
        // Declared after the pass and the recorder, so the buffers are released before them at the
        // end of each iteration, inside the timed part.
        std::vector<std::unique_ptr<gfx::VertexBufferResource>> buffers;
        const auto before = scene.context.renderingStats().bufferMemory;
        for (const auto& array : scene.attributes)
            benchmark::DoNotOptimize(pass.uploadVertexAttributes(vertices, 9, 0, scene.raw, scene.defaults, array.get(),
                                                                 gfx::BufferUsageType::StaticDraw, buffers));
        // Taken while this iteration's buffers are still held, so the difference counts what the
        // uploads added.
        bytes += scene.context.renderingStats().bufferMemory - before;
        // The fake table records calls; without this the record would grow with each iteration.
        scene.fake.clearCalls();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(Interleaved)->Unit(benchmark::kMillisecond);

void OneBufferPerAttribute(benchmark::State& state) {
    Scene scene;
    const auto& f = scene.context.functions();
    std::uint64_t bytes = 0;
    // Kept outside the loop so that its storage can be reused from one conversion to the next.
    std::vector<std::uint8_t> converted;
    for (auto _ : state) {
        std::vector<gl::GLuint> names;
        for (const auto& array : scene.attributes) {
            gl::GLuint name = 0;
            f.glGenBuffers(1, &name);
            f.glBindBuffer(GL_ARRAY_BUFFER, name);
            f.glBufferData(GL_ARRAY_BUFFER, static_cast<gl::GLsizeiptr>(scene.raw.size()), scene.raw.data(),
                           GL_STATIC_DRAW);
            bytes += scene.raw.size();
            names.push_back(name);
            // Slot 0 was uploaded from raw just above; only these two need converting.
            for (std::size_t slot = 1; slot <= 2; ++slot) {
                const auto& fallback = static_cast<const GlVertexAttribute&>(*scene.defaults.get(slot));
                GlVertexAttribute::convertAll(*array->get(slot), fallback.getGLType(), converted);
                f.glGenBuffers(1, &name);
                f.glBindBuffer(GL_ARRAY_BUFFER, name);
                f.glBufferData(GL_ARRAY_BUFFER, static_cast<gl::GLsizeiptr>(converted.size()), converted.data(),
                               GL_STATIC_DRAW);
                bytes += converted.size();
                names.push_back(name);
            }
        }
        // The names are deleted within the iteration, so that releasing buffers is timed here as
        // it is in Interleaved.
        f.glDeleteBuffers(static_cast<gl::GLsizei>(names.size()), names.data());
        scene.fake.clearCalls();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(OneBufferPerAttribute)->Unit(benchmark::kMillisecond);

}  // namespace
