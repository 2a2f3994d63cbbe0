#include "veldra_style_attached.hpp"

#include "declarative_style.hpp"

#include <QQuickItem>

VeldraStyleAttached::VeldraStyleAttached(QObject* parent) : QObject(parent) {}

VeldraStyleAttached::~VeldraStyleAttached() = default;

void VeldraStyleAttached::setStyle(QVeldra::DeclarativeStyle* style) {
    style_ = style;
    Q_EMIT styleChanged(style);
    if (style == nullptr) {
        return;
    }
    if (qobject_cast<QQuickItem*>(parent()) == nullptr) {
        qWarning("Not a QQuickItem!");
        return;
    }
    // Only a map item of the Qt Location integration can take a style; this build has none.
    qWarning("Map object not found!");
}
