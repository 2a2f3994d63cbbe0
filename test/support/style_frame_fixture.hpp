#pragma once

#include "support/event_loop.hpp"
#include "support/render_layer_frame.hpp"
#include "support/storage_test_support.hpp"

#include <vdr/renderer/render_scene.hpp>
#include <vdr/renderer/renderer_observer.hpp>
#include <vdr/storage/client_options.hpp>
#include <vdr/storage/file_source_registry.hpp>
#include <vdr/style/style.hpp>
#include <vdr/style/style_impl.hpp>
#include <vdr/util/unique_id.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace vdr::test {

// Whether the last frame was drawn whole, whether the renderer wants another, and how many resources failed.
struct FrameObserver final : RendererObserver {
    void onDidFinishRenderingFrame(RenderMode renderMode, bool repaint, bool) override {
        full = renderMode == RenderMode::Full;
        needsRepaint = repaint;
    }
    // The render scene reports failed glyph ranges, like every failed resource, as resource errors.
    void onResourceError(std::exception_ptr) override { ++resourceErrors; }
    bool full = false;
    bool needsRepaint = true;
    int resourceErrors = 0;
};

// A real style drawn by the real render scene into the layer frame's framebuffer.
class StyleFrameFixture : public LayerFrameFixture {
protected:
    void SetUp() override {
        LayerFrameFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        fileSource =
            FileSourceRegistry::get().getFileSource(FileSourceType::ResourceLoader, uniqueOptions(), ClientOptions());
        useScreen(1.0f);
    }

    // A fresh renderer and style for a screen of the given pixels to a point (which shows the frame's size divided
    // by it in points); the file source and its cache stay.
    void useScreen(float pixelRatio) {
        renderer.reset();
        auto owned = std::make_unique<RenderScene>(true, backend->getThreadPool(), std::nullopt);
        realScene = owned.get();
        renderer.emplace(*backend, pixelRatio, std::move(owned));
        renderer->setObserver(&observer);
        style = std::make_unique<style::Style>(fileSource, pixelRatio,
                                               TaggedScheduler{util::nextUniqueId(), Scheduler::background()});
    }
    void TearDown() override {
        renderer.reset();
        style.reset();
        LayerFrameFixture::TearDown();
    }

    static std::int64_t now() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // One frame of the style for the camera at the current time, or a frame interval after the last frame.
    void frame() {
        auto parameters = std::make_shared<UpdateParameters>();
        const auto& s = *style->impl;
        parameters->styleLoaded = s.isLoaded();
        parameters->mode = mode;
        lastFrameTime = frameInterval && lastFrameTime ? lastFrameTime + *frameInterval : now();
        parameters->timePoint = lastFrameTime;
        parameters->transformState = state;
        parameters->glyphURL = s.getGlyphURL();
        parameters->fontFaces = s.getFontFaces();
        parameters->spritesLoaded = s.areSpritesLoaded();
        parameters->transitionOptions = s.getTransitionOptions();
        parameters->light = s.getLight().impl().shared();
        parameters->images = s.getImageImpls().shared();
        parameters->sources = s.getSourceImpls().shared();
        parameters->layers = s.getLayerImpls().shared();
        parameters->fileSource = fileSource;
        backend->updateRenderer(frameSize, fbo);
        renderer->render(parameters);
    }

    // Frames until the style is loaded, a frame is drawn whole and the renderer asks for no more.
    bool settle(std::chrono::milliseconds limit = std::chrono::milliseconds(60000)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        observer.full = false;
        while (std::chrono::steady_clock::now() < end) {
            frame();
            if (style->impl->isLoaded() && observer.full && !observer.needsRepaint)
                return true;
            vdr::test::settle(16);
        }
        return false;
    }

    std::shared_ptr<FileSource> fileSource;
    RenderScene* realScene = nullptr;
    std::unique_ptr<style::Style> style;
    FrameObserver observer;
    TransformState state = camera(0, 0, 1);
    MapMode mode = MapMode::Continuous;
    // Nanoseconds between frames when set: placement and fading then run at the test's pace, not the renderer's.
    std::optional<std::int64_t> frameInterval;
    std::int64_t lastFrameTime = 0;
};

}  // namespace vdr::test
