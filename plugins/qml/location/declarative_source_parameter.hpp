#pragma once

#include <QVeldra/source_parameter.hpp>

#include <QQmlParserStatus>
#include <QString>
#include <QVariant>

namespace QVeldra {

// QML "SourceParameter": a style source; url, tiles, data ... are declared by the document.
class DeclarativeSourceParameter : public SourceParameter, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_CLASSINFO("QML.Element", "SourceParameter")
    Q_CLASSINFO("QML.AddedInVersion", "768")
    Q_PROPERTY(QString styleId READ styleId WRITE setStyleId)
    Q_PROPERTY(QString type READ type WRITE setType)

public:
    explicit DeclarativeSourceParameter(QObject* parent = nullptr);
    ~DeclarativeSourceParameter() override;

    // Script objects given as "data" become their indented JSON text.
    QVariant parsedProperty(const char* propertyName) const override;

protected:
    void classBegin() override {}
    void componentComplete() override;
};

}  // namespace QVeldra
