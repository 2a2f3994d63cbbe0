/*
 * Passes QML's completion call on to completeParameter, once layout, paint and the other initial
 * values are set.
 */
#include "declarative_layer_parameter.hpp"

#include "parameter_completion.hpp"

namespace QVeldra {

DeclarativeLayerParameter::DeclarativeLayerParameter(QObject* parent) : LayerParameter(parent) {}

DeclarativeLayerParameter::~DeclarativeLayerParameter() = default;

void DeclarativeLayerParameter::componentComplete() {
    completeParameter(*this, m_propertyOffset);
}

}  // namespace QVeldra
