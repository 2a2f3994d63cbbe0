/*
 * Wires the change signals of a parameter's properties to one slot through its meta-object, then
 * marks and announces it ready.
 */
#include "parameter_completion.hpp"

#include <QVeldra/style_parameter.hpp>

#include <QMetaMethod>
#include <QMetaProperty>

namespace QVeldra {

void completeParameter(StyleParameter& parameter, int propertyOffset) {
    const QMetaObject* meta = parameter.metaObject();
    const QMetaMethod notify = meta->method(meta->indexOfSlot("updateNotify()"));
    for (int i = propertyOffset; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.hasNotifySignal()) {
            QObject::connect(&parameter, property.notifySignal(), &parameter, notify);
        }
    }
    // Marked first, so a slot run by ready() already finds the parameter ready.
    parameter.setReady(true);
    Q_EMIT parameter.ready(&parameter);
}

}  // namespace QVeldra
