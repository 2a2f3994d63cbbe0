/*
 * Passes QML's completion call on to completeParameter, when the initial values of styleId and
 * source are in place.
 */
#include "declarative_image_parameter.hpp"

#include "parameter_completion.hpp"

namespace QVeldra {

DeclarativeImageParameter::DeclarativeImageParameter(QObject* parent) : ImageParameter(parent) {}

DeclarativeImageParameter::~DeclarativeImageParameter() = default;

void DeclarativeImageParameter::componentComplete() {
    completeParameter(*this, m_propertyOffset);
}

}  // namespace QVeldra
