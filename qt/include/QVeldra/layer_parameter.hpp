#pragma once

#include <QVeldra/style_parameter.hpp>

#include <QJsonObject>
#include <QString>
#include <QVariant>

namespace QVeldra {

// A style layer with its layout and paint objects.
class Q_VELDRA_EXPORT LayerParameter : public StyleParameter {
    Q_OBJECT

public:
    explicit LayerParameter(QObject* parent = nullptr);
    ~LayerParameter() override;

    QString type() const;
    // The first non-empty type sticks.
    void setType(const QString& type);

    QJsonObject layout() const;
    void setLayout(const QJsonObject& layout);

    QJsonObject paint() const;
    void setPaint(const QJsonObject& paint);

    // Always signal, even for a value already stored.
    Q_INVOKABLE void setLayoutProperty(const QString& key, const QVariant& value);
    Q_INVOKABLE void setPaintProperty(const QString& key, const QVariant& value);

Q_SIGNALS:
    void layoutUpdated();
    void paintUpdated();

protected:
    QString m_type;
    QJsonObject m_layout;
    QJsonObject m_paint;
};

}  // namespace QVeldra
