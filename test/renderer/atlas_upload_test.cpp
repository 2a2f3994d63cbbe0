/*
 * Checks what the glyph, icon, fill pattern and dash atlases send to GL, and that unchanged
 * content is not sent twice. Adding an entry gives it a place, and its pixels go up later with a
 * call that takes an upload pass. AtlasUploads runs this against a table that records GL calls, so
 * its tests clear the record, upload, then count the calls and read their arguments.
 * AtlasUploadsOnEs uses a real OpenGL ES context and reads the texels back through a framebuffer.
 */
#include <vdr/renderer/dash_pattern_atlas.hpp>
#include <vdr/renderer/fill_pattern_atlas.hpp>
#include <vdr/renderer/shelf_packed_texture.hpp>
#include <vdr/renderer/shelf_packed_texture_atlas.hpp>

#include <vdr/gfx/command_recorder.hpp>
#include <vdr/gfx/offscreen_surface.hpp>
#include <vdr/gfx/upload_pass.hpp>
#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_texture.hpp>
#include <vdr/gl/opengl_renderer_backend.hpp>
#include <vdr/style/image.hpp>

#include <support/fake_gl_backend.hpp>
#include <support/gl_context_fixture.hpp>
#include <support/patterned_image.hpp>

#include <gtest/gtest.h>

#include <array>
#include <memory>

using namespace vdr;

namespace {

// The tag ends up in the blue channel of every pixel checked below, while red and green hold
// column and row counted from 1. Pixel (2, 1) of an image with tag 5 reads {3, 2, 5, 255}, so a
// texel tells which image and which place it came from.
StyleImagePtr makeImage(const std::string& id, std::uint32_t width, std::uint32_t height, int tag) {
    return std::make_shared<const style::Image>(id, test::patternedImage(width, height, tag), 1.0f);
}

std::shared_ptr<const Glyph> makeGlyph(GlyphId id, std::uint32_t width, std::uint32_t height) {
    auto glyph = std::make_shared<Glyph>();
    glyph->id = id;
    // One byte of coverage per pixel. The width is widened before the multiplication so that the
    // product is not formed in 32 bits.
    glyph->bitmap = {width, height, std::vector<std::uint8_t>(std::size_t(width) * height, 77)};
    return glyph;
}

// Uploads through the recording GL table.
class AtlasUploads : public ::testing::Test {
protected:
    // The order of these members matters: each is built from the one before it, and they are
    // destroyed in reverse, so the pass ends before its recorder and the backend before the table
    // it refers to.
    test::FakeGlFunctions fake;
    test::FakeGlBackend backend{fake};
    gl::GlContext& context = backend.getGlContext();
    std::unique_ptr<gfx::CommandRecorder> recorder = context.makeCommandRecorder();
    std::unique_ptr<gfx::UploadPass> pass = recorder->createUploadPass("upload", backend);
};

}  // namespace

TEST_F(AtlasUploads, GlyphRectanglesGoUpOnceAsAlphaInto512Squared) {
    ShelfPackedTextureAtlas atlas(context);
    // The outer key 3 and the glyph ids 65 and 66 are the keys under which the positions are
    // looked up below.
    const GlyphAtlasGroup group = atlas.uploadGlyphs({{3, {{65, makeGlyph(65, 20, 24)}, {66, makeGlyph(66, 5, 5)}}}});
    ASSERT_TRUE(group.texture);
    fake.clearCalls();
    group.texture->uploadPendingImages(*pass);
    const auto storage = fake.callsTo("glTexImage2D");
    ASSERT_EQ(1u, storage.size());
    // Arguments are numbered as in the GL call: for glTexImage2D 3 and 4 are width and height and
    // 6 is the format.
    EXPECT_EQ(512, storage[0].args[3]);
    EXPECT_EQ(512, storage[0].args[4]);
    EXPECT_EQ(GL_ALPHA, storage[0].args[6]);
    const auto regions = fake.callsTo("glTexSubImage2D");
    ASSERT_EQ(2u, regions.size());
    std::vector<std::array<double, 4>> rectangles;
    for (const auto& call : regions) {
        EXPECT_EQ(GL_ALPHA, call.args[6]);
        // For glTexSubImage2D arguments 2 to 5 are x offset, y offset, width and height.
        rectangles.push_back({call.args[2], call.args[3], call.args[4], call.args[5]});
    }
    // Both lists are sorted because the order in which the glyphs go up does not matter here.
    std::sort(rectangles.begin(), rectangles.end());
    const GlyphPosition& a = group.positions.at(3).at(65);
    const GlyphPosition& b = group.positions.at(3).at(66);
    // Each uploaded rectangle starts one pixel before the glyph's position and is 4 larger than
    // the bitmap on both sides: 20 x 24 gives 24 x 28, and 5 x 5 gives 9 x 9.
    std::vector<std::array<double, 4>> expected{{a.x - 1.0, a.y - 1.0, 24, 28}, {b.x - 1.0, b.y - 1.0, 9, 9}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, rectangles);

    // Linear, clamped, as glyphs are sampled.
    auto texture = std::static_pointer_cast<gl::GlTexture>(
        std::static_pointer_cast<ShelfPackedTexture>(group.texture)->getTexture());
    EXPECT_EQ(gfx::TextureFilterType::Linear, texture->getSamplerConfiguration().filter);
    EXPECT_EQ(gfx::TextureWrapType::Clamp, texture->getSamplerConfiguration().wrapU);

    // The first upload used up the pending images, so a second one must make no texture calls.
    fake.clearCalls();
    group.texture->uploadPendingImages(*pass);
    EXPECT_EQ(0u, fake.count("glTexSubImage2D"));
    EXPECT_EQ(0u, fake.count("glTexImage2D"));
}

TEST_F(AtlasUploads, FillPatternAtlasUploadsOnlyWhenChanged) {
    {
        // Before any pattern: a texture of nothing, and no error.
        FillPatternAtlas empty;
        empty.upload(*pass);
        ASSERT_TRUE(empty.getTexture());
        EXPECT_EQ((Size{0, 0}), empty.getTexture()->getSize());
        EXPECT_FALSE(empty.isDirty());
    }
    FillPatternAtlas atlas;
    ASSERT_TRUE(atlas.addPattern(*makeImage("p", 2, 2, 1)->baseImpl()));
    fake.clearCalls();
    atlas.upload(*pass);
    ASSERT_TRUE(atlas.getTexture());
    // A pattern of 2 x 2 already gives an atlas of 64 x 64, the size that the wider pattern below
    // has to outgrow.
    EXPECT_EQ((Size{64, 64}), atlas.getTexture()->getSize());
    EXPECT_EQ(1u, fake.count("glTexSubImage2D"));
    EXPECT_FALSE(atlas.isDirty());
    auto texture = std::static_pointer_cast<gl::GlTexture>(atlas.getTexture());
    EXPECT_EQ(gfx::TextureFilterType::Nearest, texture->getSamplerConfiguration().filter);

    fake.clearCalls();
    atlas.upload(*pass);
    EXPECT_EQ(0u, fake.count("glTexSubImage2D"));

    // A removal alone does not upload; the next addition carries the cleared area up with it.
    atlas.removePattern("p");
    atlas.upload(*pass);
    EXPECT_EQ(0u, fake.count("glTexSubImage2D"));
    ASSERT_TRUE(atlas.addPattern(*makeImage("q", 80, 2, 2)->baseImpl()));
    atlas.upload(*pass);
    // The record was last cleared before the repeated upload, so this single call covers three
    // uploads, of which only the one after the addition sent anything.
    ASSERT_EQ(1u, fake.count("glTexSubImage2D"));
    const auto call = fake.callsTo("glTexSubImage2D")[0];
    // The region is as wide as the whole atlas, so the upload is not limited to the new pattern. A
    // width above 64 shows that the atlas grew to take the 80 pixel image.
    EXPECT_EQ(double(atlas.getSize().width), call.args[4]);
    EXPECT_LT(64.0, call.args[4]);
}

TEST_F(AtlasUploads, DashPatternsGoUpOnceAsRepeatingAlpha) {
    DashPatternAtlas atlas;
    // Held by reference across the upload: the same entry is filled in by the atlas and must keep
    // its address for the comparison further down.
    DashPatternEntry& entry = atlas.getDashPattern({1, 1}, {1, 1}, 0);
    EXPECT_FALSE(entry.getTexture());
    EXPECT_EQ((Size{256, 1}), entry.getSize());
    fake.clearCalls();
    atlas.upload(*pass);
    ASSERT_TRUE(entry.getTexture());
    // The pixels are dropped once they are in the texture, yet the entry must still report its
    // size.
    EXPECT_FALSE(entry.getImage());
    EXPECT_EQ((Size{256, 1}), entry.getSize());
    const auto uploads = fake.callsTo("glTexSubImage2D");
    ASSERT_EQ(1u, uploads.size());
    EXPECT_EQ(GL_ALPHA, uploads[0].args[6]);
    auto texture = std::static_pointer_cast<gl::GlTexture>(entry.getTexture());
    EXPECT_EQ(gfx::TextureFilterType::Linear, texture->getSamplerConfiguration().filter);
    // The pattern repeats along its 256 texels, while across its single row it is clamped.
    EXPECT_EQ(gfx::TextureWrapType::Repeat, texture->getSamplerConfiguration().wrapU);
    EXPECT_EQ(gfx::TextureWrapType::Clamp, texture->getSamplerConfiguration().wrapV);

    // Asked again: the same entry, nothing more to upload.
    EXPECT_EQ(&entry, &atlas.getDashPattern({1, 1}, {1, 1}, 0));
    fake.clearCalls();
    atlas.upload(*pass);
    EXPECT_EQ(0u, fake.count("glTexSubImage2D"));
}

namespace {

// The icon atlas on a real ES context, read back through a framebuffer.
class AtlasUploadsOnEs : public test::GlContextFixture {
protected:
    void SetUp() override {
        GlContextFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The backend is made only after the base fixture has set up its context without a skip or
        // failure.
        backend = std::make_unique<gl::OpenGLRendererBackend>(gfx::ContextMode::Unique);
        context = &backend->getGlContext();
        surface = context->makeOffscreenSurface(4, 4, gfx::TextureChannelDataType::UnsignedByte);
    }
    void TearDown() override {
        // Torn down in reverse: the surface came from the backend's context, and both must be gone
        // before the base fixture ends its own. After a skipped set-up the pointers are null and
        // the resets do nothing.
        surface.reset();
        backend.reset();
        GlContextFixture::TearDown();
    }

    void upload(PackedTexture& texture) {
        // The pass is declared after its recorder and so is destroyed first, at the end of this
        // function.
        auto recorder = context->makeCommandRecorder();
        auto pass = recorder->createUploadPass("upload", *surface);
        texture.uploadPendingImages(*pass);
    }

    // The texture's pixels, row 0 first (as uploaded).
    std::vector<std::uint8_t> read(const gl::GlTexture& texture) {
        // The texture is attached to a temporary framebuffer because OpenGL ES has no call to read
        // a texture's pixels directly.
        const auto& f = gl();
        const Size size = texture.getSize();
        gl::GLuint fbo = 0;
        f.glGenFramebuffers(1, &fbo);
        f.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        f.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.getTextureName(), 0);
        EXPECT_EQ(gl::GLuint(GL_FRAMEBUFFER_COMPLETE), f.glCheckFramebufferStatus(GL_FRAMEBUFFER));
        std::vector<std::uint8_t> out(std::size_t(size.width) * size.height * 4);
        // Rows must follow each other without padding, as callers find a texel at (y * width + x)
        // * 4.
        f.glPixelStorei(GL_PACK_ALIGNMENT, 1);
        f.glReadPixels(0, 0, gl::GLsizei(size.width), gl::GLsizei(size.height), GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        // The fixture's framebuffer is bound again before the temporary one is deleted, so the
        // binding does not fall back to 0.
        f.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer());
        f.glDeleteFramebuffers(1, &fbo);
        // The calls above went past the context, so the state it remembers may no longer match GL
        // and has to be set afresh.
        context->markStateDirty();
        EXPECT_EQ("", context->checkError());
        return out;
    }

    std::unique_ptr<gl::OpenGLRendererBackend> backend;
    gl::GlContext* context = nullptr;
    std::unique_ptr<gfx::OffscreenSurface> surface;
};

}  // namespace

TEST_F(AtlasUploadsOnEs, IconsAndPatternsReachTheTextureWithTheirFrames) {
    ShelfPackedTextureAtlas atlas(*context);
    const IconAtlasGroup group = atlas.uploadIconsAndPatterns({{"icon", makeImage("icon", 3, 2, 5)}},
                                                              {{"tile", makeImage("tile", 4, 4, 9)}}, {});
    ASSERT_TRUE(group.texture);
    upload(*group.texture);
    auto texture = std::static_pointer_cast<gl::GlTexture>(
        std::static_pointer_cast<ShelfPackedTexture>(group.texture)->getTexture());
    ASSERT_TRUE(texture);
    const std::uint32_t width = texture->getSize().width;
    const auto texels = read(*texture);
    auto at = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = texels.data() + (std::size_t(y) * width + x) * 4;
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    const ImagePosition& icon = group.iconPositions.at("icon");
    // The image starts one pixel inside the padded rectangle.
    EXPECT_EQ((std::array<int, 4>{1, 1, 5, 255}), at(icon.paddedX + 1u, icon.paddedY + 1u));
    // The last pixel of the 3 x 2 icon, column 2 and row 1, both counted from 0.
    EXPECT_EQ((std::array<int, 4>{3, 2, 5, 255}), at(icon.paddedX + 3u, icon.paddedY + 2u));
    // An icon's padding stays transparent, unlike that of the pattern below.
    EXPECT_EQ((std::array<int, 4>{0, 0, 0, 0}), at(icon.paddedX, icon.paddedY + 1u));
    const ImagePosition& tile = group.patternPositions.at("tile");
    const std::uint32_t x0 = tile.paddedX + 1u;
    const std::uint32_t y0 = tile.paddedY + 1u;
    // A pattern's padding repeats its opposite edge, so that filtering at a border blends with the
    // texel that follows when the tile repeats. Above row 0 of this 4 x 4 tile lies row 3, which
    // reads green 4.
    EXPECT_EQ((std::array<int, 4>{1, 1, 9, 255}), at(x0, y0));
    EXPECT_EQ((std::array<int, 4>{1, 4, 9, 255}), at(x0, y0 - 1));  // above: the last row
    EXPECT_EQ((std::array<int, 4>{4, 1, 9, 255}), at(x0 - 1, y0));  // left: the last column
    EXPECT_EQ((std::array<int, 4>{1, 1, 9, 255}), at(x0, y0 + 4));  // below: the first row
    // Only the sides are wrapped; the corner of the padding stays empty.
    EXPECT_EQ((std::array<int, 4>{0, 0, 0, 0}), at(x0 - 1, y0 - 1));

    // An updated image of the same size is written over its place.
    group.texture->writeImage(makeImage("icon", 3, 2, 200), icon.paddedX + 1u, icon.paddedY + 1u);
    const auto patched = read(*texture);
    // Byte 2 of a texel is blue, where the tag is: the icon now shows 200, while the tile beside
    // it still shows 9.
    EXPECT_EQ(200, patched[(std::size_t(icon.paddedY + 1u) * width + icon.paddedX + 1u) * 4 + 2]);
    EXPECT_EQ(9, patched[(std::size_t(y0) * width + x0) * 4 + 2]);
}
