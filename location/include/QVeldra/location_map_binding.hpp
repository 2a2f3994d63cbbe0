#pragma once

#include <QVeldra/location_export.hpp>

#include <functional>

class QObject;

namespace QVeldra {

class LocationMapController;

// What a style binding learns of an object of the host's location module.
struct Q_VELDRA_LOCATION_EXPORT LocationMapLookup {
    // The object is a host map item.
    bool isMapItem{false};
    // The item has made its map already.
    bool hasMap{false};
    // Its map when the map is ours; another provider's map has none.
    LocationMapController* controller{nullptr};
};

// Tells host map items apart; the adapters register one at load, tests a fake.
using LocationMapResolver = std::function<LocationMapLookup(QObject* object)>;
Q_VELDRA_LOCATION_EXPORT void addLocationMapResolver(LocationMapResolver resolver);
Q_VELDRA_LOCATION_EXPORT LocationMapLookup lookUpLocationMap(QObject* object);

// The map item an attached style names: the "map" of a MapView, else the
// attachee itself when it is a map item; null otherwise.
Q_VELDRA_LOCATION_EXPORT QObject* findLocationMapItem(QObject* attachee);

// Calls `bind` with the item's controller at once when the item has its map,
// otherwise every time the item reports its map ready, for as long as
// `context` lives. A map of another provider binds nothing.
Q_VELDRA_LOCATION_EXPORT void bindWhenLocationMapReady(QObject* mapItem, QObject* context,
                                                       const std::function<void(LocationMapController*)>& bind);

}  // namespace QVeldra
