#pragma once

#include "support/render_layer_frame.hpp"

#include <vdr/renderer/renderer_observer.hpp>
#include <vdr/renderer/update_parameters.hpp>
#include <vdr/util/geo_point.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace vdr::test {

// The 256 x 256 ES framebuffer of LayerFrameFixture drawn by a renderer with
// its own render scene: style layers, sources and images in, a frame out.
class SceneFrameFixture : public LayerFrameFixture {
protected:
    class FrameObserver final : public RendererObserver {
    public:
        void onDidFinishRenderingFrame(RenderMode mode, bool repaint, bool) override {
            full = mode == RenderMode::Full;
            needsRepaint = repaint;
        }
        bool full = false;
        bool needsRepaint = false;
    };

    void SetUp() override {
        LayerFrameFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        renderer.reset();
        renderer.emplace(*backend, 1.0f);
        renderer->setObserver(&observer);
    }
    void TearDown() override {
        if (renderer)
            renderer->setObserver(nullptr);
        LayerFrameFixture::TearDown();
    }

    // One frame of the style at the camera; the scene's clock moves 16 ms a frame.
    void styleFrame(std::vector<Immutable<style::Layer::Impl>> layers,
                    std::vector<Immutable<style::Source::Impl>> sources = {},
                    std::vector<Immutable<style::Image::Impl>> images = {}, GeoPoint centre = {}, double zoom = 0) {
        auto u = std::make_shared<UpdateParameters>();
        u->mode = mode;
        u->styleLoaded = true;
        u->spritesLoaded = true;
        u->transitionOptions = transitionDefaults;
        u->timePoint = time += 16000000;
        u->transformState.setSize(frameSize);
        u->transformState.setCenterZoom(centre, zoom);
        u->layers = std::make_shared<const UpdateParameters::LayerList>(std::move(layers));
        u->sources = std::make_shared<const UpdateParameters::SourceList>(std::move(sources));
        u->images = std::make_shared<const UpdateParameters::ImageList>(std::move(images));
        backend->updateRenderer(frameSize, fbo);
        renderer->render(u);
    }

    FrameObserver observer;
    std::int64_t time = 0;
    // The style's transition, for properties without one of their own.
    style::TransitionTiming transitionDefaults;
    MapMode mode = MapMode::Continuous;
};

}  // namespace vdr::test
