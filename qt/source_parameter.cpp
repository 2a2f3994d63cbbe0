/*
 * Stores a source's type, which is fixed once set: setType ignores calls after a non-empty type is
 * stored.
 */
#include <QVeldra/source_parameter.hpp>

namespace QVeldra {

SourceParameter::SourceParameter(QObject* parent) : StyleParameter(parent) {}

SourceParameter::~SourceParameter() = default;

QString SourceParameter::type() const {
    return m_type;
}

void SourceParameter::setType(const QString& type) {
    if (m_type.isEmpty()) {
        m_type = type;
    }
}

}  // namespace QVeldra
