#include "map_p.hpp"

#include "call_message.hpp"
#include "conversion.hpp"
#include "map_observer_p.hpp"
#include "map_renderer.hpp"
#include "renderer_observer_proxy.hpp"

#include <vdr/actor/scheduler.hpp>
#include <vdr/map/map.hpp>
#include <vdr/renderer/update_parameters.hpp>
#include <vdr/storage/client_options.hpp>
#include <vdr/storage/resource_transform.hpp>
#include <vdr/storage/storage_options.hpp>
#include <vdr/storage/tile_server_options.hpp>
#include <vdr/util/unique_id.hpp>

#include <QDebug>
#include <QMetaType>
#include <QUrl>

#include <cmath>

namespace QVeldra {

// Ends one request's rewrite exactly once. A request may outlive its map on
// the shared network source; a rewrite that never ran (its map, or its
// message, is gone) ends with the URL as it was, so that it never waits for ever.
class TransformCompletion {
public:
    TransformCompletion(std::string url_, vdr::ResourceTransform::FinishedCallback finished_)
        : url(std::move(url_)), finished(std::move(finished_)) {}
    ~TransformCompletion() {
        if (finished) {
            finished(url);
        }
    }
    TransformCompletion(const TransformCompletion&) = delete;
    TransformCompletion& operator=(const TransformCompletion&) = delete;

    const std::string& original() const { return url; }
    void finish(const std::string& rewritten) {
        auto callback = std::move(finished);
        finished = nullptr;
        callback(rewritten);
    }

private:
    std::string url;
    vdr::ResourceTransform::FinishedCallback finished;
};

// Runs the user's URL rewrite on the map thread; network threads only post to it.
class ResourceTransformActor {
public:
    using Function = Settings::ResourceTransformFunction;

    ResourceTransformActor(vdr::Scheduler& scheduler, Function function_)
        : mailbox(vdr::makeActorMailbox(scheduler)), function(std::move(function_)) {}
    ~ResourceTransformActor() { mailbox->close(); }

    std::weak_ptr<vdr::ActorMailbox> weakMailbox() const { return mailbox; }

    // A transform that throws must still end its request, or the resource
    // (and a still image waiting for it) would wait forever: it gets no URL
    // and fails.
    void transform(TransformCompletion& completion) {
        const std::string& url = completion.original();
        std::string rewritten;
        try {
            rewritten = function(url);
        } catch (const std::exception& e) {
            qWarning() << "Resource transform failed for" << withoutSecrets(url) << ":" << e.what();
        } catch (...) {
            qWarning() << "Resource transform failed for" << withoutSecrets(url);
        }
        completion.finish(rewritten);
    }

private:
    // URLs carry API keys in their query (and passwords in their user info):
    // the log names the resource without them.
    static QString withoutSecrets(const std::string& url) {
        return QUrl(QString::fromStdString(url))
            .adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)
            .toString();
    }

    std::shared_ptr<vdr::ActorMailbox> mailbox;
    Function function;
};

namespace {

// Shaders and buffers are built for the ratio: one that is not a positive
// number would give shaders that do not compile.
double usablePixelRatio(double ratio) {
    if (std::isfinite(ratio) && ratio > 0) {
        return ratio;
    }
    qWarning() << "Pixel ratio must be a positive number, not" << ratio << "; the map draws at 1";
    return 1.0;
}

}  // namespace

MapPrivate::MapPrivate(Map* mapObject, const Settings& settings, const QSize& size, double pixelRatio_)
    : QObject(mapObject),
      contextMode(static_cast<std::uint8_t>(settings.contextMode())),
      pixelRatio(usablePixelRatio(pixelRatio_)),
      localFontFamily(settings.localFontFamily()),
      threadPool{vdr::util::nextUniqueId(), vdr::Scheduler::background()} {
    observer = std::make_unique<MapObserver>(this);

    qRegisterMetaType<Map::MapChange>("Map::MapChange");
    qRegisterMetaType<Map::MapChange>("QVeldra::Map::MapChange");
    qRegisterMetaType<Map::MapLoadingFailure>("QVeldra::Map::MapLoadingFailure");
    connect(observer.get(), &MapObserver::mapChanged, mapObject, &Map::mapChanged);
    connect(observer.get(), &MapObserver::mapLoadingFailed, mapObject, &Map::mapLoadingFailed);
    connect(observer.get(), &MapObserver::copyrightsChanged, mapObject, &Map::copyrightsChanged);

    auto storage = vdr::StorageOptions::Default();
    if (settings.customTileServerOptions()) {
        storage.withApiKey(settings.apiKey().toStdString());
        storage.withAssetPath(settings.assetPath().toStdString());
        storage.withTileServerOptions(settings.tileServerOptions());
    } else {
        storage.withAssetPath(settings.assetPath().toStdString());
    }
    storage.withCachePath(settings.cacheDatabasePath().toStdString());
    storage.withMaximumCacheSize(static_cast<std::uint64_t>(settings.cacheDatabaseMaximumSize()));

    vdr::ClientOptions client;
    client.withName(settings.clientName().toStdString());
    client.withVersion(settings.clientVersion().toStdString());

    vdr::MapOptions options;
    options.withSize(sizeToEngine(size))
        .withPixelRatio(static_cast<float>(pixelRatio))
        .withMapMode(static_cast<vdr::MapMode>(settings.mapMode()))
        .withConstrainMode(static_cast<vdr::ConstrainMode>(settings.constrainMode()))
        .withViewportMode(static_cast<vdr::ViewportMode>(settings.viewportMode()));

    vdr::ActionJournalOptions journal;
    journal.enabled = false;

    map = std::make_unique<vdr::Map>(*this, *observer, std::move(options), storage, client, journal);

    if (const auto function = settings.resourceTransform()) {
        resourceTransform = std::make_unique<ResourceTransformActor>(*vdr::Scheduler::current(true), function);
        std::weak_ptr<vdr::ActorMailbox> weak = resourceTransform->weakMailbox();
        ResourceTransformActor* actor = resourceTransform.get();
        vdr::ResourceTransform transform([weak, actor](vdr::Resource::Kind, const std::string& url,
                                                       vdr::ResourceTransform::FinishedCallback finished) {
            auto completion = std::make_shared<TransformCompletion>(url, std::move(finished));
            if (auto mailbox = weak.lock()) {
                mailbox->push(makeCallMessage([actor, completion] { actor->transform(*completion); }));
            }
        });
        // On this map alone: the network source is shared by every map of the process.
        map->setResourceTransform(std::move(transform));
    }

    connect(this, &MapPrivate::needsRendering, mapObject, &Map::needsRendering, Qt::QueuedConnection);
}

MapPrivate::~MapPrivate() {
    // Reverse of the members, spelled out: the engine map goes last.
    resourceTransform.reset();
    renderer.reset();
    observer.reset();
    updateParameters.reset();
    rendererObserver.reset();
    map.reset();
}

void MapPrivate::outliveMap() {
    // The renderer's GL objects go now, in the context the host has current
    // as it destroys the map, as they would without the detour.
    destroyRenderer();
    setParent(nullptr);
    deleteLater();
}

void MapPrivate::setObserver(vdr::RendererObserver& engineObserver) {
    auto proxy = std::make_unique<RendererObserverProxy>(*vdr::Scheduler::current(true), engineObserver);
    std::lock_guard lock(mutex);
    if (renderer) {
        renderer->setObserver(proxy.get());
    }
    // The old proxy goes only after the renderer holds the new one.
    rendererObserver = std::move(proxy);
}

void MapPrivate::update(std::shared_ptr<vdr::UpdateParameters> parameters) {
    std::lock_guard lock(mutex);
    // The latest snapshot stays: a renderer made later (the map's item moved to another window)
    // has nothing to draw until the map changes again.
    updateParameters = std::move(parameters);
    if (renderer) {
        renderer->updateParameters(updateParameters);
        queueRender();
    }
}

void MapPrivate::queueRender() {
    if (!renderQueued.exchange(true)) {
        Q_EMIT needsRendering();
    }
}

void MapPrivate::requestRendering() {
    queueRender();
}

void MapPrivate::createRenderer() {
    std::lock_guard lock(mutex);
    if (renderer) {
        return;
    }
    renderer = std::make_unique<MapRenderer>(pixelRatio, contextMode, localFontFamily);
    connect(renderer.get(), &MapRenderer::needsRendering, this, &MapPrivate::requestRendering);
    renderer->setObserver(rendererObserver.get());
    if (map) {
        const auto options = map->getMapOptions();
        const auto size = options.size();
        renderer->updateRenderer(QSize(int(size.width), int(size.height)), options.pixelRatio(), 0);
    }
    if (updateParameters) {
        renderer->updateParameters(updateParameters);
        queueRender();
    }
}

void MapPrivate::destroyRenderer() {
    std::lock_guard lock(mutex);
    renderer.reset();
}

void MapPrivate::render() {
    std::lock_guard lock(mutex);
    if (!renderer) {
        return;
    }
    renderQueued.store(false);
    renderer->render();
}

void MapPrivate::updateRenderer(const QSize& size, double ratio, quint32 framebuffer) {
    std::lock_guard lock(mutex);
    if (renderer) {
        renderer->updateRenderer(size, ratio, framebuffer);
    }
}

void MapPrivate::setExternalDrawable(quint32 texture, const QSize& size) {
    std::lock_guard lock(mutex);
    if (renderer) {
        renderer->setOpenGLRenderTarget(texture, size);
    }
}

quint32 MapPrivate::getFramebufferTextureId() const {
    std::lock_guard lock(mutex);
    return renderer ? renderer->colorTextureId() : 0;
}

bool MapPrivate::hasRenderer() const {
    std::lock_guard lock(mutex);
    return renderer != nullptr;
}

}  // namespace QVeldra
