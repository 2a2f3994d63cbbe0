/*
 * Stores and announces the style, then finds the map item from the attachee and binds the style to
 * it.
 */
#include "veldra_style_attached.hpp"

#include "declarative_style.hpp"

#include <QVeldra/location_map_binding.hpp>

#include <QQuickItem>

VeldraStyleAttached::VeldraStyleAttached(QObject* parent) : QObject(parent) {}

VeldraStyleAttached::~VeldraStyleAttached() = default;

void VeldraStyleAttached::setStyle(QVeldra::DeclarativeStyle* style) {
    // Stored and announced before the checks, so the property keeps its value even when no binding
    // follows.
    style_ = style;
    Q_EMIT styleChanged(style);
    if (style == nullptr) {
        return;
    }
    if (qobject_cast<QQuickItem*>(parent()) == nullptr) {
        qWarning("Not a QQuickItem!");
        return;
    }
    QObject* mapItem = QVeldra::findLocationMapItem(parent());
    if (mapItem == nullptr) {
        qWarning("Map object not found!");
        return;
    }
    style->bindTo(mapItem);
}
