/*
 * Stores a filter expression and signals when it really changes.
 */
#include <QVeldra/filter_parameter.hpp>

namespace QVeldra {

FilterParameter::FilterParameter(QObject* parent) : StyleParameter(parent) {}

FilterParameter::~FilterParameter() = default;

QVariantList FilterParameter::expression() const {
    return m_expression;
}

void FilterParameter::setExpression(const QVariantList& expression) {
    // An equal list returns before the store, so setting the same expression twice emits once.
    if (m_expression == expression) {
        return;
    }
    m_expression = expression;
    Q_EMIT expressionUpdated();
}

}  // namespace QVeldra
