// Uploading 1,000 drawables of 64 vertices (raw short positions, a per-vertex
// float pair, a constant colour) through GlDrawable::upload: the first frame,
// which interleaves every attribute into one buffer per drawable, and an
// unchanged frame, which should send nothing ("uploaded_bytes" per frame, goal
// 0). The peer re-interleaves and re-sends every drawable's vertices each
// frame, as an upload without change tracking does. Each runs on the
// recording GL table ("fake") and on a real ES context ("es"; run under
// scripts/with-display.sh with QT_QPA_PLATFORM=xcb for llvmpipe).
#include "support/bench_gl_context.hpp"
#include "support/fake_gl_backend.hpp"

#include <vdr/gfx/command_recorder.hpp>
#include <vdr/gfx/drawable_builder.hpp>
#include <vdr/gfx/offscreen_surface.hpp>
#include <vdr/gfx/shader_build_parameters.hpp>
#include <vdr/gfx/upload_pass.hpp>
#include <vdr/gfx/vertex_attribute_array.hpp>
#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_drawable.hpp>
#include <vdr/gl/gl_shader_program.hpp>
#include <vdr/gl/gl_vertex_attribute.hpp>
#include <vdr/gl/shader_group_descriptor.hpp>

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace vdr;
using gl::GlVertexAttribute;

// Uploads in these benchmarks go through all of these drawables once per pass, so one iteration
// covers 1,000 drawables and 64,000 vertices.
constexpr int drawableCount = 1000;
// Sizes the positions, the per-vertex pairs and the peer's buffers together. It must stay small
// enough for 16-bit indexes and for v * 2 to fit a short position (at most 126 here).
constexpr std::size_t vertices = 64;

// The three locations must agree with attributeTable and with the slots that fakeProgram and
// makeDrawables fill. a_extra is added to the colour so that the shader really reads it; an unused
// attribute could be dropped when the program is linked.
constexpr std::string_view vertexBody = R"glsl(
layout (location = 0) in vec2 a_pos;
layout (location = 1) in vec2 a_extra;
layout (location = 2) in vec4 a_color;
out vec4 v_color;
void main() {
    v_color = a_color + vec4(a_extra, 0.0, 0.0);
    gl_Position = vec4(a_pos, 0.0, 1.0);
}
)glsl";
constexpr std::string_view fragmentBody = R"glsl(
in vec4 v_color;
void main() { fragColor = v_color; }
)glsl";
// Pairs each shader input with its attribute slot; slots 1 and 2 are the ones makeDrawables fills
// per drawable.
constexpr gl::ShaderAttributeEntry attributeTable[] = {{"a_pos", 0}, {"a_extra", 1}, {"a_color", 2}};

// Builds a program without compiling: the name comes from the fake's generator and the attributes
// are declared by hand. The GL types given to the attributes and those in the types array must
// match slot for slot, because naiveFrame reads them back through getVertexAttributes() to choose
// its conversion.
std::shared_ptr<gl::GlShaderProgram> fakeProgram(gl::GlContext& context, vdr::test::FakeGlFunctions& fake) {
    gl::GlVertexAttributeArray attributes;
    static_cast<GlVertexAttribute&>(*attributes.set(0, 0, 26, 1)).setGLType(GL_FLOAT_VEC2);
    static_cast<GlVertexAttribute&>(*attributes.set(1, 1, 26, 1)).setGLType(GL_FLOAT_VEC2);
    static_cast<GlVertexAttribute&>(*attributes.set(2, 2, 28, 1)).setGLType(GL_FLOAT_VEC4);
    // Slots after the third are value-initialised to 0.
    std::array<gl::GLenum, gfx::VertexAttributeArray::slotCount> types{GL_FLOAT_VEC2, GL_FLOAT_VEC2, GL_FLOAT_VEC4};
    return std::make_shared<gl::GlShaderProgram>(
        gl::UniqueProgram(context, fake.hostGenerate(vdr::test::FakeGlFunctions::Kind::Program)), std::move(attributes),
        types, std::array<std::optional<gl::GLint>, 2>{});
}

// Goes through the real shader build. Callers evaluate it as an argument, before the timed loop
// starts, so compiling is not part of any measured frame.
std::shared_ptr<gl::GlShaderProgram> esProgram(gl::GlContext& context) {
    return gl::GlShaderProgram::create(context, gfx::ShaderBuildParameters(1, false), "a_pos", {}, {}, attributeTable,
                                       vertexBody, fragmentBody, "");
}

// The drawables of one layer update, made through the context's builder.
std::vector<std::unique_ptr<gfx::Drawable>> makeDrawables(gl::GlContext& context,
                                                          const std::shared_ptr<gl::GlShaderProgram>& program) {
    // One builder serves the whole batch. Each pass of the loop below gives it attributes,
    // vertices and segments, and flush closes them into a drawable before the next pass begins.
    auto builder = context.makeDrawableBuilder("bench");
    builder->setShader(program);
    std::vector<gfx::Vertex2S> positions(vertices);
    for (std::size_t v = 0; v < vertices; ++v)
        positions[v] = {static_cast<std::int16_t>(v), static_cast<std::int16_t>(v * 2)};
    std::vector<std::uint16_t> indexes;
    // Makes a strip of overlapping triangles (0,1,2), (1,2,3) up to (61,62,63): 62 triangles, so
    // 186 indexes. Testing v + 2 against the count keeps the last index inside the vertices and
    // avoids an unsigned subtraction.
    for (std::uint16_t v = 0; std::size_t{v} + 2 < vertices; ++v)
        indexes.insert(indexes.end(), {v, static_cast<std::uint16_t>(v + 1), static_cast<std::uint16_t>(v + 2)});
    // A single segment starting at zero that covers all 64 vertices and 186 indexes; the same one
    // is used for each drawable.
    const gfx::SegmentVector segments{{0, 0, vertices, static_cast<std::uint32_t>(indexes.size()), 0}};
    for (int d = 0; d < drawableCount; ++d) {
        // A new array per drawable, so that each owns its values and none is shared between
        // drawables.
        auto attributes = context.makeVertexAttributeArray();
        // One item per vertex. The second float is the drawable's number, so the contents differ
        // from drawable to drawable.
        auto& pairs = attributes->set(1, -1, 26, vertices)->getItems();
        for (std::size_t v = 0; v < vertices; ++v)
            pairs[v] = std::array<float, 2>{float(v), float(d)};
        // A count of 1 makes this a constant: a single colour that stands for all 64 vertices.
        attributes->set(2, -1, 28, 1)->getItems()[0] = std::array<float, 4>{1, 0, 0, 1};
        builder->setVertexAttributes(attributes);
        builder->addVertices(positions, 0, vertices);
        builder->setSegmentsFromIndexVector({}, indexes, segments.data(), segments.size());
        builder->flush(context);
    }
    return builder->takeDrawables();
}

// Bytes that went to GL buffers: new buffers and updates.
std::uint64_t sentBytes(const gfx::RenderStatistics& stats, std::uint64_t created) {
    // Update bytes are a running total of the context, so one result means little by itself;
    // callers subtract an earlier result from a later one.
    return created + stats.totalBufferUpdateBytes;
}

// Member order matters: the backend is built on the fake and the context reference is taken from
// the backend, and destruction runs in reverse. The backend also serves as the render surface of
// the fake benchmarks.
struct FakeScene {
    vdr::test::FakeGlFunctions fake;
    vdr::test::FakeGlBackend backend{fake};
    gl::GlContext& context = backend.getGlContext();
};

void uploadAll(gl::GlContext& context, gfx::RenderSurface& surface,
               std::vector<std::unique_ptr<gfx::Drawable>>& drawables, std::uint64_t& created) {
    // The recorder and pass are made anew on each call, so their cost is part of a frame in both
    // firstFrame and unchangedFrame.
    auto recorder = context.makeCommandRecorder();
    auto upload = recorder->createUploadPass("upload", surface);
    // Both figures have to be read before the first upload, since the growth after the loop is
    // measured against them.
    const auto before = context.renderingStats().totalBuffers;
    const auto memory = context.renderingStats().bufferMemory;
    for (auto& drawable : drawables)
        static_cast<gl::GlDrawable&>(*drawable).upload(*upload);
    // Bytes of new buffers are taken from the growth in buffer memory, and only if the buffer
    // count changed. Updates of existing buffers are left to totalBufferUpdateBytes, so sentBytes
    // does not count them twice.
    if (context.renderingStats().totalBuffers != before)
        created += context.renderingStats().bufferMemory - memory;
}

void firstFrame(benchmark::State& state, gl::GlContext& context, gfx::RenderSurface& surface,
                const std::shared_ptr<gl::GlShaderProgram>& program, vdr::test::FakeGlFunctions* fake) {
    std::uint64_t created = 0;
    for (auto _ : state) {
        // Building the drawables is kept off the clock; a timed frame is the upload and the
        // glFinish after it.
        state.PauseTiming();
        auto drawables = makeDrawables(context, program);
        state.ResumeTiming();
        uploadAll(context, surface, drawables, created);
        // Waits until the driver has done the work, which it could otherwise put off until after
        // the clock stops.
        context.functions().glFinish();
        state.PauseTiming();
        // The drawables go first, which gives up their GL objects, and then the context deletes
        // those. Without this step buffers would pile up from one iteration to the next.
        drawables.clear();
        context.deleteAbandonedObjects();
        // The fake records each call, so the log is emptied to keep it from growing; a null fake
        // means a real context.
        if (fake)
            fake->clearCalls();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(created));
}

void unchangedFrame(benchmark::State& state, gl::GlContext& context, gfx::RenderSurface& surface,
                    const std::shared_ptr<gl::GlShaderProgram>& program, vdr::test::FakeGlFunctions* fake) {
    auto drawables = makeDrawables(context, program);
    std::uint64_t created = 0;
    // The first upload happens before timing and fills the buffers. The snapshot after it already
    // holds those bytes, so the difference at the end covers the repeated frames alone.
    uploadAll(context, surface, drawables, created);
    const std::uint64_t start = sentBytes(context.renderingStats(), created);
    for (auto _ : state) {
        uploadAll(context, surface, drawables, created);
        if (fake)
            fake->clearCalls();
    }
    // kAvgIterations divides the total by the number of iterations. If the first upload sent B
    // bytes and later frames sent none, this is (B - B) / iterations = 0.
    state.counters["uploaded_bytes"] = benchmark::Counter(
        static_cast<double>(sentBytes(context.renderingStats(), created) - start), benchmark::Counter::kAvgIterations);
}

// Peer: every frame converts and interleaves each drawable's values again and re-sends them into its buffer.
void naiveFrame(benchmark::State& state, gl::GlContext& context, const std::shared_ptr<gl::GlShaderProgram>& program,
                vdr::test::FakeGlFunctions* fake) {
    auto drawables = makeDrawables(context, program);
    const auto& f = context.functions();
    // One buffer name per drawable, generated once; each frame replaces the buffers' contents and
    // not their names.
    std::vector<gl::GLuint> names(drawables.size());
    f.glGenBuffers(static_cast<gl::GLsizei>(names.size()), names.data());
    // Both vectors live outside the loops so that their capacity is reused and the peer is not
    // charged for an allocation per drawable.
    std::vector<std::uint8_t> interleaved;
    std::vector<std::uint8_t> converted;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        for (std::size_t d = 0; d < drawables.size(); ++d) {
            const auto& attributes = *drawables[d]->getVertexAttributes();
            // Stands for the positions: two shorts are 4 bytes, so 64 vertices take 256. Only the
            // amount matters here, so the bytes are all 1. assign also drops what the previous
            // drawable left.
            interleaved.assign(vertices * 4, 1);
            for (std::size_t slot = 1; slot <= 2; ++slot) {
                // The program's attribute supplies the GL type that the drawable's values are
                // converted to.
                const auto& fallback = static_cast<const GlVertexAttribute&>(*program->getVertexAttributes().get(slot));
                GlVertexAttribute::convertAll(*attributes.get(slot), fallback.getGLType(), converted);
                // A constant attribute is repeated for each vertex. The 64 pairs convert to 512
                // bytes, not below 256, and go in once; the colour is 16 bytes and goes in 64
                // times, giving 1,024. With the positions that makes 1,792 bytes per drawable.
                for (std::size_t repeat = converted.size() < vertices * 4 ? vertices : 1; repeat > 0; --repeat)
                    interleaved.insert(interleaved.end(), converted.begin(), converted.end());
            }
            f.glBindBuffer(GL_ARRAY_BUFFER, names[d]);
            f.glBufferData(GL_ARRAY_BUFFER, static_cast<gl::GLsizeiptr>(interleaved.size()), interleaved.data(),
                           GL_STATIC_DRAW);
            bytes += interleaved.size();
        }
        // Inside the timed loop, as in firstFrame, so the peer also pays for the driver's work.
        f.glFinish();
        if (fake)
            fake->clearCalls();
    }
    // These are bare names that no wrapper owns, so they must be deleted by hand while the context
    // is alive.
    f.glDeleteBuffers(static_cast<gl::GLsizei>(names.size()), names.data());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["uploaded_bytes"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}

void FirstFrameFake(benchmark::State& state) {
    FakeScene scene;
    // The program is a temporary that lives until the call returns, so it is released before scene
    // and its context are destroyed.
    firstFrame(state, scene.context, scene.backend, fakeProgram(scene.context, scene.fake), &scene.fake);
}
void UnchangedFrameFake(benchmark::State& state) {
    FakeScene scene;
    unchangedFrame(state, scene.context, scene.backend, fakeProgram(scene.context, scene.fake), &scene.fake);
}
void NaiveFrameFake(benchmark::State& state) {
    FakeScene scene;
    naiveFrame(state, scene.context, fakeProgram(scene.context, scene.fake), &scene.fake);
}

// A macro because it has to declare context and surface in the calling function and return from it
// when there is no context. The last declaration has no semicolon; the one after the use completes
// it. The surface is only 8 by 8, since nothing is drawn and the upload pass just needs a target.
#define VDR_ES_SCENE()                                   \
    auto& es = bench::glOnce();                          \
    if (!es.backend) {                                   \
        state.SkipWithError("no OpenGL ES 3.0 context"); \
        return;                                          \
    }                                                    \
    auto& context = es.backend->getGlContext();          \
    auto surface = context.makeOffscreenSurface(8, 8, gfx::TextureChannelDataType::UnsignedByte)

void FirstFrameEs(benchmark::State& state) {
    VDR_ES_SCENE();
    firstFrame(state, context, *surface, esProgram(context), nullptr);
}
void UnchangedFrameEs(benchmark::State& state) {
    VDR_ES_SCENE();
    unchangedFrame(state, context, *surface, esProgram(context), nullptr);
}
void NaiveFrameEs(benchmark::State& state) {
    VDR_ES_SCENE();
    naiveFrame(state, context, esProgram(context), nullptr);
}

BENCHMARK(FirstFrameFake)->Unit(benchmark::kMillisecond);
BENCHMARK(UnchangedFrameFake)->Unit(benchmark::kMillisecond);
BENCHMARK(NaiveFrameFake)->Unit(benchmark::kMillisecond);
BENCHMARK(FirstFrameEs)->Unit(benchmark::kMillisecond);
BENCHMARK(UnchangedFrameEs)->Unit(benchmark::kMillisecond);
BENCHMARK(NaiveFrameEs)->Unit(benchmark::kMillisecond);

}  // namespace
