/*
 * Checks how an upload pass creates, updates and deletes GL buffers and how a list of attribute
 * bindings turns into GL calls. Most tests run against a fake that records calls: they snapshot
 * the rendering statistics or clear the recorded calls, perform one operation, then compare what
 * was called and how the counters moved. The context tracks what is bound, so a test's result
 * depends on the bindings that earlier steps left behind. The last test sends the same path
 * through a real context, draws into an offscreen surface and compares the pixels with a painted
 * reference.
 */
#include "support/fake_gl_backend.hpp"

#include <vdr/gfx/command_recorder.hpp>
#include <vdr/gfx/upload_pass.hpp>
#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_buffer_resource.hpp>
#include <vdr/gl/gl_vertex_attribute_binding.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace vdr;
using gl::AttributeBinding;
using Kind = vdr::test::FakeGlFunctions::Kind;

class UploadPass : public ::testing::Test {
protected:
    // The name comes straight from the fake's table and is then owned by a UniqueVertexArray tied
    // to the context. The record has not been through bindVertexAttributes yet, so the first bind
    // has no earlier list to compare with.
    gl::GlVertexArrayRecord makeRecord() {
        gl::GLuint name = 0;
        fake.table().glGenVertexArrays(1, &name);
        gl::GlVertexArrayRecord record;
        record.vertexArray = gl::UniqueVertexArray(context, name);
        return record;
    }
    // Sums the three entry points that touch attribute state. When one of them was called once and
    // the sum is also one, the other two were not called.
    std::size_t attributeCalls() const {
        return fake.count("glVertexAttribPointer") + fake.count("glEnableVertexAttribArray") +
               fake.count("glDisableVertexAttribArray");
    }

    // Each member is built from the ones above it, so the order matters. Destruction runs in
    // reverse: the pass goes before its recorder, and both go before the backend that supplied the
    // context.
    vdr::test::FakeGlFunctions fake;
    vdr::test::FakeGlBackend backend{fake};
    gl::GlContext& context = backend.getGlContext();
    std::unique_ptr<gfx::CommandRecorder> recorder = context.makeCommandRecorder();
    std::unique_ptr<gfx::UploadPass> pass = recorder->createUploadPass("upload", backend);
    // The tests look at sizes, not at these values. 96 bytes is the largest upload the fake tests
    // ask for, so shorter ones can read from the same block.
    const std::vector<std::uint8_t> data = std::vector<std::uint8_t>(96, 7);
};

TEST_F(UploadPass, VertexBuffersAreCountedWhileTheyLive) {
    // Counters are compared with this snapshot rather than with absolute numbers, so anything the
    // fixture has already counted does not matter.
    const auto before = context.renderingStats();
    fake.clearCalls();
    auto buffer = pass->createVertexBuffer(data.data(), 96, gfx::BufferUsageType::StaticDraw);
    const auto& glBuffer = static_cast<const gl::GlVertexBufferResource&>(*buffer);
    const auto uploads = fake.callsTo("glBufferData");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].args[0], GL_ARRAY_BUFFER);
    EXPECT_EQ(uploads[0].args[1], 96);
    EXPECT_EQ(uploads[0].args[3], GL_STATIC_DRAW);
    // The new buffer stays bound in the tracked state after its upload. The update further down
    // depends on this to skip glBindBuffer.
    EXPECT_EQ(context.state().arrayBuffer.get(), glBuffer.name());
    auto stats = context.renderingStats();
    EXPECT_EQ(stats.vertexBuffers, before.vertexBuffers + 1);
    EXPECT_EQ(stats.vertexBufferMemory, before.vertexBufferMemory + 96);
    EXPECT_EQ(stats.buffers, before.buffers + 1);
    EXPECT_EQ(stats.totalBuffers, before.totalBuffers + 1);
    EXPECT_EQ(stats.bufferMemory, before.bufferMemory + 96);

    fake.clearCalls();
    // Writing 40 of the 96 bytes adds 40 to the update counters. It goes through glBufferSubData,
    // so the buffer's storage is kept.
    pass->updateVertexBuffer(*buffer, data.data(), 40);
    EXPECT_EQ(fake.count("glBindBuffer"), 0u) << "still bound";
    ASSERT_EQ(fake.count("glBufferSubData"), 1u);
    stats = context.renderingStats();
    EXPECT_EQ(stats.vertexBufferUpdateBytes, before.vertexBufferUpdateBytes + 40);
    EXPECT_EQ(stats.bufferUpdates, before.bufferUpdates + 1);
    EXPECT_EQ(stats.totalBufferUpdates, before.totalBufferUpdates + 1);
    EXPECT_EQ(stats.totalBufferUpdateBytes, before.totalBufferUpdateBytes + 40);

    // The name is copied out first because glBuffer refers into the object that the reset
    // destroys.
    const gl::GLuint name = glBuffer.name();
    buffer.reset();
    stats = context.renderingStats();
    EXPECT_EQ(stats.vertexBuffers, before.vertexBuffers);
    EXPECT_EQ(stats.vertexBufferMemory, before.vertexBufferMemory);
    EXPECT_EQ(stats.bufferMemory, before.bufferMemory);
    EXPECT_TRUE(fake.isLive(Kind::Buffer, name)) << "only queued";
    // Destroying the resource lowers the vertex buffer count and the memory totals at once, but
    // the GL name lives on until this call. The count of all buffers is therefore compared only
    // after it.
    context.deleteAbandonedObjects();
    EXPECT_FALSE(fake.isLive(Kind::Buffer, name));
    EXPECT_EQ(context.renderingStats().buffers, before.buffers);
}

TEST_F(UploadPass, BuffersDestroyedInAFrameGoInOneDeleteWhenItsRecorderEnds) {
    std::vector<std::unique_ptr<gfx::VertexBufferResource>> vertices;
    for (int i = 0; i < 3; ++i)
        vertices.push_back(pass->createVertexBuffer(data.data(), 16, gfx::BufferUsageType::StaticDraw));
    auto indices = pass->createIndexBuffer(data.data(), 6, gfx::BufferUsageType::StaticDraw);
    // Taken while the three vertex buffers and the index buffer are still alive, so the expected
    // count at the end is this number minus 4.
    const std::int32_t live = context.renderingStats().buffers;
    vertices.clear();
    indices.reset();
    fake.clearCalls();
    // The pass ends before the recorder that made it. Ending the recorder then flushes the queue,
    // and the four names, vertex and index alike, go in a single glDeleteBuffers whose first
    // argument is 4.
    pass.reset();
    recorder.reset();
    const auto deletes = fake.callsTo("glDeleteBuffers");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].args[0], 4);
    EXPECT_EQ(context.renderingStats().buffers, live - 4);
    EXPECT_EQ(fake.liveNames(Kind::Buffer), 0u);
}

TEST_F(UploadPass, IndexBuffersGoToVertexArrayZero) {
    // The element buffer binding belongs to the bound vertex array, so binding an index buffer now
    // would replace the one array 5 uses. Starting from a non-zero array makes the switch to array
    // 0 show up as a call.
    context.state().bindVertexArray(5);
    const auto before = context.renderingStats();
    fake.clearCalls();
    auto buffer = pass->createIndexBuffer(data.data(), 12, gfx::BufferUsageType::DynamicDraw);
    const auto& glBuffer = static_cast<const gl::GlIndexBufferResource&>(*buffer);
    const auto arrays = fake.callsTo("glBindVertexArray");
    ASSERT_EQ(arrays.size(), 1u);
    EXPECT_EQ(arrays[0].args[0], 0);
    const auto binds = fake.callsTo("glBindBuffer");
    ASSERT_EQ(binds.size(), 1u);
    EXPECT_EQ(binds[0].args[0], GL_ELEMENT_ARRAY_BUFFER);
    EXPECT_EQ(binds[0].args[1], glBuffer.name());
    EXPECT_EQ(fake.callsTo("glBufferData").at(0).args[3], GL_DYNAMIC_DRAW);
    EXPECT_EQ(context.renderingStats().indexBuffers, before.indexBuffers + 1);
    EXPECT_EQ(context.renderingStats().indexBufferMemory, before.indexBufferMemory + 12);

    fake.clearCalls();
    // Array 0 and this buffer are both still bound from the creation, so the update needs no new
    // bind.
    pass->updateIndexBuffer(*buffer, data.data(), 6);
    EXPECT_EQ(fake.count("glBindBuffer"), 0u);
    EXPECT_EQ(context.renderingStats().indexBufferUpdateBytes, before.indexBufferUpdateBytes + 6);
    buffer.reset();
    EXPECT_EQ(context.renderingStats().indexBuffers, before.indexBuffers);
    EXPECT_EQ(context.renderingStats().indexBufferMemory, before.indexBufferMemory);
}

TEST_F(UploadPass, AttributeCodesMapToGlFormats) {
    struct Case {
        std::uint8_t code;
        gl::GLint components;
        gl::GLenum type;
    };
    // Codes run in groups of four, one code for each component count. Code 9 is the second in the
    // group 8 to 11, which gives two shorts. Code 16 falls between groups, and 29 and 255 lie past
    // the last one; these give zero components with GL_FLOAT as the type.
    const Case cases[] = {{0, 1, GL_BYTE},
                          {3, 4, GL_BYTE},
                          {4, 1, GL_UNSIGNED_BYTE},
                          {9, 2, GL_SHORT},
                          {15, 4, GL_UNSIGNED_SHORT},
                          {16, 0, GL_FLOAT},
                          {17, 1, GL_INT},
                          {21, 1, GL_UNSIGNED_INT},
                          {24, 4, GL_UNSIGNED_INT},
                          {25, 1, GL_FLOAT},
                          {28, 4, GL_FLOAT},
                          {29, 0, GL_FLOAT},
                          {255, 0, GL_FLOAT}};
    for (const auto& c : cases) {
        const auto format = gl::vertexFormat(c.code);
        // The cast makes a failure print the code as a number, since a std::uint8_t would be
        // streamed as a character.
        EXPECT_EQ(format.components, c.components) << int(c.code);
        EXPECT_EQ(format.type, c.type) << int(c.code);
    }
}

TEST_F(UploadPass, OnlyChangedLocationsReachGl) {
    auto vertices = pass->createVertexBuffer(data.data(), 96, gfx::BufferUsageType::StaticDraw);
    auto indices = pass->createIndexBuffer(data.data(), 12, gfx::BufferUsageType::StaticDraw);
    const auto* buffer = static_cast<const gl::GlVertexBufferResource*>(vertices.get());
    auto record = makeRecord();
    // Entries are indexed by attribute location. Location 1 is left empty so that the first bind
    // has to disable it.
    gl::AttributeBindings bindings(3);
    bindings[0] = AttributeBinding{9, 0, 4, buffer, 0};    // two shorts
    bindings[2] = AttributeBinding{26, 16, 8, buffer, 3};  // two floats, three vertices in
    fake.clearCalls();
    context.bindVertexAttributes(record, static_cast<const gl::GlIndexBufferResource*>(indices.get()), bindings);
    const auto pointers = fake.callsTo("glVertexAttribPointer");
    ASSERT_EQ(pointers.size(), 2u);
    EXPECT_EQ(pointers[0].args, (std::vector<double>{0, 2, GL_SHORT, 0, 4, 0}));
    // The pointer argument combines both offsets: 16 bytes to the attribute plus 3 vertices of 8
    // bytes gives 40.
    EXPECT_EQ(pointers[1].args, (std::vector<double>{2, 2, GL_FLOAT, 0, 8, 16 + 3 * 8}));
    const auto disabled = fake.callsTo("glDisableVertexAttribArray");
    ASSERT_EQ(disabled.size(), 1u);
    EXPECT_EQ(disabled[0].args[0], 1);
    EXPECT_EQ(fake.count("glEnableVertexAttribArray"), 2u);
    EXPECT_EQ(fake.callsTo("glBindVertexArray").at(0).args[0], record.vertexArray.get());
    EXPECT_EQ(fake.count("glBindBuffer"), 1u) << "the element buffer; the array buffer is still bound from its upload";

    fake.clearCalls();
    // Zero calls means that even the vertex array is not bound again, because the tracked state
    // already has it.
    context.bindVertexAttributes(record, static_cast<const gl::GlIndexBufferResource*>(indices.get()), bindings);
    EXPECT_EQ(fake.callCount(), 0u) << "the same list twice makes no call";

    // Only location 2 differs from the list the record remembers, so one pointer call is sent, now
    // with 16 + 4 * 8 = 48. Locations 0 and 1 are left alone.
    bindings[2]->vertexOffset = 4;
    context.bindVertexAttributes(record, static_cast<const gl::GlIndexBufferResource*>(indices.get()), bindings);
    const auto again = fake.callsTo("glVertexAttribPointer");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].args[0], 2);
    EXPECT_EQ(again[0].args[5], 16 + 4 * 8);
    EXPECT_EQ(fake.count("glBindBuffer"), 0u);
}

TEST_F(UploadPass, ABindingWithoutABufferDisablesItsLocation) {
    auto record = makeRecord();
    gl::AttributeBindings bindings(1);
    // The entry is engaged and has a valid format, but its null buffer makes it count as unused.
    bindings[0] = AttributeBinding{25, 0, 4, nullptr, 0};
    fake.clearCalls();
    context.bindVertexAttributes(record, nullptr, bindings);
    EXPECT_EQ(fake.count("glDisableVertexAttribArray"), 1u);
    EXPECT_EQ(fake.count("glVertexAttribPointer"), 0u);
    // With one disable call and no pointer call, a sum of one also rules out an enable.
    EXPECT_EQ(attributeCalls(), 1u);
}

}  // namespace

#include "support/gl_context_fixture.hpp"
#include "support/vertex_colour_program.hpp"

#include <vdr/gfx/color_mode.hpp>
#include <vdr/gfx/depth_mode.hpp>
#include <vdr/gfx/draw_mode.hpp>
#include <vdr/gfx/offscreen_surface.hpp>
#include <vdr/gfx/render_pass.hpp>
#include <vdr/gl/opengl_renderer_backend.hpp>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <cstring>

namespace {

class GlRealContextUploadPass : public vdr::test::GlContextFixture {};

// Short positions and float colours in one buffer, the colours read from the third vertex on.
TEST_F(GlRealContextUploadPass, UploadedBuffersDrawThroughTheirBindings) {
    gl::OpenGLRendererBackend backend(gfx::ContextMode::Unique);
    auto& context = backend.getGlContext();
    const vdr::test::VertexColourProgram colour(context);
    const gl::UniqueProgram& program = colour.program;
    const auto colorLocation = colour.colorLocation;
    ASSERT_TRUE(colorLocation);

    // Four corners from (-1, -1) to (0, 0), the lower left quarter of clip space.
    const std::int16_t positions[] = {-1, -1, 0, -1, -1, 0, 0, 0};
    std::vector<float> colors;
    for (int i = 0; i < 2; ++i)
        colors.insert(colors.end(), {1, 0, 0, 1});  // skipped by the vertex offset
    for (int i = 0; i < 4; ++i)
        colors.insert(colors.end(), {0, 0, 1, 1});
    // The positions take 16 bytes and the six colours 96, so the block is 112 bytes and the
    // colours start at byte 16.
    std::vector<std::uint8_t> bytes(sizeof positions + colors.size() * sizeof(float));
    std::memcpy(bytes.data(), positions, sizeof positions);
    std::memcpy(bytes.data() + sizeof positions, colors.data(), colors.size() * sizeof(float));
    // Two triangles that share the edge between vertices 1 and 2 and together fill the square.
    const std::uint16_t indices[] = {0, 1, 2, 1, 3, 2};

    auto surface = context.makeOffscreenSurface(32, 32, gfx::TextureChannelDataType::UnsignedByte);
    {
        // The inner scope ends the render pass, then the buffers, then the recorder before the
        // surface is read back.
        auto recorder = context.makeCommandRecorder();
        auto upload = recorder->createUploadPass("upload", backend.defaultSurface());
        auto vertices = upload->createVertexBuffer(bytes.data(), bytes.size(), gfx::BufferUsageType::StaticDraw);
        auto indexBuffer = upload->createIndexBuffer(indices, sizeof indices, gfx::BufferUsageType::StaticDraw);
        // The upload pass ends before the render pass is created. The buffers it made are owned
        // separately and stay usable.
        upload.reset();

        auto pass = recorder->createRenderPass("draw", {*surface, Color{1, 1, 1, 1}, 1.0f, 0});
        context.state().useProgram(program.get());
        gl::GLuint array = 0;
        gl().glGenVertexArrays(1, &array);
        gl::GlVertexArrayRecord record;
        record.vertexArray = gl::UniqueVertexArray(context, array);
        const auto* buffer = static_cast<const gl::GlVertexBufferResource*>(vertices.get());
        // The list must reach the colour's location and have room for the positions at location 0,
        // whichever is higher.
        gl::AttributeBindings bindings(static_cast<std::size_t>(std::max(*colorLocation, 0) + 1));
        bindings[0] = AttributeBinding{9, 0, 4, buffer, 0};
        // The first colour is read at 16 + 2 * 16 = 48, just past the two red ones. Were the
        // vertex offset lost, vertices 0 and 1 would be red and the picture would differ.
        bindings[static_cast<std::size_t>(*colorLocation)] = AttributeBinding{28, sizeof positions, 16, buffer, 2};
        context.bindVertexAttributes(record, static_cast<const gl::GlIndexBufferResource*>(indexBuffer.get()),
                                     bindings);
        context.applyDepthMode(gfx::DepthMode::disabled());
        context.applyColorMode(gfx::ColorMode::unblended());
        context.drawElements(gfx::DrawMode{gfx::PrimitiveType::Triangles, 0}, 0, 6);
        // Array 0 is bound before the record leaves the scope, so its array is no longer the bound
        // one when its owner is destroyed.
        context.state().bindVertexArray(0);
    }
    const PremultipliedRgbaImage image = surface->readStillImage();
    // QImage wraps these pixels without copying them, so image has to outlive rendered.
    const QImage rendered(image.data.get(), 32, 32, QImage::Format_RGBA8888_Premultiplied);
    save(rendered, "veldra_gl_upload_pass");
    QImage reference(32, 32, QImage::Format_RGBA8888_Premultiplied);
    reference.fill(Qt::white);
    QPainter painter(&reference);
    // Image rows count from the top, so the lower left quarter of clip space covers rows 16 to 31.
    painter.fillRect(0, 16, 16, 16, QColor(0, 0, 255));
    painter.end();
    EXPECT_LE(largestDifference(rendered, reference), 1);
    EXPECT_EQ(context.checkError(), "");
}

}  // namespace
