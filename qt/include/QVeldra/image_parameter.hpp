#pragma once

#include <QVeldra/style_parameter.hpp>

#include <QString>

namespace QVeldra {

// A style image read from a file or resource path.
class Q_VELDRA_EXPORT ImageParameter : public StyleParameter {
    Q_OBJECT

public:
    explicit ImageParameter(QObject* parent = nullptr);
    ~ImageParameter() override;

    QString source() const;
    void setSource(const QString& source);

Q_SIGNALS:
    void sourceUpdated();

protected:
    QString m_source;
};

}  // namespace QVeldra
