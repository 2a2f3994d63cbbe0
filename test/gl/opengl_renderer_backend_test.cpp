/*
 * Checks which GL names the Qt backend deletes and which it must leave to the host. A real Qt
 * context is current, but the GL functions come from the recording fake, so live names and calls
 * can be counted. The host owns one framebuffer and one texture from the start; tests then switch
 * between drawing into a host texture with setOpenGLRenderTarget() and into a host framebuffer
 * with updateRenderer(), and compare the names left. The fixture has to build the fake after the
 * context and destroy the backend before both.
 */
#include "support/fake_gl_functions.hpp"
#include "support/gl_context_fixture.hpp"
#include "support/log_capture.hpp"

#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/opengl_renderer_backend.hpp>

#include <QOpenGLContext>

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace vdr;
using Kind = vdr::test::FakeGlFunctions::Kind;

// The Qt backend with a real Qt context current but GL answered by the recording table.
class RecordedQtBackend final : public gl::OpenGLRendererBackend {
public:
    // Virtual calls don't reach this class while the base is being constructed, so the fake
    // answers for functions looked up after construction.
    RecordedQtBackend(vdr::test::FakeGlFunctions& fake_, gfx::ContextMode mode = gfx::ContextMode::Unique)
        : OpenGLRendererBackend(mode), fake(fake_) {}
    gl::GlProc getProcAddress(const char* name) override { return fake.procAddress(name); }

private:
    // Held by reference, so the fake has to outlive the backend.
    vdr::test::FakeGlFunctions& fake;
};

class QtBackendNames : public vdr::test::GlContextFixture {
protected:
    void SetUp() override {
        GlContextFixture::SetUp();
        // The base setup may skip the test or fail when it has no context. The optionals then stay
        // empty, and resetting them in TearDown() does nothing.
        if (IsSkipped() || HasFatalFailure())
            return;
        fake.emplace();
        backend.emplace(*fake);
        // Names from hostGenerate() are live but not recorded as GL calls, so later counts of
        // glGenTextures or of all calls cover the backend alone.
        hostFramebuffer = fake->hostGenerate(Kind::Framebuffer);
        hostTexture = fake->hostGenerate(Kind::Texture);
    }
    void TearDown() override {
        // The backend deletes its names through the fake as it goes, so it is destroyed first, and
        // the Qt context last.
        backend.reset();
        fake.reset();
        GlContextFixture::TearDown();
    }
    // A host framebuffer with a host texture as its colour attachment.
    std::pair<gl::GLuint, gl::GLuint> hostTarget() {
        const gl::GLuint framebuffer = fake->hostGenerate(Kind::Framebuffer);
        const gl::GLuint texture = fake->hostGenerate(Kind::Texture);
        // The attachment call works on the bound framebuffer, so the bind comes first. The new
        // framebuffer stays bound afterwards.
        fake->table().glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        fake->table().glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        return {framebuffer, texture};
    }

    const Size area{32, 32};
    // Optional, so that both can be built once the base setup has made a context and torn down in
    // a chosen order.
    std::optional<vdr::test::FakeGlFunctions> fake;
    std::optional<RecordedQtBackend> backend;
    gl::GLuint hostFramebuffer = 0;
    gl::GLuint hostTexture = 0;
};

TEST_F(QtBackendNames, ARenderTargetFramebufferIsDeletedWhenTheHostFramebufferTakesOver) {
    // Wraps the host's texture in a framebuffer made by the backend, which is the name that must
    // go below.
    backend->setOpenGLRenderTarget(hostTexture, area);
    const gl::GLuint own = backend->framebufferId();
    ASSERT_NE(own, hostFramebuffer);
    ASSERT_TRUE(fake->isLive(Kind::Framebuffer, own));
    backend->updateRenderer(area, hostFramebuffer);
    // No sweep is run here: the switch to the host's framebuffer has to delete the old one itself.
    EXPECT_FALSE(fake->isLive(Kind::Framebuffer, own)) << "the backend's framebuffer leaked";
    EXPECT_TRUE(fake->isLive(Kind::Framebuffer, hostFramebuffer));
    EXPECT_TRUE(fake->isLive(Kind::Texture, hostTexture));
}

TEST_F(QtBackendNames, TheHostsTargetTextureIsNeverDeleted) {
    backend->setOpenGLRenderTarget(hostTexture, area);
    const auto [otherFramebuffer, otherTexture] = hostTarget();
    backend->updateRenderer(area, otherFramebuffer);
    // The second host framebuffer already has a colour texture, so the backend takes that one up.
    // It now knows two host textures and may delete neither.
    EXPECT_EQ(backend->colorTextureId(), otherTexture);
    EXPECT_TRUE(fake->isLive(Kind::Texture, hostTexture));
    EXPECT_TRUE(fake->isLive(Kind::Texture, otherTexture));
}

TEST_F(QtBackendNames, ReleasingTheTargetLeavesTheHostsFramebuffer) {
    backend->updateRenderer(area, hostFramebuffer);
    // The host's framebuffer came without a colour attachment, so this texture was made by the
    // backend and is its to delete.
    const gl::GLuint ownTexture = backend->colorTextureId();
    ASSERT_TRUE(fake->isLive(Kind::Texture, ownTexture));
    // Texture 0 releases the target: the backend's own texture goes, the host's framebuffer stays
    // and the colour texture id returns to 0.
    backend->setOpenGLRenderTarget(0, area);
    EXPECT_TRUE(fake->isLive(Kind::Framebuffer, hostFramebuffer));
    EXPECT_FALSE(fake->isLive(Kind::Texture, ownTexture));
    EXPECT_EQ(backend->colorTextureId(), 0u);
}

TEST_F(QtBackendNames, DestructionDeletesExactlyTheBackendsOwnNames) {
    backend->updateRenderer(area, hostFramebuffer);
    backend->setOpenGLRenderTarget(hostTexture, area);
    backend->setOpenGLRenderTarget(hostTexture, area);
    // One framebuffer is the host's and one the backend's. Setting the same target twice added
    // neither a framebuffer nor a renderbuffer.
    EXPECT_EQ(fake->liveNames(Kind::Framebuffer), 2u);
    EXPECT_EQ(fake->liveNames(Kind::Renderbuffer), 1u);
    backend.reset();
    EXPECT_EQ(fake->liveNames(Kind::Framebuffer), 1u);
    EXPECT_TRUE(fake->isLive(Kind::Framebuffer, hostFramebuffer));
    EXPECT_EQ(fake->liveNames(Kind::Renderbuffer), 0u);
    // The single texture left is the host's, so the one made for the bare host framebuffer is gone
    // as well.
    EXPECT_EQ(fake->liveNames(Kind::Texture), 1u);
    EXPECT_TRUE(fake->isLive(Kind::Texture, hostTexture));
}

TEST_F(QtBackendNames, DestructionDeletesTheColourTextureItMadeForTheHostFramebuffer) {
    backend->updateRenderer(area, hostFramebuffer);
    // The host's texture and the one the backend attached to the host's framebuffer.
    EXPECT_EQ(fake->liveNames(Kind::Texture), 2u);
    backend.reset();
    EXPECT_EQ(fake->liveNames(Kind::Texture), 1u);
    EXPECT_EQ(fake->liveNames(Kind::Renderbuffer), 0u);
    EXPECT_TRUE(fake->isLive(Kind::Framebuffer, hostFramebuffer));
}

TEST_F(QtBackendNames, TheColourTextureMadeForTheHostFramebufferStaysWhileItsSizeDoes) {
    // Three frames of the same size must share one texture and one renderbuffer; just the clear is
    // repeated.
    for (int frame = 0; frame < 3; ++frame)
        backend->updateRenderer(area, hostFramebuffer);
    const gl::GLuint texture = backend->colorTextureId();
    EXPECT_NE(texture, 0u);
    EXPECT_EQ(fake->count("glGenTextures"), 1u);
    EXPECT_EQ(fake->count("glTexImage2D"), 1u);
    EXPECT_EQ(fake->count("glRenderbufferStorage"), 1u);
    EXPECT_EQ(fake->count("glClear"), 3u) << "every frame still starts cleared";
    EXPECT_EQ(fake->liveNames(Kind::Texture), 2u);

    // A new size needs new storage for both. The old texture is deleted, so the number of live
    // textures stays at 2.
    backend->updateRenderer(Size{48, 16}, hostFramebuffer);
    EXPECT_EQ(fake->count("glTexImage2D"), 2u);
    EXPECT_EQ(fake->count("glRenderbufferStorage"), 2u);
    EXPECT_FALSE(fake->isLive(Kind::Texture, texture)) << "the texture of the old size is gone";
    EXPECT_EQ(fake->liveNames(Kind::Texture), 2u);

    // A host that put something else in the colour slot gets a texture of ours again.
    fake->table().glBindFramebuffer(GL_FRAMEBUFFER, hostFramebuffer);
    // Replaces the attachment behind the backend's back. The size stays 48 by 16, so the third
    // glTexImage2D below comes from the foreign attachment alone.
    fake->table().glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, hostTexture, 0);
    backend->updateRenderer(Size{48, 16}, hostFramebuffer);
    EXPECT_EQ(fake->count("glTexImage2D"), 3u);
    EXPECT_NE(backend->colorTextureId(), hostTexture);
}

TEST_F(QtBackendNames, TheSameTargetTwiceMakesOneFramebuffer) {
    backend->setOpenGLRenderTarget(hostTexture, area);
    backend->setOpenGLRenderTarget(hostTexture, area);
    EXPECT_EQ(fake->count("glGenFramebuffers"), 1u);
    EXPECT_EQ(backend->colorTextureId(), hostTexture);
    // Releasing has to remove the framebuffer and renderbuffer made for the target, while the
    // host's texture is merely let go.
    backend->setOpenGLRenderTarget(0, area);
    EXPECT_EQ(fake->liveNames(Kind::Framebuffer), 1u) << "only the host's framebuffer is left";
    EXPECT_EQ(fake->liveNames(Kind::Renderbuffer), 0u);
    EXPECT_EQ(backend->colorTextureId(), 0u);
}

TEST_F(QtBackendNames, AnIncompleteTargetWarnsAndLeavesNoTarget) {
    vdr::test::LogCapture log;
    fake->framebufferStatus = GL_FRAMEBUFFER_UNSUPPORTED;
    backend->setOpenGLRenderTarget(hostTexture, area);
    // 36061 is GL_FRAMEBUFFER_UNSUPPORTED in decimal, as the message prints the status.
    EXPECT_TRUE(log.contains("OpenGLRendererBackend::setOpenGLRenderTarget() - Framebuffer incomplete: 36061"));
    EXPECT_EQ(backend->colorTextureId(), 0u);
    EXPECT_EQ(backend->framebufferId(), 0u);
    // The one left is the host's: the refused framebuffer and its renderbuffer are deleted at
    // once, not kept for another try.
    EXPECT_EQ(fake->liveNames(Kind::Framebuffer), 1u);
    EXPECT_EQ(fake->liveNames(Kind::Renderbuffer), 0u);
}

TEST_F(QtBackendNames, AnIncompleteHostFramebufferWarnsAndRenderingGoesOn) {
    vdr::test::LogCapture log;
    fake->framebufferStatus = GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT;
    backend->updateRenderer(area, hostFramebuffer);
    // 36054 is GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT. Unlike an incomplete render target, this one
    // is kept, and the frame still gets its clear.
    EXPECT_TRUE(log.contains("OpenGLRendererBackend::updateRenderer() - Framebuffer not complete, status: 36054"));
    EXPECT_EQ(fake->count("glClear"), 1u);
}

TEST_F(QtBackendNames, WithoutACurrentContextATargetIsRefused) {
    vdr::test::LogCapture log;
    doneCurrent();
    backend->setOpenGLRenderTarget(hostTexture, area);
    // Made current again before the checks, because the teardown destroys the backend and expects
    // a context.
    makeCurrent();
    EXPECT_TRUE(log.contains("OpenGLRendererBackend::setOpenGLRenderTarget() - No OpenGL context"));
    EXPECT_EQ(backend->colorTextureId(), 0u);
    // The refusal comes before a framebuffer is generated, so nothing needs to be undone.
    EXPECT_EQ(fake->count("glGenFramebuffers"), 0u);
}

TEST_F(QtBackendNames, UpdateRendererWithoutAFramebufferOrAreaIssuesNoGL) {
    // Size and framebuffer id are stored even when they can't be drawn to: here the id is 0, below
    // the width is 0. Neither call may touch GL.
    backend->updateRenderer({10, 20}, 0);
    EXPECT_EQ(backend->getSize(), (Size{10, 20}));
    EXPECT_EQ(backend->framebufferId(), 0u);
    backend->updateRenderer({0, 20}, hostFramebuffer);
    EXPECT_EQ(backend->framebufferId(), hostFramebuffer);
    EXPECT_EQ(fake->callCount(), 0u);
}

TEST_F(QtBackendNames, ItsTableMapsFramebufferZeroToTheQtDefaultFramebuffer) {
    const auto& table = backend->getGlContext().functions();
    ASSERT_NE(table.defaultFramebufferObject, nullptr);
    // Qt's default framebuffer need not have the name 0, so the table carries a function that asks
    // for the real one.
    EXPECT_EQ(table.defaultFramebufferObject(), gl::GLuint(context().defaultFramebufferObject()));
}

TEST_F(QtBackendNames, TheAssumedStateMakesTheFirstBindAndViewportOfAFrameReachGL) {
    backend->updateRenderer(area, hostFramebuffer);
    auto& context = backend->getGlContext();
    // Together with the bind below, this fills the state cache with exactly the values the surface
    // will ask for.
    backend->applyViewport(0, 0, area);
    backend->bindFramebuffer(hostFramebuffer);
    // The host may have changed GL between frames, so the cached values can't be relied on.
    // Without this step the bind and the viewport below would match the cache and be skipped.
    backend->updateAssumedState();
    fake->clearCalls();
    backend->defaultSurface().getResource().bind();
    EXPECT_EQ(fake->count("glBindFramebuffer"), 1u);
    EXPECT_EQ(fake->count("glViewport"), 1u);
    EXPECT_EQ(fake->count("glClear"), 0u) << "clearing is the draw pass's";
    // The cache must also say that the scissor test is off, or drawing could be cut to a leftover
    // rectangle.
    EXPECT_FALSE(context.state().scissorTest.get());
}

}  // namespace
