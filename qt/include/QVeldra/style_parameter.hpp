#pragma once

#include <QVeldra/export.hpp>

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace QVeldra {

// One addition to a running style (source, layer, image or filter). It only
// carries data and change signals; whoever shows the map turns it into style
// changes.
class Q_VELDRA_EXPORT StyleParameter : public QObject {
    Q_OBJECT

public:
    explicit StyleParameter(QObject* parent = nullptr);
    ~StyleParameter() override;

    bool operator==(const StyleParameter& other) const;

    bool isReady() const { return m_ready; }
    void setReady(bool ready) { m_ready = ready; }

    QString styleId() const;
    // The first non-empty id sticks.
    void setStyleId(const QString& id);

    // Declared properties from the base's own count up (objectName excluded).
    QVariantMap toVariantMap() const;

    virtual QVariant parsedProperty(const char* propertyName) const;
    bool hasProperty(const char* propertyName) const;
    void updateProperty(const char* propertyName, const QVariant& value);

Q_SIGNALS:
    void ready(QVeldra::StyleParameter* parameter);
    void updated(QVeldra::StyleParameter* parameter);

public Q_SLOTS:
    void updateNotify();

protected:
    int m_propertyOffset;
    bool m_ready{false};
    QString m_styleId;
};

}  // namespace QVeldra
