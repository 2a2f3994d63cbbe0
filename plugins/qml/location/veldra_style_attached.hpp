#pragma once

#include <QObject>

namespace QVeldra {
class DeclarativeStyle;
}

// The attached "Veldra.style" of a map: binds a "Style" to the map it is attached to.
class VeldraStyleAttached : public QObject {
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "anonymous")
    Q_PROPERTY(QVeldra::DeclarativeStyle* style READ style WRITE setStyle NOTIFY styleChanged)

public:
    explicit VeldraStyleAttached(QObject* parent = nullptr);
    ~VeldraStyleAttached() override;

    QVeldra::DeclarativeStyle* style() const { return style_; }
    void setStyle(QVeldra::DeclarativeStyle* style);

Q_SIGNALS:
    void styleChanged(QVeldra::DeclarativeStyle* style);

private:
    QVeldra::DeclarativeStyle* style_{nullptr};
};
