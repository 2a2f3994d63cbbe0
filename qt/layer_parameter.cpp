/*
 * Holds a layer's type and its layout and paint objects, and signals edits to the two objects.
 * Replacing a whole object is silent when nothing differs, while the single-key setters skip that
 * comparison.
 */
#include <QVeldra/layer_parameter.hpp>

#include <QJsonValue>

namespace QVeldra {

LayerParameter::LayerParameter(QObject* parent) : StyleParameter(parent) {}

LayerParameter::~LayerParameter() = default;

QString LayerParameter::type() const {
    return m_type;
}

void LayerParameter::setType(const QString& type) {
    // Setting "line" and then "fill" leaves "line"; an empty string leaves the type open.
    if (m_type.isEmpty()) {
        m_type = type;
    }
}

QJsonObject LayerParameter::layout() const {
    return m_layout;
}

void LayerParameter::setLayout(const QJsonObject& layout) {
    if (m_layout == layout) {
        return;
    }
    m_layout = layout;
    Q_EMIT layoutUpdated();
}

QJsonObject LayerParameter::paint() const {
    return m_paint;
}

void LayerParameter::setPaint(const QJsonObject& paint) {
    if (m_paint == paint) {
        return;
    }
    m_paint = paint;
    Q_EMIT paintUpdated();
}

void LayerParameter::setLayoutProperty(const QString& key, const QVariant& value) {
    // Inserts a missing key or overwrites an existing one; the other keys stay.
    m_layout[key] = value.toJsonValue();
    Q_EMIT layoutUpdated();
}

void LayerParameter::setPaintProperty(const QString& key, const QVariant& value) {
    m_paint[key] = value.toJsonValue();
    Q_EMIT paintUpdated();
}

}  // namespace QVeldra
