/*
 * Follows a GL drawable from its defaults through upload to draw, judging it by the calls that
 * fake GL functions record. Upload runs inside an upload pass and makes the buffers and one vertex
 * array for each segment that is not empty. Draw then asks a frame for depth and stencil modes,
 * binds textures and uniform blocks, and issues the draw calls. Many tests therefore upload first,
 * clear the recorded calls, and look only at what the next step adds.
 */
#include "support/fake_gl_backend.hpp"
#include "support/log_capture.hpp"

#include <vdr/gfx/command_recorder.hpp>
#include <vdr/gfx/draw_frame.hpp>
#include <vdr/gfx/index_vector.hpp>
#include <vdr/gfx/uniform_buffer_array.hpp>
#include <vdr/gfx/upload_pass.hpp>
#include <vdr/gfx/vertex_attribute_array.hpp>
#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_buffer_resource.hpp>
#include <vdr/gl/gl_drawable.hpp>
#include <vdr/gl/gl_shader_program.hpp>
#include <vdr/gl/gl_texture.hpp>
#include <vdr/gl/gl_vertex_attribute.hpp>
#include <vdr/util/premultiplied_image.hpp>
#include <vdr/util/tile_id.hpp>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace vdr;
using Kind = vdr::test::FakeGlFunctions::Kind;

// A frame that answers fixed modes and records what it was asked.
class RecordingFrame final : public gfx::DrawFrame {
public:
    // Notes the arguments and passes the write mask through, so a test can check both which
    // sublayer was asked for and whether depth writing was requested.
    gfx::DepthMode depthModeForSublayer(std::uint8_t sublayer, bool writeMask) const override {
        sublayers.emplace_back(sublayer, writeMask);
        return {gfx::CompareFunction::LessEqual, writeMask, 0.25f, 0.25f};
    }
    gfx::DepthMode depthModeFor3D() const override {
        depth3D++;
        return {gfx::CompareFunction::LessEqual, true, 0, 0.5f};
    }
    // The reference 9 and mask 255 are chosen to be recognised later among the arguments of
    // glStencilFunc.
    gfx::StencilMode stencilModeForClipping(const WorldTileID& tile) const override {
        clipped.push_back(tile);
        gfx::StencilMode mode;
        mode.test = gfx::StencilMode::Test::Equal;
        mode.testMask = 255;
        mode.ref = 9;
        return mode;
    }

    // Mutable because the overridden methods are const and still have to record their calls.
    mutable std::vector<std::pair<std::uint8_t, bool>> sublayers;
    mutable int depth3D = 0;
    mutable std::vector<WorldTileID> clipped;
};

// Holds the fake GL, its context and a recording frame, and builds a complete drawable ready for
// upload. The tests then change one thing about it at a time.
class GlDrawables : public ::testing::Test {
protected:
    // A program with a_pos (slot 0, location 0), a_color (slot 1, location 1) and one sampler for slot 0.
    std::shared_ptr<gl::GlShaderProgram> makeProgram(std::array<std::optional<gl::GLint>, 2> samplers = {7, {}}) {
        // Describes the program by hand instead of compiling one. A sampler entry is the uniform
        // location for that texture slot, so the default gives slot 0 location 7 and slot 1 none.
        gl::GlVertexAttributeArray attributes;
        static_cast<gl::GlVertexAttribute&>(*attributes.set(0, 0, 26, 1)).setGLType(GL_FLOAT_VEC2);
        static_cast<gl::GlVertexAttribute&>(*attributes.set(1, 1, 28, 1)).setGLType(GL_FLOAT_VEC4);
        // Indexed by slot like the attributes; the braces set every slot the program does not use
        // to zero.
        std::array<gl::GLenum, gfx::VertexAttributeArray::slotCount> types{};
        types[0] = GL_FLOAT_VEC2;
        types[1] = GL_FLOAT_VEC4;
        // The fake hands out a program name without any shader source. The name must not be zero,
        // since a drawable treats a program without one as missing.
        return std::make_shared<gl::GlShaderProgram>(gl::UniqueProgram(context, fake.hostGenerate(Kind::Program)),
                                                     std::move(attributes), types, samplers);
    }
    // Four vertices, two triangles, and the given segments.
    std::unique_ptr<gl::GlDrawable> makeDrawable(const std::vector<gfx::Segment>& segments) {
        auto drawable = std::make_unique<gl::GlDrawable>(context, "quad");
        drawable->setShader(makeProgram());
        drawable->setVertexAttributeIndex(0);
        // 16 bytes for four vertices, so 4 bytes each.
        drawable->setVertices(std::vector<std::uint8_t>(16, 1), 4, 9);
        auto attributes = context.makeVertexAttributeArray();
        // The location is -1 here because it belongs to the program, whose attribute in the same
        // slot 1 has location 1. The vertices go into slot 0.
        attributes->set(1, -1, 28, 1)->getItems()[0] = std::array<float, 4>{1, 0, 0, 1};
        drawable->setVertexAttributes(attributes);
        gfx::DrawSegmentList list;
        for (const auto& segment : segments)
            list.push_back(std::make_unique<gl::GlSegment>(gfx::DrawMode{}, segment));
        // Each drawable gets an index vector of its own here. The list is moved because it owns
        // its segments.
        drawable->setIndexData(std::make_shared<gfx::IndexVector>(std::vector<std::uint16_t>{0, 1, 2, 1, 3, 2}),
                               std::move(list));
        return drawable;
    }
    // Runs one whole upload. The pass is declared after the recorder it came from and so is
    // destroyed before it, and both are gone when the function returns.
    void upload(gl::GlDrawable& drawable) {
        auto recorder = context.makeCommandRecorder();
        auto pass = recorder->createUploadPass("upload", backend);
        drawable.upload(*pass);
    }

    vdr::test::FakeGlFunctions fake;
    vdr::test::FakeGlBackend backend{fake};
    gl::GlContext& context = backend.getGlContext();
    // Its records add up over all draws of a test; clearCalls on the fake does not reset them.
    RecordingFrame frame;
};

TEST_F(GlDrawables, ANewDrawableHasTheDefaultsOfItsKind) {
    gl::GlDrawable drawable(context, "fresh");
    gl::GlDrawable other(context, "other");
    EXPECT_TRUE(drawable.getEnabled());
    EXPECT_TRUE(drawable.getEnableDepth());
    EXPECT_FALSE(drawable.getEnableStencil());
    EXPECT_FALSE(drawable.getIs3D());
    EXPECT_FALSE(drawable.getIsTweakersOnly());
    EXPECT_EQ(drawable.getRenderPass(), 1);
    EXPECT_EQ(drawable.getLineWidth(), 1);
    EXPECT_EQ(drawable.getSubLayerIndex(), 0);
    EXPECT_EQ(drawable.getDrawPriority(), 0);
    EXPECT_EQ(drawable.getColorMode().blend, gfx::ColorMode::Blend::Replace);
    // With every channel masked off, a drawable shows no colour until a colour mode is set.
    EXPECT_EQ(drawable.getColorMode().mask, (std::array<bool, 4>{false, false, false, false}));
    EXPECT_FALSE(drawable.getCullFaceMode().enabled);
    EXPECT_EQ(drawable.getCullFaceMode().side, gfx::CullFaceSideType::Back);
    EXPECT_EQ(drawable.getName(), "fresh");
    EXPECT_NE(drawable.getID(), other.getID());
    // The tile list exists but is empty, whereas the single render tile is null.
    ASSERT_NE(drawable.getRenderTiles(), nullptr);
    EXPECT_TRUE(drawable.getRenderTiles()->empty());
    EXPECT_EQ(drawable.getRenderTile(), nullptr);
    // The time stays unset until an upload has taken place.
    EXPECT_FALSE(drawable.getAttributeUpdateTime());
}

TEST_F(GlDrawables, TextureSlotsAreZeroAndOneOnly) {
    gl::GlDrawable drawable(context, "textured");
    auto texture = context.makeTexture();
    drawable.setTexture(texture, 1);
    drawable.setTexture(texture, 5);
    EXPECT_EQ(drawable.getTexture(1), texture);
    EXPECT_EQ(drawable.getTexture(0), nullptr);
    // Reading a slot that does not exist gives null, just like an empty one.
    EXPECT_EQ(drawable.getTexture(2), nullptr);
    // The two owners are the local variable and slot 1.
    EXPECT_EQ(texture.use_count(), 2) << "slot 5 stored nothing";
}

TEST_F(GlDrawables, AColourModeKeepsBlendFactorsOnlyForBlendingKinds) {
    gl::GlDrawable drawable(context, "blend");
    gfx::ColorMode replace = gfx::ColorMode::unblended();
    // The factor is reset to its default because a replacing mode does not blend. The
    // alpha-blended mode below needs its factors and comes back unchanged.
    replace.srcFactor = gfx::BlendFactor::DstColor;
    drawable.setColorMode(replace);
    EXPECT_EQ(drawable.getColorMode().srcFactor, gfx::ColorMode{}.srcFactor);
    drawable.setColorMode(gfx::ColorMode::alphaBlended());
    EXPECT_EQ(drawable.getColorMode(), gfx::ColorMode::alphaBlended());
}

TEST_F(GlDrawables, ReplacingTheAttributesClearsTheUpdateTime) {
    auto drawable = makeDrawable({{0, 0, 4, 6, 0}});
    upload(*drawable);
    ASSERT_TRUE(drawable->getAttributeUpdateTime());
    drawable->setVertexAttributes(context.makeVertexAttributeArray());
    EXPECT_FALSE(drawable->getAttributeUpdateTime());
    // Without this second upload the next check would only see the time that setVertexAttributes
    // had already cleared.
    upload(*drawable);
    // The index data is kept, but the null segment list with a count of 0 replaces the old
    // segments, so none are left.
    drawable->updateVertexAttributes(context.makeVertexAttributeArray(), 4, {}, drawable->getIndexData(), nullptr, 0);
    EXPECT_FALSE(drawable->getAttributeUpdateTime());
    EXPECT_TRUE(drawable->getSegments().empty());
}

TEST_F(GlDrawables, WithoutAShaderOneWarningNamesTheDrawableAndNothingIsDrawn) {
    vdr::test::LogCapture log;
    gl::GlDrawable drawable(context, "nameless");
    drawable.draw(frame);
    const std::string expected = "Missing shader for drawable {" + std::to_string(drawable.getID()) + "}/nameless";
    // Waits for the line instead of reading the log at once, as it may arrive with a delay.
    ASSERT_TRUE(log.waitFor(expected, "WARNING"));
    EXPECT_EQ(fake.count("glDrawElements"), 0u);
    EXPECT_EQ(fake.count("glUseProgram"), 0u);
    // Counts matching lines, since the draw and the upload log the same text and only the number
    // tells them apart.
    const auto lines = [&] {
        std::size_t count = 0;
        for (const auto& line : log.all())
            count += line.find(expected) != std::string::npos ? 1 : 0;
        return count;
    };
    EXPECT_EQ(lines(), 1u);
    upload(drawable);
    EXPECT_EQ(fake.count("glBufferData"), 0u) << "nor uploaded";
    // Polls for up to 200 times 10 ms, about two seconds, and stops as soon as the second line is
    // there.
    for (int wait = 0; wait < 200 && lines() < 2; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(lines(), 2u) << "the upload says so too";

    // A shader object is present this time, but its program is empty. The 11 types are one for
    // each attribute slot.
    auto zero =
        std::make_shared<gl::GlShaderProgram>(gl::UniqueProgram(), gfx::VertexAttributeArray(),
                                              std::array<gl::GLenum, 11>{}, std::array<std::optional<gl::GLint>, 2>{});
    drawable.setShader(zero);
    drawable.draw(frame);
    EXPECT_EQ(fake.count("glDrawElements"), 0u) << "a program without a GL name is no program";
}

TEST_F(GlDrawables, ATweakersOnlyDrawableIssuesNoGlAtAll) {
    auto drawable = makeDrawable({{0, 0, 4, 6, 0}});
    // Uploaded before the flag is set, so the drawable has everything it needs to draw and only
    // the flag can hold it back.
    upload(*drawable);
    drawable->setIsTweakersOnly(true);
    fake.clearCalls();
    drawable->draw(frame);
    upload(*drawable);
    EXPECT_EQ(fake.callCount(), 0u);
}

TEST_F(GlDrawables, AnEmptySegmentGetsNoVertexArrayAndNoDrawCall) {
    // The middle segment has no vertices and no indices; the others draw 6 and 3.
    auto drawable = makeDrawable({{0, 0, 4, 6, 0}, {0, 6, 0, 0, 0}, {0, 3, 4, 3, 0}});
    upload(*drawable);
    const auto& segments = drawable->getSegments();
    EXPECT_NE(static_cast<const gl::GlSegment&>(*segments[0]).getVertexArray(), nullptr);
    EXPECT_EQ(static_cast<const gl::GlSegment&>(*segments[1]).getVertexArray(), nullptr);
    fake.clearCalls();
    drawable->setEnableDepth(false);
    drawable->draw(frame);
    const auto draws = fake.callsTo("glDrawElements");
    ASSERT_EQ(draws.size(), 2u);
    // The arguments are the primitive, the number of indices, their type and the byte offset into
    // the index buffer.
    EXPECT_EQ(draws[0].args, (std::vector<double>{GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, 0}));
    // Three indices belong to the third segment, so the empty one is passed over without ending
    // the loop.
    EXPECT_EQ(draws[1].args[1], 3);
    // A vertex array remembers the index buffer bound while it is current, so leaving one bound
    // would let later buffer work change it.
    EXPECT_EQ(fake.callsTo("glBindVertexArray").back().args[0], 0) << "the vertex array is unbound after drawing";
}

TEST_F(GlDrawables, TwoUploadsWithoutChangesRebuildNothing) {
    auto drawable = makeDrawable({{0, 0, 4, 6, 0}});
    upload(*drawable);
    EXPECT_EQ(fake.count("glGenVertexArrays"), 1u);
    EXPECT_EQ(fake.count("glBufferData"), 2u) << "one index buffer and one interleaved vertex buffer";
    fake.clearCalls();
    upload(*drawable);
    EXPECT_EQ(fake.count("glGenBuffers"), 0u);
    EXPECT_EQ(fake.count("glBufferData"), 0u);
    EXPECT_EQ(fake.count("glGenVertexArrays"), 0u);
    // Pointers are set only when a buffer or an attribute has changed; an unchanged drawable
    // leaves its vertex array as it was.
    EXPECT_EQ(fake.count("glVertexAttribPointer"), 0u);
}

TEST_F(GlDrawables, AChangedAttributeRebuildsItsBufferAndRepointsTheVertexArray) {
    auto drawable = makeDrawable({{0, 0, 4, 6, 0}});
    upload(*drawable);
    // Keeps the GL name to prove later that the same array was updated.
    const gl::GLuint array =
        static_cast<const gl::GlSegment&>(*drawable->getSegments()[0]).getVertexArray()->vertexArray.get();
    drawable->getVertexAttributes()->get(1)->getItems()[0] = std::array<float, 4>{0, 1, 0, 1};
    // The new colour was written straight into the items, so the attribute is marked by hand for
    // the next upload to notice.
    drawable->getVertexAttributes()->get(1)->setDirty(true);
    fake.clearCalls();
    upload(*drawable);
    EXPECT_EQ(fake.count("glGenVertexArrays"), 0u) << "the segment keeps its vertex array";
    // A single buffer upload means that the index buffer was left alone.
    EXPECT_EQ(fake.count("glBufferData"), 1u) << "a new interleaved buffer";
    // glVertexAttribPointer captures the buffer bound at the time of the call. Position and colour
    // share one interleaved buffer, so a new buffer means setting both, even though only the
    // colour changed.
    ASSERT_GE(fake.count("glVertexAttribPointer"), 2u) << "both locations now read the new buffer";
    EXPECT_EQ(context.state().vertexArray.get(), array) << "the pointers went into the segment's own array";
}

TEST_F(GlDrawables, DepthAndStencilComeFromTheFrameByKind) {
    auto drawable = makeDrawable({{0, 0, 4, 6, 0}});
    upload(*drawable);
    drawable->setSubLayerIndex(2);
    // With depth type 1 the frame is asked for a writing mode, which is the true recorded next to
    // sublayer 2.
    drawable->setDepthType(1);
    drawable->setEnableStencil(true);
    drawable->setTileID(OverscaledTileID{4, -1, {3, 5, 6}});
    drawable->draw(frame);
    ASSERT_EQ(frame.sublayers.size(), 1u);
    EXPECT_EQ(frame.sublayers[0], (std::pair<std::uint8_t, bool>{2, true}));
    ASSERT_EQ(frame.clipped.size(), 1u);
    // Clipping goes by the wrap -1 and the tile 3/5/6; the overscaled zoom 4 is dropped.
    EXPECT_EQ(frame.clipped[0], (WorldTileID{-1, {3, 5, 6}}));
    EXPECT_EQ(fake.callsTo("glStencilFunc").at(0).args, (std::vector<double>{GL_NEVER + 2, 9, 255})) << "GL_EQUAL";

    // Stencil is still enabled and the tile still set, yet only the 3D depth mode is requested and
    // the clip list does not grow.
    drawable->setIs3D(true);
    drawable->draw(frame);
    EXPECT_EQ(frame.depth3D, 1);
    EXPECT_EQ(frame.clipped.size(), 1u) << "a 3D drawable leaves the stencil to its group";

    drawable->setIs3D(false);
    drawable->setEnableDepth(false);
    drawable->setTileID(std::nullopt);
    // Makes the first glDepthRangef below the one from this draw. With depth off the full range 0
    // to 1 is used and the frame is not asked.
    fake.clearCalls();
    drawable->draw(frame);
    EXPECT_EQ(frame.sublayers.size(), 1u);
    EXPECT_EQ(frame.clipped.size(), 1u) << "no tile, no clipping";
    EXPECT_EQ(fake.callsTo("glDepthRangef").at(0).args, (std::vector<double>{0, 1}));
}

TEST_F(GlDrawables, ATextureInSlotOneAloneTakesUnitZero) {
    auto drawable = makeDrawable({{0, 0, 4, 6, 0}});
    drawable->setShader(makeProgram({std::nullopt, 11}));
    auto texture = context.makeTexture();
    texture->upload(nullptr, {2, 2});
    drawable->setTexture(texture, 1);
    upload(*drawable);
    fake.clearCalls();
    drawable->draw(frame);
    // Units are handed out in the order textures are bound, not by slot. Slot 1 is the only
    // texture, so its sampler at location 11 is told to read unit 0.
    EXPECT_EQ(fake.callsTo("glUniform1i").at(0).args, (std::vector<double>{11, 0}));
    EXPECT_EQ(static_cast<gl::GlTexture&>(*texture).getBoundUnit(), -1) << "unbound after the draw";
}

TEST_F(GlDrawables, ATextureWithoutASamplerInTheProgramStaysUnbound) {
    auto drawable = makeDrawable({{0, 0, 4, 6, 0}});
    auto texture = context.makeTexture();
    texture->upload(nullptr, {2, 2});
    drawable->setTexture(texture, 1);  // the program samples slot 0 only
    upload(*drawable);
    fake.clearCalls();
    drawable->draw(frame);
    EXPECT_EQ(fake.count("glUniform1i"), 0u);
    EXPECT_EQ(fake.count("glBindTexture"), 0u);
    // The unused texture is skipped, but the drawable is still drawn.
    EXPECT_EQ(fake.count("glDrawElements"), 1u);
}

TEST_F(GlDrawables, ItsUniformBlocksAreBoundToTheirSlotsForTheDraw) {
    auto drawable = makeDrawable({{0, 0, 4, 6, 0}});
    upload(*drawable);
    const std::array<float, 4> block{1, 2, 3, 4};
    // Done before the calls are cleared, so that creating the buffer is not mistaken for part of
    // the draw.
    drawable->mutableUniformBuffers().createOrUpdate(1, block, context);
    fake.clearCalls();
    drawable->draw(frame);
    const auto ranges = fake.callsTo("glBindBufferRange");
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].args[0], GL_UNIFORM_BUFFER);
    EXPECT_EQ(ranges[0].args[1], 1);
    // The size of the bound range: four floats of 4 bytes.
    EXPECT_EQ(ranges[0].args[4], 16);
    const auto bases = fake.callsTo("glBindBufferBase");
    ASSERT_EQ(bases.size(), 1u);
    // Binding buffer 0 to slot 1 afterwards keeps the block from reaching the next drawable.
    EXPECT_EQ(bases[0].args, (std::vector<double>{GL_UNIFORM_BUFFER, 1, 0}));
}

TEST_F(GlDrawables, HeldTextureImagesGoUpWithTheDrawable) {
    auto drawable = makeDrawable({{0, 0, 4, 6, 0}});
    auto texture = context.makeTexture();
    // The texture only holds the image at this point; uploading the drawable is what sends it to
    // GL.
    texture->setImage(std::make_shared<PremultipliedRgbaImage>(Size{2, 2}));
    drawable->setTexture(texture, 0);
    upload(*drawable);
    EXPECT_FALSE(texture->needsUpload());
    EXPECT_EQ(fake.count("glTexSubImage2D"), 1u);
}

// Halo and fill drawables share one index vector; when a re-sort gives it a new buffer, the drawable
// that uploads second must still point its vertex array at that buffer.
TEST_F(GlDrawables, ANewBufferOfASharedIndexVectorReachesEveryVertexArray) {
    auto first = makeDrawable({{0, 0, 4, 6, 0}});
    auto second = makeDrawable({{0, 0, 4, 6, 0}});
    auto shared = std::make_shared<gfx::IndexVector>(std::vector<std::uint16_t>{0, 1, 2, 1, 3, 2});
    for (auto* drawable : {first.get(), second.get()}) {
        // Every drawable needs its own segments, because each segment carries its own vertex
        // array. Only the indices are shared.
        gfx::DrawSegmentList list;
        list.push_back(std::make_unique<gl::GlSegment>(gfx::DrawMode{}, gfx::Segment{0, 0, 4, 6, 0}));
        drawable->setIndexData(shared, std::move(list));
        upload(*drawable);
    }
    shared->clear();
    // Dropping the buffer forces a new one at the next upload, even though the refilled vector
    // again has six indices.
    shared->setBuffer(nullptr);
    for (const std::uint16_t i : {1, 3, 2, 0, 1, 2})
        shared->emplaceBack(i);
    upload(*first);
    ASSERT_TRUE(shared->getBuffer());
    // Read after the first drawable's upload, which is what created the new buffer.
    const auto name = static_cast<const gl::GlIndexBufferResource*>(shared->getBuffer())->name();
    fake.clearCalls();
    upload(*second);
    bool bound = false;
    // The index buffer binding is stored in each vertex array, so the first drawable's upload
    // could not update the second's. The new name must be bound again, even though the indices are
    // no longer marked as changed.
    for (const auto& call : fake.callsTo("glBindBuffer"))
        bound = bound || (call.args.size() == 2 && call.args[0] == GL_ELEMENT_ARRAY_BUFFER && call.args[1] == name);
    EXPECT_TRUE(bound) << "the second vertex array still draws the old indices";
    EXPECT_EQ(fake.count("glBufferData"), 0u) << "the buffer is uploaded once for both";
}

}  // namespace
