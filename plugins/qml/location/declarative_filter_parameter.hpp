/*
 * Exposes a filter parameter to QML, whose engine calls classBegin before setting properties and
 * componentComplete afterwards. Only expression has a change signal, so bindings are not told when
 * styleId changes.
 */
#pragma once

#include <QVeldra/filter_parameter.hpp>

#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>

namespace QVeldra {

// QML "FilterParameter": a filter expression for the layer of its style id.
class DeclarativeFilterParameter : public FilterParameter, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_CLASSINFO("QML.Element", "FilterParameter")
    Q_CLASSINFO("QML.AddedInVersion", "768")
    Q_PROPERTY(QString styleId READ styleId WRITE setStyleId)
    Q_PROPERTY(QVariantList expression READ expression WRITE setExpression NOTIFY expressionUpdated)

public:
    explicit DeclarativeFilterParameter(QObject* parent = nullptr);
    ~DeclarativeFilterParameter() override;

protected:
    // Nothing can be done yet, as no property has its value.
    void classBegin() override {}
    void componentComplete() override;
};

}  // namespace QVeldra
