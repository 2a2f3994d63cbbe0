/*
 * Checks how a pool with a byte budget keeps released texture names for reuse and which of them it
 * deletes once the budget is passed, first on pools made by the tests and then on the one inside
 * the context. The GL underneath is a fake that records calls and knows which names are live, so
 * reuse shows as an absence of calls and eviction as a dead name. The least-recently-used list is
 * checked by itself, with plain integers.
 */
#include "support/fake_gl_backend.hpp"

#include <vdr/gfx/command_recorder.hpp>
#include <vdr/gl/gl_texture.hpp>
#include <vdr/gl/gl_texture_pool.hpp>
#include <vdr/gl/lru.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using namespace vdr;
using Kind = vdr::test::FakeGlFunctions::Kind;
using Channel = gfx::TextureChannelDataType;
using Pixel = gfx::TexturePixelType;

// The backend takes the fake by reference and hands out the context, so the fake must be declared
// first and go last.
class TexturePool : public ::testing::Test {
protected:
    vdr::test::FakeGlFunctions fake;
    vdr::test::FakeGlBackend backend{fake};
    gl::GlContext& context = backend.getGlContext();
};

TEST_F(TexturePool, AReleasedTextureComesBackForTheSameDescriptorWithoutGL) {
    gl::GlTexturePool pool(context, 1 << 20);
    const gl::GlTextureDescriptor rgba{256, 256, Pixel::RGBA, Channel::UnsignedByte};
    const gl::GLuint first = pool.allocate(rgba);
    pool.release(first);
    fake.clearCalls();
    EXPECT_EQ(pool.allocate(rgba), first);
    EXPECT_EQ(fake.callCount(), 0u);
    const gl::GLuint other = pool.allocate({256, 128, Pixel::RGBA, Channel::UnsignedByte});
    EXPECT_NE(other, first) << "only an exact descriptor is reused";
    EXPECT_EQ(context.renderingStats().totalTextures, 2);
}

TEST_F(TexturePool, ReleasingPastTheBudgetDeletesTheLeastRecentlyReleased) {
    const gl::GlTextureDescriptor tile{64, 64, Pixel::RGBA, Channel::UnsignedByte};  // 16384 bytes
    gl::GlTexturePool pool(context, 2 * 16384);
    const gl::GLuint a = pool.allocate(tile);
    const gl::GLuint b = pool.allocate(tile);
    pool.release(a);
    pool.release(b);
    EXPECT_TRUE(fake.isLive(Kind::Texture, a));
    // The tile has the same 16384 bytes but another shape, so neither free texture fits. A third
    // one would make 49152 bytes against a budget of 32768, so one free texture has to go, which
    // leaves b and c.
    const gl::GLuint c = pool.allocate({32, 128, Pixel::RGBA, Channel::UnsignedByte});
    EXPECT_FALSE(fake.isLive(Kind::Texture, a)) << "A was released first";
    EXPECT_TRUE(fake.isLive(Kind::Texture, b));
    EXPECT_TRUE(fake.isLive(Kind::Texture, c));
    EXPECT_EQ(pool.bytes(), 2u * 16384);
}

TEST_F(TexturePool, WhenInUseTexturesFillTheBudgetAReleasedOneGoesAtOnce) {
    const gl::GlTextureDescriptor tile{64, 64, Pixel::RGBA, Channel::UnsignedByte};
    gl::GlTexturePool pool(context, 16384);
    const gl::GLuint a = pool.allocate(tile);
    const gl::GLuint b = pool.allocate(tile);
    EXPECT_EQ(pool.bytes(), 2u * 16384) << "textures in use are never evicted";
    // With 32768 bytes held against a budget of 16384 the pool has no room to keep a, so the
    // release itself deletes it and the total falls back to one tile.
    pool.release(a);
    EXPECT_FALSE(fake.isLive(Kind::Texture, a));
    EXPECT_TRUE(fake.isLive(Kind::Texture, b));
    EXPECT_EQ(context.renderingStats().textureMemory, 16384u);
}

TEST_F(TexturePool, ByteSizesFollowFormatAndChannelType) {
    // 64 by 64 is 4096 texels, and four float channels take 16 bytes a texel, giving 65536. The
    // extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((gl::GlTextureDescriptor{64, 64, Pixel::RGBA, Channel::Float}.bytes()), 65536u);
    EXPECT_EQ((gl::GlTextureDescriptor{64, 64, Pixel::RGBA, Channel::HalfFloat}.bytes()), 32768u);
    EXPECT_EQ((gl::GlTextureDescriptor{64, 64, Pixel::Alpha, Channel::UnsignedByte}.bytes()), 4096u);
    EXPECT_EQ((gl::GlTextureDescriptor{64, 64, Pixel::Luminance, Channel::UnsignedByte}.bytes()), 4096u);
}

TEST_F(TexturePool, ShrinkDeletesOnlyFreeTextures) {
    gl::GlTexturePool pool(context, 1 << 20);
    pool.shrink();
    EXPECT_EQ(fake.count("glDeleteTextures"), 0u);
    const gl::GLuint kept = pool.allocate({8, 8, Pixel::RGBA, Channel::UnsignedByte});
    // Both are allocated before either is released, otherwise the equal descriptor would bring the
    // same name back.
    const gl::GLuint freed = pool.allocate({8, 8, Pixel::RGBA, Channel::UnsignedByte});
    pool.release(freed);
    pool.shrink();
    EXPECT_TRUE(fake.isLive(Kind::Texture, kept));
    EXPECT_FALSE(fake.isLive(Kind::Texture, freed));
    EXPECT_EQ(pool.bytes(), 256u);
}

TEST_F(TexturePool, AnUnknownNameIsSkippedAndChangesNothing) {
    gl::GlTexturePool pool(context, 1 << 20);
    const gl::GLuint known = pool.allocate({8, 8, Pixel::RGBA, Channel::UnsignedByte});
    fake.clearCalls();
    EXPECT_NO_THROW(pool.release(known + 100));
    EXPECT_EQ(pool.freeCount(), 0u);
    EXPECT_EQ(fake.callCount(), 0u);
    // The known name can still be released, which shows that the bad release left the pool's
    // records as they were.
    pool.release(known);
    EXPECT_EQ(pool.freeCount(), 1u);
}

}  // namespace

namespace {

TEST(LRU, TouchEvictAndRemoveKeepTheOrderOfUse) {
    gl::LRU<int> lru;
    // The inner handler checks the message and rethrows, because EXPECT_THROW looks at the type
    // alone.
    EXPECT_THROW(
        {
            try {
                lru.evict();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "LRU::evict: empty cache");
                throw;
            }
        },
        std::runtime_error);
    lru.touch(1);
    lru.touch(2);
    lru.touch(3);
    lru.touch(1);  // 1 becomes the most recent
    // 7 was never added, so removing it must be harmless. The order from the oldest is 2, 3, 1
    // here, and 2, 1 once 3 is gone.
    lru.remove(7);
    lru.remove(3);
    EXPECT_EQ(lru.size(), 2u);
    EXPECT_EQ(lru.evict(), 2);
    EXPECT_EQ(lru.evict(), 1);
    EXPECT_TRUE(lru.empty());
}

TEST_F(TexturePool, ATextureDroppedInAFrameReturnsAtTheSweepAndServesTheNextTexture) {
    gl::GLuint first = 0;
    {
        // Declared before the texture, so it is destroyed after it: the texture is dropped while
        // the recorder is still open, and the recorder's end then returns the name to the pool.
        auto recorder = context.makeCommandRecorder();
        auto texture = context.makeTexture();
        texture->setSize({16, 16});
        texture->create();
        first = static_cast<gl::GlTexture&>(*texture).getTextureName();
        EXPECT_NE(first, 0u);
    }
    EXPECT_EQ(context.texturePool().freeCount(), 1u) << "the recorder's end gave the name back to the pool";
    EXPECT_TRUE(fake.isLive(Kind::Texture, first));
    fake.clearCalls();
    auto again = context.makeTexture();
    again->setSize({16, 16});
    again->create();
    EXPECT_EQ(static_cast<gl::GlTexture&>(*again).getTextureName(), first);
    EXPECT_EQ(fake.count("glGenTextures"), 0u);
    EXPECT_EQ(fake.count("glTexImage2D"), 0u);
    again.reset();
    context.releaseMemory();
    EXPECT_FALSE(fake.isLive(Kind::Texture, first)) << "releasing memory empties the pool";
    EXPECT_EQ(context.texturePool().bytes(), 0u);
}

TEST_F(TexturePool, TheContextsPoolKeepsSixteenMebibytesOfFreeTextures) {
    EXPECT_EQ(gl::GlContext::texturePoolBudget, 16u * 1024 * 1024);
    auto& pool = context.texturePool();
    const gl::GlTextureDescriptor big{1024, 1024, Pixel::RGBA, Channel::UnsignedByte};  // 4 MiB
    std::vector<gl::GLuint> names;
    for (int k = 0; k < 5; ++k)
        names.push_back(pool.allocate(big));
    EXPECT_EQ(pool.bytes(), 20u << 20) << "in use, over the budget, nothing is evicted";
    // At the first release the pool holds 20 MiB, so names[0] goes at once and 16 MiB remain. The
    // other four then fit the budget exactly and stay.
    for (const gl::GLuint name : names)
        pool.release(name);
    EXPECT_EQ(pool.bytes(), 16u << 20);
    EXPECT_FALSE(fake.isLive(Kind::Texture, names[0])) << "the first released went";
    for (std::size_t k = 1; k < names.size(); ++k)
        EXPECT_TRUE(fake.isLive(Kind::Texture, names[k])) << k;
}

}  // namespace
