#pragma once

#include <QVeldra/map.hpp>
#include <QVeldra/settings.hpp>

#include <vdr/actor/mailbox.hpp>
#include <vdr/map/renderer_frontend.hpp>
#include <vdr/util/view_insets.hpp>

#include <QObject>
#include <QSize>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

namespace vdr {
class Map;
class RendererObserver;
struct UpdateParameters;
}  // namespace vdr

namespace QVeldra {

class MapObserver;
class MapRenderer;
class RendererObserverProxy;
class ResourceTransformActor;

// The hidden half of Map: owns the engine map and is its renderer frontend.
// The map thread and the render thread meet here; `mutex` keeps them apart.
class MapPrivate : public QObject, public vdr::RendererFrontend {
    Q_OBJECT

public:
    MapPrivate(Map* map, const Settings& settings, const QSize& size, double pixelRatio);
    ~MapPrivate() override;

    void reset() override {}
    void setObserver(vdr::RendererObserver& observer) override;
    void update(std::shared_ptr<vdr::UpdateParameters> parameters) override;
    vdr::TaggedScheduler getThreadPool() override { return threadPool; }

    // Render thread; each holds `mutex` throughout.
    void createRenderer();
    void destroyRenderer();
    void render();
    void updateRenderer(const QSize& size, double pixelRatio, quint32 framebuffer);
    void setExternalDrawable(quint32 texture, const QSize& size);
    quint32 getFramebufferTextureId() const;
    void lock() const { mutex.lock(); }
    void unlock() const { mutex.unlock(); }

    bool hasRenderer() const;
    bool isRenderQueued() const { return renderQueued.load(); }

    // Held while a signal of the map runs the host's handlers. A handler may
    // destroy the map, but the engine code that sent the signal is still below
    // it and goes on with this object.
    class SignalScope {
    public:
        explicit SignalScope(MapPrivate& owner_) : owner(owner_) { ++owner.signalDepth; }
        ~SignalScope() { --owner.signalDepth; }
        SignalScope(const SignalScope&) = delete;
        SignalScope& operator=(const SignalScope&) = delete;

    private:
        MapPrivate& owner;
    };
    bool isInSignal() const { return signalDepth > 0; }
    // The map was destroyed inside one of its signals: the renderer goes at
    // once, the rest when the thread's event loop is back.
    void outliveMap();

    vdr::ViewInsets margins;
    std::unique_ptr<vdr::Map> map;

Q_SIGNALS:
    void needsRendering();

public Q_SLOTS:
    void requestRendering();

private:
    // Emits needsRendering when no request is outstanding.
    void queueRender();

    mutable std::recursive_mutex mutex;
    std::unique_ptr<RendererObserverProxy> rendererObserver;
    std::shared_ptr<vdr::UpdateParameters> updateParameters;
    std::unique_ptr<MapObserver> observer;
    std::unique_ptr<MapRenderer> renderer;
    std::unique_ptr<ResourceTransformActor> resourceTransform;
    std::uint8_t contextMode;
    double pixelRatio;
    QString localFontFamily;
    std::atomic<bool> renderQueued{false};
    int signalDepth = 0;
    vdr::TaggedScheduler threadPool;
};

}  // namespace QVeldra
