/*
 * Finds the map controller behind a QML object and hands it to a caller's function, at once or
 * when the map item signals readiness. Resolvers registered at run time sit in one process-wide
 * list under a mutex, and a lookup takes the first that claims the object. When the map is late,
 * binding looks the item up twice: once to see its state and again when the signal arrives.
 */
#include <QVeldra/location_map_binding.hpp>

#include <QMetaMethod>
#include <QMutex>
#include <QObject>
#include <QVariant>

#include <memory>
#include <vector>

namespace QVeldra {

namespace {

struct Resolvers {
    QMutex mutex;
    std::vector<LocationMapResolver> list;
};

// Built on first use, so a resolver may be registered during the static initialisation of another
// source file.
Resolvers& resolvers() {
    static Resolvers instance;
    return instance;
}

// Carries the map item's ready signal, whatever its arguments, to a binding call.
class MapReadyRelay : public QObject {
    Q_OBJECT

public:
    MapReadyRelay(QObject* mapItem, QObject* context, std::function<void(LocationMapController*)> bind_)
        : QObject(context), item(mapItem), bind(std::move(bind_)) {}

public Q_SLOTS:
    // Looks the item up anew on each signal, since it had no map at connect time. A signal that
    // finds no controller does nothing, and a later one can still bind.
    void fire() {
        const LocationMapLookup lookup = lookUpLocationMap(item);
        if (lookup.controller) {
            bind(lookup.controller);
        }
    }

private:
    QObject* item;
    std::function<void(LocationMapController*)> bind;
};

QMetaMethod mapReadySignal(const QObject* object) {
    const QMetaObject* meta = object->metaObject();
    // Starts at 0 rather than methodOffset(), so signals inherited from base classes are found
    // too.
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal && method.name() == "mapReadyChanged") {
            return method;
        }
    }
    return {};
}

}  // namespace

void addLocationMapResolver(LocationMapResolver resolver) {
    Resolvers& all = resolvers();
    QMutexLocker lock(&all.mutex);
    all.list.push_back(std::move(resolver));
}

// The lock is held while resolvers run, so a resolver must not call this function or
// addLocationMapResolver(): QMutex is not recursive.
LocationMapLookup lookUpLocationMap(QObject* object) {
    if (!object) {
        return {};
    }
    Resolvers& all = resolvers();
    QMutexLocker lock(&all.mutex);
    for (const LocationMapResolver& resolver : all.list) {
        const LocationMapLookup lookup = resolver(object);
        if (lookup.isMapItem) {
            return lookup;
        }
    }
    return {};
}

QObject* findLocationMapItem(QObject* attachee) {
    if (!attachee) {
        return nullptr;
    }
    QObject* candidate = attachee;
    // QML's MapView keeps its map item in "map"; its class name carries a suffix of the QML engine.
    if (QByteArray(attachee->metaObject()->className()).startsWith("MapView")) {
        candidate = attachee->property("map").value<QObject*>();
    }
    return lookUpLocationMap(candidate).isMapItem ? candidate : nullptr;
}

void bindWhenLocationMapReady(QObject* mapItem, QObject* context,
                              const std::function<void(LocationMapController*)>& bind) {
    const LocationMapLookup lookup = lookUpLocationMap(mapItem);
    if (!lookup.isMapItem) {
        return;
    }
    if (lookup.hasMap) {
        if (lookup.controller) {
            bind(lookup.controller);
        }
        return;
    }
    const QMetaMethod ready = mapReadySignal(mapItem);
    if (!ready.isValid()) {
        return;
    }
    // The context owns the relay, so the binding ends with it.
    auto* relay = std::make_unique<MapReadyRelay>(mapItem, context, bind).release();
    // The signal is known only as a QMetaMethod, which connect() pairs only with another
    // QMetaMethod.
    QObject::connect(mapItem, ready, relay, relay->metaObject()->method(relay->metaObject()->indexOfSlot("fire()")));
}

}  // namespace QVeldra

#include "location_map_binding.moc"
