/*
 * Imitates a map item whose map appears and disappears on demand, so that code looking up a
 * controller can be tested without a real map. The registered resolver reads hasMap and controller
 * at each lookup, and makeMap and dropMap change them.
 */
#pragma once

#include <QVeldra/location_map_binding.hpp>
#include <QVeldra/location_map_controller.hpp>
#include <QVeldra/location_map_host.hpp>

#include <QQuickItem>

#include <memory>

// A host map item: makes its map when told to, of our provider or of another.
class FakeMapItem : public QQuickItem, public QVeldra::LocationMapHost {
    Q_OBJECT

public:
    enum MapKind { Ours, Foreign };

    // State is set before the signal, so a slot that looks the map up at once finds it. A Foreign
    // map on a fresh item leaves controller null while hasMap is true.
    void makeMap(MapKind kind = Ours) {
        hasMap = true;
        if (kind == Ours) {
            controller = std::make_unique<QVeldra::LocationMapController>(*this);
        }
        Q_EMIT mapReadyChanged(true);
    }
    void dropMap() {
        hasMap = false;
        controller.reset();
    }

    // Registers, once per process, the lookup that knows this type.
    static void registerResolver() {
        // The static's initialiser runs once, so repeated calls add no second resolver.
        static const bool registered = [] {
            QVeldra::addLocationMapResolver([](QObject* object) {
                QVeldra::LocationMapLookup lookup;
                // Objects of other types get the default lookup.
                if (auto* item = qobject_cast<FakeMapItem*>(object)) {
                    lookup.isMapItem = true;
                    lookup.hasMap = item->hasMap;
                    lookup.controller = item->controller.get();
                }
                return lookup;
            });
            return true;
        }();
        (void)registered;
    }

    bool hasMap = false;
    std::unique_ptr<QVeldra::LocationMapController> controller;

    QSize viewportSize() const override { return {}; }
    QVeldra::LocationCamera camera() const override { return {}; }
    QVariantMap activeMapTypeMetadata() const override { return {}; }
    void forEachMapItem(const std::function<void(const QVeldra::LocationItem&)>&) const override {}
    QRectF clampVisibleArea(const QRectF& area) const override { return area; }
    void setProjectionVisibleArea(const QRectF&) override {}
    void nodeChanged() override {}

Q_SIGNALS:
    void mapReadyChanged(bool ready);
};

// Named as QML names its MapView types; holds the map item in "map".
class MapViewStandIn : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QObject* map READ map CONSTANT)

public:
    // Sets only the visual parent, not the QObject owner, so the member is not deleted twice.
    MapViewStandIn() { item.setParentItem(this); }
    QObject* map() { return &item; }
    FakeMapItem item;
};
