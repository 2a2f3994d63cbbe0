/*
 * Collects changes to map items, style parameters and the view, and pushes them into the map when
 * the scene graph updates. Incoming changes are noted as dirty flags or as entries in a pending
 * queue, and the host is asked for a new frame. updateSceneGraph() then creates the node if
 * needed, pushes the view, applies the queue and renders, in that order. The queue is held back
 * while a style loads; the start of a load empties it and refills it from the host's items and the
 * listed parameters. A second table records positions in the queue, so that repeated updates
 * overwrite their earlier entry.
 */
#include <QVeldra/location_map_controller.hpp>

#include <QVeldra/image_parameter.hpp>
#include <QVeldra/location_item.hpp>
#include <QVeldra/location_map_host.hpp>
#include <QVeldra/map_item_features.hpp>
#include <QVeldra/source_parameter.hpp>
#include <QVeldra/style_parameter.hpp>
#include <QVeldra/texture_node_opengl.hpp>

#include <QCoreApplication>
#include <QDebug>
#include <QMargins>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QThread>

#include <cmath>
#include <exception>

namespace QVeldra {

namespace {

// Milliseconds; also the delay of the one extra frame asked for after a map has loaded.
constexpr int refreshInterval = 250;

// Unknown kinds are queued like shapes, so the feature builder reports them.
bool drawnKind(int kind) {
    return kind != LocationItem::NoKind && kind != LocationItem::QuickItem && kind != LocationItem::CustomItem;
}

bool shapeKind(int kind) {
    return kind == LocationItem::Rectangle || kind == LocationItem::Circle || kind == LocationItem::Polyline ||
           kind == LocationItem::Polygon;
}

}  // namespace

// The host is kept by reference and called from the timer and from map signals, so it must outlive
// this object. The timer is only set up here; updateSceneGraph() starts it.
LocationMapController::LocationMapController(LocationMapHost& host_, QObject* parent) : QObject(parent), host(host_) {
    refreshTimer_.setInterval(refreshInterval);
    connect(&refreshTimer_, &QTimer::timeout, this, [this] { host.nodeChanged(); });
}

LocationMapController::~LocationMapController() = default;

// Read when updateSceneGraph() creates the node, so a change after that waits for the next node.
void LocationMapController::setSettings(const Settings& settings) {
    settings_ = settings;
}

void LocationMapController::setMapItemsBefore(const QString& before) {
    mapItemsBefore_ = before;
}

// Entries added here get no key, so queueReplacing() never overwrites them and their order stands.
void LocationMapController::queue(StyleChanges changes) {
    for (auto& change : changes) {
        pendingChanges_.push_back(std::move(change));
    }
}

void LocationMapController::queue(std::unique_ptr<StyleChange> change) {
    pendingChanges_.push_back(std::move(change));
}

namespace {

// The line break ends the id, so the prefix for item "a" does not also match the keys of item
// "ab". An empty second part gives the prefix shared by the item's keys.
QString replaceableKey(const QString& featureId, const QString& what) {
    return featureId + QLatin1Char('\n') + what;
}

// Never a feature id: those are item names or addresses.
QString parameterKey(const StyleParameter* parameter) {
    return QStringLiteral("parameter ") + QString::number(quintptr(parameter), 16) + QLatin1Char('\n');
}

}  // namespace

// Keeps at most one replaceable change for a key, at the place of the first. With an addition at
// 0, a colour at 1 and a geometry at 2, a second colour overwrites 1 and the queue stays at three.
// Positions stay true because the queue only grows at the end or is emptied as a whole.
void LocationMapController::queueReplacing(const QString& key, std::unique_ptr<StyleChange> change) {
    const auto it = replaceable_.constFind(key);
    if (it != replaceable_.constEnd()) {
        pendingChanges_[std::size_t(*it)] = std::move(change);
        return;
    }
    // Taken before the push, so the size is the index the new entry will have.
    replaceable_.insert(key, qsizetype(pendingChanges_.size()));
    pendingChanges_.push_back(std::move(change));
}

// Drops the keys but leaves the changes queued. The next change under such a key goes to the end,
// behind the addition or removal the caller is about to queue.
void LocationMapController::forgetReplaceable(const QString& prefix) {
    replaceable_.removeIf([&](const auto& entry) { return entry.key().startsWith(prefix); });
}

// Both go together, or a key left behind would index an entry that no longer exists.
void LocationMapController::clearPending() {
    pendingChanges_.clear();
    replaceable_.clear();
}

void LocationMapController::markDirty(quint32 flags) {
    dirtyFlags_ |= flags;
    host.nodeChanged();
}

void LocationMapController::addMapItem(const LocationItem& item) {
    if (!drawnKind(item.kind())) {
        return;
    }
    // Without this, a property change made after the addition would overwrite an entry from before
    // it, and the addition, applied later, would win with its older values.
    forgetReplaceable(replaceableKey(featureIdForItem(item), QString()));
    queue(StyleChange::addFeature(featureFromItem(item), propertiesForItem(item), mapItemsBefore_));
    host.nodeChanged();
}

void LocationMapController::removeMapItem(const LocationItem& item) {
    if (!shapeKind(item.kind())) {
        return;
    }
    forgetReplaceable(replaceableKey(featureIdForItem(item), QString()));
    queue(StyleChange::removeFeature(featureFromItem(item)));
    host.nodeChanged();
}

void LocationMapController::queueProperties(const LocationItem& item, bool paintOnly) {
    const QString id = featureIdForItem(item);
    // Values are read from the item now, not when the queue is applied, so a later change needs
    // its own notification.
    for (const FeatureProperty& property : propertiesForItem(item)) {
        if (property.type == FeatureProperty::PaintProperty) {
            queueReplacing(replaceableKey(id, QStringLiteral("paint ") + property.name),
                           std::make_unique<StyleSetPaintProperties>(id, property.name, property.value));
        } else if (!paintOnly) {
            queueReplacing(replaceableKey(id, QStringLiteral("layout ") + property.name),
                           std::make_unique<StyleSetLayoutProperties>(id, property.name, property.value));
        }
    }
    host.nodeChanged();
}

void LocationMapController::itemPropertyChanged(const LocationItem& item) {
    queueProperties(item, false);
}

// Requeues paint only: visibility is a layout property and goes through itemPropertyChanged().
void LocationMapController::itemSubPropertyChanged(const LocationItem& item) {
    queueProperties(item, true);
}

void LocationMapController::itemGeometryChanged(const LocationItem& item) {
    // Applied, it replaces the item's source in place.
    queueReplacing(replaceableKey(featureIdForItem(item), QStringLiteral("geometry")),
                   std::make_unique<StyleAddSource>(featureFromItem(item)));
    host.nodeChanged();
}

void LocationMapController::itemUnsupportedPropertyChanged() {
    qWarning() << "Unsupported property for managed Map item";
}

void LocationMapController::changeViewportSize() {
    markDirty(DirtyViewport);
}

void LocationMapController::changeCameraData() {
    markDirty(DirtyCamera);
}

void LocationMapController::changeActiveMapType() {
    markDirty(DirtyMapType);
}

void LocationMapController::setVisibleArea(const QRectF& area) {
    // Clamped before the comparison, so a request that clamps to the area already in use costs no
    // frame.
    const QRectF clamped = host.clampVisibleArea(area);
    // QRectF compares fuzzily.
    if (clamped == visibleArea_) {
        return;
    }
    visibleArea_ = clamped;
    host.setProjectionVisibleArea(clamped);
    markDirty(DirtyVisibleArea);
}

void LocationMapController::addStyleParameter(StyleParameter* parameter) {
    if (!parameter || styleParameters_.contains(parameter)) {
        return;
    }
    styleParameters_.append(parameter);
    connect(parameter, &StyleParameter::updated, this, &LocationMapController::onStyleParameterUpdated);
    // Queued even while a style loads: a load that starts later queues every listed parameter again
    // in place of this, and one that has started already would otherwise never see it.
    queue(StyleChange::addParameter(parameter, mapItemsBefore_));
    host.nodeChanged();
}

void LocationMapController::onStyleParameterUpdated(StyleParameter* parameter) {
    if (!parameter) {
        return;
    }
    StyleChanges changes = StyleChange::addParameter(parameter, mapItemsBefore_);
    // A source or an image is replaced where it stands, whatever lies between; a layer or a
    // filter may depend on what lies between, so it queues again.
    if (changes.size() == 1 &&
        (qobject_cast<SourceParameter*>(parameter) != nullptr || qobject_cast<ImageParameter*>(parameter) != nullptr)) {
        // With the style id in the key, an update under a changed id does not overwrite the one
        // queued for the old id.
        queueReplacing(parameterKey(parameter) + parameter->styleId(), std::move(changes.front()));
    } else {
        queue(std::move(changes));
    }
    host.nodeChanged();
}

void LocationMapController::removeStyleParameter(StyleParameter* parameter) {
    if (!parameter) {
        return;
    }
    // Comes first, so that no later update of the parameter queues it again after its removal.
    disconnect(parameter, nullptr, this, nullptr);
    forgetReplaceable(parameterKey(parameter));
    // Also while a style loads: its load start may have queued this parameter's addition already.
    queue(StyleChange::removeParameter(parameter));
    host.nodeChanged();
    styleParameters_.removeOne(parameter);
}

void LocationMapController::clearStyleParameters() {
    // A copy, because removeStyleParameter() takes entries out of the member list during the loop.
    const QList<QPointer<StyleParameter>> listed = styleParameters_;
    for (const QPointer<StyleParameter>& parameter : listed) {
        if (parameter) {
            removeStyleParameter(parameter);
        }
    }
    // Entries whose parameter is gone have nothing left to remove from the style.
    styleParameters_.removeIf([](const QPointer<StyleParameter>& entry) { return entry.isNull(); });
}

QList<StyleParameter*> LocationMapController::styleParameters() const {
    QList<StyleParameter*> live;
    for (const QPointer<StyleParameter>& parameter : styleParameters_) {
        if (parameter) {
            live.append(parameter);
        }
    }
    return live;
}

void LocationMapController::onMapChanged(Map::MapChange change) {
    switch (change) {
        case Map::MapChangeWillStartLoadingMap:
            // From here applyPendingChanges() holds the queue until the style is ready or the load
            // fails. What was pending can go, because the additions queued below carry the present
            // state of the items and parameters.
            styleReady_ = false;
            clearPending();
            host.forEachMapItem([this](const LocationItem& item) {
                if (drawnKind(item.kind())) {
                    queue(StyleChange::addFeature(featureFromItem(item), propertiesForItem(item), mapItemsBefore_));
                }
            });
            // A parameter destroyed while listed is dropped here, never touched.
            styleParameters_.removeIf([](const QPointer<StyleParameter>& entry) { return entry.isNull(); });
            for (const QPointer<StyleParameter>& parameter : styleParameters_) {
                queue(StyleChange::addParameter(parameter, mapItemsBefore_));
            }
            break;
        case Map::MapChangeDidFinishLoadingMap:
            QTimer::singleShot(refreshInterval, this, [this] { host.nodeChanged(); });
            break;
        // A failed load also releases the queue; otherwise the changes would wait until another
        // load finished its style.
        case Map::MapChangeDidFailLoadingMap:
        case Map::MapChangeDidFinishLoadingStyle:
            styleReady_ = true;
            break;
        default:
            break;
    }
}

void LocationMapController::pushView(Map& map, bool nodeCreated) {
    if (nodeCreated || (dirtyFlags_ & DirtyMapType)) {
        const QVariantMap metadata = host.activeMapTypeMetadata();
        if (metadata.contains(QStringLiteral("url"))) {
            map.setStyleUrl(metadata.value(QStringLiteral("url")).toString());
        }
    }
    if (dirtyFlags_ & DirtyVisibleArea) {
        const QSize viewport = host.viewportSize();
        QMargins margins;
        // A viewport of 800 by 600 with a visible area of 600 by 500 at (100, 50) gives left 100,
        // top 50, right 800 - 600 - 100 = 100 and bottom 600 - 500 - 50 = 50. An empty area leaves
        // the margins at zero.
        if (visibleArea_.width() > 0 && visibleArea_.height() > 0) {
            // Whole pixels, cut toward zero.
            margins = QMargins(static_cast<int>(visibleArea_.x()), static_cast<int>(visibleArea_.y()),
                               static_cast<int>(viewport.width() - visibleArea_.width() - visibleArea_.x()),
                               static_cast<int>(viewport.height() - visibleArea_.height() - visibleArea_.y()));
        }
        map.setMargins(margins);
    }
    if (dirtyFlags_ & (DirtyCamera | DirtyVisibleArea)) {
        // The zoom passed on comes out one less than the host's: 10 gives log2(1024 * 256 / 512) =
        // 9.
        const LocationCamera camera = host.camera();
        // The host counts zoom in 256-pixel tiles, the map in 512-pixel ones.
        map.setZoom(std::log2(std::pow(2.0, camera.zoom) * 256.0 / 512.0));
        map.setBearing(camera.bearing);
        map.setPitch(camera.tilt);
        // An invalid centre (the default QGeoCoordinate) would make the map throw on the render thread.
        if (camera.center.isValid()) {
            map.setCoordinate({camera.center.latitude(), camera.center.longitude()});
        }
    }
    dirtyFlags_ = 0;
}

// Applies the queue in order and then empties it, refused and invalid entries included, so nothing
// is tried twice. Before the style is ready the queue stays as it is for a later frame.
void LocationMapController::applyPendingChanges(Map& map) {
    if (!styleReady_) {
        return;
    }
    for (const auto& change : pendingChanges_) {
        if (!change->isValid()) {
            continue;
        }
        // The style throws for what it refuses (a layer its source cannot feed); out of the scene
        // graph's update that would end the program, and the changes after it still belong to the map.
        try {
            change->apply(&map);
        } catch (const std::exception& error) {
            qWarning().noquote() << "Style change refused:" << error.what();
        }
    }
    clearPending();
}

// Returns the node to draw, or null when the viewport is empty or a node is needed and no OpenGL
// context is current. After a null return the next call that can build a node pushes the whole
// view again.
QSGNode* LocationMapController::updateSceneGraph(QSGNode* oldNode, QQuickWindow* window) {
    const QSize viewport = host.viewportSize();
    if (viewport.width() < 1 || viewport.height() < 1) {
        // The scene graph hands the node over; dropping it frees the map with it.
        std::unique_ptr<QSGNode> dropped(oldNode);
        return nullptr;
    }

    // The cast is unchecked: the node handed back must be one this method returned earlier.
    auto* node = static_cast<TextureNodeOpenGL*>(oldNode);
    const bool created = !node;
    if (created) {
        if (!QOpenGLContext::currentContext()) {
            qWarning() << "QOpenGLContext is NULL!";
            qWarning().noquote() << "You are running on QSG backend " + QQuickWindow::sceneGraphBackend();
            qWarning() << "The Veldra plugin works with both Desktop and ES 2.0+ OpenGL versions.";
            qWarning() << "Verify that your Qt is built with OpenGL, and what kind of OpenGL.";
            qWarning() << "To force using a specific OpenGL version, check QSurfaceFormat::setRenderableType and "
                          "QSurfaceFormat::setDefaultFormat";
            return nullptr;
        }
        // The scene graph owns the node from here on.
        node = std::make_unique<TextureNodeOpenGL>(settings_, viewport, window->devicePixelRatio()).release();
        Map* map = node->map();
        connect(map, &Map::needsRendering, this, [this] { host.nodeChanged(); });
        map->setConnectionEstablished();
        // Connected before pushView() sets the style URL, so the start of that first load is seen
        // and queues the items and parameters.
        connect(map, &Map::mapChanged, this, &LocationMapController::onMapChanged);
        dirtyFlags_ = DirtyAll;
    }
    Map& map = *node->map();

    // Copied because pushView() clears the flags, and the resize below still needs them.
    const quint32 dirty = dirtyFlags_;
    pushView(map, created);
    if (dirty & DirtyViewport) {
        node->resize(viewport, window->devicePixelRatio(), window);
    }
    applyPendingChanges(map);
    node->render(window);

    // Found out once per controller. Where the scene graph renders on the application's own
    // thread, the two threads are the same and the timer is left alone.
    if (!threadChecked) {
        auto* context = static_cast<QOpenGLContext*>(
            window->rendererInterface()->getResource(window, QSGRendererInterface::OpenGLContextResource));
        renderThreadDiffers = context && context->thread() != QCoreApplication::instance()->thread();
        threadChecked = true;
    }
    // A QTimer may only be started or stopped from its own thread, hence the queued call.
    if (renderThreadDiffers) {
        // The timer lives on the GUI thread; while the map loads it asks for a frame every 250 ms.
        QMetaObject::invokeMethod(&refreshTimer_, map.isFullyLoaded() ? "stop" : "start", Qt::QueuedConnection);
    }

    return node;
}

}  // namespace QVeldra
