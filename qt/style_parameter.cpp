/*
 * Gives style objects generic access to their settings, which subclasses declare as Qt properties.
 * Reading, comparing and writing all go through the meta-object, and updated() tells listeners
 * that something may have changed.
 */
#include <QVeldra/style_parameter.hpp>

#include <QByteArray>
#include <QMetaProperty>

#include <cstring>

namespace QVeldra {

// Counts the properties up to and including this class, so toVariantMap() starts at the first one
// a subclass declares.
StyleParameter::StyleParameter(QObject* parent)
    : QObject(parent), m_propertyOffset(StyleParameter::staticMetaObject.propertyCount()) {}

StyleParameter::~StyleParameter() = default;

bool StyleParameter::operator==(const StyleParameter& other) const {
    return toVariantMap() == other.toVariantMap();
}

QString StyleParameter::styleId() const {
    return m_styleId;
}

// The id can be set once: a call after a non-empty id is ignored.
void StyleParameter::setStyleId(const QString& id) {
    if (m_styleId.isEmpty()) {
        m_styleId = id;
    }
}

QVariantMap StyleParameter::toVariantMap() const {
    QVariantMap result;
    const QMetaObject* meta = metaObject();
    for (int i = m_propertyOffset; i < meta->propertyCount(); ++i) {
        const char* name = meta->property(i).name();
        result.insert(QString::fromLatin1(name), property(name));
    }
    return result;
}

QVariant StyleParameter::parsedProperty(const char* propertyName) const {
    return property(propertyName);
}

bool StyleParameter::hasProperty(const char* propertyName) const {
    if (metaObject()->indexOfProperty(propertyName) >= 0) {
        return true;
    }
    const QByteArray name(propertyName);
    return dynamicPropertyNames().contains(name);
}

// The signal goes out even when the name is unknown or the write fails.
void StyleParameter::updateProperty(const char* propertyName, const QVariant& value) {
    const QMetaObject* meta = metaObject();
    const int index = meta->indexOfProperty(propertyName);
    if (index >= 0) {
        meta->property(index).write(this, value);
    }
    Q_EMIT updated(this);
}

void StyleParameter::updateNotify() {
    Q_EMIT updated(this);
}

}  // namespace QVeldra
