#pragma once

#include <QVeldra/style_parameter.hpp>

#include <QString>

namespace QVeldra {

// A style source; further keys (url, tiles, data ...) are read by name.
class Q_VELDRA_EXPORT SourceParameter : public StyleParameter {
    Q_OBJECT

public:
    explicit SourceParameter(QObject* parent = nullptr);
    ~SourceParameter() override;

    QString type() const;
    // The first non-empty type sticks.
    void setType(const QString& type);

protected:
    QString m_type;
};

}  // namespace QVeldra
