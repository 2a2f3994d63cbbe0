/*
 * Completes a source parameter after QML has set it up, and turns a "data" value written as a
 * script object into JSON text; other properties are left to the base class.
 */
#include "declarative_source_parameter.hpp"

#include "parameter_completion.hpp"

#include <QJSValue>
#include <QJsonDocument>
#include <QMetaType>

#include <cstring>

namespace QVeldra {

DeclarativeSourceParameter::DeclarativeSourceParameter(QObject* parent) : SourceParameter(parent) {}

DeclarativeSourceParameter::~DeclarativeSourceParameter() = default;

QVariant DeclarativeSourceParameter::parsedProperty(const char* propertyName) const {
    if (hasProperty(propertyName) && std::strcmp(propertyName, "data") == 0) {
        const QVariant value = property(propertyName);
        // Built-in types (text above all) pass through; a script object or array does not.
        if (value.metaType().id() >= QMetaType::User) {
            // An object such as { a: 1 } arrives wrapped in a QJSValue, which QJsonDocument cannot
            // write; toVariant first makes a plain map of it.
            const QVariant plain = value.value<QJSValue>().toVariant();
            return QJsonDocument::fromVariant(plain).toJson(QJsonDocument::Indented);
        }
    }
    return SourceParameter::parsedProperty(propertyName);
}

void DeclarativeSourceParameter::componentComplete() {
    completeParameter(*this, m_propertyOffset);
}

}  // namespace QVeldra
