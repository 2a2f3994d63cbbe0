/*
 * Passes QML's completion call on to completeParameter, so the work waits until the document's
 * initial property values are set.
 */
#include "declarative_filter_parameter.hpp"

#include "parameter_completion.hpp"

namespace QVeldra {

DeclarativeFilterParameter::DeclarativeFilterParameter(QObject* parent) : FilterParameter(parent) {}

DeclarativeFilterParameter::~DeclarativeFilterParameter() = default;

void DeclarativeFilterParameter::componentComplete() {
    completeParameter(*this, m_propertyOffset);
}

}  // namespace QVeldra
