/*
 * Collects style parameters and passes them to a map once both are ready. Parameters may come
 * before or after the map: until bindTo delivers one they wait in the list, and afterwards
 * addParameter also passes them straight on.
 */
#include "declarative_style.hpp"

#include <QVeldra/location_map_binding.hpp>
#include <QVeldra/location_map_controller.hpp>
#include <QVeldra/style_parameter.hpp>

namespace QVeldra {

DeclarativeStyle::DeclarativeStyle(QQuickItem* parent) : QQuickItem(parent) {}

DeclarativeStyle::~DeclarativeStyle() = default;

void DeclarativeStyle::addParameter(StyleParameter* parameter) {
    if (parameter == nullptr) {
        return;
    }
    if (!parameter->isReady()) {
        // This method is itself the slot, so the parameter comes back here when it is ready.
        connect(parameter, &StyleParameter::ready, this, &DeclarativeStyle::addParameter);
        return;
    }
    // Ends the wait set up above, so a later ready signal does not add it again.
    disconnect(parameter, nullptr, this, nullptr);
    // Entries whose object has been deleted read as null and are swept out here.
    parameters.removeAll(nullptr);
    if (parameters.contains(parameter)) {
        return;
    }
    parameter->setParent(this);
    parameters.append(parameter);
    if (geoMap) {
        geoMap->addStyleParameter(parameter);
    }
}

void DeclarativeStyle::removeParameter(StyleParameter* parameter) {
    const qsizetype index = parameters.indexOf(parameter);
    // A null argument could match a deleted entry, so the index alone is not enough.
    if (parameter == nullptr || index < 0) {
        return;
    }
    if (geoMap) {
        geoMap->removeStyleParameter(parameter);
    }
    parameters.removeAt(index);
}

void DeclarativeStyle::clearParameters() {
    if (geoMap) {
        geoMap->clearStyleParameters();
    }
    parameters.clear();
}

void DeclarativeStyle::bindTo(QObject* mapItem) {
    bindWhenLocationMapReady(mapItem, this, [this](LocationMapController* map) {
        geoMap = map;
        // Hands over what was collected before the map came, in the order added.
        for (const QPointer<StyleParameter>& parameter : parameters) {
            if (parameter) {
                map->addStyleParameter(parameter);
            }
        }
    });
}

void DeclarativeStyle::componentComplete() {
    for (QObject* child : children()) {
        if (auto* parameter = qobject_cast<StyleParameter*>(child)) {
            addParameter(parameter);
        }
    }
    // An item's visual children can differ from its QObject children, so both lists are searched;
    // addParameter ignores one found twice.
    for (QQuickItem* child : childItems()) {
        if (auto* parameter = qobject_cast<StyleParameter*>(child)) {
            addParameter(parameter);
        }
    }
    QQuickItem::componentComplete();
}

}  // namespace QVeldra
