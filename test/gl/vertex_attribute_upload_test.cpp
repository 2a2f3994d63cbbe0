/*
 * Checks how vertex attributes are gathered into GL buffers and how their values are converted to
 * the types a program declares. The defaults name the slots, locations and GL types the shader
 * uses; for each slot, values come from the raw bytes, the drawable's override or the default
 * itself. Converted values are packed into one new buffer, while attributes viewing a shared
 * vector use that vector's own buffer, and the result is a list of bindings indexed by location.
 * Dirty flags and modification times decide what is converted or sent again. The last test draws
 * such a list on a real context.
 */
#include "support/fake_gl_backend.hpp"
#include "support/log_capture.hpp"

#include <vdr/gfx/command_recorder.hpp>
#include <vdr/gfx/vertex_vector.hpp>
#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_buffer_resource.hpp>
#include <vdr/gl/gl_upload_pass.hpp>
#include <vdr/gl/gl_vertex_attribute.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

using namespace vdr;
using gl::GlVertexAttribute;

// Reads a value from a byte offset. Copying avoids the alignment and aliasing trouble of a pointer
// cast. There is no bounds check, so offset + sizeof(T) must not exceed the size of bytes, and T
// must be trivially copyable.
template <typename T>
T at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

class VertexAttributeUpload : public ::testing::Test {
protected:
    // A shader attribute in the slot, at the location, of the data type and GL type.
    void shaderUses(std::size_t slot, std::int32_t location, gfx::AttributeDataType type, gl::GLenum glType) {
        // Entries in defaults are what make the upload treat a slot as used by the shader. One
        // item is enough, as a single value can serve all vertices. The cast relies on this array
        // creating GlVertexAttribute objects.
        auto& attribute = static_cast<GlVertexAttribute&>(*defaults.set(slot, location, type, 1));
        attribute.setGLType(glType);
    }
    // With no further arguments there is no raw attribute: the index is -1 and the bytes are
    // empty. Type 9, two shorts, describes the raw bytes when there are some. New buffers are
    // appended to the fixture's list, which has to keep them alive while the returned bindings
    // point to them.
    gl::AttributeBindings upload(std::size_t vertexCount, std::int32_t rawIndex = -1,
                                 const std::vector<std::uint8_t>& raw = {}) {
        return pass().uploadVertexAttributes(vertexCount, 9, rawIndex, raw, defaults, &overrides,
                                             gfx::BufferUsageType::StaticDraw, buffers);
    }
    // The pass is held through its general interface, while uploadVertexAttributes is called on
    // the GL class.
    gl::GlUploadPass& pass() { return static_cast<gl::GlUploadPass&>(*uploadPass); }

    vdr::test::FakeGlFunctions fake;
    vdr::test::FakeGlBackend backend{fake};
    gl::GlContext& context = backend.getGlContext();
    std::unique_ptr<gfx::CommandRecorder> recorder = context.makeCommandRecorder();
    std::unique_ptr<gfx::UploadPass> uploadPass = recorder->createUploadPass("upload", backend);
    gl::GlVertexAttributeArray defaults;
    gl::GlVertexAttributeArray overrides;
    // Declared last and so destroyed first, while the pass, the recorder and the context still
    // exist.
    std::vector<std::unique_ptr<gfx::VertexBufferResource>> buffers;
};

TEST_F(VertexAttributeUpload, ASingleValueIsRepeatedForEveryVertexAfterTheRawVertices) {
    shaderUses(0, 0, 9, GL_INT_VEC2);
    shaderUses(1, 1, 26, GL_FLOAT_VEC2);
    // One item for four vertices, so the upload has to write it four times.
    overrides.set(1, 1, 26, 1)->getItems()[0] = std::array<float, 2>{1.5f, -2.5f};
    const std::vector<std::uint8_t> raw(16, 0xAB);  // four vertices of two shorts
    const auto bindings = upload(4, 0, raw);
    ASSERT_EQ(buffers.size(), 1u);
    ASSERT_GE(bindings.size(), 2u);
    ASSERT_TRUE(bindings[0] && bindings[1]);
    EXPECT_EQ(bindings[0]->vertexStride, 4u);
    EXPECT_EQ(bindings[0]->attributeOffset, 0u);
    // The raw block fills bytes 0 to 15, so the repeated value starts at 16. Four copies of 8
    // bytes bring the total to 48.
    EXPECT_EQ(bindings[1]->attributeOffset, 16u);
    EXPECT_EQ(bindings[1]->vertexStride, 8u);
    EXPECT_EQ(bindings[0]->buffer, bindings[1]->buffer);
    EXPECT_EQ(bindings[1]->buffer, buffers[0].get());
    const auto& data = fake.lastBufferData;
    ASSERT_EQ(data.size(), 48u);
    for (std::size_t v = 0; v < 4; ++v) {
        EXPECT_EQ(at<float>(data, 16 + v * 8), 1.5f) << v;
        EXPECT_EQ(at<float>(data, 20 + v * 8), -2.5f) << v;
    }
    // Packing the values clears the flag, which marks the override as sent.
    EXPECT_FALSE(overrides.get(1)->isDirty());
}

TEST_F(VertexAttributeUpload, AWrongByteCountIsLoggedAndLeftUnbound) {
    vdr::test::LogCapture log;
    shaderUses(1, 1, 26, GL_FLOAT_VEC2);
    shaderUses(2, 3, 25, GL_FLOAT);
    // Three items of 8 bytes make 24. For four vertices only 8 bytes, one value for all, or 32,
    // one value each, can be used.
    overrides.set(1, 1, 26, 3);
    const auto bindings = upload(4);
    EXPECT_TRUE(log.waitFor("Got 24 bytes for attribute '1' (1), expected 8 or 32"));
    // The list is indexed by location, not by slot: slot 2 sits at location 3, so at least four
    // entries are needed.
    ASSERT_GE(bindings.size(), 4u);
    EXPECT_FALSE(bindings[1]);
    ASSERT_TRUE(bindings[3]) << "the others still bind";
    // The rejected attribute left no bytes behind, so the next one starts at 0. The rejected one
    // also stays dirty, since its values were not sent.
    EXPECT_EQ(bindings[3]->attributeOffset, 0u);
    EXPECT_TRUE(overrides.get(1)->isDirty());
}

TEST_F(VertexAttributeUpload, EveryBlockStartsOnSixteenBytesAndVec3TakesSixteen) {
    shaderUses(0, 0, 25, GL_FLOAT);  // 3 vertices: 12 bytes, padded to 16
    shaderUses(1, 2, 27, GL_FLOAT_VEC3);
    // This slot is filled before slot 0, yet its block comes second in the buffer: the blocks
    // follow slot order, not the order of the set calls.
    auto& positions = overrides.set(1, 2, 27, 3)->getItems();
    for (std::size_t v = 0; v < 3; ++v)
        positions[v] = std::array<float, 3>{float(v), 1, 2};
    overrides.set(0, 0, 25, 3)->getItems() = {1.0f, 2.0f, 3.0f};
    const auto bindings = upload(3);
    ASSERT_TRUE(bindings[0] && bindings[2]);
    EXPECT_FALSE(bindings[1]);
    EXPECT_EQ(bindings[2]->attributeOffset, 16u);
    EXPECT_EQ(bindings[2]->vertexStride, 16u);
    const auto& data = fake.lastBufferData;
    // Slot 0 takes 16 bytes with its padding, and three vec3 elements of 16 bytes take 48.
    ASSERT_EQ(data.size(), 16u + 48u);
    EXPECT_EQ(at<std::uint32_t>(data, 12), 0u) << "padding is zero";
    // Byte 48 is the start of the third vertex, whose first component is its index, 2.
    EXPECT_EQ(at<float>(data, 16 + 16 * 2), 2.0f);
    EXPECT_EQ(at<std::uint32_t>(data, 16 + 12), 0u) << "the fourth float of a vec3 is zero";
}

TEST_F(VertexAttributeUpload, AnAttributeTheShaderDoesNotUseIsCleanedAndNothingIsUploaded) {
    // No shader attribute is declared for slot 4. Clearing its flag keeps it from looking like
    // pending work, and with no bytes to send no buffer is made.
    overrides.set(4, 4, 25, 2);
    const auto bindings = upload(2);
    EXPECT_FALSE(overrides.get(4)->isDirty());
    EXPECT_TRUE(buffers.empty());
    EXPECT_EQ(fake.count("glBufferData"), 0u);
    // The list may have any length here; what counts is that none of its entries is engaged.
    for (const auto& binding : bindings)
        EXPECT_FALSE(binding);
}

TEST_F(VertexAttributeUpload, DefaultsServeWhereTheDrawableHasNoAttribute) {
    shaderUses(3, 5, 28, GL_FLOAT_VEC4);
    // The value is set on the default itself, and the overrides stay empty.
    defaults.get(3)->getItems()[0] = std::array<float, 4>{0.25f, 0.5f, 0.75f, 1};
    const auto bindings = upload(2);
    ASSERT_GE(bindings.size(), 6u);
    ASSERT_TRUE(bindings[5]);
    EXPECT_EQ(bindings[5]->dataType, 28);
    EXPECT_EQ(fake.lastBufferData.size(), 32u);
    // Two vertices of 16 bytes give 32. Byte 24 is the third float of the second one, which shows
    // that the default was repeated.
    EXPECT_EQ(at<float>(fake.lastBufferData, 16 + 8), 0.75f);
}

// Shared vertices of a position and a colour, six bytes apart in 8-byte elements.
struct SharedVertex {
    // The position takes bytes 0 to 3 and the colour bytes 4 to 7. The views below pass these
    // starts as their offsets and the size of the struct, 8, as their stride.
    std::array<std::int16_t, 2> position;
    std::array<std::uint8_t, 4> color;
};

TEST_F(VertexAttributeUpload, AttributesThatAllUseSharedViewsMakeNoInterleavedBuffer) {
    shaderUses(0, 0, 9, GL_FLOAT_VEC2);
    shaderUses(1, 1, 7, GL_FLOAT_VEC4);
    auto shared = std::make_shared<gfx::VertexVector<SharedVertex>>(
        std::vector<SharedVertex>{{{1, 2}, {9, 9, 9, 9}}, {{3, 4}, {8, 8, 8, 8}}, {{5, 6}, {7, 7, 7, 7}}});
    // The attributes hold no items of their own. After the vector come the byte offset in an
    // element, the first vertex to read, the stride and the data type.
    overrides.set(0, 0, 9, 0)->setSharedRawData(shared, 0, 0, sizeof(SharedVertex), 9);
    overrides.set(1, 1, 7, 0)->setSharedRawData(shared, 4, 2, sizeof(SharedVertex), 7);
    EXPECT_EQ(overrides.get(1)->getCount(), 3u) << "a view counts the shared vector's elements";
    const auto bindings = upload(3);
    EXPECT_TRUE(buffers.empty()) << "no interleaved buffer";
    // Both views refer to the same vector, so its 24 bytes are sent once and the second attribute
    // finds the buffer ready.
    ASSERT_EQ(fake.count("glBufferData"), 1u) << "one buffer, the shared vector's own";
    ASSERT_NE(shared->getBuffer(), nullptr);
    EXPECT_EQ(fake.lastBufferData.size(), 3 * sizeof(SharedVertex));
    ASSERT_TRUE(bindings[0] && bindings[1]);
    EXPECT_EQ(bindings[0]->buffer, shared->getBuffer());
    EXPECT_EQ(bindings[1]->buffer, shared->getBuffer());
    // The byte offset 4 and the vertex offset 2 stay separate in the binding. The serial comes
    // from the buffer the vector now holds.
    EXPECT_EQ(*bindings[1],
              (gl::AttributeBinding{7, 4, 8, bindings[1]->buffer, 2,
                                    static_cast<const gl::GlVertexBufferResource*>(shared->getBuffer())->serial()}));

    // A second drawable over the same view shares the buffer; only a newer view is sent again.
    fake.clearCalls();
    gl::GlVertexAttributeArray second;
    second.set(0, 0, 9, 0)->setSharedRawData(shared, 0, 0, sizeof(SharedVertex), 9);
    second.set(1, 1, 7, 0)->setSharedRawData(shared, 4, 2, sizeof(SharedVertex), 7);
    pass().uploadVertexAttributes(3, 9, -1, {}, defaults, &second, gfx::BufferUsageType::StaticDraw, buffers);
    EXPECT_EQ(fake.count("glBufferData"), 0u);
    EXPECT_EQ(fake.count("glBufferSubData"), 0u);
    // A fourth element raises the size from 24 to 32 bytes, more than the existing buffer holds.
    shared->emplaceBack(SharedVertex{{7, 8}, {1, 1, 1, 1}});
    shared->updateModified();
    pass().uploadVertexAttributes(4, 9, -1, {}, defaults, &second, gfx::BufferUsageType::StaticDraw, buffers);
    EXPECT_EQ(fake.count("glBufferData"), 1u) << "four elements no longer fit: a new buffer";
    shared->vector()[0].position = {0, 0};
    // Writing through vector() must be followed by this call: it is the newer modification time
    // that tells the upload to send the data again.
    shared->updateModified();
    fake.clearCalls();
    pass().uploadVertexAttributes(4, 9, -1, {}, defaults, &second, gfx::BufferUsageType::StaticDraw, buffers);
    EXPECT_EQ(fake.count("glBufferData"), 0u);
    EXPECT_EQ(fake.count("glBufferSubData"), 1u) << "same size, newer data: updated in place";
    EXPECT_TRUE(buffers.empty());
}

TEST_F(VertexAttributeUpload, AnEmptySharedViewBindsNothing) {
    shaderUses(0, 0, 9, GL_FLOAT_VEC2);
    overrides.set(0, 0, 9, 0)->setSharedRawData(std::make_shared<gfx::VertexVector2S>(), 0, 0, 4, 9);
    const auto bindings = upload(0);
    // The list is indexed without a size check, so it has to reach location 0 even when nothing is
    // bound there.
    EXPECT_FALSE(bindings[0]);
    EXPECT_EQ(fake.count("glBufferData"), 0u);
}

TEST(VertexAttributeShare, ACopyKeepsTheViewAndItsLayout) {
    auto shared = std::make_shared<gfx::VertexVector2S>(std::vector<gfx::Vertex2S>(10));
    gfx::VertexAttribute attribute(3, 9, 2);
    // The offset, vertex offset, stride and type all have different values, so a copy that mixed
    // them up would fail. Type 8 also differs from the attribute's own type, 9.
    attribute.setSharedRawData(shared, 2, 5, 4, 8);
    EXPECT_EQ(attribute.getCount(), 10u) << "whatever its own items hold";
    const gfx::VertexAttribute copy(attribute);
    // The copy points to the same vector instead of duplicating its elements.
    EXPECT_EQ(copy.getSharedRawData(), shared);
    EXPECT_EQ(copy.getSharedOffset(), 2);
    EXPECT_EQ(copy.getSharedVertexOffset(), 5);
    EXPECT_EQ(copy.getSharedStride(), 4);
    EXPECT_EQ(copy.getSharedType(), 8);
    EXPECT_EQ(copy.getItems().size(), 2u);
}

TEST(GlVertexAttributeConversion, TheByteImageIsRebuiltOnlyWhenItsValuesChanged) {
    GlVertexAttribute attribute(0, 26, 2);
    attribute.getItems()[1] = std::array<float, 2>{3, 4};
    // The first call builds the image and clears the dirty flag. Each vec2 takes 8 bytes, so the
    // second item starts at byte 8.
    EXPECT_EQ(at<float>(attribute.getRaw(GL_FLOAT_VEC2, std::nullopt, true), 8), 3.0f);
    EXPECT_FALSE(attribute.isDirty());
    // Writing through getItems() does not set the dirty flag, so a caller who changes values this
    // way has to set it, as is done further down.
    attribute.getItems()[1] = std::array<float, 2>{5, 6};
    EXPECT_EQ(at<float>(attribute.getRaw(GL_FLOAT_VEC2, std::nullopt, true), 8), 3.0f) << "clean: the image stays";
    EXPECT_EQ(at<float>(attribute.getRaw(GL_FLOAT_VEC2, std::nullopt, false), 8), 5.0f) << "no reuse: rebuilt";
    attribute.getItems()[1] = std::array<float, 2>{7, 8};
    attribute.setDirty(true);
    EXPECT_EQ(at<float>(attribute.getRaw(GL_FLOAT_VEC2, std::nullopt, true), 8), 7.0f);
    // The attribute is clean at this point, but an image made for another GL type cannot be
    // reused. Two vec3 elements of 16 bytes make 32.
    EXPECT_EQ(attribute.getRaw(GL_FLOAT_VEC3, std::nullopt, true).size(), 32u) << "another type, another size";

    auto shared = std::make_shared<gfx::VertexVector2S>(std::vector<gfx::Vertex2S>(3));
    attribute.setSharedRawData(shared, 0, 0, 4, 9);
    const double before = shared->getLastModified();
    // The second argument is the time the view was last used. One below the vector's own time
    // makes the view count as newer, which forces a rebuild: three elements of 8 bytes, although
    // the attribute has two items.
    EXPECT_EQ(attribute.getRaw(GL_FLOAT_VEC2, before - 1, true).size(), 24u) << "the view's count";
    attribute.getItems()[0] = std::array<float, 2>{9, 9};
    EXPECT_EQ(at<float>(attribute.getRaw(GL_FLOAT_VEC2, before, true), 0), 0.0f) << "the view is not newer";
    // The rebuilt image takes its values from the attribute's own items; the view supplies only
    // the count and the time.
    EXPECT_EQ(at<float>(attribute.getRaw(GL_FLOAT_VEC2, before - 1, true), 0), 9.0f) << "the view is newer";
}

TEST(GlVertexAttributeConversion, ElementsBecomeTheProgramsType) {
    // Sixteen bytes hold the largest element converted here, four floats.
    std::uint8_t out[16] = {};
    ASSERT_TRUE(GlVertexAttribute::convertElement(GL_INT, 2.9f, out));
    EXPECT_EQ(at<std::int32_t>(std::vector<std::uint8_t>(out, out + 4), 0), 2);
    // Conversion to an integer cuts towards zero. Rounding down would give -3 here, and rounding
    // to nearest would too.
    ASSERT_TRUE(GlVertexAttribute::convertElement(GL_INT, -2.9f, out));
    EXPECT_EQ(at<std::int32_t>(std::vector<std::uint8_t>(out, out + 4), 0), -2);
    // Integers keep their value and are not normalised: 65535 becomes 65535.0, not 1.0.
    ASSERT_TRUE(GlVertexAttribute::convertElement(GL_FLOAT_VEC4, std::array<std::uint16_t, 4>{1, 2, 3, 65535}, out));
    const std::vector<std::uint8_t> four(out, out + 16);
    EXPECT_EQ(at<float>(four, 0), 1.0f);
    EXPECT_EQ(at<float>(four, 12), 65535.0f);
    // A conversion is refused by returning false when the pair of types is not supported, when the
    // component counts differ, or when the GL type is unknown to it.
    EXPECT_FALSE(GlVertexAttribute::convertElement(GL_FLOAT, std::int32_t{3}, out));
    EXPECT_FALSE(GlVertexAttribute::convertElement(GL_FLOAT_VEC3, std::array<float, 2>{1, 2}, out));
    EXPECT_FALSE(GlVertexAttribute::convertElement(0x8B56 /* GL_BOOL */, 1.0f, out));
    struct Case {
        gl::GLenum type;
        std::int32_t stride;
    };
    // A vec3 takes the room of four floats, which the upload relies on for its 16-byte stride. An
    // unsupported type has stride 0.
    for (const Case c :
         {Case{GL_FLOAT, 4}, Case{GL_INT_VEC2, 8}, Case{GL_FLOAT_VEC3, 16}, Case{GL_FLOAT_MAT2, 16}, Case{0x8B56, 0}})
        EXPECT_EQ(GlVertexAttribute::strideOf(c.type), c.stride) << c.type;
}

TEST(GlVertexAttributeConversion, ACopyKeepsTheGlType) {
    gl::GlVertexAttributeArray array;
    auto& original = static_cast<GlVertexAttribute&>(*array.set(0, 2, 26, 3));
    original.setGLType(GL_FLOAT_VEC2);
    // The copy is made by the array, so it is again a GlVertexAttribute. Copying only the base
    // part would lose the GL type.
    const auto copy = array.copyAttribute(original);
    EXPECT_EQ(static_cast<const GlVertexAttribute&>(*copy).getGLType(), static_cast<gl::GLenum>(GL_FLOAT_VEC2));
    EXPECT_EQ(copy->getCount(), 3u);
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

namespace {

class GlRealContextAttributeUpload : public vdr::test::GlContextFixture {};

// Raw short positions and one constant colour, interleaved by the upload pass and drawn on ES.
TEST_F(GlRealContextAttributeUpload, AConstantColourCoversEveryVertex) {
    gl::OpenGLRendererBackend backend(gfx::ContextMode::Unique);
    auto& context = backend.getGlContext();
    const vdr::test::VertexColourProgram colour(context);
    const gl::UniqueProgram& program = colour.program;
    const auto colorLocation = colour.colorLocation;
    ASSERT_TRUE(colorLocation);

    // Slot 0 declares the raw positions and slot 1 the colour. The raw index 0 passed to the
    // upload ties the raw bytes to slot 0.
    gl::GlVertexAttributeArray defaults;
    static_cast<GlVertexAttribute&>(*defaults.set(0, 0, 9, 1)).setGLType(GL_INT_VEC2);
    static_cast<GlVertexAttribute&>(*defaults.set(1, *colorLocation, 28, 1)).setGLType(GL_FLOAT_VEC4);
    gl::GlVertexAttributeArray overrides;
    // One green item stands for all four vertices.
    overrides.set(1, *colorLocation, 28, 1)->getItems()[0] = std::array<float, 4>{0, 1, 0, 1};
    // Corners from (0, 0) to (1, 1), the upper right quarter of clip space.
    const std::int16_t positions[] = {0, 0, 1, 0, 0, 1, 1, 1};
    std::vector<std::uint8_t> raw(sizeof positions);
    std::memcpy(raw.data(), positions, sizeof positions);
    const std::uint16_t indices[] = {0, 1, 2, 1, 3, 2};

    auto surface = context.makeOffscreenSurface(32, 32, gfx::TextureChannelDataType::UnsignedByte);
    {
        auto recorder = context.makeCommandRecorder();
        auto upload = recorder->createUploadPass("upload", backend.defaultSurface());
        // The bindings hold plain pointers into these buffers, so the list has to live until the
        // draw is done.
        std::vector<std::unique_ptr<gfx::VertexBufferResource>> buffers;
        const auto bindings = static_cast<gl::GlUploadPass&>(*upload).uploadVertexAttributes(
            4, 9, 0, raw, defaults, &overrides, gfx::BufferUsageType::StaticDraw, buffers);
        auto indexBuffer = upload->createIndexBuffer(indices, sizeof indices, gfx::BufferUsageType::StaticDraw);
        upload.reset();
        // Positions and colours share one buffer: 16 bytes of raw data followed by four colours of
        // 16 bytes, 80 in all.
        ASSERT_EQ(buffers.size(), 1u);

        auto pass = recorder->createRenderPass("draw", {*surface, Color{1, 1, 1, 1}, 1.0f, 0});
        context.state().useProgram(program.get());
        gl::GLuint array = 0;
        gl().glGenVertexArrays(1, &array);
        gl::GlVertexArrayRecord record;
        record.vertexArray = gl::UniqueVertexArray(context, array);
        context.bindVertexAttributes(record, static_cast<const gl::GlIndexBufferResource*>(indexBuffer.get()),
                                     bindings);
        context.applyDepthMode(gfx::DepthMode::disabled());
        context.applyColorMode(gfx::ColorMode::unblended());
        context.drawElements(gfx::DrawMode{gfx::PrimitiveType::Triangles, 0}, 0, 6);
        // Unbinds the array before its owner is destroyed at the end of the scope.
        context.state().bindVertexArray(0);
    }
    // Read only after the scope has ended the render pass and the recorder.
    const PremultipliedRgbaImage image = surface->readStillImage();
    const QImage rendered(image.data.get(), 32, 32, QImage::Format_RGBA8888_Premultiplied);
    save(rendered, "veldra_gl_attribute_upload");
    QImage reference(32, 32, QImage::Format_RGBA8888_Premultiplied);
    reference.fill(Qt::white);
    QPainter painter(&reference);
    // Row 0 is the top of the image, so the upper right quarter starts at column 16, row 0.
    painter.fillRect(16, 0, 16, 16, QColor(0, 255, 0));
    painter.end();
    // A difference of one step is accepted between the rendered and the painted picture.
    EXPECT_LE(largestDifference(rendered, reference), 1);
    EXPECT_EQ(context.checkError(), "");
}

}  // namespace
