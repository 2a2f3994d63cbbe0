#pragma once

#include <QVeldra/style_parameter.hpp>

#include <QVariantList>

namespace QVeldra {

// A filter expression for the layer named by the style id.
class Q_VELDRA_EXPORT FilterParameter : public StyleParameter {
    Q_OBJECT

public:
    explicit FilterParameter(QObject* parent = nullptr);
    ~FilterParameter() override;

    QVariantList expression() const;
    void setExpression(const QVariantList& expression);

Q_SIGNALS:
    void expressionUpdated();

protected:
    QVariantList m_expression;
};

}  // namespace QVeldra
