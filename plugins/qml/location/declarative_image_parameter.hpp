/*
 * Exposes an image parameter to QML and takes part in its two-step creation through
 * QQmlParserStatus. Only source has a change signal; bindings do not follow styleId.
 */
#pragma once

#include <QVeldra/image_parameter.hpp>

#include <QQmlParserStatus>
#include <QString>

namespace QVeldra {

// QML "ImageParameter": a style image read from its source path.
class DeclarativeImageParameter : public ImageParameter, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_CLASSINFO("QML.Element", "ImageParameter")
    Q_CLASSINFO("QML.AddedInVersion", "768")
    Q_PROPERTY(QString styleId READ styleId WRITE setStyleId)
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceUpdated)

public:
    explicit DeclarativeImageParameter(QObject* parent = nullptr);
    ~DeclarativeImageParameter() override;

protected:
    // Empty because the properties are not set yet; componentComplete does the work.
    void classBegin() override {}
    void componentComplete() override;
};

}  // namespace QVeldra
