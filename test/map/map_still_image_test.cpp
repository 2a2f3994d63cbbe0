/*
 * Runs a static map against a real OpenGL renderer and checks that a requested still image is
 * answered once, by the first full frame. The map's snapshots pile up in the frontend, which draws
 * the newest only when the test asks, so each step is a repaint, a backend pointed at the test's
 * framebuffer, and a draw. Flags on the small scene, changed between steps, decide whether a frame
 * has no tree, is partial or is full.
 */
#include "map_test_support.hpp"

#include <support/gl_context_fixture.hpp>
#include <support/small_render_tree.hpp>

#include <vdr/gl/opengl_renderer_backend.hpp>
#include <vdr/map/map.hpp>
#include <vdr/renderer/renderer.hpp>
#include <vdr/storage/client_options.hpp>
#include <vdr/storage/storage_options.hpp>
#include <vdr/style/style.hpp>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using namespace vdr;

// Owns a real renderer and draws the latest snapshot when the host asks, as a Qt host's render call does.
class RenderingFrontend final : public vdr::test::RecordingFrontend {
public:
    RenderingFrontend(gfx::RendererBackend& backend, std::unique_ptr<RenderTreeSource> scene)
        : renderer(std::make_unique<Renderer>(backend, 1.0f, std::move(scene))) {}

    void setObserver(RendererObserver& observer_) override {
        RecordingFrontend::setObserver(observer_);
        renderer->setObserver(&observer_);
    }
    void reset() override {
        RecordingFrontend::reset();
        renderer.reset();
    }
    // Renders the pending snapshot; false when there was none.
    bool renderPending() {
        // The count is that of the snapshots stored at the last draw, so updates in between
        // collapse into one: with 2 drawn and 5 stored, only the fifth is rendered and the count
        // becomes 5.
        if (rendered == updates.size())
            return false;
        rendered = updates.size();
        renderer->render(updates.back());
        return true;
    }

    std::unique_ptr<Renderer> renderer;
    std::size_t rendered = 0;
};

class MapStillImage : public vdr::test::GlContextFixture {
protected:
    // The map was built on the frontend and the frontend's renderer on the backend, so each goes
    // before what it was built on, and the base fixture's own teardown comes last.
    void TearDown() override {
        map.reset();
        frontend.reset();
        backend.reset();
        GlContextFixture::TearDown();
    }

    static QImage filled(QColor color) {
        QImage image(size.width, size.height, QImage::Format_RGBA8888_Premultiplied);
        QPainter painter(&image);
        // A new QImage has undefined pixels; Source mode overwrites them where the default mode
        // would blend a translucent colour over them.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(image.rect(), color);
        return image;
    }

    std::optional<gl::OpenGLRendererBackend> backend;
    std::unique_ptr<RenderingFrontend> frontend;
    vdr::test::RecordingMapObserver observer;
    std::unique_ptr<Map> map;
};

TEST_F(MapStillImage, ARenderedStillCallsBackOnceWhenTheFrameIsFull) {
    backend.emplace(gfx::ContextMode::Unique);
    auto owned = std::make_unique<vdr::test::SmallScene>();
    // Moving the unique_ptr below hands over ownership but leaves the scene where it is, so this
    // reference stays good while the renderer lives.
    vdr::test::SmallScene& scene = *owned;
    frontend = std::make_unique<RenderingFrontend>(*backend, std::move(owned));
    MapOptions options;
    options.withMapMode(MapMode::Static).withSize(size);
    map = std::make_unique<Map>(*frontend, observer, std::move(options), StorageOptions::Default(), ClientOptions());
    map->getStyle().loadJSON(R"({"version":8,"sources":{},"layers":[]})");
    EXPECT_FALSE(frontend->renderPending()) << "a static map draws nothing before a still is asked for";

    int calls = 0;
    std::exception_ptr result;
    map->renderStill([&](std::exception_ptr error) {
        calls++;
        result = error;
    });

    // The data is not there yet: the scene makes no tree, then a partial frame.
    scene.treeless = true;
    backend->updateRenderer(size, framebuffer());
    ASSERT_TRUE(frontend->renderPending());
    EXPECT_EQ(calls, 0);
    scene.treeless = false;
    scene.parameters.loaded = false;
    map->triggerRepaint();
    backend->updateRenderer(size, framebuffer());
    ASSERT_TRUE(frontend->renderPending());
    EXPECT_EQ(calls, 0);

    scene.parameters.loaded = true;
    scene.parameters.backgroundColor = {0.1f, 0.7f, 0.3f, 1};
    map->triggerRepaint();
    backend->updateRenderer(size, framebuffer());
    ASSERT_TRUE(frontend->renderPending());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result, nullptr);

    const QImage still = readPixels();
    save(still, "veldra_map_still");
    // One step of difference is allowed because the colour falls between byte values: 0.1, 0.7 and
    // 0.3 of 255 are 25.5, 178.5 and 76.5, which may round either way.
    EXPECT_LE(largestDifference(still, filled(QColor::fromRgbF(0.1, 0.7, 0.3))), 1);

    // With the request answered, further changes draw nothing and call nobody.
    map->triggerRepaint();
    EXPECT_FALSE(frontend->renderPending());
    EXPECT_EQ(calls, 1);
}

}  // namespace
