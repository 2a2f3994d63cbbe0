#pragma once

#include <QVeldra/layer_parameter.hpp>

#include <QJsonObject>
#include <QQmlParserStatus>
#include <QString>

namespace QVeldra {

// QML "LayerParameter": a style layer; further layer keys are declared in camel case by the document.
class DeclarativeLayerParameter : public LayerParameter, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_CLASSINFO("QML.Element", "LayerParameter")
    Q_CLASSINFO("QML.AddedInVersion", "768")
    Q_PROPERTY(QString styleId READ styleId WRITE setStyleId)
    Q_PROPERTY(QString type READ type WRITE setType)
    Q_PROPERTY(QJsonObject layout READ layout WRITE setLayout NOTIFY layoutUpdated)
    Q_PROPERTY(QJsonObject paint READ paint WRITE setPaint NOTIFY paintUpdated)

public:
    explicit DeclarativeLayerParameter(QObject* parent = nullptr);
    ~DeclarativeLayerParameter() override;

protected:
    void classBegin() override {}
    void componentComplete() override;
};

}  // namespace QVeldra
