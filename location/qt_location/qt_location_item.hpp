#pragma once

#include <QVeldra/location_item.hpp>

class QDeclarativeGeoMapItemBase;

namespace QVeldra {

// One of the host's declarative map items, read through our item interface.
class QtLocationItem final : public LocationItem {
public:
    explicit QtLocationItem(const QDeclarativeGeoMapItemBase* item_) : item(item_) {}

    int kind() const override;
    QString name() const override;
    quintptr address() const override;
    bool isVisible() const override;
    double opacity() const override;
    QColor color() const override;
    QColor lineColor() const override;
    double lineWidth() const override;
    QGeoShape shape() const override;

private:
    const QDeclarativeGeoMapItemBase* item;
};

}  // namespace QVeldra
