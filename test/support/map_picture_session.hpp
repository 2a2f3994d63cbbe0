#pragma once

#include <support/event_loop.hpp>

#include <vdr/gl/opengl_renderer_backend.hpp>
#include <vdr/map/map.hpp>
#include <vdr/map/map_observer.hpp>
#include <vdr/map/renderer_frontend.hpp>
#include <vdr/renderer/render_scene.hpp>
#include <vdr/renderer/renderer.hpp>
#include <vdr/renderer/sources/render_source.hpp>
#include <vdr/renderer/update_parameters.hpp>
#include <vdr/storage/client_options.hpp>
#include <vdr/storage/storage_options.hpp>
#include <vdr/style/layer.hpp>
#include <vdr/style/style.hpp>
#include <vdr/style/style_impl.hpp>
#include <vdr/util/camera_options.hpp>
#include <vdr/util/conversion.hpp>

#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vdr::test {

constexpr Size mapPictureSize{256, 256};

// Keeps the newest parameters and draws them when the test asks, as a host's render call does.
class HostFrontend final : public RendererFrontend {
public:
    explicit HostFrontend(gl::OpenGLRendererBackend& backend_) : backend(backend_) {
        auto owned = std::make_unique<RenderScene>(true, backend_.getThreadPool(), std::nullopt);
        scene = owned.get();
        renderer = std::make_unique<Renderer>(backend_, 1.0f, std::move(owned));
    }
    RenderScene* scene = nullptr;
    // When set, every frame is drawn at this time point instead of the map's clock.
    std::optional<std::int64_t> clock;

    void reset() override { renderer.reset(); }
    void setObserver(RendererObserver& observer) override {
        if (renderer)
            renderer->setObserver(&observer);
    }
    void update(std::shared_ptr<UpdateParameters> parameters) override { pending = std::move(parameters); }
    TaggedScheduler getThreadPool() override { return backend.getThreadPool(); }

    bool renderPending(gl::GLuint framebuffer) {
        if (!pending || !renderer)
            return false;
        auto parameters = std::move(pending);
        if (clock)
            parameters->timePoint = *clock;
        backend.updateRenderer(mapPictureSize, framebuffer);
        renderer->render(parameters);
        return true;
    }

private:
    gl::OpenGLRendererBackend& backend;
    std::unique_ptr<Renderer> renderer;
    std::shared_ptr<UpdateParameters> pending;
};

// One engine map over a real renderer, drawing into the fixture's framebuffer.
class Session {
public:
    Session(MapMode mode_, const CameraOptions& camera, gl::GLuint framebuffer_)
        : mode(mode_), framebuffer(framebuffer_) {
        backend.emplace(gfx::ContextMode::Unique);
        frontend = std::make_unique<HostFrontend>(*backend);
        MapOptions options;
        options.withMapMode(mode).withSize(mapPictureSize);
        map =
            std::make_unique<Map>(*frontend, observer, std::move(options), StorageOptions::Default(), ClientOptions());
        map->jumpTo(camera);
    }
    ~Session() {
        map.reset();
        frontend.reset();
        backend.reset();
    }

    style::Style& style() { return map->getStyle(); }

    // Draws what is pending, and gives the loops a moment, a few times: tiles are then on their way.
    void startLoading() {
        for (int i = 0; i < 3; ++i) {
            frontend->renderPending(framebuffer);
            test::settle(2);
        }
    }

    // Continuous mode: frames until everything is loaded and the map has asked for none for half a second
    // (placement and its fades run on their own clock).
    bool settle() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto quietSince = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < end) {
            if (frontend->renderPending(framebuffer)) {
                ++frames;
                quietSince = std::chrono::steady_clock::now();
                test::settle(1);
                continue;
            }
            test::settle(5);
            if (map->isFullyLoaded() && std::chrono::steady_clock::now() - quietSince > std::chrono::milliseconds(500))
                return true;
        }
        return false;
    }

    // Static mode: one still image; the failure's text, or empty.
    std::string still() {
        bool done = false;
        std::string failure;
        map->renderStill([&](std::exception_ptr error) {
            done = true;
            if (error) {
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& e) {
                    failure = e.what();
                }
            }
        });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done && std::chrono::steady_clock::now() < end) {
            if (!frontend->renderPending(framebuffer))
                test::settle(2);
        }
        if (!done)
            return "the still never finished";
        return failure.empty() ? std::string() : "the still failed: " + failure;
    }

    // The picture at rest in either mode; empty with the reason when it never came.
    std::optional<QImage> picture(const std::function<QImage()>& read, std::string& failure) {
        if (mode == MapMode::Continuous) {
            if (!settle()) {
                failure = "the map never settled: style loaded " + std::to_string(style().impl->isLoaded()) +
                          ", fully loaded " + std::to_string(map->isFullyLoaded()) + ", " + std::to_string(frames) +
                          " frames";
                for (const char* id : {"shapes", "world", "gradient", "dem"}) {
                    if (auto* source = frontend->scene->getRenderSource(id))
                        failure += std::string(", ") + id + (source->isLoaded() ? " loaded" : " loading");
                }
                return std::nullopt;
            }
        } else if (failure = still(); !failure.empty()) {
            return std::nullopt;
        }
        return read();
    }

    // The picture at rest with the text and icons of every symbol layer made transparent: a paint change
    // that lays nothing out and moves no label. Taken once; the map shows no symbols afterwards.
    std::optional<QImage> pictureWithoutSymbols(const std::function<QImage()>& read, std::string& failure) {
        if (symbolsHidden)
            return withoutSymbols;
        symbolsHidden = true;
        for (style::Layer* layer : style().getLayers()) {
            if (std::string_view(layer->getTypeInfo()->type) != "symbol")
                continue;
            for (const char* name : {"text-opacity", "icon-opacity"}) {
                style::conversion::ConversionError error;
                std::optional<style::conversion::ConversionError> refused;
                style::conversion::withJsonDocument("0", error, [&](const style::conversion::ConvertibleValue& v) {
                    refused = layer->setProperty(name, v);
                });
                if (refused) {
                    failure = layer->getID() + " " + name + ": " + refused->message;
                    return std::nullopt;
                }
            }
        }
        withoutSymbols = picture(read, failure);
        return withoutSymbols;
    }

    MapMode mode;
    gl::GLuint framebuffer;
    int frames = 0;
    bool symbolsHidden = false;
    std::optional<QImage> withoutSymbols;
    std::optional<gl::OpenGLRendererBackend> backend;
    std::unique_ptr<HostFrontend> frontend;
    MapObserver observer;
    std::unique_ptr<Map> map;
};

// Sets a layer member or property from its JSON text, as the runtime style API does; fails the test when refused.
inline void setLayerProperty(style::Layer& layer, const std::string& name, const std::string& json) {
    style::conversion::ConversionError error;
    std::optional<style::conversion::ConversionError> refused;
    ASSERT_TRUE(style::conversion::withJsonDocument(json, error, [&](const style::conversion::ConvertibleValue& v) {
        refused = layer.setProperty(name, v);
    })) << error.message;
    ASSERT_FALSE(refused) << layer.getID() << " " << name << ": " << refused->message;
}

}  // namespace vdr::test
