#pragma once

#include "support/example_map.hpp"

#include <vdr/map/map.hpp>
#include <vdr/map/map_observer.hpp>
#include <vdr/map/renderer_frontend.hpp>
#include <vdr/renderer/render_scene.hpp>
#include <vdr/renderer/renderer.hpp>
#include <vdr/renderer/sources/render_source.hpp>
#include <vdr/storage/client_options.hpp>
#include <vdr/storage/storage_options.hpp>
#include <vdr/style/style.hpp>
#include <vdr/util/camera_options.hpp>
#include <vdr/util/unique_id.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <memory>
#include <string>

namespace vdr::test {

// Keeps the map's latest snapshot for the host's next frame.
class LatestFrontend final : public RendererFrontend {
public:
    void reset() override {}
    void setObserver(RendererObserver& observer_) override { observer = &observer_; }
    void update(std::shared_ptr<UpdateParameters> parameters) override { latest = std::move(parameters); }
    TaggedScheduler getThreadPool() override { return pool; }

    TaggedScheduler pool{util::nextUniqueId(), Scheduler::background()};
    RendererObserver* observer = nullptr;
    std::shared_ptr<UpdateParameters> latest;
};

// A map with its renderer on one backend, drawn as a host's frame loop draws it.
class HostedMap {
public:
    HostedMap(gfx::RendererBackend& backend, Size size) {
        // The backend's tag, as the renderer's own scene takes: the context runs its render jobs at teardown.
        auto owned = std::make_unique<RenderScene>(true, backend.getThreadPool(), std::nullopt);
        scene = owned.get();
        renderer = std::make_unique<Renderer>(backend, 1.0f, std::move(owned));
        MapOptions options;
        options.withMapMode(MapMode::Continuous).withSize(size);
        map = std::make_unique<Map>(frontend, observer, std::move(options),
                                    StorageOptions::Default().withAssetPath(exampleData()), ClientOptions());
        renderer->setObserver(frontend.observer);
    }
    // The renderer first: its observer is the map's, and tiles still loading report their cancelling to it.
    virtual ~HostedMap() {
        renderer.reset();
        map.reset();
    }
    HostedMap(const HostedMap&) = delete;
    HostedMap& operator=(const HostedMap&) = delete;

    // Frames until the source is loaded, then frames on until what the load started (fades, placement) is over.
    bool load(const std::string& style, const std::string& sourceID, const CameraOptions& camera) {
        map->getStyle().loadJSON(style);
        map->jumpTo(camera);
        QElapsedTimer timer;
        timer.start();
        int loadedFrames = 0;
        while (timer.elapsed() < 60000 && loadedFrames < 10) {
            QCoreApplication::processEvents();
            if (frontend.latest)
                renderer->render(frontend.latest);
            const RenderSource* source = scene->getRenderSource(sourceID);
            loadedFrames = source && source->isLoaded() ? loadedFrames + 1 : 0;
        }
        if (loadedFrames < 10)
            return false;
        settle();
        return true;
    }
    void settle() {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 1000)
            frame();
    }
    // One frame of a host at 60 fps: the map is asked for a repaint and its snapshot is drawn.
    void frame() {
        map->triggerRepaint();
        QCoreApplication::processEvents();
        render();
    }

    LatestFrontend frontend;
    MapObserver observer;
    RenderScene* scene = nullptr;
    std::unique_ptr<Renderer> renderer;
    std::unique_ptr<Map> map;

protected:
    virtual void render() { renderer->render(frontend.latest); }
};

}  // namespace vdr::test
