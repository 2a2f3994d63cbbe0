/*
 * Renders real frames through Renderer and the OpenGL backend, then reads the pixels back to check
 * what the start of a frame clears. Each test calls start to choose the context mode, sets
 * parameters on the scene, renders, and compares the result with a filled QImage. A unique context
 * gets its colour cleared, while a shared one keeps the host's colour and has only depth and
 * stencil cleared.
 */
#include "support/gl_context_fixture.hpp"
#include "support/small_render_tree.hpp"

#include <vdr/gl/enums.hpp>
#include <vdr/gl/opengl_renderer_backend.hpp>
#include <vdr/renderer/renderer.hpp>
#include <vdr/renderer/update_parameters.hpp>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace vdr;

class RendererRealFrame : public vdr::test::GlContextFixture {
protected:
    // Must run before frame or any use of scene. The renderer takes ownership of the scene; the
    // raw pointer is kept so that tests can change its parameters between frames, and it is valid
    // only while the renderer lives.
    void start(gfx::ContextMode mode) {
        backend.emplace(mode);
        auto owned = std::make_unique<vdr::test::SmallScene>();
        scene = owned.get();
        renderer.emplace(*backend, 1.0f, std::move(owned));
    }
    // As the Qt map renderer does before every frame.
    void frame() {
        backend->updateRenderer(size, framebuffer());
        renderer->render(std::make_shared<UpdateParameters>());
    }
    void TearDown() override {
        // The renderer was built on a reference to the backend, so it goes first, and both go
        // before the fixture's own teardown.
        renderer.reset();
        backend.reset();
        GlContextFixture::TearDown();
    }

    static QImage filled(QColor color) {
        QImage image(size.width, size.height, QImage::Format_RGBA8888_Premultiplied);
        QPainter painter(&image);
        // Source mode replaces the pixels, alpha included; the default mode would blend a
        // translucent colour with the image's uninitialised contents.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(image.rect(), color);
        return image;
    }

    // Draws a quad over the left or right half at window depth 0.75.
    void drawHalf(bool left, QColor color);

    std::optional<gl::OpenGLRendererBackend> backend;
    vdr::test::SmallScene* scene = nullptr;
    std::optional<Renderer> renderer;
};

void RendererRealFrame::drawHalf(bool left, QColor color) {
    // A z of 0.5 becomes window depth (0.5 + 1) / 2 = 0.75 under the default depth range.
    fillRect(left ? -1.0f : 0.0f, -1.0f, left ? 0.0f : 1.0f, 1.0f, 0.5f, color);
}

TEST_F(RendererRealFrame, ClearsToTheTreesBackgroundFrameAfterFrame) {
    start(gfx::ContextMode::Unique);
    scene->parameters.backgroundColor = {0.2f, 0.4f, 0.6f, 1};
    frame();
    const QImage first = readPixels();
    save(first, "veldra_frame_background");
    EXPECT_LE(largestDifference(first, filled(QColor::fromRgbF(0.2, 0.4, 0.6))), 1);

    // The backend's own GL between frames must not leave the cache believing a stale clear colour.
    scene->parameters.backgroundColor = {0.2f, 0.4f, 0.6f, 1};
    frame();
    EXPECT_LE(largestDifference(readPixels(), filled(QColor::fromRgbF(0.2, 0.4, 0.6))), 1);

    scene->parameters.backgroundColor = {0.5f, 0.25f, 0, 0.5f};
    frame();
    const QImage translucent = readPixels();
    save(translucent, "veldra_frame_translucent");
    // The background is premultiplied and QColor is not: 1.0 and 0.5 at alpha 0.5 give 0.5 and
    // 0.25. A tolerance of 1 absorbs rounding, as 0.5 x 255 = 127.5 may go either way.
    EXPECT_LE(largestDifference(translucent, filled(QColor::fromRgbF(1.0, 0.5, 0, 0.5))), 1);
}

TEST_F(RendererRealFrame, ASharedContextKeepsTheHostsColourButClearsDepthAndStencil) {
    start(gfx::ContextMode::Shared);
    scene->parameters.backgroundColor = {1, 0, 0, 1};
    // The two steps of frame() are called separately so that the host's clear falls between them.
    backend->updateRenderer(size, framebuffer());
    // What the host drew before the map.
    const auto& f = gl();
    f.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer());
    f.glClearColor(0, 1, 0, 1);
    // Depth 0 and stencil 7 are values with which both probes below would fail: 0.75 is not less
    // than 0, and 7 is not 0. They pass only if the render cleared both buffers.
    f.glClearDepthf(0);
    f.glClearStencil(7);
    f.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    renderer->render(std::make_shared<UpdateParameters>());
    const QImage kept = readPixels();
    save(kept, "veldra_frame_shared");
    EXPECT_EQ(largestDifference(kept, filled(QColor(0, 255, 0))), 0);

    // Depth 1 lets the left quad through a LESS test; stencil 0 lets the right one through EQUAL 0.
    f.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer());
    f.glViewport(0, 0, size.width, size.height);
    // Rendering may leave other state behind, so what the probes depend on is set explicitly.
    f.glColorMask(1, 1, 1, 1);
    f.glDisable(GL_BLEND);
    f.glEnable(GL_DEPTH_TEST);
    f.glDepthFunc(GL_NEVER + 1);
    f.glDepthMask(GL_FALSE);
    drawHalf(true, QColor(255, 0, 0));
    f.glDisable(GL_DEPTH_TEST);
    f.glEnable(GL_STENCIL_TEST);
    f.glStencilFunc(GL_NEVER + 2, 0, 0xFF);
    drawHalf(false, QColor(0, 0, 255));
    f.glDisable(GL_STENCIL_TEST);

    const QImage probed = readPixels();
    save(probed, "veldra_frame_shared_probed");
    QImage expected = filled(QColor(255, 0, 0));
    QPainter painter(&expected);
    painter.fillRect(size.width / 2, 0, size.width / 2, size.height, QColor(0, 0, 255));
    painter.end();
    // A probe that failed its test would leave its half green.
    EXPECT_EQ(largestDifference(probed, expected), 0);
}

TEST_F(RendererRealFrame, TheOverdrawInspectorClearsToOpaqueBlack) {
    start(gfx::ContextMode::Unique);
    scene->parameters.backgroundColor = {1, 1, 1, 1};
    scene->parameters.debugOptions = 0x20;
    backend->updateRenderer(size, framebuffer());
    const auto& f = gl();
    // Green beforehand and a white background in the scene mean that black can come from neither.
    f.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer());
    f.glClearColor(0, 1, 0, 1);
    f.glClear(GL_COLOR_BUFFER_BIT);
    renderer->render(std::make_shared<UpdateParameters>());
    EXPECT_EQ(largestDifference(readPixels(), filled(QColor(0, 0, 0))), 0);
}

}  // namespace
