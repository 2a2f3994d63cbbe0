/*
 * Follows a texture object from its empty start through format and size changes, storage taken
 * from the context's pool, pixel uploads, sampler changes and binding. The object keeps dirty
 * flags for its storage and its sampler, and the cases check when each flag is set, when an upload
 * or a bind clears it and which GL calls that costs. The calls come from a fake that stores each
 * name with its arguments as doubles, so whole argument lists can be compared.
 */
#include "support/fake_gl_backend.hpp"

#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_texture.hpp>
#include <vdr/gl/gl_texture_pool.hpp>
#include <vdr/util/premultiplied_image.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace {

using namespace vdr;
using Channel = gfx::TextureChannelDataType;
using Pixel = gfx::TexturePixelType;

class GlTextures : public ::testing::Test {
protected:
    // The texture lives on the heap, so the returned reference stays valid when the vector grows,
    // until textures is cleared.
    gl::GlTexture& make() {
        textures.push_back(std::make_unique<gl::GlTexture>(context));
        return *textures.back();
    }
    // Position of the first call to `name` with the given first argument after `from`; calls().size() when none.
    std::size_t find(const std::string& name, double first, std::size_t from = 0) const {
        const auto& calls = fake.calls();
        for (std::size_t k = from; k < calls.size(); ++k) {
            // The empty check comes first because a call without arguments has no args[0] to read.
            if (calls[k].name == name && !calls[k].args.empty() && calls[k].args[0] == first)
                return k;
        }
        return calls.size();
    }

    vdr::test::FakeGlFunctions fake;
    vdr::test::FakeGlBackend backend{fake};
    gl::GlContext& context = backend.getGlContext();
    // Declared last, so the textures are destroyed while the context they were made with still
    // exists.
    std::vector<std::unique_ptr<gl::GlTexture>> textures;
};

TEST_F(GlTextures, StartNearestClampedRgbaBytesOfSizeZeroAndUnbound) {
    auto& texture = make();
    EXPECT_EQ(texture.getSamplerConfiguration(), gfx::TextureSamplerConfiguration{});
    EXPECT_EQ(texture.getSamplerConfiguration().maxAnisotropy, 1);
    EXPECT_EQ(texture.getFormat(), Pixel::RGBA);
    EXPECT_EQ(texture.getChannelType(), Channel::UnsignedByte);
    EXPECT_EQ(texture.getSize(), (Size{0, 0}));
    EXPECT_FALSE(texture.needsUpload());
    EXPECT_EQ(texture.getBoundUnit(), -1);
    EXPECT_EQ(texture.getTextureName(), 0u);
}

TEST_F(GlTextures, TheSameFormatLeavesTheStorageCleanTheSameSizeDoesNot) {
    auto& texture = make();
    // These are the values a new texture starts with, so neither call changes anything and the
    // flag stays clear.
    texture.setFormat(Pixel::RGBA, Channel::UnsignedByte);
    texture.setFormat(Pixel::RGBA, Channel::UnsignedByte);
    EXPECT_FALSE(texture.isStorageDirty());
    texture.setFormat(Pixel::Alpha, Channel::UnsignedByte);
    EXPECT_TRUE(texture.isStorageDirty());
    // A null pixel pointer still gives the texture its storage at that size, which is what clears
    // the flag.
    texture.upload(nullptr, {4, 4});
    EXPECT_FALSE(texture.isStorageDirty());
    texture.setSize({4, 4});
    EXPECT_TRUE(texture.isStorageDirty()) << "setting the same size still marks the storage";
}

TEST_F(GlTextures, StridesChannelsAndDataSizesFollowFormatAndType) {
    struct Case {
        Pixel format;
        Channel type;
        std::size_t channels;
        std::size_t stride;
    };
    const Case cases[] = {{Pixel::RGBA, Channel::UnsignedByte, 4, 4}, {Pixel::RGBA, Channel::HalfFloat, 4, 8},
                          {Pixel::RGBA, Channel::Float, 4, 16},       {Pixel::Alpha, Channel::UnsignedByte, 1, 1},
                          {Pixel::Depth, Channel::Float, 1, 4},       {Pixel::Luminance, Channel::HalfFloat, 1, 2}};
    for (const auto& c : cases) {
        auto& texture = make();
        texture.setFormat(c.format, c.type);
        texture.setSize({8, 3});
        EXPECT_EQ(texture.getNumChannels(), c.channels);
        EXPECT_EQ(texture.getPixelStride(), c.stride);
        // Eight by three is 24 pixels, so RGBA floats at 16 bytes each come to 384 bytes.
        EXPECT_EQ(texture.getDataSize(), 24 * c.stride);
    }
}

TEST_F(GlTextures, AnUploadTakesPoolStorageSendsThePixelsAndCountsThem) {
    auto& texture = make();
    texture.setSamplerConfiguration(
        {gfx::TextureFilterType::Linear, gfx::TextureWrapType::Repeat, gfx::TextureWrapType::Clamp, 1, false});
    EXPECT_FALSE(texture.isSamplerDirty()) << "without storage there is nothing to mark";
    // 4 by 2 pixels of 4 bytes are 32 bytes, the figure the update statistics must show below.
    const std::vector<std::uint8_t> pixels(4 * 2 * 4, 7);
    fake.clearCalls();
    texture.upload(pixels.data(), {4, 2});
    EXPECT_EQ(fake.count("glGenTextures"), 1u);
    EXPECT_EQ(fake.count("glTexImage2D"), 1u);
    const auto sub = fake.callsTo("glTexSubImage2D");
    ASSERT_EQ(sub.size(), 1u);
    // In order: target, level, x, y, width, height, format and type, with 0 in the place of the
    // pixel pointer.
    EXPECT_EQ(sub[0].args, (std::vector<double>{GL_TEXTURE_2D, 0, 0, 0, 4, 2, GL_RGBA, GL_UNSIGNED_BYTE, 0}));
    // Alignment 1 means that rows follow one another without padding. GL's default of 4 would
    // misread narrow single-channel images, for example 3-byte rows, by stepping 4 bytes a row.
    EXPECT_EQ(fake.callsTo("glPixelStorei").at(0).args, (std::vector<double>{GL_UNPACK_ALIGNMENT, 1}));
    EXPECT_LT(find("glTexParameteri", GL_TEXTURE_2D), fake.calls().size());
    std::vector<std::vector<double>> parameters;
    // The parameters are gathered and searched, so the order in which they are set does not
    // matter.
    for (const auto& call : fake.callsTo("glTexParameteri"))
        parameters.push_back(call.args);
    EXPECT_NE(std::find(parameters.begin(), parameters.end(),
                        std::vector<double>{GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR}),
              parameters.end());
    EXPECT_NE(std::find(parameters.begin(), parameters.end(),
                        std::vector<double>{GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT}),
              parameters.end());
    EXPECT_NE(std::find(parameters.begin(), parameters.end(),
                        std::vector<double>{GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE}),
              parameters.end());
    EXPECT_EQ(context.renderingStats().textureUpdates, 1);
    EXPECT_EQ(context.renderingStats().textureUpdateBytes, 32u);

    fake.clearCalls();
    // The 2 by 1 block at (1, 1) ends at x 3 and y 2, inside the 4 by 2 storage, so no new texture
    // is needed.
    texture.uploadSubRegion(pixels.data(), {2, 1}, 1, 1);
    EXPECT_EQ(fake.count("glGenTextures"), 0u);
    EXPECT_EQ(fake.callsTo("glTexSubImage2D").at(0).args,
              (std::vector<double>{GL_TEXTURE_2D, 0, 1, 1, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE, 0}));
    EXPECT_EQ(fake.count("glPixelStorei"), 0u) << "the unpack alignment is cached";
}

TEST_F(GlTextures, APooledTextureIsBoundBeforeItsParametersAreSet) {
    gl::GLuint pooled = 0;
    {
        auto& first = make();
        first.setSize({8, 8});
        first.create();
        pooled = first.getTextureName();
        // Clearing the vector destroys the texture, so its name was copied first. The name reaches
        // the pool when the abandoned objects are deleted.
        textures.clear();
        context.deleteAbandonedObjects();
    }
    ASSERT_EQ(context.texturePool().freeCount(), 1u);
    // Another texture takes unit 0, so the pooled one cannot still be bound there. If create() set
    // parameters without binding first, they would land on this texture.
    context.state().bindTexture(0, fake.hostGenerate(vdr::test::FakeGlFunctions::Kind::Texture));
    fake.clearCalls();
    auto& second = make();
    second.setSize({8, 8});
    second.create();
    ASSERT_EQ(second.getTextureName(), pooled);
    const std::size_t bindAt = find("glBindTexture", GL_TEXTURE_2D);
    ASSERT_LT(bindAt, fake.calls().size());
    EXPECT_EQ(fake.calls()[bindAt].args[1], pooled);
    EXPECT_LT(bindAt, find("glTexParameteri", GL_TEXTURE_2D)) << "parameters must reach the pooled texture";
}

TEST_F(GlTextures, BindingUsesTheUnitAndSamplerAndUnitEightIsIgnored) {
    auto& texture = make();
    texture.upload(nullptr, {2, 2});
    fake.clearCalls();
    // The first argument is the sampler's uniform location and the second the texture unit.
    texture.bind(5, 8);
    EXPECT_EQ(fake.callCount(), 0u);
    EXPECT_EQ(texture.getBoundUnit(), -1);

    texture.bind(5, 2);
    EXPECT_EQ(fake.callsTo("glActiveTexture").at(0).args[0], GL_TEXTURE0 + 2);
    EXPECT_EQ(fake.callsTo("glBindTexture").at(0).args,
              (std::vector<double>{GL_TEXTURE_2D, double(texture.getTextureName())}));
    // The uniform takes the plain unit index 2, while glActiveTexture takes GL_TEXTURE0 + 2.
    EXPECT_EQ(fake.callsTo("glUniform1i").at(0).args, (std::vector<double>{5, 2}));
    fake.clearCalls();
    texture.unbind();
    EXPECT_EQ(fake.callsTo("glBindTexture").at(0).args, (std::vector<double>{GL_TEXTURE_2D, 0}));
    EXPECT_EQ(fake.callsTo("glUniform1i").at(0).args, (std::vector<double>{5, 0}));
    EXPECT_EQ(texture.getBoundUnit(), -1);
    fake.clearCalls();
    texture.unbind();
    EXPECT_EQ(fake.callCount(), 0u) << "an unbound texture unbinds nothing";
}

TEST_F(GlTextures, ASamplerChangeAfterCreationIsAppliedAtTheNextBind) {
    auto& texture = make();
    texture.upload(nullptr, {2, 2});
    texture.setSamplerConfiguration(
        {gfx::TextureFilterType::Linear, gfx::TextureWrapType::Clamp, gfx::TextureWrapType::Repeat, 1, false});
    EXPECT_TRUE(texture.isSamplerDirty());
    fake.clearCalls();
    texture.bind(1, 0);
    // One call for each of the two filters and the two wrap directions: the whole set goes out
    // together.
    EXPECT_EQ(fake.count("glTexParameteri"), 4u);
    EXPECT_FALSE(texture.isSamplerDirty());
    texture.unbind();
    fake.clearCalls();
    texture.bind(1, 0);
    EXPECT_EQ(fake.count("glTexParameteri"), 0u);
}

// Atlas tweakers set their sampler before every draw; only a filter or wrap that GL lacks may cost calls.
TEST_F(GlTextures, SettingTheSamplerItAlreadyHasLeavesItClean) {
    auto& texture = make();
    const gfx::TextureSamplerConfiguration linear{gfx::TextureFilterType::Linear, gfx::TextureWrapType::Clamp,
                                                  gfx::TextureWrapType::Clamp, 1, false};
    // Set before there is storage, so it is applied with the upload and the equal setting
    // afterwards finds nothing to change.
    texture.setSamplerConfiguration(linear);
    texture.upload(nullptr, {2, 2});
    texture.setSamplerConfiguration(linear);
    EXPECT_FALSE(texture.isSamplerDirty());
    texture.setSamplerConfiguration({linear.filter, linear.wrapU, linear.wrapV, 4, true});
    EXPECT_FALSE(texture.isSamplerDirty()) << "GL applies neither anisotropy nor mipmaps";
    fake.clearCalls();
    texture.bind(1, 0);
    EXPECT_EQ(fake.count("glTexParameteri"), 0u);
    texture.unbind();
    texture.setSamplerConfiguration({gfx::TextureFilterType::Nearest, linear.wrapU, linear.wrapV, 1, false});
    EXPECT_TRUE(texture.isSamplerDirty());
    fake.clearCalls();
    texture.bind(1, 0);
    EXPECT_EQ(fake.callsTo("glTexParameteri").at(0).args,
              (std::vector<double>{GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST}));
}

TEST_F(GlTextures, AHeldImageWaitsForItsUploadAsRgbaBytes) {
    auto& texture = make();
    // A format other than RGBA bytes, so that the change made by the held image's upload can be
    // seen.
    texture.setFormat(Pixel::Alpha, Channel::Float);
    auto image = std::make_shared<PremultipliedRgbaImage>(Size{3, 2});
    texture.setImage(image);
    EXPECT_TRUE(texture.needsUpload());
    fake.clearCalls();
    texture.uploadHeldImage();
    EXPECT_FALSE(texture.needsUpload());
    EXPECT_EQ(texture.getFormat(), Pixel::RGBA);
    EXPECT_EQ(texture.getChannelType(), Channel::UnsignedByte);
    EXPECT_EQ(texture.getSize(), (Size{3, 2}));
    EXPECT_EQ(fake.callsTo("glTexSubImage2D").at(0).args[4], 3);
    // Argument 6 of glTexImage2D is the pixel format; argument 2 is the internal format.
    EXPECT_EQ(fake.callsTo("glTexImage2D").at(0).args[6], GL_RGBA);
}

}  // namespace
